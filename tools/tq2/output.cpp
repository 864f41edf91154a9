/*
 * Turns error numbers, delay codes and raw BBS bytes into text for a terminal or into JSON, and
 * writes the result to standard output. PrintJson goes through Print, so a failed write ends a
 * command the same way for both forms.
 */
#include "tools/tq2/output.h"

#include <cstdio>
#include <iostream>

#include "bbs/timing/timing.h"
#include "main/config_rules.h"
#include "platform/posix/errors.h"
#include "platform/posix/posix.h"

namespace tq2 {

std::string DosErrorText(uint16_t error) {
    if (const char* text = platform::posix::DosErrorText(error)) return text;
    return "DOS error " + std::to_string(error);
}

const char* DelayClock(uint8_t code) {
    // The bound keeps a code read from a file from indexing past the name table; callers must be
    // ready for the null.
    return code < main::DelayClockCount ? bbs::timing::DelayClockNames[code] : nullptr;
}

std::string Quoted(std::string_view bytes) {
    std::string out = "\"";
    for (unsigned char c : bytes) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            // Room for four characters and the closing null: byte 9Bh becomes \x9B.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out + "\"";
}

std::string Printable(std::string_view text) {
    std::string shown(text);
    for (char& c : shown) c = platform::posix::PrintableByte(c);
    return shown;
}

JsonValue JsonString(std::string_view bytes) {
    std::string utf8;
    utf8.reserve(bytes.size());
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            utf8 += static_cast<char>(c);
        } else {
            // Two UTF-8 bytes hold a code point from 80h to FFh: E9h becomes C3h A9h.
            utf8 += static_cast<char>(0xC0 | (c >> 6));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return JsonValue(std::move(utf8));
}

void PrintJson(const JsonValue& value) { Print(value.dump() + "\n"); }

void Print(const std::string& text) {
    std::cout << text;
    // Flushed before the test, so that an error still waiting in the buffer shows here.
    std::cout.flush();
    if (!std::cout) throw Failure{ExitNoFile, "standard output: write failed"};
}

}  // namespace tq2
