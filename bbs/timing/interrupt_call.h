// How the timing module talks to DOS, the BIOS and the hosts: every call but the
// DESQview check sets AX alone, so BX, CX and DX go in as zero, and each is made
// in place where the platform can.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace bbs::timing {

inline const platform::CallRegisters& CallWithAx(uint8_t vector, uint16_t ax) {
    return platform::InterruptInPlace(vector, ax);
}

}  // namespace bbs::timing
