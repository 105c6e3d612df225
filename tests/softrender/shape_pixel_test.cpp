// Shape pixel operations, rectangle fill and whole-image fill: read back
// against the stated per-channel results.
#include <vector>

#include "RiRerEziDrawShape.h"
#include "softshape_support.h"

namespace {

// colorType 0 holds 16-bit Pack565 values and 1 holds 32-bit Rgb values. mode, param and bright
// are passed to SetDrawState.
struct OpCase {
  int colorType;
  int mode, param;
  uint32_t bright;
  uint32_t dest, color, expected;
};

// Fills only the middle pixel of a 3x1 image. The untouched neighbours show that the fill stays
// inside its one-pixel rectangle.
uint32_t FillOne(const OpCase& c) {
  TestImage img(3, 1, c.colorType);
  img.Fill(c.dest);
  // The draw state is global, so each case sets it before the fill.
  SetDrawState(c.mode, c.param, c.bright);
  const RECT one{1, 0, 2, 1};
  FillRectMemImg(&img.m, &one, c.color);
  EXPECT_EQ(img.Get(0, 0), c.dest);
  EXPECT_EQ(img.Get(2, 0), c.dest);
  return img.Get(1, 0);
}

class ShapePixel : public SoftShapeTest {};

TEST_F(ShapePixel, OperationTable) {
  const uint32_t W = 0xFFFFFF;
  // Worked values for the tint: a bright of 0xFFFFFE gives 255 * 255 / 256 = 254 on two channels
  // and 255 * 254 / 256 = 253 on the third. In 565, 31 becomes 30 and 63 becomes 62. In mode 3 for
  // 565, 7 - 6 = 1, 20 - 4 = 16 and 10 - 3 = 7. Mode 4 gives 255 * 128 / 256 = 127 and keeps the
  // destination's fourth byte. Mode 11 turns 200 into 100. In mode 10, 0x1234 becomes 0xEDCB, its
  // 16-bit complement.
  const std::vector<OpCase> cases = {
      // Tint: c * b / 256, all three channels as soon as one byte is below 255.
      {1, 0, 255, W, 0, Rgb(255, 255, 255, 0x12), Rgb(255, 255, 255, 0x12)},
      {1, 0, 255, 0xFFFFFE, 0, Rgb(255, 255, 255, 0x12), Rgb(254, 254, 253, 0x12)},
      {0, 0, 255, 0xFFFFFE, 0, Pack565(31, 63, 31), Pack565(30, 62, 30)},
      {1, 0, 255, 0x808080, 0x55000000, Rgb(255, 255, 255), Rgb(127, 127, 127)},
      // Mode 1.
      {1, 1, 255, W, 0x11111111, 0x12345678, 0x12345678},
      {1, 1, 0, W, 0x11111111, 0x12345678, 0x11111111},
      {1, 1, 128, W, Rgb(0, 255, 0, 0x77), Rgb(255, 0, 255), Rgb(127, 127, 127, 0x77)},
      {0, 1, 128, W, 0, Pack565(31, 0, 0), Pack565(15, 0, 0)},
      // Mode 2 and 3 with S = V at p = 255.
      {1, 2, 255, W, Rgb(40, 1, 200, 0x77), Rgb(40, 1, 100), Rgb(80, 1, 255, 0)},
      {1, 2, 255, W, Rgb(250, 1, 10, 0x77), Rgb(10, 1, 20), Rgb(255, 1, 30, 1)},
      {1, 3, 255, W, Rgb(7, 100, 10, 0x77), Rgb(6, 50, 20), Rgb(1, 50, 0, 0)},
      {1, 3, 255, W, Rgb(7, 100, 30, 0x77), Rgb(6, 50, 20), Rgb(1, 51, 10, 0)},
      {0, 2, 255, W, Pack565(20, 40, 30), Pack565(2, 40, 3), Pack565(23, 63, 31)},
      {0, 3, 255, W, Pack565(7, 20, 10), Pack565(6, 4, 3), Pack565(1, 16, 7)},
      {1, 2, 0, W, 0x11111111, Rgb(9, 9, 9), 0x11111111},
      {1, 3, 0, W, 0x11111111, Rgb(9, 9, 9), 0x11111111},
      // Scaled colour from the parameter row.
      {1, 2, 128, W, Rgb(0, 0, 0), Rgb(255, 255, 255), Rgb(128, 128, 128)},
      // Mode 4 multiplies at p = 0; fourth byte stays.
      {1, 4, 0, W, Rgb(255, 255, 255, 0x66), Rgb(128, 128, 128, 0x99), Rgb(127, 127, 127, 0x66)},
      {0, 4, 0, W, Pack565(31, 63, 31), Pack565(31, 63, 31), Pack565(30, 62, 30)},
      // Modes 10 and 11.
      {1, 10, 0, W, Rgb(1, 2, 3, 4), Rgb(9, 9, 9), Rgb(1, 2, 3, 4)},
      {1, 11, 0, W, Rgb(1, 2, 3, 4), Rgb(9, 9, 9), Rgb(1, 2, 3, 4)},
      {1, 10, 255, W, Rgb(0, 0, 0, 0x44), Rgb(0, 0, 0), Rgb(254, 254, 254, 0x44)},
      {0, 10, 255, W, 0, 0x1234, 0xEDCB},
      {1, 11, 255, W, Rgb(200, 200, 200), Rgb(128, 128, 128), Rgb(100, 100, 100)},
      // Modes that draw nothing.
      {1, 7, 255, W, 0x11111111, 0xFFFFFFFF, 0x11111111},
      {1, 12, 255, W, 0x11111111, 0xFFFFFFFF, 0x11111111},
      {1, -1, 255, W, 0x11111111, 0xFFFFFFFF, 0x11111111},
  };
  // The case index is printed so a failing row in the table can be found.
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(FillOne(cases[i]), cases[i].expected) << "case " << i;
}

TEST_F(ShapePixel, OtherColorTypesDrawNothing) {
  // A colorType of 2 makes the fill, the line and both kinds of circle leave every pixel at 0x33.
  TestImage img(4, 4, 2);
  img.Fill(0x33);
  FillRectMemImg(&img.m, nullptr, 0xFF);
  DrawLineMemImg(&img.m, 0, 0, 3, 3, 0xFF);
  DrawCircleMemImg(&img.m, 2, 2, 1, 0xFF, 1);
  DrawCircleMemImg(&img.m, 2, 2, 1, 0xFF, 0);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(img.Get(x, y), 0x33u);
}

class RectFill : public SoftShapeTest {};

TEST_F(RectFill, NullRectangleFillsTheImageInsideTheDrawArea) {
  TestImage img(32, 32, 1);
  // The draw area is wider than the image, so it is cut to 32x32, leaving the region x >= 10, y >=
  // 10.
  SetDrawState(0, 255, 0xFFFFFF, RECT{10, 10, 640, 480});
  FillRectMemImg(&img.m, nullptr, 0xFF00FF00);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) EXPECT_EQ(img.Get(x, y), x >= 10 && y >= 10 ? 0xFF00FF00u : 0u) << x << "," << y;
}

