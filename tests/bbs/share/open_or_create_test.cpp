// A file several nodes may create at once (BAUDRATE.TQ2, CHAT.TQ2) is opened
// if it is there, else created new, else, when another node created it a moment
// before, opened again. Another user's link may be planted at each of those
// moments; none of them leads the node out of the BBS.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "bbs/config/config.h"
#include "bbs/config/lookup_plan.h"
#include "tests/bbs/share/share_fixture.h"

namespace {

using namespace platform;
using sharetest::FileOperation;

constexpr uid_t Planter = 54302;   // no account needed; only root may give it a link

class OpenOrCreateTest : public sharetest::ShareTest {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
        ShareTest::SetUp();
        away = workDir->path() / "away";
        place = workDir->path() / "BAUDRATE.TQ2";   // the current directory's
        std::filesystem::create_directories(away);
    }
    void Plant() {
        std::filesystem::remove(place);
        std::filesystem::create_symlink(away / "MADE", place);
        ASSERT_EQ(lchown(place.c_str(), Planter, static_cast<gid_t>(-1)), 0) << std::strerror(errno);
    }
    std::filesystem::path away;
    std::filesystem::path place;
};

TEST_F(OpenOrCreateTest, AnotherUsersLinkIsRefusedAtEachStep) {
    struct Case {
        const char* what;
        FileOperation plantedAt;   // the link appears as this call begins
        int nth;                   // at its nth call
    };
    const Case cases[] = {
        {"there before the first open", FileOperation::Open, 1},
        {"planted between the open that found nothing and the creation", FileOperation::Create, 1},
        {"planted between the creation that found a file and the open again", FileOperation::Open, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(place);
        std::filesystem::remove(away / "MADE");
        // For the last case, the file another node makes as the creation begins,
        // then replaces with the link.
        int calls = 0;
        fault = [&](FileOperation operation, uint16_t) -> uint16_t {
            if (operation == c.plantedAt && ++calls == c.nth) Plant();
            if (c.nth == 2 && operation == FileOperation::Create) testsupport::WriteBytes(place, {});
            return 0;
        };
        FileRecord file;
        bbs::config::PlanResult planned;
        bool opened = true;
        auto ended = RunToEnd([&] { opened = bbs::config::OpenThroughPlan(file, bbs::config::PlanBaudFile(), 4, planned); });
        EXPECT_FALSE(ended.has_value());
        EXPECT_FALSE(opened);
        EXPECT_EQ(planned.error, ErrAccessDenied);
        EXPECT_FALSE(std::filesystem::exists(away / "MADE")) << "nothing is made where the link points";
        EXPECT_TRUE(std::filesystem::is_symlink(place));
        fault = nullptr;
    }
}

}  // namespace
