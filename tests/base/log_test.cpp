// Log file, log front end, clocks and character-set conversion.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <windows.h>

#include <atomic>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "RaRadaraLog.h"
#include "RaRadaraSystem.h"
#include "TestFiles.h"
#include "ZiDezaru.h"

namespace {

using test_support::NewTempFolder;
using test_support::ReadFileText;
using test_support::RemoveTree;

// The attribute query succeeds for any existing path, so a folder also counts as existing here.
bool FileExists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Injected millisecond clock for the line stamps.
int FakeNow = 0;
// The argument is ignored. Tests set FakeNow before each write, so every stamp can be known in
// advance.
int FakeClock(int) { return FakeNow; }

// A started log in a temporary folder, stamped by the fake clock.
class LogTest : public ::testing::Test {
 protected:
  // LogState and LogTimeSource are process-wide, so they are saved here and restored whole in
  // TearDown. Each test also gets its own temporary folder.
  void SetUp() override {
    LoadSystemLibraries();
    savedState_ = LogState;
    savedSource_ = LogTimeSource;
    folder_ = NewTempFolder("log");
    ASSERT_EQ(0, SetLogFolder(folder_.c_str()));
    ASSERT_EQ(0, SetLogFileEnabled(1));
    // dateName 0 makes the file Log.txt, which is the name LogPath builds.
    LogState.dateName = 0;
    LogState.stampsOff = 0;
    LogTimeSource = FakeClock;
    // The start time is 1000. Stamps are measured from it: a write at 2500 is stamped 1500, and
    // one at 1000 is stamped 0.
    FakeNow = 1000;
    ASSERT_EQ(0, StartLog());
  }
  void TearDown() override {
    // Restoring the saved struct undoes every field a test changed, such as stampsOff, dateName or
    // indentLevel. SystemLibs is not restored here, so tests that change it must put it back
    // themselves.
    LogState = savedState_;
    LogTimeSource = savedSource_;
    RemoveTree(folder_);
  }
  std::string LogPath() const { return folder_ + "\\Log.txt"; }
  std::string LogText() const { return ReadFileText(LogPath()); }

