// tq2 init: a new BBS home, or a new CONFIG.TQ2 in an existing one.
#include <iostream>
#include <limits>
#include <optional>

#include "bbs/config/config_record.h"
#include "main/baud_record.h"
#include "tools/tq2/commands.h"
#include "tools/tq2/fields.h"
#include "tools/tq2/files.h"
#include "tools/tq2/replace.h"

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
    "  -s, --speed=CODE      speed flag on, speed code CODE (a code past 13 records\n"
    "                        baud 0); codes and rates: 0 110, 1 150, 2 300, 3 600,\n"
    "                        4 1200, 5 2400, 6 4800, 7 9600, 8 19200, 9 38400,\n"
    "                        10 7200, 11 12000, 12 14400, 13 16800\n"
    "      --baud=RATE       speed flag on, the code of RATE, one of the rates above\n"
    "      --no-speed        speed flag off: baud 0 (also without either option)\n"
    "  -d, --delay=D         the clock of pauses: 0 BIOS time-of-day service,\n"
    "                        1 MS-DOS clock, 2 BIOS tick counter (default 0)\n"
    "      --node-dir=PATH   the node directory, at most 45 characters, ending in\n"
    "                        a separator; made when missing, NODES.TQ2 made in it\n"
    "      --chat-dir=PATH   the directory where CHAT.TQ2 is made, at most 85\n"
    "                        characters (default: the node directory); made when\n"
    "                        missing\n"
    "  -f, --force           replace an existing CONFIG.TQ2\n"
    "      --empty-nodes     empty every record of an existing NODES.TQ2 as well\n"
    "                        (with --force when it exists), under the nodes' own\n"
    "                        growth guard; without it an existing one is kept\n"
    "  -h, --help            print this help and exit\n"
    "\n"
    "Without --force nothing is written when a file would be replaced: the message\n"
    "names each of them. Exit status: 0 done, 2 wrong command line, 3 a file or\n"
    "directory cannot be made, 4 refused.\n";

int Init(CommandLine& line) {
    FieldOptions given;
    bool force = false, emptyNodes = false, help = false;
    // 512 lies above every single-character option code, so --empty-nodes, which has no short
    // form, cannot be taken for a letter in the callback below.
    enum { EmptyNodes = 512 };
    std::vector<option> options = FieldLongOptions();
    options.push_back({"force", no_argument, nullptr, 'f'});
    options.push_back({"empty-nodes", no_argument, nullptr, EmptyNodes});
    options.push_back({"help", no_argument, nullptr, 'h'});
    // getopt_long stops at the all-zero entry, so this push must stay last: an option added after
    // it would never be recognised.
    options.push_back({nullptr, 0, nullptr, 0});
    const std::string shortOptions = std::string(FieldShortOptions) + "fh";
    std::vector<std::string> operands =
        ParseOptions(line, shortOptions.c_str(), options.data(), [&](int c, std::string_view value) {
            // A code that TakeFieldOption accepts is finished here; the tests below see only
            // init's own options.
            if (TakeFieldOption(given, c, value)) return;
            if (c == 'f') force = true;
            if (c == EmptyNodes) emptyNodes = true;
            if (c == 'h') help = true;
        });
    // Tested before the operands and required options, so that --help works without a directory. A
    // malformed option still wins, since ParseOptions throws while it is reading the line.
    if (help) {
        Print(InitUsage);
        return ExitDone;
    }
    FieldValues values = CheckFieldValues(given, "init");
    if (operands.empty()) throw UsageError{"init needs the directory of the home", "init"};
    if (operands.size() > 1) throw UsageError{"init takes one directory", "init"};
    if (!values.nodes || !values.node) throw UsageError{"init needs --nodes N and --node K", "init"};
    if (operands[0].empty()) throw UsageError{"init needs the directory of the home, not an empty name", "init"};

    // A new record: the fields given, the version, every other byte zero.
    std::vector<uint8_t> record(config::ConfigRecordSize, 0);
    config::WriteInt16(record.data(), config::VersionOffset, config::MinimumConfigVersion);
    ApplyFields(values, record.data());
    // The finished record is unpacked again and judged as a whole, so the check sees the bytes
    // that would be stored rather than the options. It stands before the first file access: a
    // refused set of fields leaves the disk untouched.
    JudgeEdit(config::UnpackConfigFields(record.data()), values, "init");
    const std::string nodeDir = given.nodeDir.value_or("");
    const std::string chatDir = given.chatDir.value_or("");

    // HomePrefix guarantees a closing separator, which lets the file names be appended directly.
    const std::string home = HomePrefix(operands[0]);
    const std::string configFile = home + Bytes(config::ConfigFileName);
    // Where quillfen opens it first: the node directory as stored, the name
    // appended to it; in the home when there is none.
    const std::string nodesFile = (nodeDir.empty() ? home : nodeDir) + Bytes(config::NodeFileName);
    // Asked once, before anything is made, and relied on to the end: the same answer decides
    // whether a replacement is announced, whether the guard is opened and whether a new file is
    // created.
    const bool nodesExist = FileExists(nodesFile);

    // An existing node file counts as replaced only with --empty-nodes. When both files exist and
    // that option is given without --force, the message lists the two names separated by a comma
    // and ends in "them"; with CONFIG.TQ2 alone it ends in "it".
    std::vector<std::string> replaced;
    if (FileExists(configFile)) replaced.push_back(configFile);
    if (nodesExist && emptyNodes) replaced.push_back(nodesFile);
    if (!force && !replaced.empty()) {
        std::string names;
        for (size_t i = 0; i < replaced.size(); ++i) names += (i ? ", " : "") + replaced[i];
        throw Failure{ExitRefused, "would replace " + names + "; --force replaces " +
                                       (replaced.size() > 1 ? "them" : "it") + " (nothing was written)"};
    }

    // Directories are made only after the refusal above, otherwise its "nothing was written" would
    // be untrue.
    MakeDirectories(home);
    // The directory is taken from the host spelling of the node file's name, because the stored
    // one may use DOS separators. There is none to make when the file lies in the current
    // directory.
    if (const auto nodesDirectory = DirectoryOfHost(HostPathOf(nodesFile.c_str()))) MakeDirectories(*nodesDirectory);
    // A chat directory given without a closing separator gets no directory made for it here.
    if (!chatDir.empty() && EndsInSeparator(chatDir)) MakeDirectories(chatDir);

    // The node file holds the nodes' records: kept unless asked to empty it.
    // It is reached and opened before CONFIG.TQ2 changes, so that a file tq2
    // refuses to change leaves both as they were.
    std::optional<NodeFileGuard> nodes;
    if (nodesExist && emptyNodes) nodes.emplace(nodesFile);
    // The callback ignores the configuration it is handed and returns the new record whole, so no
    // field of an old CONFIG.TQ2 carries over.
    EditConfig(configFile, [&](const CurrentConfig*, const std::string&) { return record; });
    if (nodes) {
        try {
            nodes->EmptyRecords();
        } catch (Failure& failure) {
            // CONFIG.TQ2 has already changed by now, so the message has to say that the command
            // ended half done. The failure is caught by reference, and the bare throw passes on
            // the lengthened message with its exit code intact.
            failure.message += " (" + configFile + " was replaced)";
            throw;
        }
    } else if (!nodesExist) {
        // An existing node file without --empty-nodes takes neither branch and keeps its records.
        CreateNodeFile(nodesFile);
    }
    return ExitDone;
}

}  // namespace tq2
