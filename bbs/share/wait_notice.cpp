// Lines for the sysop about a wait on a region another program holds. The time
// is taken from the BIOS clock rather than counted in pauses: a configured clock
// that never moves makes the pauses return at once, and the line then says how
// short the wait really was.
#include "bbs/share/wait_notice.h"

#include "bbs/share/file_errors.h"
#include "bbs/timing/timing.h"

namespace bbs::share {

using namespace platform;

namespace {

// 18.2 ticks a second, in tenths.
constexpr uint32_t TicksPerTenSeconds = 182;
// A wait of this long is one the sysop should know of.
constexpr uint32_t TicksWorthSaying = 2 * TicksPerTenSeconds / 10;

uint32_t TicksBetween(uint32_t begun, uint32_t now) {
    // The tick count starts again at midnight.
    return now >= begun ? now - begun : now + timing::TicksPerDay - begun;
}

uint32_t TicksSince(uint32_t begun) { return TicksBetween(begun, BiosTickCount()); }

void NoticeName(const FileRecord& file) {
    auto name = FileNameOf(file);
    NoticeFileName(AsText(name));
}

}  // namespace

void NoteWaitingFor(Text fileName) {
    if (!NoticesHaveAPlace) return;
    BeginNotice();
    NoticeText("waiting for "_text);
    NoticeFileName(fileName);
    NoticeText(", which another program has locked"_text);
    EndNotice();
}

namespace {

// 18.2 ticks a second: seconds, rounded.
int32_t SecondsOf(uint32_t ticks) {
    return static_cast<int32_t>((ticks * 10 + TicksPerTenSeconds / 2) / TicksPerTenSeconds);
}

// A wait repeated at this pace on a terminal, so a sysop who watches it knows
// the copy still waits.
constexpr uint32_t TicksBetweenLines = TicksPerTenSeconds;

}  // namespace

void NoteConflictPause(WaitNotice& wait, const FileRecord& file, uint32_t offset, uint32_t length,
                       uint32_t waitTicks) {
    if (!NoticesHaveAPlace) return;
    if (!wait.waiting) {
        wait.waiting = true;
        wait.begun = BiosTickCount();
        return;
    }
    // One reading of the clock a pause at most, none once said where nobody
    // watches: the clock is the pauses' own.
    if (wait.said && !NoticesAreWatched()) return;
    uint32_t now = BiosTickCount();
    uint32_t waited = TicksBetween(wait.begun, now);
    if (wait.said ? TicksBetween(wait.lastSaid, now) < TicksBetweenLines : waited < TicksWorthSaying) return;
    bool first = !wait.said;
    wait.said = true;
    wait.lastSaid = now;
    BeginNotice();
    NoticeText(first ? "waiting for "_text : "still waiting for "_text);
    NoticeName(file);
    NoticeText(", which another program has locked (bytes "_text);
    NoticeNumber(static_cast<int32_t>(offset));
    NoticeText("-"_text);
    NoticeNumber(static_cast<int32_t>(offset + length - 1));
    NoticeText(", held by "_text);
    NoticeLockHolder(file, offset, length);
    NoticeText("): "_text);
    NoticeNumber(SecondsOf(waited));
    NoticeText(" of at most "_text);
    NoticeNumber(SecondsOf(waitTicks));
    NoticeText(" seconds; Ctrl-C gives up cleanly"_text);
    EndNotice();
}

void SayWaitEnded(const WaitNotice& wait, const FileRecord& file) {
    if (!NoticesHaveAPlace || !wait.said) return;
    int32_t seconds = SecondsOf(TicksSince(wait.begun));
    BeginNotice();
    NoticeName(file);
    NoticeText(": the lock was let go after "_text);
    NoticeNumber(seconds);
    NoticeText(seconds == 1 ? " second; going on"_text : " seconds; going on"_text);
    EndNotice();
}

void SayWaitFailed(const WaitNotice& wait, const FileRecord& file, Text locked) {
    if (!NoticesHaveAPlace || !wait.waiting) return;
    uint32_t seconds = (TicksSince(wait.begun) * 10 + TicksPerTenSeconds / 2) / TicksPerTenSeconds;
    BeginNotice();
    NoticeName(file);
    NoticeText(": the "_text);
    NoticeText(locked);
    NoticeText(" stayed locked by another program for "_text);
    NoticeNumber(static_cast<int32_t>(seconds));
    NoticeText(seconds == 1 ? " second"_text : " seconds"_text);
    EndNotice();
}

}  // namespace bbs::share
