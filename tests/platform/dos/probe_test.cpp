// What DOSBox's DOS answers, found out by DOSPROBE.COM. The answers decide what
// the DOS tests can prove and what only the Linux tests can (README.md here).
#include <map>
#include <sstream>

#include "tests/platform/dos/harness.h"

namespace {

using namespace dostest;
using Answers = std::map<std::string, std::string>;

// Only the first '=' splits a line, because values hold more of them: "version=AX=0005 BX=FF00"
// gives the key "version" and the value "AX=0005 BX=FF00". A line without '=' is dropped, and a
// name that comes twice keeps its last value.
Answers Parse(const std::string& report) {
    Answers answers;
    std::istringstream in(report);
    std::string line;
    while (std::getline(in, line)) {
        // DOS ends a line with CR LF and getline takes off only the LF; a CR left at the end of a
        // value would spoil the exact comparisons below.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t equals = line.find('=');
        if (equals != std::string::npos) answers[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return answers;
}

// Spells a register answer as the probe prints it, so that tests compare plain text:
// Registers("1600") is "AX=1600 BX=0000 CX=0000 DX=0000 CF=0". Nothing here pads or converts, so
// pass four upper-case hex digits.
std::string Registers(const std::string& ax, const std::string& bx = "0000", const std::string& cx = "0000",
                      const std::string& dx = "0000", int carry = 0) {
    return "AX=" + ax + " BX=" + bx + " CX=" + cx + " DX=" + dx + " CF=" + std::to_string(carry);
}

// Runs the probe three times for each test. The report goes to the file named in the probe's
// argument, which leaves standard output free to be the console, a file or NUL.
class DosProbeTest : public ::testing::Test {
protected:
    // Must stay declared before probe, whose initializer calls dos.Install: members are
    // initialized in the order of their declaration.
    DosBox dos;
    std::string probe = dos.Install("DOSPROBE");
    Answers console, file, null;

    void SetUp() override {
        // The SETs come first because the probes after them in the same run read that environment.
        // The double spaces of the first probe call are part of the test, see tail.length.
        auto runs = dos.Run({
            {"SET RIRIR=C:\\BBS\\NODE 3", false},
            {"SET QUILLFEN_QUIET=1", false},
            {"SET FIFTHNAME=5", false},
            {"SET SIXTEEN_CHARS_NM=16", false},
            {probe + "  D:\\P0.TXT  extra"},
            {probe + " D:\\P1.TXT > C:\\STDOUT.TXT"},
            {probe + " D:\\P2.TXT > NUL"},
        });
        size_t probes = 0;
        for (size_t i = 0; i < runs.size(); ++i) {
            if (runs[i].errorlevel == -1) continue;   // a SET
            ASSERT_EQ(runs[i].errorlevel, 0) << "run " << i;
            ++probes;
        }
        // A probe whose errorlevel was not read back would be -1 too and pass for a SET in the
        // loop; the count catches that.
        ASSERT_EQ(probes, 3u);
        console = Read("P0.TXT");
        file = Read("P1.TXT");
        null = Read("P2.TXT");
        // A fatal failure in SetUp keeps the test body from running. A single answer missing from
        // a report reads as "" through operator[] and fails as a mismatch.
        ASSERT_FALSE(console.empty());
    }

    Answers Read(const std::string& name) {
        return Parse(testsupport::ReadText(dos.C().parent_path() / "d" / name));
    }
};

TEST_F(DosProbeTest, RegionLocksAreRefusedAndSharingModesNotEnforced) {
    EXPECT_EQ(console["version"], Registers("0005", "FF00")) << "DOS 5.0";
    for (const char* lock : {"lock", "unlock", "lock.far", "lock.badhandle"}) {
        EXPECT_EQ(console[lock], "error 1") << lock << ": no file-sharing support";
    }
    EXPECT_EQ(console["lockedread"], "ok") << "a \"locked\" region reads through another handle";
    EXPECT_EQ(console["lockedwrite"], "ok");
    EXPECT_EQ(console["denyall.then.denynone"], "ok") << "deny-all does not deny";
    EXPECT_EQ(console["denyall.then.denyall"], "ok");
    // Error 80 (50h) is DOS's "file exists".
    EXPECT_EQ(console["createnew.existing"], "error 80");
    EXPECT_EQ(console["createnew.missing"], "ok");
    EXPECT_EQ(console["create.over.open"], "size seen by the other handle 0") << "3Ch cuts a file open elsewhere";
    EXPECT_EQ(console["readonly.set"], "ok");
    // 20h is the archive bit alone: the read-only bit, 01h, is gone although the call that set it
    // reported ok.
    EXPECT_EQ(console["readonly.get"], "0020") << "the read-only attribute is not kept";
    EXPECT_EQ(console["readonly.open"], "ok");
}

// A call made in place hands DOS and the BIOS the registers it names and gets
// back what the register block would: on every vector the backend raises in
// place (21h, 2Fh, 10h) and on one it sends through the block (15h).
TEST_F(DosProbeTest, CallsMadeInPlaceAnswerAsThroughTheRegisterBlock) {
    for (const char* call :
         {"version", "mux.1600", "mux.4680", "doubledos.e400", "desqview.2b01", "video.0f00", "int15.1000"}) {
        std::string block = console[call];
        // The in-place answers carry no carry flag, so the block's answer is compared only up to "
        // CF=". Without that mark, find would give npos and the whole text would be compared.
        ASSERT_NE(block.find(" CF="), std::string::npos) << call;
        EXPECT_EQ(console[std::string("inplace.") + call], block.substr(0, block.find(" CF="))) << call;
    }
    EXPECT_EQ(console["inplace.desqview.2b01"], "AX=2BFF BX=0000 CX=4445 DX=5351") << "CX and DX reach DOS";
    EXPECT_EQ(console["inplace.video.0f00"].substr(0, 5), "AX=50") << "80 columns, in AH";
}

TEST_F(DosProbeTest, NoMultitaskerAnswers) {
    EXPECT_EQ(console["mux.1600"], Registers("1600")) << "AL = 00h: no enhanced-mode Windows";
    EXPECT_EQ(console["mux.1680"], Registers("1680")) << "AL = 80h: the release is not supported";
    EXPECT_EQ(console["mux.4680"], Registers("4680")) << "AX unchanged: no standard-mode Windows";
    EXPECT_EQ(console["doubledos.e400"], Registers("E400")) << "AL = 00h: no DoubleDOS";
    EXPECT_EQ(console["desqview.2b01"], Registers("2BFF", "0000", "4445", "5351")) << "AL = FFh: no DESQview";
    EXPECT_EQ(console["int15.1000"], Registers("8600", "0000", "0000", "0000", 1)) << "returns, unsupported";
    EXPECT_EQ(console["int28"], Registers("0000"));
}

TEST_F(DosProbeTest, ClocksCommandLineEnvironmentAndStandardOutput) {
    EXPECT_EQ(console["ticks.midnight"], "0");
    EXPECT_EQ(console["ticks.agree"], "yes") << "1Ah 00h and 0040h:006Ch count the same ticks";
    EXPECT_EQ(console["arguments"], "2 [D:\\P0.TXT] [extra]");
    // 12h is 18 characters: two spaces, the 9 of D:\P0.TXT, two spaces and the 5 of "extra".
    EXPECT_EQ(console["tail.length"], "0012") << "the tail as typed, double spaces kept";
    EXPECT_EQ(console["ririr"], "C:\\BBS\\NODE 3");
    // SetUp gave both names shown as [] a value, so the empty brackets come from the lookup's
    // limits and not from an unset variable.
    EXPECT_EQ(console["environment.others"], "1 Z:\\COMMAND.COM Z:\\ [] [] C:\\BBS\\NODE 3")
        << "four names kept; a fifth, and a name of 16 characters, read as absent";
    EXPECT_EQ(console["environment.kept"], "C:\\BBS\\NODE 3") << "the first value untouched by the lookups after it";
    // Bit 7 tells a device from a file: set in D3h (console) and 84h (NUL), clear in 02h. BX is
    // the handle asked about, 1 for standard output.
    EXPECT_EQ(console["ioctl.stdout"], Registers("80D3", "0001", "0000", "80D3")) << "the console";
    EXPECT_EQ(file["ioctl.stdout"], Registers("0002", "0001", "0000", "0002")) << "a file on C: (drive 2 in bits 0-5)";
    EXPECT_EQ(null["ioctl.stdout"], Registers("8084", "0001", "0000", "8084")) << "NUL";
}

TEST_F(DosProbeTest, TheHeapInTheSegmentGivesRoomAndRefusesTooMuch) {
    EXPECT_EQ(console["heap.20000"], "ok");
    EXPECT_EQ(console["heap.reused"], "yes") << "the newest block given back is given out again";
    EXPECT_EQ(console["heap.65535"], "none") << "more than the segment holds: null, the caller's error 203";
}

TEST_F(DosProbeTest, TheMemoryRoutinesChangeExactlyTheBytesAskedForAtEveryLengthAndAlignment) {
    EXPECT_EQ(console["memory.set"], "ok");
    EXPECT_EQ(console["memory.copy"], "ok");
    EXPECT_EQ(console["memory.move"], "ok");
}

TEST_F(DosProbeTest, TheProgramsCriticalErrorHandlerAnswersFailWithoutAPrompt) {
    EXPECT_EQ(console["int24.ours"], "yes") << "INT 24h points into the program";
    // AL carries the handler's verdict back to DOS. Fail returns an error to the call that caused
    // it, where a prompt would leave a headless run waiting for a key.
    EXPECT_EQ(console["int24"], Registers("3803")) << "AL = 3: fail the call";
}

}  // namespace
