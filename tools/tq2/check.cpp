// tq2 check: everything quillfen would find wrong in a home if it ran now,
// found without changing a file. It walks the core's own lookup plan, name by
// name, and probes each name through the same runtime and backend calls that
// quillfen makes (find first, open in quillfen's modes, size, read), so that it
// says "ok" exactly where quillfen then succeeds. What it adds is words: why a
// name could not be used, and what else a sysop should know (warnings).
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <optional>
#include <sstream>

#include "bbs/config/config.h"
#include "bbs/config/config_record.h"
#include "bbs/config/lookup_plan.h"
#include "main/baud_record.h"
#include "main/config_rules.h"
#include "platform/posix/files.h"
#include "tools/tq2/commands.h"
#include "tools/tq2/fields.h"
#include "tools/tq2/files.h"

namespace tq2 {

// The help text shown by Check before anything is probed. Its exit statuses are a promise to
// scripts: Check returns ExitDone or ExitBadContents from the blocking problems alone, so a new
// kind of warning leaves the status as it is, while a new blocking problem turns a passing home
// into a failing one.
const char* const CheckUsage =
    "Usage: tq2 check [--json] [HOME]\n"
    "\n"
    "Lists everything quillfen would find wrong if it ran now from the current\n"
    "directory, changing no file: the home (HOME, else RIRIR, else the current\n"
    "directory), CONFIG.TQ2, the node number and count, NODES.TQ2 (in the node\n"
    "directory, else the home), CHAT.TQ2's directory, BAUDRATE.TQ2 in the current\n"
    "directory, and locks other programs hold on this node's records. One line per\n"
    "problem names the file and what to do. Lines that begin with \"warning:\" name\n"
    "what quillfen takes, but not as a sysop may expect; they do not fail the check.\n"
    "\n"
    "  -j, --json  print one JSON object on one line (schema: man tq2)\n"
    "  -h, --help  print this help and exit\n"
    "\n"
    "Exit status: 0 quillfen would succeed; 1 it would not; 2 wrong command line.\n";

namespace {

using main::BaudRecordSize;
using platform::Text;

// QUILLFEN.COM's rules, for a home that Linux takes and DOS would not; its
// home limit is the one the DOS build is given.
constexpr config::LookupRules DosRules{'\\', QUILLFEN_DOS_HOME_PATH_CAPACITY};

struct Problem {
    std::string kind;      // a stable name for scripts
    std::string file;      // a path, as check reached it
    std::string what;
    std::string todo;      // what to do, in words
    bool blocking;         // quillfen would fail; else a warning
    std::string command;   // a command that does it, typed as shown; empty when the value is the sysop's to choose
};

// What Checker gathers and Check prints. An optional stays empty when the check did not get as far
// as that value, and JSON then shows null. The closing "ok" line dereferences node, nodeCount and
// nodeFile without a test, so a step that leaves one of them empty must also add a blocking
// problem.
struct CheckReport {
    std::string home;
    std::string homeFrom;
    std::optional<std::string> configFile, nodeFile, baudFile;
    std::optional<int16_t> node, nodeCount;
    std::vector<Problem> problems;
};

// The result points into the string and owns nothing, so the string must outlive it. The length
// comes from size() and not from a terminator, so a NUL inside a name stays part of it.
Text AsText(const std::string& s) { return Text{s.data(), static_cast<uint16_t>(s.size())}; }

// Lets the core join directory and file name, so the check probes the very name the plan means.
// The string is built from the length, which keeps an embedded NUL for WhyNotUsable to find.
std::string NameOf(const config::LookupStep& step) {
    platform::PathString<platform::FileNameCapacity + 1> name;
    config::NameOf(step, name);
    return std::string(name.chars, name.length);
}

// --- what sits at a name -----------------------------------------------------------

struct Entry {
    std::string host;     // the host path quillfen reaches, case-blind match included
    int error = 0;        // lstat's errno; 0: something is there
    struct stat own {};   // the entry itself
    bool link = false;
    std::string target;   // where a link points
    int targetError = 0;  // stat's errno through the link
    struct stat info {};  // what the name leads to
};

// Uses lstat first and stat only for a link, so that a link to nothing is told apart from an empty
// place: the first has error 0 with targetError set, the second has error set. When the name
// cannot be resolved, host stays empty and error is ENAMETOOLONG.
Entry Look(const std::string& name) {
    Entry entry;
    platform::posix::Path path;
    if (!platform::posix::Resolve(name.c_str(), path)) {
        entry.error = ENAMETOOLONG;
        return entry;
    }
    entry.host = path;
    if (lstat(path, &entry.own) != 0) {
        entry.error = errno;
        return entry;
    }
    entry.info = entry.own;
    if (S_ISLNK(entry.own.st_mode)) {
        entry.link = true;
        char target[PATH_MAX];
        // readlink writes no terminator, so the target is built from the returned count. A link
        // that cannot be read shows as "?".
        ssize_t n = readlink(path, target, sizeof target - 1);
        entry.target = n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string("?");
        if (stat(path, &entry.info) != 0) entry.targetError = errno;
    }
    return entry;
}

// Expects the mode of what a link leads to, as stat gives it, because a link's own mode would fall
// through to the last line. WhyNotUsable rules out regular files before it calls this.
const char* KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO (named pipe)";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "a regular file";
}

// The name as the sysop should read it: a link is named with its target.
std::string Shown(const std::string& name, const Entry& entry) {
    std::string shown = Printable(name);
    if (entry.link) shown += " (a symbolic link to " + Printable(entry.target) + ")";
    return shown;
}

// Why quillfen cannot use a name it tried, in the words of the cause, not of the
// DOS error number the cause became.
std::string WhyNotUsable(const std::string& name, bool forWriting) {
    // This test has to come before Look, which passes c_str() on: a name such as "A", NUL, "B"
    // would be looked up as "A", and the answer would be about another file.
    if (name.find('\0') != std::string::npos) return "the name holds a NUL byte, which quillfen never uses";
    Entry entry = Look(name);
    if (entry.error == ENAMETOOLONG) return "the name is too long for the system";
    if (entry.error == EACCES) return "a directory on the way cannot be searched (" + std::string(std::strerror(EACCES)) + ")";
    if (entry.error == ENOTDIR) return "a part of the path is not a directory";
    if (entry.error != 0) {
        // The last slash is kept, so "node1/NODES.TQ2" gives "node1/" and "/NODES.TQ2" gives "/"
        // instead of an empty string. A bare name has the current directory as its parent.
        std::string parent = entry.host.find('/') == std::string::npos ? "." : entry.host.substr(0, entry.host.rfind('/') + 1);
        struct stat dir;
        if (!parent.empty() && stat(parent.c_str(), &dir) != 0) return "its directory " + Printable(parent) + " does not exist";
        return "not found";
    }
    if (entry.link && entry.targetError != 0) {
        return "a symbolic link to " + Printable(entry.target) + ", which " +
               (entry.targetError == ENOENT ? "does not exist" : std::string("cannot be reached: ") + std::strerror(entry.targetError));
    }
    // From here on the judgement is about the file the name leads to, not about the link; the
    // wording "leads to" or "is " tells the reader which of the two it was.
    mode_t mode = entry.info.st_mode;
    std::string what = entry.link ? "leads to " : "is ";
    if (!S_ISREG(mode)) return what + KindOf(mode) + ", not a regular file";
    // The bits are tested apart from access() because root passes access() for writing even on a
    // file of mode 0444, while quillfen still leaves such a file alone.
    if (forWriting && (mode & 0222) == 0) {
        return what + "a read-only file: " + std::strerror(EACCES) +
               " (quillfen never writes a file without write permission bits)";
    }
    if (access(entry.host.c_str(), forWriting ? R_OK | W_OK : R_OK) != 0) return std::strerror(errno);
    // Reached when the name is a regular file and its permissions allow the use, yet the runtime
    // refused it; no closer cause can be read from the file itself.
    return "cannot be opened";
}

// Other entries of the file's directory whose names differ from its own only
// in case, folded as DOS folds them (a-z alone): quillfen takes the name as
// spelled, while a DOS node, or a share served to one, may take any of them.
std::vector<std::string> CaseTwins(const std::string& host) {
    std::vector<std::string> twins;
    const std::string dir = DirectoryOfHost(host).value_or(".");
    // With no slash in the path, rfind gives npos and adding 1 wraps to 0, so the whole string is
    // the name.
    const std::string own = host.substr(host.rfind('/') + 1);
    DIR* entries = opendir(dir.c_str());
    // A directory that may be searched but not listed gives no twins, so the check stays silent
    // about it instead of failing.
    if (entries == nullptr) return twins;
    while (dirent* entry = readdir(entries)) {
        std::string name = entry->d_name;
        if (name != own && platform::posix::SameNameIgnoringCase(name.c_str(), own.c_str())) twins.push_back(name);
    }
    closedir(entries);
    // readdir returns entries in no set order; sorting keeps the warnings the same from run to
    // run.
    std::sort(twins.begin(), twins.end());
    return twins;
}

// --- locks and file systems --------------------------------------------------------

// The process that holds a lock over the bytes, as quillfen names it.
std::string LockHolder(int fd, off_t start, off_t length) {
    char holder[96];
    return platform::posix::FindLockHolder(fd, start, length, holder, sizeof holder) ? std::string(holder) : "";
}

// Whether a program other than this one holds a lock over the bytes, as quillfen
// finds out before each transfer.
bool LockedElsewhere(int fd, off_t start, off_t length) {
    // The braces matter: l_pid must be 0 for the F_OFD commands, or the call fails with EINVAL.
    struct flock probe {};
    // Asking about a write lock finds both readers and writers, since either would conflict with
    // it. The call only asks and takes no lock: the kernel sets l_type to F_UNLCK when nothing is
    // in the way, and otherwise overwrites it with the lock it met.
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = start;
    probe.l_len = length;
    // When the question cannot be answered, the file counts as not locked, so no warning is given.
    if (fcntl(fd, F_OFD_GETLK, &probe) != 0) return false;
    return probe.l_type != F_UNLCK;
}

constexpr long FuseMagic = 0x65735546;

// A file system whose locks stay on this machine, where Linux tells it: a FUSE
// file system takes its locks in this kernel alone unless it says otherwise.
const char* LocalLocksOnly(int fd) {
    struct statfs fs;
    // A null result means "nothing to report", whether the file system is of another type or could
    // not be asked.
    if (fstatfs(fd, &fs) != 0) return nullptr;
    if (static_cast<long>(fs.f_type) == FuseMagic) return "a FUSE file system";
    return nullptr;
}

// --- the check itself --------------------------------------------------------------

// What quillfen's creation of a missing file would give, without creating it:
// 80 when any entry has the name (a dangling link too, which O_EXCL refuses),
// 5 when its directory cannot be written, 3 when it is not there, else 0.
uint16_t ProbeCreation(Text name) {
    const std::string spelled(name.chars, name.length);
    if (spelled.find('\0') != std::string::npos) return platform::ErrPathNotFound;
    Entry entry = Look(spelled);
    if (entry.error == 0) return platform::ErrFileExists;
    if (entry.error == ENAMETOOLONG || entry.error == ENOTDIR) return platform::ErrPathNotFound;
    const std::string dir = DirectoryOfHost(entry.host).value_or(".");
    struct stat info;
    if (stat(dir.c_str(), &info) != 0) return platform::ErrPathNotFound;
    return access(dir.c_str(), W_OK | X_OK) == 0 ? platform::ErrNone : platform::ErrAccessDenied;
}

// One open through the runtime, as quillfen opens: the name joined as the plan
// says, refused whole when it holds a NUL or is too long.
struct RuntimeFile {
    // Opens through the runtime and closes by itself, which the many early returns of Checker rely
    // on. One object may try several names in turn, as Nodes does, as long as a new Open follows
    // only a failed one; otherwise the earlier handle would be lost.
    platform::FileRecord record;
    uint16_t error = 0;
    bool Open(const std::string& name, uint8_t mode) {
        platform::AssignFile(record, AsText(name));
        // The mode belongs to the runtime and not to the record, so it has to be set before the
        // open and stays in force for whatever is opened next.
        platform::SetOpenMode(mode);
        // A record size of 1 makes later positions and counts plain bytes: Config reads
        // ConfigRecordSize records of one byte, and Nodes divides the file's size by
        // NodeRecordSize itself.
        platform::OpenExisting(record, 1);
        error = platform::LastError();
        return error == 0;
    }
    ~RuntimeFile() {
        if (record.open) platform::CloseFile(record);
        platform::LastError();
    }
};

// A word as a shell takes it back: in single quotes unless every character is
// one no shell treats as special.
std::string ShellWord(const std::string& word) {
    const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("/._-+:,@%=", c) != nullptr;
    });
    if (plain) return word;
    std::string quoted = "'";
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// A host path from the root, as a command typed anywhere takes it.
std::string Absolute(const std::string& path) {
    char cwd[PATH_MAX];
    if (path.empty() || path[0] == '/' || getcwd(cwd, sizeof cwd) == nullptr) return path;
    return std::string(cwd) + "/" + path;
}

