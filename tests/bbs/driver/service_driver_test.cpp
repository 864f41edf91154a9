// The driver against a resident service played by the test: the marker on INT 79h,
// the calls on INT 7Eh, and what start, the two files and the end ask of it.
#include <deque>

#include "bbs/driver/service_driver.h"
#include "tests/support/support.h"

namespace {

using namespace bbs::driver;
using platform::FarPointer;
using platform::RegisterBlock;
using testsupport::MachineTest;

// The resident service: answers the query as told, hands out queued characters,
// and keeps every call with the registers it arrived with.
struct FakeService {
    // The default answer carries the right signature, and AX and BX differ so that a swapped
    // segment and offset would show.
    uint16_t queryCx = ServiceSignature;
    uint16_t queryAx = 0x1234;
    uint16_t queryBx = 0x5678;
    std::deque<char> input;
    // Copies taken on arrival, before the answer overwrites the registers, so a test sees what the
    // driver sent.
    std::vector<RegisterBlock> calls;
    std::string written;

    // The handler captures this object by pointer, so the service must outlive every interrupt
    // raised through it. Changes it makes to the register block are the answer the driver reads.
    void Install() {
        platform::posix::InstallInterruptHandler(ServiceInterrupt, [this](RegisterBlock& r) {
            calls.push_back(r);
            switch (r.AX) {
                case ServiceQuery:
                    r.CX = queryCx;
                    r.AX = queryAx;
                    r.BX = queryBx;
                    break;
                case ServiceReadChar: {
                    // front() on an empty deque is undefined, so a read beyond the queued input
                    // yields a visible question mark instead.
                    char c = input.empty() ? '?' : input.front();
                    if (!input.empty()) input.pop_front();
                    // Going through uint8_t keeps the high byte of BX zero. A signed char of 0xE9
                    // would otherwise be widened to 0xFFE9 instead of 0x00E9.
                    r.BX = static_cast<uint8_t>(c);
                    r.DX = 0xBEEF;   // a register the next call does not set
                    break;
                }
                case ServiceWriteChar: written += static_cast<char>(platform::LowByte(r.BX)); break;
                // Other functions get no answer but are already recorded, so an unexpected call
                // still shows up in the counts.
                default: break;
            }
        });
    }
    std::vector<uint16_t> Functions() const {
        std::vector<uint16_t> out;
        for (const auto& r : calls) out.push_back(r.AX);
        return out;
    }
};

// The marker is a vector value that is compared, not an address to call: segment 0 with the
// signature as offset. It has to be in place before InitServiceDriver, which looks at it once at
// the start.
void MarkResident() { platform::posix::SetInterruptVector(ServiceMarkerVector, FarPointer{0x0000, ServiceSignature}); }

class ServiceDriverTest : public MachineTest {
protected:
    // Each test gets a fresh service, with no calls and no input. The marker is not set here, so a
    // test that wants the service found must call MarkResident itself.
    void SetUp() override {
        MachineTest::SetUp();
        service.Install();
    }
    FakeService service;
};

TEST_F(ServiceDriverTest, OnlyTheExactMarkerMeansResident) {
    struct Case {
        FarPointer vector;
        bool present;
    };
    // Each near miss changes one half of the marker: the offset by one, or the segment to 1 or
    // 0xF000. A check of the offset alone would accept the two segment cases.
    const Case cases[] = {
        {{0x0000, ServiceSignature}, true},
        {{0x0000, static_cast<uint16_t>(ServiceSignature + 1)}, false},
        {{0x0001, ServiceSignature}, false},
        {{0xF000, ServiceSignature}, false},
        {{0x0000, 0x0000}, false},
    };
    for (const auto& c : cases) {
        service.calls.clear();
        platform::posix::SetInterruptVector(ServiceMarkerVector, c.vector);
        InitServiceDriver();
        std::string label = std::to_string(c.vector.segment) + ":" + std::to_string(c.vector.offset);
        EXPECT_EQ(ServicePresent, c.present) << label;
        if (c.present) {
            ASSERT_EQ(service.calls.size(), 1u) << label << ": the query and nothing else";
            EXPECT_EQ(service.calls[0].AX, ServiceQuery);
            // CX goes in as zero, so a signature found there afterwards can only have come from
            // the service.
            EXPECT_EQ(service.calls[0].CX, 0x0000);
            EXPECT_EQ(ServiceQueryResult.segment, 0x1234);
            EXPECT_EQ(ServiceQueryResult.offset, 0x5678);
        } else {
            EXPECT_TRUE(service.calls.empty()) << label << ": no INT 7Eh for an absent service";
            // The first case left 0x1234:0x5678 behind, so zeros here also show that the start
            // clears an older result.
            EXPECT_EQ(ServiceQueryResult.segment, 0);
            EXPECT_EQ(ServiceQueryResult.offset, 0);
        }
        // Both files are open either way.
        EXPECT_EQ(ServiceInput.Mode, TextModeInput) << label;
        EXPECT_EQ(ServiceOutput.Mode, TextModeOutput) << label;
        // Every InitServiceDriver puts its exit procedure into the chain again, so the chain is
        // set back to empty between rounds.
        platform::ResumeExitChain(platform::ExitLink{nullptr});
    }
}

TEST_F(ServiceDriverTest, QueryResultTakesAxBxOnlyWithTheSignature) {
    struct Case {
        uint16_t cx, ax, bx;
        FarPointer expected;
    };
    // The marker alone decides ServicePresent; the signature in CX decides whether AX:BX is taken.
    // The last case flips one bit in the high byte of CX, which a comparison of the low byte would
    // miss.
    const Case cases[] = {
        {ServiceSignature, 0xA000, 0x0010, {0xA000, 0x0010}},
        {ServiceSignature, 0x0000, 0x0000, {0x0000, 0x0000}},
        {0x0000, 0xA000, 0x0010, {0x0000, 0x0000}},
        {static_cast<uint16_t>(ServiceSignature ^ 0x0100), 0xA000, 0x0010, {0x0000, 0x0000}},
    };
    MarkResident();
    for (const auto& c : cases) {
        service.queryCx = c.cx;
        service.queryAx = c.ax;
        service.queryBx = c.bx;
        InitServiceDriver();
        EXPECT_TRUE(ServicePresent) << "a wrong answer leaves the service present";
        EXPECT_EQ(ServiceQueryResult.segment, c.expected.segment) << c.cx;
        EXPECT_EQ(ServiceQueryResult.offset, c.expected.offset) << c.cx;
        platform::ResumeExitChain(platform::ExitLink{nullptr});
    }
}

TEST_F(ServiceDriverTest, EachCharacterReadIsOneCallOfFunction5) {
    MarkResident();
    service.input = {'a', 'b', 'c'};
    InitServiceDriver();
    // Drops the query made at the start, so the counts below begin at zero.
    service.calls.clear();
    std::string got;
    for (int i = 0; i < 3; ++i) {
        char c = 0;
        ASSERT_TRUE(ReadTextChar(ServiceInput, c)) << "a service file never ends";
        got += c;
        // The count is checked after each read, not at the end: a driver that read ahead would
        // show 3 calls after the first character.
        EXPECT_EQ(service.calls.size(), static_cast<size_t>(i + 1)) << "one call per character, when read";
    }
    EXPECT_EQ(got, "abc");
    EXPECT_EQ(service.Functions(), (std::vector<uint16_t>{5, 5, 5}));
    EXPECT_EQ(platform::LastError(), 0);
}

TEST_F(ServiceDriverTest, ALineOfTwoCharactersIsFourCallsOfFunction6) {
    MarkResident();
    InitServiceDriver();
    char c;
    // Nothing is queued, so the character is the question mark and is not looked at.
    ReadTextChar(ServiceInput, c);   // leaves DX set in the shared register block
    service.calls.clear();
    // Two characters plus carriage return and line feed make the four calls.
    WriteTextLine(ServiceOutput, platform::Text{"hi", 2});
    EXPECT_EQ(service.written, "hi\r\n");
    ASSERT_EQ(service.Functions(), (std::vector<uint16_t>{6, 6, 6, 6}));
    for (const auto& r : service.calls) {
        EXPECT_EQ(platform::HighByte(r.BX), 0x00);
        EXPECT_EQ(r.DX, 0xBEEF) << "registers a call does not set are passed on as they were";
    }

    CloseText(ServiceOutput);
    // Each character went out as it was written, so the buffer holds nothing for the close to
    // send.
    EXPECT_EQ(service.calls.size(), 4u) << "closing sends nothing further";
    EXPECT_EQ(ServiceOutput.Mode, TextModeClosed);
    EXPECT_EQ(platform::LastError(), 0);
}

TEST_F(ServiceDriverTest, TheEndCallsNoServiceAndRunsTheOlderProcedures) {
    // The exit chain takes a plain function pointer, so the lambda cannot capture; a static needs
    // no capture, but it keeps its value between runs and is reset here.
    static bool olderRan;
    olderRan = false;
    // Installed before the driver starts, so that the driver's exit procedure is the newer one and
    // has to pass control on to it.
    platform::posix::SetExitChain([] { olderRan = true; });
    MarkResident();
    InitServiceDriver();
    service.calls.clear();
    EXPECT_EQ(platform::posix::ExitChain(), &ServiceDriverExit) << "newest in the chain";
    EXPECT_EQ(RunToEnd([] { platform::Halt(0); }), 0);
    EXPECT_TRUE(olderRan);
    EXPECT_TRUE(service.calls.empty());
    // The end leaves both modes as they were, so the driver's exit procedure neither closes the
    // files nor sends anything through them.
    EXPECT_EQ(ServiceInput.Mode, TextModeInput) << "the files are left open";
    EXPECT_EQ(ServiceOutput.Mode, TextModeOutput);
}

}  // namespace