  LogFileState savedState_;
  int (*savedSource_)(int);
  std::string folder_;
};

// A freshly started log exists but holds no bytes.
TEST_F(LogTest, StartCreatesAnEmptyFile) {
  ASSERT_TRUE(FileExists(LogPath()));
  EXPECT_EQ("", LogText());
}

// StartLog empties the file that is already there instead of appending to it.
TEST_F(LogTest, StartReplacesAnOldFile) {
  LogWriteText("old\n");
  ASSERT_EQ(0, StartLog());
  EXPECT_EQ("", LogText());
}

// Two indents give two tabs after the stamp, 2500 − 1000 = 1500. The LF is written as CR LF. The
// expected -1 comes with a line that really was written.
TEST_F(LogTest, StampedIndentedLine) {
  LogIndentIn();
  LogIndentIn();
  FakeNow = 2500;
  EXPECT_EQ(-1, LogWriteText("abc\n"));
  EXPECT_EQ(std::string("1500:\t\tabc\r\n"), LogText());
}

// The elapsed time is taken modulo 2^31. 0x10 − 0x7ffffff0 wraps to 0x20, which is 32.
TEST_F(LogTest, StampIsTakenInThirtyOneBits) {
  FakeNow = 0x7ffffff0;
  ASSERT_EQ(0, StartLog());
  FakeNow = 0x10;  // the clock wrapped
  LogWriteText("w\n");
  EXPECT_EQ("32:w\r\n", LogText());
}

// A stamp and tabs go out only when a write starts a new line. "c\n" continues the line opened by
// "ab" (stamped at 1200 as 200). "d\n" starts a new line, stamped at 1300 as 300.
TEST_F(LogTest, ContinuedLineGetsNoSecondStamp) {
  LogIndentIn();
  FakeNow = 1200;
  LogWriteText("ab");
  FakeNow = 1300;
  LogWriteText("c\n");
  LogWriteText("d\n");
  EXPECT_EQ(
      "200:\tab"
      "c\r\n"
      "300:\td\r\n",
      LogText());
}

// With stamps off the tabs for the indent level are still written.
TEST_F(LogTest, StampsOffWritesOnlyTabsAndText) {
  LogState.stampsOff = 1;
  LogIndentIn();
  LogWriteText("x\n");
  EXPECT_EQ("\tx\r\n", LogText());
}

// Extra LogIndentOut calls leave the level at 0; it never goes negative.
TEST_F(LogTest, IndentOutStopsAtZero) {
  LogIndentOut();
  EXPECT_EQ(0, LogState.indentLevel);
  LogIndentIn();
  LogIndentOut();
  LogIndentOut();
  EXPECT_EQ(0, LogState.indentLevel);
  StartLog();
  EXPECT_EQ(0, LogState.indentLevel);
}

// One row of the line-end table: the input text and the bytes it must become.
struct LineEndCase {
  const char* text;
  const char* expected;
};

// Conversion turns each LF into CR LF until the first CR LF already in the text, then copies the
// rest as it is. For example "a\nb\r\nc\n" converts the first LF, meets the CR LF after b and
// stops, so the last LF stays bare.
TEST_F(LogTest, LineEndConversionTable) {
  const LineEndCase cases[] = {
      {"abc", "abc"},
      {"abc\n", "abc\r\n"},
      {"abc\r\n", "abc\r\n"},            // already converted: unchanged
      {"a\nb\r\nc\n", "a\r\nb\r\nc\n"},  // stops at the first CR LF
      {"\n", "\r\n"},                    // a first-byte LF has no CR before it
      {"\n\n", "\r\n\r\n"},
      {"\r\n\n", "\r\n\n"},
      {"a\rb\n", "a\rb\r\n"},  // a lone CR stays
      {"", ""},
  };
  // With stamps off, the file holds exactly the converted text, so it can be compared with the
  // same expected string.
  LogState.stampsOff = 1;
  for (const LineEndCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
    char out[64];
    // The returned length leaves out the terminating NUL.
    EXPECT_EQ(static_cast<int>(strlen(c.expected)), ConvertLineEnds(c.text, out));
    EXPECT_EQ(std::string(c.expected), out);
    // The size is an upper bound that counts the NUL. "abc\n" converts to five bytes, so it needs
    // at least 6.
    EXPECT_LE(static_cast<int>(strlen(c.expected)) + 1, GetLineEndConvertedSize(c.text));

    // Restarting for each case leaves only that case's output in the file.
    ASSERT_EQ(0, StartLog());
    LogWriteText(c.text);
    EXPECT_EQ(std::string(c.expected), LogText());
  }
}

// 300 LFs give the worst case: 300 × 2 bytes plus the NUL is 601. The whole text is one write, so
// it gets a single stamp, "7:" (1007 − 1000), even though it ends 300 lines.
TEST_F(LogTest, ThreeHundredLineFeedsAreWrittenWhole) {
  const std::string text(300, '\n');
  EXPECT_EQ(601, GetLineEndConvertedSize(text.c_str()));
  // The alloc count must match after the write, so the conversion buffer is released on this path
  // too.
  const int countBefore = GetAllocCount();
  FakeNow = 1007;
  LogWriteText(text.c_str());
  std::string expected = "7:";
  for (int i = 0; i < 300; i++) expected += "\r\n";
  EXPECT_EQ(expected, LogText());
  EXPECT_EQ(countBefore, GetAllocCount());  // the conversion block was given back
}

// Two hundred five-byte lines are one write call, so only one stamp, 1000 − 1000 = 0, comes before
// them.
TEST_F(LogTest, LongMixedTextIsWrittenWhole) {
  std::string text;
  std::string expected = "0:";
  for (int i = 0; i < 200; i++) {
    text += "line\n";
    expected += "line\r\n";
  }
  LogWriteText(text.c_str());
  EXPECT_EQ(expected, LogText());
}

TEST_F(LogTest, LogOffCreatesNoFile) {
  // A new folder is used because SetUp's StartLog already made Log.txt in the old one.
  RemoveTree(folder_);
  folder_ = NewTempFolder("logoff");
  SetLogFolder(folder_.c_str());
  ASSERT_EQ(0, SetLogFileEnabled(0));
  EXPECT_EQ(0, StartLog());
  // With the file disabled, StartLog still returns 0, but the write calls return -1 and create
  // nothing.
  EXPECT_EQ(-1, LogWriteText("abc\n"));
  EXPECT_EQ(-1, LogPrintf("%d", 5));
  EXPECT_EQ(-1, LogPrintfWide(L"%d", 5));
  EXPECT_FALSE(FileExists(LogPath()));
  // midLine stays 0, so nothing records a line as half written while the log is off.
  EXPECT_EQ(0, LogState.midLine);
}

TEST_F(LogTest, EmptyFolderWritesNothing) {
  // The current directory is moved into the temporary folder so that a log written relative to it
  // would show up at LogPath.
  char current[MAX_PATH];
  GetCurrentDirectoryA(sizeof(current), current);
  SetCurrentDirectoryA(folder_.c_str());
  // SetUp's file is deleted first; otherwise FileExists would find it.
  DeleteFileA(LogPath().c_str());
  SetLogFolder("");
  EXPECT_EQ(0, StartLog());
  LogWriteText("abc\n");
  // The directory is restored before the checks and before TearDown tries to remove the folder the
  // process is standing in.
  SetCurrentDirectoryA(current);
  EXPECT_FALSE(FileExists(LogPath()));
  EXPECT_EQ(0, LogState.midLine);
}

TEST_F(LogTest, MissingFolderLosesTheTextQuietly) {
  // The subfolder is never created. StartLog still reports 0 and the write reports -1.
  SetLogFolder((folder_ + "\\missing").c_str());
  EXPECT_EQ(0, StartLog());
  EXPECT_EQ(-1, LogWriteText("abc\n"));
  EXPECT_FALSE(FileExists(folder_ + "\\missing\\Log.txt"));
}

TEST_F(LogTest, FolderEndingInSeparatorGetsNoSecond) {
  // The trailing separator is not doubled, so the file is still folder_\Log.txt and LogText finds
  // it.
  SetLogFolder((folder_ + "\\").c_str());
  ASSERT_EQ(0, StartLog());
  LogWriteText("s\n");
  EXPECT_EQ("0:s\r\n", LogText());
}

TEST_F(LogTest, NoClockLibraryWritesNothing) {
  auto saved = SystemLibs.timeGetTimeFunc;
  // Without the clock function the write fails and the file stays empty. The pointer is put back
  // here because TearDown does not restore SystemLibs.
  SystemLibs.timeGetTimeFunc = nullptr;
  EXPECT_EQ(-1, LogWriteText("abc\n"));
  SystemLibs.timeGetTimeFunc = saved;
  EXPECT_EQ("", LogText());
}

// The fields are year, month, day, hour, minute and second, written without zero padding. The
// 21-character date name needs 22 bytes with its NUL, so a 10-byte buffer gives -1.
TEST(LogFileNameTest, DateName) {
  const int fields[6] = {2009, 3, 4, 5, 6, 7};
  char name[64];
  ASSERT_EQ(0, MakeLogFileName(name, sizeof(name), 1, fields));
  EXPECT_STREQ("Log2009_3_4_5_6_7.txt", name);
  ASSERT_EQ(0, MakeLogFileName(name, sizeof(name), 0, fields));
  EXPECT_STREQ("Log.txt", name);
  EXPECT_EQ(-1, MakeLogFileName(name, 10, 1, fields));
}

TEST_F(LogTest, DateNamedFileIsWrittenTo) {
  LogState.dateName = 1;
  ASSERT_EQ(0, StartLog());
  // The date comes from the real local time, so only the fixed "Log2" start is checked, and
  // LogState.fileName is used to find the file.
  ASSERT_EQ(0, strncmp(LogState.fileName, "Log2", 4));
  LogWriteText("d\n");
  EXPECT_EQ("0:d\r\n", ReadFileText(folder_ + "\\" + LogState.fileName));
}

// LogPrintf adds the LF, which becomes CR LF. 1042 − 1000 gives the stamp 42.
TEST_F(LogTest, PrintfAddsTheLineFeed) {
  FakeNow = 1042;
  EXPECT_EQ(-1, LogPrintf("%s=%d", "value", 12));
  EXPECT_EQ("42:value=12\r\n", LogText());
}

TEST_F(LogTest, PrintfCutsAnOverlongLine) {
  const std::string longText(5000, 'x');
  LogState.stampsOff = 1;
  LogPrintf("%s", longText.c_str());
  // 5000 bytes are cut to 1022 bytes of text before the CR LF.
  EXPECT_EQ(std::string(1022, 'x') + "\r\n", LogText());
}

TEST_F(LogTest, PrintfCutDropsAHalfCharacter) {
  // 1021 single bytes, then two-byte characters: the cut at 1022 bytes
  // would leave a lead byte alone.
  std::string text(1021, 'a');
  for (int i = 0; i < 10; i++) text += "\x82\xa0";
  LogState.stampsOff = 1;
  LogPrintf("%s", text.c_str());
  // Byte 1022 would start a two-byte pair, so that lone lead byte is dropped and only the 1021
  // single bytes remain.
  EXPECT_EQ(std::string(1021, 'a') + "\r\n", LogText());
}

TEST_F(LogTest, PrintfWideConvertsToShiftJis) {
  LogState.stampsOff = 1;
  // The formatted wide text is converted to code page 932 before it is written.
  LogPrintfWide(L"%ls%d", L"\x5024", 7);  // U+5024 is 0x926C in code page 932
  EXPECT_EQ(
      "\x92\x6c"
      "7\r\n",
      LogText());
}

TEST_F(LogTest, PrintfWideCutsAnOverlongLine) {
  std::wstring longText(3000, L'\x3042');  // two bytes each in code page 932
  LogState.stampsOff = 1;
  LogPrintfWide(L"%ls", longText.c_str());
  std::string expected;
  // 3000 two-byte characters would be 6000 bytes. The cut keeps 511 whole characters, 1022 bytes,
  // the same limit as the narrow form.
  for (int i = 0; i < 511; i++) expected += "\x82\xa0";
  EXPECT_EQ(expected + "\r\n", LogText());
}

TEST_F(LogTest, WorkerThreadWritesAreSerialised) {
  // Eight threads of 100 lines each. Any byte-level interleaving would break the pattern match of
  // some line.
  const int threads = 8;
  const int lines = 100;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; t++) {
    workers.emplace_back([t] {
      for (int i = 0; i < lines; i++) LogPrintf("thread %d line %d", t, i);
    });
  }
  for (std::thread& worker : workers) worker.join();

