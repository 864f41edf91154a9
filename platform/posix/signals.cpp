// Signals on Linux. SIGINT, SIGTERM, SIGHUP and SIGQUIT end the program through
// its exit chain (locks released, files closed, cursor and colours given back),
// then by the same signal, so that a calling shell or BBS script sees it was
// interrupted. The handler only notes the signal: the program notices it at its
// next call into the machine (every file operation is one, and every pause is
// made of such calls, so a copy that waits on a locked record ends within a few
// milliseconds) and halts from there.
#include <signal.h>
#include <unistd.h>

#include "platform/posix/posix.h"
#include "platform/posix/system.h"

namespace platform::posix {
namespace {

constexpr int EndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

volatile sig_atomic_t PendingSignal = 0;
bool Halting = false;
// Set between HoldEndingSignals and LetEndingSignalsIn: a signal is noted and
// nothing more.
volatile sig_atomic_t Held = 0;

// While the handlers go in, a signal is only noted here, one bit each: whether
// it is to be noticed or dropped is known once its old action is.
volatile sig_atomic_t Installing = 0;
volatile sig_atomic_t NotedWhileInstalling = 0;

void NoteSignal(int signal) {
    if (Installing != 0) {
        // The other ending signals are held off while this runs (the action's
        // mask), so the bits are never set from two places at once.
        NotedWhileInstalling = NotedWhileInstalling | (1 << signal);
        return;
    }
    if (PendingSignal != 0 && Held == 0) {
        // A second signal while the first has not been noticed: the program is
        // stuck somewhere that does not call the machine. The terminal gets its
        // cursor and colours back directly, and the signal does what it does.
        if (TerminalNeedsRestoring != 0) {
            const char restore[] = "\x1b[0m\x1b[?25h";
            ssize_t ignored = posix::sys::write(STDOUT_FILENO, restore, sizeof restore - 1);
            (void)ignored;
        }
        posix::sys::ResetSignalAction(signal);
        posix::sys::raise(signal);
        return;
    }
    PendingSignal = signal;
}

}  // namespace

volatile sig_atomic_t TerminalNeedsRestoring = 0;

void InstallSignalHandlers() {
    // Each handler goes in with one call that also gives the action it
    // replaces. A signal the caller ignores (a node started with nohup, or in
    // the background of a shell without job control) is then put back to
    // ignored. One that comes in that moment is only noted, and afterwards
    // dropped when it is one the caller ignores: no call to hold the signals
    // off and none to let them in again.
    struct sigaction action {};
    action.sa_handler = NoteSignal;
    posix::sys::sigemptyset(&action.sa_mask);
    for (int signal : EndingSignals) posix::sys::sigaddset(&action.sa_mask, signal);
    action.sa_flags = 0;   // no restart: a sleep in a pause returns at once
    int ignored = 0;
    NotedWhileInstalling = 0;
    Installing = 1;
    for (int signal : EndingSignals) {
        struct sigaction old {};
        sigaction(signal, &action, &old);
        if (old.sa_handler == SIG_IGN) {
            sigaction(signal, &old, nullptr);
            ignored |= 1 << signal;
        }
    }
    Installing = 0;
    int noted = NotedWhileInstalling & ~ignored;
    for (int signal : EndingSignals) {
        if ((noted & (1 << signal)) != 0 && PendingSignal == 0) PendingSignal = signal;
    }
}

// A console that goes away (SIGPIPE) and a file-size limit (SIGXFSZ) are
// failed writes, as DOS reports them: a console write that fails, a short
// write, 101. Neither is a signal that ends the program before its exit
// procedures run. Both are held off in one call rather than ignored in one
// each: the write fails all the same, and the signal stays pending, never
// delivered, since the program never lets them in.
void HoldOffWriteSignals() {
    sigset_t writeSignals;
    posix::sys::sigemptyset(&writeSignals);
    posix::sys::sigaddset(&writeSignals, SIGPIPE);
    posix::sys::sigaddset(&writeSignals, SIGXFSZ);
    posix::sys::sigprocmask(SIG_BLOCK, &writeSignals, nullptr);
}

void NoticeSignal() {
    if (PendingSignal == 0 || Halting || Held != 0) return;
    Halting = true;
    Halt(static_cast<uint8_t>(128 + PendingSignal));
}

void ResetSignalHold() { Held = 0; }

void EndBySignalIfAny() {
    int signal = PendingSignal;
    if (signal == 0 || Held != 0) return;
    posix::sys::ResetSignalAction(signal);
    sigset_t set;
    posix::sys::sigemptyset(&set);
    posix::sys::sigaddset(&set, signal);
    posix::sys::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    posix::sys::raise(signal);
}

}  // namespace platform::posix

namespace platform {

// No call to the system: the handler only notes a signal, and the program
// only notices one where it calls into the machine.
void HoldEndingSignals() { posix::Held = 1; }

void LetEndingSignalsIn() {
    posix::Held = 0;
    posix::NoticeSignal();
}

}  // namespace platform
