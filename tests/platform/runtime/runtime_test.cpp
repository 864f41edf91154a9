// The DOS and runtime services on Linux, on real temporary files: record sizes,
// the error numbers the backend can give, the checked-operation rule, the exit
// chain, find first, names, environment and colours.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <regex>

#include "tests/support/support.h"

namespace {

using namespace platform;
using testsupport::AssignedFile;
using testsupport::MachineTest;
using testsupport::ReadBytes;
using testsupport::TextOf;
using testsupport::WriteBytes;

// The empty derivation gives these tests a suite name of their own; the fixture's behaviour is
// MachineTest's. GoogleTest builds a new fixture object for each TEST_F, so a test must create the
// files it needs itself.
class RuntimeTest : public MachineTest {};

TEST_F(RuntimeTest, RecordsAreReadAndWrittenAtRecordPositions) {
    // 12 bytes opened with a record size of 4 count as 3 records, numbered 0 to 2.
    WriteBytes(Path("DATA"), std::vector<uint8_t>(12, 0xAA));
    FileRecord file = AssignedFile(Path("DATA"));
    OpenExisting(file, 4);
    ASSERT_EQ(LastError(), 0);
    EXPECT_EQ(FileSizeInRecords(file), 3);

    const uint8_t record[4] = {1, 2, 3, 4};
    // Record 5 begins at byte 5 * 4 = 20, while the file ends at byte 12. The 4 bytes written
    // there make it 24 bytes long, which is 6 records, and leave a gap at bytes 12-19.
    SeekRecord(file, 5);   // past the end: accepted, the write extends the file
    WriteRecords(file, record, 1);
    ASSERT_EQ(LastError(), 0);
    EXPECT_EQ(FileSizeInRecords(file), 6);

    uint8_t back[8] = {};
    // Records 2 and 3 are bytes 8-15, on both sides of the old end: four original 0xAA bytes, then
    // four from the gap, which must read as zeros.
    SeekRecord(file, 2);
    ReadRecords(file, back, 2);
    EXPECT_EQ(LastError(), 0);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 8), (std::vector<uint8_t>{0xAA, 0xAA, 0xAA, 0xAA, 0, 0, 0, 0}));
    CloseFile(file);
    EXPECT_EQ(LastError(), 0);

    auto bytes = ReadBytes(Path("DATA"));
    ASSERT_EQ(bytes.size(), 24u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 20, bytes.end()), (std::vector<uint8_t>{1, 2, 3, 4}));
}

TEST_F(RuntimeTest, ErrorNumbersOfFileOperations) {
    WriteBytes(Path("EXISTS"), {1, 2, 3});
    WriteBytes(Path("READONLY"), {1});
    chmod(Path("READONLY").c_str(), 0444);
    std::filesystem::create_directory(Path("ADIR"));

    struct Case {
        const char* what;
        std::function<void()> operation;
        uint16_t error;
    };
    // The operations capture this one record by reference, so the loop below can see what state
    // each of them left it in. It has to be declared before the table.
    FileRecord file{};
    const std::vector<Case> cases = {
        {"missing file", [&] { file = AssignedFile(Path("MISSING")); OpenExisting(file, 1); }, 2},
        {"missing directory", [&] { file = AssignedFile(Path("NODIR\\FILE")); OpenExisting(file, 1); }, 3},
        {"create in a missing directory", [&] { file = AssignedFile(Path("NODIR/FILE")); CreateFile(file, 1); }, 3},
        {"read-only file opened for writing", [&] { file = AssignedFile(Path("READONLY")); OpenExisting(file, 1); }, 5},
        {"directory opened as a file", [&] { file = AssignedFile(Path("ADIR")); OpenExisting(file, 1); }, 5},
        {"create-new over an existing file", [&] { file = AssignedFile(Path("EXISTS")); CreateNewFile(file, 1); }, 80},
        {"read past the end", [&] {
             file = AssignedFile(Path("EXISTS"));
             // The file holds 3 bytes, so with records of 2 bytes only one whole record is there.
             // Asking for two is the short read that gives 100.
             OpenExisting(file, 2);
             uint8_t buffer[4];
             ReadRecords(file, buffer, 2);
             CloseFile(file);
         }, 100},
        {"write to a full disk", [&] {
             // A file-size limit the file has reached: the system takes no more
             // bytes, as a full disk does.
             file = AssignedFile(Path("EXISTS"));
             OpenExisting(file, 1);
             SeekRecord(file, 1);
             {
                 // The write starts at offset 1, which is where the limit stands, so not even one
                 // byte fits. The inner block ends the limit's life before the file is closed and
                 // before the next case runs.
                 testsupport::FileSizeLimit full(1);
                 WriteRecords(file, "x", 1);
             }
             CloseFile(file);
         }, 101},
        {"read of a closed file", [&] {
             // Assigned but not opened: the read must fail on the record's state alone, with 103.
             file = AssignedFile(Path("EXISTS"));
             uint8_t buffer[1];
             ReadRecords(file, buffer, 1);
         }, 103},
    };
    for (const auto& c : cases) {
        c.operation();
        EXPECT_EQ(LastError(), c.error) << c.what;
        // Numbers below 100 here come from a failed open or create, which must leave the record
        // closed. The 100 and 101 cases opened their file successfully and close it themselves.
        EXPECT_FALSE(c.error != 103 && c.error < 100 && file.open) << c.what << ": left open";
        if (file.open) CloseFile(file);
        // Reading the error resets it, so whatever the close may have left does not count against
        // the next case.
        LastError();
    }
}

