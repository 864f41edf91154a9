// tq2 set: changes named fields of an existing CONFIG.TQ2 and leaves every other
// byte of it as it was.
#include <cerrno>
#include <cstring>

#include "bbs/config/config_record.h"
#include "tools/tq2/commands.h"
#include "tools/tq2/fields.h"
#include "tools/tq2/files.h"
#include "tools/tq2/replace.h"

namespace tq2 {

// Parses and checks the command line first, then hands EditConfig a callback that turns the record
// on disk into the new one. EditConfig runs that callback with the edit lock held and writes what
// it returns. Checks that need the stored record therefore sit inside the callback, and those that
// need only the command line sit before it. A throw from either place comes before the new file is
// made, so CONFIG.TQ2 stays as it was.
const char* const SetUsage =
    "Usage: tq2 set HOME [OPTION]...\n"
    "\n"
    "Changes the fields named in HOME's CONFIG.TQ2 (HOME may be the file itself)\n"
    "and leaves every other byte of it as it was: the BBS's own settings stay. The\n"
    "new file is written beside the old one and renamed over it, so that a node\n"
    "starting meanwhile reads one or the other whole; the old one is kept as\n"
    "CONFIG.BAK. Edits of one home run one at a time, each on the file as the one\n"
    "before left it; an edit that waits 10 s for another changes nothing.\n"
    "\n"
    "  -k, --node=K          this node's number, 0 to the node count\n"
    "  -n, --nodes=N         the node count, 1 to 32767\n"
    "  -s, --speed=CODE      speed flag on, speed code CODE (a code past 13 records\n"
    "                        baud 0); codes and rates: 0 110, 1 150, 2 300, 3 600,\n"
    "                        4 1200, 5 2400, 6 4800, 7 9600, 8 19200, 9 38400,\n"
    "                        10 7200, 11 12000, 12 14400, 13 16800\n"
    "      --baud=RATE       speed flag on, the code of RATE, one of the rates above\n"
    "      --no-speed        speed flag off: baud 0; the code stays as stored\n"
    "  -d, --delay=D         the clock of pauses: 0 BIOS time-of-day service,\n"
    "                        1 MS-DOS clock, 2 BIOS tick counter\n"
    "      --node-dir=PATH   the node directory, at most 45 characters\n"
    "      --chat-dir=PATH   the chat directory, at most 85 characters\n"
    "  -h, --help            print this help and exit\n"
    "\n"
    "A value quillfen would refuse, or a node left past the node count, changes\n"
    "nothing. Exit status: 0 done; 1 CONFIG.TQ2 has the wrong size or version;\n"
    "2 wrong command line or value; 3 the file cannot be read or replaced.\n";

int Set(CommandLine& line) {
    FieldOptions given;
    bool help = false;
    std::vector<option> options = FieldLongOptions();
    options.push_back({"help", no_argument, nullptr, 'h'});
    options.push_back({nullptr, 0, nullptr, 0});
    const std::string shortOptions = std::string(FieldShortOptions) + "h";
    std::vector<std::string> operands =
        ParseOptions(line, shortOptions.c_str(), options.data(), [&](int c, std::string_view value) {
            if (!TakeFieldOption(given, c, value) && c == 'h') help = true;
        });
    // Help is answered before the values and operands are checked, so a help request without a
    // home still ends with ExitDone.
    if (help) {
        Print(SetUsage);
        return ExitDone;
    }
    FieldValues values = CheckFieldValues(given, "set");
    if (operands.empty()) throw UsageError{"set needs the home, or its CONFIG.TQ2", "set"};
    if (operands.size() > 1) throw UsageError{"set takes one home", "set"};
    if (operands[0].empty()) throw UsageError{"set needs the home, not an empty name", "set"};
    // An edit without a field would still run the whole replacement and push the current file into
    // CONFIG.BAK, losing the older backup for nothing.
    if (!values.any()) throw UsageError{"set needs a field to change", "set"};

    const std::string configFile = FileOfKind(operands[0], config::ConfigFileName);
    // The record is read under the edit lock, as it is at that moment: an edit
    // of another field that came first is kept.
    EditConfig(configFile, [&](const CurrentConfig* current, const std::string& path) {
        // EditConfig passes null when there is no such file and would create one from whatever
        // came back, so the refusal to start a new configuration has to be made here.
        if (current == nullptr) throw Failure{ExitNoFile, path + ": " + std::strerror(ENOENT)};
        if (current->size != config::ConfigRecordSize) {
            throw Failure{ExitBadContents, path + ": wrong size: " + std::to_string(current->size) + " bytes, not " +
                                               std::to_string(config::ConfigRecordSize)};
        }
        // The size and the bytes are taken at two moments, and a program that ignores the edit
        // lock may change the file between them. The unpacking and ApplyFields below need one full
        // record.
        if (current->bytes.size() != config::ConfigRecordSize) {
            throw Failure{ExitBadContents, path + ": shorter than its size says"};
        }
        std::vector<uint8_t> record = current->bytes;
        // A record quillfen refuses as a whole is the BBS's CONFIG program's to mend.
        const config::ConfigFields stored = config::UnpackConfigFields(record.data());
        // Judged on the stored fields, before ApplyFields touches the copy.
        if (main::CheckConfigValues(stored).Has(main::FindingVersionTooOld)) {
            throw Failure{ExitBadContents, path + ": " + FindingLine(main::FindingVersionTooOld, stored)};
        }
        ApplyFields(values, record.data());
        // Unpacked again so that old and new values are judged together: with node 5 stored, a
        // node count of 3 is a valid number by itself but leaves the node past the count.
        JudgeEdit(config::UnpackConfigFields(record.data()), values, "set");
        return record;
    });
    return ExitDone;
}

}  // namespace tq2
