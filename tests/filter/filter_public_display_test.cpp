// Graphic filters and blends through the public calls, on each road: the
// library started on Direct3D (the filter shaders) and in software mode.
// Every call its family refuses returns -1 and leaves the picture alone;
// the RGBA mix in every selector order in one run takes each output
// channel from the channel its selector names; a DownScale of less than one
// block gives 0 and draws nothing; a blend reads its blend graphic one to
// one from the blend position (past its edge Direct3D repeats the edge
// pixels, software refuses); with asynchronous loading
// on (before start-up, and at each filter's first use) the filters give
// the pixels they give with it off.
#include <windows.h>

#include <gtest/gtest.h>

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
