// The program: start-up of every module in its fixed order, then the main body,
// which records this node's configured speed in BAUDRATE.TQ2.
#include "bbs/config/config.h"
#include "bbs/driver/service_driver.h"
#include "bbs/share/shared_file.h"
#include "bbs/share/shared_slots.h"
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

// Opens BAUDRATE.TQ2 in the current directory, creating it only when it does not
// exist yet: another node that created it a moment ago keeps what it wrote.
void OpenBaudFile() {
    AssignFile(BaudFile, AsText(bbs::config::Joined(bbs::config::PlanBaudFile().step[0])));
    bbs::share::OpenOrCreateNew(BaudFile, BaudRecordSize);
    CheckLastError();   // the creation's own error, when there is one
}

[[noreturn]] void CouldNotOpen() {
    WriteLine();
    SetColors(28, 0);
    WriteText("ERROR!"_text);
    SetColors(15, 0);
    WriteLine(" - Could Not Open CONFIG.TQ2!"_text);
    ShowCursor();
    WriteLine();
    ReportFileFailure();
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
    SeekRecord(BaudFile, fields.NodeNumber);
    CheckLastError();
    uint8_t bytes[BaudRecordSize];
    PackBaudRecord(BaudRecord{fields.NodeNumber, BaudFor(fields.SpeedFlag, fields.SpeedCode)}, bytes);
    WriteRecords(BaudFile, bytes, 1);
    CheckLastError();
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
