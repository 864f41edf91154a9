// Host detection and time-slice release.
#include "bbs/timing/timing.h"

#include "bbs/timing/interrupt_call.h"
#include "platform/platform.h"

namespace bbs::timing {

MultitaskerKind HostKind;
uint8_t SliceReleaseSupported;
DelayMethodKind DelayMethod;

namespace {

using platform::LowByte;
using platform::RegisterBlock;

bool DoubleDosPresent() { return LowByte(CallWithAx(0x21, 0xE400).AX) != 0x00; }

// Without DESQview, DOS takes this for a set-date call with an impossible date
// and refuses it with AL = FFh.
bool DesqviewPresent() {
    RegisterBlock r{};
    r.AX = 0x2B01;
    r.CX = 0x4445;   // 'DE'
    r.DX = 0x5351;   // 'SQ'
    r.ES = 0x00B0;
    r.DI = 0x0000;
    platform::SoftwareInterrupt(0x21, r);
    return LowByte(r.AX) != 0xFF;
}

// 00h: nothing answered; 80h: an XMS driver that knows the call but no Windows.
bool WindowsEnhancedPresent() {
    uint8_t al = LowByte(CallWithAx(0x2F, 0x1600).AX);
    return al != 0x00 && al != 0x80;
}

bool WindowsStandardPresent() { return CallWithAx(0x2F, 0x4680).AX == 0x0000; }

// The DOS box of OS/2 2.x reports its own major version, 20.
bool Os2Present() { return LowByte(CallWithAx(0x21, 0x3000).AX) == 20; }

}  // namespace

void DetectHost() {
    SliceReleaseSupported = 1;
    DelayMethod = DelayDosClock;
    HostKind = HostNone;
    // The first host that answers wins; the later checks are not issued, since
    // some of them mean something else to a host already found.
    if (DesqviewPresent()) HostKind = HostDesqview;
    if (HostKind == HostNone && WindowsEnhancedPresent()) HostKind = HostWindowsEnhanced;
    if (HostKind == HostNone && Os2Present()) HostKind = HostOs2;
    if (HostKind == HostNone && WindowsStandardPresent()) HostKind = HostWindowsStandard;
    if (HostKind == HostNone && DoubleDosPresent()) HostKind = HostDoubleDos;
}

void GiveUpTimeSlice() {
    if (HostKind == HostDesqview) {
        CallWithAx(0x15, 0x1000);
    } else if (HostKind == HostDoubleDos) {
        CallWithAx(0x21, 0xEE01);
    } else {
        if (SliceReleaseSupported == 1) {
            if (LowByte(CallWithAx(0x2F, 0x1680).AX) == 0x00) {
                SliceReleaseSupported = 1;
            } else {
                // Nothing on this machine gives the time slice away: from now on
                // the idle interrupt does, starting with this call.
                SliceReleaseSupported = 0;
            }
        }
        if (SliceReleaseSupported == 0) CallWithAx(0x28, 0x0000);
    }
    // A host's release may come back with interrupts off; the clock must run on.
    platform::EnableInterrupts();
}

}  // namespace bbs::timing
