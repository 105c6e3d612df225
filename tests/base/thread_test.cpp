// LockRecord and ThreadRecord wrappers.
#include <gtest/gtest.h>

#include <string.h>
#include <windows.h>

#include <string>
#include <thread>
#include <vector>

#include "ZeZezuDozThread.h"

namespace {

// ---------------------------------------------------------------------------
// Locks

class LockTest : public ::testing::Test {
 protected:
  // Filling the record with 'x' rather than zeros means a field `InitLock` leaves alone reads as
  // garbage, so the file test proves `InitLock` clears it.
  void SetUp() override {
    memset(&lock_, 'x', sizeof(lock_));
    ASSERT_EQ(0, InitLock(&lock_));
  }
  // `DeleteLock` must return 0 after every test, so each test has to leave the lock as many times
  // as it entered.
  void TearDown() override { EXPECT_EQ(0, DeleteLock(&lock_)); }
  LockRecord lock_;
};

// Tries the lock from another thread; true when it could be taken.
bool TakenByOtherThread(LockRecord* lock) {
  bool entered = false;
  std::thread other([&] {
    // A critical section can be re-entered by its owner, so the probe runs on another thread; it
    // leaves at once so the lock is not kept.
    entered = TryEnterCriticalSection(&lock->section) != 0;
    if (entered) LeaveCriticalSection(&lock->section);
  });
  // Joining before reading `entered` makes the thread's write visible here.
  other.join();
  return entered;
}

TEST_F(LockTest, InitEmptiesTheFileField) {
  // `SetUp` wrote 'x' here, so a NUL can only come from `InitLock`.
  EXPECT_EQ('\0', lock_.file[0]);
  EXPECT_TRUE(TakenByOtherThread(&lock_));
}

TEST_F(LockTest, EnterRecordsFileLineAndThread) {
  EXPECT_EQ(0, EnterLock(&lock_, "Source/Thing.cpp", 42));
  EXPECT_STREQ("Source/Thing.cpp", lock_.file);
  EXPECT_EQ(42u, lock_.line);
  EXPECT_EQ(GetCurrentThreadId(), lock_.threadId);
  EXPECT_EQ(0, LeaveLock(&lock_));

  // `ENTER_LOCK` is on the next line, so the line it records must equal `__LINE__ + 1`.
  const int line = __LINE__ + 1;
  ENTER_LOCK(&lock_);
  EXPECT_STREQ(__FILE__, lock_.file);
  EXPECT_EQ(static_cast<unsigned int>(line), lock_.line);
  LeaveLock(&lock_);
}

TEST_F(LockTest, LongFileNameKeepsFirst255Characters) {
  std::string name;
  // Cycles 'a' to 'z', so index 26 is 'a' again and a cut anywhere but at 255 changes the compared
  // text.
  for (int i = 0; i < 300; ++i) name += static_cast<char>('a' + i % 26);
  EnterLock(&lock_, name.c_str(), 7);
  EXPECT_EQ(255u, strlen(lock_.file));
  EXPECT_EQ(name.substr(0, 255), std::string(lock_.file));
  LeaveLock(&lock_);

  // Exactly 255 fits whole; a shorter later entry replaces it entirely.
  EnterLock(&lock_, name.substr(0, 255).c_str(), 8);
  EXPECT_EQ(name.substr(0, 255), std::string(lock_.file));
  LeaveLock(&lock_);
  EnterLock(&lock_, "b.cpp", 9);
  // The terminator must follow "b.cpp"; otherwise the string would still read as the earlier 255
  // characters.
  EXPECT_STREQ("b.cpp", lock_.file);
  LeaveLock(&lock_);
}

TEST_F(LockTest, RecursiveEntryOnOneThread) {
  EnterLock(&lock_, "a.cpp", 1);
  EnterLock(&lock_, "a.cpp", 2);  // must not deadlock
  EXPECT_EQ(2u, lock_.line);
  EXPECT_FALSE(TakenByOtherThread(&lock_));
  LeaveLock(&lock_);
  EXPECT_FALSE(TakenByOtherThread(&lock_));  // still held once
  LeaveLock(&lock_);
  EXPECT_TRUE(TakenByOtherThread(&lock_));
}

TEST_F(LockTest, OtherThreadWaitsUntilLeave) {
  // Set by the other thread with `InterlockedExchange`; `volatile` keeps each read here from being
  // cached.
  volatile LONG entered = 0;
  DWORD otherId = 0;
  EnterLock(&lock_, "main.cpp", 1);
  std::thread other([&] {
    otherId = GetCurrentThreadId();
    EnterLock(&lock_, "other.cpp", 2);
    InterlockedExchange(&entered, 1);
    LeaveLock(&lock_);
  });
  // Gives the other thread time to reach `EnterLock`; had it got in, `entered` would be 1 and the
  // file would read other.cpp.
  Sleep(50);
  EXPECT_EQ(0, entered);
  EXPECT_STREQ("main.cpp", lock_.file);
  LeaveLock(&lock_);
  other.join();
  EXPECT_EQ(1, entered);
  // Leaving does not clear the record, so the other thread's entry is still readable after the
  // join.
  EXPECT_STREQ("other.cpp", lock_.file);
  EXPECT_EQ(2u, lock_.line);
  EXPECT_EQ(otherId, lock_.threadId);
}

TEST_F(LockTest, SerialisesReadModifyWrite) {
  volatile int counter = 0;
  const int kThreads = 4, kRounds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        ENTER_LOCK(&lock_);
        const int value = counter;
        // True at i = 0, 256, 512 and so on, so the thread yields between its read and its write
        // to widen the race the lock must prevent.
        if ((i & 255) == 0) SwitchToThread();
        counter = value + 1;
        LeaveLock(&lock_);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // 4 threads of 20000 rounds each give exactly 80000 only if no increment was lost.
  EXPECT_EQ(kThreads * kRounds, counter);
}

// A zero-filled once-lock is made by whichever thread enters first and
// then excludes like any lock.
TEST(OnceLock, FirstEntriesFromManyThreadsShareOneLock) {
  for (int round = 0; round < 20; ++round) {
    // Zeroed each round, so all 20 rounds race on the first entry anew.
    static OnceLockRecord once;
    memset(&once, 0, sizeof(once));
    int counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < 2000; ++i) {
          ENTER_ONCE_LOCK(&once);
          const int seen = counter;
          if (i % 50 == 0) Sleep(0);
          counter = seen + 1;
          LeaveOnceLock(&once);
        }
      });
    for (std::thread& thread : threads) thread.join();
    // 4 threads of 2000 entries each give 8000 only if every first entry ended up on one shared
    // lock.
    ASSERT_EQ(8000, counter) << "round " << round;
    EXPECT_EQ(2, once.state);
    // Deleted before the next round's `memset` wipes the record.
    DeleteLock(&once.lock);
  }
}

