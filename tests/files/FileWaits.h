// Waits on a threaded file's reader for the tests: the end of the command
// last posted, and the read-ahead cache filled in a quiet moment.
#ifndef FILE_WAITS_H
#define FILE_WAITS_H

#include <windows.h>

#include "ZeZezuDoz.h"

namespace test_support {

// The reader has finished the command last posted (its done event; at most
// 10 s). A file without a reader is always done.
inline bool WaitForReader(FileAccessRecord* file) {
  return !file->threaded || WaitForSingleObject(file->doneEvent, 10000) == WAIT_OBJECT_0;
}

// The reader is done and has filled its cache, which it does after a quiet
// moment of its own timing: as much as the cache holds, or what the file has
// left from the cache's start (at most 10 s).
inline bool WaitForFilledCache(FileAccessRecord* file) {
  if (!WaitForReader(file)) return false;
  for (int i = 0; i < 10000; ++i) {
    const uint64_t start = file->cacheStart;
    const uint64_t left = start < file->size ? file->size - start : 0;
    const uint64_t full = left < FILE_ACCESS_CACHE_SIZE ? left : static_cast<uint64_t>(FILE_ACCESS_CACHE_SIZE);
    if (file->cacheHeld >= full) return true;
    Sleep(1);
  }
  return false;
}

}  // namespace test_support

#endif  // FILE_WAITS_H
