// NODES.TQ2 and CHAT.TQ2: where each is looked for and how it is opened.
#include "bbs/config/config.h"

namespace bbs::config {

using namespace platform;

namespace {

constexpr Text NodeFileName = "NODES.TQ2"_text;

// A directory string and a file name, appended directly: the stored directories
// carry their own trailing separator.
using FileName = ShortString<FileNameCapacity>;

FileName Joined(Text directory, Text fileName) {
    FileName name{};
    Assign(name, directory);
    Append(name, fileName);
    return name;
}

bool OpenExistingAt(FileRecord& file, Text directory, Text fileName, uint16_t recordSize) {
    AssignFile(file, AsText(Joined(directory, fileName)));
    OpenExisting(file, recordSize);
    return LastError() == ErrNone;
}

}  // namespace

bool OpenNodeFile(const ConfigFields& fields) {
    // The node file is never created: a BBS without one is not set up.
    if (!OpenExistingAt(NodeFile, AsText(fields.NodeDir), NodeFileName, 1) &&
        !OpenExistingAt(NodeFile, AsText(BbsPath), NodeFileName, 1)) {
        return false;
    }
    BbsFileOpen[BbsNodes] = true;
    // Growing the file to a record per node and reading this node's record need
    // the shared record transfer, which retries while other nodes hold the file;
    // until that is in place the node file is opened and left as it is.
    return true;
}

}  // namespace bbs::config
