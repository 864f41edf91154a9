// tq2 check: everything quillfen would find wrong in a home if it ran now,
// found without changing a file.
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>

#include "bbs/config/config_record.h"
#include "main/baud_record.h"
#include "tools/tq2/commands.h"
#include "tools/tq2/files.h"

namespace tq2 {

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

namespace {

using recorder::BaudRecordSize;

// QUILLFEN.COM keeps the home in a 60-character string and refuses a longer one.
constexpr size_t DosHomeLimit = 60;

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

}  // namespace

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

}  // namespace tq2