  std::istringstream in(LogText());
  std::string line;
  std::vector<int> seen(threads, 0);
  // getline splits at the LF, so each line still ends in the CR of its CR LF; the pattern ends in
  // \r for that reason.
  const std::regex pattern("\\d+:thread (\\d+) line (\\d+)\r");
  int count = 0;
  while (std::getline(in, line)) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, pattern)) << line;
    const int t = std::stoi(match[1]);
    // seen[t] is the next line number expected from thread t.
    EXPECT_EQ(seen[t], std::stoi(match[2]));  // each thread's lines in order
    seen[t]++;
    count++;
  }
  EXPECT_EQ(threads * lines, count);
}

// A reserved line keeps its place: what is logged after it waits, stamped
// and indented as when it was logged, and follows the line when it is
// filled (a null format: no line, the rest goes out).
TEST_F(LogTest, ReservedLineKeepsItsPlace) {
  // Both passes run in one test, and each restarts the log so the file holds only that pass.
  for (const bool filled : {true, false}) {
    SCOPED_TRACE(filled);
    FakeNow = 1000;
    ASSERT_EQ(0, StartLog());
    LogIndentIn();
    FakeNow = 1100;
    LogPrintf("before");
    // The indent level here is 1, and it is kept for the reserved line. The filled line below
    // carries a tab although the level is 0 by then, while its stamp, 300, is taken at the time it
    // is filled.
    ReserveLogLine();
    LogIndentOut();
    FakeNow = 1200;
    // Held lines keep the stamp and indent they had when logged. "part" and "ly\n" form one line
    // stamped at 1200 as 200, not at 1250.
    LogPrintf("after %d", 1);
    LogWriteText("part");
    FakeNow = 1250;
    LogWriteText("ly\n");
    // Until the filling, only the line before the reservation has reached the file.
    EXPECT_EQ("100:\tbefore\r\n", LogText());
    FakeNow = 1300;
    if (filled) FillReservedLogLine("filled %d", 2);
    else FillReservedLogLine(nullptr);
    FakeNow = 1400;
    LogPrintf("later");
    EXPECT_EQ(std::string("100:\tbefore\r\n") + (filled ? "300:\tfilled 2\r\n" : "") +
                  "200:after 1\r\n200:partly\r\n400:later\r\n",
              LogText());
    // After the held text is released, no line is left open.
    EXPECT_EQ(0, LogState.midLine);
  }
}

