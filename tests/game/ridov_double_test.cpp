// The library double itself: the record filter long runs use, and the
// count and digest of every call that the repeat-run check compares.
#include <gtest/gtest.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "RiDov.h"
#include "RiDovDouble.h"

using namespace ridov_double;

namespace {

class RiDovDoubleTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }

  // The digest and log text of `calls` made from a fresh double.
  static uint64_t DigestOf(const std::function<void()>& calls, std::vector<std::string>* log = nullptr) {
    Reset();
    calls();
    if (log != nullptr) *log = Calls();
    return CallDigest();
  }
};

TEST_F(RiDovDoubleTest, OnlyTheNamedCallsAreKeptButEveryCallCounts) {
  KeepOnlyCallsOf({"DrawImageRotated", "Sleep"});
  DrawImageRotated(1.5f, 2, 1, 0.25, 7, 1, 0);
  DrawImageRotatedAbout(1, 2, 3, 4, 1, 0, 7, 1, 0);  // a longer name with the same start
  DrawImageAt(1, 2, 3, 1);
  FakeSleep(16);
  Record("Screen.LockInput()");
  EXPECT_EQ((std::vector<std::string>{"DrawImageRotated(1.5,2,1,0.25,7,1,0)", "Sleep(16)"}), Calls());
  EXPECT_EQ(5, CallTotal());

  // Reset keeps every call again.
  Reset();
  EXPECT_EQ(0, CallTotal());
  DrawImageAt(1, 2, 3, 1);
  Record("Screen.LockInput()");
  EXPECT_EQ((std::vector<std::string>{"DrawImageAt(1,2,3,1)", "Screen.LockInput()"}), Calls());
}

TEST_F(RiDovDoubleTest, TheDigestDoesNotDependOnWhatTheLogKeeps) {
  auto calls = [] {
    DrawImageAt(1, 2, 3, 1);
    DrawTextWithFont(4, 5, "STAGE CLEAR", 0xFFFFFFFFu, 6, 0u, 0);
    FakeSleep(16);
  };
  const uint64_t all = DigestOf(calls);
  EXPECT_EQ(all, DigestOf([&] {
              KeepOnlyCallsOf({"DrawTextWithFont"});
              calls();
            }));
  EXPECT_EQ(3, CallTotal());
}

// Each pair differs in one call's name, one argument or the order of calls;
// the digest tells them apart.
TEST_F(RiDovDoubleTest, TheDigestSeesEveryNameArgumentAndOrder) {
  char keys[256];
  struct Case {
    const char* what;
    std::function<void()> first, second;
  } cases[] = {
      {"int argument", [] { DrawImageAt(1, 2, 3, 1); }, [] { DrawImageAt(1, 2, 4, 1); }},
      {"name", [] { DrawImageAt(1, 2, 3, 1); }, [] { SetClipRect(1, 2, 3, 1); }},
      {"colour word", [] { DrawRectShape(0, 0, 9, 9, 0xFF000001u, 1); },
       [] { DrawRectShape(0, 0, 9, 9, 0xFF000002u, 1); }},
      {"text", [] { DrawTextWithFont(0, 0, "A", 0u, 1, 0u, 0); }, [] { DrawTextWithFont(0, 0, "B", 0u, 1, 0u, 0); }},
      {"null text", [] { LoadImageGraph(""); }, [] { LoadImageGraph(nullptr); }},
      {"null pointer", [&] { GetAllKeyStates(keys); }, [] { GetAllKeyStates(nullptr); }},
      {"order",
       [] {
         PlaySoundHandle(1, 1, 1);
         StopSoundHandle(1);
       },
       [] {
         StopSoundHandle(1);
         PlaySoundHandle(1, 1, 1);
       }},
      {"record line", [] { Record("Ptn.Kill(1)"); }, [] { Record("Ptn.Kill(2)"); }},
  };
  for (const Case& c : cases) EXPECT_NE(DigestOf(c.first), DigestOf(c.second)) << c.what;
}

// Numbers go in by their bits: an angle the log's text rounds away still
// changes the digest, while the same call repeated gives the same digest.
TEST_F(RiDovDoubleTest, TheDigestTakesNumbersBeyondTheLogsText) {
  std::vector<std::string> a, b, c;
  const uint64_t first = DigestOf([] { DrawImageRotated(10, 20, 1, 0.5, 7, 1, 0); }, &a);
  const uint64_t again = DigestOf([] { DrawImageRotated(10, 20, 1, 0.5, 7, 1, 0); }, &b);
  const uint64_t nudged = DigestOf([] { DrawImageRotated(10, 20, 1, 0.5 + 1e-9, 7, 1, 0); }, &c);
  EXPECT_EQ(first, again);
  EXPECT_EQ(a, c);
  EXPECT_NE(first, nudged);
}

TEST_F(RiDovDoubleTest, PointersCountByNullOrNotOnly) {
  char one[256], other[256];
  EXPECT_EQ(DigestOf([&] { GetAllKeyStates(one); }), DigestOf([&] { GetAllKeyStates(other); }));
}

}  // namespace
