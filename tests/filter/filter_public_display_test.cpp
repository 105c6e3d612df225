// Graphic filters and blends through the public calls, on each road: the
// library started on Direct3D (the filter shaders) and in software mode.
// Every call its family refuses returns -1 and leaves the picture alone;
// the RGBA mix in every selector order in one run takes each output
// channel from the channel its selector names; a DownScale of less than one
// block gives 0 and draws nothing; a blend reads its blend graphic one to
// one from the blend position (past its edge Direct3D repeats the edge
// pixels, software refuses), also from positions next to the int limits,
// which read nothing outside it; with asynchronous loading
// on (before start-up, and at each filter's first use) the filters give
// the pixels they give with it off.
#include <windows.h>

#include <gtest/gtest.h>

#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <functional>
#include <string>

#include "ReReziRader.h"
#include "RiDov.h"
#include "VuViderezaDrawSoft.h"
#include "VuViderezaFilter.h"
#include "VuViderezaGraph.h"
#include "VuViderezaGraphics.h"
#include "ZiDezaru.h"
#include "WindowFixture.h"

namespace {

using PixelFunction = std::function<uint32_t(int, int)>;  // 0xAARRGGBB

constexpr int kSide = 8;

// Pictures whose eight channels differ from each other at every pixel
// (bands 28 apart, the pixel's index within the band).
uint32_t Band(int band, int x, int y) { return static_cast<uint32_t>(band * 28 + 12 + ((x + y * 3) & 15)); }
uint32_t Source(int x, int y) { return Band(5, x, y) << 24 | Band(0, x, y) << 16 | Band(1, x, y) << 8 | Band(2, x, y); }
uint32_t Blend(int x, int y) { return Band(7, x, y) << 24 | Band(3, x, y) << 16 | Band(4, x, y) << 8 | Band(6, x, y); }
uint32_t Picture(int x, int y) {
  const uint32_t r = (x * 29 + y * 7) & 255, g = (y * 31 + x * 5 + 40) & 255, b = (x * y * 9 + 90) & 255;
  return static_cast<uint32_t>(128 + ((x * 13 + y * 17) & 127)) << 24 | r << 16 | g << 8 | b;
}

int Channel(uint32_t v, int shift) { return static_cast<int>((v >> shift) & 255); }

// 64 x 64 pictures of the blend positions: the source bright, the blend
// graphic opaque, darker in every channel, and different at every pixel
// (red and green step 2 a pixel), so that a blend read from the wrong
// place shows.
constexpr int kBlendSide = 64;
uint32_t BlendSource(int x, int y) {
  const uint32_t a = 100 + ((x + 2 * y) & 127), r = 128 + ((3 * x + y) & 127), g = 128 + ((5 * y + 2 * x) & 127);
  return a << 24 | r << 16 | g << 8 | (200 + ((x ^ y) & 31));
}
uint32_t BlendAt(int x, int y) {
  return 0xFF000000u | static_cast<uint32_t>(2 * x) << 16 | static_cast<uint32_t>(2 * y) << 8 |
         static_cast<uint32_t>((x * 7 + y * 13) & 127);
}

// A graphic with an alpha channel from the pixel function, made at once.
int MakeGraph(const PixelFunction& pixel, int side = kSide) {
  const int async = IsASyncLoadEnabled();
  SetASyncLoadEnabled(0);
  BaseImageRecord image = {};
  if (CreateBaseImageARGB8(side, side, &image) != 0) return -1;
  for (int y = 0; y < side; y++)
    for (int x = 0; x < side; x++) {
      const uint32_t p = pixel(x, y);
      SetBaseImagePixelRGBA(&image, x, y, Channel(p, 16), Channel(p, 8), Channel(p, 0), Channel(p, 24));
    }
  const int graphic = MakeGraphFromBaseImages(&image, nullptr, 0);
  ReleaseBaseImage(&image);
  SetASyncLoadEnabled(async);
  return graphic;
}

// Pixels of the graphic differing from `want` by more than `tolerance` in a
// channel; the first few go to `text`.
// A render target with an alpha channel, made at once.
int MakeTarget() {
  const int async = IsASyncLoadEnabled();
  SetASyncLoadEnabled(0);
  const int graphic = MakeBlankGraph(kSide, kSide, 1, 1);
  SetASyncLoadEnabled(async);
  return graphic;
}

int Differences(int graphic, const PixelFunction& want, int tolerance, std::string* text) {
  BaseImageRecord image;
  if (ReadGraphToBaseImage(graphic, &image) != 0) return -1;
  int count = 0;
  for (int y = 0; y < image.height; y++)
    for (int x = 0; x < image.width; x++) {
      const uint32_t got = GetBaseImagePixelARGB8(&image, x, y), w = want(x, y);
      for (int s = 0; s < 32; s += 8) {
        if (abs(Channel(got, s) - Channel(w, s)) > tolerance) {
          if (count++ < 3) {
            char line[64];
            snprintf(line, sizeof line, " (%d,%d) %08X, not %08X", x, y, got, w);
            *text += line;
          }
          break;
        }
      }
    }
  ReleaseBaseImage(&image);
  return count;
}

int DifferencesBetween(int a, int b, std::string* text) {
  BaseImageRecord image;
  if (ReadGraphToBaseImage(b, &image) != 0) return -1;
  const int count = Differences(
      a, [&](int x, int y) { return GetBaseImagePixelARGB8(&image, x, y); }, 0, text);
  ReleaseBaseImage(&image);
  return count;
}

// The road is the parameter: 1 Direct3D, 0 software mode.
class FilterPublicTest : public test_support::DeviceWindowTest, public ::testing::WithParamInterface<int> {
 protected:
  void Start(int asyncBeforeStartUp) {
    ASSERT_EQ(0, SetUseHardwareRendering(GetParam()));
    SetASyncLoadEnabled(asyncBeforeStartUp);
    ASSERT_EQ(0, LibraryStartUp()) << log_.Text();
    ASSERT_EQ(GetParam(), GetUseHardwareRendering());
  }
  void TearDown() override {
    SetASyncLoadEnabled(0);
    DeviceWindowTest::TearDown();
  }
};

std::string RoadName(const ::testing::TestParamInfo<int>& info) { return info.param ? "Direct3D" : "Software"; }

TEST_P(FilterPublicTest, RefusedCallsReturnMinusOneAndLeaveThePicture) {
  Start(0);
  const int blend = MakeGraph(Blend), dead = MakeGraph(Blend), dest = MakeGraph(Blend);
  ASSERT_GE(dest, 0);
  ASSERT_EQ(0, DeleteGraphicHandle(dead));
  struct Case {
    const char* what;
    std::function<int(int g)> call;
  };
  const Case cases[] = {
      {"Level, minimum = maximum", [](int g) { return GraphFilterLevel(g, 100, 100, 100, 0, 255); }},
      {"Level, minimum > maximum", [](int g) { return GraphFilterLevel(g, 200, 100, 100, 0, 255); }},
      {"Level, both above 255", [](int g) { return GraphFilterLevel(g, 300, 400, 100, 0, 255); }},
      {"Level, both below 0", [](int g) { return GraphFilterLevel(g, -20, -5, 100, 0, 255); }},
      {"BrightClip, comparison 3", [](int g) { return GraphFilterBrightClip(g, 3, 100, 0, 0, 0); }},
      {"BrightClip, comparison 0 with fill", [](int g) { return GraphFilterBrightClip(g, 0, 100, 1, 0, 255); }},
      {"GradientMap, deleted gradient", [&](int g) { return GraphFilterGradientMap(g, dead, 0); }},
      {"GradientMap, no gradient", [](int g) { return GraphFilterGradientMap(g, -1, 1); }},
      {"Mono, deleted graphic", [&](int) { return GraphFilterMono(dead, 10, 10); }},
      {"DownScale, deleted destination", [&](int g) { return GraphFilterDownScale(g, dead, 2); }},
      {"blend, deleted blend graphic", [&](int g) { return GraphBlend(g, dead, g, 255, GRAPH_BLEND_NORMAL); }},
      {"blend, type 17", [&](int g) { return GraphBlend(g, blend, g, 255, 17); }},
      {"blend, type -1", [&](int g) { return GraphBlend(g, blend, g, 255, -1); }},
      {"blend, RGBA mix without selectors", [&](int g) { return GraphBlend(g, blend, g, 255, 1); }},
      {"RGBA mix, deleted blend graphic", [&](int g) { return GraphBlendRgbaMix(g, dead, g, 0, 1, 2, 3); }},
      {"blend rectangle, empty", [&](int g) { return GraphBlendRect(g, 3, 0, 3, 8, blend, 0, 0, g, 0, 0, 255, 0); }},
  };
  for (const Case& c : cases) {
    const int g = MakeGraph(Picture);
    ASSERT_GE(g, 0);
    EXPECT_EQ(-1, c.call(g)) << c.what;
    std::string text;
    EXPECT_EQ(0, Differences(g, Picture, 0, &text)) << c.what << text;
    EXPECT_EQ(0, DeleteGraphicHandle(g));
  }
  // The destination of the refused DownScale is untouched too.
  std::string text;
  EXPECT_EQ(0, Differences(dest, Blend, 0, &text)) << text;
  DeleteGraphicHandle(blend);
  DeleteGraphicHandle(dest);
}

// The blend graphic read one to one from the blend position: every pixel of
// the result is the mode's value of the source pixel and the blend pixel
// there (at full ratio over an opaque blend graphic, Normal gives the blend
// colours, Difference max(0, source - blend), both the source's alpha), the
// rest of the destination as it was. Where the rectangle read from the
// blend graphic passes its edge, Direct3D repeats the edge pixels and the
// software renderer refuses the call, leaving the destination.
TEST_P(FilterPublicTest, BlendsReadTheBlendGraphicFromTheBlendPosition) {
  Start(0);
  const int source = MakeGraph(BlendSource, kBlendSide), blend = MakeGraph(BlendAt, kBlendSide);
  const int small = MakeGraph(BlendAt, kBlendSide / 2);
  ASSERT_GE(source, 0);
  ASSERT_GE(blend, 0);
  ASSERT_GE(small, 0);
  struct Case {
    const char* what;
    int type;
    int blendSide;  // 32: GraphBlend of the whole source with the small blend graphic
    int x1, y1, x2, y2, blendX, blendY, destX, destY;
    bool softwareRefuses;
  };
  const Case cases[] = {
      {"Normal, blend from (16, 16)", GRAPH_BLEND_NORMAL, 64, 8, 8, 40, 40, 16, 16, 24, 24, false},
      {"Difference, blend from (16, 16)", GRAPH_BLEND_DIFFERENCE, 64, 8, 8, 40, 40, 16, 16, 24, 24, false},
      {"Normal, blend from (48, 48), past the edge", GRAPH_BLEND_NORMAL, 64, 8, 8, 40, 40, 48, 48, 24, 24, true},
      {"whole 64 x 64 source, 32 x 32 blend graphic", GRAPH_BLEND_NORMAL, 32, 0, 0, 64, 64, 0, 0, 0, 0, true},
  };
  const bool software = GetParam() == 0;
  for (const Case& c : cases) {
    const int dest = MakeGraph(Picture, kBlendSide);
    ASSERT_GE(dest, 0);
    const int result = c.blendSide == kBlendSide ? GraphBlendRect(source, c.x1, c.y1, c.x2, c.y2, blend, c.blendX,
                                                                  c.blendY, dest, c.destX, c.destY, 255, c.type)
                                                 : GraphBlend(source, small, dest, 255, c.type);
    const bool refused = software && c.softwareRefuses;
    EXPECT_EQ(refused ? -1 : 0, result) << c.what;
    auto want = [&](int x, int y) {
      const int i = x - c.destX, j = y - c.destY;
      if (refused || i < 0 || j < 0 || i >= c.x2 - c.x1 || j >= c.y2 - c.y1) return Picture(x, y);
      const uint32_t s = BlendSource(c.x1 + i, c.y1 + j);
      const int bx = c.blendX + i, by = c.blendY + j, last = c.blendSide - 1;
      const uint32_t b = BlendAt(bx < last ? bx : last, by < last ? by : last);
      uint32_t out = s & 0xFF000000u;
      for (int shift = 0; shift < 24; shift += 8) {
        const int sc = Channel(s, shift), bc = Channel(b, shift);
        const int f = c.type == GRAPH_BLEND_NORMAL ? bc : sc > bc ? sc - bc : 0;
        out |= static_cast<uint32_t>(f) << shift;
      }
      return out;
    };
    std::string text;
    EXPECT_EQ(0, Differences(dest, want, software ? 0 : 2, &text)) << c.what << text;
    DeleteGraphicHandle(dest);
  }
  DeleteGraphicHandle(source);
  DeleteGraphicHandle(blend);
  DeleteGraphicHandle(small);
}

// Blend positions, rectangles and destinations next to INT_MAX and INT_MIN
// over 1024 x 1024 graphics, where a read from a wrapped position lands far
// outside the blend graphic. The rectangle is clipped as the entry clips it,
// counted in 64 bits here: what is left is blended from the blend graphic at
// the moved blend position, whose edge Direct3D repeats; the software
// renderer refuses (-1) a blend rectangle that is not inside the blend
// graphic, leaving the destination, and logs it. A call clipped to nothing
// gives 0 and draws nothing. No call leaves a memory block behind. A
// Direct3D device without usable shaders blends on the software road and
// refuses the same calls.
TEST_P(FilterPublicTest, BlendPositionsNextToTheIntLimitsReadNothingOutsideTheBlendGraphic) {
  Start(0);
  constexpr int kBig = 1024;
  const auto big = [](int x, int y) {
    return 0xFF000000u | static_cast<uint32_t>((x * 5 + y) & 255) << 16 |
           static_cast<uint32_t>((y * 3 + x * 7) & 255) << 8 | static_cast<uint32_t>((x ^ (y * 11)) & 255);
  };
  const int source = MakeGraph(BlendSource, kBig), blend = MakeGraph(big, kBig);
  ASSERT_GE(source, 0);
  ASSERT_GE(blend, 0);
  struct Case {
    const char* what;
    int x1, y1, x2, y2, blendX, blendY, destX, destY;
  };
  const Case cases[] = {
      {"blend x INT_MAX", 0, 0, kBig, kBig, INT_MAX, 0, 0, 0},
      {"blend x INT_MAX - 3", 0, 0, kBig, kBig, INT_MAX - 3, 0, 0, 0},
      {"blend x INT_MAX - 600", 0, 0, kBig, kBig, INT_MAX - 600, 0, 0, 0},
      {"blend y INT_MAX", 0, 0, kBig, kBig, 0, INT_MAX, 0, 0},
      {"blend y INT_MAX - 10", 0, 0, kBig, kBig, 0, INT_MAX - 10, 0, 0},
      {"blend y INT_MAX - 500", 0, 0, kBig, kBig, 0, INT_MAX - 500, 0, 0},
      {"blend x INT_MIN", 0, 0, kBig, kBig, INT_MIN, 0, 0, 0},
      {"blend y INT_MIN + 7", 0, 0, kBig, kBig, 0, INT_MIN + 7, 0, 0},
      {"source x -5, blend x INT_MAX", -5, 0, kBig, kBig, INT_MAX, 0, 0, 0},
      {"destination x -5, blend x INT_MAX - 2", 0, 0, kBig, kBig, INT_MAX - 2, 0, -5, 0},
      {"destination y -8, blend y INT_MIN", 0, 0, kBig, kBig, 0, INT_MIN, 0, -8},
      {"source x INT_MIN", INT_MIN, 0, kBig, kBig, 0, 0, 0, 0},
      {"source y INT_MIN + 1 to INT_MAX", 0, INT_MIN + 1, kBig, INT_MAX, 0, 0, 0, 0},
      {"source to INT_MAX, blend from (0, 0)", 0, 0, INT_MAX, INT_MAX, 0, 0, 0, 0},
      {"destination x INT_MIN", 0, 0, kBig, kBig, 0, 0, INT_MIN, 0},
      {"destination y INT_MIN + 1", 0, 0, kBig, kBig, 0, 0, 0, INT_MIN + 1},
      {"destination x INT_MAX", 0, 0, kBig, kBig, 0, 0, INT_MAX, 0},
      {"destination (-600, -600), blend (INT_MAX, INT_MAX)", 0, 0, kBig, kBig, INT_MAX, INT_MAX, -600, -600},
  };
  // A first blend makes what the road keeps between calls (shaders, work targets).
  {
    const int dest = MakeGraph(Picture, kBig);
    ASSERT_EQ(0, GraphBlendRect(source, 0, 0, kBig, kBig, blend, 0, 0, dest, 0, 0, 255, GRAPH_BLEND_NORMAL));
    DeleteGraphicHandle(dest);
  }
  for (int shaders = GetParam(); shaders >= 0; shaders--) {
    // The Direct3D road once more with its shaders unusable: the software road.
    const int savedShaders = GraphicsSystem.shadersUsable;
    if (GetParam() == 1 && shaders == 0) GraphicsSystem.shadersUsable = 0;
    const bool software = GetParam() == 0 || shaders == 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (GetParam() == 1 && shaders == 0 ? ", Direct3D without shaders" : ""));
      // The entry's clipping in 64 bits.
      int64_t x1 = c.x1, y1 = c.y1, x2 = c.x2, y2 = c.y2, bx = c.blendX, by = c.blendY, dx = c.destX, dy = c.destY;
      if (x1 < 0) dx -= x1, bx -= x1, x1 = 0;
      if (y1 < 0) dy -= y1, by -= y1, y1 = 0;
      if (dx < 0) x1 -= dx, bx -= dx, dx = 0;
      if (dy < 0) y1 -= dy, by -= dy, dy = 0;
      x2 = x2 < kBig ? x2 : kBig;
      y2 = y2 < kBig ? y2 : kBig;
      int64_t w = x2 - x1, h = y2 - y1;
      w = w < kBig - dx ? w : kBig - dx;
      h = h < kBig - dy ? h : kBig - dy;
      const bool nothing = w < 1 || h < 1 || dx >= kBig || dy >= kBig;
      const bool inside = bx >= 0 && by >= 0 && bx + w <= kBig && by + h <= kBig;
      const bool refused = !nothing && software && !inside;
      const int dest = MakeGraph(Picture, kBig);
      ASSERT_GE(dest, 0);
      const int blocks = GetAllocCount();
      const size_t logged = log_.Text().size();
      const int result = GraphBlendRect(source, c.x1, c.y1, c.x2, c.y2, blend, c.blendX, c.blendY, dest, c.destX,
                                        c.destY, 255, GRAPH_BLEND_NORMAL);
      EXPECT_EQ(blocks, GetAllocCount()) << "memory blocks left";
      EXPECT_EQ(refused ? -1 : 0, result);
      if (refused) {
        EXPECT_NE(std::string::npos, log_.Text().find("ブレンドグラフィックの外にはみ出しています", logged))
            << log_.Text().substr(logged);
      }
      auto want = [&](int x, int y) {
        const int64_t i = x - dx, j = y - dy;
        if (nothing || refused || i < 0 || j < 0 || i >= w || j >= h) return Picture(x, y);
        const int64_t px = bx + i, py = by + j;
        const int ex = static_cast<int>(px < 0 ? 0 : px >= kBig ? kBig - 1 : px);
        const int ey = static_cast<int>(py < 0 ? 0 : py >= kBig ? kBig - 1 : py);
        const uint32_t s = BlendSource(static_cast<int>(x1 + i), static_cast<int>(y1 + j));
        return (s & 0xFF000000u) | (big(ex, ey) & 0xFFFFFFu);
      };
      std::string text;
      EXPECT_EQ(0, Differences(dest, want, software ? 0 : 2, &text)) << text;
      DeleteGraphicHandle(dest);
    }
    GraphicsSystem.shadersUsable = savedShaders;
  }
  DeleteGraphicHandle(source);
  DeleteGraphicHandle(blend);
}

