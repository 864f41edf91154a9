// The lookup plan as a pure function: the names tried for each home and
// configuration, in order, on both targets' rules, and what a miss at each means.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bbs/config/lookup_plan.h"
#include "tests/support/support.h"

namespace {

using namespace bbs::config;
using testsupport::DirectoryFields;
using testsupport::TextOf;
using testsupport::WithNul;

constexpr LookupRules Dos{'\\', 60};
constexpr LookupRules Linux{'/', 4095};

struct Named {
    LookupPlace place;
    std::string name;
    LookupMiss miss;
    bool refused;
};

std::vector<Named> Names(const LookupSteps& plan, const LookupRules& rules) {
    std::vector<Named> names;
    for (uint8_t i = 0; i < plan.count; ++i) {
        platform::PathString<200> name{};
        NameOf(plan.step[i], name);
        names.push_back({plan.step[i].place, std::string(name.chars, name.length), MissAt(plan, i),
                         RefusedHome(plan.step[i], rules)});
    }
    return names;
}

std::string Describe(const std::vector<Named>& names) {
    std::string out;
    for (const Named& n : names) {
        out += std::to_string(n.place) + ":" + n.name + ":" + std::to_string(n.miss) + (n.refused ? ":refused" : "") +
               " ";
    }
    return out;
}

TEST(LookupPlanTest, ConfigurationSearchForEachHome) {
    const std::string sixty = "C:" + std::string(58, 'D');
    const std::string sixtyOne = sixty + "E";
    struct Case {
        std::string argument, riririr;
        const LookupRules* rules;
        std::string expected;
    };
    const Case cases[] = {
        {"C:\\BBS", "", &Dos, "0:C:\\BBS\\CONFIG.TQ2:1 "},
        {"C:\\BBS\\", "", &Dos, "0:C:\\BBS\\CONFIG.TQ2:1 "},
        {"C:", "", &Dos, "0:C:CONFIG.TQ2:1 "},
        {"/srv/bbs", "", &Linux, "0:/srv/bbs/CONFIG.TQ2:1 "},
        {"/srv/bbs/", "", &Linux, "0:/srv/bbs/CONFIG.TQ2:1 "},
        // A drive separator ends a home on Linux too: the name is appended to it.
        {"home:", "", &Linux, "0:home:CONFIG.TQ2:1 "},
        {"bbs\\", "", &Linux, "0:bbs\\CONFIG.TQ2:1 "},
        // The argument wins over RIRIR, which is then never tried.
        {"C:\\ARG", "C:\\ENV", &Dos, "0:C:\\ARG\\CONFIG.TQ2:1 "},
        {"", "C:\\ENV", &Dos, "0:C:\\ENV\\CONFIG.TQ2:1 "},
        {"", "", &Dos, "0:CONFIG.TQ2:1 "},
        // Exactly the longest home: taken, its separator beside it.
        {sixty, "", &Dos, "0:" + sixty + "\\CONFIG.TQ2:1 "},
        {sixtyOne, "", &Dos, "0:" + sixtyOne + "\\CONFIG.TQ2:1:refused "},
        {sixtyOne, "", &Linux, "0:" + sixtyOne + "/CONFIG.TQ2:1 "},
    };
    for (const Case& c : cases) {
        platform::Text home = ChooseHome(TextOf(c.argument), TextOf(c.riririr));
        EXPECT_EQ(Describe(Names(PlanConfigSearch(home, TextOf(c.riririr), *c.rules), *c.rules)), c.expected)
            << "argument \"" << c.argument << "\", RIRIR \"" << c.riririr << "\"";
    }
}

TEST(LookupPlanTest, AnEmptyHomeFallsBackToRiririrOnlyWhenItNamesOne) {
    // The configuration access called with an empty home: a miss in the current
    // directory goes on to RIRIR's home, and a miss there fails the open.
    EXPECT_EQ(Describe(Names(PlanConfigSearch(TextOf(""), TextOf("C:\\ENV"), Dos), Dos)),
              "0:CONFIG.TQ2:0 1:C:\\ENV\\CONFIG.TQ2:1 ");
    EXPECT_EQ(Describe(Names(PlanConfigSearch(TextOf(""), TextOf(std::string(61, 'x')), Dos), Dos)),
              "0:CONFIG.TQ2:0 1:" + std::string(61, 'x') + "\\CONFIG.TQ2:1:refused ");
    EXPECT_EQ(Describe(Names(PlanConfigSearch(TextOf("C:\\BBS\\"), TextOf("C:\\ENV"), Dos), Dos)),
              "0:C:\\BBS\\CONFIG.TQ2:1 ");
}

TEST(LookupPlanTest, NodeChatAndBaudFiles) {
    struct Case {
        std::string nodeDir, chatDir, nodes, chat;
    };
    const Case cases[] = {
        {"C:\\NODES\\", "", "2:C:\\NODES\\NODES.TQ2:0 4:/srv/bbs/NODES.TQ2:1 ", "6:C:\\NODES\\CHAT.TQ2:2 "},
        {"", "", "3:NODES.TQ2:0 4:/srv/bbs/NODES.TQ2:1 ", "6:CHAT.TQ2:2 "},
        {"", "/chat/", "3:NODES.TQ2:0 4:/srv/bbs/NODES.TQ2:1 ", "5:/chat/CHAT.TQ2:2 "},
        // Stored directories are used as they stand: no separator is added.
        {"nodes", "chat", "2:nodesNODES.TQ2:0 4:/srv/bbs/NODES.TQ2:1 ", "5:chatCHAT.TQ2:2 "},
        {WithNul("no~des/"), "", WithNul("2:no~des/NODES.TQ2:0 4:/srv/bbs/NODES.TQ2:1 "),
         WithNul("6:no~des/CHAT.TQ2:2 ")},
    };
    for (const Case& c : cases) {
        ConfigFields fields = DirectoryFields(c.nodeDir, c.chatDir);
        EXPECT_EQ(Describe(Names(PlanNodeFile(fields, TextOf("/srv/bbs/")), Linux)), c.nodes) << c.nodeDir;
        EXPECT_EQ(Describe(Names(PlanChatFile(fields), Linux)), c.chat) << c.chatDir;
    }
    EXPECT_EQ(Describe(Names(PlanBaudFile(), Dos)), "7:BAUDRATE.TQ2:2 ");
}

}  // namespace