TEST_F(RectFill, ReversedRectangleFillsItsOrderedTwin) {
  TestImage a(48, 48, 1), b(48, 48, 1);
  SetDrawState(2, 100);
  const RECT reversed{30, 40, 10, 20}, ordered{10, 20, 30, 40};
  FillRectMemImg(&a.m, &reversed, Rgb(90, 90, 90));
  FillRectMemImg(&b.m, &ordered, Rgb(90, 90, 90));
  // The fill orders a reversed rectangle for itself and leaves the caller's RECT unchanged.
  EXPECT_EQ(reversed.left, 30);
  EXPECT_EQ(reversed.bottom, 20);
  int filled = 0;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 48; ++x) {
      EXPECT_EQ(a.Get(x, y), b.Get(x, y));
      filled += a.Get(x, y) != 0;
    }
  // The ordered rectangle is 20 by 20, giving 400 pixels. Mode 2 adds a non-zero colour to black,
  // so each filled pixel reads non-zero.
  EXPECT_EQ(filled, 400);
}

TEST_F(RectFill, EmptyOrOutsideRectanglesDrawNothing) {
  TestImage img(16, 16, 1);
  SetDrawState(0, 255, 0xFFFFFF, RECT{0, 0, 16, 16});
  // The rectangles are zero width, zero height, wholly right, ending on the exclusive left edge,
  // and wholly below. None of them touches a pixel.
  const RECT rects[] = {{5, 5, 5, 9}, {3, 7, 9, 7}, {20, 0, 30, 5}, {-9, -9, 0, 16}, {0, 16, 16, 30}};
  for (const RECT& r : rects) FillRectMemImg(&img.m, &r, 0xFFFFFFFF);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) EXPECT_EQ(img.Get(x, y), 0u);
  // Partly outside: only the part inside.
  const RECT part{-5, 12, 3, 40};
  FillRectMemImg(&img.m, &part, 0xFFFFFFFF);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) EXPECT_EQ(img.Get(x, y), x < 3 && y >= 12 ? 0xFFFFFFFFu : 0u);
}

