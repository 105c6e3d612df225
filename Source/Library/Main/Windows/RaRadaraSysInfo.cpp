// System information: Windows version, CPUID features and level, processor
// speed from the time-stamp counter, and the block they make in the log.
// Start-up measures the speed on a worker, its line's place kept in the log.
#include "RaRadaraSysInfo.h"

#include <windows.h>
#include <cpuid.h>
#include <stdio.h>
#include <string.h>
#include <x86intrin.h>

#include "RaRadaraLog.h"
#include "RaRadaraSystem.h"
#include "RiDov.h"
#include "ZeZezuDozThread.h"

namespace {

// Log texts.
const char LOG_NO_CPUID[] = "ＣＰＵＩＤ命令は使えません";
const char LOG_NO_MMX[] = "ＭＭＸは使えません";
const char LOG_USING_MMX[] = "ＭＭＸ命令を使用します";
const char LOG_SSE_AVAILABLE[] = "ＳＳＥ命令が使用可能です";
const char LOG_SSE2_AVAILABLE[] = "ＳＳＥ２命令が使用可能です";
const char LOG_CPU_VENDOR[] = "ＣＰＵベンダ：%s%s%s";  // the vendor text in its three register pieces
const char LOG_CPU_NAME[] = "ＣＰＵ名：%s";
const char LOG_SYSTEM_INFO[] = "システムの情報を出力します";
const char LOG_LIBRARY_VERSION[] = "ZEvudid Ver%s";
const char LOG_PROCESSOR_COUNT[] = "論理プロセッサの数 : %d";
const char LOG_OS_VERSION[] = "ＯＳ  %s ( Build %d %s )";
const char LOG_CPU_SPEED[] = "ＣＰＵ動作速度：大体%.2fGHz";

}  // namespace

// Filled by LogSystemInfoBlock, but cpuSpeedMHz and speedTicksDiv10 may be written later by the
// speed worker, so they hold their final values only after FinishSystemInfoLog.
SystemInfoValues SystemInfo;

int GetProcessorCount() { return SystemInfo.processorCount; }
int GetOsCode() { return SystemInfo.osCode; }

// ---------------------------------------------------------------------------
// Operating system

int DescribeWindowsVersion(const OsVersionFields* version, char* name, int nameSize) {
  // The text and suffix start empty and the code starts at -1, so a platform or minor number the
  // switch does not know gives plain "Windows" and -1. For example, NT 5.1 gives "WindowsXP" with
  // OS_WINXP, and 9x minor 0 with service-pack text starting with 'C' gives "Windows95OSR2".
  const char* text = "";
  const char* extra = "";
  int code = -1;
  // Only the first character of the service-pack text is looked at, to tell the 95 OSR2 and 98 SE
  // releases apart.
  const char spLead = version->servicePack[0];

  switch (version->platformId) {
    case VER_PLATFORM_WIN32s:
      text = "3.1";
      code = OS_WIN31;
      break;
    case VER_PLATFORM_WIN32_WINDOWS:
      if (version->minor == 0) {
        text = "95";
        if (spLead == 'C') extra = "OSR2";
        code = OS_WIN95;
      } else if (version->minor == 10) {
        text = "98";
        if (spLead == 'A') extra = "SE";
        code = OS_WIN98;
      } else if (version->minor == 90) {
        text = "Me";
        code = OS_WINME;
      }
      break;
    case VER_PLATFORM_WIN32_NT:
      if (version->major == 3) {
        text = "NT 3.51";
        code = OS_WINNT351;
      } else if (version->major == 4) {
        text = "4.0";
        code = OS_WINNT40;
      } else if (version->major == 5) {
        if (version->minor == 0) {
          text = "2000";
          code = OS_WIN2000;
        } else if (version->minor == 1) {
          text = "XP";
          code = OS_WINXP;
        }
      } else if (version->major == 6) {
        if (version->minor == 0) {
          text = "Vista";
          code = OS_WINVISTA;
        } else if (version->minor == 1) {
          text = "7";
          code = OS_WIN7;
        } else if (version->minor == 2) {
          text = "8";
          code = OS_WIN8;
        }
      }
      break;
    default: break;
  }
  // snprintf cuts the text to nameSize and terminates it.
  snprintf(name, nameSize, "Windows%s%s", text, extra);
  return code;
}

