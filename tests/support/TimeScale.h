// The factor the harness sets in RIDOV_TIME_SCALE (5 under the user-mode
// emulator): wall-clock limits of tests that wait for the output or for
// another process are multiplied by it.
#ifndef TIME_SCALE_H
#define TIME_SCALE_H

#include <stdlib.h>

namespace test_support {

inline int TimeScale() {
  const char* scale = getenv("RIDOV_TIME_SCALE");
  const int factor = scale != nullptr ? atoi(scale) : 1;
  return factor > 0 ? factor : 1;
}

}  // namespace test_support

#endif