TEST_F(RectFill, OddWidthSixteenBitRowStopsAtItsEnd) {
  TestImage img(9, 3, 0);
  img.Fill(0x1111);
  const RECT r{1, 1, 6, 2};
  // Five 16-bit pixels, an odd count. Pixel 6 and the row above must keep 0x1111.
  FillRectMemImg(&img.m, &r, 0xF81F);
  for (int x = 0; x < 9; ++x) EXPECT_EQ(img.Get(x, 1), x >= 1 && x < 6 ? 0xF81Fu : 0x1111u) << x;
  for (int x = 0; x < 9; ++x) EXPECT_EQ(img.Get(x, 0), 0x1111u);
}

TEST_F(RectFill, ModeZeroWritesTheFourthByteAndTints) {
  TestImage img(4, 4, 1);
  img.Fill(0x77000000);
  // Under the default state the fill stores all four bytes of the colour, including 0xAB.
  FillRectMemImg(&img.m, nullptr, 0xAB102030);
  EXPECT_EQ(img.Get(3, 3), 0xAB102030u);
  SetDrawState(0, 255, 0xFFFF80);
  FillRectMemImg(&img.m, nullptr, Rgb(255, 255, 255));
  // A bright byte of 0x80 gives 255 * 128 / 256 = 127, and the 0xFF bytes give 254.
  EXPECT_EQ(img.Get(0, 0), Rgb(254, 254, 127));
}

TEST_F(RectFill, PalettisedAndAlphaImagesStayInEveryMode) {
  for (int colorType : {0, 1}) {
    // `pal` sets the fourth constructor argument and `alpha` the fifth. Across all seven modes,
    // with colour 0xFFFFFFFF, neither image changes.
    TestImage pal(4, 4, colorType, 1, 0), alpha(4, 4, colorType, 0, 1);
    pal.Fill(0x5A);
    alpha.Fill(0x5A5A5A5A);
    for (int mode : {0, 1, 2, 3, 4, 10, 11}) {
      SetDrawState(mode, 200, 0x808080);
      FillRectMemImg(&pal.m, nullptr, 0xFFFFFFFF);
      FillRectMemImg(&alpha.m, nullptr, 0xFFFFFFFF);
    }
    EXPECT_EQ(pal.Get(2, 2), 0x5Au);
    EXPECT_EQ(alpha.Get(2, 2), colorType == 1 ? 0x5A5A5A5Au : 0x5A5A5A5Au);
  }
}

TEST_F(RectFill, FillsInvalidateRunData) {
  TestImage img(4, 4, 1);
  img.m.header->runDataValid = 1;
  // A fill clears the header's runDataValid flag.
  FillRectMemImg(&img.m, nullptr, 1);
  EXPECT_EQ(img.m.header->runDataValid, 0);
}

