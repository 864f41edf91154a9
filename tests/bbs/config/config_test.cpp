// The configuration access against homes in temporary directories: the derived
// settings, the search order of the home, the checks, and closing on failure.
#include <fcntl.h>
#include <sys/stat.h>

#include "bbs/config/config.h"
#include "bbs/share/region_lock.h"
#include "bbs/timing/timing.h"
#include "tests/support/support.h"

namespace {

using namespace bbs::config;
using testsupport::HomeConfig;
using testsupport::MachineTest;
using testsupport::MakeHome;

constexpr OpenSet ConfigAndNodes = Member(BbsConfig) | Member(BbsNodes);

std::string PathText(const BbsPathString& path) { return std::string(path.chars, path.length); }

// F_GETFD only reads the descriptor's flags and fails once the descriptor is closed, so asking
// changes nothing.
bool HandleIsOpen(uint16_t handle) { return fcntl(handle, F_GETFD) >= 0; }

class ConfigTest : public MachineTest {
protected:
    // The base runs first because workDir is used below. RIRIR is removed so that a value
    // inherited from the shell cannot supply a home.
    void SetUp() override {
        MachineTest::SetUp();
        unsetenv("RIRIR");
        InitConfigAccess();
        home = workDir->path() / "bbs";
    }
    // RIRIR is unset here too, because a test's setenv lasts for the whole process.
    void TearDown() override {
        CloseBbsFiles();
        unsetenv("RIRIR");
        MachineTest::TearDown();
    }
    void SetHome(const std::string& path) {
        platform::Assign(BbsPath, testsupport::TextOf(path));
    }
    std::filesystem::path home;
};

TEST_F(ConfigTest, TrailingSeparatorIsAddedOnlyWhereMissing) {
    struct Case {
        std::string in, out;
    };
    // An empty path, or one ending in ':', '\' or '/', stays as it is. Anything else gains '/',
    // even after backslashes: "C:\BBS" becomes "C:\BBS/".
    const Case cases[] = {
        {"", ""}, {"C:", "C:"}, {"C:\\BBS\\", "C:\\BBS\\"}, {"/srv/bbs/", "/srv/bbs/"}, {"C:\\BBS", "C:\\BBS/"},
        {"/srv/bbs", "/srv/bbs/"},
    };
    for (const auto& c : cases) {
        SetHome(c.in);
        EXPECT_TRUE(AddTrailingBackslash(BbsPath));
        EXPECT_EQ(PathText(BbsPath), c.out) << c.in;
    }
    SetHome(std::string(HomeCapacity, 'x'));
    EXPECT_TRUE(AddTrailingBackslash(BbsPath)) << "the longest home has room for its separator";
    EXPECT_EQ(PathText(BbsPath), std::string(HomeCapacity, 'x') + "/");
    // Here the buffer itself is full, so the refusal must leave the length as it was.
    SetHome(std::string(BbsPathCapacity, 'x'));
    EXPECT_FALSE(AddTrailingBackslash(BbsPath)) << "a full path has no room for the separator";
    EXPECT_EQ(BbsPath.length, BbsPathCapacity);
}

TEST_F(ConfigTest, SettingsAreDerivedFromTheRecord) {
    struct Case {
        int16_t nodeCount;
        bool multinode;
    };
    // Only a count above 1 means multinode: 2 and 250 set the flag, 1, 0 and -3 clear it.
    // TotalNodes keeps the count as stored, even a negative one.
    const Case cases[] = {{1, false}, {2, true}, {0, false}, {-3, false}, {250, true}};
    for (const auto& c : cases) {
        HomeConfig config;
        // Node 0 reads record 0, so the one-record file written below is long enough even for a
        // count of 250.
        config.node = 0;
        config.nodeCount = c.nodeCount;
        config.delayCode = 2;
        MakeHome(home, config);
        // Record 0 is there already, so no count asks for growth before it is read.
        testsupport::WriteBytes(home / "NODES.TQ2", std::vector<uint8_t>(NodeRecordSize));
        InitConfigAccess();
        // The flag starts as the opposite of the expected value, so a pass proves that the open
        // set it.
        bbs::share::MultinodeActive = !c.multinode;
        SetHome(home.string());
        ASSERT_TRUE(OpenBbsFiles(ConfigAndNodes)) << c.nodeCount;
        EXPECT_EQ(bbs::share::MultinodeActive, c.multinode) << c.nodeCount;
        EXPECT_EQ(TotalNodes, c.nodeCount);
        EXPECT_EQ(CurrentNode, 0);
        EXPECT_EQ(ConfigVersion, 200);
        EXPECT_EQ(bbs::timing::DelayMethod, 2);
        EXPECT_EQ(PathText(BbsPath), home.string() + "/");
        CloseBbsFiles();
    }
}

TEST_F(ConfigTest, TheEnvironmentIsTheFallbackOnlyForAnEmptyHome) {
    MakeHome(home, HomeConfig{});
    setenv("RIRIR", home.c_str(), 1);

    // An empty home is first looked for in the current directory, and RIRIR's home comes only
    // after a miss there, so this needs a current directory without CONFIG.TQ2.
    EXPECT_TRUE(OpenBbsFiles(ConfigAndNodes)) << "empty home: RIRIR is used";
    EXPECT_EQ(PathText(BbsPath), home.string() + "/");
    CloseBbsFiles();

    InitConfigAccess();
    // RIRIR still names the good home, so the failed open shows that it was not tried.
    SetHome((workDir->path() / "elsewhere").string());
    EXPECT_FALSE(OpenBbsFiles(ConfigAndNodes)) << "a given home that is wrong has no fallback";
}

TEST_F(ConfigTest, FailuresCloseWhatWasOpened) {
    HomeConfig config;
    // This directory is never created and the home gets no node file, so both places for NODES.TQ2
    // miss after the configuration has been opened.
    config.nodeDir = (workDir->path() / "nodes").string() + "/";
    MakeHome(home, config, /*withNodeFile=*/false);
    SetHome(home.string());
    EXPECT_FALSE(OpenBbsFiles(ConfigAndNodes));
    // The flag outlives the close, so it does not tell whether the file is open now;
    // ConfigFile.open does.
    EXPECT_TRUE(BbsFileOpen[BbsConfig]) << "flags stay set";
    EXPECT_FALSE(ConfigFile.open);
    // The record keeps the old handle number, which lets the system confirm that the descriptor
    // itself was closed.
    EXPECT_FALSE(HandleIsOpen(ConfigFile.handle));
    EXPECT_EQ(output, "") << "the caller reports it";
}

TEST_F(ConfigTest, AConfigurationThatMayOnlyBeReadIsOpenedForReading) {
    MakeHome(home, HomeConfig{});
    chmod((home / "CONFIG.TQ2").c_str(), 0444);
    SetHome(home.string());
    ASSERT_TRUE(OpenBbsFiles(ConfigAndNodes));
    EXPECT_TRUE(BbsFileOpen[BbsConfig]);
    EXPECT_EQ(CurrentNode, 1) << "the record was read";
    EXPECT_EQ(platform::PeekLastError(), 0) << "the refused read/write open leaves nothing behind";
    // The file holds record 0 and one record per node, so a count of 4 needs five.
    EXPECT_EQ(std::filesystem::file_size(home / "NODES.TQ2"), 5u * NodeRecordSize)
        << "the node file was opened read/write again, and grown";
    CloseBbsFiles();
}

TEST_F(ConfigTest, SizeAndVersionMismatchEndWithCode1AndCloseTheFile) {
    struct Case {
        const char* what;
        size_t size;
        int16_t version;
        bool opened;   // whether the file was open before the mismatch
    };
    // The record is 6858 bytes. Adding 65536 or 2^32 leaves the low 16 or 32 bits equal to 6858,
    // so a size cut to that width would pass. A wrong size ends the run before the open flag is
    // set, a wrong version after it, since the version can only be read from an open file.
    const Case cases[] = {
        {"one byte short", 6857, 200, false},
        {"one byte long", 6859, 200, false},
        {"size differing above the low 16 bits", 6858 + 65536, 200, false},
        {"size differing above the low 32 bits (sparse)", 6858 + (size_t{1} << 32), 200, false},
        {"version 199", 6858, 199, true},
        {"negative version", 6858, -1, true},
    };
    for (const auto& c : cases) {
        HomeConfig config;
        config.version = c.version;
        auto bytes = testsupport::ConfigBytes(config);
        // Only a short case cuts the bytes here. For a long one the whole record is written and
        // resize_file extends the file with a hole, so the 4 GiB case needs no such disk space.
        bytes.resize(c.size < bytes.size() ? c.size : bytes.size());
        MakeHome(home, config);
        testsupport::WriteBytes(home / "CONFIG.TQ2", bytes);
        std::filesystem::resize_file(home / "CONFIG.TQ2", c.size);
        InitConfigAccess();
        SetHome(home.string());
        output.clear();
        // RunToEnd gives the exit code if the program ends and nothing if the call returns, so the
        // result of the open is not needed.
        auto code = RunToEnd([] { OpenBbsFiles(ConfigAndNodes); });
        ASSERT_TRUE(code.has_value()) << c.what;
        EXPECT_EQ(*code, 1) << c.what;
        EXPECT_EQ(output, "Version mismatch -- Please run CONFIG program\n") << c.what;
        EXPECT_EQ(BbsFileOpen[BbsConfig], c.opened) << c.what;
        EXPECT_FALSE(ConfigFile.open) << c.what;
    }
}

TEST_F(ConfigTest, AcceptedVersions) {
    // 200 is the lowest version taken and 32767 the highest an int16_t holds. With 199 and -1
    // refused above, the check is a signed lower bound with no upper limit.
    for (int16_t version : {200, 250, 32767}) {
        HomeConfig config;
        config.version = version;
        MakeHome(home, config);
        InitConfigAccess();
        SetHome(home.string());
        EXPECT_TRUE(OpenBbsFiles(ConfigAndNodes)) << version;
        CloseBbsFiles();
    }
}

TEST_F(ConfigTest, ReadConfigReadsTheRecordAgain) {
    MakeHome(home, HomeConfig{});
    SetHome(home.string());
    ASSERT_TRUE(OpenBbsFiles(ConfigAndNodes));
    // Only the copy in memory changes. The file is still open and holds 0 at this place, so the 0
    // found afterwards must come from a new read.
    ConfigRecord[100] = 0x55;
    ReadConfig();
    EXPECT_EQ(ConfigRecord[100], 0);
    EXPECT_EQ(UnpackConfigFields(ConfigRecord).SpeedCode, 9);
}

}  // namespace

