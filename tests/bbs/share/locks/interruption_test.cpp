// A signal that comes while the program works through its files with no pause
// between: it is noticed at the next file operation, so the run ends between
// two transfers, through its exit chain and then by that signal, and never
// says "Done!". Each case runs the whole program in a child process, since the
// end by the signal is real.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "bbs/share/region_lock.h"
#include "platform/posix/posix.h"
#include "tests/support/support.h"

namespace {

using platform::posix::FileOperation;
using testsupport::HomeConfig;
using testsupport::MachineTest;
using testsupport::ReadText;
namespace fs = std::filesystem;

constexpr int16_t NodeCount = 32767;
constexpr uintmax_t GrownBytes = (static_cast<uintmax_t>(NodeCount) + 1) * 128;

class InterruptionTest : public MachineTest {
protected:
    void TearDown() override {
        bbs::share::MultinodeActive = false;
        MachineTest::TearDown();
    }
};

// Where the child leaves what it showed and whether its exit chain ran: it
// ends by a signal, so nothing of it comes back otherwise.
fs::path Screen;
fs::path ChainMark;

void AppendTo(const fs::path& file, const std::string& text) {
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0) return;
    ssize_t written = write(fd, text.data(), text.size());
    (void)written;
    close(fd);
}

TEST_F(InterruptionTest, ASignalDuringTheFileWorkEndsTheRunBeforeTheNextTransfer) {
    struct Case {
        const char* name;
        FileOperation operation;
        int nth;                 // the signal comes during the nth operation of that kind
        uintmax_t nodeBytes;     // NODES.TQ2 afterwards
        bool locksFail;          // no guard: the growth goes a piece at a time
    };
    // Under its guard the growth is one transfer; unguarded, one a piece.
    const Case cases[] = {
        {"during the guarded growth", FileOperation::Write, 1, GrownBytes, false},
        {"during the first piece of an unguarded growth", FileOperation::Write, 1, 32768, true},
        {"during the second piece", FileOperation::Write, 2, 65536, true},
        {"during the read of this node's record, after the growth", FileOperation::Read, 2, GrownBytes, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path home = workDir->path() / "bbs";
        fs::remove_all(home);
        HomeConfig config;
        config.node = 1;
        config.nodeCount = NodeCount;
        testsupport::MakeHome(home, config);
        fs::path work = workDir->path() / "work";
        fs::remove_all(work);
        fs::create_directories(work);
        Screen = workDir->path() / "screen";
        ChainMark = workDir->path() / "chain";
        fs::remove(Screen);
        fs::remove(ChainMark);
        platform::posix::SetArguments({home.string()});

        auto run = [&] {
            ASSERT_EQ(chdir(work.c_str()), 0);
            platform::posix::InstallSignalHandlers();
            if (c.locksFail) platform::posix::MakeLocksFail(ENOLCK);
            platform::posix::SetConsoleSink([](const std::string& chars, uint8_t) { AppendTo(Screen, chars); });
            int seen = 0;
            platform::posix::SetFileFaultHook([&](FileOperation operation, uint16_t) -> uint16_t {
                if (operation == c.operation && ++seen == c.nth) raise(SIGTERM);
                return 0;
            });
            // The oldest exit procedure: it runs after every module's.
            platform::posix::SetExitChain([] { AppendTo(ChainMark, "ran"); });
            platform::ProgramMain();
            std::fprintf(stderr, "the program returned");
            std::_Exit(0);
        };
        EXPECT_EXIT(run(), testing::KilledBySignal(SIGTERM), "");

        std::string screen = ReadText(Screen);
        EXPECT_NE(screen.find("Copyright"), std::string::npos) << screen;
        EXPECT_EQ(screen.find("Done!"), std::string::npos) << screen;
        EXPECT_TRUE(fs::exists(ChainMark)) << "the run ended through its exit chain";
        EXPECT_EQ(fs::file_size(home / "NODES.TQ2"), c.nodeBytes) << "ended between two transfers";
        EXPECT_FALSE(fs::exists(work / "BAUDRATE.TQ2"));
    }
}

}  // namespace
