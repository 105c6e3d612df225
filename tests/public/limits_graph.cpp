// Graphic handles, base images and the present next to the int limits
// through RiDov.h alone: views whose size reaches past INT_MAX from a point
// inside the source draw as the clipped view does, base-image records whose
// rows or pitch reach past the int range are refused with a log line (a
// read through them would land far outside), copy rectangles whose sides
// wrap are refused, and a present rectangle whose mapping wraps shows what
// the same rectangle without the wrap shows.
#include <windows.h>

#include <gtest/gtest.h>

#include <limits.h>
#include <string.h>

#include <string>
#include <vector>

#include "GuardedBytes.h"
#include "Limits.h"
#include "RiDov.h"
#include "ScreenFrame.h"

namespace limits_test {
namespace {

using public_test::Distance;
using public_test::Frame;

// The refusal lines of a record's layout, one for each fault.
const char kBadPitch[] = "イメージのピッチが幅と高さに合いません";
const char kBadSize[] = "イメージのサイズが不正です";
const char kChainTooLarge[] = "イメージのミップマップとキューブ面の合計が大きすぎます";

// The log written since `size` holds `line` and no other layout line.
void ExpectOnlyLine(long size, const char* line) {
  const std::string added = LogText().substr(size > 0 ? static_cast<size_t>(size) : 0);
  for (const char* each : {kBadPitch, kBadSize, kChainTooLarge})
    EXPECT_EQ(each == line, added.find(each) != std::string::npos) << each << "\n" << added;
}

// The source's pixel (x, y) as 0xRRGGBB: distinct in 5-6-5 across the
// 64 x 64 picture.
unsigned int SourcePixel(int x, int y) {
  return static_cast<unsigned int>(x * 4) << 16 | static_cast<unsigned int>(y * 4) << 8 | 0xC0;
}

// A 64 x 64 graphic of SourcePixel, with no transparent colour.
int MakeSource() {
  BaseImageRecord image;
  if (CreateBaseImageXRGB8(64, 64, &image) != 0) return -1;
  for (int y = 0; y < 64; y++)
    for (int x = 0; x < 64; x++) {
      const unsigned int c = SourcePixel(x, y);
      SetBaseImagePixelRGBA(&image, x, y, c >> 16, (c >> 8) & 255, c & 255, 255);
    }
  const int handle = MakeGraphFromBaseImages(&image, nullptr, 0);
  ReleaseBaseImage(&image);
  return handle;
}

// The screen after a cleared back buffer and draw().
template <typename Draw>
std::vector<unsigned int> Shot(Draw draw) {
  SetDrawTarget(DRAW_TARGET_BACK_BUFFER);
  SetBlendMode(BLEND_MODE_NONE, 0);
  ClearDrawTarget(nullptr);
  draw();
  Frame frame(kWidth, kHeight);
  std::vector<unsigned int> pixels;
  // The bottom-right corner holds the frame's marker.
  for (int y = 0; y < kHeight - 1; y++)
    for (int x = 0; x < kWidth; x++) pixels.push_back(frame.At(x, y));
  return pixels;
}

// Pixels of two shots more than a few levels apart.
int Differing(const std::vector<unsigned int>& a, const std::vector<unsigned int>& b) {
  int count = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); i++) count += Distance(a[i], b[i]) > 8;
  return count + static_cast<int>(a.size() > b.size() ? a.size() - b.size() : b.size() - a.size());
}

int Lit(const std::vector<unsigned int>& shot) {
  int count = 0;
  for (unsigned int p : shot) count += p != 0;
  return count;
}

class LimitsGraph : public ::testing::Test {
 protected:
  void SetUp() override {
    source_ = MakeSource();
    ASSERT_GT(source_, 0);
  }
  void TearDown() override { DeleteGraphicHandle(source_); }
  int source_ = -1;
};

// A view's size reaching past INT_MAX from a point inside the source is cut
// to what is left of the source, as a size that does not wrap is.
struct ViewCase {
  int x, y, width, height;
  int clippedWidth, clippedHeight;  // -1: refused
};

