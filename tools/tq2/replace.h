// Edits of CONFIG.TQ2: serialised among editors, so that no edit is lost, and
// replacing the file so that a node starting at any moment reads either the
// whole old record or the whole new one.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tq2 {

// The name the previous configuration is kept under, beside the new one: an
// 8.3 name, so that a DOS node's sysop finds it too.
inline constexpr const char* ConfigBackupName = "CONFIG.BAK";

// The names an edit gives its new file and the old one for the moment between
// linking them in and renaming them into place. Only an edit killed in that
// moment leaves one behind; the next edit removes it.
inline constexpr const char* EditNewName = "TQ2EDIT.NEW";
inline constexpr const char* EditOldName = "TQ2EDIT.OLD";

// How long an edit waits for another one on the same directory before it
// gives up, changing nothing.
inline constexpr unsigned EditLockWaitSeconds = 10;

// The configuration as an edit finds it under the edit lock.
struct CurrentConfig {
    uintmax_t size;
    std::vector<uint8_t> bytes;   // its first bytes, up to one record and one more
};

// What an edit makes of the current configuration (null when there is none):
// the new record. It may end the command; nothing is changed then.
using RecordEdit = std::function<std::vector<uint8_t>(const CurrentConfig* current, const std::string& path)>;

// Edits the file configFile names (a DOS name, found as quillfen finds it):
//
// - the directory that holds it is reached through descriptors (reach.h), a
//   link in the file's place followed to the file it leads to, and every step
//   below is taken in that directory's descriptor;
// - the edit takes the directory's exclusive edit lock (flock on the directory
//   itself: quillfen never locks a directory, so no node ever waits for it),
//   waiting up to EditLockWaitSeconds for another edit, and then reads the
//   file as it is now, so that edits of different fields one after another
//   all land;
// - the new record is written to an unnamed file in that directory
//   (O_TMPFILE), given the old file's owner, group and permissions and
//   flushed to the disk, then linked in and renamed over the old file; the old
//   file is kept as CONFIG.BAK only after that, so a failed or killed edit
//   leaves CONFIG.TQ2 and CONFIG.BAK as they were;
// - a file this user could not write in place (read-only, or another's), one
//   whose owner or group this user cannot give the new file, and anything
//   that is not a regular file are not replaced.
//
// Ends the command when any step fails, with CONFIG.TQ2 as it was.
void EditConfig(const std::string& configFile, const RecordEdit& edit);

}  // namespace tq2
