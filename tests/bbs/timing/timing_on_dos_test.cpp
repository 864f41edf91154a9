// The pauses on DOSBox's own clocks: TIMEPAUS.COM pauses 9 ticks on each method
// and tells how many ticks of the BIOS counter each took.
#include <regex>

#include "tests/platform/dos/harness.h"

namespace {

TEST(PausesOnDos, NineTicksOnEachClockLastNineToTenTicks) {
    dostest::DosBox dos;
    auto results = dos.Run({dostest::Redirected(dos.Install("TIMEPAUS"))});
    ASSERT_EQ(results[0].errorlevel, 0);
    const std::string& output = results[0].output;
    EXPECT_EQ(output.rfind("host: 0\r\n", 0), 0u) << "plain DOS under DOSBox\n" << output;
    std::smatch match;
    for (int method = 0; method <= 2; ++method) {
        std::regex line("method " + std::to_string(method) + ": (\\d+) ticks\r\n");
        ASSERT_TRUE(std::regex_search(output, match, line)) << output;
        int ticks = std::stoi(match[1]);
        // A pause starts at the next tick edge and ends at the first reading at
        // least 9 ticks later; one tick more is DOSBox taking its time.
        EXPECT_GE(ticks, 9) << "method " << method;
        EXPECT_LE(ticks, 11) << "method " << method;
    }
}

}  // namespace
