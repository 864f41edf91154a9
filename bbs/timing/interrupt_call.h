// How the timing module talks to DOS, the BIOS and the hosts: every call but the
// DESQview check sets AX alone, so the other registers go in as zero.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace bbs::timing {

inline platform::RegisterBlock CallWithAx(uint8_t vector, uint16_t ax) {
    platform::RegisterBlock registers{};
    registers.AX = ax;
    platform::SoftwareInterrupt(vector, registers);
    return registers;
}

}  // namespace bbs::timing