// A DownScale of an area smaller than its divisor has no output pixel: 0
// and the destination as it was, in place or into another graphic, plain
// graphics and render targets, on either road.
TEST_P(FilterPublicTest, ADownScaleOfLessThanOneBlockGivesZeroAndKeepsTheDestination) {
  Start(0);
  // Render targets filled with one colour each (0xAARRGGBB).
  const uint32_t kFill = 0x4D0AC81E, kOtherFill = 0x9C3C5A78;
  auto filled = [](int side, uint32_t c) {
    const int async = IsASyncLoadEnabled();
    SetASyncLoadEnabled(0);
    const int g = MakeBlankGraph(side, side, 1, 1);
    SetASyncLoadEnabled(async);
    if (g >= 0 && FillGraphWithColor(g, Channel(c, 16), Channel(c, 8), Channel(c, 0), Channel(c, 24), 0) != 0) {
      DeleteGraphicHandle(g);
      return -1;
    }
    return g;
  };
  struct Case {
    const char* what;
    int side, divisor;
    bool inPlace, renderTargets;
  } cases[] = {
      {"3 x 3 by 4, in place", 3, 4, true, false},
      {"1 x 1 by 2, in place", 1, 2, true, false},
      {"7 x 7 by 8, in place", 7, 8, true, false},
      {"3 x 3 by 4, into another graphic", 3, 4, false, false},
      {"3 x 3 by 4, a render target in place", 3, 4, true, true},
      {"5 x 5 by 8, a render target in place", 5, 8, true, true},
      {"3 x 3 by 4, into a render target", 3, 4, false, true},
  };
  for (const Case& c : cases) {
    const PixelFunction source = c.renderTargets ? PixelFunction([&](int, int) { return kFill; }) : Picture;
    const PixelFunction other = c.renderTargets ? PixelFunction([&](int, int) { return kOtherFill; }) : Blend;
    const int g = c.renderTargets ? filled(c.side, kFill) : MakeGraph(Picture, c.side);
    const int dest = c.renderTargets ? filled(kSide, kOtherFill) : MakeGraph(Blend);
    ASSERT_GE(g, 0) << c.what;
    ASSERT_GE(dest, 0) << c.what;
    EXPECT_EQ(0, GraphFilterDownScale(g, c.inPlace ? g : dest, c.divisor)) << c.what;
    std::string text;
    EXPECT_EQ(0, Differences(g, source, 0, &text)) << c.what << text;
    text.clear();
    EXPECT_EQ(0, Differences(dest, other, 0, &text)) << c.what << text;
    DeleteGraphicHandle(g);
    DeleteGraphicHandle(dest);
  }
}

