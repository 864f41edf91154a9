// tq2: makes BBS homes, shows what the BBS files hold and checks a home for what
// quillfen would find wrong, for the sysop and for scripts. Every byte layout
// comes from the core's own record headers, and every BBS file is found and
// opened through the posix backend's file services, so this tool sees the files
// exactly as quillfen does: the exact name, else the same name in any case, with
// '\' as a directory separator.
#include <fcntl.h>
#include <getopt.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "bbs/config/config.h"
#include "bbs/config/config_record.h"
#include "bbs/timing/timing.h"
#include "main/baud_record.h"
#include "main/usage.h"
#include "platform/posix/posix.h"
#include "platform/runtime/machine.h"

namespace {

namespace config = bbs::config;
namespace machine = platform::machine;
using recorder::BaudRecordSize;

// A DOS name as the host path quillfen's backend makes of it.
std::string HostPathOf(const char* name) {
    static char path[platform::posix::PathBufferSize];
    return platform::posix::HostPath(name, path) ? std::string(path) : std::string(name);
}

// GNU usage: 2 for a wrong command line, as ls, grep and diff give it; 1 keeps
// quillfen's meaning of a configuration it refuses.
enum ExitCode : int {
    ExitDone = 0,
    ExitBadContents = 1,   // wrong size or version; check found a problem
    ExitUsage = 2,         // the command line is wrong
    ExitNoFile = 3,        // a file cannot be found, opened, read or written
    ExitRefused = 4,       // init would replace a file without --force
};

// Ends the command with a message on standard error and an exit code.
struct Failure {
    int code;
    std::string message;
};

struct UsageError {
    std::string message;
    std::string command;   // whose --help to point at; empty: tq2's own
};

constexpr std::string_view ConfigName = "CONFIG.TQ2";
constexpr std::string_view NodesName = "NODES.TQ2";
constexpr std::string_view BaudName = "BAUDRATE.TQ2";
constexpr uint16_t NodeRecordSize = config::NodeRecordSize;
// QUILLFEN.COM keeps the home in a 60-character string and refuses a longer one.
constexpr size_t DosHomeLimit = 60;

// Node numbers are signed 16-bit, so no per-node file holds more records.
constexpr uint32_t MaxRecords = uint32_t{std::numeric_limits<int16_t>::max()} + 1;

const char* const MainUsage =
    "Usage: tq2 init [OPTION]... DIR --nodes N --node K\n"
    "       tq2 show [--json] config|nodes|baud FILE\n"
    "       tq2 check [--json] [HOME]\n"
    "       tq2 help [COMMAND]\n"
    "       tq2 -h | --help | -V | --version\n"
    "\n"
    "Makes TQ BBS homes, shows what their files hold, and checks a home for what\n"
    "quillfen would find wrong if it ran now.\n"
    "\n"
    "Commands:\n"
    "  init   make CONFIG.TQ2 in DIR and an empty NODES.TQ2 where quillfen looks\n"
    "  show   print what CONFIG.TQ2, NODES.TQ2 or BAUDRATE.TQ2 holds\n"
    "  check  list every problem quillfen would meet, changing no file\n"
    "  help   print this help, or the help of one command\n"
    "\n"
    "  -h, --help     print this help and exit\n"
    "  -V, --version  print the version and exit\n"
    "\n"
    "'tq2 COMMAND --help' describes a command and its options; -- ends the options.\n"
    "\n"
    "Exit status:\n"
    "  0  done; check found nothing wrong\n"
    "  1  a file has the wrong size or version; check found a problem\n"
    "  2  the command line is wrong\n"
    "  3  a file cannot be found, opened, read or written\n"
    "  4  init refused to replace a file\n";

const char* const InitUsage =
    "Usage: tq2 init [OPTION]... DIR --nodes N --node K\n"
    "\n"
    "Makes a BBS home in DIR (made when missing): CONFIG.TQ2 (6858 bytes, version\n"
    "200) holding the fields below, every other byte zero, and an empty NODES.TQ2\n"
    "where quillfen looks for it first: in the node directory, else in DIR.\n"
    "\n"
    "  -n, --nodes=N         the node count, 1 to 32767\n"
    "  -k, --node=K          this node's number, 0 to N\n"
    "  -s, --speed=CODE      speed flag on, speed code CODE: 0-13 name 110 to 16800\n"
    "                        baud (a code past 13 records baud 0)\n"
    "      --no-speed        speed flag off: baud 0 (also without either option)\n"
    "  -d, --delay=D         the clock of pauses: 0 BIOS time-of-day service,\n"
    "                        1 MS-DOS clock, 2 BIOS tick counter (default 0)\n"
    "      --node-dir=PATH   the node directory, at most 45 characters, ending in\n"
    "                        a separator; made when missing, NODES.TQ2 made in it\n"
    "      --chat-dir=PATH   the directory where CHAT.TQ2 is made, at most 85\n"
    "                        characters (default: the node directory); made when\n"
    "                        missing\n"
    "  -f, --force           replace an existing CONFIG.TQ2\n"
    "      --empty-nodes     empty an existing NODES.TQ2 as well (with --force when\n"
    "                        it exists); without it an existing one is kept\n"
    "  -h, --help            print this help and exit\n"
    "\n"
    "Without --force nothing is written when a file would be replaced: the message\n"
    "names each of them. Exit status: 0 done, 2 wrong command line, 3 a file or\n"
    "directory cannot be made, 4 refused.\n";

const char* const ShowUsage =
    "Usage: tq2 show [--json] config|nodes|baud FILE\n"
    "\n"
    "Prints the fields of CONFIG.TQ2 (config), the records of NODES.TQ2 that are not\n"
    "zero (nodes), or each record of BAUDRATE.TQ2 as node and baud (baud). FILE is\n"
    "the file or the directory holding it, found as quillfen finds it: the exact\n"
    "name, else the same name in any case; '\\' separates directories.\n"
    "\n"
    "  -j, --json  print one JSON object on one line (schemas: man tq2)\n"
    "  -h, --help  print this help and exit\n"
    "\n"
    "Exit status: 0 done; 1 wrong size or version (config still prints the fields\n"
    "it can, marked); 2 wrong command line; 3 the file cannot be found or read.\n";

const char* const CheckUsage =
    "Usage: tq2 check [--json] [HOME]\n"
    "\n"
    "Lists everything quillfen would find wrong if it ran now from the current\n"
    "directory, changing no file: the home (HOME, else RIRIR, else the current\n"
    "directory), CONFIG.TQ2, the node number and count, NODES.TQ2 (in the node\n"
    "directory, else the home), CHAT.TQ2's directory, BAUDRATE.TQ2 in the current\n"
    "directory, and locks other programs hold on this node's records. One line per\n"
    "problem names the file and what to do.\n"
    "\n"
    "  -j, --json  print one JSON object on one line (schema: man tq2)\n"
    "  -h, --help  print this help and exit\n"
    "\n"
    "Exit status: 0 quillfen would succeed; 1 it would not; 2 wrong command line.\n";

const char* const HelpUsage =
    "Usage: tq2 help [COMMAND]\n"
    "\n"
    "Prints the help of tq2, or of COMMAND (init, show, check or help).\n";

// --- files through the backend ------------------------------------------------------

// What the DOS error numbers of the backend mean, in the words of the host.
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

// The name of the file of one kind: FILE itself, or that name in the directory FILE.
std::string FileOfKind(const std::string& given, std::string_view name) {
    platform::FindResult found = machine::FindFirst(given.c_str(), platform::AttrDirectory);
    if (found.error != 0 || (found.attribute & platform::AttrDirectory) == 0) return given;
    std::string file = given;
    if (file.back() != '/' && file.back() != '\\') file += '/';
    return file + std::string(name);
}

// A file opened by the backend; closed when it goes.
class OpenFile {
public:
    OpenFile(const std::string& name, uint8_t mode) : name_(name) {
        error_ = machine::Open(name.c_str(), mode, handle_);
        open_ = error_ == 0;
    }
    ~OpenFile() {
        if (open_) machine::Close(handle_);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    bool open() const { return open_; }
    uint16_t error() const { return error_; }
    int fd() const { return handle_; }
    // The file the name led to, after the case-blind match: the one quillfen opens.
    std::string path() const {
        char link[PATH_MAX];
        std::string proc = "/proc/self/fd/" + std::to_string(handle_);
        ssize_t n = readlink(proc.c_str(), link, sizeof link);
        return n > 0 ? std::string(link, static_cast<size_t>(n)) : HostPathOf(name_.c_str());
    }
    uintmax_t size() const {
        struct stat info;
        return fstat(handle_, &info) == 0 ? static_cast<uintmax_t>(info.st_size) : 0;
    }
    bool regular() const {
        struct stat info;
        return fstat(handle_, &info) == 0 && S_ISREG(info.st_mode);
    }
    // Up to count bytes from the start; fewer only at the end of the file.
    std::vector<uint8_t> Read(size_t count) const {
        std::vector<uint8_t> bytes(count);
        size_t got = 0;
        while (got < count) {
            ssize_t n = pread(handle_, bytes.data() + got, count - got, static_cast<off_t>(got));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw Failure{ExitNoFile, name_ + ": read failed: " + std::strerror(errno)};
            if (n == 0) break;
            got += static_cast<size_t>(n);
        }
        bytes.resize(got);
        return bytes;
    }

private:
    std::string name_;
    uint16_t handle_ = 0;
    uint16_t error_ = 0;
    bool open_ = false;
};

// Opens a file for show, read only, with tq2's own message when it cannot.
void RequireOpen(const OpenFile& file, const std::string& name) {
    if (!file.open()) throw Failure{ExitNoFile, name + ": " + DosErrorText(file.error())};
    if (!file.regular()) throw Failure{ExitNoFile, name + ": not a regular file"};
}

// A file of whole records of one size, at most one per possible node.
std::vector<uint8_t> ReadRecordFile(const OpenFile& file, const std::string& name, uint16_t recordSize,
                                    std::string_view what) {
    uintmax_t size = file.size();
    if (size % recordSize != 0 || size / recordSize > MaxRecords) {
        throw Failure{ExitBadContents, name + ": wrong size: " + std::to_string(size) +
                                           " bytes is not a whole number of " + std::to_string(recordSize) +
                                           "-byte " + std::string(what) + " records"};
    }
    return file.Read(static_cast<size_t>(size));
}

// --- text and JSON -------------------------------------------------------------------

// The core's own names; no clock past them: every pause returns at once.
const char* DelayClock(uint8_t code) {
    constexpr size_t known = sizeof bbs::timing::DelayClockNames / sizeof bbs::timing::DelayClockNames[0];
    return code < known ? bbs::timing::DelayClockNames[code] : nullptr;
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

std::string JsonPath(const std::string& file) { return Json(file, false); }
std::string JsonBbs(std::string_view bytes) { return Json(bytes, true); }
const char* JsonBool(bool value) { return value ? "true" : "false"; }

void Print(const std::string& text) {
    std::cout << text;
    std::cout.flush();
    if (!std::cout) throw Failure{ExitNoFile, "standard output: write failed"};
}

// --- show ----------------------------------------------------------------------------

// Where each interpreted field ends in the record, so that a short file shows the
// fields it holds whole and no more.
constexpr uint16_t FieldEnd(uint16_t offset, uint16_t width) { return static_cast<uint16_t>(offset + width); }

int ShowConfig(const std::string& name, bool json) {
    OpenFile file(name, platform::OpenReadOnlyDenyNone);
    RequireOpen(file, name);
    uintmax_t size = file.size();
    std::vector<uint8_t> record = file.Read(config::ConfigRecordSize);
    size_t held = record.size();
    record.resize(config::ConfigRecordSize, 0);
    config::ConfigFields f = config::UnpackConfigFields(record.data());
    auto has = [&](uint16_t end) { return held >= end; };
    // A string's length byte says how far it reaches; cut to what the file holds.
    auto stringHeld = [&](uint16_t offset) { return has(static_cast<uint16_t>(offset + 1 + record[offset])); };

    const bool sizeOk = size == config::ConfigRecordSize;
    const bool hasVersion = has(FieldEnd(config::VersionOffset, 2));
    const bool versionOk = hasVersion && f.Version >= config::MinimumConfigVersion;
    std::vector<std::string> problems;
    if (!sizeOk) {
        problems.push_back("wrong size: " + std::to_string(size) + " bytes, a configuration record has " +
                           std::to_string(config::ConfigRecordSize));
    }
    if (!versionOk) {
        problems.push_back(hasVersion ? "wrong version: " + std::to_string(f.Version) + ", quillfen needs " +
                                            std::to_string(config::MinimumConfigVersion) + " or later"
                                      : "wrong version: the file ends before the version field");
    }
    const std::string shownName = file.path();
    const bool hasNode = has(FieldEnd(config::NodeNumberOffset, 2));
    const bool hasCount = has(FieldEnd(config::NodeCountOffset, 2));
    const bool hasNodeDir = stringHeld(config::NodeDirOffset);
    const bool hasChatDir = stringHeld(config::ChatDirOffset);
    const bool hasFlag = has(FieldEnd(config::SpeedFlagOffset, 1));
    const bool hasCode = has(FieldEnd(config::SpeedCodeOffset, 1));
    const bool hasDelay = has(FieldEnd(config::DelayCodeOffset, 1));
    uint16_t baud = recorder::BaudFor(f.SpeedFlag, f.SpeedCode);
    const char* clock = DelayClock(f.DelayCode);
    std::string nodeDir = Bytes(f.NodeDir);
    std::string chatDir = Bytes(f.ChatDir);

    std::ostringstream out;
    if (json) {
        auto number = [&](bool present, long value) { return present ? std::to_string(value) : "null"; };
        out << "{\"file\": " << JsonPath(shownName) << ", \"size\": " << size
            << ", \"size_ok\": " << JsonBool(sizeOk) << ", \"version_ok\": " << JsonBool(versionOk)
            << ", \"problems\": [";
        for (size_t i = 0; i < problems.size(); ++i) out << (i ? ", " : "") << Json(problems[i], false);
        out << "], \"node_number\": " << number(hasNode, f.NodeNumber)
            << ", \"node_count\": " << number(hasCount, f.NodeCount)
            << ", \"multinode\": " << (hasCount ? JsonBool(f.NodeCount > 1) : "null")
            << ", \"version\": " << number(hasVersion, f.Version)
            << ", \"node_dir\": " << (hasNodeDir ? JsonBbs(nodeDir) : "null")
            << ", \"chat_dir\": " << (hasChatDir ? JsonBbs(chatDir) : "null")
            << ", \"speed_flag\": " << (hasFlag ? JsonBool(f.SpeedFlag != 0) : "null")
            << ", \"speed_code\": " << number(hasCode, f.SpeedCode)
            << ", \"baud\": " << number(hasFlag && hasCode, baud)
            << ", \"delay_code\": " << number(hasDelay, f.DelayCode) << ", \"delay_clock\": "
            << (hasDelay && clock ? Json(clock, false) : "null") << "}\n";
    } else {
        const std::string missing = "(not in the file)";
        out << "file            " << shownName << "\n";
        if (!sizeOk) out << "size            " << size << " bytes  <-- wrong: a record has 6858\n";
        out << "node number     " << (hasNode ? std::to_string(f.NodeNumber) : missing) << "\n"
            << "node count      "
            << (hasCount ? std::to_string(f.NodeCount) + (f.NodeCount > 1 ? " (multinode)" : " (single node)")
                         : missing)
            << "\n"
            << "version         " << (hasVersion ? std::to_string(f.Version) : missing)
            << (versionOk ? "" : "  <-- wrong: quillfen needs 200 or later") << "\n"
            << "node directory  ";
        if (!hasNodeDir) out << missing;
        else if (nodeDir.empty())
            out << "\"\" (empty: NODES.TQ2 is looked for in the current directory, then in the home)";
        else
            out << Quoted(nodeDir) << " (NODES.TQ2 looked for at " << Quoted(nodeDir + "NODES.TQ2")
                << ", then in the home)";
        out << "\nchat directory  ";
        if (!hasChatDir) out << missing;
        else out << Quoted(chatDir) << (chatDir.empty() ? " (empty: the node directory)" : "");
        out << "\nspeed flag      "
            << (hasFlag ? std::to_string(f.SpeedFlag) + (f.SpeedFlag ? " (on)" : " (off)") : missing)
            << "\nspeed code      "
            << (hasCode ? std::to_string(f.SpeedCode) +
                              (f.SpeedCode >= recorder::SpeedCodeCount ? " (outside the table)" : "")
                        : missing)
            << "\nbaud rate       "
            << (hasFlag && hasCode ? std::to_string(baud) + (f.SpeedFlag == 0 ? " (speed flag off)" : "") : missing)
            << "\ndelay code      "
            << (hasDelay ? std::to_string(f.DelayCode) + " (" +
                               (clock ? clock : "no clock: pauses return at once") + ")"
                         : missing)
            << "\n";
    }
    Print(out.str());
    if (problems.empty()) return ExitDone;
    for (const std::string& problem : problems) std::cerr << "tq2: " << name << ": " << problem << "\n";
    return ExitBadContents;
}

bool AllZero(const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

int ShowNodes(const std::string& name, bool json) {
    OpenFile file(name, platform::OpenReadOnlyDenyNone);
    RequireOpen(file, name);
    std::vector<uint8_t> bytes = ReadRecordFile(file, name, NodeRecordSize, "node");
    size_t records = bytes.size() / NodeRecordSize;
    std::vector<size_t> nonZero;
    for (size_t i = 0; i < records; ++i) {
        if (!AllZero(bytes.data() + i * NodeRecordSize, NodeRecordSize)) nonZero.push_back(i);
    }
    std::ostringstream out;
    if (json) {
        out << "{\"file\": " << JsonPath(file.path()) << ", \"record_size\": " << NodeRecordSize
            << ", \"records\": " << records << ", \"non_zero\": [";
        for (size_t i = 0; i < nonZero.size(); ++i) out << (i ? ", " : "") << nonZero[i];
        out << "]}\n";
    } else {
        out << "file       " << file.path() << "\n"
            << "records    " << records;
        if (records > 0) out << " (nodes 0 to " << records - 1 << ")";
        out << "\nnon-zero   ";
        if (nonZero.empty()) out << "none";
        for (size_t i = 0; i < nonZero.size(); ++i) out << (i ? ", " : "") << nonZero[i];
        out << "\n";
    }
    Print(out.str());
    return ExitDone;
}

int ShowBaud(const std::string& name, bool json) {
    OpenFile file(name, platform::OpenReadOnlyDenyNone);
    RequireOpen(file, name);
    std::vector<uint8_t> bytes = ReadRecordFile(file, name, BaudRecordSize, "baud");
    size_t records = bytes.size() / BaudRecordSize;
    std::ostringstream out;
    if (json) out << "{\"file\": " << JsonPath(file.path()) << ", \"records\": [";
    else out << "file    " << file.path() << "\nrecord  node   baud\n";
    for (size_t i = 0; i < records; ++i) {
        const uint8_t* at = bytes.data() + i * BaudRecordSize;
        recorder::BaudRecord record = recorder::UnpackBaudRecord(at);
        bool written = !AllZero(at, BaudRecordSize);
        bool matches = record.Node == static_cast<int32_t>(i);
        if (json) {
            // A slot never written holds no node and no baud, so it cannot match.
            out << (i ? ", " : "") << "{\"record\": " << i << ", \"written\": " << JsonBool(written);
            if (written) {
                out << ", \"node\": " << record.Node << ", \"baud\": " << record.Baud
                    << ", \"node_matches\": " << JsonBool(matches) << "}";
            } else {
                out << ", \"node\": null, \"baud\": null, \"node_matches\": null}";
            }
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
    Print(out.str());
    return ExitDone;
}

// --- the command line ------------------------------------------------------------

// One subcommand's arguments as getopt_long wants them: argv[0] names the command.
struct CommandLine {
    std::string name;
    std::vector<char*> argv;
    int argc() const { return static_cast<int>(argv.size()) - 1; }
};

CommandLine SubcommandLine(const std::string& name, int argc, char** argv, int first) {
    CommandLine line{name, {}};
    line.argv.push_back(const_cast<char*>(line.name.c_str()));
    for (int i = first; i < argc; ++i) line.argv.push_back(argv[i]);
    line.argv.push_back(nullptr);
    return line;
}

// getopt_long over one command's options; calls take(option, value) for each and
// returns the operands. Its own messages are replaced by tq2's.
template <typename Take>
std::vector<std::string> ParseOptions(CommandLine& line, const char* shortOptions, const option* longOptions,
                                      Take take) {
    opterr = 0;
    optind = 0;   // 0, not 1: glibc starts afresh for each command
    // A leading ':' reports a missing value apart from an unknown option; a '+'
    // that stops at the first operand must stay in front of it.
    std::string optionsWithColon = shortOptions[0] == '+' ? std::string("+:") + (shortOptions + 1)
                                                          : std::string(":") + shortOptions;
    const std::string helpOf = line.name == "tq2" ? "" : line.name;
    for (;;) {
        int index = -1;
        int c = getopt_long(line.argc(), line.argv.data(), optionsWithColon.c_str(), longOptions, &index);
        if (c == -1) break;
        std::string given = line.argv[optind - 1] ? line.argv[optind - 1] : "";
        if (c == '?') {
            std::string shown = optopt ? std::string("-") + static_cast<char>(optopt) : given;
            throw UsageError{"unrecognized option '" + shown + "'", helpOf};
        }
        if (c == ':') {
            std::string shown = optopt ? std::string("-") + static_cast<char>(optopt) : given;
            throw UsageError{"option '" + shown + "' requires an argument", helpOf};
        }
        take(c, optarg ? std::string_view(optarg) : std::string_view());
    }
    return std::vector<std::string>(line.argv.begin() + optind, line.argv.end() - 1);
}

template <typename Number>
Number ParseNumber(std::string_view option, std::string_view text, long low, long high) {
    long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value < low || value > high) {
        throw UsageError{std::string(option) + " takes a number from " + std::to_string(low) + " to " +
                             std::to_string(high) + ", not \"" + std::string(text) + "\"",
                         "init"};
    }
    return static_cast<Number>(value);
}

template <uint8_t Capacity>
platform::ShortString<Capacity> DirectoryField(std::string_view option, const std::string& path) {
    if (path.size() > Capacity) {
        throw UsageError{std::string(option) + " holds at most " + std::to_string(Capacity) + " characters, not " +
                             std::to_string(path.size()),
                         "init"};
    }
    platform::ShortString<Capacity> field{};
    platform::Assign(field, platform::Text{path.data(), static_cast<uint16_t>(path.size())});
    return field;
}

bool EndsInSeparator(const std::string& path) {
    return !path.empty() && (path.back() == '/' || path.back() == '\\' || path.back() == ':');
}

// quillfen appends the file name straight to a stored directory.
void WarnWithoutSeparator(std::string_view option, const std::string& path) {
    if (path.empty() || EndsInSeparator(path)) return;
    std::cerr << "tq2: warning: " << option << " " << Quoted(path)
              << " ends in no separator; the file name is appended to it as it stands\n";
}

// The home as the core makes it a prefix: a separator added unless it ends in one.
std::string HomePrefix(const std::string& home) {
    if (home.empty() || home.back() == '/' || home.back() == '\\') return home;
    return home + "/";
}

// Any entry of that name, in any case: a file, a device or a directory.
bool FileExists(const std::string& name) {
    return machine::FindFirst(name.c_str(), platform::AttrHidden | platform::AttrSystem | platform::AttrDirectory)
               .error == 0;
}

// Makes the directory a stored path names and every directory above it.
void MakeDirectories(const std::string& storedPath) {
    std::string path = HostPathOf(storedPath.c_str());
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/') continue;
        std::string prefix = path.substr(0, at);
        if (prefix.empty() || prefix == "." || prefix == "..") continue;
        platform::FindResult found = machine::FindFirst(prefix.c_str(), platform::AttrDirectory);
        if (found.error == 0 && (found.attribute & platform::AttrDirectory)) continue;
        if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) {
            throw Failure{ExitNoFile, prefix + ": cannot make the directory: " + std::strerror(errno)};
        }
    }
}

// Writes bytes to a file the backend creates (or cuts to nothing), under the
// name an existing file of any case already has.
void CreateWithBytes(const std::string& name, bool onlyWhenMissing, const std::vector<uint8_t>& bytes) {
    uint16_t handle = 0;
    uint16_t error = machine::Create(name.c_str(), onlyWhenMissing, handle);
    if (error != 0) throw Failure{ExitNoFile, name + ": " + DosErrorText(error)};
    uint16_t transferred = 0;
    error = bytes.empty() ? 0 : machine::Write(handle, bytes.data(), static_cast<uint16_t>(bytes.size()), transferred);
    uint16_t closeError = machine::Close(handle);
    if (error == 0 && transferred != bytes.size()) error = 101;
    if (error == 0) error = closeError;
    if (error != 0) throw Failure{ExitNoFile, name + ": write failed: " + DosErrorText(error)};
}

int Init(CommandLine& line) {
    // Values are checked once the options are all read, so that --help wins
    // over a wrong value given before it.
    std::optional<std::string> nodesText, nodeText, speedText, delayText;
    bool noSpeed = false, force = false, emptyNodes = false, help = false;
    std::string nodeDir, chatDir;
    enum { NoSpeed = 256, NodeDir, ChatDir, EmptyNodes };
    const option options[] = {
        {"nodes", required_argument, nullptr, 'n'},  {"node", required_argument, nullptr, 'k'},
        {"speed", required_argument, nullptr, 's'},  {"no-speed", no_argument, nullptr, NoSpeed},
        {"delay", required_argument, nullptr, 'd'},  {"node-dir", required_argument, nullptr, NodeDir},
        {"chat-dir", required_argument, nullptr, ChatDir}, {"force", no_argument, nullptr, 'f'},
        {"empty-nodes", no_argument, nullptr, EmptyNodes}, {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    std::vector<std::string> operands = ParseOptions(line, "n:k:s:d:fh", options, [&](int c, std::string_view value) {
        switch (c) {
            case 'n': nodesText = value; break;
            case 'k': nodeText = value; break;
            case 's': speedText = value; break;
            case 'd': delayText = value; break;
            case NoSpeed: noSpeed = true; break;
            case NodeDir: nodeDir = value; break;
            case ChatDir: chatDir = value; break;
            case 'f': force = true; break;
            case EmptyNodes: emptyNodes = true; break;
            case 'h': help = true; break;
        }
    });
    if (help) {
        Print(InitUsage);
        return ExitDone;
    }
    constexpr long MaxNode = std::numeric_limits<int16_t>::max();
    std::optional<int16_t> nodes, node;
    std::optional<uint8_t> speed;
    uint8_t delay = 0;
    if (nodesText) nodes = ParseNumber<int16_t>("--nodes", *nodesText, 1, MaxNode);
    if (nodeText) node = ParseNumber<int16_t>("--node", *nodeText, 0, MaxNode);
    if (speedText) speed = ParseNumber<uint8_t>("--speed", *speedText, 0, 255);
    if (delayText) delay = ParseNumber<uint8_t>("--delay", *delayText, 0, 255);
    if (operands.empty()) throw UsageError{"init needs the directory of the home", "init"};
    if (operands.size() > 1) throw UsageError{"init takes one directory", "init"};
    if (!nodes || !node) throw UsageError{"init needs --nodes N and --node K", "init"};
    if (*node > *nodes) {
        throw UsageError{"node " + std::to_string(*node) + " is beyond the node count " + std::to_string(*nodes) +
                             ": NODES.TQ2 would hold no record for it",
                         "init"};
    }
    if (speed && noSpeed) throw UsageError{"--speed and --no-speed exclude each other", "init"};
    if (operands[0].empty()) throw UsageError{"init needs the directory of the home, not an empty name", "init"};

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

    const std::string home = HomePrefix(operands[0]);
    const std::string configFile = home + std::string(ConfigName);
    // Where quillfen opens it first: the node directory as stored, the name
    // appended to it; in the home when there is none.
    const std::string nodesFile = (nodeDir.empty() ? home : nodeDir) + std::string(NodesName);
    const bool nodesExist = FileExists(nodesFile);

    std::vector<std::string> replaced;
    if (FileExists(configFile)) replaced.push_back(configFile);
    if (nodesExist && emptyNodes) replaced.push_back(nodesFile);
    if (!force && !replaced.empty()) {
        std::string names;
        for (size_t i = 0; i < replaced.size(); ++i) names += (i ? ", " : "") + replaced[i];
        throw Failure{ExitRefused, "would replace " + names + "; --force replaces " +
                                       (replaced.size() > 1 ? "them" : "it") + " (nothing was written)"};
    }

    MakeDirectories(home);
    std::string nodesHost = HostPathOf(nodesFile.c_str());
    if (nodesHost.find('/') != std::string::npos) MakeDirectories(nodesHost.substr(0, nodesHost.rfind('/') + 1));
    if (!chatDir.empty() && EndsInSeparator(chatDir)) MakeDirectories(chatDir);

    std::vector<uint8_t> record(config::ConfigRecordSize, 0);
    config::PackConfigFields(fields, record.data());
    CreateWithBytes(configFile, false, record);
    // The node file holds the nodes' records: kept unless asked to empty it.
    if (!nodesExist || emptyNodes) CreateWithBytes(nodesFile, !emptyNodes, {});
    return ExitDone;
}

// The options show and check share: --json and --help.
struct JsonOptions {
    bool json = false;
    bool help = false;
    std::vector<std::string> operands;
};

JsonOptions ParseJsonOptions(CommandLine& line) {
    JsonOptions parsed;
    const option options[] = {
        {"json", no_argument, nullptr, 'j'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    parsed.operands = ParseOptions(line, "jh", options, [&](int c, std::string_view) {
        if (c == 'j') parsed.json = true;
        if (c == 'h') parsed.help = true;
    });
    return parsed;
}

int Show(CommandLine& line) {
    auto [json, help, operands] = ParseJsonOptions(line);
    if (help) {
        Print(ShowUsage);
        return ExitDone;
    }
    if (operands.size() != 2) throw UsageError{"show takes a kind (config, nodes or baud) and a file", "show"};
    const std::string& given = operands[1];
    if (given.empty()) throw UsageError{"show needs a file, not an empty name", "show"};
    if (operands[0] == "config") return ShowConfig(FileOfKind(given, ConfigName), json);
    if (operands[0] == "nodes") return ShowNodes(FileOfKind(given, NodesName), json);
    if (operands[0] == "baud") return ShowBaud(FileOfKind(given, BaudName), json);
    throw UsageError{"show knows config, nodes and baud, not \"" + operands[0] + "\"", "show"};
}

// --- check -----------------------------------------------------------------------------

struct Problem {
    std::string file;
    std::string what;
    std::string todo;
    bool blocking;   // quillfen would fail; else a warning it does not meet itself
};

// Whether a program other than this one holds a lock over the bytes, as quillfen
// finds out before each transfer.
bool LockedElsewhere(int fd, off_t start, off_t length) {
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = start;
    probe.l_len = length;
    if (fcntl(fd, F_OFD_GETLK, &probe) != 0) return false;
    return probe.l_type != F_UNLCK;
}

struct CheckReport {
    std::string home;
    std::string homeFrom;
    std::optional<std::string> configFile, nodeFile, baudFile;
    std::optional<int16_t> node, nodeCount;
    std::vector<Problem> problems;
};

CheckReport RunCheck(const std::optional<std::string>& argument) {
    CheckReport report;
    std::vector<Problem>& problems = report.problems;
    auto problem = [&](const std::string& file, const std::string& what, const std::string& todo,
                       bool blocking = true) {
        problems.push_back({file, what, todo, blocking});
    };

    // The home: the argument, else RIRIR, else the current directory.
    const char* riririr = std::getenv("RIRIR");
    if (argument && !argument->empty()) {
        report.home = *argument;
        report.homeFrom = "argument";
    } else if (riririr && *riririr) {
        report.home = riririr;
        report.homeFrom = "RIRIR";
    } else {
        report.homeFrom = "current directory";
    }
    const std::string home = HomePrefix(report.home);
    const std::string homeShown = report.home.empty() ? "the current directory" : report.home;
    if (home.size() + ConfigName.size() >= PATH_MAX) {
        problem(homeShown, "the home path is too long for Linux (" + std::to_string(report.home.size()) +
                               " characters)", "give a shorter path to the home, or a link to it");
    }
    if (report.home.size() > DosHomeLimit) {
        problem(homeShown,
                "the home path has " + std::to_string(report.home.size()) +
                    " characters; QUILLFEN.COM refuses more than 60",
                "on DOS, give a shorter home", false);
    }

    // CONFIG.TQ2: found as a plain file, 6858 bytes, opened as quillfen opens it
    // (for reading and writing, else for reading alone), version 200 or later.
    const std::string configName = home + std::string(ConfigName);
    std::optional<config::ConfigFields> fields;
    platform::FindResult found = machine::FindFirst(configName.c_str(), platform::AttrReadOnly | platform::AttrArchive);
    if (found.error != 0) {
        problem(configName, "not found", "give quillfen the home (argument or RIRIR), or make one with tq2 init");
    } else if (found.size != config::ConfigRecordSize) {
        problem(configName, "wrong size: " + std::to_string(found.size) + " bytes, not 6858",
                "run the BBS's CONFIG program, or make a new one with tq2 init --force");
    } else {
        std::optional<OpenFile> file;
        file.emplace(configName, platform::OpenReadWriteDenyNone);
        if (!file->open() && file->error() == platform::ErrAccessDenied) {
            file.reset();
            file.emplace(configName, platform::OpenReadOnlyDenyNone);
        }
        if (!file->open()) {
            problem(configName, "cannot be opened for reading: " + DosErrorText(file->error()),
                    "let the BBS's users read it");
        } else {
            report.configFile = file->path();
            std::vector<uint8_t> record = file->Read(config::ConfigRecordSize);
            if (record.size() != config::ConfigRecordSize) {
                problem(configName, "shorter than its size says", "run the BBS's CONFIG program");
            } else {
                config::ConfigFields f = config::UnpackConfigFields(record.data());
                if (f.Version < config::MinimumConfigVersion) {
                    problem(configName, "wrong version: " + std::to_string(f.Version) + ", quillfen needs 200 or later",
                            "run the BBS's CONFIG program, or make a new one with tq2 init --force");
                } else {
                    fields = f;
                }
            }
        }
    }

    std::optional<OpenFile> nodeFile;
    if (fields) {
        report.node = fields->NodeNumber;
        report.nodeCount = fields->NodeCount;
        if (fields->NodeNumber < 0) {
            problem(configName, "node number " + std::to_string(fields->NodeNumber) + " is negative",
                    "set this node's number (tq2 init --force --node K)");
        }
        // NODES.TQ2: the node directory as stored (an empty one is the current
        // directory), then the home; opened for reading and writing, never made.
        const std::string nodeDir = Bytes(fields->NodeDir);
        const std::string places[] = {nodeDir + std::string(NodesName), home + std::string(NodesName)};
        std::string reasons;
        for (const std::string& place : places) {
            nodeFile.emplace(place, platform::OpenReadWriteDenyNone);
            if (nodeFile->open()) break;
            reasons += (reasons.empty() ? "" : "; ") + place + ": " + DosErrorText(nodeFile->error());
            nodeFile.reset();
        }
        if (!nodeFile) {
            problem(places[0] == places[1] ? places[0] : places[0] + " or " + places[1],
                    "NODES.TQ2 cannot be opened for reading and writing (" + reasons + ")",
                    nodeDir.empty()
                        ? "make an empty one in the home (quillfen grows it), or let the BBS's users write it"
                                    : "make an empty one in the node directory, or fix NodeDir in CONFIG.TQ2");
        } else {
            report.nodeFile = nodeFile->path();
            uintmax_t records = nodeFile->size() / NodeRecordSize;
            // quillfen grows the file to the node count before it reads this node's record.
            uintmax_t afterGrowth =
                fields->NodeCount >= 0 ? std::max<uintmax_t>(records, uintmax_t(fields->NodeCount) + 1) : records;
            if (fields->NodeNumber >= 0 && uintmax_t(fields->NodeNumber) >= afterGrowth) {
                problem(configName, "node number " + std::to_string(fields->NodeNumber) + " is beyond the node count " +
                                        std::to_string(fields->NodeCount) + ": NODES.TQ2 has no record for it",
                        "raise the node count or fix the node number (the BBS's CONFIG program, or tq2 init --force)");
            }
            if (fields->NodeNumber >= 0 &&
                LockedElsewhere(nodeFile->fd(), off_t{fields->NodeNumber} * NodeRecordSize, NodeRecordSize)) {
                problem(nodeFile->path(), "another program holds a lock on node " + std::to_string(fields->NodeNumber) +
                                              "'s record right now",
                        "wait for it, or find the program that holds it (quillfen waits about a minute, then fails)");
            }
        }
        // CHAT.TQ2's directory: quillfen does not open the chat file, the BBS does.
        const std::string chatDir = fields->ChatDir.length ? Bytes(fields->ChatDir) : nodeDir;
        if (!chatDir.empty()) {
            std::string dir = chatDir;
            while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
            platform::FindResult chat = machine::FindFirst(dir.c_str(), platform::AttrDirectory);
            if (chat.error != 0 || (chat.attribute & platform::AttrDirectory) == 0) {
                problem(chatDir + "CHAT.TQ2", "the chat directory " + Quoted(chatDir) + " does not exist",
                        "make it: the BBS creates CHAT.TQ2 there (quillfen itself does not)", false);
            }
        }
    }

    // BAUDRATE.TQ2 in the current directory: opened for writing, else created.
    OpenFile baud(std::string(BaudName), platform::OpenReadWriteDenyNone);
    if (baud.open()) {
        report.baudFile = baud.path();
        if (!baud.regular()) {
            problem(baud.path(), "not a regular file", "remove it or run quillfen from another directory");
        } else if (fields && fields->NodeNumber >= 0 &&
                   LockedElsewhere(baud.fd(), off_t{fields->NodeNumber} * BaudRecordSize, BaudRecordSize)) {
            problem(baud.path(), "another program holds a lock on node " + std::to_string(fields->NodeNumber) +
                                     "'s record right now",
                    "wait for it, or find the program that holds it");
        }
    } else if (FileExists(std::string(BaudName))) {
        problem(std::string(BaudName), "cannot be opened for writing: " + DosErrorText(baud.error()),
                "let the node's user write it (quillfen would try to create it afresh and lose the other records)");
    } else if (access(".", W_OK | X_OK) != 0) {
        problem(std::string(BaudName),
                std::string("cannot be created in the current directory: ") + std::strerror(errno),
                "run quillfen from a directory the node can write");
    }
    return report;
}

int Check(CommandLine& line) {
    auto [json, help, operands] = ParseJsonOptions(line);
    if (help) {
        Print(CheckUsage);
        return ExitDone;
    }
    if (operands.size() > 1) throw UsageError{"check takes at most one home", "check"};
    CheckReport report = RunCheck(operands.empty() ? std::nullopt : std::optional<std::string>(operands[0]));
    bool ok = true;
    for (const Problem& p : report.problems) ok = ok && !p.blocking;

    std::ostringstream out;
    if (json) {
        auto text = [](const std::optional<std::string>& s) { return s ? JsonPath(*s) : std::string("null"); };
        auto number = [](const std::optional<int16_t>& n) { return n ? std::to_string(*n) : std::string("null"); };
        out << "{\"home\": " << JsonPath(report.home) << ", \"home_from\": " << Json(report.homeFrom, false)
            << ", \"ok\": " << JsonBool(ok) << ", \"config_file\": " << text(report.configFile)
            << ", \"node_number\": " << number(report.node) << ", \"node_count\": " << number(report.nodeCount)
            << ", \"node_file\": " << text(report.nodeFile) << ", \"baud_file\": " << text(report.baudFile)
            << ", \"problems\": [";
        for (size_t i = 0; i < report.problems.size(); ++i) {
            const Problem& p = report.problems[i];
            out << (i ? ", " : "") << "{\"file\": " << JsonPath(p.file) << ", \"problem\": " << Json(p.what, false)
                << ", \"action\": " << Json(p.todo, false) << ", \"blocking\": " << JsonBool(p.blocking) << "}";
        }
        out << "]}\n";
    } else {
        for (const Problem& p : report.problems) {
            out << (p.blocking ? "" : "warning: ") << p.file << ": " << p.what << "; " << p.todo << "\n";
        }
        if (ok) {
            out << "ok: quillfen would record node " << *report.node << " of " << *report.nodeCount << " (home "
                << (report.home.empty() ? "." : report.home) << ", node file " << *report.nodeFile << ")\n";
        }
    }
    Print(out.str());
    return ok ? ExitDone : ExitBadContents;
}

// --- tq2 itself --------------------------------------------------------------------

const char* UsageOf(const std::string& command) {
    if (command == "init") return InitUsage;
    if (command == "show") return ShowUsage;
    if (command == "check") return CheckUsage;
    if (command == "help") return HelpUsage;
    return nullptr;
}

int Help(CommandLine& line) {
    bool help = false;
    const option options[] = {{"help", no_argument, nullptr, 'h'}, {nullptr, 0, nullptr, 0}};
    std::vector<std::string> operands = ParseOptions(line, "h", options, [&](int, std::string_view) { help = true; });
    if (help) {
        Print(HelpUsage);
        return ExitDone;
    }
    if (operands.empty()) {
        Print(MainUsage);
        return ExitDone;
    }
    if (operands.size() > 1) throw UsageError{"help takes one command", "help"};
    const char* usage = UsageOf(operands[0]);
    if (usage == nullptr) throw UsageError{"no command \"" + operands[0] + "\"", ""};
    Print(usage);
    return ExitDone;
}

int Run(int argc, char** argv) {
    bool help = false, version = false;
    const option options[] = {
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    CommandLine line = SubcommandLine("tq2", argc, argv, 1);
    // '+': the options before the command are tq2's, those after it the command's.
    std::vector<std::string> rest = ParseOptions(line, "+hV", options, [&](int c, std::string_view) {
        if (c == 'h') help = true;
        if (c == 'V') version = true;
    });
    if (help) {
        Print(MainUsage);
        return ExitDone;
    }
    if (version) {
        Print("tq2 (" + std::string(recorder::ProgramTitle.chars, recorder::ProgramTitle.length) + ")\n");
        return ExitDone;
    }
    if (rest.empty()) throw UsageError{"no command", ""};
    int first = argc - static_cast<int>(rest.size()) + 1;
    const std::string& command = rest[0];
    CommandLine sub = SubcommandLine(command, argc, argv, first);
    if (command == "init") return Init(sub);
    if (command == "show") return Show(sub);
    if (command == "check") return Check(sub);
    if (command == "help") return Help(sub);
    throw UsageError{"unknown command \"" + command + "\"", ""};
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const UsageError& error) {
        std::cerr << "tq2: " << error.message << "\n"
                  << "Try 'tq2 " << (error.command.empty() ? "" : error.command + " ") << "--help'.\n";
        return ExitUsage;
    } catch (const Failure& failure) {
        std::cerr << "tq2: " << failure.message << "\n";
        return failure.code;
    } catch (const std::exception& e) {
        std::cerr << "tq2: " << e.what() << "\n";
        return ExitNoFile;
    }
}
