#include "tools/tq2/replace.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/posix/files.h"
#include "tools/tq2/files.h"
#include "tools/tq2/output.h"

namespace tq2 {

namespace {

// The host path of a DOS name: the existing spelling in any case, else as given.
std::string Resolved(const std::string& name) {
    platform::posix::Path path;
    if (!platform::posix::Resolve(name.c_str(), path)) {
        throw Failure{ExitNoFile, name + ": " + DosErrorText(platform::ErrPathNotFound)};
    }
    return path;
}

[[noreturn]] void Fail(const std::string& what, int error) {
    throw Failure{ExitNoFile, what + ": " + std::strerror(error)};
}

// A file being written under a temporary name in the directory it will be
// renamed in; removed unless it was renamed.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::string& directory) {
        // A name DOS could hold as well, in case the directory is shared with it.
        std::string pattern = directory + "/TQXXXXXX.TMP";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        fd_ = mkostemps(name.data(), 4, O_CLOEXEC);
        if (fd_ < 0) Fail(directory + ": cannot make a file there", errno);
        name_ = name.data();
    }
    ~TemporaryFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!renamed_) ::unlink(name_.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    void Write(const uint8_t* bytes, size_t count) {
        while (count > 0) {
            ssize_t n = ::write(fd_, bytes, count);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) Fail(name_ + ": write failed", errno);
            bytes += n;
            count -= static_cast<size_t>(n);
        }
    }

    // The permissions and group of the file it replaces; a group the user is
    // not in is left as the system gives it.
    void TakeModeOf(const struct stat& old) {
        if (::fchmod(fd_, old.st_mode & 07777) != 0) Fail(name_ + ": cannot set its permissions", errno);
        if (::fchown(fd_, static_cast<uid_t>(-1), old.st_gid) != 0 && errno != EPERM) {
            Fail(name_ + ": cannot set its group", errno);
        }
    }

    // What a file created afresh gets: read and write for all, less the umask.
    void TakeNewFileMode() {
        mode_t mask = ::umask(0);
        ::umask(mask);
        if (::fchmod(fd_, 0666 & ~mask) != 0) Fail(name_ + ": cannot set its permissions", errno);
    }

    // Flushed to the disk and closed, then renamed over target.
    void RenameOver(const std::string& target) {
        if (::fsync(fd_) != 0) Fail(name_ + ": cannot flush it to the disk", errno);
        int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) Fail(name_ + ": write failed", errno);
        if (::rename(name_.c_str(), target.c_str()) != 0) Fail(target + ": cannot replace it", errno);
        renamed_ = true;
    }

private:
    std::string name_;
    int fd_ = -1;
    bool renamed_ = false;
};

// The old file's bytes, copied as they are into CONFIG.BAK beside it.
void KeepBackup(const std::string& file, const struct stat& info, const std::string& directory) {
    int in = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (in < 0) Fail(file + ": cannot read it to keep a copy", errno);
    TemporaryFile backup(directory);
    uint8_t buffer[8192];
    for (;;) {
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int error = errno;
            ::close(in);
            Fail(file + ": read failed", error);
        }
        if (n == 0) break;
        backup.Write(buffer, static_cast<size_t>(n));
    }
    ::close(in);
    backup.TakeModeOf(info);
    backup.RenameOver(Resolved(directory + "/" + ConfigBackupName));
}

void FlushDirectory(const std::string& directory) {
    int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    // The rename is done either way; a file system that cannot flush a
    // directory still holds it.
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

void ReplaceConfig(const std::string& configFile, const std::vector<uint8_t>& record) {
    std::string target = Resolved(configFile);
    std::optional<struct stat> old;
    struct stat info;
    if (::stat(target.c_str(), &info) == 0) {
        if (!S_ISREG(info.st_mode)) throw Failure{ExitNoFile, target + ": not a regular file"};
        // Renaming needs only the directory; the file is replaced only where it
        // could have been written in place. No write bits is DOS's read-only
        // attribute, which holds even for root.
        if ((info.st_mode & 0222) == 0 || ::access(target.c_str(), W_OK) != 0) {
            throw Failure{ExitNoFile, target + ": " + DosErrorText(platform::ErrAccessDenied)};
        }
        char real[PATH_MAX];
        if (::realpath(target.c_str(), real) == nullptr) Fail(target, errno);
        target = real;
        old = info;
    } else if (errno != ENOENT) {
        Fail(target, errno);
    }
    const std::string directory = DirectoryOfHost(target).value_or(".");
    if (old) KeepBackup(target, *old, directory);

    TemporaryFile next(directory);
    next.Write(record.data(), record.size());
    if (old) next.TakeModeOf(*old);
    else next.TakeNewFileMode();
    next.RenameOver(target);
    FlushDirectory(directory);
}

}  // namespace tq2
