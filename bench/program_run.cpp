// How long one whole run of the Linux program takes on the sample home, against
// /bin/true started the same way in the same run: the ratio is what counts, the
// machine's own speed cancels out. Prints figures; never fails on them.
//
//   build/host/bench_program_run [runs]
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

double RunOnce(const std::string& program, const std::vector<std::string>& arguments, const fs::path& directory) {
    std::vector<std::string> all{program};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    auto start = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", program.c_str());
        std::exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    posix_spawn_file_actions_destroy(&actions);
    if (program != "/bin/true" && (!WIFEXITED(status) || WEXITSTATUS(status) != 0)) {
        std::fprintf(stderr, "%s ended with status %d\n", program.c_str(), status);
        std::exit(1);
    }
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 300;
    fs::path work = fs::temp_directory_path() / ("quillfen-bench-" + std::to_string(getpid()));
    fs::remove_all(work);
    fs::create_directories(work);
    fs::copy(QUILLFEN_SOURCE_DIR "/tools/sample-home", work / "home", fs::copy_options::recursive);
    std::string program = QUILLFEN_BUILD_DIR "/quillfen";

    RunOnce(program, {(work / "home").string()}, work);   // warm the caches of both
    RunOnce("/bin/true", {}, work);
    double quillfen = 0, baseline = 0;
    for (int i = 0; i < runs; ++i) {   // interleaved, so a busy moment hits both alike
        quillfen += RunOnce(program, {(work / "home").string()}, work);
        baseline += RunOnce("/bin/true", {}, work);
    }
    fs::remove_all(work);
    std::printf("runs: %d\n", runs);
    std::printf("quillfen on the sample home: %.3f ms per run\n", quillfen / runs * 1e3);
    std::printf("/bin/true:                   %.3f ms per run\n", baseline / runs * 1e3);
    std::printf("ratio quillfen / true:       %.2f (goal: at most 1.5)\n", quillfen / baseline);
    return 0;
}
