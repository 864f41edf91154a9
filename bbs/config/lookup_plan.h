// Where the program looks for each BBS file, as a plan of names in the order it
// tries them and what a miss at each means. The plan is pure: it reads no file
// and no environment. The configuration access executes it (config.cpp,
// node_files.cpp, the main program's BAUDRATE.TQ2), and the sysop's tool walks
// the same plan to probe each name without changing a file, so no rule of the
// search is written anywhere else.
//
// Every name in a plan is matched as the target matches names: on DOS by DOS
// itself, on Linux the exact name first, then the same name without regard to
// case (the posix backend's files).
#pragma once

#include <cstdint>

#include "bbs/config/config_record.h"
#include "platform/platform.h"

namespace bbs::config {

// What the target adds to the plan: the separator a home gets when it ends in
// none, and the longest home it takes.
struct LookupRules {
    char separator;
    uint16_t homeCapacity;
};

// The rules of the program this is built into.
inline LookupRules TargetRules() { return LookupRules{platform::DirectorySeparator(), platform::HomePathCapacity}; }

// A home ends in a separator when its last character is ':' (a drive), '\' or
// '/', on either target: the file name is then appended to it directly.
constexpr bool EndsInSeparator(platform::Text path) {
    if (path.length == 0) return false;
    char last = path.chars[path.length - 1];
    return last == ':' || last == '\\' || last == '/';
}

// The separator appended to a home before a file name; 0 for none (an empty
// home, the current directory, or one that ends in a separator already).
constexpr char HomeSeparator(platform::Text home, const LookupRules& rules) {
    return home.length == 0 || EndsInSeparator(home) ? '\0' : rules.separator;
}

// A home is refused, never cut, when it is longer than the target takes; its
// separator always has room beside it.
constexpr bool HomeTooLong(platform::Text home, const LookupRules& rules) { return home.length > rules.homeCapacity; }

enum LookupFile : uint8_t { LookupConfig, LookupNodes, LookupChat, LookupBaud };

// Where a name of the plan points, and so what its being tried means.
enum LookupPlace : uint8_t {
    PlaceHome,               // CONFIG.TQ2 in the home given (the argument, else RIRIR); the current directory when empty
    PlaceRiririrHome,        // the home was empty and CONFIG.TQ2 not in the current directory: RIRIR's home
    PlaceNodeDir,            // NODES.TQ2 in NodeDir as stored, the name appended with no separator added
    PlaceNodeDirEmpty,       // NodeDir empty: the name alone, in the current directory
    PlaceHomeForNodes,       // NODES.TQ2 not opened in the node directory: the home in which CONFIG.TQ2 was found
    PlaceChatDir,            // CHAT.TQ2 in ChatDir as stored
    PlaceNodeDirForChat,     // ChatDir empty: CHAT.TQ2 in NodeDir (the current directory when that is empty too)
    PlaceCurrentDirForBaud,  // BAUDRATE.TQ2 in the current directory, always
};

// The file each place is for, by place.
inline constexpr LookupFile PlaceFiles[] = {LookupConfig, LookupConfig, LookupNodes, LookupNodes,
                                            LookupNodes,  LookupChat,   LookupChat,  LookupBaud};
constexpr LookupFile FileAt(LookupPlace place) { return PlaceFiles[place]; }

using platform::operator""_text;
inline constexpr platform::Text ConfigFileName = "CONFIG.TQ2"_text;
inline constexpr platform::Text NodeFileName = "NODES.TQ2"_text;
inline constexpr platform::Text ChatFileName = "CHAT.TQ2"_text;
inline constexpr platform::Text BaudFileName = "BAUDRATE.TQ2"_text;

inline constexpr platform::Text FileNames[] = {ConfigFileName, NodeFileName, ChatFileName, BaudFileName};
constexpr platform::Text FileNameOf(LookupFile file) { return FileNames[file]; }

// The homes, where the target's separator is added and the home's length is
// refused, as against the stored directories, which are used as they stand.
constexpr bool IsHome(LookupPlace place) { return place == PlaceHome || place == PlaceRiririrHome; }

// What the program does when the name of a step cannot be used.
enum LookupMiss : uint8_t {
    MissTryNext,   // the next name of the plan
    MissFails,     // the BBS files cannot be opened: "Could Not Open", exit code 2
    MissCreates,   // the file is created under this name, only when it does not exist yet
};

// One name of the plan: directory, then separator (when not 0), then the file's
// name. The directory is a view of the plan's inputs, so the caller keeps them
// alive while it uses the plan.
struct LookupStep {
    LookupPlace place;
    char separator;
    platform::Text directory;
};

struct LookupSteps {
    uint8_t count;
    LookupStep step[2];
};

// A miss at the last name of the node or configuration plan fails the open; a
// file the program may create is created where its one name points.
constexpr LookupMiss MissAt(const LookupSteps& plan, uint8_t index) {
    if (index + 1 < plan.count) return MissTryNext;
    LookupFile file = FileAt(plan.step[index].place);
    return file == LookupChat || file == LookupBaud ? MissCreates : MissFails;
}

// A home longer than the target takes is refused ("Home path is longer than nn
// characters", exit code 2) before it is tried.
constexpr bool RefusedHome(const LookupStep& step, const LookupRules& rules) {
    return IsHome(step.place) && HomeTooLong(step.directory, rules);
}

// The name a step tries. A join too long for a file record stays one character
// too long for it, and the file record then refuses it whole.
template <typename Length, Length Capacity>
constexpr void NameOf(const LookupStep& step, platform::CountedString<Length, Capacity>& name) {
    platform::Assign(name, step.directory);
    if (step.separator != '\0') platform::Append(name, platform::Text{&step.separator, 1});
    platform::Append(name, FileNameOf(FileAt(step.place)));
}

// The home the main program gives the configuration access: the first argument,
// else RIRIR; empty when both are.
constexpr platform::Text ChooseHome(platform::Text argument, platform::Text riririr) {
    return argument.length != 0 ? argument : riririr;
}

constexpr LookupStep HomeStep(LookupPlace place, platform::Text home, const LookupRules& rules) {
    return LookupStep{place, HomeSeparator(home, rules), home};
}

// CONFIG.TQ2: in the home; when the home is empty and the file not in the
// current directory, in RIRIR's home. An empty RIRIR would be the same search
// again, so it is not planned.
constexpr LookupSteps PlanConfigSearch(platform::Text home, platform::Text riririr, const LookupRules& rules) {
    bool fallback = home.length == 0 && riririr.length != 0;
    return LookupSteps{static_cast<uint8_t>(fallback ? 2 : 1),
                       {HomeStep(PlaceHome, home, rules), HomeStep(PlaceRiririrHome, riririr, rules)}};
}

// NODES.TQ2: in NodeDir as stored, then in the home where CONFIG.TQ2 was found
// (homePrefix, its separator included). Never created.
constexpr LookupSteps PlanNodeFile(const ConfigFields& fields, platform::Text homePrefix) {
    platform::Text nodeDir = AsText(fields.NodeDir);
    return LookupSteps{2,
                       {LookupStep{nodeDir.length != 0 ? PlaceNodeDir : PlaceNodeDirEmpty, '\0', nodeDir},
                        LookupStep{PlaceHomeForNodes, '\0', homePrefix}}};
}

// CHAT.TQ2: in ChatDir, else in NodeDir; created when missing. The home is never
// used for it.
constexpr LookupSteps PlanChatFile(const ConfigFields& fields) {
    bool own = fields.ChatDir.length != 0;
    return LookupSteps{1,
                       {LookupStep{own ? PlaceChatDir : PlaceNodeDirForChat, '\0',
                                   own ? AsText(fields.ChatDir) : AsText(fields.NodeDir)},
                        {}}};
}

// BAUDRATE.TQ2: the name alone, in the current directory; created when missing.
constexpr LookupSteps PlanBaudFile() {
    return LookupSteps{1, {LookupStep{PlaceCurrentDirForBaud, '\0', platform::Text{"", 0}}, {}}};
}

}  // namespace bbs::config