TEST_F(RectFill, WholeImageFillIgnoresTheDrawStateAndKeepsIt) {
  TestImage img(20, 10, 1);
  img.Fill(0x01010101);
  // Mode 2 and a one-pixel draw area would limit and change a FillRectMemImg, but here every pixel
  // is set to the plain colour.
  SetDrawState(2, 40, 0x202020, RECT{5, 5, 6, 6});
  FillMemImgWithColor(&img.m, 0xFFFFFFFF);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x) EXPECT_EQ(img.Get(x, y), 0xFFFFFFFFu);
  // The state set before the call is still there afterwards.
  EXPECT_EQ(MemImgDrawState.blendMode, 2);
  EXPECT_EQ(MemImgDrawState.blendParam, 40);
  EXPECT_EQ(MemImgDrawState.drawBright, 0x202020u);
  EXPECT_EQ(MemImgDrawState.drawArea.right, 6);
  TestImage small(7, 3, 0);
  FillMemImgWithColor(&small.m, 0xF81F);
  // On the odd-width 16-bit image, the fill reaches the last pixel of the last row.
  EXPECT_EQ(small.Get(6, 2), 0xF81Fu);
  // Font cache pages carry alpha: cleared whole, alpha included.
  TestImage alpha(5, 5, 1, 0, 1);
  alpha.Fill(0x12345678);
  // Unlike FillRectMemImg, which leaves such images unchanged, this call overwrites all four
  // bytes.
  FillMemImgWithColor(&alpha.m, 0x00FFFFFF);
  EXPECT_EQ(alpha.Get(4, 4), 0x00FFFFFFu);
  TestImage alpha16(5, 5, 0, 0, 1);
  FillMemImgWithColor(&alpha16.m, 0xFFFF);
  EXPECT_EQ(alpha16.Get(4, 4), 0xFFFFu);
}

TEST_F(RectFill, PalettisedDestinationsAreNeverWritten) {
  TestImage pal(8, 8, 1, 1);
  pal.Fill(0x11);
  // The line, both circles and even the whole-image fill leave the palettised destination at 0x11.
  DrawLineMemImg(&pal.m, 0, 0, 8, 8, 0xFFFFFFFF);
  DrawCircleMemImg(&pal.m, 7, 7, 5, 0xFFFFFFFF, 1);
  DrawCircleMemImg(&pal.m, 7, 7, 5, 0xFFFFFFFF, 0);
  FillMemImgWithColor(&pal.m, 0xFFFFFFFF);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(pal.Get(x, y), 0x11u);
}

// --- Lines, circles ----------------------------------------------------------

class ShapeDraw : public SoftShapeTest {};

TEST_F(ShapeDraw, BoxOutlineBlendsEachBorderPixelOnce) {
  TestImage img(10, 10, 1);
  img.Fill(Rgb(10, 10, 10));
  SetDrawState(2, 255, 0xFFFFFF, RECT{0, 0, 10, 10});
  const uint32_t c = Rgb(1, 2, 4);
  // Each record starts where the previous one ends, which is what keeps every corner to one draw.
  const MemImgLineRecord box[4] = {
      {2, 2, 5, 2, c, 255}, {5, 2, 5, 4, c, 255}, {5, 4, 2, 4, c, 255}, {2, 4, 2, 2, c, 255}};
  DrawLineListMemImg(&img.m, box, 4);
  int changed = 0;
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) {
      const bool border = x >= 2 && x <= 5 && y >= 2 && y <= 4 && (x == 2 || x == 5 || y == 2 || y == 4);
      // In mode 2 at p = 255 one addition gives (11, 12, 14). A pixel drawn twice would read (12,
      // 14, 18).
      EXPECT_EQ(img.Get(x, y), border ? Rgb(11, 12, 14) : Rgb(10, 10, 10)) << x << "," << y;
      changed += border;
    }
  EXPECT_EQ(changed, 10);
  // Counts of 0 and -1 draw nothing, so (2,2) still shows a single addition.
  DrawLineListMemImg(&img.m, box, 0);
  DrawLineListMemImg(&img.m, box, -1);
  EXPECT_EQ(img.Get(2, 2), Rgb(11, 12, 14));
}