// With no log file written nothing is held, and the filling writes nothing.
TEST_F(LogTest, NothingIsReservedWithTheLogOff) {
  SetLogFileEnabled(0);
  ReserveLogLine();
  LogPrintf("off");
  // Nothing was reserved, so this fill writes nothing, even though the log is on again by the next
  // call.
  FillReservedLogLine("filled");
  SetLogFileEnabled(1);
  LogPrintf("on");
  // "on" is written at once, with FakeNow still 1000, giving stamp 0.
  EXPECT_EQ("0:on\r\n", LogText());
}

// More than the held memory takes: the writer waits for the filling, and
// nothing is lost or reordered.
TEST_F(LogTest, AWriterWaitsForTheFillingWhenTheHeldMemoryIsFull) {
  // Stamps are off, so each line is exactly "line NNNN " plus 36 x's plus CR LF, 48 bytes.
  LogState.stampsOff = 1;
  ReserveLogLine();
  // The counter is atomic because the filler thread reads it while the main thread adds to it.
  std::atomic<int> written{0};
  std::thread filler([&] {
    while (written < 100) Sleep(1);
    Sleep(100);
    FillReservedLogLine("filled");
  });
  const int lines = 3000;  // 3000 x 48 bytes: more than the 64 KiB held
  std::string expected = "filled\r\n";
  for (int i = 0; i < lines; i++) {
    LogPrintf("line %04d %s", i, std::string(36, 'x').c_str());
    written++;
    // This builds the %04d form by hand: 4 minus the digit count gives the leading zeros, so 7
    // becomes "0007".
    expected += "line " + std::string(4 - std::to_string(i).size(), '0') + std::to_string(i) + " " +
                std::string(36, 'x') + "\r\n";
  }
  filler.join();
  EXPECT_EQ(expected, LogText());
}