TEST_F(LimitsGraph, AViewSizePastIntMaxIsClippedToTheSource) {
  const ViewCase cases[] = {
      {10, 10, INT_MAX, INT_MAX, 54, 54}, {0, 0, INT_MAX, 5, 64, 5},        {63, 63, INT_MAX, INT_MAX, 1, 1},
      {1, 2, INT_MAX - 1, 3, 63, 3},      {2, 1, 40, INT_MAX - 1, 40, 63},  {INT_MAX, 0, 1, 1, -1, -1},
      {INT_MIN, 0, INT_MAX, 1, -1, -1},   {0, INT_MIN, 1, INT_MAX, -1, -1}, {64, 0, INT_MAX, 1, -1, -1},
  };
  for (const ViewCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x << ", " << c.y << ", " << c.width << " x " << c.height);
    const int view = CreateDerivedGraph(c.x, c.y, c.width, c.height, source_);
    if (c.clippedWidth < 0) {
      EXPECT_EQ(-1, view);
      continue;
    }
    ASSERT_GT(view, 0);
    int w = 0, h = 0;
    EXPECT_EQ(0, GetGraphicSize(view, &w, &h));
    EXPECT_EQ(c.clippedWidth, w);
    EXPECT_EQ(c.clippedHeight, h);
    const int clipped = CreateDerivedGraph(c.x, c.y, c.clippedWidth, c.clippedHeight, source_);
    ASSERT_GT(clipped, 0);
    const std::vector<unsigned int> expected = Shot([&] { DrawImageAt(100, 50, clipped, 0); });
    const std::vector<unsigned int> drawn = Shot([&] { DrawImageAt(100, 50, view, 0); });
    EXPECT_EQ(c.clippedWidth * c.clippedHeight, Lit(expected));
    EXPECT_EQ(0, Differing(expected, drawn));
    DeleteGraphicHandle(view);
    DeleteGraphicHandle(clipped);
  }
}

TEST_F(LimitsGraph, AStretchedRectangleSizePastIntMaxDrawsTheClippedRectangle) {
  const ViewCase cases[] = {
      {10, 10, INT_MAX, INT_MAX, 54, 54},
      {0, 30, INT_MAX - 1, 20, 64, 20},
      {5, 0, 30, INT_MAX, 30, 64},
  };
  for (const ViewCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x << ", " << c.y << ", " << c.width << " x " << c.height);
    const float x2 = 100.0f + c.clippedWidth, y2 = 50.0f + c.clippedHeight;
    const std::vector<unsigned int> expected = Shot([&] {
      EXPECT_EQ(0, DrawGraphRectStretchedF(100, 50, x2, y2, c.x, c.y, c.clippedWidth, c.clippedHeight, source_, 0));
    });
    const std::vector<unsigned int> drawn = Shot(
        [&] { EXPECT_EQ(0, DrawGraphRectStretchedF(100, 50, x2, y2, c.x, c.y, c.width, c.height, source_, 0)); });
    EXPECT_EQ(c.clippedWidth * c.clippedHeight, Lit(expected));
    EXPECT_EQ(0, Differing(expected, drawn));
  }
}

// Copy rectangles of the target's size that do not lie inside the draw
// target are refused and the target keeps its pixels: ones whose sides
// wrap back to the target's size (x2 - x1 taken in 32 bits; every such
// rectangle has its right side left of its left one), and ones that reach
// past the screen's edges. The same size inside the screen copies its
// white.
TEST_F(LimitsGraph, ACopyRectangleWhoseSidesWrapIsRefused) {
  const int target = MakeBlankGraph(16, 8, 0, 0);
  ASSERT_GT(target, 0);
  const struct {
    RECT r;
    bool copies;
  } cases[] = {
      {{INT_MAX - 15, 0, INT_MIN, 8}, false},
      {{0, INT_MAX - 7, 16, INT_MIN}, false},
      {{INT_MIN, 0, INT_MIN + 16, 8}, false},
      {{INT_MAX - 15, INT_MAX - 7, INT_MIN, INT_MIN}, false},
      {{-8, 0, 8, 8}, false},
      {{0, -4, 16, 4}, false},
      {{10000, 0, 10016, 8}, false},
      {{40, 30, 56, 38}, true},
  };
  const std::vector<unsigned int> before = Shot([&] { DrawImageAt(100, 50, target, 0); });
  ASSERT_EQ(0, Lit(before));
  for (const auto& c : cases) {
    const RECT& r = c.r;
    SCOPED_TRACE(::testing::Message() << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom);
    SetDrawTarget(DRAW_TARGET_BACK_BUFFER);
    DrawRectShape(0, 0, kWidth, kHeight, MakeColorValue(255, 255, 255), 1);
    EXPECT_EQ(c.copies ? 0 : -1, CopyDrawTargetRectToGraph(r.left, r.top, r.right, r.bottom, target));
    const std::vector<unsigned int> after = Shot([&] { DrawImageAt(100, 50, target, 0); });
    EXPECT_EQ(c.copies ? 16 * 8 : 0, Differing(before, after));
  }
  DeleteGraphicHandle(target);
}

