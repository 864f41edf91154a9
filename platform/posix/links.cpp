// The one rule for following symbolic links (links.h), and the opens that keep
// it. The link is checked and read through a descriptor of the link itself, so
// the link that is followed is the one whose owner was compared, even when
// someone replaces it meanwhile.
#include "platform/posix/links.h"
#include "platform/posix/system.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform::posix {
namespace {

// The kernel's own bound on the links of one lookup.
constexpr int MostLinksInAChain = 40;

// A directory as a descriptor of its own, for its owner and its name:
// AT_FDCWD is the current directory, opened here.
int DirectoryDescriptor(int directory) {
    return directory == AT_FDCWD ? posix::sys::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC) : directory;
}

void CloseOwned(int fd, int borrowed) {
    if (fd >= 0 && fd != borrowed && fd != AT_FDCWD) posix::sys::close(fd);
}

// Splits name at its last '/': the directory part goes to directory (empty
// when there is none, "/" for the root), the last component is returned.
const char* SplitLast(const char* name, char (&directory)[PATH_MAX]) {
    const char* slash = nullptr;   // the last '/', by a loop of this file's own rather than strrchr
    for (const char* at = name; *at != '\0'; ++at) {
        if (*at == '/') slash = at;
    }
    if (slash == nullptr) {
        directory[0] = '\0';
        return name;
    }
    size_t length = slash == name ? 1 : static_cast<size_t>(slash - name);
    if (length >= sizeof directory) length = sizeof directory - 1;
    std::memcpy(directory, name, length);
    directory[length] = '\0';
    return slash + 1;
}

// The refused link's name: as the caller gave it for the first link, else the
// directory the system says held it, then its name there.
void NameRefusedLink(LinkRefusal& refusal, int hop, const char* given, int directory, const char* name) {
    if (hop == 0) {
        std::snprintf(refusal.link, sizeof refusal.link, "%s", given);
        return;
    }
    char fdLink[32];
    std::snprintf(fdLink, sizeof fdLink, "/proc/self/fd/%d", directory);
    char held[PATH_MAX];
    ssize_t length = posix::sys::readlink(fdLink, held, sizeof held - 2);
    if (length <= 0) {
        std::snprintf(refusal.link, sizeof refusal.link, "%s", name);
        return;
    }
    if (held[length - 1] != '/') held[length++] = '/';
    size_t nameLength = std::strlen(name);
    if (nameLength > sizeof held - 1 - static_cast<size_t>(length)) nameLength = sizeof held - 1 - static_cast<size_t>(length);
    std::memcpy(held + length, name, nameLength);
    held[static_cast<size_t>(length) + nameLength] = '\0';
    std::memcpy(refusal.link, held, sizeof held);
}

}  // namespace

bool MayFollowLink(uid_t linkOwner, uid_t directoryOwner, uid_t follower) {
    return linkOwner == follower || linkOwner == directoryOwner;
}

LinkFinding InspectLinkAt(int directory, const char* name) {
    LinkFinding finding{0, false, true, 0, 0};
    struct stat link;
    if (posix::sys::fstatat(directory, name, &link, AT_SYMLINK_NOFOLLOW) != 0) {
        finding.error = errno;
        return finding;
    }
    if (!S_ISLNK(link.st_mode)) return finding;
    struct stat holder;
    int status = directory == AT_FDCWD ? posix::sys::stat(".", &holder) : posix::sys::fstat(directory, &holder);
    if (status != 0) {
        finding.error = errno;
        finding.followable = false;
        return finding;
    }
    finding.isLink = true;
    finding.linkOwner = link.st_uid;
    finding.directoryOwner = holder.st_uid;
    finding.followable = MayFollowLink(link.st_uid, holder.st_uid, posix::sys::geteuid());
    return finding;
}

LinkFinding InspectLink(const char* path) {
    char directoryPart[PATH_MAX];
    const char* name = SplitLast(path, directoryPart);
    if (name[0] == '\0') {
        // "dir/" names the directory, through any link: no link of the rule.
        LinkFinding finding{0, false, true, 0, 0};
        struct stat info;
        if (posix::sys::stat(path, &info) != 0) finding.error = errno;
        return finding;
    }
    if (directoryPart[0] == '\0') return InspectLinkAt(AT_FDCWD, name);
    int directory = posix::sys::open(directoryPart, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) return LinkFinding{errno, false, true, 0, 0};
    LinkFinding finding = InspectLinkAt(directory, name);
    posix::sys::close(directory);
    return finding;
}

namespace {
[[gnu::noinline]] int FollowPermittedLinks(int directory, const char* name, int flags, mode_t mode,
                                           LinkRefusal* refusal);

// The name opened without following a link in its last component: a link
// there fails with ELOOP. An O_PATH open would take the link itself, so one
// that did is closed again and fails the same way.
int OpenNotFollowing(int directory, const char* name, int flags, mode_t mode) {
    int fd = posix::sys::openat(directory, name, flags | O_NOFOLLOW, mode);
    if (fd < 0 || (flags & O_PATH) == 0) return fd;
    struct stat info;
    if (posix::sys::fstat(fd, &info) == 0 && S_ISLNK(info.st_mode)) {
        posix::sys::close(fd);
        errno = ELOOP;
        return -1;
    }
    return fd;
}
}  // namespace