// ---------------------------------------------------------------------------
// Processor

namespace {

// EFLAGS bit 21 can be toggled only where CPUID exists.
int CanToggleIdFlag() {
  uint32_t before, after;
  // Saves EFLAGS, writes it back with bit 21 flipped, reads it again and then restores the saved
  // value. If the bit read back differs from the saved one, the flip held. The asm uses the 32-bit
  // pushfl/popfl forms.
  __asm__ volatile(
      "pushfl\n\t"
      "popl %0\n\t"
      "movl %0, %1\n\t"
      "xorl $0x200000, %1\n\t"
      "pushl %1\n\t"
      "popfl\n\t"
      "pushfl\n\t"
      "popl %1\n\t"
      "pushl %0\n\t"
      "popfl\n\t"
      : "=&r"(before), "=&r"(after)
      :
      : "cc");
  return ((before ^ after) & 0x200000u) != 0;
}

}  // namespace

int ReadCpuid(CpuidResults* results) {
  // Zeroing first makes every field 0 when CPUID is missing. The call returns 0 in that case too,
  // so callers must check available.
  memset(results, 0, sizeof(*results));
  if (!CanToggleIdFlag()) return 0;
  results->available = 1;

  unsigned int eax, ebx, ecx, edx;
  // Function 0 gives the highest standard function and the 12-byte vendor text in EBX, EDX, ECX
  // order. The registers are stored in that order so that the bytes read straight through.
  __cpuid(0, eax, ebx, ecx, edx);
  results->maxFunction = eax;
  results->vendor[0] = ebx;
  results->vendor[1] = edx;
  results->vendor[2] = ecx;
  // Function 1's feature bits are read only when the processor reports that function.
  if (results->maxFunction >= 1) {
    __cpuid(1, eax, ebx, ecx, edx);
    results->features = edx;
  }
  __cpuid(0x80000000u, eax, ebx, ecx, edx);
  results->maxExtended = eax;
  // The brand text needs the extended functions 0x80000002-0x80000004, 16 bytes each and 48 in
  // all. They are stored register by register in call order.
  if (results->maxExtended >= 0x80000004u) {
    for (unsigned int i = 0; i < 3; ++i) {
      __cpuid(0x80000002u + i, eax, ebx, ecx, edx);
      results->brand[i * 4 + 0] = eax;
      results->brand[i * 4 + 1] = ebx;
      results->brand[i * 4 + 2] = ecx;
      results->brand[i * 4 + 3] = edx;
    }
  }
  return 0;
}

int EvaluateCpuid(const CpuidResults* results, CpuFeatures* features) {
  // Zeroing leaves byte 12 of vendor and byte 48 of name at 0, so the 12- and 48-byte copies below
  // still give terminated strings.
  memset(features, 0, sizeof(*features));
  if (!results->available) return CPU_LEVEL_NONE;

  features->level = CPU_LEVEL_CPUID;
  memcpy(features->vendor, results->vendor, 12);
  // The feature word is taken as 0 when function 1 was not read, so every flag below stays off.
  // Bit 4 is the time-stamp counter.
  const uint32_t edx = results->maxFunction >= 1 ? results->features : 0;
  features->hasTimeStampCounter = (edx >> 4) & 1;
  if (results->maxExtended >= 0x80000004u) {
    memcpy(features->name, results->brand, 48);
    features->hasBrand = 1;
  }

  // Bits 23, 25 and 26 are MMX, SSE and SSE2. They are nested, so each counts only when the one
  // before it is set: bits 23 and 26 without 25 give CPU_LEVEL_MMX with sse2 left at 0.
  if (edx & (1u << 23)) {
    features->level = CPU_LEVEL_MMX;
    features->mmx = 1;
    if (edx & (1u << 25)) {
      features->level = CPU_LEVEL_SSE;
      features->sse = 1;
      if (edx & (1u << 26)) {
        features->level = CPU_LEVEL_SSE2;
        features->sse2 = 1;
      }
    }
  }
  return features->level;
}