TEST_F(RuntimeTest, TooManyOpenFilesIsError4) {
    WriteBytes(Path("ONE"), {1});
    rlimit saved;
    getrlimit(RLIMIT_NOFILE, &saved);
    rlimit low = saved;
    // Only the soft limit is lowered. The hard limit stays, so the process can raise the soft one
    // again afterwards without privileges.
    low.rlim_cur = 32;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<FileRecord> files;
    uint16_t error = 0;
    // Descriptors the process already has count towards the 32, so the failure comes before the
    // 32nd round. The bound of 64 ends the loop even if no open fails.
    for (int i = 0; i < 64 && error == 0; ++i) {
        FileRecord file = AssignedFile(Path("ONE"));
        OpenExisting(file, 1);
        error = LastError();
        // Only records that did open are kept, so the loop that closes them does not touch the
        // failed one and adds no error of its own.
        if (error == 0) files.push_back(file);
    }
    for (auto& file : files) CloseFile(file);
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(error, 4);
}

TEST_F(RuntimeTest, ANameThatCannotReachTheSystemWholeIsOneThatDoesNotExist) {
    // Each name's part before the NUL is a file that exists: the system must
    // never be asked for it. (A name longer than a record keeps is longer than
    // Linux's path limit too, so only its error can be shown here.)
    WriteBytes(Path("victim"), {7, 7});
    std::filesystem::create_directories(workDir->path() / "dir");
    WriteBytes(Path("dir/victim"), {7, 7});
    struct Case {
        const char* what;
        // A std::string carries its length, so the NUL stays inside the name; a plain C string
        // would end there and the case would test nothing.
        std::string name;
        uint16_t error;
    };
    const Case cases[] = {
        {"NUL in the file name", Path("victim") + std::string(1, '\0') + "x", ErrFileNotFound},
        {"NUL at the end", Path("victim") + std::string(1, '\0'), ErrFileNotFound},
        {"NUL in a directory part", Path("dir") + std::string(1, '\0') + "/victim", ErrPathNotFound},
        {"NUL before a DOS separator", Path("dir") + std::string(1, '\0') + "\\victim", ErrPathNotFound},
        {"one character longer than a record keeps", std::string(FileNameCapacity + 1, 'v'), ErrPathNotFound},
    };
    for (const auto& c : cases) {
        FileRecord file = AssignedFile(c.name);
        // If the name were cut at the NUL, this open would succeed on the victim, the create-new
        // would report 80, and the create would empty the file. Each must instead give the same
        // error as the others.
        OpenExisting(file, 1);
        EXPECT_EQ(LastError(), c.error) << c.what << ": open";
        EXPECT_FALSE(file.open);
        CreateNewFile(file, 1);
        EXPECT_EQ(LastError(), c.error) << c.what << ": create new";
        CreateFile(file, 1);
        EXPECT_EQ(LastError(), c.error) << c.what << ": create";
        EXPECT_EQ(FindFirst(TextOf(c.name), AttrArchive).error, c.error) << c.what << ": find first";
    }
    // The error numbers alone would not show a file that was emptied before the failure was
    // reported, so the contents are compared as well.
    for (const std::string& victim : {Path("victim"), Path("dir/victim")}) {
        EXPECT_EQ(ReadBytes(victim), (std::vector<uint8_t>{7, 7})) << victim;
    }
}

