// CONFIG.TQ2: finding it, checking its size and version, reading its record and
// deriving the settings of the other modules.
#include "bbs/config/config.h"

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
uint8_t ConfigRecord[ConfigRecordSize];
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
    if (RefusedHome(step, TargetRules())) RefuseLongHomePath(step.directory);
    Assign(BbsPath, step.directory);
    AddTrailingBackslash(BbsPath);   // the step's own separator: the home has room for it
    return FindFirst(AsText(Joined(step)), ConfigSearchAttribute);
}

}  // namespace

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
    CloseBbsFiles();
    Halt(2);
}

void InitConfigAccess() {
    for (bool& open : BbsFileOpen) open = false;
    SetOpenMode(OpenReadWriteDenyNone);
    BbsPath.length = 0;
    FillBytes(ConfigRecord, 0, sizeof ConfigRecord);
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

void ReadConfig() {
    FillBytes(ConfigRecord, 0, sizeof ConfigRecord);
    SeekRecord(ConfigFile, 0);
    CheckLastError();
    ReadRecords(ConfigFile, ConfigRecord, 1);
    CheckLastError();
    // A record the program cannot work with ends it here, at every read: the
    // main program reads the record again, and a negative node number there
    // would put its record at a wrapped position.
    ConfigFields fields = UnpackConfigFields(ConfigRecord);
    if (fields.Version < MinimumConfigVersion) VersionMismatch();
    if (fields.NodeNumber < 0) RefuseNodeNumber(fields.NodeNumber);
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
    CloseBbsFiles();
    Halt(1);
}

bool OpenBbsFiles(OpenSet which) {
    bool result = true;
    if (!InSet(which, BbsConfig)) return false;   // every later step needs the record

    // The home as given, then, for an empty one, RIRIR's. The plan's views stay
    // valid while BbsPath takes each: the first is BbsPath itself, unchanged.
    LookupSteps plan = PlanConfigSearch(AsText(BbsPath), EnvironmentVariable("RIRIR"_text), TargetRules());
    FindResult found{};
    uint8_t at = 0;
    for (; at < plan.count; ++at) {
        found = FindConfigAt(plan.step[at]);
        if (found.error == ErrNone) break;
    }
    if (found.error != ErrNone) {
        result = false;
    } else {
        if (found.size != ConfigRecordSize) VersionMismatch();
        AssignFile(ConfigFile, AsText(Joined(plan.step[at])));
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
        if (error != ErrNone) {
            result = false;
        } else {
            BbsFileOpen[BbsConfig] = true;
        }
    }

    ConfigFields fields{};
    if (result) {
        ReadConfig();   // ends the program on a version below 200 or a negative node
        fields = UnpackConfigFields(ConfigRecord);
        ConfigVersion = fields.Version;
        share::MultinodeActive = fields.NodeCount > 1;
        timing::DelayMethod = static_cast<timing::DelayMethodKind>(fields.DelayCode);
        CurrentNode = fields.NodeNumber;
        TotalNodes = fields.NodeCount;
    }

    if (result && InSet(which, BbsNodes)) result = OpenNodeFile(fields);
    if (result && InSet(which, BbsChat)) result = OpenChatFile(fields);

    if (!result) CloseBbsFiles();
    return result;
}

}  // namespace bbs::config
