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

// Whole node and chat records in a piece of the growth.
constexpr uint16_t GrowthPieceBytes = TransferPieceBytes;
static_assert(GrowthPieceBytes % ChatRecordSize == 0 && ChatRecordSize % NodeRecordSize == 0);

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

// The whole records of the file as a handle opened now sees them: this node's
// own may keep the size it had at its open, behind a redirector, while other
// nodes grow and fill the file. When no fresh handle can be had, the growth
// ends with its WRITE report rather than grow from a size that may be old
// (zeros over records other nodes have filled): what an open refuses here (no
// handle left, access denied) is this machine's, which no wait clears.
int32_t TrueRecords(FileRecord& file, uint16_t recordSize) {
    int32_t bytes = 0;
    if (uint16_t error = share::TrueFileSize(file, bytes)) share::ReportFileError(file, share::WriteOp, error);
    return bytes / recordSize;
}

// The zeros of the growth: as many records as the platform writes in one piece.
// Not on the stack, where DOS has little room. Where the start-up leaves such
// storage uncleared, they are set at each growth, which few runs make.
QUILLFEN_BULK_STORAGE QUILLFEN_UNCLEARED uint8_t Zeros[GrowthPieceBytes];

// A piece that the disk took only part of may have left part of a record at
// the end: the file is cut back to its last whole record, so that no node ever
// finds a record that is half there. Only when the true end lies inside the
// piece: bytes past it are another program's; and not at all when the true end
// cannot be seen. The report of the failure follows, so a failure of the cut
// itself is passed over. A signal that comes meanwhile ends the program only
// once the cut is made: a node stopped on its way would leave the part behind.
void CutBackToWholeRecords(FileRecord& file, int32_t pieceStart, int32_t pieceEnd, uint16_t recordSize) {
    int32_t size = 0;
    if (share::TrueFileSize(file, size) != ErrNone) return;
    if (size <= pieceStart || size > pieceEnd || size % recordSize == 0) return;
    SeekRecord(file, size - size % recordSize);
    if (LastError() != ErrNone) return;
    CutFileEnd(file);
    LastError();
}

void KeepWholeRecords(FileRecord& file, int32_t pieceStart, int32_t pieceEnd, uint16_t recordSize) {
    HoldEndingSignals();
    CutBackToWholeRecords(file, pieceStart, pieceEnd, recordSize);
    LetEndingSignalsIn();
}

// The growth's guard lies past every record (GrowthGuardOf), so that the nodes
// that read or write their records while a growth goes on never meet it. Only
// growers ask for it, one at a time; a wait for it ends once a fresh handle
// finds the file holding every record the count needs (another node grew it),
// and nothing is left to write. True when the guard is held, records then the
// true end found under it.
uint32_t GrowthLimit;   // bytes: the records up to and including TotalNodes

bool FileStillShort(const FileRecord& file) {
    int32_t bytes = 0;
    if (share::TrueFileSize(file, bytes) != ErrNone) return true;   // the growth meets it and reports
    return static_cast<uint32_t>(bytes) < GrowthLimit;
}

bool TakeGrowthGuard(share::RegionGuard& guard, FileRecord& file, int32_t& records, uint16_t recordSize) {
    static_assert(NodeRecordsEnd(1) == static_cast<uint32_t>(std::numeric_limits<decltype(TotalNodes)>::max()) + 1,
                  "the guard lies past every record a count can name");
    GrowthLimit = static_cast<uint32_t>(TotalNodes + 1) * recordSize;
    const GrowthGuardSpan span = GrowthGuardOf(recordSize);
    if (!share::TakeGuard(guard, file, span.offset, span.length, FileStillShort)) return false;
    records = TrueRecords(file, recordSize);
    return true;
}

