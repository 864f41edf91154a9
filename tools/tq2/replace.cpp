#include "tools/tq2/replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "bbs/config/config_record.h"
#include "platform/posix/files.h"
#include "platform/posix/links.h"
#include "tools/tq2/output.h"
#include "tools/tq2/reach.h"

namespace tq2 {

namespace {

[[noreturn]] void Fail(const std::string& what, int error) {
    throw Failure{ExitNoFile, what + ": " + std::strerror(error)};
}

void NoAlarm(int) {}

// The directory's edit lock, held until this goes. flock on the directory
// itself: it needs no file of its own that a node user could plant or that a
// DOS sysop would find, it is there before CONFIG.TQ2 is, and it covers the
// whole directory, CONFIG.BAK and the edit's own names included. quillfen
// takes only region locks on files, which Linux keeps apart from these.
class EditLock {
public:
    explicit EditLock(const Place& place) {
        struct sigaction wake {};
        wake.sa_handler = NoAlarm;   // no SA_RESTART: the alarm ends the wait with EINTR
        struct sigaction saved {};
        sigaction(SIGALRM, &wake, &saved);
        alarm(EditLockWaitSeconds);
        int locked = flock(place.directory.get(), LOCK_EX);
        int error = errno;
        alarm(0);
        sigaction(SIGALRM, &saved, nullptr);
        const std::string where = place.directoryPath.empty() ? "." : place.directoryPath;
        if (locked != 0 && error == EINTR) {
            throw Failure{ExitNoFile, where + ": another edit of this directory has held its edit lock for " +
                                          std::to_string(EditLockWaitSeconds) +
                                          " s (another tq2 set or init --force, or a program holding a lock on the "
                                          "directory); nothing was changed"};
        }
        if (locked != 0) Fail(where + ": cannot take the edit lock", error);
    }
};

// The name an entry already has in the directory in any case, as quillfen
// would find it, else name as given.
std::string SpelledAsThere(const Place& place, const char* name) {
    int fd = ::openat(place.directory.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* directory = fd < 0 ? nullptr : fdopendir(fd);
    if (directory == nullptr) {
        if (fd >= 0) ::close(fd);
        return name;
    }
    std::string found = name;
    while (const dirent* entry = readdir(directory)) {
        if (std::strcmp(entry->d_name, name) == 0) {
            found = name;
            break;
        }
        if (platform::posix::SameNameIgnoringCase(entry->d_name, name)) found = entry->d_name;
    }
    closedir(directory);
    return found;
}

void WriteAll(int fd, const uint8_t* bytes, size_t count, const std::string& what) {
    while (count > 0) {
        ssize_t n = ::write(fd, bytes, count);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) Fail(what + ": write failed", errno);
        bytes += n;
        count -= static_cast<size_t>(n);
    }
}

// A new file in the place's directory, unnamed until it is linked in under
// name; where the file system has no unnamed files (O_TMPFILE), under name from
// the start. Removed again unless it was renamed or kept.
class NewFile {
public:
    NewFile(const Place& place, const char* name) : place_(place), name_(name) {
        fd_ = Descriptor(::openat(place.directory.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
        if (!fd_.open() && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
            fd_ = Descriptor(::openat(place.directory.get(), name,
                                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
            named_ = fd_.open();
        }
        if (!fd_.open()) {
            Fail((place.directoryPath.empty() ? std::string(".") : place.directoryPath) + ": cannot make a file there",
                 errno);
        }
    }
    ~NewFile() {
        if (named_) ::unlinkat(place_.directory.get(), name_, 0);
    }
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    void Write(const std::vector<uint8_t>& bytes) { WriteAll(fd_.get(), bytes.data(), bytes.size(), Shown()); }

    // The owner, group and permissions of the file it replaces, set before
    // the new file has a name. A user who may not give them (another's file)
    // gets no file handed over to it: the edit is refused.
    void TakeOwnerAndModeOf(const struct stat& old, const std::string& oldPath) {
        if (::fchown(fd_.get(), old.st_uid, old.st_gid) != 0) {
            if (errno != EPERM) Fail(Shown() + ": cannot set its owner and group", errno);
            throw Failure{ExitNoFile, oldPath + ": it belongs to " + UserAndGroup(old) +
                                          ", which tq2 running as this user cannot give the new file; it replaces "
                                          "a file only with one of the same owner and group (run it as that user, "
                                          "or as root); nothing was changed"};
        }
        if (::fchmod(fd_.get(), old.st_mode & 07777) != 0) Fail(Shown() + ": cannot set its permissions", errno);
    }

    // What a file created afresh gets: read and write for all, less the umask.
    void TakeNewFileMode() {
        mode_t mask = ::umask(0);
        ::umask(mask);
        if (::fchmod(fd_.get(), 0666 & ~mask) != 0) Fail(Shown() + ": cannot set its permissions", errno);
    }

    void Flush() {
        if (::fsync(fd_.get()) != 0) Fail(Shown() + ": cannot flush it to the disk", errno);
    }

    // Under its name in the directory.
    void LinkIn() {
        if (named_) return;
        // AT_EMPTY_PATH needs a capability most users lack; the descriptor's
        // name under /proc serves everyone else.
        int linked = ::linkat(fd_.get(), "", place_.directory.get(), name_, AT_EMPTY_PATH);
        if (linked != 0) {
            const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
            linked = ::linkat(AT_FDCWD, self.c_str(), place_.directory.get(), name_, AT_SYMLINK_FOLLOW);
        }
        if (linked != 0) Fail(Shown() + ": cannot link the new file in", errno);
        named_ = true;
    }

    void RenameOver(const std::string& name) {
        if (::renameat(place_.directory.get(), name_, place_.directory.get(), name.c_str()) != 0) {
            Fail(place_.PathOf(name) + ": cannot replace it", errno);
        }
        named_ = false;
    }

    // Left under its name, for the caller to rename or remove.
    void Keep() { named_ = false; }

    static std::string UserAndGroup(const struct stat& info);

private:
    std::string Shown() const { return place_.PathOf(name_); }

    const Place& place_;
    const char* name_;
    Descriptor fd_;
    bool named_ = false;
};

std::string NewFile::UserAndGroup(const struct stat& info) {
    char user[200];
    platform::posix::DescribeUser(info.st_uid, user, sizeof user);
    struct group entry;
    struct group* found = nullptr;
    std::vector<char> buffer(16384);
    std::string group = "gid " + std::to_string(info.st_gid);
    if (getgrgid_r(info.st_gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        group = std::string(found->gr_name) + " (" + group + ")";
    }
    return std::string(user) + ", group " + group;
}

void FlushDirectory(const Place& place) {
    // A file system that cannot flush a directory (EINVAL) still holds the
    // rename; any other failure says the rename may not last.
    if (::fsync(place.directory.get()) != 0 && errno != EINVAL) {
        Fail((place.directoryPath.empty() ? "." : place.directoryPath) + ": cannot flush the directory to the disk", errno);
    }
}

// The old file under EditOldName until the new one is in place: a second name
// for the same file where the file system allows it, else a copy of it.
void KeepOldFile(const Place& place, int old, const struct stat& info) {
    if (::linkat(place.directory.get(), place.name.c_str(), place.directory.get(), EditOldName, 0) == 0) return;
    if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK) Fail(place.Path() + ": cannot keep it", errno);
    std::vector<uint8_t> bytes;
    uint8_t buffer[8192];
    for (off_t at = 0;;) {
        ssize_t n = ::pread(old, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) Fail(place.Path() + ": read failed", errno);
        if (n == 0) break;
        bytes.insert(bytes.end(), buffer, buffer + n);
        at += n;
    }
    NewFile copy(place, EditOldName);
    copy.Write(bytes);
    copy.TakeOwnerAndModeOf(info, place.Path());
    copy.Flush();
    copy.LinkIn();
    copy.Keep();
}

// Removes EditOldName unless it was renamed into place.
struct OldFileName {
    const Place& place;
    bool kept = false;
    ~OldFileName() {
        if (kept) ::unlinkat(place.directory.get(), EditOldName, 0);
    }
};

std::vector<uint8_t> ReadStart(int fd, size_t count, const std::string& path) {
    std::vector<uint8_t> bytes(count);
    size_t got = 0;
    while (got < count) {
        ssize_t n = ::pread(fd, bytes.data() + got, count - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) Fail(path + ": read failed", errno);
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

}  // namespace

void EditConfig(const std::string& configFile, const RecordEdit& edit) {
    platform::posix::Path host;
    if (!platform::posix::Resolve(configFile.c_str(), host)) {
        throw Failure{ExitNoFile, configFile + ": " + DosErrorText(platform::ErrPathNotFound)};
    }
    const Place place = Reach(host, Purpose::Changing);
    const std::string path = place.Path();
    if (place.name.empty()) throw Failure{ExitNoFile, path + ": not a regular file"};
    EditLock lock(place);
    // What a killed edit left, certainly no other edit's now.
    ::unlinkat(place.directory.get(), EditNewName, 0);
    ::unlinkat(place.directory.get(), EditOldName, 0);

    // The file as it is now, under the lock: opened for writing, because only
    // a file this user could write in place is replaced. No write bits is
    // DOS's read-only attribute, which holds even for root.
    std::optional<CurrentConfig> current;
    Descriptor old;
    struct stat info;
    if (fstatat(place.directory.get(), place.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(info.st_mode)) throw Failure{ExitNoFile, path + ": not a regular file"};
        if ((info.st_mode & 0222) == 0) Fail(path, EACCES);
        old = Descriptor(::openat(place.directory.get(), place.name.c_str(),
                                  O_RDWR | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        if (!old.open()) Fail(path, errno);
        if (fstat(old.get(), &info) != 0) Fail(path, errno);
        if (!S_ISREG(info.st_mode)) throw Failure{ExitNoFile, path + ": not a regular file"};
        current = CurrentConfig{static_cast<uintmax_t>(info.st_size),
                                ReadStart(old.get(), bbs::config::ConfigRecordSize + 1, path)};
    } else if (errno != ENOENT) {
        Fail(path, errno);
    }
    const std::vector<uint8_t> record = edit(current ? &*current : nullptr, path);

    NewFile next(place, EditNewName);
    next.Write(record);
    if (current) {
        next.TakeOwnerAndModeOf(info, path);
    } else {
        next.TakeNewFileMode();
    }
    next.Flush();

    OldFileName oldName{place};
    if (current) {
        KeepOldFile(place, old.get(), info);
        oldName.kept = true;
    }
    next.LinkIn();
    next.RenameOver(place.name);
    FlushDirectory(place);
    // Only now, with the new file in place for good, does the backup change.
    if (current) {
        const std::string backup = SpelledAsThere(place, ConfigBackupName);
        if (::renameat(place.directory.get(), EditOldName, place.directory.get(), backup.c_str()) != 0) {
            Fail(path + " was replaced, but the old file could not be kept as " + place.PathOf(backup), errno);
        }
        oldName.kept = false;
        FlushDirectory(place);
    }
}

}  // namespace tq2