TEST_F(RuntimeTest, EachRecordKeepsItsOwnNameAndACopyAssignedAnewLeavesTheOriginalsAlone) {
    WriteBytes(Path("FIRST"), {1});
    WriteBytes(Path("SECOND"), {2, 2});
    FileRecord original = AssignedFile(Path("FIRST"));
    FileRecord copy = original;
    EXPECT_EQ(std::string(FileName(copy).chars, FileName(copy).length), Path("FIRST")) << "a copy reads the same name";
    // The copy was made by plain assignment and names the same file as the original. Giving it a
    // new name must not write over the name the original still reads.
    AssignFile(copy, TextOf(Path("SECOND")));
    EXPECT_EQ(std::string(FileName(original).chars, FileName(original).length), Path("FIRST"));
    EXPECT_EQ(std::string(FileName(copy).chars, FileName(copy).length), Path("SECOND"));
    // FIRST holds one byte and SECOND two, so the sizes show that each record opens the file of
    // its own name, not merely that the names read back correctly.
    for (auto [file, size] : {std::pair{&original, 1}, std::pair{&copy, 2}}) {
        OpenExisting(*file, 1);
        ASSERT_EQ(LastError(), 0);
        EXPECT_EQ(FileSizeInRecords(*file), size);
        CloseFile(*file);
    }

    // Assigned again and again, a record takes no more room: the longest names
    // go on fitting long after the store would have held them all.
    std::string longest = Path(std::string(FileNameCapacity - Path("").size(), 'L'));
    ASSERT_EQ(longest.size(), FileNameCapacity);
    FileRecord again{};
    for (int i = 0; i < 100; ++i) {
        // Long and short names alternate, so a record that has just held the short name must still
        // have room for the longest one in the next round.
        AssignFile(again, TextOf(i % 2 == 0 ? longest : Path("FIRST")));
        ASSERT_EQ(again.nameError, ErrNone) << i;
    }
}

TEST_F(RuntimeTest, RecordsBeyondWhatTheNameStoreHoldsFailWithError4AndTheOthersStillOpen) {
    WriteBytes(Path("DATA"), {1});
    std::vector<FileRecord> files(QUILLFEN_NAME_SLOTS + 1);
    // All records are named before the first is opened, so the store is already full when the
    // opens begin. The one record too many fails at its open: the first LastError below still
    // expects ErrNone after every assignment.
    for (size_t i = 0; i < files.size(); ++i) AssignFile(files[i], TextOf(Path("DATA")));
    for (size_t i = 0; i < files.size(); ++i) {
        OpenExisting(files[i], 1);
        EXPECT_EQ(LastError(), i < QUILLFEN_NAME_SLOTS ? ErrNone : ErrTooManyOpenFiles) << i;
        // Each file is closed before the next is opened, so descriptors do not pile up and error 4
        // on the last record comes from the name store.
        if (files[i].open) CloseFile(files[i]);
    }
    // A record that has its room keeps it, for a name that fits.
    AssignFile(files[0], TextOf(Path("DATA")));
    OpenExisting(files[0], 1);
    EXPECT_EQ(LastError(), ErrNone);
    CloseFile(files[0]);
}

