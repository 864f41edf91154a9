// Host detection and time-slice release.
#include "bbs/timing/timing.h"

#include "platform/platform.h"

namespace bbs::timing {

uint8_t HostKind;
uint8_t SliceReleaseSupported;
uint8_t DelayMethod;

namespace {

using platform::LowByte;
using platform::RegisterBlock;

RegisterBlock Cleared() { return RegisterBlock{}; }

bool DoubleDosPresent() {
    RegisterBlock r = Cleared();
    r.AX = 0xE400;
    platform::SoftwareInterrupt(0x21, r);
    return LowByte(r.AX) != 0x00;
}

// Without DESQview, DOS takes this for a set-date call with an impossible date
// and refuses it with AL = FFh.
bool DesqviewPresent() {
    RegisterBlock r = Cleared();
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
    RegisterBlock r = Cleared();
    r.AX = 0x1600;
    platform::SoftwareInterrupt(0x2F, r);
    uint8_t al = LowByte(r.AX);
    return al != 0x00 && al != 0x80;
}

bool WindowsStandardPresent() {
    RegisterBlock r = Cleared();
    r.AX = 0x4680;
    platform::SoftwareInterrupt(0x2F, r);
    return r.AX == 0x0000;
}

// The DOS box of OS/2 2.x reports its own major version, 20.
bool Os2Present() {
    RegisterBlock r = Cleared();
    r.AX = 0x3000;
    platform::SoftwareInterrupt(0x21, r);
    return LowByte(r.AX) == 20;
}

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
    RegisterBlock r = Cleared();
    if (HostKind == HostDesqview) {
        r.AX = 0x1000;
        platform::SoftwareInterrupt(0x15, r);
    } else if (HostKind == HostDoubleDos) {
        r.AX = 0xEE01;
        platform::SoftwareInterrupt(0x21, r);
    } else {
        if (SliceReleaseSupported == 1) {
            r.AX = 0x1680;
            platform::SoftwareInterrupt(0x2F, r);
            if (LowByte(r.AX) == 0x00) {
                SliceReleaseSupported = 1;
            } else {
                // Nothing on this machine gives the time slice away: from now on
                // the idle interrupt does, starting with this call.
                SliceReleaseSupported = 0;
            }
        }
        if (SliceReleaseSupported == 0) {
            RegisterBlock idle = Cleared();
            platform::SoftwareInterrupt(0x28, idle);
        }
    }
    // A host's release may come back with interrupts off; the clock must run on.
    platform::EnableInterrupts();
}

}  // namespace bbs::timing
