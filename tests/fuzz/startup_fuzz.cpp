// A libFuzzer target: arbitrary CONFIG.TQ2, NODES.TQ2 and BAUDRATE.TQ2 contents
// and directory fields, fed to the real start-up and main job on the posix
// backend in a temporary directory. Besides the sanitizers' own findings, each
// run must leave every file of the directory as it was, except a NODES.TQ2 or
// CHAT.TQ2 that was there already (grown or written) and this node's record of
// work/BAUDRATE.TQ2 (which may be created).
//
// An input is: one byte of flags, three chunks with a 16-bit little-endian
// length each (node directory field, chat directory field, NODES.TQ2), a fourth
// (BAUDRATE.TQ2), and the rest, the configuration record.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bbs/config/config_record.h"
#include "platform/platform.h"
#include "platform/posix/testing.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

enum Flag : uint8_t {
    ExactSize = 1,      // the record cut or padded to 6858 bytes
    NodeFile = 2,       // home/NODES.TQ2 exists
    BaudFile = 4,       // work/BAUDRATE.TQ2 exists
    NodesDirectory = 8, // home/nodes/NODES.TQ2 exists
    Fields = 16,        // version 200 and the directory fields written into the record
    InHome = 32,        // the directory fields start with the home's path
};

struct Input {
    const uint8_t* at;
    size_t left;
    Bytes Chunk() {
        if (left < 2) return {};
        size_t length = at[0] | (at[1] << 8);
        at += 2;
        left -= 2;
        if (length > left) length = left;
        Bytes chunk(at, at + length);
        at += length;
        left -= length;
        return chunk;
    }
};

struct Struck {
    uint8_t code;
};

fs::path Root;
fs::path Home;
fs::path Work;

void Write(const fs::path& file, const Bytes& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes Read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every file of the tree (symbolic links as their target's name) and its bytes.
std::map<std::string, Bytes> Snapshot() {
    std::map<std::string, Bytes> files;
    for (auto& entry : fs::recursive_directory_iterator(Root)) {
        std::string name = entry.path().string();
        if (entry.is_symlink()) {
            files[name] = Bytes{'-', '>'};
        } else if (entry.is_directory()) {
            files[name + "/"] = {};
        } else {
            files[name] = Read(entry.path());
        }
    }
    return files;
}

bool IsSharedFile(const std::string& name) {
    std::string last = fs::path(name).filename().string();
    for (char& c : last) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return last == "NODES.TQ2" || last == "CHAT.TQ2";
}

std::vector<int> OpenDescriptors() {
    std::vector<int> fds;
    for (auto& entry : fs::directory_iterator("/proc/self/fd")) fds.push_back(std::atoi(entry.path().filename().c_str()));
    return fds;
}

void Fail(const char* what, const std::string& name) {
    std::fprintf(stderr, "startup_fuzz: %s: %s\n", what, name.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char pattern[] = "/tmp/quillfen-fuzz-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    Root = pattern;
    Home = Root / "home";
    Work = Root / "work";
    std::atexit([] { fs::remove_all(Root); });
    unsetenv("RIRIR");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    Input input{data + 1, size - 1};
    uint8_t flags = data[0];
    Bytes nodeDir = input.Chunk();
    Bytes chatDir = input.Chunk();
    Bytes nodes = input.Chunk();
    Bytes baud = input.Chunk();
    Bytes config(input.at, input.at + input.left);
    if (flags & ExactSize) config.resize(bbs::config::ConfigRecordSize);

    std::string homePrefix = Home.string() + "/";
    auto field = [&](const Bytes& chunk, uint16_t offset, uint8_t capacity) {
        Bytes value = chunk;
        if (flags & InHome) value.insert(value.begin(), homePrefix.begin(), homePrefix.end());
        if (value.size() > capacity) value.resize(capacity);
        if (config.size() < offset + 1u + capacity) config.resize(offset + 1u + capacity);
        config[offset] = static_cast<uint8_t>(value.size());
        std::copy(value.begin(), value.end(), config.begin() + offset + 1);
    };
    if (flags & Fields) {
        if (config.size() < bbs::config::ConfigRecordSize) config.resize(bbs::config::ConfigRecordSize);
        config[bbs::config::VersionOffset] = 200;
        config[bbs::config::VersionOffset + 1] = 0;
        field(nodeDir, bbs::config::NodeDirOffset, bbs::config::NodeDirCapacity);
        field(chatDir, bbs::config::ChatDirOffset, bbs::config::ChatDirCapacity);
    }

    fs::remove_all(Root);
    fs::create_directories(Home / "nodes");
    fs::create_directories(Work);
    Write(Root / "victim.txt", {'k', 'e', 'e', 'p'});
    Write(Home / "CONFIG.TQ2", config);
    if (flags & NodeFile) Write(Home / "NODES.TQ2", nodes);
    if (flags & NodesDirectory) Write(Home / "nodes" / "NODES.TQ2", nodes);
    if (flags & BaudFile) Write(Work / "BAUDRATE.TQ2", baud);
    std::map<std::string, Bytes> before = Snapshot();
    std::vector<int> fdsBefore = OpenDescriptors();

    fs::path saved = fs::current_path();
    fs::current_path(Work);
    platform::posix::ResetMachine();
    platform::posix::SetConsoleSink([](const std::string&, uint8_t) {});
    platform::posix::SetArguments({Home.string()});
    platform::posix::SetTerminateHook([](uint8_t code) { throw Struck{code}; });
    platform::posix::SetExitChain(nullptr);
    platform::LastError();
    try {
        platform::ProgramMain();
        platform::Halt(0);
    } catch (const Struck&) {
    }
    fs::current_path(saved);
    // The exit chain closes what it knows; anything a failing path left open is
    // closed here so that a long run does not run out of descriptors.
    for (int fd : OpenDescriptors()) {
        if (std::find(fdsBefore.begin(), fdsBefore.end(), fd) == fdsBefore.end()) close(fd);
    }

    // This node's record, where the program may write: none for a negative node.
    int32_t node = -1;
    if (config.size() >= bbs::config::NodeNumberOffset + 2u) {
        node = bbs::config::ReadInt16(config.data(), bbs::config::NodeNumberOffset);
    }
    std::map<std::string, Bytes> after = Snapshot();
    std::string baudName = (Work / "BAUDRATE.TQ2").string();
    for (const auto& [name, bytes] : after) {
        auto old = before.find(name);
        if (name == baudName) {
            Bytes previous = old == before.end() ? Bytes{} : old->second;
            for (size_t i = 0; i < std::max(previous.size(), bytes.size()); ++i) {
                if (node >= 0 && i / 4 == static_cast<size_t>(node)) continue;
                uint8_t was = i < previous.size() ? previous[i] : 0;
                uint8_t now = i < bytes.size() ? bytes[i] : 0;
                if (was != now) Fail("a byte outside this node's record changed", name);
            }
            continue;
        }
        if (old == before.end()) Fail("a file was created", name);
        if (old->second != bytes && !IsSharedFile(name)) Fail("a file was changed", name);
    }
    for (const auto& [name, bytes] : before) {
        if (after.find(name) == after.end()) Fail("a file was removed", name);
    }
    return 0;
}
