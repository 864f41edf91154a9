// BBS configuration access: finds, checks and reads CONFIG.TQ2, derives the
// settings the other modules use, and opens and closes the BBS files.
#pragma once

#include <cstdint>
#include <limits>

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

// Every record a count can name in a per-node file (NODES.TQ2, CHAT.TQ2), node
// 0 to the highest node number, lies before this end.
constexpr uint32_t NodeRecordsEnd(uint16_t recordSize) {
    return (static_cast<uint32_t>(std::numeric_limits<int16_t>::max()) + 1) * recordSize;
}

// A span of a per-node file: a region lock's, or what a growth writes.
struct GrowthGuardSpan {
    uint32_t offset;
    uint32_t length;
};

// The guard that serialises the growth of a per-node file: one byte just past
// every record a count can name. Every node that grows the file asks for this
// same byte, so growers wait for each other; no transfer of a record ever
// touches it, so a node that reads or writes its record never meets a growth.
constexpr GrowthGuardSpan GrowthGuardOf(uint16_t recordSize) { return {NodeRecordsEnd(recordSize), 1}; }

// The end of the span [0, GrowthGuardEnd) over every record and the growth
// guard: a program that changes such a file holding all of it keeps every
// node's growth, and every transfer of a record, away meanwhile.
constexpr uint32_t GrowthGuardEnd(uint16_t recordSize) {
    return GrowthGuardOf(recordSize).offset + GrowthGuardOf(recordSize).length;
}

// More than one node shares the BBS files: region locks are taken, and the
// growth of a per-node file takes its guard.
constexpr bool SharedByNodes(int16_t nodeCount) { return nodeCount > 1; }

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

// --- the lookup plan as a run executes it --------------------------------------
//
// A run and the sysop's tool both go through these: the tool gives a probe where
// a run would create a file, and says in its own words what a run does.

// CONFIG.TQ2 found through its plan and opened as a run opens it: searched for
// at each name in turn, its size checked, then opened for reading and writing,
// else for reading alone (a node's user may only read it). BbsPath is the home
// of the name last tried, its separator added.
enum ConfigOutcome : uint8_t {
    ConfigOpened,        // in ConfigFile, open
    ConfigHomeTooLong,   // the home of step `step` is longer than the target takes
    ConfigNotFound,      // at no name of the plan
    ConfigWrongSize,     // found at step `step`, `size` bytes: the run ends in VersionMismatch
    ConfigNotOpened,     // found at step `step`, but its opens failed with `error`
};

// What one name of a plan gave: its DOS error (0 for none) and the platform's
// cause (FailureCause).
struct StepFailure {
    uint16_t error;
    uint16_t cause;
};

struct PlanResult {
    uint8_t step;               // the step the plan ended at
    uint16_t error;             // the failure there, 0 when the file is open
    bool created;               // the run created the file there
    bool wouldCreate;           // a probe said the creation would succeed
    uint64_t size;              // CONFIG.TQ2: the size found
    StepFailure tried[2];       // each name's failure, up to `step`
};

ConfigOutcome OpenConfigFile(const LookupSteps& plan, PlanResult& result);

// What a run does in place of creating a file, when a tool only probes: the DOS
// error the creation would give (80 when something is there already), or 0.
using CreateProbe = uint16_t (*)(platform::Text name);

// Opens a file through its plan, acting on each miss as the plan's MissAt says:
// the next name, a failure, or a creation of the file only when it does not
// exist yet, which opens it after all when another program made it first. With
// a probe, nothing is created: a creation that would succeed leaves the file
// closed with wouldCreate set. True when the file is open (or would be created).
bool OpenThroughPlan(platform::FileRecord& file, const LookupSteps& plan, uint16_t recordSize, PlanResult& result,
                     CreateProbe probe = nullptr);

// Keeps, for SayWhyNotOpened, a file that no name of its plan gave: every
// name tried, in order, with its cause.
void SayPlanFailed(const LookupSteps& plan, const PlanResult& result);

// Tells the sysop (a notice) why the BBS files could not be had, once the
// console has said that they could not: the names tried and their causes, or
// the size or version of the refused record, then the command that finds out
// more. Nothing when nothing failed.
void SayWhyNotOpened();

// How a run meets a region of a file that another program holds while it moves
// a record there: waited out, through the shared transfer, which pauses and
// tries again for about a minute before the run fails with its report (exit
// code 2); or the end of the run at once, the runtime error of a checked
// transfer (033). The programs move their records by these, and the sysop's
// tool says by them what a run would do.
enum HeldRecordAnswer : uint8_t { HeldWaitedOut, HeldEndsRunAtOnce };
inline constexpr HeldRecordAnswer NodeRecordHeld = HeldWaitedOut;

// The records NODES.TQ2 has after a run's growth: one per node up to the count,
// a longer file left as it is, nothing added for a negative count.
constexpr int32_t RecordsAfterGrowth(int32_t records, int16_t nodeCount) {
    return nodeCount >= 0 && records < int32_t{nodeCount} + 1 ? int32_t{nodeCount} + 1 : records;
}

// What a run's growth of a per-node file asks for, from the records it found
// and the count: the guard (none for a single node, nor where nothing is
// added), and the records it writes as zeros, from the end found to past the
// count's last record (empty where nothing is added). Another program's lock
// on either keeps the run waiting.
struct GrowthSpans {
    GrowthGuardSpan guard;
    GrowthGuardSpan zeros;
};
constexpr GrowthSpans GrowthOf(int32_t records, int16_t nodeCount, uint16_t recordSize) {
    const uint32_t start = static_cast<uint32_t>(records) * recordSize;
    const uint32_t end = static_cast<uint32_t>(RecordsAfterGrowth(records, nodeCount)) * recordSize;
    const bool grows = end > start;
    return {grows && SharedByNodes(nodeCount) ? GrowthGuardOf(recordSize) : GrowthGuardSpan{0, 0},
            {start, end - start}};
}
static_assert(GrowthOf(2, 4, NodeRecordSize).zeros.offset == 2 * NodeRecordSize &&
                  GrowthOf(2, 4, NodeRecordSize).zeros.length == 3 * NodeRecordSize,
              "a run writes the records from the end it found to the count's last");
static_assert(GrowthOf(32767, 32767, ChatRecordSize).zeros.offset + GrowthOf(32767, 32767, ChatRecordSize).zeros.length ==
                  GrowthGuardOf(ChatRecordSize).offset,
              "the guard lies just past the last record a count can name");
static_assert(GrowthOf(1, 1, NodeRecordSize).guard.length == 0 && GrowthOf(5, 4, NodeRecordSize).guard.length == 0,
              "no guard for a single node, nor where nothing is added");

// Ends a notice with the command that tells the sysop what is wrong with the
// home and what to do: "; run tq2 check HOME".
void NoticeCheckAdvice();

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
