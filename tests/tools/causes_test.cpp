// What tq2 and quillfen say when a BBS file cannot be used names the cause: a
// home that cannot be searched is not a missing file. (A FIFO in a file's place
// is among the files show refuses in tools_test.cpp.)
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/support.h"

namespace {

using namespace testsupport;

RunResult RunAs(const std::string& user, const fs::path& cwd, const fs::path& program,
                std::vector<std::string> arguments) {
    RunOptions options;
    options.workingDirectory = cwd;
    options.arguments = {"--reuid=" + user, "--regid=" + user, "--clear-groups", ProgramForAnyUser(program).string()};
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    options.timeoutSeconds = 20;
    return RunProgram("/usr/bin/setpriv", options);
}

class CausesTest : public HomeTest {};

TEST_F(CausesTest, AHomeThatCannotBeSearchedIsNotMissing) {
    // nobody (65534) may enter the temporary directory and the current one, but
    // not search the home.
    chmod(dir.path().c_str(), 0755);
    chmod(work.c_str(), 0777);
    MakeHome(home, {});
    chmod(home.c_str(), 0700);
    const std::string nobody = "65534";

    RunResult checked = RunAs(nobody, work, Tq2Program(), {"check", home.string()});
    EXPECT_EQ(checked.exitCode, 1) << checked.output << checked.errors;
    EXPECT_NE(Unfolded(checked.output).find("a directory on the way cannot be searched (Permission denied)"),
              std::string::npos)
        << checked.output;

    RunResult ran = RunAs(nobody, work, HostProgram(), {home.string()});
    EXPECT_EQ(ran.exitCode, 2);
    EXPECT_EQ(ran.errors, "quillfen: " + (home / "CONFIG.TQ2").string() + ": Permission denied; run tq2 check " +
                              home.string() + "\n");
}

}  // namespace
