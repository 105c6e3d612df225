// Thread and lock wrappers: critical-section locks (also made on first
// use), threads with priority and resume, and sleeping.
#include "ZeZezuDozThread.h"

int InitLock(LockRecord* lock) {
  InitializeCriticalSection(&lock->section);
  lock->file[0] = '\0';
  lock->line = 0;
  lock->threadId = 0;
  return 0;
}

// The move from 0 to 1 succeeds for exactly one caller, which makes the lock and then publishes 2.
// Racing callers yield with Sleep(0) until they see 2. Once the lock is ready, the first check
// returns without any interlocked call.
void InitLockOnce(LockRecord* lock, volatile LONG* state) {
  if (*state == 2) return;
  if (InterlockedCompareExchange(state, 1, 0) == 0) {
    InitLock(lock);
    InterlockedExchange(state, 2);
  } else {
    while (*state != 2) Sleep(0);
  }
}

int EnterOnceLock(OnceLockRecord* once, const char* file, int line) {
  InitLockOnce(&once->lock, &once->state);
  return EnterLock(&once->lock, file, line);
}

int LeaveOnceLock(OnceLockRecord* once) { return LeaveLock(&once->lock); }

int DeleteLock(LockRecord* lock) {
  DeleteCriticalSection(&lock->section);
  return 0;
}

// The thread id is read before waiting, and the record is written only after entering, so it
// describes the current holder. The file name is cut at 255 characters to fit the 256-byte buffer,
// and a null file leaves it empty.
int EnterLock(LockRecord* lock, const char* file, int line) {
  DWORD id = GetCurrentThreadId();
  EnterCriticalSection(&lock->section);
  int i = 0;
  if (file != nullptr) {
    for (; i < 255 && file[i] != '\0'; ++i) lock->file[i] = file[i];
  }
  lock->file[i] = '\0';
  lock->line = static_cast<unsigned int>(line);
  lock->threadId = id;
  return 0;
}

int LeaveLock(LockRecord* lock) {
  LeaveCriticalSection(&lock->section);
  return 0;
}

// Suspends itself before calling the function, so nothing runs until a resume; the thread ends
// with exit code 0.
DWORD WINAPI ThreadRecordEntry(LPVOID param) {
  ThreadRecord* record = static_cast<ThreadRecord*>(param);
  SuspendCurrentThread();
  record->function(record, record->parameter);
  ExitThread(0);
  return 0;
}

int StartThreadRecord(ThreadRecord* record, ThreadRecordFunction function, void* parameter) {
  record->function = function;
  record->parameter = parameter;
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, ThreadRecordEntry, record, 0, &id);
  // On failure the record gets a null handle and id 0, and -1 is returned.
  if (thread == nullptr) {
    record->thread = nullptr;
    record->threadId = 0;
    return -1;
  }
  record->thread = thread;
  record->threadId = id;
  return 0;
}

int SetThreadRecordPriority(ThreadRecord* record, int level) {
  static const int kPriority[4] = {THREAD_PRIORITY_LOWEST, THREAD_PRIORITY_BELOW_NORMAL, THREAD_PRIORITY_NORMAL,
                                   THREAD_PRIORITY_HIGHEST};
  // Levels outside 0..3 return 0 without touching the thread.
  if (level < 0 || level > 3) return 0;
  return SetThreadPriority(record->thread, kPriority[level]);
}

int ResumeThreadRecord(ThreadRecord* record) {
  // The previous suspend count is 0 when the thread was already running;
  // a failed call reads as "was suspended" so callers do not spin on it.
  return ResumeThread(record->thread) != 0 ? 1 : 0;
}

void SuspendCurrentThread() { SuspendThread(GetCurrentThread()); }

int IsThreadRecordValid(const ThreadRecord* record) { return record->thread != nullptr ? 1 : 0; }

DWORD GetThreadRecordId(const ThreadRecord* record) { return record->threadId; }

void CloseThreadRecord(ThreadRecord* record) {
  if (record->thread != nullptr) CloseHandle(record->thread);
  record->thread = nullptr;
}

int StartWorkerThread(ThreadRecord* record, ThreadRecordFunction function, void* parameter) {
  if (StartThreadRecord(record, function, parameter) != 0) return -1;
  while (ResumeThreadRecord(record) == 0) Sleep(0);
  return 0;
}

void JoinThreadRecord(ThreadRecord* record) {
  if (record->thread == nullptr) return;
  // Waits without a time limit, then closes the handle and clears it.
  WaitForSingleObject(record->thread, INFINITE);
  CloseThreadRecord(record);
}

void SleepThread(int milliseconds) {
  // A negative time would turn into INFINITE (or nearly) as a DWORD.
  Sleep(milliseconds > 0 ? static_cast<DWORD>(milliseconds) : 0);
}
