// Region locking of shared files between nodes.
#pragma once

#include <cstdint>

namespace bbs::share {

struct DosVersionNumber {
    uint8_t Major;
    uint8_t Minor;   // in hundredths: DOS 3.30 is 3 and 30
};

extern DosVersionNumber DosVersion;

// True when more than one node shares the BBS files; no region-lock request
// reaches DOS while it is false.
extern bool MultinodeActive;

}  // namespace bbs::share