// Zero records from the true end up to and including TotalNodes, as many to
// each transfer as a piece holds.
//
// The nodes grow a file one at a time: a node that grew it from the end it saw
// a moment ago would write zeros over a record another node has filled since.
// Every node that means to grow the file asks for the one guard; its holder
// takes the size through a fresh handle once it has it, and writes zeros only
// past that end (TakeGrowthGuard). What lies before that end is written
// already, and no grower writes it again, so a node may move its record there
// meanwhile. Where no guard can be had (1, 36), nobody is kept away, so the
// true size is taken again before every piece. After any wait (a piece that
// met another program's lock on a record) it is taken again in every case: the
// file may have grown meanwhile. A single node has nobody to grow the file
// beside it, and its own handle sees the file as it is.
void GrowWithZeros(FileRecord& file, uint16_t recordSize) {
    int32_t records = WholeRecords(file, recordSize);
    if (records > TotalNodes) return;
    if (UnclearedStorageStartsUnset) FillBytes(Zeros, 0, sizeof Zeros);
    share::RegionGuard guard;
    bool guarded = TakeGrowthGuard(guard, file, records, recordSize);
    bool shared = share::MultinodeActive;
    bool measure = shared && !guarded;   // a guard's holder has just measured under it
    share::WriteWait wait{};
    // Under the guard, or alone, nobody else writes there: the zeros go in one
    // request, which a file system that can put them in place answers in one
    // call. Unguarded, a piece at a time, each from a size taken again.
    int32_t recordsPerPiece = guarded || !shared ? INT32_MAX : GrowthPieceBytes / recordSize;
    for (;;) {
        if (measure) records = TrueRecords(file, recordSize);
        if (records > TotalNodes) break;
        int32_t left = static_cast<int32_t>(TotalNodes) + 1 - records;
        int32_t run = left < recordsPerPiece ? left : recordsPerPiece;
        int32_t position = RecordPosition(static_cast<int16_t>(records), recordSize);
        int32_t bytes = run * recordSize;
        bool again;
        uint16_t error = share::ZerosOnce(file, Zeros, sizeof Zeros, position, static_cast<uint32_t>(bytes), wait, again);
        if (error == ErrNone) {
            records += run;
            measure = shared && !guarded;
        } else if (again) {
            measure = shared;
        } else {
            KeepWholeRecords(file, position, position + bytes, recordSize);
            share::ReportFileError(file, share::WriteOp, error);
        }
    }
    share::ReleaseGuard(guard);
}

// A node numbered past the count has no record in a file grown to the count:
// the read of it fails, and the sysop is told which setting is at fault.
void SayNodePastCount() {
    BeginNotice();
    auto name = share::FileNameOf(ConfigFile);
    NoticeFileName(AsText(name));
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
    if constexpr (NodeRecordHeld == HeldWaitedOut) {
        share::SharedRead(NodeFile, record, RecordPosition(node, NodeRecordSize), NodeRecordSize);
    } else {
        SeekRecord(NodeFile, RecordPosition(node, NodeRecordSize));
        CheckLastError();
        ReadRecords(NodeFile, record, NodeRecordSize);
        CheckLastError();
    }
}

void WriteNodeRecord(const uint8_t (&record)[NodeRecordSize], int16_t node) {
    share::SharedWrite(NodeFile, record, RecordPosition(node, NodeRecordSize), NodeRecordSize);
}

void WriteChatRecord(const uint8_t (&record)[ChatRecordSize], int16_t node) {
    share::SharedWrite(ChatFile, record, RecordPosition(node, ChatRecordSize), ChatRecordSize);
}

bool OpenNodeFile(const ConfigFields& fields) {
    // The node file is never created: a BBS without one is not set up.
    LookupSteps plan = PlanNodeFile(fields, AsText(BbsPath));
    PlanResult planned;
    if (!OpenThroughPlan(NodeFile, plan, 1, planned)) {
        SayPlanFailed(plan, planned);
        return false;
    }
    BbsFileOpen[BbsNodes] = true;

    // Records past the end are added as zeros; a longer file is left as it is. A
    // negative node count grows nothing. The zeros go out many records at a
    // time: a BBS of thousands of nodes grows in a blink rather than a transfer
    // per record.
    FillBytes(CurrentNodeRecord, 0, sizeof CurrentNodeRecord);
    GrowWithZeros(NodeFile, NodeRecordSize);
    if (NoticesHaveAPlace && CurrentNode > TotalNodes &&
        RecordsAfterGrowth(WholeRecords(NodeFile, NodeRecordSize), TotalNodes) <= CurrentNode) {
        SayNodePastCount();
    }
    ReadNodeRecord(CurrentNodeRecord, CurrentNode);
    return true;
}

bool OpenChatFile(const ConfigFields& fields) {
    LookupSteps plan = PlanChatFile(fields);
    PlanResult planned;
    if (!OpenThroughPlan(ChatFile, plan, 1, planned)) {
        SayPlanFailed(plan, planned);
        return false;
    }

    GrowWithZeros(ChatFile, ChatRecordSize);
    BbsFileOpen[BbsChat] = true;
    return true;
}

}  // namespace bbs::config
