// BBS configuration access: finds, checks and reads CONFIG.TQ2, derives the
// settings the other modules use, and opens and closes the BBS files.
#pragma once

#include <cstdint>

#include "bbs/config/config_record.h"
#include "bbs/config/lookup_plan.h"
#include "platform/platform.h"

namespace bbs::config {

enum BbsFileKind : uint8_t { BbsConfig = 0, BbsNodes = 1, BbsChat = 2 };

// A set of BbsFileKind values in one byte: bit k set = member k.
using OpenSet = uint8_t;
constexpr OpenSet Member(BbsFileKind kind) { return static_cast<OpenSet>(1u << kind); }
constexpr bool InSet(OpenSet set, BbsFileKind kind) { return (set & Member(kind)) != 0; }

// The longest home taken is the platform's (60 characters on DOS); BbsPath has
// room for its separator beside it, so a home of exactly that length is taken.
inline constexpr uint16_t HomeCapacity = platform::HomePathCapacity;
inline constexpr uint16_t BbsPathCapacity = HomeCapacity + 1;
inline constexpr uint16_t NodeRecordSize = 128;
inline constexpr uint16_t ChatRecordSize = 512;

using BbsPathString = platform::PathString<BbsPathCapacity>;

// The name a step of the lookup plan tries. One character more than a file
// record keeps, so that a join too long for it is seen as such and never cut.
using JoinedName = platform::PathString<platform::FileNameCapacity + 1>;
JoinedName Joined(const LookupStep& step);

extern BbsPathString BbsPath;
extern platform::FileRecord ConfigFile;
extern platform::FileRecord NodeFile;
extern platform::FileRecord ChatFile;
extern bool BbsFileOpen[3];
extern uint8_t ConfigRecord[ConfigRecordSize];
extern int16_t ConfigVersion;
extern int16_t CurrentNode;
extern int16_t TotalNodes;
extern uint8_t CurrentNodeRecord[NodeRecordSize];

// The module initialiser.
void InitConfigAccess();

// Takes path as the home. A path longer than a home may be is refused with one
// line, never cut: a cut path could name another BBS's home. Exit code 2; no
// file is open yet.
void TakeHomePath(platform::Text path);
[[noreturn]] void RefuseLongHomePath(platform::Text path);

// Opens what Which asks for; BbsConfig must be in it. True when all of it is
// open; on false whatever was opened is closed again.
// May end the program: a wrong size or version of CONFIG.TQ2 (exit code 1), a
// negative node number, a home path too long or a lasting failure of a node file
// transfer (exit code 2), a failed checked operation (its runtime error).
bool OpenBbsFiles(OpenSet which);

// Reads the one configuration record again from the start of the file (checked).
// May end the program: a failed seek or read is a runtime error, a version below
// 200 is VersionMismatch, a negative node number RefuseNodeNumber.
void ReadConfig();

// Closes the configuration, node and chat files whose flags are set. The flags
// stay set, so a second call tries again and fails without effect.
void CloseBbsFiles();

// Appends the platform's separator unless the path is empty or already ends in
// ':', '\' or '/'. False when the path is full and the separator does not fit
// (the platform's error channel then says the name is too long).
bool AddTrailingBackslash(BbsPathString& path);

// "Version mismatch -- Please run CONFIG program", the files closed, exit code 1.
[[noreturn]] void VersionMismatch();

// A negative node number would put this node's records at negative (wrapped)
// positions of every per-node file: one line naming it, the files closed, exit
// code 2, nothing read or written.
[[noreturn]] void RefuseNodeNumber(int16_t node);

// The node step of OpenBbsFiles (node_files.cpp). False when NODES.TQ2 opens
// neither in the node directory nor in the home.
bool OpenNodeFile(const ConfigFields& fields);

// The chat step of OpenBbsFiles: CHAT.TQ2 in the chat directory, else the node
// directory, opened or created, then grown. False when it can be neither.
bool OpenChatFile(const ConfigFields& fields);

// Whole records in the node and chat files (checked size).
int16_t NodeFileRecords();
int16_t ChatFileRecords();

// One node's record at byte 128 x node (512 x node for a chat record), moved
// through the shared transfer: they return only when the record has moved.
void ReadNodeRecord(uint8_t (&record)[NodeRecordSize], int16_t node);
void WriteNodeRecord(const uint8_t (&record)[NodeRecordSize], int16_t node);
void WriteChatRecord(const uint8_t (&record)[ChatRecordSize], int16_t node);

}  // namespace bbs::config
