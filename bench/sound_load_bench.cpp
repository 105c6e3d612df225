// Load time through LoadSoundFile of a stream sound and of one ten times
// longer, loaded in turn in the same run: a stream's load decodes only its
// first fill, so the two cost about the same (ratio about 1). What grows
// with the file is shown beside it: the file read into new memory and
// copied once more (a stream plays from its own copy of the file image).
//   bench_sound_load.exe <sound> <sound ten times longer>
// bench/sound_load.sh makes two Ogg Vorbis files of 200 s and 2,000 s and
// runs it.
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include <algorithm>
#include <vector>

#include "BenchTiming.h"
#include "RiDov.h"

namespace {

enum { ROUNDS = 9 };

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The file read whole into new memory and copied into more new memory;
// false when it cannot be read.
bool ReadAndCopy(const char* path) {
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const DWORD size = GetFileSize(file, nullptr);
  char* image = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, size ? size : 1));
  DWORD got = 0;
  const bool read = image != nullptr && ReadFile(file, image, size, &got, nullptr) && got == size;
  CloseHandle(file);
  char* copy = read ? static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, size ? size : 1)) : nullptr;
  if (copy != nullptr) {
    memcpy(copy, image, size);
    HeapFree(GetProcessHeap(), 0, copy);
  }
  if (image != nullptr) HeapFree(GetProcessHeap(), 0, image);
  return copy != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    printf("usage: bench_sound_load <sound> <sound ten times longer>\n");
    return 1;
  }
  ChangeWindowMode(1);
  SetAlwaysRunFlag(1);
  if (LibraryStartUp() != 0) return 1;
  const char* files[2] = {argv[1], argv[2]};
  std::vector<double> loads[2], reads[2];
  int lengths[2] = {0, 0};
  for (int round = 0; round < ROUNDS; round++) {
    for (int f = 0; f < 2; f++) {
      const double start = BenchNow();
      const int sound = LoadSoundFile(files[f], 1, -1);
      const double loaded = BenchNow();
      if (sound < 0 || !ReadAndCopy(files[f])) {
        printf("%s: not loaded\n", files[f]);
        LibraryShutDown();
        return 1;
      }
      const double read = BenchNow();
      lengths[f] = GetSoundTotalTime(sound);
      DeleteHandle(sound);
      loads[f].push_back(loaded - start);
      reads[f].push_back(read - loaded);
    }
  }
  printf("LoadSoundFile, %d loads of each in turn (medians)\n", ROUNDS);
  printf("%-16s %9s %10s %14s %18s\n", "file", "length s", "load ms", "read+copy ms", "load-read+copy ms");
  double rest[2];
  for (int f = 0; f < 2; f++) {
    rest[f] = Median(loads[f]) - Median(reads[f]);
    printf("%-16s %9.1f %10.1f %14.1f %18.1f\n", files[f], lengths[f] / 1000.0, Median(loads[f]) * 1000,
           Median(reads[f]) * 1000, rest[f] * 1000);
  }
  printf("longer / shorter: length %.2f, load time %.2f, load time less the file's read and copy %.2f\n",
         static_cast<double>(lengths[1]) / (lengths[0] > 0 ? lengths[0] : 1), Median(loads[1]) / Median(loads[0]),
         rest[1] / rest[0]);
  LibraryShutDown();
  return 0;
}
