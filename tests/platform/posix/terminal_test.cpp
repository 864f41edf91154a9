// A terminal in a BBS file's place is refused, and never becomes the
// controlling terminal on the way: a run in a session of its own (a service's,
// a login script's after setsid) would otherwise take a terminal another user
// put there, and that user's hang-up or job control would reach the run.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/runtime/machine.h"
#include "tests/support/support.h"

namespace {

using namespace testsupport;

// The terminal number of this process's controlling terminal, from the
// kernel's own record of it: 0 when it has none.
long ControllingTerminal() {
    std::ifstream in("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t end = stat.rfind(')');   // the command may hold spaces
    std::istringstream fields(stat.substr(end + 2));
    std::string state;
    long parent, group, session, terminal;
    fields >> state >> parent >> group >> session >> terminal;
    return terminal;
}

// In a child of a session of its own, with no controlling terminal: the open
// or create of name through the backend, its DOS error, and the controlling
// terminal the child has afterwards (as exit codes: 0 none, 1 one, 2 a failed
// set-up). The error is sent through the pipe.
struct Outcome {
    int ended = -1;
    uint16_t error = 0;
};

enum class Call { OpenForReading, OpenForWriting, Create };

Outcome InANewSession(const std::string& name, Call call) {
    int channel[2];
    if (pipe(channel) != 0) return Outcome{};
    pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        if (setsid() < 0 || ControllingTerminal() != 0) _exit(2);
        uint16_t handle = 0;
        uint16_t error = call == Call::Create ? platform::machine::Create(name.c_str(), false, handle)
                                              : platform::machine::Open(name.c_str(), call == Call::OpenForReading ? 0 : 2, handle);
        if (error == platform::ErrNone) platform::machine::Close(handle);
        if (write(channel[1], &error, sizeof error) != sizeof error) _exit(2);
        // Both the kernel's record and the device that names it say so.
        bool none = ControllingTerminal() == 0 && open("/dev/tty", O_RDWR | O_NOCTTY) < 0 && errno == ENXIO;
        _exit(none ? 0 : 1);
    }
    close(channel[1]);
    Outcome outcome;
    if (read(channel[0], &outcome.error, sizeof outcome.error) != sizeof outcome.error) outcome.error = 0xFFFF;
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    outcome.ended = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

TEST(TerminalInABbsFilesPlace, IsRefusedWithoutBecomingTheControllingTerminal) {
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0) << std::strerror(errno);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    std::string terminal = ptsname(master);
    TempDir dir;
    fs::path link = dir / "BAUDRATE.TQ2";
    fs::create_symlink(terminal, link);   // this user's own link: followed

    struct Case {
        const char* what;
        std::string name;
        Call call;
    };
    const Case cases[] = {
        {"a terminal opened for reading, as CONFIG.TQ2 is", terminal, Call::OpenForReading},
        {"a terminal opened for writing, as NODES.TQ2 is", terminal, Call::OpenForWriting},
        {"a link to a terminal, opened for writing", link.string(), Call::OpenForWriting},
        {"the pseudo-terminal multiplexer, opened for writing", "/dev/ptmx", Call::OpenForWriting},
        {"a link to a terminal, created over", link.string(), Call::Create},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome outcome = InANewSession(c.name, c.call);
        EXPECT_EQ(outcome.ended, 0) << (outcome.ended == 1 ? "the terminal became the controlling terminal"
                                                           : "the child could not be set up");
        EXPECT_EQ(outcome.error, platform::ErrAccessDenied) << "a terminal is no BBS file";
    }
    close(master);
}

}  // namespace
