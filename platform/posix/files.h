// What the posix backend's file services share among their files: names
// (names.cpp), regions held by this process (regions.cpp) and the file
// primitives (files.cpp).
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "platform/posix/errors.h"
#include "platform/posix/posix.h"

namespace platform::posix {

using Path = char[PathBufferSize];

// --- names.cpp ---------------------------------------------------------------

// True when name is its own host path: no '\' to convert and short enough for
// a Path.
bool IsHostPath(const char* name);

// Whether two names are the same as DOS compares them: a-z folded to A-Z,
// every other byte as it is.
bool SameNameIgnoringCase(const char* a, const char* b);

// The one buffer in which an open converts a name and matches it without
// regard to case; what it holds is good until the next open.
extern Path& ResolutionPath;

// For a path just found missing as a whole: each component that does not exist
// as spelled is matched without regard to case, in place. True when any
// spelling changed.
bool ResolveCaseBlind(Path& path);

// The host path of a DOS name: as given when it exists, else matched without
// regard to case. False when it cannot be a host path at all.
// searchedMissing: the same path a search without regard to case has just
// found missing, so that it is taken as it stands.
bool Resolve(const char* name, Path& path, const char* searchedMissing = nullptr);

// The directory that holds path's last component, as a stat of it takes it;
// false for a name with no directory part, which lies in the current directory.
bool DirectoryOf(const char* path, Path& directory);

// A missing file is 2 when its directory is there, else 3.
uint16_t MissingError(const char* path);

// Whether a file created at path is to be the group's to write: its directory
// is group-writable and the file will belong to the directory's group.
bool SharedWithTheGroup(const char* path);

// --- regions.cpp -------------------------------------------------------------

// 33 when another handle holds any of the bytes that a transfer of that many
// bytes at the handle's position would touch, else 0.
uint16_t RangeHeldElsewhere(int fd, uint32_t bytes);

// A closed handle holds no region any more.
void ForgetHeldRegions(uint16_t handle);

// --- files.cpp ---------------------------------------------------------------

// Where the handle stands; negative when it is not open.
off_t PositionOf(int fd);

// Called first by every file operation: a signal that has come halts the
// program here; else the DOS error a test's fault hook asks for, or 0.
uint16_t Injected(FileOperation operation, uint16_t handle);

}  // namespace platform::posix
