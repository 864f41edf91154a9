// tq2 show: what CONFIG.TQ2, NODES.TQ2 or BAUDRATE.TQ2 holds.
#include <cstdio>
#include <iostream>
#include <sstream>

#include "bbs/config/config_record.h"
#include "main/baud_record.h"
#include "tools/tq2/commands.h"
#include "tools/tq2/fields.h"
#include "tools/tq2/files.h"

namespace tq2 {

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

namespace {

using main::BaudRecordSize;

// Where each interpreted field ends in the record, so that a short file shows the
// fields it holds whole and no more.
constexpr uint16_t FieldEnd(uint16_t offset, uint16_t width) { return static_cast<uint16_t>(offset + width); }

// Prints what can be read of a configuration even when its size or version is wrong, then returns
// ExitBadContents. A field counts as present when the bytes read reach its end; one that is not
// present prints as null in JSON and as "(not in the file)" in text. Both forms draw on the same
// has... flags, so a new field needs its flag first and then a line in each form.
int ShowConfig(const std::string& name, bool json) {
    OpenFile file(name);
    RequireOpen(file, name);
    uintmax_t size = file.size();
    std::vector<uint8_t> record = file.Read(config::ConfigRecordSize);
    // Taken before the padding below, since afterwards the vector's size no longer tells how much
    // came from the file.
    size_t held = record.size();
    // Zero padding lets UnpackConfigFields read a full record from a short file. The padded fields
    // come out as zeros, which is why they must not be shown without asking has().
    record.resize(config::ConfigRecordSize, 0);
    config::ConfigFields f = config::UnpackConfigFields(record.data());
    auto has = [&](uint16_t end) { return held >= end; };
    // A string's length byte says how far it reaches; cut to what the file holds.
    auto stringHeld = [&](uint16_t offset) { return has(static_cast<uint16_t>(offset + 1 + record[offset])); };

    // Compares the size of the file, not held: a file longer than a record is wrong too, though
    // its fields can all be shown.
    const bool sizeOk = size == config::ConfigRecordSize;
    const bool hasVersion = has(FieldEnd(config::VersionOffset, 2));
    // A padded version would read as 0, so hasVersion is asked first; a missing version is
    // reported as missing, not as too old.
    const bool versionOk = hasVersion && !main::CheckConfigValues(f).Has(main::FindingVersionTooOld);
    std::vector<std::string> problems;
    if (!sizeOk) {
        problems.push_back("wrong size: " + std::to_string(size) + " bytes, a configuration record has " +
                           std::to_string(config::ConfigRecordSize));
    }
    if (!versionOk) {
        problems.push_back(hasVersion ? FindingLine(main::FindingVersionTooOld, f)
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
    // May be worked out from padding; both forms show it when the flag and the code are both in
    // the file.
    uint16_t baud = main::BaudFor(f.SpeedFlag, f.SpeedCode);
    // Null for a code past the known clocks, so each use below tests it.
    const char* clock = DelayClock(f.DelayCode);
    std::string nodeDir = Bytes(f.NodeDir);
    std::string chatDir = Bytes(f.ChatDir);

    std::ostringstream out;
    if (json) {
        // These three put null in place of a value the file does not hold, so that a script finds
        // the same keys whatever the file's length.
        auto number = [](bool present, long value) { return present ? JsonValue(value) : JsonValue(nullptr); };
        auto flag = [](bool present, bool value) { return present ? JsonValue(value) : JsonValue(nullptr); };
        auto text = [](bool present, std::string_view value) {
            return present ? JsonString(value) : JsonValue(nullptr);
        };
        // A list of pairs that each start with a string becomes a JSON object, and ordered_json
        // keeps the keys in the order they are added here and below.
        JsonValue shown{{"file", JsonString(shownName)}, {"size", size}, {"size_ok", sizeOk},
                        {"version_ok", versionOk},      {"problems", JsonValue::array()}};
        for (const std::string& problem : problems) shown["problems"].push_back(JsonString(problem));
        shown["node_number"] = number(hasNode, f.NodeNumber);
        shown["node_count"] = number(hasCount, f.NodeCount);
        // Derived from the count: 1 gives false, 2 gives true.
        shown["multinode"] = flag(hasCount, f.NodeCount > 1);
        shown["version"] = number(hasVersion, f.Version);
        shown["node_dir"] = text(hasNodeDir, nodeDir);
        shown["chat_dir"] = text(hasChatDir, chatDir);
        shown["speed_flag"] = flag(hasFlag, f.SpeedFlag != 0);
        shown["speed_code"] = number(hasCode, f.SpeedCode);
        shown["baud"] = number(hasFlag && hasCode, baud);
        shown["delay_code"] = number(hasDelay, f.DelayCode);
        // The argument is built before text() looks at its flag, so a null clock must be swapped
        // for an empty string here; the result is null all the same.
        shown["delay_clock"] = text(hasDelay && clock, clock ? clock : "");
        PrintJson(shown);
    } else {
        const std::string missing = "(not in the file)";
        out << "file            " << Printable(shownName) << "\n";
        if (!sizeOk) {
            out << "size            " << size << " bytes  <-- wrong: a record has " << config::ConfigRecordSize
                << "\n";
        }
        out << "node number     " << (hasNode ? std::to_string(f.NodeNumber) : missing) << "\n"
            << "node count      "
            << (hasCount ? std::to_string(f.NodeCount) + (f.NodeCount > 1 ? " (multinode)" : " (single node)")
                         : missing)
            << "\n"
            << "version         " << (hasVersion ? std::to_string(f.Version) : missing)
            << (versionOk ? "" : "  <-- wrong: quillfen needs " + std::to_string(config::MinimumConfigVersion) +
                                     " or later")
            << "\n"
            << "node directory  ";
        // An empty string held in the file differs from one that is cut off: the first has a
        // meaning of its own, the second is reported as missing.
        if (!hasNodeDir) out << missing;
        else if (nodeDir.empty())
            out << "\"\" (empty: NODES.TQ2 is looked for in the current directory, then in the home)";
        else
            out << Quoted(nodeDir) << " (NODES.TQ2 looked for at " << Quoted(nodeDir + Bytes(config::NodeFileName))
                << ", then in the home)";
        out << "\nchat directory  ";
        if (!hasChatDir) out << missing;
        else out << Quoted(chatDir) << (chatDir.empty() ? " (empty: the node directory)" : "");
        out << "\nspeed flag      "
            << (hasFlag ? std::to_string(f.SpeedFlag) + (f.SpeedFlag ? " (on)" : " (off)") : missing)
            << "\nspeed code      "
            << (hasCode ? std::to_string(f.SpeedCode) +
                              (f.SpeedCode >= main::SpeedCodeCount ? " (outside the table)" : "")
                        : missing)
            << "\nbaud rate       "
            << (hasFlag && hasCode ? std::to_string(baud) + (f.SpeedFlag == 0 ? " (speed flag off)" : "") : missing)
            << "\ndelay code      "
            << (hasDelay ? std::to_string(f.DelayCode) + " (" +
                               (clock ? clock : "no clock: pauses return at once") + ")"
                         : missing)
            << "\n";
        Print(out.str());
    }
    // The fields are already on standard output by now. The problems go to standard error, which
    // leaves the JSON on standard output a single line.
    if (problems.empty()) return ExitDone;
    for (const std::string& problem : problems) std::cerr << "tq2: " << Printable(name) << ": " << problem << "\n";
    return ExitBadContents;
}

// True for a count of 0 as well. ShowNodes uses it to pick the records to list, ShowBaud to tell a
// written slot from an empty one.
bool AllZero(const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

// Lists the numbers of the records with at least one non-zero byte; what those bytes mean is not
// interpreted. A record's number is its position in the file, counted from 0.
int ShowNodes(const std::string& name, bool json) {
    OpenFile file(name);
    RequireOpen(file, name);
    std::vector<uint8_t> bytes = ReadRecordFile(file, name, config::NodeRecordSize, "node");
    size_t records = bytes.size() / config::NodeRecordSize;
    std::vector<size_t> nonZero;
    for (size_t i = 0; i < records; ++i) {
        if (!AllZero(bytes.data() + i * config::NodeRecordSize, config::NodeRecordSize)) nonZero.push_back(i);
    }
    std::ostringstream out;
    if (json) {
        // The vector becomes a JSON array, which is empty when all records are zero.
        PrintJson(JsonValue{{"file", JsonString(file.path())},
                            {"record_size", config::NodeRecordSize},
                            {"records", records},
                            {"non_zero", nonZero}});
        return ExitDone;
    } else {
        out << "file       " << Printable(file.path()) << "\n"
            << "records    " << records;
        // Three records give "nodes 0 to 2". Without the test, an empty file would make the
        // unsigned records - 1 wrap to a huge number.
        if (records > 0) out << " (nodes 0 to " << records - 1 << ")";
        out << "\nnon-zero   ";
        if (nonZero.empty()) out << "none";
        for (size_t i = 0; i < nonZero.size(); ++i) out << (i ? ", " : "") << nonZero[i];
        out << "\n";
    }
    Print(out.str());
    return ExitDone;
}

// Walks the file slot by slot and builds one of two results: list for JSON or out for text.
// Nothing is printed until the loop is done. A node that does not match its slot is marked, but
// the exit code stays ExitDone.
int ShowBaud(const std::string& name, bool json) {
    OpenFile file(name);
    RequireOpen(file, name);
    std::vector<uint8_t> bytes = ReadRecordFile(file, name, BaudRecordSize, "baud");
    size_t records = bytes.size() / BaudRecordSize;
    JsonValue list = JsonValue::array();
    std::ostringstream out;
    if (!json) out << "file    " << Printable(file.path()) << "\nrecord  node   baud\n";
    for (size_t i = 0; i < records; ++i) {
        const uint8_t* at = bytes.data() + i * BaudRecordSize;
        main::BaudRecord record = main::UnpackBaudRecord(at);
        bool written = !AllZero(at, BaudRecordSize);
        // Slot 3 is expected to hold node 3. In an empty slot 0 the zero node would match by
        // accident, so the result is used for written slots alone.
        bool matches = record.Node == static_cast<int32_t>(i);
        if (json) {
            // A slot never written holds no node and no baud, so it cannot match.
            JsonValue entry{{"record", i}, {"written", written}};
            entry["node"] = written ? JsonValue(record.Node) : JsonValue(nullptr);
            entry["baud"] = written ? JsonValue(record.Baud) : JsonValue(nullptr);
            entry["node_matches"] = written ? JsonValue(matches) : JsonValue(nullptr);
            list.push_back(std::move(entry));
            continue;
        }
        // Wide enough for the longest line: even a 20-digit record number with the mismatch note
        // fits, and snprintf would cut a longer one rather than overrun.
        char line[80];
        if (!written) {
            std::snprintf(line, sizeof line, "%6zu  %4s  %5s  never written\n", i, "-", "-");
        } else {
            // The braces refuse a narrowing conversion at compile time, so the arguments keep the
            // types that %d and %u expect.
            std::snprintf(line, sizeof line, "%6zu  %4d  %5u%s\n", i, int{record.Node}, unsigned{record.Baud},
                          matches ? "" : "  node does not match the record");
        }
        out << line;
    }
    if (json) PrintJson(JsonValue{{"file", JsonString(file.path())}, {"records", std::move(list)}});
    else Print(out.str());
    return ExitDone;
}

}  // namespace

// Checks the operands, then hands the file to the function for its kind, whose exit code it
// returns. FileOfKind is given the BBS name that belongs to the kind, since the operand may be a
// directory.
int Show(CommandLine& line) {
    // Bound by position: the names must follow the order of the members of JsonOptions, or json
    // and help would silently trade places.
    auto [json, help, operands] = ParseJsonOptions(line);
    if (help) {
        Print(ShowUsage);
        return ExitDone;
    }
    // Comes after the help test, as --help needs no operands. Both operands must be there before
    // they are indexed below.
    if (operands.size() != 2) throw UsageError{"show takes a kind (config, nodes or baud) and a file", "show"};
    const std::string& given = operands[1];
    if (given.empty()) throw UsageError{"show needs a file, not an empty name", "show"};
    if (operands[0] == "config") return ShowConfig(FileOfKind(given, config::ConfigFileName), json);
    if (operands[0] == "nodes") return ShowNodes(FileOfKind(given, config::NodeFileName), json);
    if (operands[0] == "baud") return ShowBaud(FileOfKind(given, config::BaudFileName), json);
    throw UsageError{"show knows config, nodes and baud, not \"" + operands[0] + "\"", "show"};
}

}  // namespace tq2