void LogCpuLevel(const CpuFeatures* features) {
  // Levels NONE and CPUID each log a single line. MMX and above log the MMX line, then the SSE and
  // SSE2 lines by >= comparison.
  switch (features->level) {
    case CPU_LEVEL_NONE: LogPrintf(LOG_NO_CPUID); break;
    case CPU_LEVEL_CPUID: LogPrintf(LOG_NO_MMX); break;
    default:
      LogPrintf(LOG_USING_MMX);
      if (features->level >= CPU_LEVEL_SSE) LogPrintf(LOG_SSE_AVAILABLE);
      if (features->level >= CPU_LEVEL_SSE2) LogPrintf(LOG_SSE2_AVAILABLE);
      break;
  }
}

void LogCpuIdentity(const CpuFeatures* features) {
  if (features->level == CPU_LEVEL_NONE) return;
  // The vendor text is split into three 4-byte pieces, each terminated, to fill the three %s of
  // LOG_CPU_VENDOR.
  char pieces[3][5];
  for (int i = 0; i < 3; ++i) {
    memcpy(pieces[i], features->vendor + i * 4, 4);
    pieces[i][4] = '\0';
  }
  LogPrintf(LOG_CPU_VENDOR, pieces[0], pieces[1], pieces[2]);
  if (features->hasBrand) LogPrintf(LOG_CPU_NAME, features->name);
}

// ---------------------------------------------------------------------------
// Processor speed

int MeasureProcessorSpeed(TimeStampFunction readTimeStamp, MillisecondFunction readMilliseconds, uint64_t* ticks) {
  // The clock is read with argument 0, and a negative value is taken as failure.
  const int start = readMilliseconds(0);
  if (start < 0) return -1;
  const uint64_t first = readTimeStamp();
  for (int polls = 0;; ++polls) {
    const int now = readMilliseconds(0);
    if (now < 0) return -1;
    // The clock has 31 bits and may wrap during the wait.
    const unsigned int elapsed = (static_cast<unsigned int>(now) - static_cast<unsigned int>(start)) & 0x7FFFFFFFu;
    // For example, start 0x7FFFFFF0 and now 0x00000010 give 0x80000020, which the mask turns into
    // 0x20, or 32 ms.
    if (elapsed >= SPEED_MEASURE_MS) break;
    // The poll bound keeps a clock that never advances from holding the loop forever; after
    // 50,000,000 polls the call gives -1.
    if (polls >= SPEED_MEASURE_MAX_POLLS) return -1;
    // Sleeps while the end is far, so that the wait leaves the processor to
    // the rest of start-up; the last milliseconds are polled without a break.
    if (elapsed > 0 && elapsed + SPEED_MEASURE_CLOSE_MS < SPEED_MEASURE_MS) Sleep(1);
  }
  *ticks = readTimeStamp() - first;
  return 0;
}

// Ticks over 100 ms times 10 give Hz, so ticks / 100000 is MHz. For example, 300,000,000 ticks
// give 3000 MHz (logged as 3.00 GHz) and a ticksDiv10 of 30,000,000, the ticks of 10 ms. The call
// always returns 0.
int ProcessorSpeedFromTicks(uint64_t ticks, int* mhz, int64_t* ticksDiv10) {
  *mhz = static_cast<int>(static_cast<double>(ticks) / 100000.0);
  *ticksDiv10 = static_cast<int64_t>(ticks / 10);
  return 0;
}

