// CONFIG.TQ2: finding it, checking its size and version, reading its record and
// deriving the settings of the other modules.
#include "bbs/config/config.h"

#include "bbs/share/file_errors.h"
#include "bbs/share/region_lock.h"
#include "bbs/timing/timing.h"

namespace bbs::config {

using platform::Text;
using namespace platform;

QUILLFEN_BULK_STORAGE BbsPathString BbsPath;
FileRecord ConfigFile;
FileRecord NodeFile;
FileRecord ChatFile;
bool BbsFileOpen[3];
QUILLFEN_UNCLEARED uint8_t ConfigRecord[ConfigRecordSize];
int16_t ConfigVersion;
int16_t CurrentNode;
int16_t TotalNodes;
uint8_t CurrentNodeRecord[NodeRecordSize];

namespace {

constexpr uint8_t ConfigSearchAttribute = AttrReadOnly | AttrArchive;   // 21h

// "Home path is longer than nn characters", with the platform's number,
// made once by the compiler.
constexpr PathString<40> HomeLine(Text before, uint16_t number, Text after) {
    PathString<40> line{};
    Assign(line, before);
    char digits[DecimalDigitsCapacity] = {};
    Append(line, Text{digits, DecimalDigits(number, digits)});
    Append(line, after);
    return line;
}
constexpr PathString<40> LongHomeLine =
    HomeLine("Home path is longer than "_text, HomeCapacity, " characters"_text);

// Takes the home a step of the plan names, with its separator, and searches for
// CONFIG.TQ2 there.
FindResult FindConfigAt(const LookupStep& step) {
    Assign(BbsPath, step.directory);
    AddTrailingBackslash(BbsPath);   // the step's own separator: the home has room for it
    return FindFirst(AsText(Joined(step)), ConfigSearchAttribute);
}

// A home as a shell takes it back: in single quotes unless every character is
// one no shell treats as special.
void NoticeShellWord(Text word) {
    bool plain = word.length != 0;
    for (uint16_t i = 0; i < word.length; ++i) {
        char c = word.chars[i];
        bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                    c == '.' || c == '_' || c == '-' || c == '+' || c == ':' || c == ',' || c == '@' || c == '%';
        plain = plain && safe;
    }
    if (plain) {
        NoticeText(word);
        return;
    }
    NoticeText("'"_text);
    for (uint16_t i = 0; i < word.length; ++i) {
        NoticeText(word.chars[i] == '\'' ? "'\\''"_text : Text{&word.chars[i], 1});
    }
    NoticeText("'"_text);
}

// The record's file named as the run opened it.
void NoticeConfigName() {
    auto name = share::FileNameOf(ConfigFile);
    NoticeFileName(AsText(name));
}

// Why the BBS files could not be had, kept until the console has said that
// they could not: the names a plan tried and their causes, or the size or
// version of a record the program refuses. Only where notices have a place.
enum WhyKind : uint8_t { WhyNothing, WhyPlanFailed, WhyWrongSize, WhyOldVersion };
struct WhyNotOpened {
    WhyKind kind;
    uint8_t count;
    StepFailure tried[2];
    int32_t found;
};
WhyNotOpened Why;
QUILLFEN_RARE_STORAGE JoinedName WhyNames[2];

void NoteRecordRefused(WhyKind kind, Text name, int32_t found) {
    if (!NoticesHaveAPlace) return;
    Why.kind = kind;
    Why.found = found;
    Assign(WhyNames[0], name);
}

}  // namespace

void NoticeCheckAdvice() {
    NoticeText("; run tq2 check"_text);
    // The home as the run was given it; without one, tq2 looks where the run
    // looked (RIRIR, else the current directory).
    Text given = Argument(1);
    if (given.length != 0) {
        NoticeText(" "_text);
        NoticeShellWord(given);
    }
}

namespace {

// The name a step tries, assigned to file. The join's room is taken here, in
// a frame of its own below which nothing is called but the store.
QUILLFEN_FRAME_APART void AssignJoined(FileRecord& file, const LookupStep& step) {
    AssignFile(file, AsText(Joined(step)));
}

QUILLFEN_FRAME_APART uint16_t ProbeCreate(CreateProbe probe, const LookupStep& step) {
    return probe(AsText(Joined(step)));
}

}  // namespace

ConfigOutcome OpenConfigFile(const LookupSteps& plan, PlanResult& result) {
    result = PlanResult{};
    FindResult found{};
    for (uint8_t at = 0; at < plan.count; ++at) {
        result.step = at;
        const LookupStep& step = plan.step[at];
        if (RefusedHome(step, TargetRules())) return ConfigHomeTooLong;
        found = FindConfigAt(step);
        if (found.error == ErrNone) break;
        result.tried[at] = StepFailure{found.error, FailureCause()};
        result.error = found.error;
        if (MissAt(plan, at) != MissTryNext) return ConfigNotFound;
    }
    result.error = ErrNone;
    result.size = found.size;
    if (found.size != ConfigRecordSize) return ConfigWrongSize;
    AssignJoined(ConfigFile, plan.step[result.step]);
    OpenExisting(ConfigFile, ConfigRecordSize);
    // The program only reads the configuration: a sysop may keep it where a
    // node's user can read but not write it.
    uint16_t error = LastError();
    if (error == ErrAccessDenied) {
        SetOpenMode(OpenReadOnlyDenyNone);
        OpenExisting(ConfigFile, ConfigRecordSize);
        SetOpenMode(OpenReadWriteDenyNone);
        error = LastError();
    }
    if (error == ErrNone) return ConfigOpened;
    result.error = error;
    result.tried[result.step] = StepFailure{error, FailureCause()};
    return ConfigNotOpened;
}

bool OpenThroughPlan(FileRecord& file, const LookupSteps& plan, uint16_t recordSize, PlanResult& result,
                     CreateProbe probe) {
    result = PlanResult{};
    for (uint8_t at = 0; at < plan.count; ++at) {
        result.step = at;
        result.error = ErrNone;   // only the step the plan ends at has its failure here
        AssignJoined(file, plan.step[at]);
        OpenExisting(file, recordSize);
        uint16_t error = LastError();
        if (error == ErrNone) return true;
        LookupMiss miss = MissAt(plan, at);
        if (miss == MissCreates) {
            // Created only when missing: another node that created it a moment
            // ago may have written to it already, and a second creation would
            // empty it; one that finds it there opens it after all.
            if (probe != nullptr) {
                error = ProbeCreate(probe, plan.step[at]);
                result.wouldCreate = error == ErrNone;
            } else {
                CreateNewFile(file, recordSize);
                error = LastError();
                result.created = error == ErrNone;
            }
            if (error == ErrNone) return true;
            if (error == ErrFileExists) {
                OpenExisting(file, recordSize);
                error = LastError();
                if (error == ErrNone) return true;
            }
        }
        result.tried[at] = StepFailure{error, FailureCause()};
        result.error = error;
        if (miss != MissTryNext) return false;
    }
    return false;
}

void SayPlanFailed(const LookupSteps& plan, const PlanResult& result) {
    if (!NoticesHaveAPlace) return;
    Why.kind = WhyPlanFailed;
    Why.count = 0;
    for (uint8_t at = 0; at <= result.step && at < plan.count && at < 2; ++at) {
        WhyNames[at] = Joined(plan.step[at]);
        Why.tried[at] = result.tried[at];
        Why.count = static_cast<uint8_t>(at + 1);
    }
}

void SayWhyNotOpened() {
    if (!NoticesHaveAPlace || Why.kind == WhyNothing) return;
    BeginNotice();
    if (Why.kind == WhyPlanFailed) {
        for (uint8_t at = 0; at < Why.count; ++at) {
            if (at != 0) NoticeText("; "_text);
            NoticeFileName(AsText(WhyNames[at]));
            NoticeText(": "_text);
            if (Why.tried[at].cause != 0) {
                NoticeCause(Why.tried[at].cause);
            } else {
                NoticeText("DOS error "_text);
                NoticeNumber(Why.tried[at].error);
            }
        }
    } else {
        bool size = Why.kind == WhyWrongSize;
        NoticeFileName(AsText(WhyNames[0]));
        NoticeText(size ? ": "_text : ": version "_text);
        NoticeNumber(Why.found);
        NoticeText(size ? " bytes, where a CONFIG.TQ2 of this BBS has "_text : ", older than the "_text);
        NoticeNumber(size ? ConfigRecordSize : MinimumConfigVersion);
        if (!size) NoticeText(" this program reads"_text);
    }
    NoticeCheckAdvice();
    EndNotice();
    Why.kind = WhyNothing;
}

__attribute__((noinline)) JoinedName Joined(const LookupStep& step) {
    // Left unfilled past its length: a name on Linux has room for a whole path,
    // and clearing that room would touch pages of the stack for nothing.
    JoinedName name;
    NameOf(step, name);
    return name;
}

void TakeHomePath(Text path) {
    if (HomeTooLong(path, TargetRules())) RefuseLongHomePath(path);
    Assign(BbsPath, path);
}

void RefuseLongHomePath(Text path) {
    WriteLine(AsText(LongHomeLine));
    ReportNameTooLong(path);
    Halt(2);
}

void RefuseNodeNumber(int16_t node) {
    WriteText("Node number "_text);
    if (node < 0) WriteText("-"_text);
    WriteNumber(static_cast<uint32_t>(node < 0 ? -static_cast<int32_t>(node) : node));
    WriteLine(" in CONFIG.TQ2 is not valid -- Please run CONFIG program"_text);
    if (NoticesHaveAPlace) {
        BeginNotice();
        NoticeConfigName();
        NoticeText(": node number "_text);
        NoticeNumber(node);
        NoticeText(" would put its records before the start of every node file"_text);
        NoticeCheckAdvice();
        EndNotice();
    }
    CloseBbsFiles();
    Halt(2);
}

void InitConfigAccess() {
    for (bool& open : BbsFileOpen) open = false;
    Why.kind = WhyNothing;
    SetOpenMode(OpenReadWriteDenyNone);
    BbsPath.length = 0;
    // ConfigRecord is left as it is: no byte of it is used before ReadConfig
    // has read it whole, and a read that comes up short ends the program.
    if (NoticesHaveAPlace) SetRuntimeErrorAdvice(NoticeCheckAdvice);
}

bool AddTrailingBackslash(BbsPathString& path) {
    char separator = HomeSeparator(AsText(path), TargetRules());
    if (separator == '\0') return true;
    if (path.length == BbsPathCapacity) {
        ReportNameTooLong(AsText(path));
        return false;
    }
    Append(path, Text{&separator, 1});
    return true;
}

namespace {

// The refusals of a record, each in a frame of its own, out of the frames of
// the read and the open.
[[noreturn, gnu::cold]] QUILLFEN_FRAME_APART void RefuseOldVersion(int16_t version) {
    if (NoticesHaveAPlace) {
        auto name = share::FileNameOf(ConfigFile);
        NoteRecordRefused(WhyOldVersion, AsText(name), version);
    }
    VersionMismatch();
}

[[noreturn, gnu::cold]] QUILLFEN_FRAME_APART void RefuseConfigSize(const LookupStep& step, uint64_t size) {
    if (NoticesHaveAPlace) {
        NoteRecordRefused(WhyWrongSize, AsText(Joined(step)),
                          size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(size));
    }
    VersionMismatch();
}

}  // namespace

void ReadConfig() {
    // No clearing first: a read that comes up short ends the program at the
    // check below, so no byte of an earlier record is ever taken for this one.
    SeekRecord(ConfigFile, 0);
    CheckLastError();
    ReadRecords(ConfigFile, ConfigRecord, 1);
    CheckLastError();
    // A record the program cannot work with ends it here, at every read: the
    // main program reads the record again, and a negative node number there
    // would put its record at a wrapped position. Only the two fields checked
    // are taken from it: the caller unpacks the rest when it needs them.
    int16_t version = ReadInt16(ConfigRecord, VersionOffset);
    if (version < MinimumConfigVersion) RefuseOldVersion(version);
    int16_t node = ReadInt16(ConfigRecord, NodeNumberOffset);
    if (node < 0) RefuseNodeNumber(node);
}

void CloseBbsFiles() {
    FileRecord* files[3] = {&ConfigFile, &NodeFile, &ChatFile};
    for (int kind = BbsConfig; kind <= BbsChat; ++kind) {
        if (!BbsFileOpen[kind]) continue;
        CloseFile(*files[kind]);
        LastError();
    }
}

void VersionMismatch() {
    WriteLine("Version mismatch -- Please run CONFIG program"_text);
    SayWhyNotOpened();
    CloseBbsFiles();
    Halt(1);
}

bool OpenBbsFiles(OpenSet which) {
    bool result = true;
    if (!InSet(which, BbsConfig)) return false;   // every later step needs the record

    // The home as given, then, for an empty one, RIRIR's. The plan's views stay
    // valid while BbsPath takes each: the first is BbsPath itself, unchanged.
    LookupSteps plan = PlanConfigSearch(AsText(BbsPath), EnvironmentVariable("RIRIR"_text), TargetRules());
    PlanResult planned;
    switch (OpenConfigFile(plan, planned)) {
        case ConfigOpened: BbsFileOpen[BbsConfig] = true; break;
        case ConfigHomeTooLong: RefuseLongHomePath(plan.step[planned.step].directory);
        case ConfigWrongSize: RefuseConfigSize(plan.step[planned.step], planned.size);
        default:
            SayPlanFailed(plan, planned);
            result = false;
            break;
    }

    if (!result) {
        CloseBbsFiles();
        return false;
    }

    ReadConfig();   // ends the program on a version below 200 or a negative node
    // Unpacked where it is kept: a copy of the fields costs a step a byte on DOS.
    ConfigFields fields = UnpackConfigFields(ConfigRecord);
    ConfigVersion = fields.Version;
    share::MultinodeActive = SharedByNodes(fields.NodeCount);
    timing::DelayMethod = static_cast<timing::DelayMethodKind>(fields.DelayCode);
    CurrentNode = fields.NodeNumber;
    TotalNodes = fields.NodeCount;

    if (InSet(which, BbsNodes)) result = OpenNodeFile(fields);
    if (result && InSet(which, BbsChat)) result = OpenChatFile(fields);

    if (!result) CloseBbsFiles();
    return result;
}

}  // namespace bbs::config
