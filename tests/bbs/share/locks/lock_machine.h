// A DOS for the lock tests: a chosen version, chosen answers to every region-lock
// request, and a clock on which each pause costs one release and no time. The
// requests and the pauses land in one log, in the order they happened.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "bbs/timing/timing.h"
#include "tests/support/support.h"

namespace locktest {

using platform::RegisterBlock;
using platform::posix::RegionRequest;

struct LockMachine {
    uint8_t major = 5;
    uint8_t minor = 0;
    // The DOS error for request n (from 0); 0 grants it.
    std::function<uint16_t(size_t)> answer = [](size_t) -> uint16_t { return 0; };
    std::vector<RegionRequest> requests;
    std::string log;   // 'L' for each region-lock request, 'P' for each pause
    uint32_t ticks = 0;

    void Install() {
        using namespace platform::posix;
        InstallInterruptHandler(0x21, [this](RegisterBlock& r) {
            if (platform::HighByte(r.AX) == 0x30) {
                r.AX = platform::MakeWord(minor, major);
            } else {
                DefaultInterrupt(0x21, r);
            }
        });
        SetRegionLockHook([this](const RegionRequest& request) -> std::optional<uint16_t> {
            requests.push_back(request);
            log += 'L';
            return answer(requests.size() - 1);
        });
        testsupport::InstallJumpingTickSource(ticks);
        InstallInterruptHandler(0x28, [this](RegisterBlock&) { log += 'P'; });
        bbs::timing::HostKind = bbs::timing::HostNone;
        bbs::timing::SliceReleaseSupported = 0;
        bbs::timing::DelayMethod = bbs::timing::DelayBiosCounter;
    }

    static void Restore() { bbs::timing::DelayMethod = bbs::timing::DelayDosClock; }
};

inline std::string Repeat(const std::string& piece, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
}

}  // namespace locktest
