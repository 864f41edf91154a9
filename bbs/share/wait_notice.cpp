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

uint32_t TicksSince(uint32_t begun) {
    uint32_t now = BiosTickCount();
    // The tick count starts again at midnight.
    return now >= begun ? now - begun : now + timing::TicksPerDay - begun;
}

void NoticeName(const FileRecord& file) {
    auto name = FileNameOf(file);
    NoticeText(AsText(name));
}

}  // namespace

void NoteWaitingFor(Text fileName) {
    if (!NoticesHaveAPlace) return;
    BeginNotice();
    NoticeText("waiting for "_text);
    NoticeText(fileName);
    NoticeText(", which another program has locked"_text);
    EndNotice();
}

void NoteConflictPause(WaitNotice& wait, const FileRecord& file) {
    if (!NoticesHaveAPlace) return;
    if (!wait.waiting) {
        wait.waiting = true;
        wait.begun = BiosTickCount();
        return;
    }
    if (wait.said || TicksSince(wait.begun) < TicksWorthSaying) return;
    wait.said = true;
    auto name = FileNameOf(file);
    NoteWaitingFor(AsText(name));
}

void SayWaitFailed(const WaitNotice& wait, const FileRecord& file) {
    if (!NoticesHaveAPlace || !wait.waiting) return;
    uint32_t seconds = (TicksSince(wait.begun) * 10 + TicksPerTenSeconds / 2) / TicksPerTenSeconds;
    BeginNotice();
    NoticeName(file);
    NoticeText(": the record stayed locked by another program for "_text);
    NoticeNumber(static_cast<int32_t>(seconds));
    NoticeText(seconds == 1 ? " second"_text : " seconds"_text);
    EndNotice();
}

}  // namespace bbs::share