// ---------------------------------------------------------------------------
// Threads

struct Probe {
  volatile LONG calls = 0;
  ThreadRecord* seenRecord = nullptr;
  void* seenParameter = nullptr;
  DWORD seenThreadId = 0;
  // Both events are manual-reset and start unsignalled: `running` marks the function as started,
  // and `release` lets it return.
  HANDLE running = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ~Probe() {
    CloseHandle(running);
    CloseHandle(release);
  }
};

void ProbeFunction(ThreadRecord* record, void* parameter) {
  Probe* probe = static_cast<Probe*>(parameter);
  probe->seenRecord = record;
  probe->seenParameter = parameter;
  probe->seenThreadId = GetCurrentThreadId();
  InterlockedIncrement(&probe->calls);
  SetEvent(probe->running);
  // The 10-second cap stops a failed test from leaving the thread waiting forever.
  WaitForSingleObject(probe->release, 10000);
}

// Waits until the new thread has suspended itself: its suspend count then
// reads 1 (the probe's own suspend is undone at once).
bool WaitUntilSelfSuspended(const ThreadRecord& record) {
  for (int i = 0; i < 5000; ++i) {
    // `SuspendThread` returns the count before its own increment, so `previous` is 1 only once the
    // thread has suspended itself; `ResumeThread` undoes the probe's increment.
    const DWORD previous = SuspendThread(record.thread);
    ResumeThread(record.thread);
    if (previous == 1) return true;
    Sleep(1);
  }
  return false;
}

// Resumes as the loading workers do: repeat while the thread had not yet
// suspended itself.
int ResumeUntilSuspendedOnce(ThreadRecord* record) {
  for (int i = 0; i < 5000; ++i) {
    // Zero means the thread had not yet suspended itself, so the resume did nothing and is tried
    // again.
    if (ResumeThreadRecord(record) != 0) return 1;
    Sleep(1);
  }
  return 0;
}

class ThreadRecordTest : public ::testing::Test {
 protected:
  // A zeroed record reads as invalid, so `TearDown` does nothing for tests that never start a
  // thread.
  void SetUp() override { memset(&record_, 0, sizeof(record_)); }
  void TearDown() override {
    if (IsThreadRecordValid(&record_)) {
      SetEvent(probe_.release);
      // A thread whose function never ran is still suspended; it must be resumed before the wait
      // can end.
      if (probe_.calls == 0) ResumeUntilSuspendedOnce(&record_);
      WaitForSingleObject(record_.thread, 10000);
      CloseThreadRecord(&record_);
    }
  }
  ThreadRecord record_;
  Probe probe_;
};

