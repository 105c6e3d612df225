// Movie graphics in software mode, built twice: on a 16-bit and on a 32-bit
// screen (MOVIE_SOFT_BITS). A Theora clip loaded as a graphic plays on an
// injected clock and is drawn every frame with the transparency flag, at
// its own size and turned a quarter (the turned draw reads the bounds of
// the pixels that show, which the frame written since must renew); each
// drawn picture, read from the software screen, is the due frame, its
// colours from the clip's planes by the BT.601 formula, its black the
// background. A clip of two halves shows its left half with the right
// half as alpha over the background. Deleting the graphic leaves no handle
// or memory block behind.
#include <windows.h>

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "MovieFixtures.h"
#include "RiDov.h"
#include "RiRerEzi.h"
#include "VeRavoro.h"
#include "VuViderezaDevice.h"
#include "VuViderezaGraph.h"
#include "VuViderezaGraphicsSoftware.h"
#include "WindowFixture.h"
#include "ZiDezaru.h"

using movie_test::FixturePath;

namespace {

constexpr int kBits = MOVIE_SOFT_BITS;
constexpr int kWidth = 640, kHeight = 480;
constexpr uint32_t kBackground = 0x2850A0;  // exact in 5-6-5
constexpr double kPi = 3.14159265358979323846;
// Where the graphic is drawn at its own size, and the turned draw's square.
constexpr int kLeft = 16, kTop = 16, kTurnedLeft = 200, kTurnedTop = 16;
// A channel's step on the screen (5-6-5 or 8 bits each).
constexpr int kStep[3] = {kBits == 16 ? 8 : 1, kBits == 16 ? 4 : 1, kBits == 16 ? 8 : 1};

int64_t FakeNow = 0;
int64_t FakeClock() { return FakeNow; }
const int64_t kStart = 1000000000;

int Clamp(double v) { return v < 0 ? 0 : v > 255 ? 255 : static_cast<int>(v + 0.5); }

// A decoded pixel as 0xRRGGBB (BT.601, studio range).
uint32_t Rgb(int y, int u, int v) {
  const double l = 1.164 * (y - 16);
  return static_cast<uint32_t>(Clamp(l + 1.596 * (v - 128))) << 16 |
         static_cast<uint32_t>(Clamp(l - 0.391 * (u - 128) - 0.813 * (v - 128))) << 8 |
         static_cast<uint32_t>(Clamp(l + 2.018 * (u - 128)));
}

// `color` over the background with alpha a (0..255).
uint32_t Over(uint32_t color, int a) {
  uint32_t out = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const int c = (color >> shift) & 255, b = (kBackground >> shift) & 255;
    out |= static_cast<uint32_t>(Clamp((c * a + b * (255 - a)) / 255.0)) << shift;
  }
  return out;
}

// bands.ogv (make_fixtures.sh): frame n has rows below 16 (n + 1) in luma
// 60 + 20 n, left half Cb 90 / Cr 170, right half Cb 166 / Cr 86; black
// (the transparent colour) below.
uint32_t BandsPixel(int n, int x, int y) {
  if (y >= 16 * (n + 1)) return kBackground;
  return x < 64 ? Rgb(60 + 20 * n, 90, 170) : Rgb(60 + 20 * n, 166, 86);
}

// halves.ogv: the left half (120, 80, 176) with the right half as alpha,
// white (235) in quadrant n of frame n, black elsewhere.
uint32_t HalvesPixel(int n, int x, int y) {
  const int quadrant = (x >= 32 ? 1 : 0) + (y >= 32 ? 2 : 0);
  return quadrant == n ? Over(Rgb(120, 80, 176), (Rgb(235, 128, 128) >> 16) & 255) : kBackground;
}

struct Clip {
  const char* file;
  int rightHalfAlpha;
  int frames;
  int side;  // of the square graphic
  uint32_t (*pixel)(int frame, int x, int y);
};

// The same colour within the formula's rounding (3 levels); on a 16-bit
// screen each channel may also lose up to two of its steps, one to the
// conversion and one to the alpha blend (both cut).
bool Near(uint32_t got, uint32_t want) {
  for (int c = 0; c < 3; c++) {
    const int g = (got >> (16 - 8 * c)) & 255, w = (want >> (16 - 8 * c)) & 255;
    const int below = kStep[c] == 1 ? 3 : 2 * kStep[c] + 1;
    if (g - w > 3 || w - g > below) return false;
  }
  return true;
}