TEST_F(RuntimeTest, TheSizeOfAFileJustOpenedIsItsSizeAfterAnyChangeThisProcessMade) {
    WriteBytes(Path("DATA"), std::vector<uint8_t>(8, 1));
    const uint8_t record[4] = {2, 2, 2, 2};
    struct Case {
        const char* what;
        // Each step gets the handle whose size will be asked, and a second handle on the same
        // file. The count expected is in records of 4 bytes, starting from 8 bytes, or 2 records.
        std::function<void(FileRecord& opened, FileRecord& other)> between;
        int32_t records;
    };
    const Case cases[] = {
        {"nothing between", [](FileRecord&, FileRecord&) {}, 2},
        {"a write through another handle",
         [&](FileRecord&, FileRecord& other) {
             // Record 4 is bytes 16-19, so the file grows to 20 bytes, 5 records, without the
             // handle under test having moved or written.
             SeekRecord(other, 4);
             WriteRecords(other, record, 1);
         },
         5},
        {"a write through the handle itself",
         [&](FileRecord& opened, FileRecord&) {
             // Record 2 begins at byte 8, the present end, so this appends 4 bytes: 12 bytes, 3
             // records.
             SeekRecord(opened, 2);
             WriteRecords(opened, record, 1);
         },
         3},
        {"an end set through the handle itself",
         [](FileRecord& opened, FileRecord&) {
             // The end is set at byte 12, beyond the present 8, so the file grows to 3 records
             // without a write.
             SeekRecord(opened, 3);
             SetFileEnd(opened);
         },
         3},
        {"an end cut through the handle itself",
         [](FileRecord& opened, FileRecord&) {
             // The end is cut at byte 4, which leaves 1 record of the 2.
             SeekRecord(opened, 1);
             CutFileEnd(opened);
         },
         1},
        {"another file opened and closed",
         [&](FileRecord&, FileRecord& other) {
             // After this the latest open is the other handle's, not that of the handle under
             // test. The file's length is unchanged, so the answer must still be 2.
             CloseFile(other);
             OpenExisting(other, 4);
         },
         2},
    };
    for (const auto& c : cases) {
        // The steps change the file's length, so every case starts again from 8 bytes.
        WriteBytes(Path("DATA"), std::vector<uint8_t>(8, 1));
        FileRecord other = AssignedFile(Path("DATA"));
        OpenExisting(other, 4);
        FileRecord opened = AssignedFile(Path("DATA"));
        // The handle under test is opened last, so no other open or close comes between its open
        // and the step, and the size is asked of a file just opened.
        OpenExisting(opened, 4);
        ASSERT_EQ(LastError(), 0) << c.what;
        c.between(opened, other);
        EXPECT_EQ(FileSizeInRecords(opened), c.records) << c.what;
        EXPECT_EQ(FileSizeInRecords(opened), c.records) << c.what << ", asked again";
        EXPECT_EQ(LastError(), 0) << c.what;
        CloseFile(opened);
        CloseFile(other);
        LastError();
    }
    // A process that changes the file between the open and the size is seen.
    FileRecord opened = AssignedFile(Path("DATA"));
    OpenExisting(opened, 4);
    ASSERT_EQ(LastError(), 0);
    WriteBytes(Path("DATA"), std::vector<uint8_t>(24, 3));   // cut and rewritten, as another program would
    // The file had 8 bytes at the open and has 24 now, so 2 and 6 are both sizes it really had,
    // and the first answer may be either. The second must be the present one.
    int32_t seen = FileSizeInRecords(opened);
    EXPECT_TRUE(seen == 2 || seen == 6) << "a size the file had, not " << seen;
    EXPECT_EQ(FileSizeInRecords(opened), 6) << "asked again, the size it has";
    CloseFile(opened);
}

TEST_F(RuntimeTest, APeekLeavesTheLastErrorForTheCheckedOperation) {
    FileRecord missing = AssignedFile(Path("MISSING"));
    OpenExisting(missing, 1);
    // Peeking twice shows that the first peek did not reset the error; LastError then reads it and
    // clears it, so the last peek finds 0.
    EXPECT_EQ(PeekLastError(), 2);
    EXPECT_EQ(PeekLastError(), 2);
    EXPECT_EQ(LastError(), 2);
    EXPECT_EQ(PeekLastError(), 0);
}

TEST_F(RuntimeTest, LastErrorIsKeptUntilReadAndResetByReading) {
    FileRecord missing = AssignedFile(Path("MISSING"));
    OpenExisting(missing, 1);
    WriteBytes(Path("THERE"), {1});
    FileRecord there = AssignedFile(Path("THERE"));
    OpenExisting(there, 1);   // a success leaves the earlier failure in place
    EXPECT_EQ(LastError(), 2);
    EXPECT_EQ(LastError(), 0);
    CloseFile(there);
}