// ---------------------------------------------------------------------------
// Clocks

struct MicrosecondCase {
  // Counter ticks, the tick rate per second, and the expected whole microseconds.
  uint64_t counter;
  uint64_t frequency;
  int64_t expected;
};

// The result is counter × 1,000,000 / frequency, truncated. For example 1 / 3 gives 333333. In the
// two large rows the product passes 2^64, yet the expected value is exact: 0x7FFFFFFFFFFFFFFF / 10
// is 922337203685477580.
TEST(ClockTest, CounterToMicrosecondsTable) {
  const MicrosecondCase cases[] = {
      {0, 3579545, 0},
      {3579545, 3579545, 1000000},
      {10, 1000000, 10},
      {1, 3, 333333},                                           // truncated
      {0x7FFFFFFFFFFFFFFFull, 10000000, 922337203685477580ll},  // product needs 128 bits
      {0xFFFFFFFFFFFFull, 0xFFFFFFFFFFFFull, 1000000},
  };
  for (const MicrosecondCase& c : cases) {
    SCOPED_TRACE(c.counter);
    EXPECT_EQ(c.expected, CounterToMicroseconds(c.counter, c.frequency));
  }
  // A zero frequency gives -1 instead of a division.
  EXPECT_EQ(-1, CounterToMicroseconds(100, 0));
}

