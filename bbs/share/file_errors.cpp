// Reports of failed file and sharing operations, in the lines the BBS's own
// programs print, so a sysop sees the same words whichever program failed.
#include "bbs/share/file_errors.h"

namespace bbs::share {

using namespace platform;

namespace {

constexpr Text OperationWords[] = {"LOCK"_text, "UNLOCK"_text, "READ"_text, "WRITE"_text};

}  // namespace

PathString<FileNameCapacity> FileNameOf(const FileRecord& file) {
    Text stored = FileName(file);
    uint16_t length = 0;
    while (length < stored.length && stored.chars[length] != '\0') ++length;
    PathString<FileNameCapacity> name;   // only its length's worth is read
    Assign(name, Text{stored.chars, length});
    return name;
}

void ReportFileError(const FileRecord& file, uint8_t op, uint16_t code) {
    if (op <= WriteOp) WriteText(OperationWords[op]);
    WriteText(" Error "_text);
    WriteNumber(code);
    WriteText(" on file "_text);
    auto name = FileNameOf(file);
    WriteLine(AsText(name));
    // A lock or unlock that failed leaves the data intact, so its caller goes
    // on; a transfer that failed leaves this node without the record it needs.
    if (op == ReadOp || op == WriteOp) Halt(2);
}

void ReportShareError(uint16_t code) {
    Text message;
    switch (code) {
        case ErrInvalidFunction: message = "Share not detected.  Load SHARE.EXE or equivalent."_text; break;
        case ErrInvalidHandle: message = "Invalid file handle"_text; break;
        case ErrSharingBufferOverflow: message = "SHARE buffer overflow"_text; break;
        default: return;   // a conflict: the caller pauses and asks again
    }
    WriteLine();
    WriteLine(message);
    Halt(2);
}

}  // namespace bbs::share
