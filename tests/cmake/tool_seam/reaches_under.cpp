// A tool that uses the seam, one backend name it is allowed, and two it is not.
#include <cstdint>

namespace platform {
struct FileRecord;
void OpenExisting(FileRecord& file, uint16_t recordSize);
namespace posix {
bool Resolve(const char* name, char* path);
bool ResolveCaseBlind(char* path);
}  // namespace posix
namespace machine {
uint16_t Seek(uint16_t handle, uint32_t position);
}  // namespace machine
}  // namespace platform

void Tool(platform::FileRecord& file, char* path) {
    platform::OpenExisting(file, 4);
    platform::posix::Resolve("A", path);
    platform::posix::ResolveCaseBlind(path);
    platform::machine::Seek(5, 0);
}
