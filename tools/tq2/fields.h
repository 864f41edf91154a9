// The configuration fields tq2 writes (init, set): their options, the checks
// of the values given, and what quillfen would make of a record holding them.
#pragma once

#include <getopt.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bbs/config/config_record.h"
#include "main/config_rules.h"
#include "tools/tq2/output.h"

namespace tq2 {

// The field options as given, checked only once every option is read, so that
// --help wins over a wrong value given before it.
struct FieldOptions {
    std::optional<std::string> nodes, node, speed, baud, delay, nodeDir, chatDir;
    bool noSpeed = false;
};

// The short options of the fields, and their long options: a command adds its
// own, then the terminator.
inline constexpr const char* FieldShortOptions = "n:k:s:d:";
std::vector<option> FieldLongOptions();

// True when c is a field option, taken into options.
bool TakeFieldOption(FieldOptions& options, int c, std::string_view value);

// The speed table as the help shows it: each code with its rate.
std::string SpeedTableText();

// The values the options give; the fields not given are empty.
struct FieldValues {
    std::optional<int16_t> nodes, node;
    std::optional<uint8_t> speed, delay;
    bool noSpeed = false;
    std::optional<platform::ShortString<config::NodeDirCapacity>> nodeDir;
    std::optional<platform::ShortString<config::ChatDirCapacity>> chatDir;
    bool any() const { return nodes || node || speed || delay || noSpeed || nodeDir || chatDir; }
};

// A value out of its range is a wrong command line of that command.
FieldValues CheckFieldValues(const FieldOptions& options, const std::string& command);

// Writes the given fields into a whole record and leaves every other byte of it
// as it is: a directory's bytes past its new length too.
void ApplyFields(const FieldValues& values, uint8_t* record);

// One finding of the core's rules on a record, in the words every tq2 command
// uses for it: the field and its value, then what quillfen makes of it.
std::string FindingLine(main::ConfigFinding finding, const config::ConfigFields& fields);

// Ends the command as a wrong command line when the core's rules refuse the
// record for an edit (what quillfen refuses, or a node past the count); else
// warns on standard error of what they find in the fields the command line
// named. The speed flag off is never warned of: init and set turn it off only
// when told to, or by default.
void JudgeEdit(const config::ConfigFields& fields, const FieldValues& named, const std::string& command);

}  // namespace tq2
