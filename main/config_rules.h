// What the program makes of the values of a configuration record: those it
// refuses, and those it takes but that make it do something a sysop may not
// expect. They span the configuration access, the pauses and the speed table,
// so they stand here, above all three. The program's own steps act on the same
// values; the sysop's tools ask these rules rather than repeat them, and speak
// of each finding in the words below.
#pragma once

#include <cstdint>
#include <limits>

#include "bbs/config/config_record.h"
#include "bbs/config/lookup_plan.h"
#include "bbs/timing/timing.h"
#include "main/baud_record.h"
#include "platform/platform.h"

namespace main {

using bbs::config::ConfigFields;
using bbs::config::EndsInSeparator;
using bbs::config::MinimumConfigVersion;

// Node numbers and counts are signed 16-bit: no per-node file holds a record
// past this one.
inline constexpr int16_t HighestNode = std::numeric_limits<int16_t>::max();

inline constexpr uint8_t DelayClockCount = sizeof bbs::timing::DelayClockNames / sizeof bbs::timing::DelayClockNames[0];

enum ConfigFinding : uint8_t {
    // Refused by the program.
    FindingVersionTooOld,      // exit code 1, "Version mismatch"
    FindingNodeNegative,       // exit code 2, "Node number n in CONFIG.TQ2 is not valid"
    // Refused unless NODES.TQ2 already holds the record: the file is grown only
    // up to the count, so the read of this node's record comes up short (exit 2).
    FindingNodePastCount,
    // Taken, but not as a sysop may expect.
    FindingCountNegative,      // nothing is grown, and the BBS counts as one node
    FindingSpeedFlagOff,       // baud 0 is recorded
    FindingSpeedCodePastTable, // baud 0 is recorded
    FindingDelayNoClock,       // a pause returns at once: a locked record fails in moments
    FindingNodeDirHoldsNul,    // the node directory is never used: NODES.TQ2 only in the home
    FindingNodeDirNoSeparator, // the file name is appended to the directory as it stands
    FindingNodeDirDrive,       // on Linux a drive letter is a directory of that name
    FindingNodeDirRooted,      // '\' first: the root of the current drive on DOS, of the host on Linux
    FindingChatDirHoldsNul,
    FindingChatDirNoSeparator,
    FindingChatDirDrive,
    FindingChatDirRooted,
    FindingCount
};

enum FindingWeight : uint8_t {
    FindingRefused,    // the program fails on it
    FindingDependsOnNodeFile,   // fails unless the node file is long enough already
    FindingWarning,    // the program runs, differently than a sysop may expect
};

constexpr FindingWeight WeightOf(ConfigFinding finding) {
    switch (finding) {
        case FindingVersionTooOld:
        case FindingNodeNegative: return FindingRefused;
        case FindingNodePastCount: return FindingDependsOnNodeFile;
        default: return FindingWarning;
    }
}

// What a finding means, in words that name no value: the tools put the values
// in front of it.
constexpr const char* FindingText(ConfigFinding finding) {
    switch (finding) {
        case FindingVersionTooOld: return "is below 200: quillfen refuses the configuration (Version mismatch)";
        case FindingNodeNegative: return "is negative: quillfen refuses it";
        case FindingNodePastCount:
            return "is past the node count: NODES.TQ2 is grown only up to the count, so quillfen finds no "
                   "record for this node unless the file holds one already";
        case FindingCountNegative: return "is negative: quillfen grows no record and counts the BBS as one node";
        case FindingSpeedFlagOff: return "is off: quillfen records baud 0 whatever the speed code";
        case FindingSpeedCodePastTable: return "is past the speed table (0 to 13): quillfen records baud 0";
        case FindingDelayNoClock:
            return "names no clock (0 to 2): every pause returns at once, so a record another node has locked "
                   "fails in moments instead of being waited for about a minute";
        case FindingNodeDirHoldsNul:
        case FindingChatDirHoldsNul: return "holds a NUL byte: quillfen never uses a name with one";
        case FindingNodeDirNoSeparator:
        case FindingChatDirNoSeparator:
            return "ends in no separator: the file name is appended to it as it stands";
        case FindingNodeDirDrive:
        case FindingChatDirDrive:
            return "names a drive: on Linux that is a directory of that name, relative to the current directory";
        case FindingNodeDirRooted:
        case FindingChatDirRooted:
            return "begins with '\\': the root of the current drive on DOS, of the whole host on Linux";
        case FindingCount: break;
    }
    return "";
}

// The field a finding is about, as the tools and the manual name it.
constexpr const char* FindingField(ConfigFinding finding) {
    switch (finding) {
        case FindingVersionTooOld: return "version";
        case FindingNodeNegative:
        case FindingNodePastCount: return "node number";
        case FindingCountNegative: return "node count";
        case FindingSpeedFlagOff: return "speed flag";
        case FindingSpeedCodePastTable: return "speed code";
        case FindingDelayNoClock: return "delay code";
        case FindingNodeDirHoldsNul:
        case FindingNodeDirNoSeparator:
        case FindingNodeDirDrive:
        case FindingNodeDirRooted: return "node directory";
        case FindingChatDirHoldsNul:
        case FindingChatDirNoSeparator:
        case FindingChatDirDrive:
        case FindingChatDirRooted: return "chat directory";
        case FindingCount: break;
    }
    return "";
}

// The findings of one record, one bit each.
struct ConfigFindings {
    uint32_t bits;
    constexpr bool Has(ConfigFinding finding) const { return (bits >> finding) & 1u; }
    constexpr void Add(ConfigFinding finding) { bits |= 1u << finding; }
    constexpr bool HasWeight(FindingWeight weight) const {
        for (uint8_t f = 0; f < FindingCount; ++f) {
            if (Has(static_cast<ConfigFinding>(f)) && WeightOf(static_cast<ConfigFinding>(f)) == weight) return true;
        }
        return false;
    }
    // Whether the program refuses the record whatever the node file holds.
    constexpr bool Refused() const { return HasWeight(FindingRefused); }
    // Whether a tool that writes a record refuses it: what the program refuses,
    // and what only an older, longer node file saves.
    constexpr bool RefusedForEdit() const { return Refused() || HasWeight(FindingDependsOnNodeFile); }
};
static_assert(FindingCount <= 32, "one bit per finding");

constexpr bool HoldsNul(platform::Text text) {
    for (uint16_t i = 0; i < text.length; ++i) {
        if (text.chars[i] == '\0') return true;
    }
    return false;
}

constexpr bool NamesDrive(platform::Text text) {
    if (text.length < 2 || text.chars[1] != ':') return false;
    char letter = text.chars[0];
    return (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z');
}

// The findings of a stored directory, from the first of its four (NUL, no
// separator, drive, rooted).
constexpr void CheckDirectory(platform::Text directory, ConfigFinding first, ConfigFindings& findings) {
    if (directory.length == 0) return;
    if (HoldsNul(directory)) findings.Add(first);
    if (!EndsInSeparator(directory)) findings.Add(static_cast<ConfigFinding>(first + 1));
    if (NamesDrive(directory)) findings.Add(static_cast<ConfigFinding>(first + 2));
    if (directory.chars[0] == '\\') findings.Add(static_cast<ConfigFinding>(first + 3));
}

constexpr ConfigFindings CheckConfigValues(const ConfigFields& fields) {
    ConfigFindings findings{0};
    if (fields.Version < MinimumConfigVersion) findings.Add(FindingVersionTooOld);
    if (fields.NodeNumber < 0) findings.Add(FindingNodeNegative);
    if (fields.NodeNumber >= 0 && fields.NodeNumber > fields.NodeCount) findings.Add(FindingNodePastCount);
    if (fields.NodeCount < 0) findings.Add(FindingCountNegative);
    if (fields.SpeedFlag == 0) {
        findings.Add(FindingSpeedFlagOff);
    } else if (fields.SpeedCode >= SpeedCodeCount) {
        findings.Add(FindingSpeedCodePastTable);
    }
    if (fields.DelayCode >= DelayClockCount) findings.Add(FindingDelayNoClock);
    CheckDirectory(AsText(fields.NodeDir), FindingNodeDirHoldsNul, findings);
    CheckDirectory(AsText(fields.ChatDir), FindingChatDirHoldsNul, findings);
    return findings;
}

}  // namespace main
