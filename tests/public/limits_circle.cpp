// Circles, discs and rings of radius or thickness up to INT_MAX, read back
// from the screen: each draws exactly its own pixels there (computed here
// from a closed-form test of each pixel, not by stepping) and returns at
// once; and rings on a drawable graphic wider than 32767 keep the columns
// on both sides of 32767.
#include <windows.h>

#include <gtest/gtest.h>
#include <limits.h>
#include <math.h>
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "Limits.h"
#include "RiDov.h"
#include "ScreenFrame.h"

namespace limits_test {
namespace {

using public_test::Distance;
using public_test::Frame;

constexpr int kMaxLevel = 8;  // a channel within this of black is unchanged

// Floor of the square root of n (n < 2^64).
uint64_t Root(uint64_t n) {
  uint64_t s = static_cast<uint64_t>(sqrtl(static_cast<long double>(n)));
  while (s > 0 && s * s > n) s--;
  while (s < 0xFFFFFFFFu && (s + 1) * (s + 1) <= n) s++;
  return s;
}

// The midpoint outline of radius R >= 1 holds the point at offsets (a, b)
// from its centre, with p = max(a, b) and q = min(a, b), when p (p - 1) +
// q^2 < R^2 <= p (p + 1) + q^2; of radius 0, only the centre.
bool OnOutline(uint64_t R, uint64_t a, uint64_t b) {
  if (R == 0) return a == 0 && b == 0;
  const uint64_t p = a > b ? a : b, q = a > b ? b : a, r2 = R * R;
  return p * (p - 1) + q * q < r2 && r2 <= p * (p + 1) + q * q;
}

// The smallest and largest offsets a of the outline's points on row offset
// b (that test solved for a); false: the row has none.
bool RowOffsets(uint64_t R, uint64_t b, uint64_t* low, uint64_t* high) {
  if (R == 0) {
    *low = *high = 0;
    return b == 0;
  }
  const uint64_t r2 = R * R;
  bool any = false;
  auto take = [&](uint64_t a) {
    *low = any && *low < a ? *low : a;
    *high = any && *high > a ? *high : a;
    any = true;
  };
  if (b * b < r2) {  // a >= b: a (a - 1) < R^2 - b^2 <= a (a + 1)
    const uint64_t n = r2 - b * b, s = Root(n);
    for (uint64_t a = s > 0 ? s - 1 : 0; a <= s + 1; a++)
      if (a >= b && a * (a - 1) < n && n <= a * (a + 1)) take(a);
  }
  if (b * (b - 1) < r2) {  // a <= b: R^2 - b (b + 1) <= a^2 < R^2 - b (b - 1)
    const uint64_t top = r2 - b * (b - 1) - 1, bottom = r2 > b * (b + 1) ? r2 - b * (b + 1) : 0;
    uint64_t a = Root(bottom);
    if (a * a < bottom) a++;
    const uint64_t highest = Root(top) < b ? Root(top) : b;
    if (a <= highest) {
      take(a);
      take(highest);
    }
  }
  return any;
}

uint64_t Offset(int64_t v, int64_t centre) { return static_cast<uint64_t>(v > centre ? v - centre : centre - v); }

struct CircleCall {
  const char* what;
  int cx, cy, r, fill, thickness;
  // Whether the call draws (x, y): the outline's points; the disc's rows out
  // to their outermost point; the ring's rows out to the outer circle's
  // outermost point, less what lies strictly inside the inner circle's
  // innermost points.
  bool Covers(int64_t x, int64_t y) const {
    const uint64_t a = Offset(x, cx), b = Offset(y, cy);
    uint64_t low = 0, high = 0;
    if (thickness == 1 && fill == 0) return OnOutline(static_cast<uint64_t>(r), a, b);
    if (thickness == 1) return RowOffsets(static_cast<uint64_t>(r), b, &low, &high) && a <= high;
    const int64_t outer = static_cast<int64_t>(r) + thickness / 2;
    const int64_t inner = static_cast<int64_t>(r) - thickness / 2 + (thickness % 2 == 0 ? 1 : 0);
    if (!RowOffsets(static_cast<uint64_t>(outer), b, &low, &high) || a > high) return false;
    return inner < 0 || !RowOffsets(static_cast<uint64_t>(inner), b, &low, &high) || low == 0 || a >= low;
  }
  int Draw() const { return DrawCircleShape(cx, cy, r, MakeColorValue(255, 255, 255), fill, thickness); }
};

// The changed pixels of rows 0..rows-1, columns 0..columns-1 of the frame
// that differ from covers(column + shift, row), as text (empty: none).
template <class Covers>
std::string Mismatches(const Frame& frame, int columns, int rows, int shift, Covers&& covers) {
  std::string text;
  int wrong = 0;
  for (int y = 0; y < rows; y++)
    for (int x = 0; x < columns; x++) {
      if (x == kWidth - 1 && y == kHeight - 1) continue;  // the frame's marker
      const bool drawn = Distance(frame.At(x, y), 0) > kMaxLevel;
      if (drawn != covers(x + shift, y) && wrong++ < 6)
        text += std::string(drawn ? " drawn" : " missing") + " (" + std::to_string(x + shift) + "," +
                std::to_string(y) + ")";
    }
  if (wrong > 0) text += " [" + std::to_string(wrong) + " wrong]";
  return text;
}

void ClearScreen() {
  SetDrawTarget(DRAW_TARGET_BACK_BUFFER);
  SetClipRect(0, 0, kWidth, kHeight);
  SetBlendMode(BLEND_MODE_NONE, 0);
  SetDrawTint(255, 255, 255);
  ClearDrawTarget(nullptr);
}

constexpr int kHalf = (1 << 30) + 1;        // radius 2^30 + 1
constexpr int kDiagonal = 1518500249;       // INT_MAX / sqrt(2), rounded down
constexpr int kHalfDiagonal = 759250125;    // (2^30 + 1) / sqrt(2), rounded
constexpr int kOuterDiagonal = 1518500250;  // 2^31 / sqrt(2), rounded

// Radius INT_MAX, radius 2^30 + 1 and thickness INT_MAX (a ring of outer
// radius 2^31 and inner radius 2), with arcs through the screen straight,
// at 45 degrees, covering it, and wholly off it.
const CircleCall kHugeCircles[] = {
    {"outline of radius INT_MAX, its right side on column 160", 160 - INT_MAX, 120, INT_MAX, 0, 1},
    {"outline of radius INT_MAX at 45 degrees", 160 - kDiagonal, 120 - kDiagonal, INT_MAX, 0, 1},
    {"outline of radius INT_MAX from above", 100, 30 - INT_MAX, INT_MAX, 0, 1},
    {"disc of radius INT_MAX, its right side on column 160", 160 - INT_MAX, 120, INT_MAX, 1, 1},
    {"disc of radius INT_MAX at 45 degrees", 160 - kDiagonal, 120 - kDiagonal, INT_MAX, 1, 1},
    {"disc of radius INT_MAX over the whole screen", 160, 120, INT_MAX, 1, 1},
    {"outline of radius 2^30 + 1 at 45 degrees", 160 - kHalfDiagonal, 120 + kHalfDiagonal, kHalf, 0, 1},
    {"outline of radius 2^30 + 1 from below", 100, 50 + kHalf, kHalf, 0, 1},
    {"disc of radius 2^30 + 1 at 45 degrees", 160 + kHalfDiagonal, 120 + kHalfDiagonal, kHalf, 1, 1},
    {"disc of radius 2^30 + 1 from the right", 200 + kHalf, 30, kHalf, 1, 1},
    {"disc of radius 2^30 + 1 from below", 100, 50 + kHalf, kHalf, 1, 1},
    {"disc of radius INT_MAX from above", 100, 30 - INT_MAX, INT_MAX, 1, 1},
    {"ring of radius 2^30 + 1 at 45 degrees", 160 - kHalfDiagonal, 120 - kHalfDiagonal, kHalf, 0, 7},
    {"ring of thickness INT_MAX about the screen's middle", 160, 120, kHalf, 0, INT_MAX},
    {"ring of thickness INT_MAX from the far left", INT_MIN + 160, 120, kHalf, 0, INT_MAX},
    {"ring of thickness INT_MAX at 45 degrees", 160 - kOuterDiagonal, 120 - kOuterDiagonal, kHalf, 1, INT_MAX},
    {"ring of radius INT_MAX, its right side on column 160", 160 - INT_MAX, 120, INT_MAX, 0, 6},
    {"ring of radius and thickness INT_MAX, its inner edge on row 120", 160, 120 - (1 << 30), INT_MAX, 0, INT_MAX},
    {"outline of radius INT_MAX about the screen's middle (all off)", 160, 120, INT_MAX, 0, 1},
    {"outline of radius INT_MAX about (INT_MIN, INT_MIN)", INT_MIN, INT_MIN, INT_MAX, 0, 1},
    {"disc of radius INT_MAX about (INT_MAX, INT_MAX)", INT_MAX, INT_MAX, INT_MAX, 1, 1},
    {"ring of radius and thickness INT_MAX about the middle (its hole over the screen)", 160, 120, INT_MAX, 0, INT_MAX},
};

TEST(LimitsCircle, HugeRadiiAndThicknessesDrawExactlyTheirPixels) {
  for (const CircleCall& c : kHugeCircles) {
    ClearScreen();
    EXPECT_EQ(0, c.Draw()) << c.what;
    const Frame frame(kWidth, kHeight);
    EXPECT_EQ("", Mismatches(frame, kWidth, kHeight, 0, [&](int64_t x, int64_t y) { return c.Covers(x, y); }))
        << c.what;
  }
}

// Rings on a drawable graphic 40000 wide, their arcs on both sides of
// column 32767 (and one held at the right edge), shown on the screen piece
// by piece and read back exactly. On Direct3D the draw reaches the graphic's
// first texture only: the arcs that fall in it show at their own columns
// (the viewport is cut to the texture, not squeezed into it).
TEST(LimitsCircle, RingsOnAGraphicWiderThan32767KeepTheirColumns) {
  const int wide = 40000, high = 16;
  const int graphic = MakeBlankGraph(wide, high, 1, 0);
  ASSERT_GE(graphic, 0);
  int textureWidth = wide, textureHeight = high;
  ASSERT_EQ(0, GetGraphTextureSize(graphic, &textureWidth, &textureHeight));
  const CircleCall rings[] = {
      {"ring of radius 15000", 20000, 8, 15000, 0, 3},
      {"ring of radius 19000", 20000, 8, 19000, 0, 4},
      {"ring about the right edge", 39990, 8, 30, 0, 5},
  };
  ASSERT_EQ(0, SetDrawTarget(graphic));
  SetBlendMode(BLEND_MODE_NONE, 0);
  ClearDrawTarget(nullptr);
  for (const CircleCall& c : rings) EXPECT_EQ(0, c.Draw()) << c.what;
  auto covers = [&](int64_t x, int64_t y) {
    for (const CircleCall& c : rings)
      if (c.Covers(x, y)) return true;
    return false;
  };
  // Each row's runs of covered columns.
  std::vector<std::vector<std::pair<int, int>>> runs(high);
  for (int y = 0; y < high; y++)
    for (int x = 0; x < wide; x++)
      if (covers(x, y)) {
        if (runs[y].empty() || runs[y].back().second != x - 1) runs[y].push_back({x, x});
        runs[y].back().second = x;
      }
  const int readable = kHardware ? textureWidth : wide;
  const int arcs[] = {1000, 5000, 32767, 35000, 39000, wide - 1};
  for (int arc : arcs) {
    if (arc >= readable) continue;
    int left = arc - kWidth / 2;
    left = left < 0 ? 0 : left > readable - kWidth ? readable - kWidth : left;
    ClearScreen();
    EXPECT_EQ(0, DrawImageRect(0, 0, left, 0, kWidth, high, graphic, 0, 0));
    const Frame frame(kWidth, kHeight);
    std::string text;
    for (int y = 0; y < high; y++) {
      std::vector<bool> shown(runs[y].size(), false);
      for (int x = 0; x < kWidth; x++) {
        if (Distance(frame.At(x, y), 0) <= kMaxLevel) continue;
        bool inRun = false;
        for (size_t i = 0; i < runs[y].size(); i++)
          if (x + left >= runs[y][i].first && x + left <= runs[y][i].second) shown[i] = inRun = true;
        if (!inRun) text += " stray (" + std::to_string(x + left) + "," + std::to_string(y) + ")";
      }
      for (size_t i = 0; i < runs[y].size(); i++) {
        const int from = runs[y][i].first, to = runs[y][i].second;
        if (from < left || to >= left + kWidth) continue;
        if (!shown[i])
          text += " missing " + std::to_string(from) + ".." + std::to_string(to) + " on row " + std::to_string(y);
        for (int x = from; x <= to; x++)
          if (Distance(frame.At(x - left, y), 0) <= kMaxLevel)
            text += " missing (" + std::to_string(x) + "," + std::to_string(y) + ")";
      }
    }
    EXPECT_EQ("", text.substr(0, 400)) << "around column " << arc << " of the graphic";
  }
  ClearScreen();
  DeleteGraphicHandle(graphic);
}

}  // namespace
}  // namespace limits_test