// Every one of the 8^4 selector orders, one after the other in one run, so
// that the shaders of the table, of each formatted file and the base
// shader are all loaded and each order must find its own.
TEST_P(FilterPublicTest, RgbaMixTakesEachChannelItsSelectorNamesInEveryOrder) {
  Start(0);
  const int source = MakeGraph(Source), blend = MakeGraph(Blend), dest = MakeTarget();
  ASSERT_GE(source, 0);
  ASSERT_GE(blend, 0);
  ASSERT_GE(dest, 0);
  // Selector k names source red, green, blue, alpha (0-3) or the blend
  // graphic's (4-7).
  const int shiftOf[4] = {16, 8, 0, 24};
  auto channel = [&](int selector, int x, int y) {
    return Channel(selector < 4 ? Source(x, y) : Blend(x, y), shiftOf[selector & 3]);
  };
  int wrongOrders = 0;
  for (int order = 0; order < 8 * 8 * 8 * 8; order++) {
    const int r = order >> 9, g = (order >> 6) & 7, b = (order >> 3) & 7, a = order & 7;
    ASSERT_EQ(0, GraphBlendRgbaMix(source, blend, dest, r, g, b, a)) << r << g << b << a;
    std::string text;
    const int wrong = Differences(
        dest,
        [&](int x, int y) {
          return static_cast<uint32_t>(channel(a, x, y)) << 24 | channel(r, x, y) << 16 | channel(g, x, y) << 8 |
                 channel(b, x, y);
        },
        2, &text);
    if (wrong != 0 && wrongOrders++ < 8) {
      ADD_FAILURE() << "selectors " << r << g << b << a << ":" << text;
    }
  }
  EXPECT_EQ(0, wrongOrders);
  DeleteGraphicHandle(source);
  DeleteGraphicHandle(blend);
  DeleteGraphicHandle(dest);
}

