// The program: start-up of every module in its fixed order, then the main body,
// which records this node's configured speed in BAUDRATE.TQ2.
#include "bbs/config/config.h"
#include "bbs/driver/service_driver.h"
#include "bbs/share/shared_slots.h"
#include "bbs/share/shared_transfer.h"
#include "bbs/timing/timing.h"
#include "main/baud_record.h"
#include "main/console.h"
#include "main/usage.h"
#include "platform/platform.h"

using namespace platform;

namespace main {
namespace {

FileRecord BaudFile;
ExitLink ConsoleRestoreLink;

// However the program ends, the console gets its cursor back. This procedure is
// chained before any module's, so it is the oldest and runs last: the modules'
// own exit procedures keep their order ahead of it.
void RestoreConsoleAtExit() {
    ResumeExitChain(ConsoleRestoreLink);
    if (CursorIsHidden()) ShowCursor();
}

// Opens BAUDRATE.TQ2 where its plan says, creating it only when it does not
// exist yet: another node that created it a moment ago keeps what it wrote. A
// failure is the runtime error of the last name tried.
void OpenBaudFile() {
    bbs::config::PlanResult planned;
    if (!bbs::config::OpenThroughPlan(BaudFile, bbs::config::PlanBaudFile(), BaudRecordSize, planned)) {
        SetFileError(BaudFile, planned.error);
        CheckLastError();
    }
}

// A write that the disk took only part of leaves part of this node's record at
// the end: the file is cut back to its whole records, as the node file is, so
// no program finds a record half there. Only when the whole records end where
// this record begins: bytes past this record are another program's. The
// write's failure is reported after, so a failure of the cut is passed over.
void KeepWholeBaudRecords(int16_t node) {
    int32_t records = FileSizeInRecords(BaudFile);
    if (LastError() != ErrNone || records != node) return;
    SeekRecord(BaudFile, records);
    if (LastError() != ErrNone) return;
    CutFileEnd(BaudFile);
    LastError();
}

// This node's record, moved as BaudRecordHeld says.
void WriteBaudRecord(int16_t node, const uint8_t (&bytes)[BaudRecordSize]) {
    if constexpr (BaudRecordHeld == bbs::config::HeldWaitedOut) {
        bbs::share::SharedWrite(BaudFile, bytes, node, 1);
        return;
    }
    SeekRecord(BaudFile, node);
    CheckLastError();
    WriteRecords(BaudFile, bytes, 1);
    uint16_t error = LastError();
    if (error == ErrNone) return;
    if (error == ErrShortWrite) KeepWholeBaudRecords(node);
    SetFileError(BaudFile, error);
    CheckLastError();
}

[[noreturn]] void CouldNotOpen() {
    WriteLine();
    SetColors(28, 0);
    WriteText("ERROR!"_text);
    SetColors(15, 0);
    WriteLine(" - Could Not Open CONFIG.TQ2!"_text);
    ShowCursor();
    WriteLine();
    bbs::config::SayWhyNotOpened();
    Halt(2);
}

void ChainConsoleRestore() { ChainExitProcedure(ConsoleRestoreLink, RestoreConsoleAtExit); }

void RunMainBody() {
    using namespace bbs::config;

    Text home = ChooseHome(Argument(1), EnvironmentVariable("RIRIR"_text));

    // A login script or a service that runs the program for each node wants the
    // outcome alone from it; the colours are set all the same, so every later
    // line looks as it always does.
    bool banner = EnvironmentVariable("QUILLFEN_QUIET"_text).length == 0;
    if (banner) WriteLine();
    SetColors(2, 0);
    if (banner) WriteLine(ProgramTitle);
    SetColors(10, 0);
    if (banner) WriteLine(ProgramCopyright);
    HideCursor();

    TakeHomePath(home);
    if (!OpenBbsFiles(Member(BbsConfig) | Member(BbsNodes))) CouldNotOpen();

    ReadConfig();   // checked again, as at the first read
    ConfigFields fields = UnpackConfigFields(ConfigRecord);
    OpenBaudFile();
    uint8_t bytes[BaudRecordSize];
    PackBaudRecord(BaudRecord{fields.NodeNumber, BaudFor(fields.SpeedFlag, fields.SpeedCode)}, bytes);
    WriteBaudRecord(fields.NodeNumber, bytes);
    CloseFile(BaudFile);
    CheckLastError();

    // The job is done: from here the run ends with exit code 0 (unless the
    // console itself fails), a signal or Ctrl-Break notwithstanding, so that
    // "Done!" is never followed by an end by a signal.
    HoldEndingSignals();
    WriteLine();
    SetColors(14, 0);
    WriteLine("Done!"_text);
    ShowCursor();
    CloseBbsFiles();
    Halt(0);
}

}  // namespace
}  // namespace main

void platform::ProgramMain() {
    if (main::AnswerAboutItself()) Halt(0);
    main::ChainConsoleRestore();
    bbs::timing::DetectHost();
    bbs::share::InitSharedFileAccess();
    bbs::config::InitConfigAccess();
    bbs::share::InitDataModule1();
    bbs::share::InitDataModule2();
    bbs::share::InitDataModule3();
    bbs::share::InitDataModule4();
    bbs::share::InitDataModule5();
    bbs::driver::InitServiceDriver();
    main::RunMainBody();
}