// A record a program fills itself: x times the bytes per pixel and y times
// the pitch must stay in the int range, else the pixel would be read at a
// wrapped offset (pixel 1, row 0) rather than where the record says.
struct RecordCase {
  const char* what;
  int width, height, pitch;
  int x, y;                      // the pixel read; for a graphic, the bytes the block holds
  int levels = 0;                // mip levels
  const char* line = kBadPitch;  // the refusal's log line
};

// An ARGB8 record made by the library, whose size, pitch and pixels are
// then the case's; its own pixels go back in before it is released.
class CaseRecord {
 public:
  CaseRecord(const RecordCase& c, void* pixels) {
    made_ = CreateBaseImageARGB8(1, 1, &record_) == 0;
    own_ = record_.pixels;
    record_.width = c.width;
    record_.height = c.height;
    record_.pitch = c.pitch;
    record_.mipLevelCount = c.levels;
    record_.pixels = pixels;
  }
  ~CaseRecord() {
    if (!made_) return;
    record_.pixels = own_;
    record_.width = record_.height = 1;
    record_.pitch = 4;
    record_.mipLevelCount = 0;
    ReleaseBaseImage(&record_);
  }
  bool Made() const { return made_; }
  BaseImageRecord* Record() { return &record_; }

 private:
  BaseImageRecord record_ = {};
  void* own_ = nullptr;
  bool made_ = false;
};

TEST(LimitsBaseImage, APixelOfARecordReachingPastTheIntRangeIsRefused) {
  const RecordCase cases[] = {
      {"x times 4 wraps to 4", INT_MAX, 1, 0x7FFFFFFC, 0x40000001, 0},
      {"y times the pitch wraps to 0", 4, 5, 0x40000000, 0, 4},
      {"the pitch is short of a row", 64, 2, 16, 8, 0},
      {"a negative width", -1, 2, 256, 0, 0, 0, kBadSize},
      {"a second level past the int range", 23000, 23000, 92000, 0, 1, 2, kChainTooLarge},
  };
  std::vector<unsigned int> block(64);
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.what);
    for (size_t i = 0; i < block.size(); i++) block[i] = 0xFF000000u | static_cast<unsigned int>(i * 0x030201);
    CaseRecord record(c, block.data());
    ASSERT_TRUE(record.Made());
    int r = -1, g = -1, b = -1, a = -1;
    const long size = LogSize();
    EXPECT_EQ(-1, GetBaseImagePixelRGBA(record.Record(), c.x, c.y, &r, &g, &b, &a)) << r << " " << g << " " << b;
    EXPECT_EQ(-1, SetBaseImagePixelRGBA(record.Record(), c.x, c.y, 1, 2, 3, 4));
    for (size_t i = 0; i < block.size(); i++)
      EXPECT_EQ(0xFF000000u | static_cast<unsigned int>(i * 0x030201), block[i]) << "pixel " << i;
    ExpectOnlyLine(size, c.line);
  }
}

// A graphic from a record whose rows reach past its pixels (a pitch short of
// a row, whose last row runs off the block; a pitch whose rows lie past the
// int range) is refused with a log line before a row is read.
TEST(LimitsBaseImage, AGraphicFromARecordWhoseRowsLeaveTheIntRangeIsRefused) {
  const RecordCase cases[] = {
      {"the pitch is short of a row", 64, 64, 16, 16 * 64, 0},
      {"the rows lie past the int range", 16, 3, INT_MAX, 4096, 0},
      {"pitch times height passes 2^32", 16, 5, 0x40000000, 4096, 0},
  };
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The block ends where the guard page starts: a read beyond faults.
    test_support::GuardedBytes bytes(static_cast<size_t>(c.x));
    ASSERT_NE(nullptr, bytes.Bytes());
    memset(bytes.Bytes(), 0x80, static_cast<size_t>(c.x));
    CaseRecord record(c, bytes.Bytes());
    ASSERT_TRUE(record.Made());
    const long size = LogSize();
    EXPECT_EQ(-1, MakeGraphFromBaseImages(record.Record(), nullptr, 0));
    ExpectOnlyLine(size, c.line);
  }
}