TEST_F(RuntimeTest, RegionLocksConflictBetweenHandlesAsUnderShare) {
    WriteBytes(Path("SHARED"), std::vector<uint8_t>(64, 7));
    FileRecord first = AssignedFile(Path("SHARED"));
    FileRecord second = AssignedFile(Path("SHARED"));
    OpenExisting(first, 1);
    OpenExisting(second, 1);
    ASSERT_EQ(LastError(), 0);

    // The arguments are a start and a length, so this holds bytes 10-19. The next two requests,
    // 15-16 and 12-13, lie inside it and are refused whichever handle asks.
    EXPECT_EQ(LockRegion(first.handle, 10, 10), 0);
    EXPECT_EQ(LockRegion(second.handle, 15, 2), ErrLockViolation);
    EXPECT_EQ(LockRegion(first.handle, 12, 2), ErrLockViolation) << "overlap on one handle";
    EXPECT_EQ(LockRegion(second.handle, 20, 4), 0) << "adjacent regions do not overlap";

    uint8_t buffer[4];
    SeekRecord(second, 8);
    ReadRecords(second, buffer, 4);   // bytes 8-11 touch the locked 10-19
    EXPECT_EQ(LastError(), ErrLockViolation);
    SeekRecord(first, 8);
    ReadRecords(first, buffer, 4);    // the holder itself may read
    EXPECT_EQ(LastError(), 0);
    // Inside its own region the holder is never refused; a transfer that goes
    // on past it into another handle's region is, as SHARE refuses it.
    uint8_t longer[8] = {};
    SeekRecord(first, 10);
    WriteRecords(first, longer, 8);   // 10-17, all in the holder's 10-19
    EXPECT_EQ(LastError(), 0);
    SeekRecord(first, 16);
    ReadRecords(first, longer, 8);    // 16-23: on into the other's 20-23
    EXPECT_EQ(LastError(), ErrLockViolation);

    // Start 10 matches, but length 5 is not the 10 that was locked. A region cannot be given back
    // in part, and the failed attempt leaves it held for the exact unlock that follows.
    EXPECT_EQ(UnlockRegion(first.handle, 10, 5), ErrLockViolation) << "must match exactly";
    EXPECT_EQ(UnlockRegion(first.handle, 10, 10), 0);
    // The same read of bytes 8-11 that was refused above now succeeds, since no other handle holds
    // any of them.
    SeekRecord(second, 8);
    ReadRecords(second, buffer, 4);
    EXPECT_EQ(LastError(), 0);
    EXPECT_EQ(LockRegion(9999, 0, 1), ErrInvalidHandle);
    CloseFile(first);
    CloseFile(second);
}

// SHARE's table of locks: 64 regions at once, the 65th refused with 36; a
// region given back, or a closed handle's, makes room again, wherever in the
// table it was, and a region given back is free for another handle to take.
TEST_F(RuntimeTest, TheTableOfLocksHoldsSixtyFourAndTakesAgainWhatWasGivenBack) {
    WriteBytes(Path("TABLE"), std::vector<uint8_t>(256, 0));
    FileRecord first = AssignedFile(Path("TABLE"));
    FileRecord second = AssignedFile(Path("TABLE"));
    OpenExisting(first, 1);
    OpenExisting(second, 1);
    ASSERT_EQ(LastError(), 0);
    // One lock for each of the bytes 0-63 fills the table. Byte 100, tried next, overlaps none of
    // them, so its refusal can only come from the lack of room.
    for (uint32_t at = 0; at < 64; ++at) ASSERT_EQ(LockRegion(first.handle, at, 1), 0) << "region " << at;
    EXPECT_EQ(LockRegion(second.handle, 100, 1), ErrSharingBufferOverflow) << "a 65th region, on another handle";
    EXPECT_EQ(LockRegion(first.handle, 100, 1), ErrSharingBufferOverflow) << "a 65th region, on the same handle";

    // Two given back, one early in the table and one late: two fit again, a third does not.
    EXPECT_EQ(UnlockRegion(first.handle, 3, 1), 0);
    EXPECT_EQ(UnlockRegion(first.handle, 60, 1), 0);
    EXPECT_EQ(LockRegion(second.handle, 3, 1), 0) << "a region given back is free again";
    // Byte 3 took one of the two free places, so there is still room here: the refusal is for the
    // overlap, not for a full table.
    EXPECT_EQ(LockRegion(second.handle, 4, 1), ErrLockViolation) << "the first handle still holds byte 4";
    EXPECT_EQ(LockRegion(second.handle, 101, 1), 0);
    EXPECT_EQ(LockRegion(second.handle, 102, 1), ErrSharingBufferOverflow);

    // A closed handle's regions all go; the other's stay held.
    CloseFile(first);
    ASSERT_EQ(LastError(), 0);
    // The first handle held 64 - 2 = 62 regions and the second holds two, 3 and 101. Closing the
    // first therefore leaves room for exactly 62 more.
    for (uint32_t at = 110; at < 110 + 62; ++at) ASSERT_EQ(LockRegion(second.handle, at, 1), 0) << "region " << at;
    EXPECT_EQ(LockRegion(second.handle, 200, 1), ErrSharingBufferOverflow);
    // The table is full again at this point, yet the answer is the lock violation: an overlap is
    // reported ahead of the lack of room.
    EXPECT_EQ(LockRegion(second.handle, 3, 1), ErrLockViolation) << "overlaps the handle's own region 3";
    EXPECT_EQ(UnlockRegion(second.handle, 101, 1), 0);
    EXPECT_EQ(UnlockRegion(second.handle, 101, 1), ErrLockViolation) << "given back already";
    CloseFile(second);
}

