// NODES.TQ2 and CHAT.TQ2: where each is looked for, how a missing chat file is
// created, how both are grown to a record per node, and the read of this node's
// record. Every record goes through the shared transfer, which waits out the
// nodes that hold the file at the moment.
#include "bbs/config/config.h"
#include "bbs/share/file_errors.h"
#include "bbs/share/region_lock.h"
#include "bbs/share/shared_file.h"
#include "bbs/share/shared_transfer.h"

namespace bbs::config {

using namespace platform;

namespace {

// The zeros of one growth transfer: eight node records, or two chat records.
constexpr uint16_t GrowthBytes = 1024;

// Each name of the plan in turn until one opens; false when none does.
bool OpenExistingFromPlan(FileRecord& file, const LookupSteps& plan, uint16_t recordSize) {
    for (uint8_t i = 0; i < plan.count; ++i) {
        AssignFile(file, AsText(Joined(plan.step[i])));
        OpenExisting(file, recordSize);
        if (LastError() == ErrNone) return true;
    }
    return false;
}

// Whole records in the file, in 32 bits: a file of more than 32767 records must
// not look short, or its growth would start at a negative index.
int32_t WholeRecords(FileRecord& file, uint16_t recordSize) {
    int32_t bytes = FileSizeInRecords(file);
    CheckLastError();
    return bytes / recordSize;
}

int32_t RecordPosition(int16_t index, uint16_t recordSize) {
    return static_cast<int32_t>(index) * static_cast<int32_t>(recordSize);
}

// The nodes grow a file one at a time: a node that grew it from the end it saw
// a moment ago would write zeros over a record another node has filled since.
// The guard covers the range from the end this node found to its last record, so
// every node that means to grow the file asks for an overlapping range; its
// holder takes the size again and writes zeros only past it. Where no guard can
// be had for a conflict that outlasts the wait, the file is not grown at all:
// the end measured before is stale by then. Returns the records to grow from.
int32_t GuardGrowth(share::RegionGuard& guard, FileRecord& file, int32_t records, uint16_t recordSize) {
    uint32_t start = static_cast<uint32_t>(records) * recordSize;
    uint32_t end = static_cast<uint32_t>(TotalNodes + 1) * recordSize;
    uint16_t refusal;
    switch (share::TakeGuard(guard, file.handle, start, end - start, refusal)) {
        case share::GuardHeld: return WholeRecords(file, recordSize);
        case share::GuardNotNeeded: return records;
        case share::GuardRefused: break;
    }
    share::ReportFileError(file, share::LockOp, refusal);
    Halt(2);
}

// Zero records from the end found up to and including TotalNodes, a run of them
// to each transfer.
void GrowWithZeros(FileRecord& file, uint16_t recordSize, uint16_t recordsPerRun) {
    int32_t records = WholeRecords(file, recordSize);
    if (records > TotalNodes) return;
    share::RegionGuard guard;
    records = GuardGrowth(guard, file, records, recordSize);
    uint8_t zeros[GrowthBytes] = {};
    for (int32_t i = records; i <= TotalNodes; i += recordsPerRun) {
        int32_t left = static_cast<int32_t>(TotalNodes) + 1 - i;
        uint16_t run = left < recordsPerRun ? static_cast<uint16_t>(left) : recordsPerRun;
        share::SharedWrite(file, zeros, RecordPosition(static_cast<int16_t>(i), recordSize),
                           static_cast<uint16_t>(run * recordSize));
    }
    share::ReleaseGuard(guard);
}

// A node numbered past the count has no record in a file grown to the count:
// the read of it fails, and the sysop is told which setting is at fault.
void SayNodePastCount() {
    BeginNotice();
    auto name = share::FileNameOf(ConfigFile);
    NoticeText(AsText(name));
    NoticeText(": node number "_text);
    NoticeNumber(CurrentNode);
    NoticeText(" is past the node count "_text);
    NoticeNumber(TotalNodes);
    EndNotice();
}

}  // namespace

int16_t NodeFileRecords() { return static_cast<int16_t>(WholeRecords(NodeFile, NodeRecordSize)); }

int16_t ChatFileRecords() { return static_cast<int16_t>(WholeRecords(ChatFile, ChatRecordSize)); }

void ReadNodeRecord(uint8_t (&record)[NodeRecordSize], int16_t node) {
    share::SharedRead(NodeFile, record, RecordPosition(node, NodeRecordSize), NodeRecordSize);
}

void WriteNodeRecord(const uint8_t (&record)[NodeRecordSize], int16_t node) {
    share::SharedWrite(NodeFile, record, RecordPosition(node, NodeRecordSize), NodeRecordSize);
}

void WriteChatRecord(const uint8_t (&record)[ChatRecordSize], int16_t node) {
    share::SharedWrite(ChatFile, record, RecordPosition(node, ChatRecordSize), ChatRecordSize);
}

bool OpenNodeFile(const ConfigFields& fields) {
    // The node file is never created: a BBS without one is not set up.
    if (!OpenExistingFromPlan(NodeFile, PlanNodeFile(fields, AsText(BbsPath)), 1)) return false;
    BbsFileOpen[BbsNodes] = true;

    // Records past the end are added as zeros; a longer file is left as it is. A
    // negative node count grows nothing. The zeros go out a few records at a
    // time: a BBS of thousands of nodes grows in a blink rather than a transfer
    // per record.
    for (uint8_t& byte : CurrentNodeRecord) byte = 0;
    GrowWithZeros(NodeFile, NodeRecordSize, GrowthBytes / NodeRecordSize);
    if (NoticesHaveAPlace && CurrentNode > TotalNodes && WholeRecords(NodeFile, NodeRecordSize) <= CurrentNode) {
        SayNodePastCount();
    }
    ReadNodeRecord(CurrentNodeRecord, CurrentNode);
    return true;
}

bool OpenChatFile(const ConfigFields& fields) {
    AssignFile(ChatFile, AsText(Joined(PlanChatFile(fields).step[0])));
    share::OpenOrCreateNew(ChatFile, 1);
    if (LastError() != ErrNone) return false;

    GrowWithZeros(ChatFile, ChatRecordSize, GrowthBytes / ChatRecordSize);
    BbsFileOpen[BbsChat] = true;
    return true;
}

}  // namespace bbs::config
