#include "tools/tq2/output.h"

#include <cstdio>
#include <iostream>

#include "bbs/timing/timing.h"

namespace tq2 {

std::string DosErrorText(uint16_t error) {
    switch (error) {
        case 2:
        case 3: return "No such file or directory";
        case 4: return "Too many open files";
        case 5: return "Permission denied";
        case 33: return "Locked by a program elsewhere";
        case 80: return "File exists";
        default: return "DOS error " + std::to_string(error);
    }
}

const char* DelayClock(uint8_t code) {
    constexpr size_t known = sizeof bbs::timing::DelayClockNames / sizeof bbs::timing::DelayClockNames[0];
    return code < known ? bbs::timing::DelayClockNames[code] : nullptr;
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
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out + "\"";
}

std::string Json(std::string_view text, bool dosBytes) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F || (dosBytes && c >= 0x80)) {
            char hex[7];
            std::snprintf(hex, sizeof hex, "\\u%04X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string JsonPath(const std::string& file) { return Json(file, false); }
std::string JsonBbs(std::string_view bytes) { return Json(bytes, true); }
const char* JsonBool(bool value) { return value ? "true" : "false"; }

void Print(const std::string& text) {
    std::cout << text;
    std::cout.flush();
    if (!std::cout) throw Failure{ExitNoFile, "standard output: write failed"};
}

}  // namespace tq2
