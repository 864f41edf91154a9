// DOS names on Linux: '\' separates directories. The exact name is tried
// first; when it does not exist, each component is matched without regard to
// case, as DOS does. Files are created under the last component as given.
//
// A name is opened as given when it exists (one system call), and only a name
// that does not is looked for component by component without regard to case.
#include <dirent.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "platform/posix/files.h"
#include "platform/posix/links.h"
#include "platform/posix/system.h"

namespace platform::posix {
namespace {

// The buffers of a match without regard to case, in one record: a run uses
// the first few bytes of each, and so touches one page for both rather than
// a page of stack for each.
struct ResolutionBuffers {
    alignas(8) char entries[2048];
    Path path;
};
QUILLFEN_BULK_STORAGE_PAGED ResolutionBuffers Resolution;

// The slash searches and the comparison below are loops of this file's own:
// each C library function a run calls is bound at run time on its first call,
// which costs more than these few bytes take to scan.
template <typename Char>
Char* LastSlash(Char* path) {
    Char* last = nullptr;
    for (; *path != '\0'; ++path) {
        if (*path == '/') last = path;
    }
    return last;
}

char* NextSlash(char* path) {
    for (; *path != '\0'; ++path) {
        if (*path == '/') return path;
    }
    return nullptr;
}

bool SameBytes(const char* a, const char* b, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

bool Exists(const char* path) {
    struct stat info;
    return posix::sys::lstat(path, &info) == 0;
}

}  // namespace

// DOS compares names with a-z folded to A-Z and every other byte as it is; the
// C library's strcasecmp would follow the locale instead.
bool SameNameIgnoringCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        char x = *a >= 'a' && *a <= 'z' ? static_cast<char>(*a - 'a' + 'A') : *a;
        char y = *b >= 'a' && *b <= 'z' ? static_cast<char>(*b - 'a' + 'A') : *b;
        if (x != y) return false;
        if (x == '\0') return true;
    }
}