class MovieSoftTest : public test_support::DeviceWindowTest {
 protected:
  void SetUp() override {
    DeviceWindowTest::SetUp();
    ASSERT_EQ(0, SetScreenMode(kWidth, kHeight, kBits, 0));
    ASSERT_EQ(0, SetUseHardwareRendering(0));
    ASSERT_EQ(0, LibraryStartUp()) << log_.Text();
    ASSERT_EQ(0, DeviceLayer.hardware);
    ASSERT_EQ(kBits, GetColorBitDepth());
    ASSERT_EQ(0, SetDrawTarget(DRAW_TARGET_BACK_BUFFER));
    ASSERT_EQ(0, SetBlendMode(BLEND_MODE_NONE, 0));
    ASSERT_EQ(0, SetBackgroundColor(kBackground >> 16, (kBackground >> 8) & 255, kBackground & 255));
    FakeNow = kStart;
    SetMovieClockSource(FakeClock);
    graphs_ = HandleManagers[HANDLETYPE_GRAPH].count;
    blocks_ = GetAllocCount();
  }
  void TearDown() override {
    SetMovieClockSource(nullptr);
    DeviceWindowTest::TearDown();
  }
  // The software screen's pixel as 0xRRGGBB (5-6-5 widened by shifts).
  static uint32_t ScreenPixel(int x, int y) {
    const uint8_t* row = SoftwareScreenImage.pixels + static_cast<size_t>(y) * SoftwareScreenImage.header->pitch;
    if (kBits == 32) {
      uint32_t v;
      memcpy(&v, row + 4 * x, 4);
      return v & 0xFFFFFF;
    }
    uint16_t v;
    memcpy(&v, row + 2 * x, 2);
    return static_cast<uint32_t>(v >> 11) << 19 | static_cast<uint32_t>((v >> 5) & 63) << 10 |
           static_cast<uint32_t>(v & 31) << 3;
  }
  // The frame the square at (left, top) shows (turned: picture pixel (x, y)
  // at (side - 1 - y, x)), or -1 when it is none of the clip's frames; then
  // `why` tells the first pixel that differs from frame `want`.
  static int ShownFrame(const Clip& clip, int left, int top, bool turned, int want, std::string* why) {
    for (int n = 0; n < clip.frames; n++) {
      bool same = true;
      for (int y = 0; y < clip.side && same; y++)
        for (int x = 0; x < clip.side && same; x++) {
          const int sx = turned ? left + clip.side - 1 - y : left + x, sy = turned ? top + x : top + y;
          const uint32_t got = ScreenPixel(sx, sy), expected = clip.pixel(n, x, y);
          same = Near(got, expected);
          if (!same && n == want && why->empty()) {
            char text[96];
            snprintf(text, sizeof text, "(%d, %d) is %06X, frame %d has %06X", x, y, got, n, expected);
            *why = text;
          }
        }
      if (same) return n;
    }
    return -1;
  }
  // Loads the clip as a graphic (two halves: through the load settings'
  // movie word), plays it and draws it at each frame's time, at its own
  // size and turned; the pictures are its frames in order. Then the graphic
  // is deleted with its movie.
  void ExpectFramesDrawnInOrder(const Clip& clip) {
    const std::string path = FixturePath(clip.file);
    GraphLoadSettings settings;
    SnapshotGraphLoadSettings(&settings);
    settings.movieRightHalfAlpha = 1;
    const int g = clip.rightHalfAlpha ? LoadGraphWithSettings(&settings, path.c_str(), 0)
                                      : LoadImageGraph(path.c_str());
    ASSERT_GE(g, 0) << log_.Text();
    int w = 0, h = 0;
    ASSERT_EQ(0, GetGraphicSize(g, &w, &h));
    ASSERT_EQ(clip.side, w);
    ASSERT_EQ(clip.side, h);
    EXPECT_EQ(1, HandleManagers[HANDLETYPE_MOVIE].count);
    std::vector<int> atOwnSize, turned, expected;
    std::string why;
    // Frame 0 before playing, then each frame in the middle of its time.
    for (int k = -1; k < clip.frames; k++) {
      if (k == 0) ASSERT_EQ(0, PlayMovieGraph(g, 1));
      FakeNow = kStart + (k < 0 ? 0 : (k * 1000000 + 500000) / 30);
      ASSERT_EQ(0, ClearDrawTarget(nullptr));
      ASSERT_EQ(0, DrawImageAt(kLeft, kTop, g, 1));
      ASSERT_EQ(0,
                DrawImageRotated(kTurnedLeft + clip.side / 2.0f, kTurnedTop + clip.side / 2.0f, 1.0, kPi / 2, g, 1, 0));
      const int want = k < 0 ? 0 : k;
      atOwnSize.push_back(ShownFrame(clip, kLeft, kTop, false, want, &why));
      turned.push_back(ShownFrame(clip, kTurnedLeft, kTurnedTop, true, want, &why));
      expected.push_back(want);
      EXPECT_EQ(kBackground, ScreenPixel(kLeft - 1, kTop)) << "outside the graphic";
      EXPECT_TRUE(Near(ScreenPixel(kLeft + clip.side, kTop + clip.side - 1), kBackground)) << "outside the graphic";
    }
    EXPECT_EQ(expected, atOwnSize) << why;
    EXPECT_EQ(expected, turned) << why;
    EXPECT_EQ(0, DeleteGraphicHandle(g));
    EXPECT_EQ(0, HandleManagers[HANDLETYPE_MOVIE].count);
    EXPECT_EQ(graphs_, HandleManagers[HANDLETYPE_GRAPH].count);
    EXPECT_EQ(blocks_, GetAllocCount());
  }
  int graphs_ = 0, blocks_ = 0;
};

TEST_F(MovieSoftTest, TheDrawnPicturesAreTheFramesInOrder) {
  ExpectFramesDrawnInOrder({"bands.ogv", 0, 8, 128, BandsPixel});
}

TEST_F(MovieSoftTest, TwoHalvesAreDrawnWithTheRightHalfAsAlpha) {
  ExpectFramesDrawnInOrder({"halves.ogv", 1, 4, 64, HalvesPixel});
}

}  // namespace
