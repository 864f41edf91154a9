// DRVTEST.COM: the driver and the region locks as a DOS program sees them.
//
//   DRVTEST DRIVER   starts the resident driver, then reports on lines of their
//                    own: whether the service is there, the query's address,
//                    three characters read from it, and after a line "hi" is
//                    written to it, the characters that reached the service.
//   DRVTEST LOCK F   one region-lock request on file F as DOS answers it, then
//                    DosLock on a multinode system, which ends the program.
//   DRVTEST END F    F's end moved 70,000 bytes on through one handle, by DOS's
//                    write of zero bytes, then "end" and F's size as a fresh
//                    handle sees it (TrueFileSize, as the growth takes it);
//                    then the end cut 100 bytes back (CutFileEnd, as a failed
//                    growth keeps whole records), "cut" and the size.
//   DRVTEST WINDOW F the write of zero bytes at a true end measured a moment
//                    before, after another handle appended 128 bytes: "seen",
//                    "appended" and "after" with F's size at each step.
#include "bbs/driver/service_driver.h"
#include "bbs/share/region_lock.h"
#include "bbs/share/shared_transfer.h"
#include "bbs/timing/timing.h"
#include "platform/dos/dos.h"
#include "platform/platform.h"

using namespace platform;

namespace {

void WriteHex(uint16_t value) {
    const char* digits = "0123456789ABCDEF";
    char text[4] = {digits[value >> 12], digits[(value >> 8) & 15], digits[(value >> 4) & 15], digits[value & 15]};
    WriteText(Text{text, 4});
}

bool Is(Text argument, const char* word) {
    uint16_t i = 0;
    for (; word[i] != '\0'; ++i) {
        if (i >= argument.length) return false;
        char c = argument.chars[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != word[i]) return false;
    }
    return i == argument.length;
}

void Driver() {
    using namespace bbs::driver;
    InitServiceDriver();
    WriteText("present "_text);
    WriteNumber(ServicePresent ? 1 : 0);
    WriteLine();
    WriteText("query "_text);
    WriteHex(ServiceQueryResult.segment);
    WriteText(":"_text);
    WriteHex(ServiceQueryResult.offset);
    WriteLine();
    if (!ServicePresent) return;

    char read[3];
    for (char& c : read) ReadTextChar(ServiceInput, c);
    WriteText("read "_text);
    WriteLine(Text{read, 3});

    WriteTextLine(ServiceOutput, "hi"_text);
    uint16_t segment = ServiceQueryResult.segment, offset = ServiceQueryResult.offset;
    uint16_t count = dos::PeekWord(segment, offset);
    WriteText("sent"_text);
    for (uint16_t i = 0; i < count; ++i) {
        WriteText(" "_text);
        WriteHex(dos::PeekByte(segment, static_cast<uint16_t>(offset + 2 + i)));
    }
    WriteLine();
}

void Lock(Text name) {
    FileRecord file;
    AssignFile(file, name);
    OpenExisting(file, 1);
    CheckLastError();
    WriteText("lock "_text);
    WriteNumber(LockRegion(file.handle, 0, 12));
    WriteLine();
    bbs::share::GetDosVersion();
    bbs::share::MultinodeActive = true;
    bbs::share::DosLock(bbs::share::LockSubFunction, file.handle, 0, 12);
    WriteLine("DosLock returned"_text);
}

void SayTrueSize(Text word, const FileRecord& file) {
    int32_t size = -1;
    if (bbs::share::TrueFileSize(file, size) != ErrNone) WriteText("no fresh handle "_text);
    WriteText(word);
    WriteNumber(static_cast<uint32_t>(size));
    WriteLine();
}

void End(Text name) {
    FileRecord moved;
    AssignFile(moved, name);
    OpenExisting(moved, 1);
    CheckLastError();
    int32_t size = FileSizeInRecords(moved);
    CheckLastError();
    SeekRecord(moved, size + 70000);
    CheckLastError();
    SetFileEnd(moved);
    CheckLastError();
    SayTrueSize("end "_text, moved);
    SeekRecord(moved, size + 70000 - 100);
    CheckLastError();
    CutFileEnd(moved);
    CheckLastError();
    SayTrueSize("cut "_text, moved);
}

// Why no end is ever moved to a size measured before: DOS's write of zero
// bytes ends the file where the handle stands, whatever another handle wrote
// past it meanwhile.
void Window(Text name) {
    FileRecord node, other;
    AssignFile(node, name);
    OpenExisting(node, 1);
    CheckLastError();
    int32_t seen = 0;
    if (bbs::share::TrueFileSize(node, seen) != ErrNone) Halt(4);
    SayTrueSize("seen "_text, node);
    AssignFile(other, name);
    OpenExisting(other, 1);
    CheckLastError();
    uint8_t record[128];
    FillBytes(record, 0x5A, sizeof record);
    SeekRecord(other, seen);
    WriteRecords(other, record, sizeof record);
    CheckLastError();
    CloseFile(other);
    CheckLastError();
    SayTrueSize("appended "_text, node);
    SeekRecord(node, seen);
    SetFileEnd(node);
    CheckLastError();
    SayTrueSize("after "_text, node);
}

}  // namespace

void platform::ProgramMain() {
    bbs::timing::DetectHost();
    Text what = Argument(1);
    if (Is(what, "DRIVER")) {
        Driver();
    } else if (Is(what, "LOCK")) {
        Lock(Argument(2));
    } else if (Is(what, "END")) {
        End(Argument(2));
    } else if (Is(what, "WINDOW")) {
        Window(Argument(2));
    } else {
        WriteLine("DRVTEST DRIVER | DRVTEST LOCK file | DRVTEST END file | DRVTEST WINDOW file"_text);
        Halt(3);
    }
}
