// Host detection and time-slice release.
#include "bbs/timing/timing.h"

#include "platform/platform.h"

namespace bbs::timing {

uint8_t HostKind;
uint8_t SliceReleaseSupported;
uint8_t DelayMethod;

void DetectHost() {
    SliceReleaseSupported = 1;
    DelayMethod = DelayDosClock;
    HostKind = HostNone;
}

}  // namespace bbs::timing
