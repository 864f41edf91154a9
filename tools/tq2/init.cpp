// tq2 init: a new BBS home, or a new CONFIG.TQ2 in an existing one.
#include <iostream>
#include <limits>
#include <optional>

#include "bbs/config/config_record.h"
#include "main/baud_record.h"
#include "tools/tq2/commands.h"
#include "tools/tq2/files.h"

namespace tq2 {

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

namespace {

// quillfen appends the file name straight to a stored directory.
void WarnWithoutSeparator(std::string_view option, const std::string& path) {
    if (path.empty() || EndsInSeparator(path)) return;
    std::cerr << "tq2: warning: " << option << " " << Quoted(path)
              << " ends in no separator; the file name is appended to it as it stands\n";
}

}  // namespace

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

}  // namespace tq2