namespace {

// Looks in the directory open as fd for an entry whose name equals the size
// bytes at component without regard to case, and writes its spelling over them
// (a case-blind match has the same length). The directory is read with
// getdents64 into a buffer of its own: opendir would bring the C library's
// allocator up for it.
//
// A directory on the way is never a symbolic link that the link rule refuses
// (links.h): the system would follow it, and the name under it would then be
// looked for wherever the link's owner chose. Such a link is passed over as
// if it were not there. A BBS file's own name may match one: its open then
// meets the link, refuses it and names it.
void MatchInDirectory(int fd, char* component, size_t size, bool directoryOnTheWay) {
    char spelled[NAME_MAX + 1];
    std::memcpy(spelled, component, size);
    spelled[size] = '\0';
    char* entries = Resolution.entries;
    for (;;) {
        long got = posix::sys::getdents64(fd, entries, sizeof Resolution.entries);
        if (got <= 0) return;
        for (long at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
            bool maybeLink = entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN;
            if (SameNameIgnoringCase(entry->d_name, spelled) &&
                !(directoryOnTheWay && maybeLink && !InspectLinkAt(fd, entry->d_name).followable)) {
                std::memcpy(component, entry->d_name, size);
                return;
            }
            at += entry->d_reclen;
        }
    }
}

// Matches the component of path from start to end, a Matchable one, in the
// directory before it; the component ends at end, or is a directory on the
// way to the rest of the path. True when its spelling changed.
bool MatchComponent(Path& path, size_t start, size_t end, bool directoryOnTheWay) {
    char after = path[end];
    char first = path[start];
    path[start] = '\0';
    int fd = posix::sys::open(start == 0 ? "." : path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    path[start] = first;
    if (fd < 0) return false;
    size_t size = end - start;
    char before[NAME_MAX + 1];
    std::memcpy(before, path + start, size);
    path[end] = '\0';
    MatchInDirectory(fd, path + start, size, directoryOnTheWay);
    path[end] = after;
    posix::sys::close(fd);
    return !SameBytes(before, path + start, size);
}

// "." and ".." name no entry to match, nor does a component longer than an
// entry can be.
bool Matchable(const char* component, size_t size) {
    bool special = component[0] == '.' && (size == 1 || (size == 2 && component[1] == '.'));
    return size > 0 && size <= NAME_MAX && !special;
}

}  // namespace

Path& ResolutionPath = Resolution.path;

bool IsHostPath(const char* name) {
    size_t length = 0;
    for (; name[length] != '\0'; ++length) {
        if (name[length] == '\\') return false;
    }
    return length < PathBufferSize;
}

// The directory that holds path's last component, as a stat of it takes it;
// false for a name with no directory part, which lies in the current directory.
bool DirectoryOf(const char* path, Path& directory) {
    const char* slash = LastSlash(path);
    if (slash == nullptr) return false;
    size_t length = slash == path ? 1 : static_cast<size_t>(slash - path);
    std::memcpy(directory, path, length);
    directory[length] = '\0';
    return true;
}

namespace {

// The room for the directory's name is taken only for a name that has one:
// the frame of a copy that is never made would still take the run a page
// deeper into its stack at the next call.
[[gnu::noinline]] uint16_t MissingInDirectory(const char* path) {
    Path parent;
    DirectoryOf(path, parent);
    struct stat info;
    return posix::sys::stat(parent, &info) == 0 && S_ISDIR(info.st_mode) ? ErrFileNotFound : ErrPathNotFound;
}

}  // namespace

// A missing file is 2 when its directory is there, else 3.
uint16_t MissingError(const char* path) {
    return LastSlash(path) == nullptr ? ErrFileNotFound : MissingInDirectory(path);
}

// The nodes of a BBS may run as users of one group, each with its own umask,
// and every node must be able to write what any of them created. So a file
// created in a directory its group may write, and that belongs to that group
// (as everything made in a setgid directory does), is the group's to read and
// write whatever the umask takes away. Others never get more than the umask
// leaves them, and a file that would belong to another group (the user's own,
// in a directory that is not setgid) gets nothing more.
bool SharedWithTheGroup(const char* path) {
    Path directory;
    if (!DirectoryOf(path, directory)) std::strcpy(directory, ".");
    struct stat info;
    if (posix::sys::stat(directory, &info) != 0 || !S_ISDIR(info.st_mode) || (info.st_mode & S_IWGRP) == 0) return false;
    return (info.st_mode & S_ISGID) != 0 || info.st_gid == posix::sys::getegid();
}

// Each component of path that does not exist as spelled is matched without
// regard to case, in place. The last component keeps its own spelling when
// nothing matches it, so a new file gets that name. True when any spelling
// changed.
//
// The caller has just been told that the whole path is not there. Most often
// only its last component is spelled otherwise, so the directory above it is
// tried first: when that exists, the last component alone is matched, and no
// name is asked for twice.
bool ResolveCaseBlind(Path& path) {
    size_t length = std::strlen(path);
    char* lastSlash = LastSlash(path);
    size_t lastStart = lastSlash == nullptr ? 0 : static_cast<size_t>(lastSlash - path) + 1;
    bool directoryThere = lastSlash == nullptr || lastSlash == path;
    if (!directoryThere) {
        *lastSlash = '\0';
        directoryThere = Exists(path);
        *lastSlash = '/';
    }
    if (directoryThere) {
        return Matchable(path + lastStart, length - lastStart) && MatchComponent(path, lastStart, length, false);
    }
    bool changed = false;
    size_t start = path[0] == '/' ? 1 : 0;
    while (start < length) {
        char* slash = NextSlash(path + start);
        size_t end = slash == nullptr ? length : static_cast<size_t>(slash - path);
        if (Matchable(path + start, end - start)) {
            char after = path[end];
            path[end] = '\0';
            bool exists = Exists(path);
            path[end] = after;
            bool matched = !exists && MatchComponent(path, start, end, slash != nullptr);
            changed = changed || matched;
            // A directory that is not there leaves nothing below it to match.
            if (!exists && !matched && slash != nullptr) return changed;
        }
        start = end + 1;
    }
    return changed;
}

// The host path of a DOS name: as given when it exists, else matched without
// regard to case. False when it cannot be a host path at all.
bool Resolve(const char* name, Path& path, const char* searchedMissing) {
    if (!HostPath(name, path)) return false;
    if (searchedMissing != nullptr && SameString(path, searchedMissing)) return true;
    if (path[0] != '\0' && !Exists(path)) ResolveCaseBlind(path);
    return true;
}

bool HostPath(const char* name, char (&path)[PathBufferSize]) {
    size_t length = std::strlen(name);
    if (length >= PathBufferSize) return false;
    for (size_t i = 0; i <= length; ++i) path[i] = name[i] == '\\' ? '/' : name[i];
    return true;
}

}  // namespace platform::posix