TEST_F(ShapeDraw, BoxAndTriangleOutlinesChangeEachPixelOnce) {
  TestImage img(16, 16, 1);
  img.Fill(Rgb(10, 10, 10));
  SetDrawState(2, 255, 0xFFFFFF, RECT{0, 0, 16, 16});
  // The second corner is exclusive, so the outline covers x 2..5 and y 2..4 with 10 border pixels.
  // A second draw would give 12 instead of 11.
  EXPECT_EQ(DrawBoxOutlineMemImg(&img.m, 2, 2, 6, 5, Rgb(1, 1, 1)), 0);
  int changed = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const uint32_t v = img.Get(x, y);
      EXPECT_TRUE(v == Rgb(10, 10, 10) || v == Rgb(11, 11, 11)) << x << "," << y;
      changed += v != Rgb(10, 10, 10);
    }
  EXPECT_EQ(changed, 10);
  // Triangle outline: each vertex drawn once, by the line that starts there.
  TestImage tri(16, 16, 1);
  tri.Fill(Rgb(10, 10, 10));
  const POINT p[3] = {{1, 1}, {12, 1}, {1, 12}};
  EXPECT_EQ(DrawTriangleMemImg3(&tri.m, p, Rgb(1, 1, 1), 0, nullptr), 0);
  int outline = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const uint32_t v = tri.Get(x, y);
      EXPECT_TRUE(v == Rgb(10, 10, 10) || v == Rgb(11, 11, 11)) << x << "," << y;
      outline += v != Rgb(10, 10, 10);
    }
  // Each edge is 11 pixels long without its end, so 3 * 11 = 33.
  EXPECT_EQ(outline, 33);
  // Filled: the rasteriser's pixels, once each.
  TestImage filled(16, 16, 1);
  filled.Fill(Rgb(10, 10, 10));
  EXPECT_EQ(DrawTriangleMemImg3(&filled.m, p, Rgb(1, 1, 1), 1, nullptr), 0);
  EXPECT_EQ(filled.Get(1, 1), Rgb(11, 11, 11));
  EXPECT_EQ(filled.Get(5, 5), Rgb(11, 11, 11));
  // The filled rasteriser leaves the vertex (1,12) unchanged while covering (1,1) and (5,5).
  EXPECT_EQ(filled.Get(1, 12), Rgb(10, 10, 10));
}

TEST_F(ShapeDraw, LinesBlendAndTintOncePerLine) {
  TestImage img(10, 10, 0);
  SetDrawState(0, 255, 0x808080, RECT{0, 0, 10, 10});
  DrawLineMemImg(&img.m, 0, 0, 5, 0, 0xFFFF);
  // With a tint of 0x80, 31 gives 15 and 63 gives 31. The end at x = 5 is not drawn.
  for (int x = 0; x < 10; ++x) EXPECT_EQ(img.Get(x, 0), x < 5 ? Pack565(15, 31, 15) : 0u);
  // Mode 1 at p = 0 leaves the destination as it was.
  SetDrawState(1, 0);
  DrawLineMemImg(&img.m, 0, 1, 5, 1, 0xFFFF);
  EXPECT_EQ(img.Get(0, 1), 0u);
}

TEST_F(ShapeDraw, FilledCircleChangesEachPixelOnceInEveryMode) {
  for (int colorType : {0, 1}) {
    for (int mode : {0, 1, 2, 3, 4, 10, 11}) {
      TestImage img(40, 40, colorType);
      const uint32_t bg = colorType == 1 ? Rgb(100, 100, 100, 0x33) : Pack565(12, 30, 12);
      const uint32_t color = colorType == 1 ? Rgb(60, 70, 80) : Pack565(7, 9, 11);
      img.Fill(bg);
      SetDrawState(mode, 37, 0xFFFFFF, RECT{0, 0, 40, 40});
      // The same pixel operation on a one-pixel fill.
      TestImage ref(1, 1, colorType);
      ref.Fill(bg);
      // A one-pixel fill of the same colour in the same state gives the value that a single
      // application produces.
      FillRectMemImg(&ref.m, nullptr, color);
      const uint32_t once = ref.Get(0, 0);
      DrawCircleMemImg(&img.m, 20, 19, 10, color, 1);
      int changed = 0;
      for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
          const uint32_t v = img.Get(x, y);
          if (v != bg) {
            // Every changed pixel must equal one application. A second pass on any pixel would
            // make it differ.
            EXPECT_EQ(v, once) << "mode " << mode << " at " << x << "," << y;
            ++changed;
          }
        }
      // The count is checked only when the operation changes the background. 349 is the size of
      // the radius-10 disc.
      if (once != bg) {
        EXPECT_EQ(changed, 349) << "mode " << mode;
      }
    }
  }
}

