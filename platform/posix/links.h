// Which symbolic links the BBS's programs follow. The nodes of one BBS share
// directories, each node as a user of its own, so a link in a BBS file's place
// may have been planted by another user, to lead this one's writes out of the
// BBS. A link is followed only when it belongs to the user following it (the
// effective user) or to the owner of the directory that holds it: a link the
// sysop made in the sysop's own directory works; one a node user planted in a
// directory it may only write to does not. It is the kernel's rule for shared
// directories (fs.protected_symlinks), kept here in every directory, since the
// BBS's are group-writable rather than world-writable and the kernel leaves
// those alone.
//
// One rule for quillfen and tq2 alike; both ask it here. Plain C calls and
// plain records: no allocation, no C++ library.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <climits>
#include <cstddef>

namespace platform::posix {

// The rule itself, on owners alone: whether follower may follow a link owned
// by linkOwner in a directory owned by directoryOwner.
bool MayFollowLink(uid_t linkOwner, uid_t directoryOwner, uid_t follower);

// What stands at a name, as the rule sees it. error is the errno of a failed
// look (ENOENT: nothing there), else 0; when the name is no symbolic link,
// isLink is false and followable true.
struct LinkFinding {
    int error;
    bool isLink;
    bool followable;
    uid_t linkOwner;
    uid_t directoryOwner;
};

// Looks at name in the directory open as directory (a descriptor, O_PATH will
// do, or AT_FDCWD for the current directory); name is one component, no '/'.
// For the effective user.
LinkFinding InspectLinkAt(int directory, const char* name);

// The same for a path: its last component in the directory that holds it. A
// path ending in '/' names a directory, never a link, and is no link here.
LinkFinding InspectLink(const char* path);

// A link the rule refused, for the message that names it: the link as the
// caller named it (the first link of a chain), or the directory that held it
// as the system names it and its name there (a link reached through another),
// and the owners the rule compared.
struct LinkRefusal {
    bool refused;
    uid_t linkOwner;
    uid_t directoryOwner;
    uid_t follower;
    char link[PATH_MAX];
};

// openat(directory, name, flags, mode) that follows a symbolic link in the
// last component of name only as the rule allows, and each further link of a
// chain the same way, at most 40 of them (then ELOOP, as the kernel). flags
// are openat's; O_NOFOLLOW is added. Links among the directories above the
// last component are the kernel's to follow. A link the rule refuses fails
// the call with errno EACCES and refusal->refused set (refusal may be null);
// every other failure but ENOENT leaves refusal->refused false and errno as
// openat's. A path without a link costs the one openat, and refusal is written
// then only when that fails for another reason than a name not there.
int OpenAtFollowingPermittedLinks(int directory, const char* name, int flags, mode_t mode,
                                  LinkRefusal* refusal);

// The same from the current directory.
inline int OpenFollowingPermittedLinks(const char* path, int flags, mode_t mode, LinkRefusal* refusal) {
    return OpenAtFollowingPermittedLinks(AT_FDCWD, path, flags, mode, refusal);
}

// Why the link was not followed, for a message after its name: "not
// following a symbolic link owned by NAME (uid N): only a link of this user or
// of the directory's owner, NAME (uid N), is followed". Written into text,
// always ended; what does not fit is cut.
void DescribeLinkRefusal(uid_t linkOwner, uid_t directoryOwner, char* text, size_t size);

// A user as a message names it: "name (uid N)", or "uid N" for a number with
// no account. Written into text, always ended; what does not fit is cut.
void DescribeUser(uid_t user, char* text, size_t size);

}  // namespace platform::posix
