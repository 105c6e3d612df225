// Load time through LoadSoundFile of a stream sound and of one ten times
// longer, loaded in turn in the same run: a stream's load decodes only its
// first fill, so the two cost about the same (ratio about 1).
//   bench_sound_load.exe <sound> <sound ten times longer>
// bench/sound_load.sh makes two Ogg Vorbis files of 200 s and 2,000 s and
// runs it.
#include <stdio.h>
#include <windows.h>

#include <algorithm>
#include <vector>

#include "BenchTiming.h"
#include "RiDov.h"

namespace {

enum { ROUNDS = 7 };

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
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
  std::vector<double> seconds[2];
  int lengths[2] = {0, 0};
  for (int round = 0; round < ROUNDS; round++) {
    for (int f = 0; f < 2; f++) {
      const double start = BenchNow();
      const int sound = LoadSoundFile(files[f], 1, -1);
      const double took = BenchNow() - start;
      if (sound < 0) {
        printf("%s: not loaded\n", files[f]);
        LibraryShutDown();
        return 1;
      }
      lengths[f] = GetSoundTotalTime(sound);
      DeleteHandle(sound);
      seconds[f].push_back(took);
    }
  }
  printf("LoadSoundFile, %d loads of each in turn\n", ROUNDS);
  printf("%-40s %10s %10s %10s\n", "file", "length s", "median ms", "best ms");
  for (int f = 0; f < 2; f++) {
    printf("%-40s %10.1f %10.1f %10.1f\n", files[f], lengths[f] / 1000.0, Median(seconds[f]) * 1000,
           *std::min_element(seconds[f].begin(), seconds[f].end()) * 1000);
  }
  printf("longer / shorter: length %.2f, median load time %.2f, best load time %.2f\n",
         static_cast<double>(lengths[1]) / (lengths[0] > 0 ? lengths[0] : 1), Median(seconds[1]) / Median(seconds[0]),
         *std::min_element(seconds[1].begin(), seconds[1].end()) /
             *std::min_element(seconds[0].begin(), seconds[0].end()));
  LibraryShutDown();
  return 0;
}
