// Replacing CONFIG.TQ2 so that a node starting at any moment reads either the
// whole old record or the whole new one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tq2 {

// The name the previous configuration is kept under, beside the new one: an
// 8.3 name, so that a DOS node's sysop finds it too.
inline constexpr const char* ConfigBackupName = "CONFIG.BAK";

// Writes record as the file configFile names (a DOS name, found as quillfen
// finds it): a new file in the same directory, flushed to the disk, then
// renamed over the old one, which is kept as CONFIG.BAK first. A symbolic link
// stays a link: the file it leads to is the one replaced. The new file keeps the
// old one's permissions and group. A file this user could not write in place
// (read-only, or another's) is not replaced. Ends the command when any step
// fails, with CONFIG.TQ2 as it was.
void ReplaceConfig(const std::string& configFile, const std::vector<uint8_t>& record);

}  // namespace tq2
