// Opening a per-node file that may not exist yet, as several nodes do at once.
#include "bbs/share/shared_file.h"

namespace bbs::share {

using namespace platform;

void OpenOrCreateNew(FileRecord& file, uint16_t recordSize) {
    OpenExisting(file, recordSize);
    if (PeekLastError() == ErrNone) return;
    LastError();   // the open's failure gives way to the creation's
    CreateNewFile(file, recordSize);
    if (PeekLastError() == ErrFileExists) {
        LastError();
        OpenExisting(file, recordSize);
    }
}

}  // namespace bbs::share