// ---------------------------------------------------------------------------
// The block

namespace {

// Reads the time-stamp counter directly. ReadSystemProbe stores it as the probe's tick source.
uint64_t ReadTimeStampCounter() { return __rdtsc(); }

}  // namespace

void ReadSystemProbe(SystemProbe* probe) {
  // Zeroed first, so any field that GetVersionExA does not fill stays 0.
  memset(probe, 0, sizeof(*probe));

  SYSTEM_INFO system;
  GetSystemInfo(&system);
  probe->processorCount = static_cast<int>(system.dwNumberOfProcessors);

  OSVERSIONINFOA version;
  memset(&version, 0, sizeof(version));
  version.dwOSVersionInfoSize = sizeof(version);
  if (GetVersionExA(&version)) {
    probe->version.platformId = version.dwPlatformId;
    probe->version.major = version.dwMajorVersion;
    probe->version.minor = version.dwMinorVersion;
    probe->version.build = version.dwBuildNumber;
    memcpy(probe->version.servicePack, version.szCSDVersion, sizeof(version.szCSDVersion));
    // szCSDVersion has the same 128 bytes as servicePack, and forcing the last byte to 0 keeps the
    // text terminated.
    probe->version.servicePack[sizeof(probe->version.servicePack) - 1] = '\0';
  }

  ReadCpuid(&probe->cpuid);
  probe->readTimeStamp = ReadTimeStampCounter;
  // Because the clocks travel in the probe, LogSystemInfoFrom can run with clock sources other
  // than the machine's.
  probe->readMilliseconds = GetMillisecondCount;
}