TEST_F(RuntimeTest, NamesUseBackslashesAndMatchWithoutRegardToCase) {
    std::filesystem::create_directory(Path("Bbs"));
    WriteBytes(Path("Bbs/Config.Tq2"), {9});
    FileRecord file = AssignedFile(workDir->path().string() + "\\BBS\\CONFIG.TQ2");
    OpenExisting(file, 1);
    ASSERT_EQ(LastError(), 0);
    CloseFile(file);

    // The directory is spelled in another case and must be matched to the existing Bbs. The file
    // itself is new, so there is nothing to match and its spelling is kept.
    FileRecord created = AssignedFile(workDir->path().string() + "\\bbs\\NewFile.TQ2");
    CreateFile(created, 1);
    ASSERT_EQ(LastError(), 0);
    CloseFile(created);
    EXPECT_TRUE(std::filesystem::exists(Path("Bbs/NewFile.TQ2"))) << "created under the name as given";
}

// Only a-z and A-Z are one letter to DOS: other bytes must match as they are,
// and a directory that is there is searched for the last component alone.
TEST_F(RuntimeTest, CaseBlindMatchingFoldsOnlyAsciiLetters) {
    std::filesystem::create_directory(Path("Home"));
    WriteBytes(Path("Home/nodes.tq2"), {1});
    // The byte 0xA9 here and the 0x89 in the failing case below differ by 0x20, the same bit that
    // separates ASCII a from A. Folding that bit in every byte would wrongly make the two names
    // match.
    WriteBytes(Path("Home/\xc3\xa9t\xc3\xa9.tq2"), {2});
    struct Case {
        std::string name;
        uint16_t error;
    };
    const Case cases[] = {
        {"Home\\NODES.TQ2", ErrNone},             // the last component alone differs
        {"HOME\\Nodes.Tq2", ErrNone},             // the directory differs as well
        {"Home\\\xc3\xa9T\xc3\xa9.TQ2", ErrNone},     // ASCII letters around other bytes
        {"Home\\\xc3\x89T\xc3\x89.TQ2", ErrFileNotFound},   // another byte, not another case
        {"Home\\NODES.TQ3", ErrFileNotFound},
        {"Elsewhere\\NODES.TQ2", ErrPathNotFound},
    };
    // A name with a backslash is converted before the system sees it; one
    // spelled with slashes alone goes to the system as it stands, and is
    // matched the same way when it is not there.
    for (char separator : {'\\', '/'}) {
        for (const auto& c : cases) {
            std::string name = c.name;
            // The case's own separators are changed along with the joining one, so the slash round
            // hands over a name without any backslash in it.
            std::replace(name.begin(), name.end(), '\\', separator);
            FileRecord file = AssignedFile(workDir->path().string() + separator + name);
            OpenExisting(file, 1);
            EXPECT_EQ(LastError(), c.error) << name;
            if (file.open) CloseFile(file);
        }
    }
}

TEST_F(RuntimeTest, FindFirstMatchesOnlyPlainFilesAndReportsTheirSize) {
    WriteBytes(Path("PLAIN"), std::vector<uint8_t>(6858));
    WriteBytes(Path("LOCKED"), {1, 2});
    chmod(Path("LOCKED").c_str(), 0444);
    std::filesystem::create_directory(Path("FOLDER"));
    // The attributes passed in widen what may be found and do not demand it: PLAIN is not
    // read-only and is still found. A directory is found only when AttrDirectory is among them.
    const uint8_t attribute = AttrReadOnly | AttrArchive;

    FindResult plain = FindFirst(TextOf(Path("PLAIN")), attribute);
    EXPECT_EQ(plain.error, 0);
    EXPECT_EQ(plain.size, 6858u);
    FindResult readOnly = FindFirst(TextOf(Path("LOCKED")), attribute);
    EXPECT_EQ(readOnly.error, 0);
    EXPECT_EQ(readOnly.attribute & AttrReadOnly, AttrReadOnly);
    EXPECT_NE(FindFirst(TextOf(Path("FOLDER")), attribute).error, 0);
    EXPECT_EQ(FindFirst(TextOf(Path("FOLDER")), attribute | AttrDirectory).error, 0);
    EXPECT_EQ(FindFirst(TextOf(Path("NOTHERE")), attribute).error, ErrFileNotFound);
    EXPECT_EQ(FindFirst(TextOf(Path("NODIR/NOTHERE")), attribute).error, ErrPathNotFound);
}

