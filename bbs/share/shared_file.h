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

// Opens the assigned file as an existing one, or creates it when it is not
// there: created only then, since another node that created it a moment ago may
// already have written to it, and a second creation would empty it; a creation
// that finds it there opens it after all. An unchecked operation: when all of
// it fails, the last error number is the creation's own failure (or the second
// open's), never the first open's "not found", nor "it exists".
void OpenOrCreateNew(platform::FileRecord& file, uint16_t recordSize);

}  // namespace bbs::share
