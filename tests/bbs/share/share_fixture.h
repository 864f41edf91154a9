// A machine for the shared file access: a BIOS tick counter that moves ten ticks
// at every reading, so each pause of nine ticks ends after exactly one release
// of time and costs nothing; releases are counted, file operations are logged
// and can be made to fail.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bbs/share/region_lock.h"
#include "bbs/timing/timing.h"
#include "tests/support/support.h"

namespace sharetest {

using platform::posix::FileOperation;

struct LoggedOperation {
    FileOperation operation;
    uint16_t handle;
};

class ShareTest : public testsupport::MachineTest {
protected:
    void SetUp() override {
        using namespace platform::posix;
        MachineTest::SetUp();
        bbs::timing::DelayMethod = bbs::timing::DelayBiosCounter;
        bbs::timing::HostKind = bbs::timing::HostNone;
        bbs::timing::SliceReleaseSupported = 1;
        bbs::share::MultinodeActive = false;
        testsupport::InstallJumpingTickSource(ticks);
        InstallInterruptHandler(0x28, [this](platform::RegisterBlock&) { Released(); });
        InstallInterruptHandler(0x2F, [this](platform::RegisterBlock& r) {
            if (r.AX == 0x1680) {
                r.AX = 0x1600;
                Released();
            } else {
                DefaultInterrupt(0x2F, r);
            }
        });
        SetFileFaultHook([this](FileOperation operation, uint16_t handle) -> uint16_t {
            log.push_back({operation, handle});
            return fault ? fault(operation, handle) : 0;
        });
    }

    void TearDown() override {
        bbs::share::MultinodeActive = false;
        MachineTest::TearDown();
    }

    // Called at every release, that is once in every pause.
    void Released() {
        ++pauses;
        if (onPause) onPause(pauses);
    }

    size_t Count(FileOperation operation, uint16_t handle) const {
        size_t n = 0;
        for (const auto& entry : log) n += entry.operation == operation && entry.handle == handle;
        return n;
    }
    size_t Count(FileOperation operation) const {
        size_t n = 0;
        for (const auto& entry : log) n += entry.operation == operation;
        return n;
    }

    static void OpenNamed(platform::FileRecord& file, const std::string& name) {
        platform::AssignFile(file, testsupport::TextOf(name));
        platform::OpenExisting(file, 1);
        ASSERT_EQ(platform::LastError(), platform::ErrNone) << name;
    }

    uint32_t ticks = 1000;
    int pauses = 0;
    std::function<void(int)> onPause;
    std::function<uint16_t(FileOperation, uint16_t)> fault;
    std::vector<LoggedOperation> log;
};

}  // namespace sharetest
