/*
 * Turns a host path into an open directory descriptor plus a name inside it, resolving each
 * component and each symbolic link itself instead of leaving that to the kernel. A Walk keeps a
 * queue of components still to visit and a stack of the directories already opened; a link's
 * target is put at the front of the queue and walked like the rest. When the purpose is changing,
 * each directory is judged by its owner and mode before the walk goes below it. Reach stops at the
 * last component, which may be missing, while ReachMakingDirectories creates what is missing and
 * ends inside the last directory. Rule violations and system errors leave as a Failure.
 */
#include "tools/tq2/reach.h"

#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <vector>

#include "platform/posix/links.h"
#include "tools/tq2/output.h"

namespace tq2 {

// Closes the descriptor held so far before taking the other's. Without the self test, assigning an
// object to itself would close the descriptor it is meant to keep.
Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    if (this != &other) {
        Reset();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

// Going back to -1 makes a second Reset, or the destructor after it, harmless; the old number may
// by then belong to another open file.
void Descriptor::Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

namespace {

// The kernel's own bound on the links of one lookup.
constexpr int MostLinks = 40;

// An empty directory stands for the current one and adds nothing; "/" and "etc" give "/etc", "a"
// and "b" give "a/b".
std::string Joined(const std::string& directory, const std::string& name) {
    if (directory.empty()) return name;
    return directory.back() == '/' ? directory + name : directory + "/" + name;
}

[[noreturn]] void Fail(const std::string& what, int error) {
    throw Failure{ExitNoFile, what + ": " + std::strerror(error)};
}

std::string UserName(uid_t user) {
    char text[200];
    platform::posix::DescribeUser(user, text, sizeof text);
    return text;
}

// Gives a form like "staff (gid 50)", or just "gid 50" when the group has no entry or the lookup
// fails.
std::string GroupName(gid_t group) {
    struct group entry;
    struct group* found = nullptr;
    std::vector<char> buffer(16384);
    if (getgrgid_r(group, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        return std::string(found->gr_name) + " (gid " + std::to_string(group) + ")";
    }
    return "gid " + std::to_string(group);
}

// A user's own group, as Debian makes one for each user: the user's primary
// group, with no other member named in it. Its members are that user alone,
// so its write permission gives nobody else anything.
bool GroupOfThisUserAlone(gid_t group) {
    if (group != getegid()) return false;
    struct passwd user;
    struct passwd* me = nullptr;
    std::vector<char> userBuffer(16384);
    // A failed lookup, here or for the group below, answers false: a group that cannot be examined
    // counts as shared.
    if (getpwuid_r(geteuid(), &user, userBuffer.data(), userBuffer.size(), &me) != 0 || me == nullptr) return false;
    struct group entry;
    struct group* found = nullptr;
    std::vector<char> buffer(65536);
    if (getgrgid_r(group, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return false;
    // An empty member list passes, as does one that names only this user; the first other name
    // ends the test.
    for (char** member = found->gr_mem; *member != nullptr; ++member) {
        if (std::strcmp(*member, me->pw_name) != 0) return false;
    }
    return true;
}

// Who other than this user and root may rename, remove or replace what the
// directory holds; empty when nobody may.
std::string OthersWhoMayChange(const struct stat& directory) {
    // The order matters. A foreign owner is refused first, since the sticky bit does not restrain
    // a directory's owner. The sticky bit then settles the matter before the write bits are read:
    // a root-owned directory of mode 1777 passes, one of mode 0777 does not.
    const uid_t me = geteuid();
    if (directory.st_uid != me && directory.st_uid != 0) return "it belongs to " + UserName(directory.st_uid);
    if ((directory.st_mode & S_ISVTX) != 0) return "";
    if ((directory.st_mode & S_IWOTH) != 0) return "every user may write it";
    if ((directory.st_mode & S_IWGRP) != 0 && directory.st_gid != 0 && !GroupOfThisUserAlone(directory.st_gid)) {
        return "the group " + GroupName(directory.st_gid) + " may write it";
    }
    return "";
}

// One directory on the way: info was read through fd itself, so the owner and mode judged belong
// to the directory that is then used.
struct Step {
    Descriptor fd;   // O_PATH
    std::string path;
    struct stat info;
};

// The steps of one lookup. After construction steps_ is never empty, its last entry being the
// current directory. The caller takes components off pending and decides for each whether to go
// Up, Down or Follow.
class Walk {
public:
    Walk(const std::string& hostPath, Purpose purpose) : purpose_(purpose) {
        Expand(hostPath);
        Start(!hostPath.empty() && hostPath[0] == '/');
    }

    // The components still to walk, the first of them next.
    std::deque<std::string> pending;

    Step& top() { return steps_.back(); }

    // One directory further down, or up for "..". False when the component
    // is missing.
    void Down(const std::string& component, Descriptor entry, const struct stat& info) {
        Step next{std::move(entry), Joined(top().path, component), info};
        // Catches a plain file used as a directory, as in "file/x".
        if (!S_ISDIR(info.st_mode)) Fail(next.path, ENOTDIR);
        Judge(next);
        steps_.push_back(std::move(next));
    }

    void Up() {
        if (steps_.size() > 1) {
            // Goes back to the descriptor the walk came through, already judged, instead of asking
            // the kernel for "..", which could lead elsewhere if the directory had been moved
            // meanwhile.
            steps_.pop_back();
            return;
        }
        // Above where the walk began: that directory is one to judge as well.
        Descriptor parent(::openat(top().fd.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        Step next{std::move(parent), Joined(top().path, ".."), {}};
        if (!next.fd.open() || fstat(next.fd.get(), &next.info) != 0) Fail(next.path, errno);
        Judge(next);
        // Replaces the only step rather than adding one, so the parent becomes the new start and a
        // further ".." climbs again from there.
        steps_.back() = std::move(next);
    }

    // The entry at component in the current directory, taken as itself: a link
    // is opened as the link. Its descriptor is closed when there is none.
    Descriptor Entry(const std::string& component, struct stat& info) {
        // When this open fails, the callers read errno to tell a missing entry from other errors.
        Descriptor entry(::openat(top().fd.get(), component.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (entry.open() && fstat(entry.get(), &info) != 0) Fail(Joined(top().path, component), errno);
        return entry;
    }

    // A link at component: its target is walked in its place, from the
    // directory that holds it, or from the root.
    void Follow(const std::string& component, const Descriptor& link, const struct stat& info) {
        const std::string path = Joined(top().path, component);
        if (!platform::posix::MayFollowLink(info.st_uid, top().info.st_uid, geteuid())) {
            char why[512];
            platform::posix::DescribeLinkRefusal(info.st_uid, top().info.st_uid, why, sizeof why);
            throw Failure{ExitNoFile, path + ": " + why + " (the kernel's fs.protected_symlinks rule); nothing was changed"};
        }
        // Counted over the whole walk, so links that lead to each other end with ELOOP at the
        // 41st.
        if (++links_ > MostLinks) Fail(path, ELOOP);
        char target[PATH_MAX];
        // The empty name reads the link through its own descriptor, so the target comes from the
        // very link whose owner was checked.
        ssize_t length = readlinkat(link.get(), "", target, sizeof target);
        if (length < 0) Fail(path, errno);
        // readlinkat cuts a long target short without an error; a completely filled buffer is
        // therefore treated as too long.
        if (static_cast<size_t>(length) >= sizeof target) Fail(path, ENAMETOOLONG);
        const std::string to(target, static_cast<size_t>(length));
        if (to.empty()) Fail(path, ENOENT);
        // With "f" still pending, a target "../y/z" makes the queue "..", "y", "z", "f". A
        // relative target leaves steps_ alone, so it continues from the directory holding the
        // link.
        Expand(to);
        if (to[0] == '/') Start(true);
    }

    Place Here(const std::string& name) {
        Place place;
        // The walk's O_PATH descriptors cannot be locked or flushed, so "." is opened again for
        // reading. A Changing walk fails if that is not permitted; a Reading one falls back to
        // O_PATH, which still serves to open files in a directory that may be searched but not
        // listed.
        place.directory = Descriptor(::openat(top().fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!place.directory.open() && purpose_ == Purpose::Changing) Fail(top().path.empty() ? "." : top().path, errno);
        if (!place.directory.open()) place.directory = Descriptor(::openat(top().fd.get(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
        place.directoryInfo = top().info;
        place.directoryPath = top().path;
        place.name = name;
        return place;
    }

private:
    // Empty and "." components are dropped and ".." is kept: "a//./b/" gives "a", "b". The closing
    // slash is lost here, which is why Reach looks at the path itself for it.
    void Expand(const std::string& path) {
        std::deque<std::string> components;
        size_t at = 0;
        while (at <= path.size()) {
            size_t slash = path.find('/', at);
            if (slash == std::string::npos) slash = path.size();
            std::string component = path.substr(at, slash - at);
            if (!component.empty() && component != ".") components.push_back(component);
            at = slash + 1;
        }
        pending.insert(pending.begin(), components.begin(), components.end());
    }

    void Start(bool fromRoot) {
        steps_.clear();
        Step start{Descriptor(::open(fromRoot ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC)), fromRoot ? "/" : "", {}};
        if (!start.fd.open() || fstat(start.fd.get(), &start.info) != 0) Fail(fromRoot ? "/" : ".", errno);
        // The starting directory is held to the same rule, since a change to its entries could
        // redirect everything below.
        Judge(start);
        steps_.push_back(std::move(start));
    }

    void Judge(const Step& directory) const {
        if (purpose_ != Purpose::Changing) return;
        const std::string others = OthersWhoMayChange(directory.info);
        if (others.empty()) return;
        throw Failure{ExitNoFile, (directory.path.empty() ? std::string(".") : directory.path) +
                                      ": not changing anything below a directory another user may change: " + others +
                                      " and it has no sticky bit, so what it holds may be renamed or replaced under "
                                      "tq2; nothing was changed"};
    }

    Purpose purpose_;
    std::vector<Step> steps_;
    int links_ = 0;
};

}  // namespace

std::string Place::Path() const { return PathOf(name); }

std::string Place::PathOf(const std::string& other) const { return Joined(directoryPath, other); }

Place Reach(const std::string& hostPath, Purpose purpose) {
    Walk walk(hostPath, purpose);
    while (!walk.pending.empty()) {
        const std::string component = walk.pending.front();
        walk.pending.pop_front();
        if (component == "..") {
            walk.Up();
            // A path ending in ".." names a directory already open, so there is no name left to
            // give.
            if (walk.pending.empty()) return walk.Here("");
            continue;
        }
        // Must be read before Follow, which refills pending; a link in last place can thus lead to
        // a target whose own last component is missing.
        const bool last = walk.pending.empty();
        struct stat info;
        Descriptor entry = walk.Entry(component, info);
        if (!entry.open()) {
            if (errno == ENOENT && last) return walk.Here(component);
            Fail(Joined(walk.top().path, component), errno);
        }
        if (S_ISLNK(info.st_mode)) {
            walk.Follow(component, entry, info);
            continue;
        }
        if (last && !S_ISDIR(info.st_mode)) return walk.Here(component);
        // The closing slash decides for a directory: "/srv/bbs" gives "bbs" in "/srv", while
        // "/srv/bbs/" goes inside and gives an empty name.
        if (last && hostPath.back() != '/') return walk.Here(component);
        walk.Down(component, std::move(entry), info);
    }
    return walk.Here("");
}

Place ReachMakingDirectories(const std::string& hostPath) {
    Walk walk(hostPath, Purpose::Changing);
    while (!walk.pending.empty()) {
        const std::string component = walk.pending.front();
        walk.pending.pop_front();
        if (component == "..") {
            walk.Up();
            continue;
        }
        struct stat info;
        Descriptor entry = walk.Entry(component, info);
        if (!entry.open() && errno == ENOENT) {
            // EEXIST is accepted because another process may have made the entry since the look
            // above. Whatever stands there is then opened anew and passes the same link and
            // directory checks as an entry found at first.
            if (mkdirat(walk.top().fd.get(), component.c_str(), 0777) != 0 && errno != EEXIST) {
                throw Failure{ExitNoFile, Joined(walk.top().path, component) + ": cannot make the directory: " +
                                              std::strerror(errno)};
            }
            entry = walk.Entry(component, info);
        }
        if (!entry.open()) Fail(Joined(walk.top().path, component), errno);
        if (S_ISLNK(info.st_mode)) {
            walk.Follow(component, entry, info);
            continue;
        }
        walk.Down(component, std::move(entry), info);
    }
    return walk.Here("");
}

}  // namespace tq2