TEST_F(ThreadRecordTest, FunctionRunsOnlyAfterResume) {
  ASSERT_EQ(0, StartThreadRecord(&record_, ProbeFunction, &probe_));
  ASSERT_TRUE(IsThreadRecordValid(&record_));
  EXPECT_EQ(reinterpret_cast<void*>(ProbeFunction), reinterpret_cast<void*>(record_.function));
  EXPECT_EQ(&probe_, record_.parameter);

  // Suspended, it cannot run on: no pause is needed before looking.
  ASSERT_TRUE(WaitUntilSelfSuspended(record_));
  EXPECT_EQ(0, probe_.calls);
  // A zero timeout only polls: `running` must still be unsignalled.
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(probe_.running, 0));

  // 1 reports that the thread was suspended when it was resumed.
  EXPECT_EQ(1, ResumeThreadRecord(&record_));
  ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(probe_.running, 5000));
  EXPECT_EQ(1, probe_.calls);
  EXPECT_EQ(&record_, probe_.seenRecord);
  EXPECT_EQ(&probe_, probe_.seenParameter);
  EXPECT_EQ(GetThreadRecordId(&record_), probe_.seenThreadId);

  SetEvent(probe_.release);
  ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(record_.thread, 5000));
  DWORD code = 99;
  ASSERT_TRUE(GetExitCodeThread(record_.thread, &code));
  EXPECT_EQ(0u, code);
  EXPECT_EQ(1, probe_.calls);
}

TEST_F(ThreadRecordTest, ResumingARunningThreadReturnsZeroAndLeavesItRunning) {
  ASSERT_EQ(0, StartThreadRecord(&record_, ProbeFunction, &probe_));
  ASSERT_EQ(1, ResumeUntilSuspendedOnce(&record_));
  ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(probe_.running, 5000));

  // A running thread is not suspended, so each call returns 0 and changes nothing.
  EXPECT_EQ(0, ResumeThreadRecord(&record_));
  EXPECT_EQ(0, ResumeThreadRecord(&record_));
  // Still running, not suspended: it finishes once released.
  SetEvent(probe_.release);
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(record_.thread, 5000));
  EXPECT_EQ(1, probe_.calls);
}

TEST_F(ThreadRecordTest, PriorityLevels) {
  ASSERT_EQ(0, StartThreadRecord(&record_, ProbeFunction, &probe_));
  ASSERT_TRUE(WaitUntilSelfSuspended(record_));

  struct Level {
    int level;
    int priority;
  };
  // Record levels 0 to 3 map to these Win32 priorities in order.
  const Level levels[] = {{0, THREAD_PRIORITY_LOWEST},
                          {1, THREAD_PRIORITY_BELOW_NORMAL},
                          {2, THREAD_PRIORITY_NORMAL},
                          {3, THREAD_PRIORITY_HIGHEST}};
  for (const Level& l : levels) {
    EXPECT_NE(0, SetThreadRecordPriority(&record_, l.level)) << l.level;
    EXPECT_EQ(l.priority, GetThreadPriority(record_.thread)) << l.level;
  }

  // Out-of-range levels leave the priority as it is.
  SetThreadRecordPriority(&record_, 1);
  // `BELOW_NORMAL`, from level 1, is the known value that each out-of-range level must leave in
  // place.
  for (int level : {4, 5, -1, 100}) {
    SetThreadRecordPriority(&record_, level);
    EXPECT_EQ(THREAD_PRIORITY_BELOW_NORMAL, GetThreadPriority(record_.thread)) << level;
  }
}

TEST_F(ThreadRecordTest, CloseClearsTheHandle) {
  ASSERT_EQ(0, StartThreadRecord(&record_, ProbeFunction, &probe_));
  const DWORD id = GetThreadRecordId(&record_);
  EXPECT_NE(0u, id);
  // Set before resuming, so the function returns at once and the thread ends.
  SetEvent(probe_.release);
  ASSERT_EQ(1, ResumeUntilSuspendedOnce(&record_));
  ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(record_.thread, 5000));

  CloseThreadRecord(&record_);
  EXPECT_EQ(0, IsThreadRecordValid(&record_));
  EXPECT_EQ(nullptr, record_.thread);
  // Close clears only the handle; the id is kept.
  EXPECT_EQ(id, GetThreadRecordId(&record_));
  CloseThreadRecord(&record_);  // a second close is harmless
  EXPECT_EQ(0, IsThreadRecordValid(&record_));
}

TEST(ThreadRecordEmpty, CallsOnARecordWithoutThreadAreHarmless) {
  ThreadRecord record;
  memset(&record, 0, sizeof(record));
  EXPECT_EQ(0, IsThreadRecordValid(&record));
  // A failed resume reads as "was suspended" so callers do not spin.
  EXPECT_EQ(1, ResumeThreadRecord(&record));
  // With no thread there is nothing to set, so 0 is returned.
  EXPECT_EQ(0, SetThreadRecordPriority(&record, 2));
  CloseThreadRecord(&record);
}

TEST(SleepThread, WaitsAndNegativeTimeDoesNotHang) {
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  SleepThread(30);
  QueryPerformanceCounter(&end);
  // Ticks times 1000 over frequency gives milliseconds: 300000 ticks at 10000000 per second is 30
  // ms; the 20 ms bound allows for timer granularity.
  EXPECT_GE((end.QuadPart - start.QuadPart) * 1000 / frequency.QuadPart, 20);

  QueryPerformanceCounter(&start);
  SleepThread(-1);
  SleepThread(0);
  QueryPerformanceCounter(&end);
  // Both calls must finish within a second, so a negative time cannot become a long or endless
  // wait.
  EXPECT_LT((end.QuadPart - start.QuadPart) * 1000 / frequency.QuadPart, 1000);
}

}  // namespace
