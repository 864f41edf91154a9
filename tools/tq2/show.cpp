// tq2 show: what CONFIG.TQ2, NODES.TQ2 or BAUDRATE.TQ2 holds.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <sstream>

#include "bbs/config/config.h"
#include "bbs/config/config_record.h"
#include "main/baud_record.h"
#include "tools/tq2/commands.h"
#include "tools/tq2/fields.h"
#include "tools/tq2/files.h"
#include "tools/tq2/options.h"

namespace tq2 {

// Prints one of three record files as aligned text or as one JSON object. Show parses the options,
// turns the operand into a file name and passes it to the printer for the kind asked for. The
// nodes and baud printers share ReadWholeRecords, which separates whole records from a torn tail.
// Damage that still leaves something to show is reported on standard error and through
// ExitBadContents, beside the normal output; a wrong command line or too many records ends the
// command by a throw before anything is printed.
const char* const ShowUsage =
    "Usage: tq2 show [--json] [--written] config|nodes|baud FILE\n"
    "\n"
    "Prints the fields of CONFIG.TQ2 (config), the records of NODES.TQ2 that are not\n"
    "zero (nodes), or each record of BAUDRATE.TQ2 as node and baud (baud). FILE is\n"
    "the file or the directory holding it, found as quillfen finds it: the exact\n"
    "name, else the same name in any case; '\\' separates directories. For nodes,\n"
    "a home (a directory with CONFIG.TQ2) leads to the NODES.TQ2 quillfen takes:\n"
    "in the node directory, else in the home.\n"
    "\n"
    "  -j, --json     print one JSON object on one line (schemas: man tq2)\n"
    "  -w, --written  baud: only the records some node has written\n"
    "  -h, --help     print this help and exit\n"
    "\n"
    "Exit status: 0 done; 1 wrong size or version, or a value quillfen refuses (the\n"
    "fields and whole records are printed all the same, the rest marked); 2 wrong\n"
    "command line; 3 the file cannot be found or read.\n";

namespace {

using main::BaudRecordSize;

// Where each interpreted field ends in the record, so that a short file shows the
// fields it holds whole and no more.
constexpr uint16_t FieldEnd(uint16_t offset, uint16_t width) { return static_cast<uint16_t>(offset + width); }

// Decodes a zero-padded copy of the record, whatever the file's length, and keeps apart from it
// which fields the file really holds. Every value shown has to pass its own presence test, or a
// zero from the padding would look like a stored one.
int ShowConfig(const std::string& name, bool json) {
    OpenFile file(name);
    RequireOpen(file, name);
    // The size of the whole file, while the read below stops at one record: a file that is too
    // long is noticed only through this number.
    uintmax_t size = file.size();
    std::vector<uint8_t> record = file.Read(config::ConfigRecordSize);
    // Taken before the resize, which would otherwise make every file look complete.
    size_t held = record.size();
    // The unpacking and the length bytes looked up through record[offset] both need a full record
    // to index.
    record.resize(config::ConfigRecordSize, 0);
    config::ConfigFields f = config::UnpackConfigFields(record.data());
    auto has = [&](uint16_t end) { return held >= end; };
    // A string's length byte says how far it reaches; cut to what the file holds.
    auto stringHeld = [&](uint16_t offset) { return has(static_cast<uint16_t>(offset + 1 + record[offset])); };

    const bool sizeOk = size == config::ConfigRecordSize;
    const bool hasVersion = has(FieldEnd(config::VersionOffset, 2));
    // A version field that is missing counts as not ok too. Testing hasVersion first keeps the
    // padding from being judged as a stored version, and the problem text below tells the two
    // cases apart.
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
    const bool nodeRefused = hasNode && main::CheckConfigValues(f).Has(main::FindingNodeNegative);
    if (nodeRefused) problems.push_back(FindingLine(main::FindingNodeNegative, f));
    const bool hasCount = has(FieldEnd(config::NodeCountOffset, 2));
    // With a length byte of 10 the string is held when the file reaches offset + 11. If the length
    // byte itself is past the end, the padding makes it 0 and the end offset + 1, which is still
    // more than the file holds, so the string counts as missing.
    const bool hasNodeDir = stringHeld(config::NodeDirOffset);
    const bool hasChatDir = stringHeld(config::ChatDirOffset);
    const bool hasFlag = has(FieldEnd(config::SpeedFlagOffset, 1));
    const bool hasCode = has(FieldEnd(config::SpeedCodeOffset, 1));
    const bool hasDelay = has(FieldEnd(config::DelayCodeOffset, 1));
    // Worked out even when the flag or the code comes from the padding; both outputs show it only
    // when hasFlag and hasCode are true.
    uint16_t baud = main::BaudFor(f.SpeedFlag, f.SpeedCode);
    // Null for a code that has no clock, so each use below tests the pointer first.
    const char* clock = DelayClock(f.DelayCode);
    std::string nodeDir = Bytes(f.NodeDir);
    std::string chatDir = Bytes(f.ChatDir);

    std::ostringstream out;
    if (json) {
        // A field the file does not hold becomes JSON null, so its key is still there and a reader
        // can tell it from a stored 0, false or empty string.
        auto number = [](bool present, long value) { return present ? JsonValue(value) : JsonValue(nullptr); };
        auto flag = [](bool present, bool value) { return present ? JsonValue(value) : JsonValue(nullptr); };
        auto text = [](bool present, std::string_view value) {
            return present ? JsonString(value) : JsonValue(nullptr);
        };
        JsonValue shown{{"file", JsonString(shownName)}, {"size", size},   {"size_ok", sizeOk},
                        {"version_ok", versionOk},      {"node_ok", !nodeRefused}, {"problems", JsonValue::array()}};
        for (const std::string& problem : problems) shown["problems"].push_back(JsonString(problem));
        shown["node_number"] = number(hasNode, f.NodeNumber);
        shown["node_count"] = number(hasCount, f.NodeCount);
        // Depends on the count being held: a file cut before it gives null here, not false.
        shown["multinode"] = flag(hasCount, f.NodeCount > 1);
        shown["version"] = number(hasVersion, f.Version);
        shown["node_dir"] = text(hasNodeDir, nodeDir);
        shown["chat_dir"] = text(hasChatDir, chatDir);
        shown["speed_flag"] = flag(hasFlag, f.SpeedFlag != 0);
        shown["speed_code"] = number(hasCode, f.SpeedCode);
        shown["baud"] = number(hasFlag && hasCode, baud);
        shown["delay_code"] = number(hasDelay, f.DelayCode);
        // The argument is made into a string_view before the lambda looks at its flag, and a
        // string_view must not be built from a null pointer; hence the empty string. The result is
        // null both for a missing field and for a code without a clock, and delay_code tells
        // which.
        shown["delay_clock"] = text(hasDelay && clock, clock ? clock : "");
        PrintJson(shown);
    } else {
        const std::string missing = "(not in the file)";
        out << "file            " << Printable(shownName) << "\n";
        if (!sizeOk) {
            out << "size            " << size << " bytes  <-- wrong: a record has " << config::ConfigRecordSize
                << "\n";
        }
        out << "node number     " << (hasNode ? std::to_string(f.NodeNumber) : missing)
            << (nodeRefused ? "  <-- wrong: quillfen refuses a negative node number" : "") << "\n"
            << "node count      "
            << (hasCount ? std::to_string(f.NodeCount) + (f.NodeCount > 1 ? " (multinode)" : " (single node)")
                         : missing)
            << "\n"
            << "version         " << (hasVersion ? std::to_string(f.Version) : missing)
            << (versionOk ? "" : "  <-- wrong: quillfen needs " + std::to_string(config::MinimumConfigVersion) +
                                     " or later")
            << "\n"
            << "node directory  ";
        // A missing directory and an empty one are different answers: the empty one is a valid
        // setting with a search order of its own.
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
    // The problems go to standard error in both forms, so standard output remains one parsable
    // object with --json. Any one of them turns the exit status into ExitBadContents, though the
    // fields have been printed by then.
    if (problems.empty()) return ExitDone;
    for (const std::string& problem : problems) std::cerr << "tq2: " << Printable(name) << ": " << problem << "\n";
    return ExitBadContents;
}

bool AllZero(const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

// The whole records of a file and the bytes past them: a write cut short (a
// full disk, a file-size limit) leaves part of a record at the end, and the
// records before it are as good as ever.
struct RecordBytes {
    // Its size is a multiple of the record size, so callers may divide by that and index records
    // without a further check.
    std::vector<uint8_t> bytes;   // the whole records
    size_t tail = 0;              // bytes past the last whole record
};

// Checks the number of records against the highest node number, reads the file, then cuts the
// bytes back to a whole number of records. With 6-byte records, 20 bytes give a tail of 2 and
// leave 18 bytes, three records.
RecordBytes ReadWholeRecords(const OpenFile& file, const std::string& name, uint16_t recordSize,
                             std::string_view what) {
    uintmax_t size = file.size();
    // Tested before the read, so an oversized file is never loaded. The division drops a partial
    // record: a file with the most records allowed and a torn tail still passes.
    if (size / recordSize > uint32_t{main::HighestNode} + 1) {
        throw Failure{ExitBadContents, name + ": wrong size: " + std::to_string(size) + " bytes is more " + std::string(what) +
                                           " records than a BBS has nodes"};
    }
    RecordBytes read;
    read.bytes = file.Read(static_cast<size_t>(size));
    // Taken from the bytes that were read, not from the size asked for earlier, so that the two
    // parts add up to what is in memory.
    read.tail = read.bytes.size() % recordSize;
    read.bytes.resize(read.bytes.size() - read.tail);
    return read;
}

// The line that marks a torn tail, for standard error and the text.
std::string TailLine(size_t tail, uint16_t recordSize) {
    return std::to_string(tail) + " byte" + (tail == 1 ? "" : "s") + " past the last whole " +
           std::to_string(recordSize) + "-byte record: part of a record, from a write cut short";
}

// A record's index is its node number, so the list of non-zero indexes is the list of nodes with
// something stored.
int ShowNodes(const std::string& name, bool json) {
    OpenFile file(name);
    RequireOpen(file, name);
    RecordBytes read = ReadWholeRecords(file, name, config::NodeRecordSize, "node");
    const std::vector<uint8_t>& bytes = read.bytes;
    size_t records = bytes.size() / config::NodeRecordSize;
    std::vector<size_t> nonZero;
    for (size_t i = 0; i < records; ++i) {
        if (!AllZero(bytes.data() + i * config::NodeRecordSize, config::NodeRecordSize)) nonZero.push_back(i);
    }
    std::ostringstream out;
    // A torn tail does not stop the listing of the whole records before it; it only changes the
    // exit status.
    const int status = read.tail == 0 ? ExitDone : ExitBadContents;
    if (read.tail != 0) std::cerr << "tq2: " << Printable(file.path()) << ": " << TailLine(read.tail, config::NodeRecordSize) << "\n";
    if (json) {
        PrintJson(JsonValue{{"file", JsonString(file.path())},
                            {"record_size", config::NodeRecordSize},
                            {"records", records},
                            {"tail_bytes", read.tail},
                            {"non_zero", nonZero}});
        return status;
    } else {
        out << "file       " << Printable(file.path()) << "\n"
            << "records    " << records;
        // Without this test an empty file would compute 0 - 1 in an unsigned type and name a huge
        // last node.
        if (records > 0) out << " (nodes 0 to " << records - 1 << ")";
        out << "\nnon-zero   ";
        if (nonZero.empty()) out << "none";
        for (size_t i = 0; i < nonZero.size(); ++i) out << (i ? ", " : "") << nonZero[i];
        out << "\n";
        if (read.tail != 0) out << "tail       " << TailLine(read.tail, config::NodeRecordSize) << "\n";
    }
    Print(out.str());
    return status;
}

// Record i is the slot of node i. Each slot is sorted into never written (all zero), written by
// its own node, or written but holding another node's number, and the totals are kept apart from
// what --written lets through.
int ShowBaud(const std::string& name, bool json, bool writtenOnly) {
    OpenFile file(name);
    RequireOpen(file, name);
    RecordBytes read = ReadWholeRecords(file, name, BaudRecordSize, "baud");
    const std::vector<uint8_t>& bytes = read.bytes;
    size_t records = bytes.size() / BaudRecordSize;
    JsonValue list = JsonValue::array();
    std::ostringstream out;
    // Wide enough for every record index and every node number a record holds.
    const int indexWidth = std::max<int>(6, static_cast<int>(std::to_string(records ? records - 1 : 0).size()));
    constexpr int NodeWidth = 6;   // -32768 to 32767
    if (!json) {
        char header[80];
        std::snprintf(header, sizeof header, "%-*s  %*s  %5s\n", indexWidth, "record", NodeWidth, "node", "baud");
        out << "file    " << Printable(file.path()) << "\n" << header;
    }
    size_t written = 0, misplaced = 0;
    for (size_t i = 0; i < records; ++i) {
        const uint8_t* at = bytes.data() + i * BaudRecordSize;
        main::BaudRecord record = main::UnpackBaudRecord(at);
        // Judged on the raw bytes, because a decoded node of 0 is also what node 0's own written
        // record holds.
        bool isWritten = !AllZero(at, BaudRecordSize);
        // The index is cast to a signed type because the stored node can be negative. The cast
        // keeps its value, since ReadWholeRecords has limited the number of records. Node 5 in
        // record 3 is a mismatch, and a negative node matches no record.
        bool matches = record.Node == static_cast<int32_t>(i);
        written += isWritten ? 1 : 0;
        misplaced += isWritten && !matches ? 1 : 0;
        // Comes after the counting, so the totals cover the whole file even when --written hides
        // slots.
        if (writtenOnly && !isWritten) continue;
        if (json) {
            // A slot never written holds no node and no baud, so it cannot match.
            JsonValue entry{{"record", i}, {"written", isWritten}};
            entry["node"] = isWritten ? JsonValue(record.Node) : JsonValue(nullptr);
            entry["baud"] = isWritten ? JsonValue(record.Baud) : JsonValue(nullptr);
            entry["node_matches"] = isWritten ? JsonValue(matches) : JsonValue(nullptr);
            list.push_back(std::move(entry));
            continue;
        }
        char line[96];
        if (!isWritten) {
            std::snprintf(line, sizeof line, "%*zu  %*s  %5s  never written\n", indexWidth, i, NodeWidth, "-", "-");
        } else {
            // The braces turn the two fields into the int and unsigned that %d and %u expect, and
            // would not compile if that could lose a value.
            std::snprintf(line, sizeof line, "%*zu  %*d  %5u%s\n", indexWidth, i, NodeWidth, int{record.Node},
                          unsigned{record.Baud}, matches ? "" : "  node does not match the record");
        }
        out << line;
    }
    const int status = read.tail == 0 ? ExitDone : ExitBadContents;
    if (read.tail != 0) std::cerr << "tq2: " << Printable(file.path()) << ": " << TailLine(read.tail, BaudRecordSize) << "\n";
    if (json) {
        // The list is moved, not copied, and must not be used after this.
        PrintJson(JsonValue{{"file", JsonString(file.path())},
                            {"records", std::move(list)},
                            {"written", written},
                            {"misplaced", misplaced},
                            {"tail_bytes", read.tail}});
        // Nothing was added to the text stream in this form, so there is nothing more to print.
        return status;
    }
    if (read.tail != 0) out << "tail    " << TailLine(read.tail, BaudRecordSize) << "\n";
    out << records << " record" << (records == 1 ? "" : "s") << ", " << written << " written, " << misplaced
        << " in another node's record\n";
    Print(out.str());
    return status;
}

// NODES.TQ2 of a home, as a run finds it: the core's plan through the core's
// executor, read only, from the home's CONFIG.TQ2. A name that is no home is
// taken as the file or its directory.
std::string NodeFileOf(const std::string& given) {
    const std::string configName = FileOfKind(given, config::ConfigFileName);
    // An unchanged name means no CONFIG.TQ2 was put to it, so it is taken for the nodes file or
    // the directory of one.
    if (configName == given) return FileOfKind(given, config::NodeFileName);
    OpenFile configFile(configName);
    // A configuration that cannot be opened or has the wrong size cannot be relied on for a node
    // directory. The name is then treated as if it were no home, without a message about
    // CONFIG.TQ2.
    if (!configFile.open() || configFile.size() != config::ConfigRecordSize) return FileOfKind(given, config::NodeFileName);
    std::vector<uint8_t> record = configFile.Read(config::ConfigRecordSize);
    // The size was right a moment ago, but the read can still come back shorter, and the unpacking
    // needs a whole record.
    if (record.size() != config::ConfigRecordSize) return FileOfKind(given, config::NodeFileName);
    const config::ConfigFields fields = config::UnpackConfigFields(record.data());
    // The plan is built from this string's pointer and length, so it is kept in a local that lives
    // until the plan's last use below.
    const std::string prefix = HomePrefix(given);
    const config::LookupSteps plan =
        config::PlanNodeFile(fields, platform::Text{prefix.data(), static_cast<uint16_t>(prefix.size())});
    // The mode stays in force for later opens, so it is set for this lookup alone and put to read
    // and write right after, whether or not the open worked.
    platform::SetOpenMode(platform::OpenReadOnlyDenyNone);
    platform::FileRecord nodes{};
    config::PlanResult result;
    const bool opened = config::OpenThroughPlan(nodes, plan, 1, result);
    platform::SetOpenMode(platform::OpenReadWriteDenyNone);
    // The open only finds out which step of the plan leads to a file. It is closed at once, and
    // ShowNodes opens the file again by name.
    if (opened) {
        platform::CloseFile(nodes);
        platform::LastError();
    }
    platform::PathString<platform::FileNameCapacity + 1> name;
    // Done even when no step opened, so the caller still gets a name from the plan to try and to
    // report.
    config::NameOf(plan.step[result.step], name);
    return std::string(name.chars, name.length);
}

}  // namespace

int Show(CommandLine& line) {
    bool json = false, help = false, writtenOnly = false;
    // Each long option returns the letter of its short form, so the callback handles both alike.
    // The entry of nulls ends the table for getopt_long.
    const option options[] = {
        {"json", no_argument, nullptr, 'j'},
        {"written", no_argument, nullptr, 'w'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    std::vector<std::string> operands = ParseOptions(line, "jwh", options, [&](int c, std::string_view) {
        if (c == 'j') json = true;
        if (c == 'w') writtenOnly = true;
        if (c == 'h') help = true;
    });
    if (help) {
        Print(ShowUsage);
        return ExitDone;
    }
    if (operands.size() != 2) throw UsageError{"show takes a kind (config, nodes or baud) and a file", "show"};
    const std::string& given = operands[1];
    if (given.empty()) throw UsageError{"show needs a file, not an empty name", "show"};
    // Refused for the other kinds instead of ignored. The test runs before the kind is known to be
    // valid, so a misspelt kind together with --written gets this message first.
    if (writtenOnly && operands[0] != "baud") throw UsageError{"--written is for show baud", "show"};
    if (operands[0] == "config") return ShowConfig(FileOfKind(given, config::ConfigFileName), json);
    // Only this kind goes through NodeFileOf, because a home's CONFIG.TQ2 can place NODES.TQ2 in
    // another directory.
    if (operands[0] == "nodes") return ShowNodes(NodeFileOf(given), json);
    if (operands[0] == "baud") return ShowBaud(FileOfKind(given, config::BaudFileName), json, writtenOnly);
    throw UsageError{"show knows config, nodes and baud, not \"" + operands[0] + "\"", "show"};
}

}  // namespace tq2
