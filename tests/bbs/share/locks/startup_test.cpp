// The whole program in-process: every module set up in its place before the main
// body, and at the end nothing asked of the resident service or of DOS's locks.
#include "bbs/driver/service_driver.h"
#include "bbs/share/region_lock.h"
#include "bbs/share/shared_slots.h"
#include "tests/bbs/share/locks/lock_machine.h"

namespace {

using testsupport::MachineTest;

class StartUpTest : public MachineTest {
protected:
    void TearDown() override {
        bbs::share::MultinodeActive = false;
        locktest::LockMachine::Restore();
        MachineTest::TearDown();
    }
};

TEST_F(StartUpTest, ModulesStartInOrderAndEndWithoutAServiceCall) {
    locktest::LockMachine dos;
    dos.Install();

    testsupport::HomeConfig config;
    config.node = 2;
    config.nodeCount = 4;
    auto home = workDir->path() / "bbs";
    testsupport::MakeHome(home, config);
    platform::posix::SetArguments({home.string()});

    using namespace bbs::driver;
    platform::posix::SetInterruptVector(ServiceMarkerVector, platform::FarPointer{0, ServiceSignature});
    std::vector<uint16_t> serviceCalls;
    platform::ExitProcedure newestAtQuery = nullptr;
    std::string outputAtQuery = "unset";
    platform::posix::InstallInterruptHandler(ServiceInterrupt, [&](platform::RegisterBlock& r) {
        serviceCalls.push_back(r.AX);
        if (r.AX == ServiceQuery) {
            newestAtQuery = platform::posix::ExitChain();
            outputAtQuery = output;
            r.CX = ServiceSignature;
        }
    });
    static bool runtimeEndRan;
    runtimeEndRan = false;
    platform::posix::SetExitChain([] { runtimeEndRan = true; });

    EXPECT_EQ(RunToEnd(platform::ProgramMain), 0);

    EXPECT_EQ(newestAtQuery, &bbs::share::DataModule5Exit)
        << "the driver starts last, after every data module";
    EXPECT_EQ(outputAtQuery, "") << "and before the main body";
    EXPECT_EQ(serviceCalls, (std::vector<uint16_t>{ServiceQuery})) << "the query, and nothing at the end";
    EXPECT_TRUE(bbs::share::MultinodeActive);
    // The growth of the empty node file takes its guard and lets it go; no slot
    // was held, so nothing more is asked at the end.
    ASSERT_EQ(dos.requests.size(), 2u);
    EXPECT_FALSE(dos.requests[0].unlock);
    EXPECT_TRUE(dos.requests[1].unlock);
    EXPECT_EQ(dos.requests[1].offset, dos.requests[0].offset);
    EXPECT_NE(output.find("Done!"), std::string::npos) << output;
    EXPECT_TRUE(runtimeEndRan) << "the oldest procedure still runs";
}

TEST_F(StartUpTest, AGrowthGuardThatCannotBeHadStillEndsInDone) {
    // 1: no file sharing loaded; 36: SHARE's table of locks is full.
    for (uint16_t error : {platform::ErrInvalidFunction, platform::ErrSharingBufferOverflow}) {
        SCOPED_TRACE(error);
        output.clear();
        locktest::LockMachine dos;
        dos.Install();
        dos.answer = [error](size_t) { return error; };
        auto home = workDir->path() / "bbs";
        testsupport::MakeHome(home, testsupport::HomeConfig{.node = 2, .nodeCount = 4});
        std::filesystem::remove(workDir->path() / "BAUDRATE.TQ2");
        platform::posix::SetArguments({home.string()});
        EXPECT_EQ(RunToEnd(platform::ProgramMain), 0) << output;
        EXPECT_NE(output.find("Done!"), std::string::npos) << output;
        EXPECT_EQ(dos.requests.size(), 1u) << "one request, refused, and no wait";
        EXPECT_EQ(testsupport::ReadBytes(home / "NODES.TQ2").size(), 5u * 128);
        auto baud = testsupport::ReadBytes(workDir->path() / "BAUDRATE.TQ2");
        ASSERT_EQ(baud.size(), 3u * 4);
        EXPECT_EQ(std::vector<uint8_t>(baud.begin() + 8, baud.end()), testsupport::BaudBytes(2, 38400));
    }
}

}  // namespace
