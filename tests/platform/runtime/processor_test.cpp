// The processor check of QUILLFEN.COM's start-up code: its decision on the two
// FLAGS readings, as each processor family leaves them.
#include <gtest/gtest.h>

#include "platform/dos/processor.h"

namespace {

TEST(ProcessorCheck, OnlyAn80386OrLaterPasses) {
    struct Case {
        const char* processor;
        uint16_t afterClearing;   // FLAGS read after bits 12-15 were written 0
        uint16_t afterSetting;    // FLAGS read after bits 12-14 were written 1
        bool passes;
    };
    const Case cases[] = {
        {"8086/8088: bits 12-15 always read 1", 0xF002, 0xF002, false},
        {"80186: as the 8086", 0xF046, 0xF046, false},
        {"80286 in real mode: bits 12-14 always read 0", 0x0002, 0x0002, false},
        {"80286 with bit 15 clear and other flags set", 0x00D7, 0x08D7, false},
        {"80386: takes what was written", 0x0002, 0x7002, true},
        {"80386 with IOPL 3 only", 0x0002, 0x3002, true},
        {"80486 and later, with other flags", 0x0246, 0x7246, true},
        {"a V86 monitor that keeps IOPL but lets NT through", 0x0202, 0x4202, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::dos::ProcessorIs386OrLater(c.afterClearing, c.afterSetting), c.passes) << c.processor;
    }
}

}  // namespace
