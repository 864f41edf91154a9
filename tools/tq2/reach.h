// How tq2 reaches a file it reads or changes. The BBS's directories are shared
// by several users and tq2 is often run by root, so a name another user can
// redirect (a link planted in a file's place, a directory renamed or swapped
// for a link between two steps) would take root's write anywhere on the
// system. A path is therefore walked one component at a time, each directory
// opened from the descriptor of the one before without following a link, and
// whatever is done to the file afterwards (open, create, link, rename, flush,
// lock) is done in the descriptor of the directory that holds it, never by
// its name again:
//
// - a symbolic link on the way, or in the file's own place, is followed only
//   as the posix backend's rule allows (platform/posix/links.h): it belongs to
//   the user running tq2 or to the owner of the directory that holds it;
// - when tq2 means to change something, every directory on the way must be
//   one no other user can change: owned by this user or by root, and neither
//   writable by every user nor by a group (other than root's, or this user's
//   own group of one) unless it has the sticky bit, under which each user may
//   rename or remove only its own entries. logrotate refuses a directory
//   writable by a group in the same way.
//
// Names are found before the walk as quillfen finds them, through the posix
// backend (files.h): the walk takes a host path that is already spelled as
// the directory spells it.
#pragma once

#include <sys/stat.h>

#include <string>

namespace tq2 {

// An open descriptor, closed when it goes.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { Reset(); }
    Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    bool open() const { return fd_ >= 0; }
    void Reset();

private:
    int fd_ = -1;
};

enum class Purpose {
    Reading,    // links under the rule
    Changing,   // links under the rule, and no directory another user may change
};

// The directory that holds a file, open, and the file's name in it. name is
// never a link: a link in the file's place was followed to the file it leads
// to (which may be missing), or refused.
struct Place {
    Descriptor directory;        // opened for reading, so it may be locked and flushed
    struct stat directoryInfo;
    std::string directoryPath;   // as walked, for messages; empty: the current directory
    std::string name;

    std::string Path() const;
    // Another name in the same directory, for messages.
    std::string PathOf(const std::string& other) const;
};

// Walks host path to its last component, which need not exist. Ends the
// command (exit 3) with a message naming the link or the directory the rules
// refuse, or the component that cannot be reached.
Place Reach(const std::string& hostPath, Purpose purpose);

// The directory host path names, every component of it a directory, made
// (mode 0777 less the umask) where missing.
Place ReachMakingDirectories(const std::string& hostPath);

}  // namespace tq2
