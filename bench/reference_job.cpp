// The main job done the shortest way the C library allows, as the floor that
// bench_program_run measures quillfen against: the same files looked for, read
// and written, and the same bytes shown, with none of the program's checks,
// retries, locks or case-blind names. It needs the C library alone, as quillfen
// does, so the two start alike.
//
//   bench_reference_job HOME     (home ending without a slash; CWD gets BAUDRATE.TQ2)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bbs/config/config.h"
#include "bbs/config/config_record.h"
#include "main/baud_record.h"
#include "main/usage.h"

namespace {

constexpr off_t ConfigSize = bbs::config::ConfigRecordSize;
constexpr off_t NodeRecordSize = bbs::config::NodeRecordSize;

uint8_t Config[ConfigSize];

// What the run shows, gathered for the one write at its end.
char Shown[512];
size_t ShownLength = 0;

void Show(const char* chars, size_t length) {
    std::memcpy(Shown + ShownLength, chars, length);
    ShownLength += length;
}
void Show(platform::Text text) { Show(text.chars, text.length); }
void Show(const char* text) { Show(text, std::strlen(text)); }

// On a terminal the program's colours and cursor, as quillfen sets them: green
// title, light green notice, the cursor hidden; yellow "Done!", the cursor
// shown, the colours reset.
bool OnColourTerminal() {
    const char* term = std::getenv("TERM");
    const char* noColor = std::getenv("NO_COLOR");
    return isatty(STDOUT_FILENO) && term != nullptr && std::strcmp(term, "dumb") != 0 &&
           (noColor == nullptr || noColor[0] == '\0');
}

int OpenIn(const char* directory, size_t length, const char* name, int flags) {
    char path[4096];
    size_t nameLength = std::strlen(name);
    if (length + nameLength >= sizeof path) return -1;
    std::memcpy(path, directory, length);
    std::memcpy(path + length, name, nameLength + 1);
    return open(path, flags | O_CLOEXEC);
}

}  // namespace

int BenchMain(int argc, char** argv) {
    if (argc < 2) return 2;
    bool colour = OnColourTerminal();
    Show("\n");
    if (colour) Show("\x1b[0;32;40m");
    Show(main::ProgramTitle);
    Show(colour ? "\n\x1b[0;92;40m" : "\n");
    Show(main::ProgramCopyright);
    Show(colour ? "\n\x1b[?25l" : "\n");

    char home[4096];
    size_t homeLength = std::strlen(argv[1]);
    if (homeLength + 1 >= sizeof home) return 2;
    std::memcpy(home, argv[1], homeLength);
    home[homeLength++] = '/';
    int config = OpenIn(home, homeLength, "CONFIG.TQ2", O_RDONLY);
    struct stat info;
    if (config < 0 || fstat(config, &info) != 0 || info.st_size != ConfigSize) return 1;
    if (pread(config, Config, sizeof Config, 0) != ConfigSize) return 2;
    bbs::config::ConfigFields fields = bbs::config::UnpackConfigFields(Config);
    int16_t node = fields.NodeNumber;
    int16_t nodes = fields.NodeCount;
    // The node directory as stored (the current one when empty), then the home.
    int nodeFile = OpenIn(fields.NodeDir.chars, fields.NodeDir.length, "NODES.TQ2", O_RDWR);
    if (nodeFile < 0) nodeFile = OpenIn(home, homeLength, "NODES.TQ2", O_RDWR);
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
    uint8_t baud[main::BaudRecordSize];
    main::PackBaudRecord({node, main::BaudFor(fields.SpeedFlag, fields.SpeedCode)}, baud);
    if (baudFile < 0 || pwrite(baudFile, baud, sizeof baud, node * static_cast<off_t>(sizeof baud)) != 4) return 2;
    close(baudFile);
    Show(colour ? "\n\x1b[0;93;40mDone!\n\x1b[?25h\x1b[0m" : "\nDone!\n");
    if (write(STDOUT_FILENO, Shown, ShownLength) < 0) return 2;
    close(nodeFile);
    close(config);
    return 0;
}