int OpenAtFollowingPermittedLinks(int directory, const char* name, int flags, mode_t mode, LinkRefusal* refusal) {
    // The common case, a name that is no link, is this one call.
    int fd = OpenNotFollowing(directory, name, flags, mode);
    if (fd >= 0) return fd;
    // Nothing there is no link to refuse: the record, which the run touches
    // for nothing else, is left as it is.
    if (refusal != nullptr && errno != ENOENT) refusal->refused = false;
    if (errno != ELOOP) return fd;
    return FollowPermittedLinks(directory, name, flags, mode, refusal);
}

// A link, or a loop among the directories above it. Each link of the chain is
// taken as a descriptor, its owner and its directory's owner compared, and its
// target read from that same descriptor. A function of its own: the room for
// a chain's paths is taken only where there is a chain, and the open of a name
// that is no link stays in a frame of a few bytes.
namespace {
[[gnu::noinline]] int FollowPermittedLinks(int directory, const char* name, int flags, mode_t mode,
                                           LinkRefusal* refusal) {
    char directoryPart[PATH_MAX];
    char target[PATH_MAX];
    const char* current = name;
    int base = directory;   // what current is taken from; owned unless it is the caller's
    int result = -1;
    int error = ELOOP;
    for (int hop = 0; hop <= MostLinksInAChain; ++hop) {
        const char* last = SplitLast(current, directoryPart);
        int holder = directoryPart[0] == '\0'
                         ? DirectoryDescriptor(base)
                         : posix::sys::openat(base, directoryPart, O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (holder < 0) {
            error = errno;
            break;
        }
        int link = last[0] == '\0' ? -1 : posix::sys::openat(holder, last, O_PATH | O_NOFOLLOW | O_CLOEXEC);
        struct stat linkInfo;
        struct stat holderInfo;
        if (link < 0 || posix::sys::fstat(link, &linkInfo) != 0 || posix::sys::fstat(holder, &holderInfo) != 0) {
            error = link < 0 && last[0] == '\0' ? ELOOP : errno;
            CloseOwned(link, -1);
            CloseOwned(holder, base);
            break;
        }
        if (!S_ISLNK(linkInfo.st_mode)) {
            // Replaced by a file meanwhile: that file, as the first call would
            // have opened it.
            posix::sys::close(link);
            result = posix::sys::openat(holder, last, flags | O_NOFOLLOW, mode);
            error = errno;
            CloseOwned(holder, base);
            break;
        }
        if (hop == MostLinksInAChain) {
            posix::sys::close(link);
            CloseOwned(holder, base);
            error = ELOOP;
            break;
        }
        uid_t follower = posix::sys::geteuid();
        if (!MayFollowLink(linkInfo.st_uid, holderInfo.st_uid, follower)) {
            if (refusal != nullptr) {
                refusal->refused = true;
                refusal->linkOwner = linkInfo.st_uid;
                refusal->directoryOwner = holderInfo.st_uid;
                refusal->follower = follower;
                NameRefusedLink(*refusal, hop, name, holder, last);
            }
            posix::sys::close(link);
            CloseOwned(holder, base);
            error = EACCES;
            break;
        }
        ssize_t length = posix::sys::readlinkat(link, "", target, sizeof target);
        error = errno;
        posix::sys::close(link);
        if (length < 0 || static_cast<size_t>(length) >= sizeof target) {
            if (length >= 0) error = ENAMETOOLONG;
            CloseOwned(holder, base);
            break;
        }
        target[length] = '\0';
        // The target is taken from the directory that holds the link, as the
        // kernel takes it; that directory is now the base.
        if (holder != base) {
            CloseOwned(base, directory);
            base = holder;
        }
        result = OpenNotFollowing(base, target, flags, mode);
        error = errno;
        if (result >= 0 || error != ELOOP) break;
        current = target;
    }
    CloseOwned(base, directory);
    if (result < 0) errno = error;
    return result;
}
}  // namespace

void DescribeUser(uid_t user, char* text, size_t size) {
    if (size == 0) return;
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[1024];
    if (getpwuid_r(user, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
        std::snprintf(text, size, "%s (uid %u)", found->pw_name, static_cast<unsigned>(user));
    } else {
        std::snprintf(text, size, "uid %u", static_cast<unsigned>(user));
    }
}

}  // namespace platform::posix

namespace platform::posix {

void DescribeLinkRefusal(uid_t linkOwner, uid_t directoryOwner, char* text, size_t size) {
    char link[160];
    char directory[160];
    DescribeUser(linkOwner, link, sizeof link);
    DescribeUser(directoryOwner, directory, sizeof directory);
    std::snprintf(text, size,
                  "not following a symbolic link owned by %s: only a link of this user or of the directory's owner, "
                  "%s, is followed",
                  link, directory);
}

}  // namespace platform::posix
