// What the sysop is told, beside the program's own output, while a copy waits
// for a region another program holds: one line once the wait has lasted about
// two seconds, naming the file, the bytes, their holder where the platform
// tells it, how long the wait may last and that Ctrl-C gives up; the same
// again every ten seconds where a sysop watches the lines as they come (a
// terminal); and one line when the wait ends, either way.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace bbs::share {

// One wait on one file. Zeroed before the first attempt.
struct WaitNotice {
    bool waiting;      // a conflict has been met
    bool said;         // the waiting line is out
    uint32_t begun;    // BIOS ticks at the first conflict
    uint32_t lastSaid; // BIOS ticks at the last line said
};

// Called before each pause of a wait on length bytes at offset of the file,
// which lasts at most waitTicks of pauses: the first marks its start on the
// BIOS clock, the first one about two seconds later says what is waited for,
// and, on a terminal, one every ten seconds after says it again.
void NoteConflictPause(WaitNotice& wait, const platform::FileRecord& file, uint32_t offset, uint32_t length,
                       uint32_t waitTicks);

// The wait ended with the region still held: says what stayed locked (a
// record of a transfer, a region of a lock request) and for how long.
void SayWaitFailed(const WaitNotice& wait, const platform::FileRecord& file, platform::Text locked);

// The wait ended with the region had: once the waiting line is out, says after
// how long, so the sysop knows the run went on.
void SayWaitEnded(const WaitNotice& wait, const platform::FileRecord& file);

}  // namespace bbs::share
