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

#include "main/baud_record.h"

namespace {

constexpr off_t ConfigSize = 6858;
constexpr off_t NodeRecordSize = 128;

uint8_t Config[ConfigSize];

int OpenInHome(const char* home, const char* name, int flags) {
    char path[4096];
    size_t homeLength = std::strlen(home), nameLength = std::strlen(name);
    if (homeLength + 1 + nameLength >= sizeof path) return -1;
    std::memcpy(path, home, homeLength);
    path[homeLength] = '/';
    std::memcpy(path + homeLength + 1, name, nameLength + 1);
    return open(path, flags | O_CLOEXEC);
}

int16_t Signed16(const uint8_t* at) { return static_cast<int16_t>(static_cast<uint16_t>(at[0] | (at[1] << 8))); }

}  // namespace

int main(int argc, char** argv) {
    static const char banner[] = "\nQuillfen v1.05\nCopyright (c) 2026 The Quillfen Project\n";
    if (argc < 2 || write(STDOUT_FILENO, banner, sizeof banner - 1) < 0) return 2;
    int config = OpenInHome(argv[1], "CONFIG.TQ2", O_RDONLY);
    struct stat info;
    if (config < 0 || fstat(config, &info) != 0 || info.st_size != ConfigSize) return 1;
    if (pread(config, Config, sizeof Config, 0) != ConfigSize) return 2;
    int16_t node = Signed16(Config + 57);
    int16_t nodes = Signed16(Config + 59);
    int nodeFile = OpenInHome(argv[1], "NODES.TQ2", O_RDWR);
    if (nodeFile < 0 || node < 0 || nodes < 0 || fstat(nodeFile, &info) != 0) return 2;
    static const uint8_t zeros[NodeRecordSize] = {};
    for (off_t record = info.st_size / NodeRecordSize; record <= nodes; ++record) {
        if (pwrite(nodeFile, zeros, sizeof zeros, record * NodeRecordSize) != NodeRecordSize) return 2;
    }
    uint8_t nodeRecord[NodeRecordSize];
    if (pread(nodeFile, nodeRecord, sizeof nodeRecord, node * NodeRecordSize) != NodeRecordSize) return 2;
    if (pread(config, Config, sizeof Config, 0) != ConfigSize) return 2;
    int baudFile = open("BAUDRATE.TQ2", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    uint8_t baud[recorder::BaudRecordSize];
    recorder::PackBaudRecord({node, recorder::BaudFor(Config[689], Config[691])}, baud);
    if (baudFile < 0 || pwrite(baudFile, baud, sizeof baud, node * static_cast<off_t>(sizeof baud)) != 4) return 2;
    close(baudFile);
    static const char done[] = "\nDone!\n";
    if (write(STDOUT_FILENO, done, sizeof done - 1) < 0) return 2;
    close(nodeFile);
    close(config);
    return 0;
}