// Base images and soft images whose pitch or bytes would pass the int range
// are refused; the program goes on.
TEST(LimitsBaseImage, ImagesWhoseBytesPassTheIntRangeAreRefused) {
  const int sizes[][2] = {{INT_MAX, INT_MAX}, {INT_MAX, 1},       {0x40000000, 1}, {0x20000000, 2},
                          {1, INT_MAX},       {0x10000, 0x10000}, {46341, 46341}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(::testing::Message() << s[0] << " x " << s[1]);
    BaseImageRecord image;
    EXPECT_EQ(-1, CreateBaseImageARGB8(s[0], s[1], &image));
    EXPECT_EQ(nullptr, image.pixels);
    EXPECT_EQ(-1, CreateBaseImageXRGB8(s[0], s[1], &image));
    EXPECT_EQ(-1, MakeSoftImage(s[0], s[1], 1));
    EXPECT_EQ(-1, MakeBlankGraph(s[0], s[1], 0, 0));
  }
}

// The screen as the window shows it, after what was presented has arrived.
std::vector<unsigned int> ScreenNow() {
  const DWORD until = GetTickCount() + static_cast<DWORD>(300 * test_support::TimeScale());
  do {
    PumpWindowMessages();
    Sleep(30);
  } while (GetTickCount() < until);
  return public_test::CaptureClientArea(kWidth, kHeight);
}

// A present rectangle reaching 13421774 across maps (times the screen's
// width, 320) to 2^32 + 384 source columns, and one reaching 268435457 down
// (times 240) to 15 x 2^32 + 240 rows: wrapped, the first column or row
// stretched over the window. Neither is stretched; the one across shows
// what a rectangle as far out without the wrap (1000000 across) shows. (The
// rows past 2^24 are beyond what the device's float rectangles hold
// exactly, so the one down is held to no stretch alone.)
struct PresentCase {
  RECT rect, unwrapped;
  bool compare;
};

TEST(LimitsPresent, ARectangleWhoseMappingWrapsIsNotStretched) {
  const auto present = [](const RECT& rect) {
    // A black frame shown whole, then the first column and row red and the
    // rest green, presented through the rectangle.
    SetDrawTarget(DRAW_TARGET_BACK_BUFFER);
    ClearDrawTarget(nullptr);
    Frame shown(kWidth, kHeight);
    SetDrawTarget(DRAW_TARGET_BACK_BUFFER);
    SetBlendMode(BLEND_MODE_NONE, 0);
    DrawRectShape(0, 0, kWidth, kHeight, MakeColorValue(0, 255, 0), 1);
    DrawRectShape(0, 0, 1, kHeight, MakeColorValue(255, 0, 0), 1);
    DrawRectShape(0, 0, kWidth, 1, MakeColorValue(255, 0, 0), 1);
    EXPECT_EQ(0, PresentBackBufferEx(&rect));
    return ScreenNow();
  };
  const PresentCase cases[] = {
      {{0, 0, 13421774, kHeight}, {0, 0, 1000000, kHeight}, true},
      {{0, 0, kWidth, 268435457}, {0, 0, kWidth, 1000000}, false},
  };
  for (const PresentCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rect.right << " x " << c.rect.bottom);
    const std::vector<unsigned int> shown = present(c.rect);
    int red = 0;
    for (int y = 1; y < kHeight; y++)
      for (int x = 1; x < kWidth; x++) red += Distance(shown[static_cast<size_t>(y) * kWidth + x], 0xFF0000) <= 8;
    EXPECT_EQ(0, red) << "the first column or row stretched";
    if (c.compare) EXPECT_EQ(0, Differing(present(c.unwrapped), shown));
  }
}

}  // namespace
}  // namespace limits_test