TEST_F(RuntimeTest, CheckedOperationRunsTheExitChainThenWritesTheRuntimeErrorLine) {
    // The exit procedure is a lambda without captures, so it can reach only static variables. This
    // static pointer leads it to the test's local vector.
    static std::vector<std::string>* order;
    std::vector<std::string> seen;
    order = &seen;
    static ExitLink older;
    ChainExitProcedure(older, [] {
        // The older link is put back before the procedure does its own work, so if that work
        // halts, the chain goes on with the older procedures and does not enter this one again.
        ResumeExitChain(older);
        order->push_back("exit procedure");
    });
    auto code = RunToEnd([&] {
        FileRecord file = AssignedFile(Path("MISSING"));
        OpenExisting(file, 1);
        CheckLastError();
    });
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 2);
    EXPECT_EQ(seen, std::vector<std::string>{"exit procedure"});
    // The number is padded to three digits and the address is two groups of four hexadecimal
    // digits. regex_match must cover the whole output, so anything written besides this line fails
    // the test.
    EXPECT_TRUE(std::regex_match(output, std::regex("Runtime error 002 at [0-9A-F]{4}:[0-9A-F]{4}\\.\n")))
        << output;
}

TEST_F(RuntimeTest, AHaltInAnExitProcedureAfterARuntimeErrorKeepsTheLinesNumber) {
    static ExitLink older;
    // As a slot whose unlock finds no sharing support halts with 2 on the way out.
    ChainExitProcedure(older, [] {
        ResumeExitChain(older);
        Halt(2);
    });
    auto code = RunToEnd([&] {
        // The error is set directly, with no file operation behind it; CheckLastError ends the run
        // with it just the same.
        SetLastError(ErrShortWrite);
        CheckLastError();
    });
    EXPECT_TRUE(std::regex_match(output, std::regex("Runtime error 101 at [0-9A-F]{4}:[0-9A-F]{4}\\.\n")))
        << output;
    // The Halt(2) in the exit procedure does not replace the number of a runtime error. An empty
    // result would fail here too, since an empty optional equals no number.
    EXPECT_EQ(code, 101) << "the exit code is the number the line carries";
}

TEST_F(RuntimeTest, ExitChainRunsNewestFirstAndOlderOnesSurviveAHaltInside) {
    static std::string trace;
    static ExitLink savedByFirst, savedBySecond, savedByThird;
    // Statics outlive the test body, so the trace is emptied in case the test is repeated within
    // one process.
    trace.clear();
    ChainExitProcedure(savedByFirst, [] { ResumeExitChain(savedByFirst); trace += "1"; });
    // The chain was handed back to the first procedure before this Halt(7), so the run goes on
    // with 1 and not with 2 again, giving 321. With no runtime error pending, 7 replaces the 0 the
    // run was halted with.
    ChainExitProcedure(savedBySecond, [] { ResumeExitChain(savedBySecond); trace += "2"; Halt(7); });
    ChainExitProcedure(savedByThird, [] { ResumeExitChain(savedByThird); trace += "3"; });

    auto code = RunToEnd([] { Halt(0); });
    EXPECT_EQ(trace, "321");
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 7);
}

TEST(DecimalDigits, EveryWidthOfAnUnsignedNumber) {
    const std::pair<uint32_t, std::string> cases[] = {
        {0, "0"}, {7, "7"}, {10, "10"}, {99, "99"}, {100, "100"}, {4095, "4095"},
        {65535, "65535"}, {1000000000, "1000000000"}, {4294967295u, "4294967295"},
    };
    for (const auto& [value, text] : cases) {
        // One character more than the digits can need, so out[n] below is inside the buffer even
        // for a number of full width. The # filling makes a stray terminator or extra digit
        // visible.
        char out[DecimalDigitsCapacity + 1];
        std::memset(out, '#', sizeof out);
        uint8_t n = DecimalDigits(value, out);
        EXPECT_EQ(std::string(out, n), text) << value;
        EXPECT_EQ(out[n], '#') << value << ": nothing written past the digits";
    }
    // The compiler makes the same digits.
    constexpr auto Made = [] {
        // The array starts zeroed, so the '\0' after the four digits of 4095 shows that nothing
        // was written behind them. A wrong digit stops the build at the static_assert.
        std::array<char, DecimalDigitsCapacity> out{};
        DecimalDigits(4095, out.data());
        return out;
    }();
    static_assert(Made[0] == '4' && Made[1] == '0' && Made[2] == '9' && Made[3] == '5' && Made[4] == '\0');
}

