// What the sysop is told, beside the program's own output, while a copy waits
// for a region another program holds: one line once the wait has lasted about
// two seconds, and one more when it ends in failure, with how long it lasted.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace bbs::share {

// One wait on one file. Zeroed before the first attempt.
struct WaitNotice {
    bool waiting;      // a conflict has been met
    bool said;         // the waiting line is out
    uint32_t begun;    // BIOS ticks at the first conflict
};

// Called before each pause of the wait: the first marks its start on the BIOS
// clock, and the first one about two seconds later says what is waited for.
void NoteConflictPause(WaitNotice& wait, const platform::FileRecord& file);

// The wait ended with the region still held: says for how long it was.
void SayWaitFailed(const WaitNotice& wait, const platform::FileRecord& file);

}  // namespace bbs::share
