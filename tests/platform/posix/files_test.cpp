// The posix backend's file rules that a Linux handle makes its own: setting a
// file's end only ever extends it, and names match without regard to case as
// DOS folds them, a-z to A-Z and nothing else.
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/posix/files.h"
#include "tests/support/support.h"

namespace {

using namespace platform;
using testsupport::MachineTest;
using testsupport::ReadBytes;
using testsupport::TextOf;
using testsupport::WriteBytes;

class PosixFilesTest : public MachineTest {
protected:
    FileRecord Opened(const std::string& name, uint16_t recordSize) {
        FileRecord file = testsupport::AssignedFile(name);
        OpenExisting(file, recordSize);
        return file;
    }
};

// A file of size bytes, each its own offset plus one: a cut or a
// rewrite shows in the bytes as well as in the size.
std::vector<uint8_t> Numbered(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i + 1);
    return bytes;
}

TEST_F(PosixFilesTest, SettingTheEndOnlyEverExtendsTheFile) {
    struct Case {
        const char* what;
        int32_t position;   // in records of 4 bytes
        size_t size;        // in bytes, after the end is set
    };
    const Case cases[] = {
        {"at the first record", 0, 24},
        {"inside the file", 2, 24},
        {"at the last record", 5, 24},
        {"at the end itself", 6, 24},
        {"one record past the end", 7, 28},
        {"far past the end", 100, 400},
    };
    for (const auto& c : cases) {
        WriteBytes(Path("DATA"), Numbered(24));
        FileRecord file = Opened(Path("DATA"), 4);
        ASSERT_EQ(LastError(), 0) << c.what;
        SeekRecord(file, c.position);
        SetFileEnd(file);
        EXPECT_EQ(LastError(), 0) << c.what;
        EXPECT_EQ(FileSizeInRecords(file), static_cast<int32_t>(c.size / 4)) << c.what;
        CloseFile(file);
        LastError();

        auto bytes = ReadBytes(Path("DATA"));
        ASSERT_EQ(bytes.size(), c.size) << c.what;
        std::vector<uint8_t> want = Numbered(24);
        want.resize(c.size, 0);   // an extension adds zeros, keeps every byte before it
        EXPECT_EQ(bytes, want) << c.what;
    }
}

// Another program's bytes past this handle's idea of the end are kept: the
// handle that sets the end at its position sees the true size first.
TEST_F(PosixFilesTest, SettingTheEndKeepsWhatAnotherHandleWrotePastIt) {
    WriteBytes(Path("DATA"), Numbered(8));
    FileRecord mine = Opened(Path("DATA"), 4);
    FileRecord other = Opened(Path("DATA"), 4);
    ASSERT_EQ(LastError(), 0);
    SeekRecord(other, 4);
    const uint8_t record[4] = {0xA1, 0xA2, 0xA3, 0xA4};
    WriteRecords(other, record, 1);
    ASSERT_EQ(LastError(), 0);
    SeekRecord(mine, 2);
    SetFileEnd(mine);
    EXPECT_EQ(LastError(), 0);
    CloseFile(mine);
    CloseFile(other);
    LastError();
    auto bytes = ReadBytes(Path("DATA"));
    ASSERT_EQ(bytes.size(), 20u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 16, bytes.end()), (std::vector<uint8_t>{0xA1, 0xA2, 0xA3, 0xA4}));
}

// The fold's edges: a and z fold, the bytes just outside a-z and A-Z do not,
// and neither does any byte past 7Fh (no code page's letters).
TEST(PosixNames, TheFoldTakesAToZAndNothingElse) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"quiz.tq2", "QUIZ.TQ2", true},
        {"z", "Z", true},
        {"a", "A", true},
        {"ZzZ", "zZz", true},
        {"m", "M", true},
        {"{", "[", false},         // the byte after z and the one after Z
        {"`", "@", false},         // the byte before a and the one before A
        {"\xE9", "\xC9", false},   // e and E acute in Latin-1, 20h apart as a and A
        {"z", "Z ", false},
        {"", "", true},
        {"nodes", "NODEZ", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(posix::SameNameIgnoringCase(c.a, c.b), c.same) << '"' << c.a << "\" and \"" << c.b << '"';
        EXPECT_EQ(posix::SameNameIgnoringCase(c.b, c.a), c.same) << '"' << c.b << "\" and \"" << c.a << '"';
    }
}

// The same fold on a real directory: a name asked in the other case opens the
// file, a name that differs in a byte beside the letters does not.
TEST_F(PosixFilesTest, AnOpenFindsANameInAnyCaseOfAToZ) {
    WriteBytes(Path("ZIZZ.TQ2"), Numbered(4));
    WriteBytes(Path("A{B"), Numbered(4));
    struct Case {
        const char* asked;
        uint16_t error;
    };
    const Case cases[] = {
        {"zizz.tq2", 0},
        {"ZiZz.Tq2", 0},
        {"a{b", 0},
        {"A[B", ErrFileNotFound},
        {"a[b", ErrFileNotFound},
    };
    for (const auto& c : cases) {
        FileRecord file = Opened(Path(c.asked), 4);
        EXPECT_EQ(LastError(), c.error) << c.asked;
        if (c.error == 0) {
            EXPECT_EQ(FileSizeInRecords(file), 1) << c.asked;
            CloseFile(file);
            LastError();
        }
    }
}

}  // namespace
