// The BBS files as tq2 reaches them: every name is found and opened through the
// posix backend's file services, so that tq2 sees the files exactly as quillfen
// does: the exact name, else the same name in any case, with '\' as a
// directory separator.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bbs/config/lookup_plan.h"
#include "tools/tq2/output.h"

namespace tq2 {

// A DOS name as the host path quillfen's backend makes of it.
std::string HostPathOf(const char* name);

// The host path an open handle leads to, after the case-blind match: the file
// quillfen opens; fallback when Linux does not tell it.
std::string HostPathOfHandle(int handle, const std::string& fallback);

// The directory that holds a host path's last component, as the backend takes
// it; none for a name in the current directory, or one too long for a host path.
std::optional<std::string> DirectoryOfHost(const std::string& path);

// The name of the file of one kind: FILE itself, or that name in the directory FILE.
std::string FileOfKind(const std::string& given, platform::Text name);

// A file opened for reading only; closed when it goes. It is reached as
// reach.h says, a link followed only under the backend's rule, opened without
// waiting, and what is not a regular file (a FIFO, a device, a directory) is
// not opened at all. The backend says why in its own numbers when it cannot be
// opened.
class OpenFile {
public:
    explicit OpenFile(const std::string& name);
    ~OpenFile();
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    bool open() const { return open_; }
    bool notRegular() const { return notRegular_; }
    uint16_t error() const { return error_; }
    // A link on the way that the rule of reach.h does not follow: the message
    // that says so, else empty.
    const std::string& refusal() const { return refusal_; }
    // The file the name led to, after the case-blind match: the one quillfen opens.
    std::string path() const;
    uintmax_t size() const;
    bool regular() const;
    // Up to count bytes from the start; fewer only at the end of the file.
    std::vector<uint8_t> Read(size_t count) const;

private:
    bool OpenForReading();

    std::string name_;
    std::string refusal_;   // why a link on the way was not followed
    uint16_t handle_ = 0;
    uint16_t error_ = 0;
    bool open_ = false;
    bool notRegular_ = false;
};

// Opens a file for show, read only, with tq2's own message when it cannot.
void RequireOpen(const OpenFile& file, const std::string& name);

// A file of whole records of one size, at most one per possible node.
std::vector<uint8_t> ReadRecordFile(const OpenFile& file, const std::string& name, uint16_t recordSize,
                                    std::string_view what);

bool EndsInSeparator(const std::string& path);

// The home as the core makes it a prefix: a separator added unless it ends in one.
std::string HomePrefix(const std::string& home);

// Any entry of that name, in any case: a file, a device or a directory.
bool FileExists(const std::string& name);

// Makes the directory a stored path names and every directory above it,
// reached as tq2 reaches what it changes (reach.h).
void MakeDirectories(const std::string& storedPath);

// Creates the empty NODES.TQ2 that name names (a DOS name) unless one is there
// already; its directory is reached as tq2 reaches what it changes, and the
// file is created by the backend, as quillfen creates its files.
void CreateNodeFile(const std::string& name);

// NODES.TQ2, reached and opened as tq2 reaches what it changes, to be emptied:
// under the nodes' own growth guard, the region every node's growth of the
// file locks (config.h), so that no node grows the file or moves a record of
// it meanwhile, its records are emptied in place (zeros, as a node's growth
// writes them) and its length kept, so that a node running meanwhile never
// finds a file shorter than the one it opened. The guard is waited for up to
// EditLockWaitSeconds; then the command ends with the records as they were.
class NodeFileGuard {
public:
    explicit NodeFileGuard(const std::string& name);
    ~NodeFileGuard();
    NodeFileGuard(const NodeFileGuard&) = delete;
    NodeFileGuard& operator=(const NodeFileGuard&) = delete;

    void EmptyRecords();

private:
    void Lock();
    void Unlock();

    std::string path_;
    int fd_ = -1;
    bool locked_ = false;
};

}  // namespace tq2
