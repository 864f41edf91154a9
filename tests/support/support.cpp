/*
 * Gives tests throwaway directories, packed configuration files and a machine whose console text
 * and exit codes can be inspected. Fixtures change state of the whole process (current directory,
 * signal handling, file-size limit) or start a child, and each puts that back in its destructor or
 * TearDown. The byte builders feed one another: HomeConfig becomes fields, the fields become a
 * packed record, and MakeHome writes that record into a directory.
 */
#include "tests/support/support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "bbs/config/config_record.h"

extern char** environ;

namespace testsupport {

std::string Unfolded(const std::string& checkOutput) {
    std::istringstream lines(checkOutput);
    std::string joined;
    for (std::string line; std::getline(lines, line);) {
        // An indented line continues the one before unless it opens a fix or a command. "a long",
        // "  path", "  fix: x" becomes "a long path", "  fix: x": the newline already put after
        // "long" turns into the joining space.
        const bool continues = !joined.empty() && line.rfind("  ", 0) == 0 && line.rfind("  fix: ", 0) != 0 &&
                               line.rfind("  run: ", 0) != 0;
        if (continues) {
            joined.back() = ' ';
            joined += line.substr(line.find_first_not_of(' '));
        } else {
            joined += line;
        }
        joined += '\n';
    }
    return joined;
}

// The pipe is the handshake: the child writes one byte only once it has the lock, so a successful
// read proves the region is held. A child that fails exits without writing, and the read then
// returns 0.
RegionHolder::RegionHolder(const fs::path& file, off_t offset, off_t length) {
    int ready[2];
    if (pipe(ready) != 0) throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
    pid_ = fork();
    if (pid_ == 0) {
        close(ready[0]);
        int fd = open(file.c_str(), O_RDWR);
        // Zeroed because open-file-description locks require l_pid to be 0.
        struct flock region {};
        region.l_type = F_WRLCK;
        region.l_whence = SEEK_SET;
        region.l_start = offset;
        region.l_len = length;
        // F_OFD_SETLK does not wait, so a region already locked fails at once. _exit keeps the
        // child from running the exit handlers and flushing the stream buffers it copied from the
        // test process.
        if (fd < 0 || fcntl(fd, F_OFD_SETLK, &region) != 0) _exit(1);
        if (write(ready[1], "x", 1) != 1) _exit(1);
        pause();
        _exit(0);
    }
    // The parent's own write end must go first, or the read below would never see end of file when
    // the child dies.
    close(ready[1]);
    char byte = 0;
    bool held = pid_ > 0 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    if (!held) throw std::runtime_error("the holder could not lock " + file.string());
}

RegionHolder::~RegionHolder() {
    if (pid_ <= 0) return;
    // The child sleeps in pause, and its death closes the descriptor that carries the lock.
    // Waiting for it leaves no zombie.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "quillfen-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern has to be a writable string.
    char* made = mkdtemp(pattern.data());
    if (made == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = made;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Read-only files and directories made by a test must not stop the removal.
    for (auto& entry : fs::recursive_directory_iterator(path_, ignored)) {
        // This runs before the iterator steps into the entry, so a directory its owner could not
        // enter can still be walked.
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(path_, ignored);
}

// The length is held in 16 bits, so s may have at most 65535 characters.
platform::Text TextOf(const std::string& s) { return platform::Text{s.data(), static_cast<uint16_t>(s.size())}; }

platform::FileRecord AssignedFile(const std::string& name) {
    platform::FileRecord file{};
    platform::AssignFile(file, TextOf(name));
    return file;
}

std::string WithNul(std::string s) {
    for (char& c : s) {
        if (c == '~') c = '\0';
    }
    return s;
}

bbs::config::ConfigFields DirectoryFields(const std::string& nodeDir, const std::string& chatDir) {
    bbs::config::ConfigFields fields{};
    platform::Assign(fields.NodeDir, TextOf(nodeDir));
    platform::Assign(fields.ChatDir, TextOf(chatDir));
    return fields;
}

std::set<std::string> Entries(const fs::path& directory) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) names.insert(entry.path().filename().string());
    return names;
}

std::vector<uint8_t> ReadBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& file, const std::vector<uint8_t>& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> ConfigBytes(const HomeConfig& config) {
    using namespace bbs::config;
    std::vector<uint8_t> record(ConfigRecordSize, 0);
    ConfigFields fields = DirectoryFields(config.nodeDir, config.chatDir);
    fields.NodeNumber = config.node;
    fields.NodeCount = config.nodeCount;
    fields.Version = config.version;
    fields.SpeedFlag = config.speedFlag;
    fields.SpeedCode = config.speedCode;
    fields.DelayCode = config.delayCode;
    PackConfigFields(fields, record.data());
    return record;
}

void MakeHome(const fs::path& dir, const HomeConfig& config, bool withNodeFile) {
    fs::create_directories(dir);
    WriteBytes(dir / "CONFIG.TQ2", ConfigBytes(config));
    if (withNodeFile) WriteBytes(dir / "NODES.TQ2", {});
}

std::vector<uint8_t> BaudBytes(int16_t node, uint16_t baud) { return BaudBytes({{node, baud}}); }

std::vector<uint8_t> BaudBytes(const std::vector<main::BaudRecord>& records) {
    std::vector<uint8_t> bytes(records.size() * main::BaudRecordSize);
    for (size_t i = 0; i < records.size(); ++i) {
        main::PackBaudRecord(records[i], bytes.data() + main::BaudRecordSize * i);
    }
    return bytes;
}

void InstallJumpingTickSource(uint32_t& ticks) {
    // The source keeps a reference, so ticks must live as long as it is installed. The step comes
    // before the value is returned: from 0 the first reading is 10.
    platform::posix::SetBiosTickSource([&ticks] { return ticks += 10; });
}

void MachineTest::SetUp() {
    using namespace platform::posix;
    ResetMachine();
    output.clear();
    attributes.clear();
    SetConsoleSink([this](const std::string& chars, uint8_t attribute) {
        output += chars;
        // Keeps attributes the same length as output: "ab" written in attribute 7 adds two 7s.
        attributes.insert(attributes.end(), chars.size(), attribute);
    });
    // Throwing unwinds out of the core instead of ending the test process; RunToEnd turns it into
    // a return value.
    SetTerminateHook([](uint8_t code) { throw Halted{code}; });
    platform::LastError();
    platform::SetTextColor(7);
    platform::SetTextBackground(0);
    savedDirectory_ = fs::current_path();
    workDir = std::make_unique<TempDir>();
    fs::current_path(workDir->path());
}

void MachineTest::TearDown() {
    // Leaves the temporary directory before it is removed, since the next SetUp could not read a
    // current directory that no longer exists.
    fs::current_path(savedDirectory_);
    workDir.reset();
    platform::posix::ResetMachine();
    platform::LastError();
}

// An empty result means body returned by itself, which differs from an exit code of 0. Exceptions
// other than Halted pass through to the test.
std::optional<uint8_t> MachineTest::RunToEnd(const std::function<void()>& body) {
    try {
        body();
    } catch (const Halted& halted) {
        return halted.code;
    }
    return std::nullopt;
}

fs::path HostProgram() { return fs::path(QUILLFEN_BUILD_DIR) / "quillfen"; }
fs::path Tq2Program() { return fs::path(QUILLFEN_BUILD_DIR) / "tq2"; }

FileSizeLimit::FileSizeLimit(rlim_t limit) {
    if (getrlimit(RLIMIT_FSIZE, &saved_) != 0) throw std::runtime_error(std::string("getrlimit: ") + std::strerror(errno));
    rlimit low = saved_;
    // Only the soft limit drops; with the hard limit kept, the destructor may raise it again
    // without privileges.
    low.rlim_cur = limit;
    // Ignored before the limit falls, so no write in between can kill the process.
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    if (setrlimit(RLIMIT_FSIZE, &low) != 0) {
        // Copied before the next call can change errno. The handler is restored here because a
        // constructor that throws gets no destructor call.
        std::string reason = std::strerror(errno);
        std::signal(SIGXFSZ, previous_);
        throw std::runtime_error("setrlimit: " + reason);
    }
}

FileSizeLimit::~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
}

