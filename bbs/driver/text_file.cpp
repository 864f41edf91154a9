// The text file layer: buffering between read and write statements and the
// function slots of a text file.
#include "bbs/driver/text_file.h"

namespace bbs::driver {
namespace {

// A failing slot ends the statement; its number is kept for the caller to read.
bool Call(TextFunction function, TextFileRecord& file) {
    if (function == nullptr) return true;
    uint16_t result = function(file);
    platform::SetLastError(result);
    return result == platform::ErrNone;
}

bool IsOpen(const TextFileRecord& file) {
    return file.Mode == TextModeInput || file.Mode == TextModeOutput;
}

void Open(TextFileRecord& file, uint16_t mode) {
    if (IsOpen(file)) CloseText(file);
    file.Mode = mode;
    file.Position = 0;
    file.End = 0;
    if (!Call(file.OpenFunction, file)) file.Mode = TextModeClosed;
}

// A statement on a file in the wrong mode moves nothing; the buffer of a file
// that was never opened may not even be there.
bool RequireMode(const TextFileRecord& file, uint16_t mode) {
    if (file.Mode == mode) return true;
    platform::SetLastError(platform::ErrFileNotOpen);
    return false;
}

bool PutChar(TextFileRecord& file, char c) {
    file.BufferAddress[file.Position] = c;
    ++file.Position;
    if (file.Position >= file.BufferSize) return Call(file.InOutFunction, file);
    return true;
}

void Write(TextFileRecord& file, platform::Text text, bool lineEnd) {
    if (!RequireMode(file, TextModeOutput)) return;
    for (uint16_t i = 0; i < text.length; ++i) {
        if (!PutChar(file, text.chars[i])) return;
    }
    if (lineEnd && !(PutChar(file, '\r') && PutChar(file, '\n'))) return;
    Call(file.FlushFunction, file);
}

}  // namespace

void OpenTextForReading(TextFileRecord& file) { Open(file, TextModeInput); }
void OpenTextForWriting(TextFileRecord& file) { Open(file, TextModeOutput); }

bool ReadTextChar(TextFileRecord& file, char& c) {
    if (!RequireMode(file, TextModeInput)) return false;
    if (file.Position == file.End) {
        if (!Call(file.InOutFunction, file)) return false;
        if (file.Position == file.End) return false;
    }
    c = file.BufferAddress[file.Position];
    ++file.Position;
    Call(file.FlushFunction, file);
    return true;
}

void WriteTextString(TextFileRecord& file, platform::Text text) { Write(file, text, false); }
void WriteTextLine(TextFileRecord& file, platform::Text text) { Write(file, text, true); }

void CloseText(TextFileRecord& file) {
    if (!IsOpen(file)) {
        platform::SetLastError(platform::ErrFileNotOpen);
        return;
    }
    if (file.Mode == TextModeOutput) Call(file.InOutFunction, file);
    Call(file.CloseFunction, file);
    file.Mode = TextModeClosed;
}

}  // namespace bbs::driver