TEST(ClockTest, MillisecondsKeepThirtyOneBits) {
  // Only the low 31 bits are kept, so 0x80000005 becomes 5 and no value has the sign bit set.
  EXPECT_EQ(0x7fffffff, MaskMillisecondTime(0x7fffffff));
  EXPECT_EQ(0, MaskMillisecondTime(0x80000000u));  // wraps to 0, never negative
  EXPECT_EQ(0x7fffffff, MaskMillisecondTime(0xffffffffu));
  EXPECT_EQ(5, MaskMillisecondTime(0x80000005u));
}

TEST(ClockTest, MillisecondsToMicroseconds) {
  EXPECT_EQ(0, MillisecondsToMicroseconds(0));
  // The input is taken as unsigned: 4294967295 × 1000 stays positive in 64 bits.
  EXPECT_EQ(4294967295000ll, MillisecondsToMicroseconds(0xffffffffu));  // unsigned, no overflow
}

class ClockStateTest : public ::testing::Test {
 protected:
  // The availability flag, the frequency and the clock pointer are globals these tests overwrite,
  // so all three are saved and restored.
  void SetUp() override {
    LoadSystemLibraries();
    savedAvailable_ = PerformanceCounterAvailable;
    savedFrequency_ = PerformanceCounterFrequency;
    savedTime_ = SystemLibs.timeGetTimeFunc;
  }
  void TearDown() override {
    PerformanceCounterAvailable = savedAvailable_;
    PerformanceCounterFrequency = savedFrequency_;
    SystemLibs.timeGetTimeFunc = savedTime_;
  }
  int savedAvailable_;
  int64_t savedFrequency_;
  DWORD(WINAPI* savedTime_)(void);
};

// Without the performance counter, microseconds are the millisecond clock × 1000, so every sample
// is a multiple of 1000.
TEST_F(ClockStateTest, MicrosecondsWithoutPerformanceCounterAreWholeMilliseconds) {
  PerformanceCounterAvailable = 0;
  for (int i = 0; i < 5; i++) {
    const int64_t now = GetMicrosecondCount();
    ASSERT_GT(now, 0);
    EXPECT_EQ(0, now % 1000);
    Sleep(1);
  }
}

// With neither clock source, both readers return -1.
TEST_F(ClockStateTest, NoMultimediaLibraryGivesMinusOne) {
  PerformanceCounterAvailable = 0;
  SystemLibs.timeGetTimeFunc = nullptr;
  EXPECT_EQ(-1, GetMillisecondCount());
  EXPECT_EQ(-1, GetMicrosecondCount());
}

TEST_F(ClockStateTest, PerformanceCounterFollowsTheMillisecondClock) {
  // Setup must mark the counter available and store a positive frequency before the two clocks are
  // compared.
  ASSERT_EQ(0, SetupPerformanceCounter());
  ASSERT_EQ(1, PerformanceCounterAvailable);
  ASSERT_GT(PerformanceCounterFrequency, 0);
  const int64_t microStart = GetMicrosecondCount();
  const int milliStart = GetMillisecondCount();
  ASSERT_GE(milliStart, 0);
  Sleep(100);
  const int64_t microElapsed = GetMicrosecondCount() - microStart;
  // The millisecond difference is masked to 31 bits so a wrap between the two reads still gives a
  // small positive value.
  const int milliElapsed = (GetMillisecondCount() - milliStart) & 0x7fffffff;
  // 90 instead of 100 allows for Sleep waking early. Both clocks must agree within 20 ms over the
  // same span.
  EXPECT_GE(milliElapsed, 90);
  EXPECT_NEAR(milliElapsed * 1000.0, static_cast<double>(microElapsed), 20000.0);
}

