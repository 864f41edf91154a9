// The report lines of failed file and sharing operations, and which of them end
// the program.
#include "bbs/share/file_errors.h"
#include "tests/support/support.h"

namespace {

using namespace platform;
using namespace bbs::share;
using testsupport::MachineTest;

class FileErrorsTest : public MachineTest {};

// NoteExit takes no arguments, so it reports through this flag, which each case clears before its
// call.
bool ExitProcedureRan = false;
void NoteExit() { ExitProcedureRan = true; }

TEST_F(FileErrorsTest, ReportLinesAndWhichOfThemStop) {
    struct Case {
        uint8_t op;
        uint16_t code;
        const char* line;
        bool stops;
    };
    // The operation alone decides whether the run stops: READ stops even with code 0, while UNLOCK
    // goes on with 40000. Numbers without a word of their own, 4 and 255, leave the line starting
    // with a space. Codes print unsigned, so 40000 and 65535 do not turn negative.
    const Case cases[] = {
        {LockOp, 33, "LOCK Error 33 on file C:\\BBS\\NODES.TQ2\n", false},
        {UnlockOp, 33, "UNLOCK Error 33 on file C:\\BBS\\NODES.TQ2\n", false},
        {ReadOp, 5, "READ Error 5 on file C:\\BBS\\NODES.TQ2\n", true},
        {WriteOp, 101, "WRITE Error 101 on file C:\\BBS\\NODES.TQ2\n", true},
        {4, 2, " Error 2 on file C:\\BBS\\NODES.TQ2\n", false},
        {255, 65535, " Error 65535 on file C:\\BBS\\NODES.TQ2\n", false},
        {UnlockOp, 40000, "UNLOCK Error 40000 on file C:\\BBS\\NODES.TQ2\n", false},
        {ReadOp, 0, "READ Error 0 on file C:\\BBS\\NODES.TQ2\n", true},
    };
    FileRecord file = testsupport::AssignedFile("C:\\BBS\\NODES.TQ2");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        output.clear();
        ExitProcedureRan = false;
        platform::posix::SetExitChain(NoteExit);
        bool returned = false;
        // The flag is set only if the report comes back, which tells a return from an end of the
        // program inside the call.
        auto code = RunToEnd([&] {
            ReportFileError(file, c.op, c.code);
            returned = true;
        });
        EXPECT_EQ(output, c.line);
        EXPECT_EQ(returned, !c.stops);
        EXPECT_EQ(code, c.stops ? std::optional<uint8_t>(2) : std::nullopt);
        EXPECT_EQ(ExitProcedureRan, c.stops) << "a stop runs the exit procedures";
        // NoteExit is taken off again so that it cannot run at an end outside this case.
        platform::posix::SetExitChain(nullptr);
    }
}

TEST_F(FileErrorsTest, NamesArePrintedWhole) {
    // A name of exactly the capacity prints whole, one three characters longer loses its "XYZ",
    // and an empty one leaves nothing after "on file ".
    std::string longest(FileNameCapacity, 'N');
    std::string tooLong = longest + "XYZ";
    for (const auto& [assigned, printed] :
         std::vector<std::pair<std::string, std::string>>{{longest, longest}, {tooLong, longest}, {"", ""}}) {
        FileRecord file = testsupport::AssignedFile(assigned);
        auto name = FileNameOf(file);
        EXPECT_EQ(std::string(name.chars, name.length), printed);
        output.clear();
        // UnlockOp is an operation whose report returns, so no RunToEnd is needed around it.
        ReportFileError(file, UnlockOp, 1);
        EXPECT_EQ(output, "UNLOCK Error 1 on file " + printed + "\n");
    }
}

TEST_F(FileErrorsTest, ShareErrorsStopOnlyForTheThreeFatalNumbers) {
    struct Case {
        uint16_t code;
        const char* message;   // null: silent, and the caller goes on
    };
    // Only 1, 6 and 36 end the run. 33, a lock held by another, must stay silent because the
    // caller may wait and try again.
    const Case cases[] = {
        {1, "Share not detected.  Load SHARE.EXE or equivalent."},
        {6, "Invalid file handle"},
        {36, "SHARE buffer overflow"},
        {0, nullptr},
        {5, nullptr},
        {33, nullptr},
        {2, nullptr},
        {65535, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        output.clear();
        ExitProcedureRan = false;
        platform::posix::SetExitChain(NoteExit);
        auto code = RunToEnd([&] { ReportShareError(c.code); });
        if (c.message != nullptr) {
            // The message starts on a new line of its own, unlike the reports of ReportFileError,
            // which begin at once.
            EXPECT_EQ(output, std::string("\n") + c.message + "\n");
            EXPECT_EQ(code, 2);
            EXPECT_TRUE(ExitProcedureRan);
        } else {
            EXPECT_EQ(output, "");
            EXPECT_FALSE(code.has_value());
        }
        platform::posix::SetExitChain(nullptr);
    }
}

}  // namespace