std::vector<std::string> UnderFileSizeLimit(uintmax_t limit, const std::vector<std::string>& command,
                                            bool signalIgnored) {
    // After -c and the script, sh takes the first argument as $0 and the rest as $@, so command
    // needs no quoting of its own. An ignored signal stays ignored across exec, which carries the
    // trap through prlimit to the program.
    std::vector<std::string> arguments = {
        "-c", std::string(signalIgnored ? "trap '' XFSZ" : "trap - XFSZ") + "; exec prlimit --fsize=" +
                  std::to_string(limit) + " \"$0\" \"$@\""};
    arguments.insert(arguments.end(), command.begin(), command.end());
    return arguments;
}

fs::path ProgramForAnyUser(const fs::path& program) {
    static TempDir shelf;
    static bool open = false;
    if (!open) {
        // mkdtemp makes a directory only its owner can enter, so the shelf is opened to other
        // users once.
        fs::permissions(shelf.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                          fs::perms::others_read | fs::perms::others_exec);
        open = true;
    }
    fs::path copy = shelf.path() / program.filename();
    // Copies are kept by file name alone: a second program of the same name replaces the first.
    fs::copy_file(program, copy, fs::copy_options::overwrite_existing);
    fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    return copy;
}
fs::path SourceDirectory() { return fs::path(QUILLFEN_SOURCE_DIR); }

}  // namespace testsupport
