// DRVTEST.COM: the driver and the region locks as a DOS program sees them.
//
//   DRVTEST DRIVER   starts the resident driver, then reports on lines of their
//                    own: whether the service is there, the query's address,
//                    three characters read from it, and after a line "hi" is
//                    written to it, the characters that reached the service.
//   DRVTEST LOCK F   one region-lock request on file F as DOS answers it, then
//                    DosLock on a multinode system, which ends the program.
//   DRVTEST TAIL F   the refresh's copy of F's tail past byte 256, in the memory
//                    this program has, then "copied" and F's size.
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

void Tail(Text name) {
    FileRecord stale, fresh;
    AssignFile(stale, name);
    AssignFile(fresh, name);
    OpenExisting(stale, 1);
    CheckLastError();
    OpenExisting(fresh, 1);
    CheckLastError();
    int32_t size = FileSizeInRecords(fresh);
    CheckLastError();
    bbs::share::CopyFileTail(stale, fresh, 256, static_cast<uint32_t>(size) - 256);
    WriteText("copied "_text);
    WriteNumber(static_cast<uint32_t>(FileSizeInRecords(stale)));
    WriteLine();
}

}  // namespace

void platform::ProgramMain() {
    bbs::timing::DetectHost();
    Text what = Argument(1);
    if (Is(what, "DRIVER")) {
        Driver();
    } else if (Is(what, "LOCK")) {
        Lock(Argument(2));
    } else if (Is(what, "TAIL")) {
        Tail(Argument(2));
    } else {
        WriteLine("DRVTEST DRIVER | DRVTEST LOCK file | DRVTEST TAIL file"_text);
        Halt(3);
    }
}