TEST(LocalTimeTest, FileTimeToLocalFields) {
  SYSTEMTIME localTime = {};
  localTime.wYear = 2009;
  localTime.wMonth = 3;
  localTime.wDay = 4;
  localTime.wHour = 5;
  localTime.wMinute = 6;
  localTime.wSecond = 7;
  localTime.wMilliseconds = 890;
  // The local time is turned into UTC first, so FileTimeToLocalFields has to convert back to local
  // time to return the same fields. The 890 ms are not among the six fields.
  FILETIME local, utc;
  ASSERT_TRUE(SystemTimeToFileTime(&localTime, &local));
  ASSERT_TRUE(LocalFileTimeToFileTime(&local, &utc));
  int f[6] = {};
  ASSERT_EQ(0, FileTimeToLocalFields(&utc, &f[0], &f[1], &f[2], &f[3], &f[4], &f[5]));
  const int expected[6] = {2009, 3, 4, 5, 6, 7};
  for (int i = 0; i < 6; i++) EXPECT_EQ(expected[i], f[i]) << i;
  // A null file time gives -1.
  EXPECT_EQ(-1, FileTimeToLocalFields(nullptr, &f[0], &f[1], &f[2], &f[3], &f[4], &f[5]));
}

TEST(LocalTimeTest, LocalTimeFieldsMatchTheSystem) {
  int f[6] = {};
  SYSTEMTIME before, after;
  // Reading the system time before and after the call lets the check pass if a boundary is crossed
  // in between.
  GetLocalTime(&before);
  ASSERT_EQ(0, GetLocalTimeFields(&f[0], &f[1], &f[2], &f[3], &f[4], &f[5]));
  GetLocalTime(&after);
  EXPECT_TRUE(f[0] == before.wYear || f[0] == after.wYear);
  EXPECT_TRUE(f[1] == before.wMonth || f[1] == after.wMonth);
  EXPECT_TRUE(f[2] == before.wDay || f[2] == after.wDay);
  EXPECT_TRUE(f[3] == before.wHour || f[3] == after.wHour);
  // Minute and second change too quickly to match, so they are only range-checked.
  EXPECT_GE(f[4], 0);
  EXPECT_LT(f[5], 60);
}

// ---------------------------------------------------------------------------
// Character-set conversion

TEST(CodePageTest, RoundTripThroughShiftJis) {
  const wchar_t wide[] =
      L"\x65e5\x672c\x8a9e"
      L"abc";  // three kanji and abc
  char narrow[32];
  // The six bytes for the kanji, three for abc and the NUL make 10.
  EXPECT_EQ(10, WideToMultiByte(932, wide, narrow, sizeof(narrow)));  // bytes with the NUL
  EXPECT_STREQ(
      "\x93\xfa\x96\x7b\x8c\xea"
      "abc",
      narrow);
  wchar_t back[32];
  // Here the count is in characters: six plus the NUL gives 7.
  EXPECT_EQ(7, MultiByteToWide(932, narrow, back, 32));  // characters with the NUL
  EXPECT_EQ(std::wstring(wide), back);
}

TEST(CodePageTest, TooSmallBufferGivesZero) {
  char narrow[4];
  // "abcdef" needs 7 bytes or characters, so both conversions return 0 instead of a cut result.
  EXPECT_EQ(0, WideToMultiByte(932, L"abcdef", narrow, sizeof(narrow)));
  wchar_t wide[2];
  EXPECT_EQ(0, MultiByteToWide(932, "abcdef", wide, 2));
}

// ---------------------------------------------------------------------------
// Lines that fit are written as formatted

TEST_F(LogTest, PrintfKeepsATrailingLeadByteWhenNothingIsCut) {
  LogState.stampsOff = 1;
  // A trailing lead byte is dropped only when the cut happens. Here nothing is cut, so "ab\x82" is
  // written as it was formatted.
  LogPrintf("%s", "ab\x82");
  std::string fits(1021, 'a');
  fits += "\x82";  // exactly 1022 bytes: no cut
  LogPrintf("%s", fits.c_str());
  EXPECT_EQ("ab\x82\r\n" + fits + "\r\n", LogText());
}

}  // namespace