// tq2 set on the home, which changes the field alone and keeps every other byte.
std::string SetCommand(const std::string& home, const std::string& options) {
    return "tq2 set " + ShellWord(home.empty() ? std::string(".") : home) + " " + options;
}

// The advice for a field whose value is the sysop's to choose.
std::string SetAdvice(const std::string& home, const std::string& option) {
    return "set it with " + SetCommand(home, option);
}

struct Checker {
    CheckReport report;
    std::string homeShown;

    void Add(const std::string& kind, const std::string& file, const std::string& what, const std::string& todo,
             bool blocking, const std::string& command = "") {
        // Every file named as a path from the root: a service's journal does not
        // say where the check ran.
        std::string path = file;
        char cwd[PATH_MAX];
        if (!path.empty() && path[0] != '/' && getcwd(cwd, sizeof cwd) != nullptr) {
            path = Printable(cwd) + "/" + (path == "." ? "" : path);
        }
        report.problems.push_back({kind, path, what, todo, blocking, command});
    }

    // Files the nodes share are written by every node user: one that its group
    // cannot write, in a directory its group can, stops the other users' nodes.
    void GroupWrite(int fd, const std::string& shown, const std::string& kind) {
        struct stat file;
        if (fstat(fd, &file) != 0 || !S_ISREG(file.st_mode) || (file.st_mode & S_IWGRP) != 0) return;
        const std::optional<std::string> dir = DirectoryOfHost(HostPathOfHandle(fd, ""));
        struct stat parent;
        if (!dir || stat(dir->c_str(), &parent) != 0 || (parent.st_mode & S_IWGRP) == 0) return;
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(file.st_mode & 07777));
        Add(kind, shown,
            std::string("not writable by its group (mode ") + mode +
                ") in a directory its group can write: node users other than its owner cannot write it",
            "let the group write it, as every node of the group must", false,
            "chmod g+w " + ShellWord(Absolute(HostPathOfHandle(fd, shown))));
    }

    // A lock another program holds on this node's record, met as a run meets it
    // (the core's answer for the file): waited out, or the end of the run.
    void Locks(int fd, const std::string& shown, int16_t node, uint16_t recordSize, config::HeldRecordAnswer answer) {
        if (node < 0) return;
        off_t start = off_t{node} * recordSize;
        if (!LockedElsewhere(fd, start, recordSize)) return;
        std::string holder = LockHolder(fd, start, recordSize);
        const std::string what = "another program holds a lock on node " + std::to_string(node) + "'s record (bytes " +
                                 std::to_string(start) + "-" + std::to_string(start + recordSize - 1) + ")" +
                                 (holder.empty() ? std::string() : ": " + holder);
        if (answer == config::HeldEndsRunAtOnce) {
            Add("lock-held", shown, what + "; quillfen fails at once with runtime error 033",
                "end that program, or wait until it lets go, before quillfen runs", true);
        } else {
            Add("lock-held", shown, what + "; quillfen waits for it about a minute, then fails",
                "wait for it, or end the program that holds it", false);
        }
    }

    // A lock another program holds where a run's growth of NODES.TQ2 would
    // wait on it (the core's spans for the records found and the count): on the
    // growth's guard, or on the records it adds. The run waits for it about a
    // minute, then fails. The guard first, as a run meets it.
    void GrowthLocks(int fd, const std::string& shown, int32_t records, int16_t nodeCount) {
        const config::GrowthSpans growth = config::GrowthOf(records, nodeCount, config::NodeRecordSize);
        const std::string upTo = "up to node " + std::to_string(nodeCount);
        const struct {
            config::GrowthGuardSpan span;
            std::string where;
        } regions[] = {{growth.guard, "on the guard quillfen takes to add the records " + upTo},
                       {growth.zeros, "where quillfen adds the records " + upTo}};
        for (const auto& region : regions) {
            const config::GrowthGuardSpan& span = region.span;
            if (span.length == 0 || !LockedElsewhere(fd, span.offset, span.length)) continue;
            const std::string holder = LockHolder(fd, span.offset, span.length);
            Add("growth-held", shown,
                "another program holds a lock " + region.where + " (bytes " + std::to_string(span.offset) + "-" +
                    std::to_string(span.offset + span.length - 1) + ")" +
                    (holder.empty() ? std::string() : ": " + holder) +
                    "; quillfen waits for it about a minute, then fails with exit code 2",
                "end that program, or wait until it lets go, before quillfen runs", true);
            return;
        }
    }

    // Wants the host path of the opened file, not the shown text, because CaseTwins splits it into
    // directory and name. Each twin gets its own warning.
    void Twins(const std::string& host, const std::string& shown) {
        for (const std::string& twin : CaseTwins(host)) {
            Add("case-twin", shown,
                "another entry of its directory differs from it only in case (" + Printable(twin) +
                    "): quillfen opens this one, a DOS node or a share served to one may open the other",
                "keep one of them, in capitals as the BBS writes its files", false);
        }
    }

    // A NODES.TQ2 that a later name of the plan would have led to, while an
    // earlier one opened: with NodeDir empty, a stray file in the current
    // directory is taken in place of the home's.
    void Shadowed(int fd, const std::string& shown, const std::string& later) {
        const Entry other = Look(later);
        struct stat opened;
        if (other.error != 0 || !S_ISREG(other.info.st_mode) || fstat(fd, &opened) != 0) return;
        if (opened.st_dev == other.info.st_dev && opened.st_ino == other.info.st_ino) return;
        Add("nodes-shadowed", shown,
            "quillfen takes this NODES.TQ2, found first, and never the one at " + Shown(later, other) +
                ": with no node directory set, the current directory's comes before the home's",
            "run quillfen from the directory the nodes share, or move the stray file away if the other is "
            "the BBS's",
            false);
    }

    void FileSystem(int fd, const std::string& shown) {
        const char* kind = LocalLocksOnly(fd);
        if (kind == nullptr) return;
        Add("local-locks", shown,
            std::string("is on ") + kind +
                ", whose record locks only this machine sees: nodes on other machines that share the file "
                "through it are not held off each other's records",
            "keep the BBS files on a local file system, served to the other machines by Samba", false);
    }

    std::optional<config::ConfigFields> Config(const config::LookupSteps& plan, std::string& homePrefix) {
        const config::LookupRules rules = config::TargetRules();
        config::PlanResult result;
        platform::SetOpenMode(platform::OpenReadWriteDenyNone);
        config::ConfigOutcome outcome = config::OpenConfigFile(plan, result);
        homePrefix = std::string(config::BbsPath.chars, config::BbsPath.length);
        const config::LookupStep& last = plan.step[result.step];
        const std::string name = NameOf(last);
        if (outcome == config::ConfigHomeTooLong) {
            Add("home-too-long", Printable(std::string(last.directory.chars, last.directory.length)),
                "the home path is longer than " + std::to_string(rules.homeCapacity) +
                    " characters: quillfen refuses it",
                "give a shorter path to the home, or a link to it", true);
            return std::nullopt;
        }
        if (outcome == config::ConfigNotFound) {
            std::string tried;
            bool somethingThere = false;
            for (uint8_t i = 0; i <= result.step; ++i) {
                const std::string at = NameOf(plan.step[i]);
                tried += (tried.empty() ? "" : "; ") + Printable(at) + ": " + WhyNotUsable(at, false);
                somethingThere = somethingThere || Look(at).error == 0;
            }
            Add("config-not-found", Printable(name), "not found as a file quillfen can read (" + tried + ")",
                somethingThere ? "put the BBS's configuration there, a regular file of " +
                                     std::to_string(config::ConfigRecordSize) + " bytes"
                               : "give quillfen the home (argument or RIRIR), or make one with tq2 init",
                true);
            return std::nullopt;
        }
        const Entry entry = Look(name);
        const std::string shown = Shown(name, entry);
        if (outcome == config::ConfigWrongSize) {
            Add("config-size", shown,
                "wrong size: " + std::to_string(result.size) + " bytes, not " +
                    std::to_string(config::ConfigRecordSize) + ": quillfen refuses it (Version mismatch)",
                "run the BBS's CONFIG program, which writes the whole record", true);
            return std::nullopt;
        }
        if (outcome == config::ConfigNotOpened) {
            Add("config-unreadable", shown, "cannot be opened for reading: " + WhyNotUsable(name, false),
                "let the BBS's users read it", true);
            return std::nullopt;
        }
        RuntimeFile file;   // closes the core's handle when the check is done with it
        file.record = config::ConfigFile;
        report.configFile = HostPathOfHandle(file.record.handle, entry.host);
        // Named by the file really opened: the plan's spelling may be neither twin.
        Twins(*report.configFile, Shown(*report.configFile, entry));
        uint8_t record[config::ConfigRecordSize];
        platform::SeekRecord(file.record, 0);
        platform::ReadRecords(file.record, record, 1);
        if (uint16_t error = platform::LastError()) {
            Add("config-unreadable", shown, "cannot be read: " + DosErrorText(error),
                "run the BBS's CONFIG program", true);
            return std::nullopt;
        }
        return config::UnpackConfigFields(record);
    }

    // The values of the record, as the core's rules judge them. Returns false when
    // quillfen refuses the record whatever the node file holds.
    bool Values(const config::ConfigFields& f, const std::string& configShown) {
        main::ConfigFindings findings = main::CheckConfigValues(f);
        const std::string& home = report.home;
        // A version quillfen does not read: the bytes are no configuration of
        // this BBS, and what its other fields seem to hold means nothing.
        if (findings.Has(main::FindingVersionTooOld)) {
            Add("config-version", configShown,
                "not a CONFIG.TQ2 of this BBS: " + FindingLine(main::FindingVersionTooOld, f),
                "write it anew with the BBS's CONFIG program, or put the BBS's own CONFIG.TQ2 back "
                "(CONFIG.BAK, where tq2 kept one)",
                true);
            return false;
        }
        // The BBS's CONFIG program writes its directories as names: control
        // bytes in one say the record is something else, and advice to set its
        // fields one by one would make no configuration of it.
        auto named = [](const std::string& dir) {
            return std::all_of(dir.begin(), dir.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x20; });
        };
        const bool foreign = !named(Bytes(f.NodeDir)) || !named(Bytes(f.ChatDir));
        if (foreign) {
            Add("config-foreign", configShown,
                "does not look like a CONFIG.TQ2 of this BBS: its node or chat directory holds control bytes",
                "write it anew with the BBS's CONFIG program, or put the BBS's own CONFIG.TQ2 back", false);
        }
        for (uint8_t i = 0; i < main::FindingCount; ++i) {
            auto finding = static_cast<main::ConfigFinding>(i);
            if (!findings.Has(finding) || finding == main::FindingNodePastCount) continue;
            // Of a foreign record, only what quillfen refuses: the rest is noise.
            if (foreign && main::WeightOf(finding) != main::FindingRefused) continue;
            const std::string what = FindingLine(finding, f);
            std::string todo, kind, command;
            switch (finding) {
                case main::FindingNodeNegative:
                    kind = "node-negative";
                    todo = SetAdvice(home, "--node NUMBER") + ", this node's number from 0 to the node count";
                    break;
                case main::FindingCountNegative:
                    kind = "count-negative";
                    todo = SetAdvice(home, "--nodes COUNT") + ", the number of nodes of the BBS";
                    break;
                case main::FindingSpeedFlagOff:
                    kind = "speed-off";
                    todo = "if the node has a speed to record, " + SetAdvice(home, "--baud RATE");
                    break;
                case main::FindingSpeedCodePastTable:
                    kind = "speed-code";
                    todo = SetAdvice(home, "--baud RATE") + ", a rate of the speed table (tq2 set --help)";
                    break;
                case main::FindingDelayNoClock:
                    kind = "delay-code";
                    todo = SetAdvice(home, "--delay CLOCK") + ": 0 BIOS time of day, 1 MS-DOS clock, 2 BIOS ticks";
                    break;
                default: {
                    bool nodeDir = std::string(main::FindingField(finding)) == "node directory";
                    kind = nodeDir ? "node-dir" : "chat-dir";
                    const std::string dir = nodeDir ? Bytes(f.NodeDir) : Bytes(f.ChatDir);
                    const bool printable = std::all_of(dir.begin(), dir.end(), [](char c) {
                        return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F;
                    });
                    if (printable && !dir.empty() && !EndsInSeparator(dir) &&
                        std::string(main::FindingText(finding)).find("separator") != std::string::npos) {
                        todo = "add the separator";
                        command = SetCommand(home, (nodeDir ? "--node-dir " : "--chat-dir ") + ShellWord(dir + "/"));
                    } else {
                        todo = SetAdvice(home, nodeDir ? "--node-dir DIR/" : "--chat-dir DIR/") +
                               ", a directory as this machine names it";
                    }
                    break;
                }
            }
            Add(kind, configShown, what, todo, main::WeightOf(finding) == main::FindingRefused, command);
        }
        return !findings.Refused();
    }

    void Nodes(const config::ConfigFields& f, const std::string& homePrefix, const std::string& configShown) {
        const config::LookupSteps plan = config::PlanNodeFile(f, AsText(homePrefix));
        RuntimeFile file;
        config::PlanResult result;
        platform::SetOpenMode(platform::OpenReadWriteDenyNone);
        if (!config::OpenThroughPlan(file.record, plan, 1, result)) {
            std::string reasons;
            std::optional<std::string> there;   // the first name that holds something
            for (uint8_t i = 0; i <= result.step; ++i) {
                const std::string at = NameOf(plan.step[i]);
                reasons += (reasons.empty() ? "" : "; ") + Printable(at) + ": " + WhyNotUsable(at, true);
                if (!there && Look(at).error == 0) there = at;
            }
            // Named by the file that is there, else by where quillfen looks first.
            // With no node directory, the home is where the BBS keeps it.
            const std::string first = NameOf(plan.step[f.NodeDir.length == 0 ? plan.count - 1 : 0]);
            const std::string named = there.value_or(first);
            std::string todo, command;
            if (!there) {
                const std::string made = Absolute(Look(first).host);
                const std::optional<std::string> dir = DirectoryOfHost(made);
                struct stat info;
                if (stat(dir.value_or(".").c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
                    todo = "make an empty one: quillfen grows it";
                    command = "touch " + ShellWord(made);
                } else {
                    todo = "make the node directory " + Quoted(Bytes(f.NodeDir)) + " with an empty NODES.TQ2 in it, or " +
                           SetAdvice(report.home, "--node-dir DIR/");
                }
            } else {
                const Entry entry = Look(*there);
                if (entry.link || !S_ISREG(entry.info.st_mode)) {
                    todo = "remove it (" + std::string(entry.link ? "a symbolic link" : KindOf(entry.info.st_mode)) +
                           ") and put the BBS's NODES.TQ2 there, or an empty one: quillfen grows it";
                } else {
                    todo = "let the node's user write it";
                    command = "chmod ug+w " + ShellWord(Absolute(entry.host));
                }
            }
            Add("nodes-unusable", Printable(named), "NODES.TQ2 cannot be opened for reading and writing (" + reasons + ")",
                todo, true, command);
            return;
        }
        const std::string name = NameOf(plan.step[result.step]);
        const Entry entry = Look(name);
        report.nodeFile = HostPathOfHandle(file.record.handle, entry.host);
        const std::string shown = Shown(*report.nodeFile, entry);
        int32_t records = platform::FileSizeInRecords(file.record) / config::NodeRecordSize;
        platform::LastError();
        // quillfen grows the file up to the count, then reads this node's record.
        int32_t afterGrowth = config::RecordsAfterGrowth(records, f.NodeCount);
        if (f.NodeNumber >= afterGrowth) {
            Add("node-past-count", configShown, FindingLine(main::FindingNodePastCount, f),
                "count this node among the nodes, or give it its right number (tq2 set --node)", true,
                SetCommand(report.home, "--nodes " + std::to_string(f.NodeNumber)));
        } else if (main::CheckConfigValues(f).Has(main::FindingNodePastCount)) {
            Add("node-past-count", configShown,
                "node number " + std::to_string(f.NodeNumber) + " is beyond the node count " +
                    std::to_string(f.NodeCount) + ": quillfen finds its record only because NODES.TQ2 already holds " +
                    std::to_string(records) + " records",
                "count this node among the nodes", false, SetCommand(report.home, "--nodes " + std::to_string(f.NodeNumber)));
        }
        Locks(file.record.handle, *report.nodeFile, f.NodeNumber, config::NodeRecordSize, config::NodeRecordHeld);
        GrowthLocks(file.record.handle, *report.nodeFile, records, f.NodeCount);
        Twins(*report.nodeFile, shown);
        if (result.step + 1 < plan.count) Shadowed(file.record.handle, shown, NameOf(plan.step[result.step + 1]));
        GroupWrite(file.record.handle, shown, "group-write");
        FileSystem(file.record.handle, shown);
    }

    // CHAT.TQ2: quillfen does not open it, the BBS does; its directory must be there.
    void Chat(const config::ConfigFields& f) {
        const config::LookupSteps plan = config::PlanChatFile(f);
        std::string dir(plan.step[0].directory.chars, plan.step[0].directory.length);
        // An empty directory gives nothing to look for, and a name with a NUL could not be looked
        // up as it stands.
        if (dir.empty() || dir.find('\0') != std::string::npos) return;
        // Separators at the end are removed, because a search needs a last name to match: "chat/"
        // becomes "chat". One character is kept, so "/" stays the root.
        std::string bare = dir;
        while (bare.size() > 1 && (bare.back() == '/' || bare.back() == '\\')) bare.pop_back();
        platform::FindResult chat = platform::FindFirst(AsText(bare), platform::AttrDirectory);
        platform::LastError();
        // The attribute is tested as well as the error, so an ordinary file of that name does not
        // pass for the directory. This is a warning, as quillfen itself does not need the
        // directory.
        if (chat.error != 0 || (chat.attribute & platform::AttrDirectory) == 0) {
            Add("chat-dir-missing", Printable(NameOf(plan.step[0])),
                "the chat directory " + Quoted(dir) + " does not exist",
                "make it: the BBS creates CHAT.TQ2 there (quillfen itself does not)", false);
        }
    }

    // BAUDRATE.TQ2 through its plan, as a run opens it, with a probe where the
    // run would create it.
    void Baud(const std::optional<config::ConfigFields>& f) {
        const config::LookupSteps plan = config::PlanBaudFile();
        RuntimeFile file;
        config::PlanResult result;
        platform::SetOpenMode(platform::OpenReadWriteDenyNone);
        const bool usable = config::OpenThroughPlan(file.record, plan, main::BaudRecordSize, result, ProbeCreation);
        const std::string name = NameOf(plan.step[result.step]);
        const Entry entry = Look(name);
        if (usable && result.wouldCreate) return;
        if (usable) {
            report.baudFile = HostPathOfHandle(file.record.handle, entry.host);
            const std::string shown = Shown(*report.baudFile, entry);
            if (f) Locks(file.record.handle, *report.baudFile, f->NodeNumber, BaudRecordSize, main::BaudRecordHeld);
            Twins(*report.baudFile, shown);
            GroupWrite(file.record.handle, shown, "group-write");
            FileSystem(file.record.handle, shown);
            return;
        }
        if (entry.error == 0 || entry.link) {
            // There, but not to be opened: quillfen's create-new then finds it
            // there too, and its second open fails the same way.
            const bool notAFile = entry.link || !S_ISREG(entry.info.st_mode);
            Add("baud-unusable", Printable(entry.host.empty() ? name : entry.host),
                (entry.link ? "a symbolic link to " + Printable(entry.target) + ": " : std::string()) +
                    "cannot be opened for writing: " + WhyNotUsable(name, true),
                notAFile ? "remove it (quillfen then makes the file), or run quillfen from another directory"
                         : "let the node's user write it: quillfen writes this node's record into it and keeps the "
                           "others, so it is never made anew",
                true, notAFile ? "" : "chmod ug+w " + ShellWord(Absolute(entry.host)));
        } else {
            Add("baud-uncreatable", name,
                std::string("cannot be created in the current directory: ") + DosErrorText(result.error),
                "run quillfen from a directory the node can write", true);
        }
    }

    void Run(const std::optional<std::string>& argument) {
        const char* riririr = std::getenv("RIRIR");
        const std::string env = riririr ? riririr : "";
        const std::string given = argument.value_or("");
        const Text home = config::ChooseHome(AsText(given), AsText(env));
        report.home = std::string(home.chars, home.length);
        report.homeFrom = !given.empty() ? "argument" : !env.empty() ? "RIRIR" : "current directory";
        homeShown = report.home.empty() ? "the current directory" : Printable(report.home);
        if (config::HomeTooLong(AsText(report.home), DosRules) &&
            !config::HomeTooLong(AsText(report.home), config::TargetRules())) {
            Add("home-dos", report.home.empty() ? std::string(".") : Printable(report.home),
                "the home path has " + std::to_string(report.home.size()) + " characters; QUILLFEN.COM refuses more than " +
                    std::to_string(DosRules.homeCapacity),
                "on DOS, give a shorter home", false);
        }
        std::string homePrefix;
        const config::LookupSteps plan = config::PlanConfigSearch(AsText(report.home), AsText(env), config::TargetRules());
        std::optional<config::ConfigFields> fields = Config(plan, homePrefix);
        if (fields) {
            report.node = fields->NodeNumber;
            report.nodeCount = fields->NodeCount;
            const std::string configShown = Printable(*report.configFile);
            if (Values(*fields, configShown)) Nodes(*fields, homePrefix, configShown);
            Chat(*fields);
        }
        Baud(fields);
    }
};

