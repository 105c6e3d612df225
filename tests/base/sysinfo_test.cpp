// System information: OS table, CPUID evaluation, speed measurement and the
// logged block.
#include <gtest/gtest.h>

#include <string.h>
#include <windows.h>

#include <string>
#include <vector>

#include "LogCapture.h"
#include "RaRadaraLog.h"
#include "RaRadaraSysInfo.h"
#include "RaRadaraSystem.h"

namespace {

using test_support::LogCapture;

// ---------------------------------------------------------------------------
// Operating system

OsVersionFields Version(unsigned int platform, unsigned int major, unsigned int minor, const char* sp) {
  // Starts from a zeroed structure with a fixed build of 1234; sp must fit in servicePack.
  OsVersionFields version = {};
  version.platformId = platform;
  version.major = major;
  version.minor = minor;
  version.build = 1234;
  strcpy(version.servicePack, sp);
  return version;
}

struct OsCase {
  unsigned int platform, major, minor;
  const char* servicePack;
  const char* name;
  int code;
};

TEST(SystemInfoOs, VersionTable) {
  const OsCase cases[] = {
      {VER_PLATFORM_WIN32s, 3, 10, "", "Windows3.1", 0},
      {VER_PLATFORM_WIN32_WINDOWS, 4, 0, "", "Windows95", 1},
      {VER_PLATFORM_WIN32_WINDOWS, 4, 0, "C", "Windows95OSR2", 1},
      {VER_PLATFORM_WIN32_WINDOWS, 4, 0, "B", "Windows95", 1},
      {VER_PLATFORM_WIN32_WINDOWS, 4, 10, "", "Windows98", 2},
      {VER_PLATFORM_WIN32_WINDOWS, 4, 10, "A", "Windows98SE", 2},
      {VER_PLATFORM_WIN32_WINDOWS, 4, 90, "", "WindowsMe", 3},
      {VER_PLATFORM_WIN32_WINDOWS, 4, 50, "", "Windows", -1},
      {VER_PLATFORM_WIN32_NT, 3, 51, "", "WindowsNT 3.51", 260},
      {VER_PLATFORM_WIN32_NT, 4, 0, "Service Pack 6", "Windows4.0", 261},
      {VER_PLATFORM_WIN32_NT, 5, 0, "", "Windows2000", 262},
      {VER_PLATFORM_WIN32_NT, 5, 1, "Service Pack 3", "WindowsXP", 263},
      {VER_PLATFORM_WIN32_NT, 5, 2, "", "Windows", -1},
      {VER_PLATFORM_WIN32_NT, 6, 0, "", "WindowsVista", 264},
      {VER_PLATFORM_WIN32_NT, 6, 1, "Service Pack 1", "Windows7", 265},
      {VER_PLATFORM_WIN32_NT, 6, 2, "", "Windows8", 266},
      {VER_PLATFORM_WIN32_NT, 6, 3, "", "Windows", -1},
      {VER_PLATFORM_WIN32_NT, 10, 0, "", "Windows", -1},
  };
  for (const OsCase& c : cases) {
    SCOPED_TRACE(c.name);
    const OsVersionFields version = Version(c.platform, c.major, c.minor, c.servicePack);
    char name[64];
    // The buffer capacity is passed so the name is bounded by sizeof(name).
    EXPECT_EQ(c.code, DescribeWindowsVersion(&version, name, sizeof(name)));
    EXPECT_STREQ(c.name, name);
  }
}

// ---------------------------------------------------------------------------
// Processor

constexpr uint32_t kTsc = 1u << 4, kMmx = 1u << 23, kSse = 1u << 25, kSse2 = 1u << 26;

// Builds a fake CPUID result. The three vendor words concatenate into the 12-character vendor
// text, and the brand fills at most 48 bytes, with no terminator if it is that long.
CpuidResults Cpuid(uint32_t features, uint32_t maxExtended = 0x80000008u, const char* brand = "Test CPU") {
  CpuidResults r = {};
  r.available = 1;
  r.maxFunction = 0xD;
  memcpy(&r.vendor[0], "Genu", 4);
  memcpy(&r.vendor[1], "ineI", 4);
  memcpy(&r.vendor[2], "ntel", 4);
  r.features = features;
  r.maxExtended = maxExtended;
  strncpy(reinterpret_cast<char*>(r.brand), brand, 48);
  return r;
}

struct LevelCase {
  uint32_t features;
  int level, mmx, sse, sse2;
  const char* lines;
};

// Each level needs every flag below it: without MMX the level is 1 whatever the SSE bits say, MMX
// alone gives 3, MMX with SSE gives 4, and all three give 5. SSE2 without SSE is ignored.
// LogCpuLevel logs one line per enabled flag, or a single line when MMX is absent.
TEST(SystemInfoCpu, LevelsNeedEveryStepBefore) {
  const LevelCase cases[] = {
      {0, 1, 0, 0, 0, "ＭＭＸは使えません\r\n"},
      {kSse | kSse2, 1, 0, 0, 0, "ＭＭＸは使えません\r\n"},
      {kMmx, 3, 1, 0, 0, "ＭＭＸ命令を使用します\r\n"},
      {kMmx | kSse2, 3, 1, 0, 0, "ＭＭＸ命令を使用します\r\n"},
      {kMmx | kSse, 4, 1, 1, 0, "ＭＭＸ命令を使用します\r\nＳＳＥ命令が使用可能です\r\n"},
      {kMmx | kSse | kSse2, 5, 1, 1, 1,
       "ＭＭＸ命令を使用します\r\nＳＳＥ命令が使用可能です\r\nＳＳＥ２命令が使用可能です\r\n"},
  };
  for (const LevelCase& c : cases) {
    SCOPED_TRACE(c.features);
    const CpuidResults results = Cpuid(c.features);
    CpuFeatures features;
    EXPECT_EQ(c.level, EvaluateCpuid(&results, &features));
    EXPECT_EQ(c.level, features.level);
    EXPECT_EQ(c.mmx, features.mmx);
    EXPECT_EQ(c.sse, features.sse);
    EXPECT_EQ(c.sse2, features.sse2);
    // Captures what is logged under the "sysinfo" name while it lives; one per row keeps the rows'
    // texts apart.
    LogCapture log("sysinfo");
    LogCpuLevel(&features);
    EXPECT_EQ(c.lines, log.Text());
  }
}

// With CPUID unavailable, the level is 0 and the flags stay clear even though the feature bits say
// MMX and TSC. The two log calls together produce only one line.
TEST(SystemInfoCpu, NoCpuid) {
  CpuidResults results = Cpuid(kMmx | kTsc);
  results.available = 0;
  CpuFeatures features;
  EXPECT_EQ(0, EvaluateCpuid(&results, &features));
  EXPECT_EQ(0, features.mmx);
  EXPECT_EQ(0, features.hasTimeStampCounter);
  EXPECT_EQ(0, features.hasBrand);
  LogCapture log("sysinfo");
  LogCpuLevel(&features);
  LogCpuIdentity(&features);
  EXPECT_EQ("ＣＰＵＩＤ命令は使えません\r\n", log.Text());
}

TEST(SystemInfoCpu, TimeStampCounterVendorAndBrand) {
  // Extended function 0x80000004 is enough for the brand, which is copied as it is, leading spaces
  // included.
  CpuidResults results = Cpuid(kTsc, 0x80000004u, "  Some Processor @ 2.40GHz");
  CpuFeatures features;
  EvaluateCpuid(&results, &features);
  EXPECT_EQ(1, features.hasTimeStampCounter);
  EXPECT_STREQ("GenuineIntel", features.vendor);
  EXPECT_EQ(1, features.hasBrand);
  EXPECT_STREQ("  Some Processor @ 2.40GHz", features.name);
  {
    LogCapture log("sysinfo");
    LogCpuIdentity(&features);
    EXPECT_EQ("ＣＰＵベンダ：GenuineIntel\r\nＣＰＵ名：  Some Processor @ 2.40GHz\r\n", log.Text());
  }

  // No brand string below extended function 0x80000004; a full 48 bytes
  // stays terminated.
  results = Cpuid(0, 0x80000003u);
  // features still holds the previous results; this call must clear the brand, TSC flag and name,
  // not keep them.
  EvaluateCpuid(&results, &features);
  EXPECT_EQ(0, features.hasBrand);
  EXPECT_EQ(0, features.hasTimeStampCounter);
  EXPECT_STREQ("", features.name);
  results = Cpuid(0);
  // All 48 brand bytes are non-NUL, so features.name must hold 48 characters plus its own
  // terminator.
  memset(results.brand, 'x', sizeof(results.brand));
  EvaluateCpuid(&results, &features);
  EXPECT_EQ(std::string(48, 'x'), features.name);
  LogCapture log("sysinfo");
  LogCpuIdentity(&features);
  EXPECT_EQ("ＣＰＵベンダ：GenuineIntel\r\nＣＰＵ名：" + std::string(48, 'x') + "\r\n", log.Text());
}

TEST(SystemInfoCpu, ReadsThisProcessor) {
  CpuidResults results;
  ASSERT_EQ(0, ReadCpuid(&results));
  ASSERT_EQ(1, results.available);
  CpuFeatures features;
  // The library is built for SSE2.
  EXPECT_EQ(5, EvaluateCpuid(&results, &features));
  EXPECT_EQ(12u, strlen(features.vendor));
}

// ---------------------------------------------------------------------------
// Speed

struct FakeClock {
  // Readings are handed out in order, the last one repeating forever; calls counts every read.
  std::vector<int> readings;  // the last one repeats
  size_t next = 0;
  int calls = 0;
};
// Global because MeasureProcessorSpeed takes plain function pointers with no context argument.
FakeClock Clock;
uint64_t TimeStampNow = 0;
uint64_t TimeStampStep = 0;

// Each clock read also advances the fake time-stamp by TimeStampStep. The measured ticks are
// therefore the step times the number of clock reads between the two time-stamp samples.
int ReadFakeClock(int) {
  ++Clock.calls;
  const int value = Clock.readings[Clock.next];
  if (Clock.next + 1 < Clock.readings.size()) ++Clock.next;
  TimeStampNow += TimeStampStep;
  return value;
}

// Reads the counter without advancing it.
uint64_t ReadFakeTimeStamp() { return TimeStampNow; }

// While set, the clock's second reading waits for this event.
HANDLE ClockGate = nullptr;
// calls == 1 means one read has already happened, so the second read blocks for up to 10 s until
// the test sets the event.
int ReadGatedClock(int) {
  if (Clock.calls == 1 && ClockGate != nullptr) WaitForSingleObject(ClockGate, 10000);
  return ReadFakeClock(0);
}

// The counter starts at 5000, not 0, so any result that used the absolute counter value instead of
// a difference would show.
void SetClock(std::vector<int> readings, uint64_t ticksPerRead) {
  Clock = FakeClock();
  Clock.readings = std::move(readings);
  TimeStampNow = 5000;
  TimeStampStep = ticksPerRead;
}

// The wait ends at the first reading at least 100 ms after the first one, 1100, so the 1200
// reading is never taken. The ticks come to 3 * 10^8, three steps between the first and fourth
// reads.
TEST(SystemInfoSpeed, WaitsFor100Milliseconds) {
  SetClock({1000, 1030, 1099, 1100, 1200}, 100000000);
  uint64_t ticks = 0;
  ASSERT_EQ(0, MeasureProcessorSpeed(ReadFakeTimeStamp, ReadFakeClock, &ticks));
  EXPECT_EQ(4, Clock.calls);
  EXPECT_EQ(300000000u, ticks);
}

// The clock is taken modulo 2^31: from 0x7FFFFFF0, a reading of 0 is 16 ms later, 83 is 99 ms
// later and 84 is 100 ms later, so 5 reads and 4 steps of 1000.
TEST(SystemInfoSpeed, ClockWrapsAt31Bits) {
  SetClock({0x7FFFFFF0, 0x7FFFFFFF, 0, 83, 84}, 1000);
  uint64_t ticks = 0;
  ASSERT_EQ(0, MeasureProcessorSpeed(ReadFakeTimeStamp, ReadFakeClock, &ticks));
  EXPECT_EQ(5, Clock.calls);
  EXPECT_EQ(4000u, ticks);
}

// A reading of -1, whether first or third, ends the measurement with -1 and leaves ticks at 77.
TEST(SystemInfoSpeed, UnavailableClockEndsTheWait) {
  uint64_t ticks = 77;
  SetClock({-1}, 1);
  EXPECT_EQ(-1, MeasureProcessorSpeed(ReadFakeTimeStamp, ReadFakeClock, &ticks));
  EXPECT_EQ(1, Clock.calls);
  SetClock({10, 20, -1}, 1);
  EXPECT_EQ(-1, MeasureProcessorSpeed(ReadFakeTimeStamp, ReadFakeClock, &ticks));
  EXPECT_EQ(3, Clock.calls);
  EXPECT_EQ(77u, ticks);
}

// A clock that never moves is given up after SPEED_MEASURE_MAX_POLLS polls beyond the first two
// reads.
TEST(SystemInfoSpeed, StoppedClockEndsTheWait) {
  SetClock({500}, 1);
  uint64_t ticks = 0;
  EXPECT_EQ(-1, MeasureProcessorSpeed(ReadFakeTimeStamp, ReadFakeClock, &ticks));
  EXPECT_EQ(SPEED_MEASURE_MAX_POLLS + 2, Clock.calls);
}

// Per these rows, MHz is ticks / 100000 and div10 is ticks / 10, both truncated: 299999999 gives
// 2999, not 3000.
TEST(SystemInfoSpeed, MegahertzFromTicks) {
  const struct {
    uint64_t ticks;
    int mhz;
    int64_t div10;
  } cases[] = {
      {0, 0, 0},
      {99999, 0, 9999},
      {299999999, 2999, 29999999},
      {300000000, 3000, 30000000},
      {500000000000ull, 5000000, 50000000000ll},
  };
  for (const auto& c : cases) {
    int mhz = -1;
    int64_t div10 = -1;
    ASSERT_EQ(0, ProcessorSpeedFromTicks(c.ticks, &mhz, &div10));
    EXPECT_EQ(c.mhz, mhz) << c.ticks;
    EXPECT_EQ(c.div10, div10) << c.ticks;
  }
}

// ---------------------------------------------------------------------------
// The block

// The block of the fixture's probe: up to the OS line, then the rest.
const char kBlockHead[] =
    "システムの情報を出力します\r\n"
    "\tZEvudid Ver3.11d\r\n"
    "\t論理プロセッサの数 : 4\r\n"
    "\tＯＳ  Windows8 ( Build 9200  )\r\n";
// 3.00GHz comes from the fixture clock: readings 0, 50 and 100 at 150000000 ticks per read give 2
// * 150000000 = 300000000 ticks, which is 3000 MHz.
const char kBlockRest[] =
    "\tＣＰＵ動作速度：大体3.00GHz\r\n"
    "\tＭＭＸ命令を使用します\r\n"
    "\tＳＳＥ命令が使用可能です\r\n"
    "\tＳＳＥ２命令が使用可能です\r\n"
    "\tＣＰＵベンダ：GenuineIntel\r\n"
    "\tＣＰＵ名：Test CPU @ 3.00GHz\r\n";

class SystemInfoBlockTest : public ::testing::Test {
 protected:
  // SystemInfo is global, so it is saved and zeroed here and restored in TearDown. Starting from
  // zero also makes the osCode checks depend only on this test.
  void SetUp() override {
    saved_ = SystemInfo;
    memset(&SystemInfo, 0, sizeof(SystemInfo));
    probe_ = {};
    probe_.processorCount = 4;
    probe_.version = Version(VER_PLATFORM_WIN32_NT, 6, 2, "");
    probe_.version.build = 9200;
    probe_.cpuid = Cpuid(kTsc | kMmx | kSse | kSse2, 0x80000008u, "Test CPU @ 3.00GHz");
    probe_.readTimeStamp = ReadFakeTimeStamp;
    probe_.readMilliseconds = ReadFakeClock;
    // Two steps of 150000000 lie between the first reading and the 100 ms one.
    SetClock({0, 50, 100}, 150000000);
  }
  void TearDown() override { SystemInfo = saved_; }
  SystemInfoValues saved_;
  SystemProbe probe_;
};

TEST_F(SystemInfoBlockTest, LoggedInOrder) {
  LogCapture log("sysinfo");
  // Uses the probe instead of real system calls, and the indentation of the tabbed lines must be
  // back at 0 afterwards.
  ASSERT_EQ(0, LogSystemInfoFrom(&probe_));
  EXPECT_EQ(std::string(kBlockHead) + kBlockRest, log.Text());
  EXPECT_EQ(0, LogState.indentLevel);

  EXPECT_EQ(4, SystemInfo.processorCount);
  EXPECT_EQ(4, GetProcessorCount());
  EXPECT_EQ(266, SystemInfo.osCode);
  EXPECT_EQ(266, GetOsCode());
  EXPECT_EQ(0x70000, SystemInfo.directXVersion);
  EXPECT_EQ(5, SystemInfo.cpuLevel);
  EXPECT_EQ(1, SystemInfo.mmx);
  EXPECT_EQ(1, SystemInfo.sse);
  EXPECT_EQ(1, SystemInfo.sse2);
  EXPECT_EQ(1, SystemInfo.hasTimeStampCounter);
  EXPECT_EQ(3000, SystemInfo.cpuSpeedMHz);
  EXPECT_EQ(30000000, SystemInfo.speedTicksDiv10);
  EXPECT_STREQ("GenuineIntel", SystemInfo.vendor);
  EXPECT_STREQ("Test CPU @ 3.00GHz", SystemInfo.cpuName);
}

// Start-up's form: the speed is measured on a worker, the block returns
// before it ends, and the speed line keeps its place before what is logged
// meanwhile.
TEST_F(SystemInfoBlockTest, SpeedOnAWorkerKeepsItsLinesPlace) {
  LogCapture log("sysinfo");
  // A manual-reset event that starts unset; once set, it stays set for any later wait.
  ClockGate = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  probe_.readMilliseconds = ReadGatedClock;
  ASSERT_EQ(0, StartSystemInfoLogFrom(&probe_));
  LogPrintf("next step");
  // Only the head has come out: the "next step" line is held back behind the pending speed line.
  EXPECT_EQ(kBlockHead, log.Text());
  EXPECT_EQ(0, LogState.indentLevel);
  SetEvent(ClockGate);
  // After this returns, the worker's lines, the held line and the speed values are all in place.
  FinishSystemInfoLog();
  CloseHandle(ClockGate);
  ClockGate = nullptr;
  EXPECT_EQ(std::string(kBlockHead) + kBlockRest + "next step\r\n", log.Text());
  EXPECT_EQ(3000, SystemInfo.cpuSpeedMHz);
  EXPECT_EQ(30000000, SystemInfo.speedTicksDiv10);
}

// The worker form ends with the log and values of the plain one: measured,
// a clock that fails, no time-stamp counter (no worker).
TEST_F(SystemInfoBlockTest, TheWorkerFormEndsAsThePlainOne) {
  struct Case {
    std::vector<int> clock;
    uint32_t features;
  };
  // The three cases are: a full measurement; a clock that fails on its third read; and no TSC,
  // where no worker starts.
  const Case cases[] = {{{0, 50, 100}, kTsc | kMmx | kSse | kSse2}, {{10, 20, -1}, kTsc | kMmx}, {{0, 100}, kMmx}};
  for (const Case& c : cases) {
    std::string texts[2];
    SystemInfoValues values[2];
    for (int onWorker = 0; onWorker < 2; onWorker++) {
      SCOPED_TRACE(onWorker);
      SetClock(c.clock, 150000000);
      probe_.cpuid = Cpuid(c.features, 0x80000008u, "Test CPU @ 3.00GHz");
      LogCapture log("sysinfo");
      // FinishSystemInfoLog is called in both forms, so it must also work when no worker was
      // started.
      if (onWorker) ASSERT_EQ(0, StartSystemInfoLogFrom(&probe_));
      else ASSERT_EQ(0, LogSystemInfoFrom(&probe_));
      LogPrintf("next step");
      FinishSystemInfoLog();
      texts[onWorker] = log.Text();
      values[onWorker] = SystemInfo;
    }
    EXPECT_EQ(texts[0], texts[1]);
    EXPECT_EQ(values[0].cpuSpeedMHz, values[1].cpuSpeedMHz);
    EXPECT_EQ(values[0].speedTicksDiv10, values[1].speedTicksDiv10);
    EXPECT_EQ(values[0].cpuLevel, values[1].cpuLevel);
  }
}

TEST_F(SystemInfoBlockTest, WithoutTimeStampCounterNoSpeedLine) {
  // Extended functions stop at 0x80000000, below 0x80000004, so there is no brand, and without the
  // TSC bit no speed is measured.
  probe_.cpuid = Cpuid(kMmx, 0x80000000u);
  probe_.version = Version(VER_PLATFORM_WIN32_NT, 5, 1, "Service Pack 3");
  probe_.version.build = 2600;
  LogCapture log("sysinfo");
  ASSERT_EQ(0, LogSystemInfoFrom(&probe_));
  EXPECT_EQ(
      "システムの情報を出力します\r\n"
      "\tZEvudid Ver3.11d\r\n"
      "\t論理プロセッサの数 : 4\r\n"
      "\tＯＳ  WindowsXP ( Build 2600 Service Pack 3 )\r\n"
      "\tＭＭＸ命令を使用します\r\n"
      "\tＣＰＵベンダ：GenuineIntel\r\n",
      log.Text());
  // The clock is never read, and the log has neither a speed line nor a CPU-name line, though the
  // vendor line remains.
  EXPECT_EQ(0, Clock.calls);
  EXPECT_EQ(0, SystemInfo.cpuSpeedMHz);
  EXPECT_EQ(263, SystemInfo.osCode);
  EXPECT_STREQ("", SystemInfo.cpuName);
}

TEST_F(SystemInfoBlockTest, UnavailableClockSkipsTheSpeed) {
  SetClock({-1}, 1);
  LogCapture log("sysinfo");
  // The wall-clock bound shows that a -1 clock skips the 100 ms wait instead of polling until the
  // poll limit.
  const DWORD start = GetTickCount();
  ASSERT_EQ(0, LogSystemInfoFrom(&probe_));
  EXPECT_LT(GetTickCount() - start, 2000u);
  EXPECT_EQ(std::string::npos, log.Text().find("ＣＰＵ動作速度"));
  EXPECT_EQ(0, SystemInfo.cpuSpeedMHz);
  EXPECT_EQ(1, SystemInfo.hasTimeStampCounter);
}

// An unlisted version (code -1) does not overwrite osCode: it stays 0 here, and 265 set by hand
// survives the next call.
TEST_F(SystemInfoBlockTest, NewerSystemKeepsThePreviousCode) {
  probe_.version = Version(VER_PLATFORM_WIN32_NT, 10, 0, "");
  probe_.version.build = 19045;
  // With CPUID unavailable, a single line follows the OS line.
  probe_.cpuid.available = 0;
  LogCapture log("sysinfo");
  ASSERT_EQ(0, LogSystemInfoFrom(&probe_));
  EXPECT_EQ(0, SystemInfo.osCode);
  EXPECT_EQ(
      "システムの情報を出力します\r\n"
      "\tZEvudid Ver3.11d\r\n"
      "\t論理プロセッサの数 : 4\r\n"
      "\tＯＳ  Windows ( Build 19045  )\r\n"
      "\tＣＰＵＩＤ命令は使えません\r\n",
      log.Text());

  SystemInfo.osCode = 265;
  ASSERT_EQ(0, LogSystemInfoFrom(&probe_));
  EXPECT_EQ(265, SystemInfo.osCode);
}

TEST_F(SystemInfoBlockTest, Windows9xBuildIsTheLowWord) {
  probe_.version = Version(VER_PLATFORM_WIN32_WINDOWS, 4, 10, "A");
  // Only the low 16 bits are shown as the build: 0x040A08AE & 0xFFFF is 0x08AE, which is 2222.
  probe_.version.build = 0x040A08AE;
  LogCapture log("sysinfo");
  ASSERT_EQ(0, LogSystemInfoFrom(&probe_));
  EXPECT_NE(std::string::npos, log.Text().find("\tＯＳ  Windows98SE ( Build 2222 A )\r\n"));
  EXPECT_EQ(2, SystemInfo.osCode);
}

// This machine. The project's 32-bit Wine prefix reports Windows 7 (6.1);
// an unmanifested program on a newer setting sees 6.2.
TEST_F(SystemInfoBlockTest, ThisMachine) {
  OSVERSIONINFOA version = {};
  version.dwOSVersionInfoSize = sizeof(version);
  // The real version query; the expected OS line is built from its build number and service-pack
  // text as given.
  ASSERT_TRUE(GetVersionExA(&version));
  ASSERT_EQ(6u, version.dwMajorVersion);
  ASSERT_TRUE(version.dwMinorVersion == 1 || version.dwMinorVersion == 2) << version.dwMinorVersion;
  const int expectedCode = version.dwMinorVersion == 1 ? 265 : 266;
  const std::string osLine = std::string("\tＯＳ  ") + (expectedCode == 265 ? "Windows7" : "Windows8") + " ( Build " +
                             std::to_string(version.dwBuildNumber) + " " + version.szCSDVersion + " )\r\n";

  LogCapture log("sysinfo");
  ASSERT_EQ(0, LogSystemInfo());
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  EXPECT_EQ(static_cast<int>(system.dwNumberOfProcessors), GetProcessorCount());
  EXPECT_EQ(expectedCode, GetOsCode());
  EXPECT_EQ(5, SystemInfo.cpuLevel);
  EXPECT_GT(SystemInfo.cpuSpeedMHz, 0);

  const std::string text = log.Text();
  const char* inOrder[] = {
      "システムの情報を出力します\r\n",
      "\tZEvudid Ver3.11d\r\n",
      "\t論理プロセッサの数 : ",
      osLine.c_str(),
      "\tＣＰＵ動作速度：大体",
      "\tＭＭＸ命令を使用します\r\n\tＳＳＥ命令が使用可能です\r\n\tＳＳＥ２命令が使用可能です\r\n",
      "\tＣＰＵベンダ：",
  };
  // Each piece is searched for from the end of the previous match. This enforces their order while
  // the counts, speed and vendor text may vary.
  size_t at = 0;
  for (const char* piece : inOrder) {
    const size_t found = text.find(piece, at);
    ASSERT_NE(std::string::npos, found) << piece << "\n" << text;
    at = found + strlen(piece);
  }
}

}  // namespace
