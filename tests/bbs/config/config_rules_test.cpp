// The value rules of a configuration record: which values the program refuses,
// which it takes differently than a sysop may expect, and the words for each.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/config_rules.h"
#include "tests/support/support.h"

namespace {

using namespace main;
using bbs::config::ConfigFields;
using testsupport::DirectoryFields;
using testsupport::TextOf;
using testsupport::WithNul;

// Findings are compared as a whole list, so a row fails on a finding too many as well as on a
// missing one.
TEST(ConfigRulesTest, EachValueGetsItsFindings) {
    struct Case {
        const char* what;
        int16_t node, count, version;
        uint8_t flag, code, delay;
        std::string nodeDir, chatDir;
        // In ascending order of the enum's values, since the loop below collects them by number;
        // the same findings in another order would not compare equal.
        std::vector<ConfigFinding> expected;
        // The two answers differ for a node past the count: node 5 of 4 is refused only for an
        // edit, while version 199 is refused both ways.
        bool refused, refusedForEdit;
    };
    // Most rows change one value of the sound record, so a finding can be traced to that value.
    // Limits are tried from both sides: speed code 13 passes and 14 is found. With the speed flag
    // off, code 99 brings no finding of its own. Node 0 with count -2 is past the count, yet not
    // negative.
    const Case cases[] = {
        {"a sound record", 1, 4, 200, 1, 9, 1, "", "", {}, false, false},
        {"the last node and code, the last clock", 4, 4, 250, 1, 13, 2, "/n/", "/c/", {}, false, false},
        {"version 199", 1, 4, 199, 1, 9, 1, "", "", {FindingVersionTooOld}, true, true},
        {"a negative node", -1, 4, 200, 1, 9, 1, "", "", {FindingNodeNegative}, true, true},
        {"a node past the count", 5, 4, 200, 1, 9, 1, "", "", {FindingNodePastCount}, false, true},
        {"a negative count", 0, -2, 200, 1, 9, 1, "", "", {FindingNodePastCount, FindingCountNegative}, false, true},
        {"the speed flag off", 1, 4, 200, 0, 99, 1, "", "", {FindingSpeedFlagOff}, false, false},
        {"a code past the table", 1, 4, 200, 1, 14, 1, "", "", {FindingSpeedCodePastTable}, false, false},
        {"a delay with no clock", 1, 4, 200, 1, 9, 3, "", "", {FindingDelayNoClock}, false, false},
        {"a drive in NodeDir", 1, 4, 200, 1, 9, 1, "c:\\NODES\\", "", {FindingNodeDirDrive}, false, false},
        {"a rooted ChatDir", 1, 4, 200, 1, 9, 1, "", "\\CHAT\\", {FindingChatDirRooted}, false, false},
        {"no separator", 1, 4, 200, 1, 9, 1, "nodes", "chat",
         {FindingNodeDirNoSeparator, FindingChatDirNoSeparator}, false, false},
        {"a NUL", 1, 4, 200, 1, 9, 1, WithNul("a~b/"), "", {FindingNodeDirHoldsNul}, false, false},
        // A colon that is not a drive's: a directory "1:" is no drive letter.
        {"a digit and a colon", 1, 4, 200, 1, 9, 1, "1:", "", {}, false, false},
    };
    for (const Case& c : cases) {
        // Built afresh for each row, so no value carries over from the row before.
        ConfigFields fields = DirectoryFields(c.nodeDir, c.chatDir);
        fields.NodeNumber = c.node;
        fields.NodeCount = c.count;
        fields.Version = c.version;
        fields.SpeedFlag = c.flag;
        fields.SpeedCode = c.code;
        fields.DelayCode = c.delay;
        ConfigFindings findings = CheckConfigValues(fields);
        std::vector<ConfigFinding> found;
        for (uint8_t f = 0; f < FindingCount; ++f) {
            if (findings.Has(static_cast<ConfigFinding>(f))) found.push_back(static_cast<ConfigFinding>(f));
        }
        EXPECT_EQ(found, c.expected) << c.what;
        EXPECT_EQ(findings.Refused(), c.refused) << c.what;
        EXPECT_EQ(findings.RefusedForEdit(), c.refusedForEdit) << c.what;
    }
}

// Runs over every number below FindingCount, so a finding added before it without a field name or
// words fails here.
TEST(ConfigRulesTest, EveryFindingHasItsFieldAndWords) {
    for (uint8_t f = 0; f < FindingCount; ++f) {
        auto finding = static_cast<ConfigFinding>(f);
        // The cast to int prints the finding's number; a uint8_t would go out as a character.
        EXPECT_NE(std::string(FindingField(finding)), "") << int{f};
        EXPECT_GT(std::string(FindingText(finding)).size(), 10u) << int{f};
    }
}

}  // namespace