namespace {

// The executor does what MissAt says at each name, whatever the file: plans
// made by hand whose places give each miss action in turn.
TEST_F(ConfigTest, ThePlanExecutorActsOnEachMissAsThePlanSays) {
    namespace fs = std::filesystem;
    // Both end in '/' because a step's directory and file name are joined with no separator added.
    const fs::path a = workDir->path() / "a/", b = workDir->path() / "b/";
    fs::create_directories(a);
    fs::create_directories(b);
    const std::string aText = a.string(), bText = b.string();
    const platform::Text aDir = testsupport::TextOf(aText), bDir = testsupport::TextOf(bText);
    struct Case {
        const char* what;
        LookupSteps plan;
        bool createdFirst;    // a file of the first step's name is there before
        bool createdSecond;
        bool opens;
        uint8_t step;         // where the plan ends
        bool created;
    };
    // What a miss means depends on the place and its position. A node place with another step
    // after it passes on to that step, the last node place fails, and a chat place creates the
    // file. So PlaceNodeDir at step 0 leads on to step 1 in a plan of two, but ends a plan of one.
    const Case cases[] = {
        {"two node places, neither there: the next name, then a failure",
         {2, {{PlaceNodeDir, '\0', aDir}, {PlaceHomeForNodes, '\0', bDir}}}, false, false, false, 1, false},
        {"two node places, the second there", {2, {{PlaceNodeDir, '\0', aDir}, {PlaceHomeForNodes, '\0', bDir}}},
         false, true, true, 1, false},
        {"one node place missing: a failure, nothing made", {1, {{PlaceNodeDir, '\0', aDir}, {}}}, false, false,
         false, 0, false},
        {"one chat place missing: created", {1, {{PlaceChatDir, '\0', aDir}, {}}}, false, false, true, 0, true},
        {"one chat place there: opened, not made anew", {1, {{PlaceChatDir, '\0', aDir}, {}}}, true, false, true, 0,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(a);
        fs::remove_all(b);
        fs::create_directories(a);
        fs::create_directories(b);
        JoinedName first = Joined(c.plan.step[0]);
        // In a plan of one step this joins the empty second step; the name is used only where
        // createdSecond is set.
        JoinedName second = Joined(c.plan.step[1]);
        const std::string firstName(first.chars, first.length);
        if (c.createdFirst) testsupport::WriteBytes(firstName, {1, 2, 3});
        if (c.createdSecond) testsupport::WriteBytes(std::string(second.chars, second.length), {4});
        platform::FileRecord file{};
        PlanResult result;
        EXPECT_EQ(OpenThroughPlan(file, c.plan, 1, result), c.opens);
        EXPECT_EQ(result.step, c.step);
        EXPECT_EQ(result.created, c.created);
        // The error is that of the plan's end: when the second place opens, the miss at the first
        // must not remain in it.
        EXPECT_EQ(result.error == platform::ErrNone, c.opens);
        if (c.opens) {
            platform::CloseFile(file);
            platform::LastError();
        }
        // A plan that fails leaves nothing behind; one file is made only where
        // the plan creates.
        EXPECT_EQ(fs::exists(firstName), c.createdFirst || c.created);
        // The old bytes must survive, since creating the file anew would have emptied it.
        if (c.createdFirst) EXPECT_EQ(testsupport::ReadBytes(firstName), (std::vector<uint8_t>{1, 2, 3}));
    }
}

// A probe stands in for the creation: nothing is made, and its answer is
// acted on as a creation's would be.
TEST_F(ConfigTest, APlanProbedForACreationMakesNothing) {
    namespace fs = std::filesystem;
    const fs::path a = workDir->path() / "a/";
    fs::create_directories(a);
    const std::string aText = a.string();
    const LookupSteps plan{1, {{PlaceChatDir, '\0', testsupport::TextOf(aText)}, {}}};
    static uint16_t answer;
    const CreateProbe probe = [](platform::Text) { return answer; };
    struct Case {
        uint16_t answer;
        bool opens, wouldCreate;
    };
    // With no error the plan counts as opened, and wouldCreate is set. Access denied ends it as a
    // failure. File exists suggests that another node made the file in between, so the plan opens
    // it once more, and here finds nothing.
    for (const Case& c : {Case{platform::ErrNone, true, true}, Case{platform::ErrAccessDenied, false, false},
                          Case{platform::ErrFileExists, false, false}}) {
        answer = c.answer;
        platform::FileRecord file{};
        PlanResult result;
        EXPECT_EQ(OpenThroughPlan(file, plan, 1, result, probe), c.opens) << c.answer;
        EXPECT_EQ(result.wouldCreate, c.wouldCreate) << c.answer;
        // Under a probe a true result means only that the open would succeed; the file record
        // stays closed.
        EXPECT_FALSE(file.open);
        EXPECT_FALSE(fs::exists(a / "CHAT.TQ2"));
        // 80 with nothing there: the second open fails as the run's would.
        if (c.answer == platform::ErrFileExists) EXPECT_EQ(result.error, platform::ErrFileNotFound);
    }
}

}  // namespace