namespace {

// The speed measured on a worker while start-up goes on.
struct SpeedMeasureState {
  // Joined by FinishSystemInfoLog.
  ThreadRecord thread;  // null thread when none runs
  // The worker entry gets no argument (it is started with nullptr), so the clocks reach it through
  // these fields, which are set before the thread starts.
  TimeStampFunction readTimeStamp;
  MillisecondFunction readMilliseconds;
};
SpeedMeasureState SpeedMeasure = {};

// Measures and keeps the speed; its log line when measured.
void MeasureAndKeepSpeed(TimeStampFunction readTimeStamp, MillisecondFunction readMilliseconds, bool reserved) {
  // When reserved, the line goes into the place that ReserveLogLine kept, and on failure that
  // place is filled with nullptr so it is not left waiting. When not reserved, a failed
  // measurement logs nothing and the speed stays 0.
  uint64_t ticks = 0;
  if (MeasureProcessorSpeed(readTimeStamp, readMilliseconds, &ticks) == 0) {
    ProcessorSpeedFromTicks(ticks, &SystemInfo.cpuSpeedMHz, &SystemInfo.speedTicksDiv10);
    if (reserved) FillReservedLogLine(LOG_CPU_SPEED, SystemInfo.cpuSpeedMHz / 1000.0);
    else LogPrintf(LOG_CPU_SPEED, SystemInfo.cpuSpeedMHz / 1000.0);
  } else if (reserved) {
    FillReservedLogLine(nullptr);
  }
}

void MeasureSpeedOnWorker(ThreadRecord*, void*) {
  MeasureAndKeepSpeed(SpeedMeasure.readTimeStamp, SpeedMeasure.readMilliseconds, true);
}

int LogSystemInfoBlock(const SystemProbe* probe, bool speedOnWorker) {
  // Joining any earlier worker first keeps two workers from writing SystemInfo and SpeedMeasure at
  // the same time.
  FinishSystemInfoLog();  // one measurement at a time
  LogPrintf(LOG_SYSTEM_INFO);
  LogIndentIn();

  LogPrintf(LOG_LIBRARY_VERSION, RIDOV_VERSION_TEXT);

  SystemInfo.processorCount = probe->processorCount;
  LogPrintf(LOG_PROCESSOR_COUNT, probe->processorCount);

  char osName[64];
  const int osCode = DescribeWindowsVersion(&probe->version, osName, sizeof(osName));
  // An unknown version (-1) leaves the osCode kept from before.
  if (osCode >= 0) SystemInfo.osCode = osCode;
  // Windows 9x keeps the version in the build number's high word.
  const unsigned int build = probe->version.platformId == VER_PLATFORM_WIN32_WINDOWS ? (probe->version.build & 0xFFFFu)
                                                                                     : probe->version.build;
  LogPrintf(LOG_OS_VERSION, osName, static_cast<int>(build), probe->version.servicePack);

  // A fixed value, not read from the system.
  SystemInfo.directXVersion = 0x70000;
  // Raises the multimedia timer resolution to its minimum period, but only when both winmm entries
  // were found.
  if (SystemLibs.timeGetDevCapsFunc != nullptr && SystemLibs.timeBeginPeriodFunc != nullptr) {
    TIMECAPS caps;
    if (SystemLibs.timeGetDevCapsFunc(&caps, sizeof(caps)) == TIMERR_NOERROR)
      SystemLibs.timeBeginPeriodFunc(caps.wPeriodMin);
  }

  CpuFeatures features;
  EvaluateCpuid(&probe->cpuid, &features);
  SystemInfo.cpuLevel = features.level;
  SystemInfo.mmx = features.mmx;
  SystemInfo.sse = features.sse;
  SystemInfo.sse2 = features.sse2;
  SystemInfo.hasTimeStampCounter = features.hasTimeStampCounter;
  // Reset before measuring, so readers see 0 until a worker finishes.
  SystemInfo.cpuSpeedMHz = 0;
  SystemInfo.speedTicksDiv10 = 0;

  if (features.hasTimeStampCounter) {
    bool started = false;
    if (speedOnWorker) {
      SpeedMeasure.readTimeStamp = probe->readTimeStamp;
      SpeedMeasure.readMilliseconds = probe->readMilliseconds;
      // Reserving before the worker starts keeps the speed line here, after the OS line and before
      // the CPU level lines, whenever the worker finishes.
      ReserveLogLine();
      started = StartWorkerThread(&SpeedMeasure.thread, MeasureSpeedOnWorker, nullptr) == 0;
      // If the thread cannot start, the reserved place is filled at once and the speed is measured
      // below on this thread.
      if (!started) FillReservedLogLine(nullptr);
    }
    if (!started) MeasureAndKeepSpeed(probe->readTimeStamp, probe->readMilliseconds, false);
  }

  LogCpuLevel(&features);

  memcpy(SystemInfo.vendor, features.vendor, sizeof(SystemInfo.vendor));
  SystemInfo.cpuName[0] = '\0';
  // Without a brand string the name stays empty.
  if (features.hasBrand) memcpy(SystemInfo.cpuName, features.name, sizeof(SystemInfo.cpuName));
  LogCpuIdentity(&features);

  LogIndentOut();
  return 0;
}

}  // namespace

// The same block, with the speed measured on the calling thread, which waits for it.
int LogSystemInfoFrom(const SystemProbe* probe) { return LogSystemInfoBlock(probe, false); }

int LogSystemInfo() {
  SystemProbe probe;
  ReadSystemProbe(&probe);
  return LogSystemInfoFrom(&probe);
}

// Returns before the speed is known. SystemInfo's speed fields are final only after
// FinishSystemInfoLog.
int StartSystemInfoLogFrom(const SystemProbe* probe) { return LogSystemInfoBlock(probe, true); }

int StartSystemInfoLog() {
  SystemProbe probe;
  ReadSystemProbe(&probe);
  return StartSystemInfoLogFrom(&probe);
}

// Waits for the worker, after which the speed line and SystemInfo's speed fields are complete.
void FinishSystemInfoLog() { JoinThreadRecord(&SpeedMeasure.thread); }