TEST_F(ShapeDraw, CircleOutlineBlendsEachPixelOnce) {
  TestImage img(40, 40, 1);
  img.Fill(Rgb(30, 20, 10));
  SetDrawState(2, 255, 0xFFFFFF, RECT{0, 0, 40, 40});
  DrawCircleMemImg(&img.m, 20, 20, 3, Rgb(2, 2, 2), 0);
  int diagonal = 0, single = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) {
      const uint32_t v = img.Get(x, y);
      // In mode 2 one addition gives (32, 22, 12) and two give (34, 24, 14).
      if (v == Rgb(34, 24, 14)) ++diagonal;
      if (v == Rgb(32, 22, 12)) ++single;
    }
  EXPECT_EQ(diagonal, 0);
  // The 16 pixels match the radius-3 plot list. (18,18) is a diagonal point and (17,20) an axis
  // point.
  EXPECT_EQ(single, 16);
  EXPECT_EQ(img.Get(18, 18), Rgb(32, 22, 12));
  EXPECT_EQ(img.Get(17, 20), Rgb(32, 22, 12));
  // r = 0: one addition on the centre; mode 0 writes V.
  DrawCircleMemImg(&img.m, 5, 5, 0, Rgb(2, 2, 2), 0);
  EXPECT_EQ(img.Get(5, 5), Rgb(32, 22, 12));
  SetDrawState(1, 255);
  // Mode 1 at p = 255 stores the colour whole, including its fourth byte.
  DrawCircleMemImg(&img.m, 8, 8, 0, 0xAB010203, 0);
  EXPECT_EQ(img.Get(8, 8), 0xAB010203u);
}

TEST_F(ShapeDraw, FilledCircleRefusesWhenItsWorkMemoryFails) {
  TestImage img(16, 16, 1);
  auto* saved = DiscRowFlagsAlloc;
  // DiscRowFlagsAlloc is swapped for one that returns nullptr. The filled circle then draws
  // nothing, and the original is put back before the second draw.
  DiscRowFlagsAlloc = [](size_t) -> void* { return nullptr; };
  DrawCircleMemImg(&img.m, 8, 8, 4, 0xFFFFFFFF, 1);
  DiscRowFlagsAlloc = saved;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) EXPECT_EQ(img.Get(x, y), 0u);
  DrawCircleMemImg(&img.m, 8, 8, 4, 0xFFFFFFFF, 1);
  // With the allocator restored, the same call fills the centre.
  EXPECT_EQ(img.Get(8, 8), 0xFFFFFFFFu);
}

TEST_F(ShapeDraw, CirclesRefuseModesAndEmptyAreas) {
  TestImage img(16, 16, 1);
  for (int mode : {7, 12}) {
    SetDrawState(mode, 255);
    // Modes 7 and 12 refuse both the filled circle and the outline.
    DrawCircleMemImg(&img.m, 8, 8, 4, 0xFFFFFFFF, 1);
    DrawCircleMemImg(&img.m, 8, 8, 4, 0xFFFFFFFF, 0);
  }
  SetDrawState(1, 0);
  DrawCircleMemImg(&img.m, 8, 8, 4, 0xFFFFFFFF, 1);
  // A zero-width draw area also makes both circles draw nothing.
  SetDrawState(0, 255, 0xFFFFFF, RECT{4, 4, 4, 12});
  DrawCircleMemImg(&img.m, 8, 8, 4, 0xFFFFFFFF, 1);
  DrawCircleMemImg(&img.m, 8, 8, 4, 0xFFFFFFFF, 0);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) EXPECT_EQ(img.Get(x, y), 0u);
}

// A draw area wider than the image is kept inside it.
TEST_F(ShapeDraw, DrawAreaBeyondTheImageIsCutToIt) {
  TestImage img(8, 8, 1);
  TestImage guard(8, 8, 1);
  // The circle, the line and the rectangle all reach past the 8x8 image. The second image,
  // `guard`, must stay all zero.
  SetDrawState(0, 255, 0xFFFFFF, RECT{0, 0, 100, 100});
  DrawCircleMemImg(&img.m, 7, 7, 6, 0xFFFFFFFF, 1);
  DrawLineMemImg(&img.m, 0, 7, 50, 7, 0xFFFFFFFF);
  const RECT r{5, 5, 40, 40};
  FillRectMemImg(&img.m, &r, 0xFFFFFFFF);
  EXPECT_EQ(img.Get(7, 7), 0xFFFFFFFFu);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(guard.Get(x, y), 0u);
}

}  // namespace
