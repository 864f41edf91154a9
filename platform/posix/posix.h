// Pieces the posix backend's files share among themselves. Plain buffers only:
// the Linux program links the C library and nothing of the C++ one.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "platform/posix/hooks.h"

namespace platform::posix {

// Room for any name the core can build, and for it resolved on the host (a
// case-blind match has the length of the name it matches).
inline constexpr size_t PathBufferSize = FileNameCapacity + 1;

// A DOS name as a host path: '\' becomes '/'. False when it does not fit.
bool HostPath(const char* name, char (&path)[PathBufferSize]);

// Appends a host path to the notice as NoticeFileName gives a name: from the
// root, the current directory before a relative one.
void NoticeHostPath(const char* path);

// The INT 10h cursor-shape call: the console shows or hides the cursor.
void SetCursorHidden(bool hidden);

// Gives the terminal back its cursor and colours, and sends what the console
// still holds, before the process ends.
void RestoreTerminal();

// Sends what the console has gathered of a line: before the program waits, so
// that what it has said (a hidden cursor among it) shows while it waits.
void FlushConsole();

// Each module puts its replaceable pieces back to their defaults.
void ResetConsole();
void ResetStart();

// The local clock as DOS and the BIOS see it (clock.cpp).
void ClockInterrupt1A(RegisterBlock& registers);
void DosGetDate(RegisterBlock& registers);
void DosSetDate(RegisterBlock& registers);
void DosGetTime(RegisterBlock& registers);
uint32_t LocalTicksSinceMidnight();
void ResetClock();

// Gives the processor away for a moment: what a time-slice release costs here.
void ReleaseProcessor();

// Tells the clocks that the processor was given away since their last reading.
void CountRelease();

// Signals (signals.cpp). The program's entry holds off the signals of a failed
// write and installs the handlers of the ending ones; every call into the
// machine that a wait is made of notices a signal that has come and halts
// through the exit chain; the end of the process then raises it again.
void InstallSignalHandlers();
void HoldOffWriteSignals();
void NoticeSignal();
void EndBySignalIfAny();
// For the test machine, which starts each test as a fresh process starts: no
// hold left by a test that ended inside one.
void ResetSignalHold();
// Set while the terminal shows colours or a hidden cursor that it must get back.
extern volatile sig_atomic_t TerminalNeedsRestoring;

// The failed open, create or search that ReportFileFailure names: the path the
// system was asked for and its errno. A file that is there but cannot be used is
// kept over a later one that is not there, which says less. The path is kept as
// a file record's name is, in the runtime's store, which a run has touched
// already, rather than in a whole path's room of its own.
struct FileFailure {
    FileRecord path;
    int error;
    bool notThere;
    // For a link the link rule refused: whose it is and whose its directory.
    uint32_t linkOwner;
    uint32_t directoryOwner;
};
extern FileFailure FailedFile;
// The error a failure is noted with when the name leads to a FIFO, a device or
// a socket: no errno says that, and a BBS file is only ever a regular file.
inline constexpr int ErrorNotRegularFile = -1;
// The "errno" of a transfer refused because another handle holds a region over
// its bytes: no system call failed, the backend's probe said so.
inline constexpr int ErrorHeldElsewhere = -2;
// The error a failure is noted with when the name is a symbolic link that the
// link rule (links.h) does not follow; the path is then the link's.
inline constexpr int ErrorLinkNotFollowed = -3;
void NoteFileFailure(const char* path, int error);
void NoteLinkRefusal(const char* link, uint32_t linkOwner, uint32_t directoryOwner);
// The errno (or the refusal above) of the last failed open, create or search,
// 0 when the last one failed for no reason the system gave: FailureCause's.
extern int LatestFailureCause;
// A file that opened after all (CONFIG.TQ2 for reading) is no failure to name.
void ForgetFileFailure(const char* path);

// The region of the last transfer refused for a lock held elsewhere: the file
// (open as fd) and its bytes, for the words that name the holder.
struct HeldConflict {
    int fd;
    off_t start;
    off_t length;
};
extern HeldConflict LastHeldConflict;

// The process that holds a lock over any of the bytes of the file open as fd,
// as "process PID (NAME)", where Linux tells it (its /proc shows the process's
// open files); false when no process it can see holds one.
bool FindLockHolder(int fd, off_t start, off_t length, char* out, size_t room);

// Says once a run, on standard error, that the file open as fd sits where
// region locks cannot be had (error is the lock call's errno): the program goes
// on as a DOS without SHARE does, and other nodes are not kept away from it.
void NoteLocksUnavailable(int fd, int error);
void ResetNotices();

// Why a file operation failed with the runtime error number: the system's words
// for the errno it came from when it came from one, else the runtime's words for
// its own numbers; null when neither says.
const char* RuntimeErrorReason(uint16_t error);

// The words of a cause: an errno's, or the backend's own for its refusals.
const char* CauseWords(int cause);

// Writes text to standard error as it stands; a standard error that cannot take
// it is left alone.
void WriteStandardError(const char* chars, size_t length);

// One line on standard error, sent in one write after what the console has
// gathered; a standard error that cannot take it is left alone. A piece marked
// printable is a name as it may be shown: bytes below 20h and 7Fh as '?', so a
// crafted name cannot act on the terminal.
struct ErrorPiece {
    const char* chars;
    size_t length;
    bool printable;
};
void WriteStandardErrorLine(const ErrorPiece* pieces, size_t count);

// Whether two C strings are the same, byte for byte: the backend's own loop
// rather than strcmp, which the loader would look up at every start.
inline bool SameString(const char* a, const char* b) {
    for (; *a == *b; ++a, ++b) {
        if (*a == '\0') return true;
    }
    return false;
}

// The console's bytes as they go out: control bytes shown as '?'.
inline char PrintableByte(char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F ? '?' : c;
}

}  // namespace platform::posix
