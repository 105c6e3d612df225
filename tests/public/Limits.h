// Shared by the programs of the int-limit tests over RiDov.h alone: which
// road and screen depth the build runs on, the screen's size, and the log
// the library writes (each refusal adds a line). The library is started
// once for the program (limits_test.cpp).
#ifndef PUBLIC_LIMITS_H
#define PUBLIC_LIMITS_H

#include <string>

namespace limits_test {

#ifdef LIMITS_TEST_SOFTWARE
constexpr int kHardware = 0;
#else
constexpr int kHardware = 1;
#endif
#ifdef LIMITS_TEST_BITS
constexpr int kBits = LIMITS_TEST_BITS;
#else
constexpr int kBits = 32;
#endif
constexpr int kWidth = 320, kHeight = 240;

// The folder of the log and of the files a test writes.
std::string TempFolder();
// The log's size in bytes (-1 when there is none yet).
long LogSize();
// The log's text.
std::string LogText();

}  // namespace limits_test

#endif