// A line folded at spaces to fit 80 columns, each further line indented; a
// word longer than the room (a long path) stands on a line of its own.
std::string Folded(const std::string& line, const std::string& indent) {
    constexpr size_t Columns = 80;
    size_t at = std::min(line.find_first_not_of(' '), line.size());
    std::string out, current = line.substr(0, at);
    bool fresh = true;   // nothing but the leading spaces on the line yet
    while (at < line.size()) {
        size_t space = std::min(line.find(' ', at), line.size());
        const std::string word = line.substr(at, space - at);
        at = space + 1;
        if (word.empty()) continue;
        if (!fresh && current.size() + 1 + word.size() > Columns) {
            out += current + "\n";
            current = indent + word;
        } else {
            current += (fresh ? "" : " ") + word;
        }
        fresh = false;
    }
    return out + current + "\n";
}

}  // namespace

int Check(CommandLine& line) {
    auto [json, help, operands] = ParseJsonOptions(line);
    if (help) {
        Print(CheckUsage);
        return ExitDone;
    }
    if (operands.size() > 1) throw UsageError{"check takes at most one home", "check"};
    Checker checker;
    checker.Run(operands.empty() ? std::nullopt : std::optional<std::string>(operands[0]));
    const CheckReport& report = checker.report;
    bool ok = true;
    size_t warnings = 0;
    for (const Problem& p : report.problems) {
        ok = ok && !p.blocking;
        warnings += p.blocking ? 0 : 1;
    }

    const size_t errors = report.problems.size() - warnings;
    if (json) {
        auto text = [](const std::optional<std::string>& s) { return s ? JsonString(*s) : JsonValue(nullptr); };
        auto number = [](const std::optional<int16_t>& n) { return n ? JsonValue(*n) : JsonValue(nullptr); };
        JsonValue problems = JsonValue::array();
        for (const Problem& p : report.problems) {
            problems.push_back(JsonValue{{"file", JsonString(p.file)},
                                         {"problem", JsonString(p.what)},
                                         {"action", JsonString(p.todo)},
                                         {"command", p.command.empty() ? JsonValue(nullptr) : JsonString(p.command)},
                                         {"blocking", p.blocking},
                                         {"kind", JsonString(p.kind)}});
        }
        PrintJson(JsonValue{{"home", JsonString(report.home)},
                            {"home_from", JsonString(report.homeFrom)},
                            {"ok", ok},
                            {"config_file", text(report.configFile)},
                            {"node_number", number(report.node)},
                            {"node_count", number(report.nodeCount)},
                            {"node_file", text(report.nodeFile)},
                            {"baud_file", text(report.baudFile)},
                            {"problems", problems},
                            {"errors", errors},
                            {"warnings", warnings}});
        return ok ? ExitDone : ExitBadContents;
    }
    // As fsck and apt say it: each problem on a line of its own, what to do on
    // the next, a command that does it on one more, and a summary at the end.
    std::ostringstream out;
    for (const Problem& p : report.problems) {
        out << Folded((p.blocking ? "error: " : "warning: ") + Printable(p.file) + ": " + Printable(p.what), "  ");
        out << Folded("  fix: " + Printable(p.todo), "       ");
        if (!p.command.empty()) out << "  run: " << Printable(p.command) << "\n";
    }
    if (ok) {
        out << Folded("ok: quillfen would record node " + std::to_string(*report.node) + " of " +
                          std::to_string(*report.nodeCount) + " (home " +
                          (report.home.empty() ? "." : Printable(report.home)) + ", node file " +
                          Printable(*report.nodeFile) + ")",
                      "  ");
    }
    auto count = [](size_t n, const char* one) { return std::to_string(n) + " " + one + (n == 1 ? "" : "s"); };
    out << count(errors, "error") << ", " << count(warnings, "warning") << ": quillfen "
        << (ok ? "would succeed" : "would fail") << "\n";
    Print(out.str());
    return ok ? ExitDone : ExitBadContents;
}

}  // namespace tq2
