// The main job done the shortest way the C library allows, as the floor that
// bench_program_run measures quillfen against: the same files read and written,
// with none of the program's checks, retries, locks or case-blind names. It
// needs the C library alone, as quillfen does, so the two start alike.
//
//   bench_reference_job HOME     (home ending without a slash; CWD gets BAUDRATE.TQ2)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "bbs/config/config.h"
#include "bbs/config/config_record.h"
#include "main/baud_record.h"
#include "main/usage.h"

namespace {

constexpr off_t ConfigSize = bbs::config::ConfigRecordSize;
constexpr off_t NodeRecordSize = bbs::config::NodeRecordSize;

uint8_t Config[ConfigSize];

// The program's banner: an empty line, the title, the copyright line.
size_t Banner(char* out) {
    size_t length = 0;
    const platform::Text lines[] = {platform::Text{"", 0}, recorder::ProgramTitle, recorder::ProgramCopyright};
    for (platform::Text line : lines) {
        std::memcpy(out + length, line.chars, line.length);
        length += line.length;
        out[length++] = '\n';
    }
    return length;
}

int OpenInHome(const char* home, const char* name, int flags) {
    char path[4096];
    size_t homeLength = std::strlen(home), nameLength = std::strlen(name);
    if (homeLength + 1 + nameLength >= sizeof path) return -1;
    std::memcpy(path, home, homeLength);
    path[homeLength] = '/';
    std::memcpy(path + homeLength + 1, name, nameLength + 1);
    return open(path, flags | O_CLOEXEC);
}

}  // namespace

int main(int argc, char** argv) {
    char banner[128];
    if (argc < 2 || write(STDOUT_FILENO, banner, Banner(banner)) < 0) return 2;
    int config = OpenInHome(argv[1], "CONFIG.TQ2", O_RDONLY);
    struct stat info;
    if (config < 0 || fstat(config, &info) != 0 || info.st_size != ConfigSize) return 1;
    if (pread(config, Config, sizeof Config, 0) != ConfigSize) return 2;
    bbs::config::ConfigFields fields = bbs::config::UnpackConfigFields(Config);
    int16_t node = fields.NodeNumber;
    int16_t nodes = fields.NodeCount;
    int nodeFile = OpenInHome(argv[1], "NODES.TQ2", O_RDWR);
    if (nodeFile < 0 || node < 0 || nodes < 0 || fstat(nodeFile, &info) != 0) return 2;
    static const uint8_t zeros[NodeRecordSize] = {};
    for (off_t record = info.st_size / NodeRecordSize; record <= nodes; ++record) {
        if (pwrite(nodeFile, zeros, sizeof zeros, record * NodeRecordSize) != NodeRecordSize) return 2;
    }
    uint8_t nodeRecord[NodeRecordSize];
    if (pread(nodeFile, nodeRecord, sizeof nodeRecord, node * NodeRecordSize) != NodeRecordSize) return 2;
    if (pread(config, Config, sizeof Config, 0) != ConfigSize) return 2;
    fields = bbs::config::UnpackConfigFields(Config);
    int baudFile = open("BAUDRATE.TQ2", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    uint8_t baud[recorder::BaudRecordSize];
    recorder::PackBaudRecord({node, recorder::BaudFor(fields.SpeedFlag, fields.SpeedCode)}, baud);
    if (baudFile < 0 || pwrite(baudFile, baud, sizeof baud, node * static_cast<off_t>(sizeof baud)) != 4) return 2;
    close(baudFile);
    static const char done[] = "\nDone!\n";
    if (write(STDOUT_FILENO, done, sizeof done - 1) < 0) return 2;
    close(nodeFile);
    close(config);
    return 0;
}
