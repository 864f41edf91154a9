#include "tools/tq2/fields.h"

#include <iostream>
#include <limits>

#include "main/baud_record.h"
#include "tools/tq2/files.h"
#include "tools/tq2/options.h"

namespace tq2 {

namespace {

enum : int { NoSpeedOption = 256, NodeDirOption, ChatDirOption };

constexpr long MaxNode = std::numeric_limits<int16_t>::max();

template <uint8_t Capacity>
platform::ShortString<Capacity> Directory(std::string_view option, const std::string& path,
                                          const std::string& command) {
    platform::ShortString<Capacity> field = DirectoryField<Capacity>(option, path, command);
    // quillfen appends the file name straight to a stored directory.
    if (!path.empty() && !EndsInSeparator(path)) {
        std::cerr << "tq2: warning: " << option << " " << Quoted(path)
                  << " ends in no separator; the file name is appended to it as it stands\n";
    }
    return field;
}

}  // namespace

std::vector<option> FieldLongOptions() {
    return {
        {"nodes", required_argument, nullptr, 'n'},
        {"node", required_argument, nullptr, 'k'},
        {"speed", required_argument, nullptr, 's'},
        {"no-speed", no_argument, nullptr, NoSpeedOption},
        {"delay", required_argument, nullptr, 'd'},
        {"node-dir", required_argument, nullptr, NodeDirOption},
        {"chat-dir", required_argument, nullptr, ChatDirOption},
    };
}

bool TakeFieldOption(FieldOptions& options, int c, std::string_view value) {
    switch (c) {
        case 'n': options.nodes = value; return true;
        case 'k': options.node = value; return true;
        case 's': options.speed = value; return true;
        case 'd': options.delay = value; return true;
        case NoSpeedOption: options.noSpeed = true; return true;
        case NodeDirOption: options.nodeDir = value; return true;
        case ChatDirOption: options.chatDir = value; return true;
        default: return false;
    }
}

FieldValues CheckFieldValues(const FieldOptions& options, const std::string& command) {
    FieldValues values;
    if (options.nodes) values.nodes = ParseNumber<int16_t>("--nodes", *options.nodes, 1, MaxNode, command);
    if (options.node) values.node = ParseNumber<int16_t>("--node", *options.node, 0, MaxNode, command);
    if (options.speed) values.speed = ParseNumber<uint8_t>("--speed", *options.speed, 0, 255, command);
    if (options.delay) values.delay = ParseNumber<uint8_t>("--delay", *options.delay, 0, 255, command);
    if (values.speed && options.noSpeed) throw UsageError{"--speed and --no-speed exclude each other", command};
    values.noSpeed = options.noSpeed;
    if (options.nodeDir) {
        values.nodeDir = Directory<config::NodeDirCapacity>("--node-dir", *options.nodeDir, command);
    }
    if (options.chatDir) {
        values.chatDir = Directory<config::ChatDirCapacity>("--chat-dir", *options.chatDir, command);
    }
    return values;
}

void ApplyFields(const FieldValues& values, uint8_t* record) {
    if (values.node) config::WriteInt16(record, config::NodeNumberOffset, *values.node);
    if (values.nodes) config::WriteInt16(record, config::NodeCountOffset, *values.nodes);
    if (values.speed) {
        record[config::SpeedFlagOffset] = 1;
        record[config::SpeedCodeOffset] = *values.speed;
    }
    if (values.noSpeed) record[config::SpeedFlagOffset] = 0;
    if (values.delay) record[config::DelayCodeOffset] = *values.delay;
    if (values.nodeDir) config::WriteShortString(record, config::NodeDirOffset, *values.nodeDir);
    if (values.chatDir) config::WriteShortString(record, config::ChatDirOffset, *values.chatDir);
}

std::vector<FieldFinding> JudgeFields(const config::ConfigFields& f) {
    std::vector<FieldFinding> findings;
    if (f.NodeNumber < 0) {
        findings.push_back({true, "node number " + std::to_string(f.NodeNumber) + " is negative"});
    } else if (f.NodeNumber > f.NodeCount) {
        findings.push_back({true, "node number " + std::to_string(f.NodeNumber) + " is beyond the node count " +
                                      std::to_string(f.NodeCount) + ": NODES.TQ2 has no record for it"});
    }
    if (f.SpeedFlag != 0 && f.SpeedCode >= recorder::SpeedCodeCount) {
        findings.push_back({false, "speed code " + std::to_string(f.SpeedCode) +
                                       " is outside the table; quillfen records baud 0"});
    }
    if (DelayClock(f.DelayCode) == nullptr) {
        findings.push_back({false, "delay code " + std::to_string(f.DelayCode) +
                                       " names no clock: pauses return at once, so a locked record fails in moments instead of being waited for"});
    }
    return findings;
}

void ReportFindings(const std::vector<FieldFinding>& findings, const std::string& command) {
    for (const FieldFinding& finding : findings) {
        if (finding.refused) throw UsageError{finding.text, command};
    }
    for (const FieldFinding& finding : findings) std::cerr << "tq2: warning: " << finding.text << "\n";
}

}  // namespace tq2