TEST_F(RuntimeTest, EnvironmentNamesAreUpperCased) {
    setenv("QUILLFEN_TEST_HOME", "C:\\BBS", 1);
    Text value = EnvironmentVariable("quillfen_test_home"_text);
    EXPECT_EQ(std::string(value.chars, value.length), "C:\\BBS");
    unsetenv("QUILLFEN_TEST_HOME");
    EXPECT_EQ(EnvironmentVariable("QUILLFEN_TEST_HOME"_text).length, 0);
}

TEST_F(RuntimeTest, ArgumentsCountFromOneAndAreEmptyPastTheLast) {
    posix::SetArguments({"home", "extra"});
    EXPECT_EQ(ArgumentCount(), 2);
    EXPECT_EQ(std::string(Argument(1).chars, Argument(1).length), "home");
    // There are two arguments, so 3 is the first number past the end: the result is an empty text,
    // not an error.
    EXPECT_EQ(Argument(3).length, 0);
}

TEST_F(RuntimeTest, ColoursFollowTheAttributeRules) {
    struct Case {
        uint8_t foreground, background, attribute;
    };
    // The low four bits of the foreground are the colour and its 16 becomes blink, 0x80; the
    // background keeps three bits, moved up by four. So 28 = 16 + 12 gives 0x8C, 7 on 9 gives 0x17
    // because 9 loses its 8, and 31 on 6 gives 0x80 + 0x60 + 0x0F = 0xEF.
    const Case cases[] = {
        {2, 0, 0x02}, {10, 0, 0x0A}, {14, 0, 0x0E}, {28, 0, 0x8C}, {15, 0, 0x0F}, {7, 9, 0x17}, {31, 6, 0xEF},
    };
    // The colours carry over from one case to the next, so 15 after 28 also shows that a
    // foreground without the 16 switches blink off again.
    for (const auto& c : cases) {
        SetTextColor(c.foreground);
        SetTextBackground(c.background);
        EXPECT_EQ(TextAttribute(), c.attribute) << int(c.foreground) << " on " << int(c.background);
    }
    SetTextColor(28);
    // Only the background bits may change: 0x8C becomes 0x80 + 0x30 + 0x0C = 0xBC.
    SetTextBackground(3);   // the background keeps blink
    EXPECT_EQ(TextAttribute(), 0xBC);
}

TEST_F(RuntimeTest, ConsoleWritesCarryTheCurrentAttribute) {
    SetTextColor(12);
    WriteText("AB"_text);
    SetTextColor(7);
    // 40000 is more than a signed 16-bit number can hold (32767), so a narrower conversion would
    // show in the output.
    WriteNumber(40000);
    WriteLine();
    EXPECT_EQ(output, "AB40000\n");
    EXPECT_EQ(attributes.front(), 0x0C);
    EXPECT_EQ(attributes.back(), 0x07);
}

TEST_F(RuntimeTest, SoftwareInterruptsReachTheInstalledHandler) {
    RegisterBlock seen{};
    posix::InstallInterruptHandler(0x21, [&](RegisterBlock& r) {
        // The registers are copied before AX is changed, so seen holds what the caller passed. The
        // handler works on a reference, which is how 0x1234 gets back to the caller.
        seen = r;
        r.AX = 0x1234;
    });
    RegisterBlock r{};
    r.AX = 0x3000;
    r.ES = 0x00B0;
    SoftwareInterrupt(0x21, r);
    EXPECT_EQ(seen.AX, 0x3000);
    EXPECT_EQ(seen.ES, 0x00B0);
    EXPECT_EQ(r.AX, 0x1234);

    posix::InstallInterruptHandler(0x21, nullptr);
    // AX still holds the handler's 0x1234 and must be loaded again. 0x30 in AH asks DOS for its
    // version; the answer has the major number 5 in AL and the minor 0 in AH, hence 0x0005.
    r.AX = 0x3000;
    SoftwareInterrupt(0x21, r);
    EXPECT_EQ(r.AX, 0x0005) << "DOS 5.0 by default";
    // A vector nobody has set reads as segment 0, so this has to be checked before the next line
    // sets it.
    EXPECT_EQ(InterruptVector(0x79).segment, 0);
    posix::SetInterruptVector(0x79, FarPointer{0x1234, 0x5678});
    EXPECT_EQ(InterruptVector(0x79).offset, 0x5678);
}

}  // namespace
