// The text file layer with a device of the test's own: when each function slot
// is called, what the buffer holds then, and what a failing slot leaves behind.
#include <string>

#include "bbs/driver/text_file.h"
#include "tests/support/support.h"

namespace {

using namespace bbs::driver;
using testsupport::MachineTest;

// Every slot call as a letter (O open, I in/out, F flush, C close), and each
// in/out's view of the buffer.
std::string Log;
// Each in/out call adds its characters and a bar, so the bars show where one buffer ended:
// "abcd|efg" has sent one buffer and begun another.
std::string Sent;
std::string Source;
// What the open slot answers; anything but zero is a failure and its error number.
uint16_t OpenResult;

uint16_t DeviceOpen(TextFileRecord&) {
    Log += 'O';
    return OpenResult;
}
// On output, Position is the number of characters waiting in the buffer. The slot must set it back
// to zero, or the layer would go on seeing a full buffer.
uint16_t DeviceOutput(TextFileRecord& f) {
    Log += 'I';
    Sent += std::string(f.BufferAddress, f.Position) + "|";
    f.Position = 0;
    return 0;
}
// On input, the slot fills the buffer from the start and says through End how much is there.
// Position equal to End, both zero, is how it reports the end of the file.
uint16_t DeviceInput(TextFileRecord& f) {
    Log += 'I';
    uint16_t n = static_cast<uint16_t>(std::min<size_t>(Source.size(), f.BufferSize));
    Source.copy(f.BufferAddress, n);
    Source.erase(0, n);
    f.Position = 0;
    f.End = n;
    return 0;
}
uint16_t DeviceFlush(TextFileRecord&) {
    Log += 'F';
    return 0;
}
uint16_t DeviceClose(TextFileRecord&) {
    Log += 'C';
    return 0;
}

class TextFileTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        Log.clear();
        Sent.clear();
        Source.clear();
        OpenResult = 0;
        file = TextFileRecord{};
        file.Mode = TextModeClosed;
        // Four characters are few enough for short strings to fill the buffer in the middle of a
        // write.
        file.BufferSize = 4;
        // The address points into this same record, so it is set after the record is assigned, and
        // a copy of the record would still point at the original's buffer.
        file.BufferAddress = file.Buffer;
        file.OpenFunction = DeviceOpen;
        file.FlushFunction = DeviceFlush;
        file.CloseFunction = DeviceClose;
    }
    TextFileRecord file;
};

TEST_F(TextFileTest, WritingSendsAFullBufferAndTheRestAtClose) {
    file.InOutFunction = DeviceOutput;
    OpenTextForWriting(file);
    EXPECT_EQ(file.Mode, TextModeOutput);
    WriteTextString(file, platform::Text{"abcdef", 6});
    EXPECT_EQ(Sent, "abcd|") << "the in/out slot runs when the buffer is full, not before";
    WriteTextLine(file, platform::Text{"g", 1});
    EXPECT_EQ(Sent, "abcd|efg\r|");
    CloseText(file);
    EXPECT_EQ(Sent, "abcd|efg\r|\n|");
    // In order: open, "abcd" sent, flush after the string, "efg" with the carriage return sent,
    // flush after the line, the line feed sent by the close, close. The flush slot runs once per
    // write call, not per character.
    EXPECT_EQ(Log, "OIFIFIC");
    EXPECT_EQ(file.Mode, TextModeClosed);
    EXPECT_EQ(platform::LastError(), 0);
}

TEST_F(TextFileTest, ReadingRefillsWhenEmptyAndEndsWhenARefillBringsNothing) {
    file.InOutFunction = DeviceInput;
    Source = "xyzuv";
    OpenTextForReading(file);
    std::string got;
    char c;
    while (ReadTextChar(file, c)) got += c;
    EXPECT_EQ(got, "xyzuv");
    // Refills: 4 characters, 1, then the empty one that ends the file.
    EXPECT_EQ(Log, "OIFFFFIFI");
    Log.clear();
    CloseText(file);
    EXPECT_EQ(Log, "C") << "a file open for reading is closed without an in/out call";
}

TEST_F(TextFileTest, AFailingOpenLeavesTheFileClosedAndTheNumberBehind) {
    file.InOutFunction = DeviceOutput;
    // The slot's number becomes the error the program sees, and the mode goes back to closed.
    OpenResult = 5;
    OpenTextForWriting(file);
    EXPECT_EQ(file.Mode, TextModeClosed);
    EXPECT_EQ(platform::LastError(), 5);
    WriteTextString(file, platform::Text{"a", 1});
    EXPECT_EQ(platform::LastError(), platform::ErrFileNotOpen) << "a closed file takes no characters";
    EXPECT_TRUE(Sent.empty());
}

TEST_F(TextFileTest, OpeningAnOpenFileClosesItFirst) {
    file.InOutFunction = DeviceOutput;
    OpenTextForWriting(file);
    WriteTextString(file, platform::Text{"ab", 2});
    OpenTextForWriting(file);
    EXPECT_EQ(Sent, "ab|") << "what the first opening held is sent by its close";
    // Open and flush from the first use, then in/out and close for what was held, and only then
    // the second open.
    EXPECT_EQ(Log, "OFICO");
    EXPECT_EQ(file.Position, 0);
}

}  // namespace