// Asynchronous loading switched on before start-up and left on: each
// filter's first use (its shaders made then) gives the pixels of a later
// call with asynchronous loading off.
TEST_P(FilterPublicTest, AsynchronousLoadingGivesTheSamePixels) {
  Start(1);
  if (GetParam() == 1) {
    EXPECT_EQ(1, FilterShadersExact) << "the start-up self-test";
  }
  const unsigned int dark = MakeColorValue(20, 40, 60), bright = MakeColorValue(240, 200, 180);
  const int gradient = MakeGraph(Blend);
  ASSERT_GE(gradient, 0);
  struct Case {
    const char* what;
    std::function<int(int g, int dest)> call;
  };
  const Case cases[] = {
      {"Mono", [](int g, int) { return GraphFilterMono(g, -60, 90); }},
      {"Gauss 8", [](int g, int) { return GraphFilterGauss(g, 8, 300); }},
      {"Gauss 16", [](int g, int) { return GraphFilterGauss(g, 16, 900); }},
      {"DownScale", [](int g, int d) { return GraphFilterDownScale(g, d, 2); }},
      {"BrightClip", [&](int g, int) { return GraphFilterBrightClip(g, 5, 120, 1, bright, 128); }},
      {"Hsb relative", [](int g, int) { return GraphFilterHsb(g, 0, 70, 40, 20); }},
      {"Hsb absolute", [](int g, int) { return GraphFilterHsb(g, 1, 200, -30, -10); }},
      {"Invert", [](int g, int) { return GraphFilterInvert(g); }},
      {"Level", [](int g, int) { return GraphFilterLevel(g, 30, 220, 150, 10, 240); }},
      {"TwoColor", [&](int g, int) { return GraphFilterTwoColor(g, 120, dark, 255, bright, 128); }},
      {"GradientMap", [&](int g, int) { return GraphFilterGradientMap(g, gradient, 0); }},
      {"PremultipliedAlpha", [](int g, int) { return GraphFilterPremultipliedAlpha(g); }},
      {"InterpolatedAlpha", [](int g, int) { return GraphFilterInterpolatedAlpha(g); }},
      {"blend Screen", [&](int g, int) { return GraphBlend(g, gradient, g, 200, GRAPH_BLEND_SCREEN); }},
      {"RGBA mix, table", [&](int g, int) { return GraphBlendRgbaMix(g, gradient, g, 2, 0, 1, 3); }},
      {"RGBA mix, file", [&](int g, int) { return GraphBlendRgbaMix(g, gradient, g, 1, 1, 1, 6); }},
      {"RGBA mix, base", [&](int g, int) { return GraphBlendRgbaMix(g, gradient, g, 5, 3, 0, 6); }},
  };
  for (const Case& c : cases) {
    int results[2];
    for (int async = 1; async >= 0; async--) {
      const int g = MakeGraph(Picture), dest = MakeTarget();
      ASSERT_GE(g, 0);
      ASSERT_GE(dest, 0);
      SetASyncLoadEnabled(async);
      EXPECT_EQ(0, c.call(g, dest)) << c.what << (async ? " (asynchronous)" : "");
      SetASyncLoadEnabled(1);
      const bool intoDest = c.what == std::string("DownScale");
      results[async] = intoDest ? dest : g;
      DeleteGraphicHandle(intoDest ? g : dest);
    }
    std::string text;
    EXPECT_EQ(0, DifferencesBetween(results[1], results[0], &text)) << c.what << text;
    // Not a copy of the picture: the filter ran.
    text.clear();
    EXPECT_NE(0, Differences(results[0], Picture, 2, &text)) << c.what;
    DeleteGraphicHandle(results[0]);
    DeleteGraphicHandle(results[1]);
  }
  DeleteGraphicHandle(gradient);
}

INSTANTIATE_TEST_SUITE_P(Roads, FilterPublicTest, ::testing::Values(1, 0), RoadName);

}  // namespace
