/*
 * Turns the text of the field options into bytes of a configuration record, with no state kept
 * between the steps. TakeFieldOption only stores the text of each option; CheckFieldValues later
 * converts it all into FieldValues and throws a UsageError at the first wrong or contradictory
 * value. ApplyFields writes those values without checking them again, so they must have come
 * through CheckFieldValues. JudgeEdit works on the fields of a whole record, and so catches what
 * no single option shows, such as a node number beyond the node count.
 */
#include "tools/tq2/fields.h"

#include <charconv>
#include <iostream>
#include <limits>
#include <optional>

#include "main/baud_record.h"
#include "tools/tq2/files.h"
#include "tools/tq2/options.h"

namespace tq2 {

namespace {

// Options without a short letter start at 256, past any character getopt_long can return for a
// short option, so TakeFieldOption can tell both kinds apart in one switch.
enum : int { NoSpeedOption = 256, NodeDirOption, ChatDirOption, BaudOption };

constexpr long MaxNode = main::HighestNode;

}  // namespace

// The letters here must match FieldShortOptions and the cases of TakeFieldOption. The null flag
// pointer makes getopt_long return the last member as the option's code.
std::vector<option> FieldLongOptions() {
    return {
        {"nodes", required_argument, nullptr, 'n'},
        {"node", required_argument, nullptr, 'k'},
        {"speed", required_argument, nullptr, 's'},
        {"baud", required_argument, nullptr, BaudOption},
        {"no-speed", no_argument, nullptr, NoSpeedOption},
        {"delay", required_argument, nullptr, 'd'},
        {"node-dir", required_argument, nullptr, NodeDirOption},
        {"chat-dir", required_argument, nullptr, ChatDirOption},
    };
}

// An option given twice keeps its last value, since each case overwrites the text. On false,
// options is untouched and the command can try c as one of its own.
bool TakeFieldOption(FieldOptions& options, int c, std::string_view value) {
    switch (c) {
        case 'n': options.nodes = value; return true;
        case 'k': options.node = value; return true;
        case 's': options.speed = value; return true;
        case BaudOption: options.baud = value; return true;
        case 'd': options.delay = value; return true;
        case NoSpeedOption: options.noSpeed = true; return true;
        case NodeDirOption: options.nodeDir = value; return true;
        case ChatDirOption: options.chatDir = value; return true;
        default: return false;
    }
}

namespace {

// The code of a rate of the speed table, if it is one.
std::optional<uint8_t> CodeOfRate(long rate) {
    // The index into the table is the code itself; were a rate listed twice, its lowest code would
    // be returned.
    for (uint8_t code = 0; code < main::SpeedCodeCount; ++code) {
        if (main::SpeedTable[code] == rate) return code;
    }
    return std::nullopt;
}

// Succeeds only if the whole text is a number that fits a long: "96x" stops before the end, and
// empty text or an overflow sets the error. A leading minus is accepted, a plus or a space is not.
// Callers word the error themselves.
std::optional<long> WholeNumber(std::string_view text) {
    long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

uint8_t SpeedCodeOf(std::string_view text, const std::string& command) {
    // A sysop who thinks in baud gives a rate: say which code it is.
    std::optional<long> value = WholeNumber(text);
    // A number from 0 to 255 is always taken as a code, even if it is also a rate. 9600 lies
    // outside, so it is looked up: if the table has it, the message names its code, otherwise it
    // goes on to the range check below.
    if (value && (*value < 0 || *value > 255)) {
        if (std::optional<uint8_t> code = CodeOfRate(*value)) {
            throw UsageError{"--speed takes a speed code, not a rate: " + std::string(text) + " baud is code " +
                                 std::to_string(*code) + " (or give --baud " + std::string(text) + ")",
                             command};
        }
    }
    // The range is that of the byte, not of the table: a code past the table's end is left for the
    // core's rules, which have a finding for it.
    return ParseNumber<uint8_t>("--speed", text, 0, 255, command);
}

uint8_t BaudCodeOf(std::string_view text, const std::string& command) {
    std::optional<long> value = WholeNumber(text);
    // Text that is no number and a number that is no rate both end up without a code, and so share
    // one message.
    std::optional<uint8_t> code = value ? CodeOfRate(*value) : std::nullopt;
    if (!code) {
        throw UsageError{"--baud takes a rate of the speed table, not \"" + std::string(text) + "\"; codes and rates: " +
                             SpeedTableText(),
                         command};
    }
    return *code;
}

}  // namespace

std::string SpeedTableText() {
    std::string text;
    for (uint8_t code = 0; code < main::SpeedCodeCount; ++code) {
        // to_string takes the uint8_t as an int, so the code appears as digits and not as a
        // character.
        text += (code ? ", " : "") + std::to_string(code) + " " + std::to_string(main::SpeedTable[code]);
    }
    return text;
}

FieldValues CheckFieldValues(const FieldOptions& options, const std::string& command) {
    FieldValues values;
    if (options.nodes) values.nodes = ParseNumber<int16_t>("--nodes", *options.nodes, 1, MaxNode, command);
    if (options.node) values.node = ParseNumber<int16_t>("--node", *options.node, 0, MaxNode, command);
    if (options.speed) values.speed = SpeedCodeOf(*options.speed, command);
    if (options.baud) {
        uint8_t code = BaudCodeOf(*options.baud, command);
        // Both options may be given if they agree. values.speed holds the code from --speed at
        // this point, so the two are compared as codes.
        if (values.speed && *values.speed != code) {
            throw UsageError{"--speed " + std::to_string(*values.speed) + " and --baud " + *options.baud +
                                 " name different speeds (--baud " + *options.baud + " is code " +
                                 std::to_string(code) + ")",
                             command};
        }
        // Must come before values.speed is set from the rate: the later check against --no-speed
        // would otherwise blame --speed, which the user may not have given.
        if (options.noSpeed) throw UsageError{"--baud and --no-speed exclude each other", command};
        values.speed = code;
    }
    if (options.delay) values.delay = ParseNumber<uint8_t>("--delay", *options.delay, 0, 255, command);
    if (values.speed && options.noSpeed) throw UsageError{"--speed and --no-speed exclude each other", command};
    values.noSpeed = options.noSpeed;
    if (options.nodeDir) {
        values.nodeDir = DirectoryField<config::NodeDirCapacity>("--node-dir", *options.nodeDir, command);
        // quillfen appends NODES.TQ2 to the directory as stored: init would make
        // the file it looks for beside the directory, not in it.
        const std::string& dir = *options.nodeDir;
        // With "data" the name looked for would be "dataNODES.TQ2". An empty directory passes, as
        // there is nothing for the file name to run into.
        if (command == "init" && !dir.empty() && !EndsInSeparator(dir)) {
            throw UsageError{"--node-dir \"" + dir + "\" ends in no separator: quillfen would look for \"" + dir +
                                 "NODES.TQ2\", outside the directory; give --node-dir " + dir + "/",
                             command};
        }
    }
    if (options.chatDir) {
        values.chatDir = DirectoryField<config::ChatDirCapacity>("--chat-dir", *options.chatDir, command);
    }
    return values;
}

// Nothing here checks the length of record: it must reach past the highest offset written.
void ApplyFields(const FieldValues& values, uint8_t* record) {
    if (values.node) config::WriteInt16(record, config::NodeNumberOffset, *values.node);
    if (values.nodes) config::WriteInt16(record, config::NodeCountOffset, *values.nodes);
    if (values.speed) {
        record[config::SpeedFlagOffset] = 1;
        record[config::SpeedCodeOffset] = *values.speed;
    }
    // Clears the flag alone, so the speed code stored before stays in the record. CheckFieldValues
    // never lets a speed and noSpeed through together, so this cannot undo the flag set above.
    if (values.noSpeed) record[config::SpeedFlagOffset] = 0;
    if (values.delay) record[config::DelayCodeOffset] = *values.delay;
    if (values.nodeDir) config::WriteShortString(record, config::NodeDirOffset, *values.nodeDir);
    if (values.chatDir) config::WriteShortString(record, config::ChatDirOffset, *values.chatDir);
}

std::string FindingLine(main::ConfigFinding finding, const config::ConfigFields& f) {
    const std::string text = main::FindingText(finding);
    switch (finding) {
        case main::FindingVersionTooOld:
            return "wrong version: " + std::to_string(f.Version) + ", quillfen needs " +
                   std::to_string(config::MinimumConfigVersion) + " or later";
        case main::FindingNodeNegative: return "node number " + std::to_string(f.NodeNumber) + " " + text;
        // Worded here without the core's text, because the message needs both the node number and
        // the count.
        case main::FindingNodePastCount:
            return "node number " + std::to_string(f.NodeNumber) + " is beyond the node count " +
                   std::to_string(f.NodeCount) + ": NODES.TQ2 is grown only up to the count and has no record for it";
        case main::FindingCountNegative: return "node count " + std::to_string(f.NodeCount) + " " + text;
        case main::FindingSpeedFlagOff: return "the speed flag " + text;
        case main::FindingSpeedCodePastTable: return "speed code " + std::to_string(f.SpeedCode) + " " + text;
        case main::FindingDelayNoClock: return "delay code " + std::to_string(f.DelayCode) + " " + text;
        // Every finding without its own case is taken to be about a directory, and any field but
        // "node directory" shows the chat directory's value. A new finding on another field needs
        // a case above.
        default: {
            const std::string field = main::FindingField(finding);
            const std::string value = field == "node directory" ? Bytes(f.NodeDir) : Bytes(f.ChatDir);
            return field + " " + Quoted(value) + " " + text;
        }
    }
}

namespace {

// Whether the command line named the field a finding is about.
bool Named(main::ConfigFinding finding, const FieldValues& named) {
    // These names must match the core's field names exactly: one that matches none yields false,
    // and JudgeEdit then drops the warning silently. A speed given by --baud counts as named,
    // since it lands in the same value.
    const std::string field = main::FindingField(finding);
    if (field == "node number") return named.node.has_value();
    if (field == "node count") return named.nodes.has_value();
    if (field == "speed code") return named.speed.has_value();
    if (field == "delay code") return named.delay.has_value();
    if (field == "node directory") return named.nodeDir.has_value();
    if (field == "chat directory") return named.chatDir.has_value();
    return false;
}

}  // namespace

void JudgeEdit(const config::ConfigFields& fields, const FieldValues& named, const std::string& command) {
    const main::ConfigFindings findings = main::CheckConfigValues(fields);
    // Refusals get a pass of their own, so no warning is printed ahead of an error. Whether the
    // field was named does not matter here: a value already in the record can refuse the edit too.
    // Only the first refusal in enum order is reported.
    for (uint8_t i = 0; i < main::FindingCount; ++i) {
        auto finding = static_cast<main::ConfigFinding>(i);
        if (findings.Has(finding) && main::WeightOf(finding) != main::FindingWarning) {
            throw UsageError{FindingLine(finding, fields), command};
        }
    }
    // Only warnings can be left by now. All those on named fields are printed, and the command
    // goes on.
    for (uint8_t i = 0; i < main::FindingCount; ++i) {
        auto finding = static_cast<main::ConfigFinding>(i);
        if (findings.Has(finding) && Named(finding, named)) {
            std::cerr << "tq2: warning: " << FindingLine(finding, fields) << "\n";
        }
    }
}

}  // namespace tq2
