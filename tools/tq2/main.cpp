// tq2: makes BBS homes and shows what the BBS files hold, for the sysop and for
// scripts. Every byte layout comes from the core's own record headers, so this
// tool reads and writes the files exactly as quillfen does.
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "bbs/config/config.h"
#include "bbs/config/config_record.h"
#include "main/baud_record.h"
#include "main/usage.h"

namespace {

namespace fs = std::filesystem;
namespace config = bbs::config;
using recorder::BaudRecordSize;

enum ExitCode : int {
    ExitDone = 0,
    ExitBadContents = 1,   // wrong size or version, as quillfen's own exit code 1
    ExitNoFile = 2,        // a file cannot be opened, read or written
    ExitUsage = 3,         // the command line is wrong
    ExitRefused = 4,       // init would overwrite a home without --force
};

// Ends the command with a message on standard error and an exit code.
struct Failure {
    int code;
    std::string message;
};

constexpr std::string_view ConfigName = "CONFIG.TQ2";
constexpr std::string_view NodesName = "NODES.TQ2";
constexpr std::string_view BaudName = "BAUDRATE.TQ2";

// Node numbers are signed 16-bit, so no per-node file holds more records.
constexpr uint32_t MaxRecords = uint32_t{std::numeric_limits<int16_t>::max()} + 1;

const char* const UsageText =
    "Usage: tq2 init DIR --nodes N --node K [--speed CODE | --no-speed] [--delay D]\n"
    "                [--node-dir PATH] [--chat-dir PATH] [--force]\n"
    "       tq2 show config|nodes|baud [--json] FILE\n"
    "       tq2 --help | --version\n"
    "\n"
    "init makes a BBS home in DIR: CONFIG.TQ2 (6858 bytes, version 200) holding\n"
    "node K of N, the speed code (0-13 name 110 to 16800 baud; --no-speed or no\n"
    "option records baud 0), the delay code (0 BIOS time-of-day service, 1 MS-DOS\n"
    "clock, 2 BIOS tick counter; default 0) and the node and chat directories\n"
    "(default empty), every other byte zero; and an empty NODES.TQ2. An existing\n"
    "CONFIG.TQ2 or NODES.TQ2 is only replaced with --force.\n"
    "\n"
    "show prints the fields of CONFIG.TQ2, the records of NODES.TQ2 that are not\n"
    "zero, or each record of BAUDRATE.TQ2 as node and baud. FILE may be the home or\n"
    "directory holding the file. --json prints one JSON object instead.\n"
    "\n"
    "Exit codes: 0 done, 1 wrong size or version, 2 a file cannot be opened, read or\n"
    "written, 3 wrong command line, 4 init refused to overwrite a home.\n";

// --- reading and writing whole files --------------------------------------------

std::string SystemError() { return std::strerror(errno); }

// The file of one kind: FILE itself, or the file of that name in the directory FILE.
fs::path FileOfKind(const fs::path& given, std::string_view name) {
    std::error_code error;
    if (fs::is_directory(given, error)) return given / name;
    return given;
}

// Reads a regular file whole after its size has passed check; the check sees the
// size first so that a wrong file is refused before it is read.
template <typename SizeCheck>
std::vector<uint8_t> ReadFile(const fs::path& file, SizeCheck check) {
    std::error_code error;
    fs::file_status status = fs::status(file, error);
    if (error) throw Failure{ExitNoFile, file.string() + ": " + error.message()};
    if (!fs::is_regular_file(status)) throw Failure{ExitNoFile, file.string() + ": not a regular file"};
    uintmax_t size = fs::file_size(file, error);
    if (error) throw Failure{ExitNoFile, file.string() + ": " + error.message()};
    check(size);
    std::FILE* stream = std::fopen(file.c_str(), "rb");
    if (stream == nullptr) throw Failure{ExitNoFile, file.string() + ": " + SystemError()};
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    size_t got = bytes.empty() ? 0 : std::fread(bytes.data(), 1, bytes.size(), stream);
    bool failed = std::ferror(stream) != 0;
    std::fclose(stream);
    if (failed || got != bytes.size()) throw Failure{ExitNoFile, file.string() + ": read failed"};
    return bytes;
}

void WriteFile(const fs::path& file, const std::vector<uint8_t>& bytes) {
    std::FILE* stream = std::fopen(file.c_str(), "wb");
    if (stream == nullptr) throw Failure{ExitNoFile, file.string() + ": " + SystemError()};
    size_t put = bytes.empty() ? 0 : std::fwrite(bytes.data(), 1, bytes.size(), stream);
    bool failed = put != bytes.size();
    if (std::fclose(stream) != 0) failed = true;
    if (failed) throw Failure{ExitNoFile, file.string() + ": write failed: " + SystemError()};
}

// A file of whole records of one size, at most one per possible node.
std::vector<uint8_t> ReadRecordFile(const fs::path& file, uint16_t recordSize, std::string_view what) {
    return ReadFile(file, [&](uintmax_t size) {
        if (size % recordSize != 0 || size / recordSize > MaxRecords) {
            throw Failure{ExitBadContents, file.string() + ": wrong size: " + std::to_string(size) +
                                               " bytes is not a whole number of " +
                                               std::to_string(recordSize) + "-byte " + std::string(what) +
                                               " records"};
        }
    });
}

config::ConfigFields ReadConfigFile(const fs::path& file) {
    std::vector<uint8_t> record = ReadFile(file, [&](uintmax_t size) {
        if (size != config::ConfigRecordSize) {
            throw Failure{ExitBadContents, file.string() + ": wrong size: " + std::to_string(size) +
                                               " bytes, a configuration record has " +
                                               std::to_string(config::ConfigRecordSize)};
        }
    });
    config::ConfigFields fields = config::UnpackConfigFields(record.data());
    if (fields.Version < config::MinimumConfigVersion) {
        throw Failure{ExitBadContents, file.string() + ": wrong version: " + std::to_string(fields.Version) +
                                           ", quillfen needs " +
                                           std::to_string(config::MinimumConfigVersion) + " or later"};
    }
    return fields;
}

// --- what the fields mean -----------------------------------------------------------

const char* DelayClock(uint8_t code) {
    switch (code) {
        case 0: return "BIOS time-of-day service";
        case 1: return "MS-DOS clock";
        case 2: return "BIOS tick counter";
        default: return nullptr;   // no clock: every pause returns at once
    }
}

template <uint8_t Capacity>
std::string Bytes(const platform::ShortString<Capacity>& s) {
    return std::string(s.chars, s.length);
}

// BBS strings are DOS bytes: shown quoted, with anything unprintable as \xNN.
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

// A JSON string. BBS bytes above 127 become the code points of the same numbers,
// so any stored byte survives a round trip; file names pass as the host gives them.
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

std::string JsonPath(const fs::path& file) { return Json(file.string(), false); }
std::string JsonBbs(std::string_view bytes) { return Json(bytes, true); }

// --- show ----------------------------------------------------------------------------

void ShowConfig(const fs::path& file, bool json) {
    config::ConfigFields f = ReadConfigFile(file);
    uint16_t baud = recorder::BaudFor(f.SpeedFlag, f.SpeedCode);
    const char* clock = DelayClock(f.DelayCode);
    std::string nodeDir = Bytes(f.NodeDir);
    std::string chatDir = Bytes(f.ChatDir);
    std::ostringstream out;
    if (json) {
        out << "{\"file\": " << JsonPath(file) << ", \"node_number\": " << f.NodeNumber
            << ", \"node_count\": " << f.NodeCount << ", \"multinode\": " << (f.NodeCount > 1 ? "true" : "false")
            << ", \"version\": " << f.Version << ", \"node_dir\": " << JsonBbs(nodeDir)
            << ", \"chat_dir\": " << JsonBbs(chatDir) << ", \"speed_flag\": " << int{f.SpeedFlag}
            << ", \"speed_code\": " << int{f.SpeedCode} << ", \"baud\": " << baud
            << ", \"delay_code\": " << int{f.DelayCode}
            << ", \"delay_clock\": " << (clock ? Json(clock, false) : "null") << "}\n";
    } else {
        out << "file            " << file.string() << "\n"
            << "node number     " << f.NodeNumber << "\n"
            << "node count      " << f.NodeCount << (f.NodeCount > 1 ? " (multinode)" : " (single node)") << "\n"
            << "version         " << f.Version << "\n"
            << "node directory  " << Quoted(nodeDir)
            << (nodeDir.empty() ? " (empty: NODES.TQ2 is looked for in the home)"
                                : " (NODES.TQ2 looked for at " + Quoted(nodeDir + "NODES.TQ2") + ", then in the home)")
            << "\n"
            << "chat directory  " << Quoted(chatDir) << (chatDir.empty() ? " (empty: the node directory)" : "") << "\n"
            << "speed flag      " << int{f.SpeedFlag} << (f.SpeedFlag ? " (on)" : " (off)") << "\n"
            << "speed code      " << int{f.SpeedCode}
            << (f.SpeedCode >= recorder::SpeedCodeCount ? " (outside the table)" : "") << "\n"
            << "baud rate       " << baud << (f.SpeedFlag == 0 ? " (speed flag off)" : "") << "\n"
            << "delay code      " << int{f.DelayCode} << " ("
            << (clock ? clock : "no clock: pauses return at once") << ")\n";
    }
    std::cout << out.str();
}

bool AllZero(const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

void ShowNodes(const fs::path& file, bool json) {
    std::vector<uint8_t> bytes = ReadRecordFile(file, config::NodeRecordSize, "node");
    size_t records = bytes.size() / config::NodeRecordSize;
    std::vector<size_t> nonZero;
    for (size_t i = 0; i < records; ++i) {
        if (!AllZero(bytes.data() + i * config::NodeRecordSize, config::NodeRecordSize)) nonZero.push_back(i);
    }
    std::ostringstream out;
    if (json) {
        out << "{\"file\": " << JsonPath(file) << ", \"record_size\": " << config::NodeRecordSize
            << ", \"records\": " << records << ", \"non_zero\": [";
        for (size_t i = 0; i < nonZero.size(); ++i) out << (i ? ", " : "") << nonZero[i];
        out << "]}\n";
    } else {
        out << "file       " << file.string() << "\n"
            << "records    " << records;
        if (records > 0) out << " (nodes 0 to " << records - 1 << ")";
        out << "\nnon-zero   ";
        if (nonZero.empty()) out << "none";
        for (size_t i = 0; i < nonZero.size(); ++i) out << (i ? ", " : "") << nonZero[i];
        out << "\n";
    }
    std::cout << out.str();
}

void ShowBaud(const fs::path& file, bool json) {
    std::vector<uint8_t> bytes = ReadRecordFile(file, BaudRecordSize, "baud");
    size_t records = bytes.size() / BaudRecordSize;
    std::ostringstream out;
    if (json) out << "{\"file\": " << JsonPath(file) << ", \"records\": [";
    else out << "file    " << file.string() << "\nrecord  node   baud\n";
    for (size_t i = 0; i < records; ++i) {
        const uint8_t* at = bytes.data() + i * BaudRecordSize;
        recorder::BaudRecord record = recorder::UnpackBaudRecord(at);
        bool written = !AllZero(at, BaudRecordSize);
        bool matches = record.Node == static_cast<int32_t>(i);
        if (json) {
            out << (i ? ", " : "") << "{\"record\": " << i << ", \"written\": " << (written ? "true" : "false")
                << ", \"node\": " << record.Node << ", \"baud\": " << record.Baud
                << ", \"node_matches\": " << (matches ? "true" : "false") << "}";
            continue;
        }
        char line[80];
        if (!written) {
            std::snprintf(line, sizeof line, "%6zu  %4s  %5s  never written\n", i, "-", "-");
        } else {
            std::snprintf(line, sizeof line, "%6zu  %4d  %5u%s\n", i, int{record.Node}, unsigned{record.Baud},
                          matches ? "" : "  node does not match the record");
        }
        out << line;
    }
    if (json) out << "]}\n";
    std::cout << out.str();
}

// --- init ----------------------------------------------------------------------------

template <typename Number>
Number ParseNumber(std::string_view option, std::string_view text, long low, long high) {
    long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value < low || value > high) {
        throw Failure{ExitUsage, std::string(option) + " takes a number from " + std::to_string(low) + " to " +
                                     std::to_string(high) + ", not \"" + std::string(text) + "\""};
    }
    return static_cast<Number>(value);
}

template <uint8_t Capacity>
platform::ShortString<Capacity> DirectoryField(std::string_view option, const std::string& path) {
    if (path.size() > Capacity) {
        throw Failure{ExitUsage, std::string(option) + " holds at most " + std::to_string(Capacity) +
                                     " characters, not " + std::to_string(path.size())};
    }
    platform::ShortString<Capacity> field{};
    platform::Assign(field, platform::Text{path.data(), static_cast<uint16_t>(path.size())});
    return field;
}

// quillfen appends the file name straight to a stored directory.
void WarnWithoutSeparator(std::string_view option, const std::string& path) {
    if (path.empty() || path.back() == '/' || path.back() == '\\' || path.back() == ':') return;
    std::cerr << "tq2: warning: " << option << " " << Quoted(path)
              << " ends in no separator; the file name is appended to it as it stands\n";
}

int Init(const std::vector<std::string_view>& args) {
    std::optional<std::string> dir;
    std::optional<int16_t> nodes, node;
    std::optional<uint8_t> speed;
    bool noSpeed = false, force = false;
    uint8_t delay = 0;
    std::string nodeDir, chatDir;

    for (size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        std::optional<std::string_view> inlineValue;
        if (arg.starts_with("--") && arg.find('=') != std::string_view::npos) {
            inlineValue = arg.substr(arg.find('=') + 1);
            arg = arg.substr(0, arg.find('='));
        }
        auto value = [&]() -> std::string_view {
            if (inlineValue) return *inlineValue;
            if (i + 1 >= args.size()) throw Failure{ExitUsage, std::string(arg) + " needs a value"};
            return args[++i];
        };
        if (arg == "--nodes") nodes = ParseNumber<int16_t>(arg, value(), 1, std::numeric_limits<int16_t>::max());
        else if (arg == "--node") node = ParseNumber<int16_t>(arg, value(), 0, std::numeric_limits<int16_t>::max());
        else if (arg == "--speed") speed = ParseNumber<uint8_t>(arg, value(), 0, 255);
        else if (arg == "--delay") delay = ParseNumber<uint8_t>(arg, value(), 0, 255);
        else if (arg == "--node-dir") nodeDir = value();
        else if (arg == "--chat-dir") chatDir = value();
        else if (arg == "--no-speed" && !inlineValue) noSpeed = true;
        else if (arg == "--force" && !inlineValue) force = true;
        else if (arg.starts_with("-") && arg != "-") throw Failure{ExitUsage, "unknown option " + std::string(args[i])};
        else if (dir) throw Failure{ExitUsage, "init takes one directory"};
        else dir = std::string(arg);
    }
    if (!dir) throw Failure{ExitUsage, "init needs the directory of the home"};
    if (!nodes || !node) throw Failure{ExitUsage, "init needs --nodes N and --node K"};
    if (*node > *nodes) {
        throw Failure{ExitUsage, "node " + std::to_string(*node) + " is beyond the node count " +
                                     std::to_string(*nodes) + ": NODES.TQ2 would hold no record for it"};
    }
    if (speed && noSpeed) throw Failure{ExitUsage, "--speed and --no-speed exclude each other"};

    config::ConfigFields fields{};
    fields.NodeNumber = *node;
    fields.NodeCount = *nodes;
    fields.Version = config::MinimumConfigVersion;
    fields.NodeDir = DirectoryField<config::NodeDirCapacity>("--node-dir", nodeDir);
    fields.ChatDir = DirectoryField<config::ChatDirCapacity>("--chat-dir", chatDir);
    fields.SpeedFlag = speed ? 1 : 0;
    fields.SpeedCode = speed.value_or(0);
    fields.DelayCode = delay;
    if (speed && *speed >= recorder::SpeedCodeCount) {
        std::cerr << "tq2: warning: speed code " << int{*speed} << " is outside the table; quillfen records baud 0\n";
    }
    WarnWithoutSeparator("--node-dir", nodeDir);
    WarnWithoutSeparator("--chat-dir", chatDir);

    fs::path home(*dir);
    fs::path configFile = home / ConfigName;
    fs::path nodesFile = home / NodesName;
    for (const fs::path& file : {configFile, nodesFile}) {
        std::error_code error;
        if (!force && fs::exists(fs::symlink_status(file, error))) {
            throw Failure{ExitRefused, file.string() + " exists; --force replaces it"};
        }
    }
    std::error_code error;
    fs::create_directories(home, error);
    if (error) throw Failure{ExitNoFile, home.string() + ": " + error.message()};

    std::vector<uint8_t> record(config::ConfigRecordSize, 0);
    config::PackConfigFields(fields, record.data());
    WriteFile(configFile, record);
    WriteFile(nodesFile, {});
    return ExitDone;
}

// --- the command line ------------------------------------------------------------

int Show(const std::vector<std::string_view>& args) {
    bool json = false;
    std::vector<std::string_view> rest;
    for (std::string_view arg : args) {
        if (arg == "--json") json = true;
        else if (arg.starts_with("--")) throw Failure{ExitUsage, "unknown option " + std::string(arg)};
        else rest.push_back(arg);
    }
    if (rest.size() != 2) throw Failure{ExitUsage, "show takes a kind (config, nodes or baud) and a file"};
    fs::path given(rest[1]);
    if (rest[0] == "config") ShowConfig(FileOfKind(given, ConfigName), json);
    else if (rest[0] == "nodes") ShowNodes(FileOfKind(given, NodesName), json);
    else if (rest[0] == "baud") ShowBaud(FileOfKind(given, BaudName), json);
    else throw Failure{ExitUsage, "show knows config, nodes and baud, not \"" + std::string(rest[0]) + "\""};
    std::cout.flush();
    if (!std::cout) throw Failure{ExitNoFile, "standard output: write failed"};
    return ExitDone;
}

int Run(const std::vector<std::string_view>& args) {
    if (args.empty()) throw Failure{ExitUsage, "no command"};
    std::vector<std::string_view> rest(args.begin() + 1, args.end());
    if (args[0] == "--help") {
        std::cout << UsageText;
        return ExitDone;
    }
    if (args[0] == "--version") {
        std::cout << "tq2 (" << std::string_view(recorder::ProgramTitle.chars, recorder::ProgramTitle.length)
                  << ")\n";
        return ExitDone;
    }
    if (args[0] == "init") return Init(rest);
    if (args[0] == "show") return Show(rest);
    throw Failure{ExitUsage, "unknown command \"" + std::string(args[0]) + "\""};
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    try {
        return Run(args);
    } catch (const Failure& failure) {
        std::cerr << "tq2: " << failure.message << "\n";
        if (failure.code == ExitUsage) std::cerr << "Try 'tq2 --help'.\n";
        return failure.code;
    } catch (const std::exception& e) {
        std::cerr << "tq2: " << e.what() << "\n";
        return ExitNoFile;
    }
}
