// The unit of a shared data file of the BBS that the exit procedures unlock and
// close: the file, whether it is open, and how deeply this node holds its lock.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace bbs::share {

struct SharedFile {
    platform::FileRecord File;
    bool Open;             // CloseSharedFile leaves the slot alone while it is clear
    int16_t LockCount;     // nesting of this node's hold on bytes 0-11; 0 when not held
    uint16_t Reserved16;   // zero in the template; nothing here reads or writes it
    uint32_t Reserved32;   // zero in the template; nothing here reads or writes it
    uint8_t ReservedArea[14];   // not set by the template
};

}  // namespace bbs::share
