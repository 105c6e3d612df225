// Graphics on the real device (Wine over Mesa, the harness's Xvfb) read back
// against the pixels they were made from: a picture split into square
// textures for a square-only device, a rectangle of a graphic drawn
// stretched into float rectangles, and a cube render target drawn face by
// face, through a switch back to the screen and a device rebuild.
#include <windows.h>

#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>

#include <vector>

#include "DeviceTestImages.h"
#include "RaRadara.h"
#include "ReReziRader.h"
#include "RiDov.h"
#include "VeRavoro.h"
#include "VuViderezaDevice.h"
#include "VuViderezaDraw.h"
#include "VuViderezaGraph.h"
#include "VuViderezaGraphView.h"
#include "VuViderezaRebuild.h"
#include "WindowFixture.h"

namespace {

// The back-buffer size that these tests assume for clip rectangles and full-screen reads.
constexpr int kWidth = 640;
constexpr int kHeight = 480;
// The colour that ClearScreen fills. It is kept as 0xRRGGBB so it compares directly with Read's
// masked pixels.
constexpr uint32_t kBackground = 0x203040;

// An opaque pixel whose channels change with x, y and x + y. A shifted, mirrored or skipped texel
// therefore reads back as a different value.
uint32_t Pattern(int x, int y) {
  return 0xFF000000u | static_cast<uint32_t>((x * 37 + 11) & 255) << 16 |
         static_cast<uint32_t>((y * 53 + 7) & 255) << 8 | static_cast<uint32_t>(((x + y) * 29 + 90) & 255);
}

// The number of live graph handles. Tests compare it before and after to show that no temporary
// handle was left behind.
int GraphCount() { return HandleManagers[HANDLETYPE_GRAPH].count; }

// Pixels of rect of a source as 0xRRGGBB, row by row (source: a graphic
// with its face, or -2 for the back buffer); empty when it cannot be read.
std::vector<uint32_t> Read(int source, int face, const RECT& rect) {
  BaseImageRecord image;
  std::vector<uint32_t> pixels;
  // On failure no read-back is open, so the function returns the empty vector without ending one.
  if (ReadBackGraphicPixels(&rect, &image, source, face, 1, 0) != 0) return pixels;
  for (int y = 0; y < image.height; y++)
    for (int x = 0; x < image.width; x++) pixels.push_back(GetBaseImagePixelARGB8(&image, x, y) & 0xFFFFFF);
  // The read-back is ended only after every pixel has been copied out of image.
  EndGraphicPixelReadBack();
  return pixels;
}

class GraphTargetsTest : public test_support::StartedDeviceWindowTest {
 protected:
  void SetUp() override {
    StartedDeviceWindowTest::SetUp();
    if (HasFatalFailure()) return;
    // Nearest sampling with no blending makes each drawn pixel equal to exactly one texel, so
    // exact comparisons hold.
    SetSamplingMode(SAMPLING_NEAREST);
    SetBlendMode(BLEND_MODE_NONE, 0);
    // Kept so that TearDown can undo changes a test makes, such as a smaller maxTextureSide.
    GetGraphCreateSettings(&saved_);
  }
  void TearDown() override {
    SetGraphCreateSettings(&saved_);
    StartedDeviceWindowTest::TearDown();
  }
  void ClearScreen() {
    // The clip covers the whole screen first, so that an earlier clip cannot limit the clearing
    // fill.
    ASSERT_EQ(0, SetClipRect(0, 0, kWidth, kHeight));
    const RECT all = {0, 0, kWidth, kHeight};
    ASSERT_EQ(0, DrawRectShape(all.left, all.top, all.right, all.bottom,
                               MakeColorValue(kBackground >> 16, (kBackground >> 8) & 255, kBackground & 255), 1));
  }
  GraphCreateSettings saved_{};
};

// ---------------------------------------------------------------------------
// Square-only devices.

TEST_F(GraphTargetsTest, APictureSplitIntoSquaresReadsBackAndDrawsAsItsPixels) {
  GraphCreateSettings settings = saved_;
  settings.maxTextureSide = 256;
  SetGraphCreateSettings(&settings);
  // The flag is set only while the picture and tile are created. It is reset before any assertion
  // can return early, so it never outlives this test.
  DeviceCaps.squareOnly = 1;  // what the probe sets for a device with D3DPTEXTURECAPS_SQUAREONLY
  const int picture = test_support::MakeArgbGraph(600, 200, Pattern);
  // The tile is made only from a valid picture; -1 lets the picture's own assertion report the
  // failure first.
  const int tile = picture > 0 ? CreateDerivedGraph(500, 60, 100, 100, picture) : -1;  // over 3 columns of squares
  DeviceCaps.squareOnly = 0;
  ASSERT_GT(picture, 0) << log_.Text();
  ASSERT_GT(tile, 0);
  const GraphImageDescriptor* image = GetGraphicRecord(picture, 0)->image;
  // The same 44-texture split as on the fake device, here made on the real one.
  ASSERT_EQ(44, image->textureCount);
  for (int i = 0; i < image->textureCount; i++) {
    D3DSURFACE_DESC desc;
    ASSERT_EQ(D3D_OK, GetSurfaceDesc(image->textures[i].faces[0], &desc));
    EXPECT_EQ(desc.Width, desc.Height) << "texture " << i;
    EXPECT_EQ(static_cast<UINT>(image->textures[i].allocWidth), desc.Width);
  }
  EXPECT_GT(GetGraphicRecord(tile, 0)->pieceCount, 4) << "the record grew for the tile's pieces";

  BaseImageRecord read;
  ASSERT_EQ(0, ReadGraphToBaseImage(picture, &read));
  int wrong = 0;
  for (int y = 0; y < 200; y++)
    for (int x = 0; x < 600; x++) wrong += GetBaseImagePixelARGB8(&read, x, y) != Pattern(x, y);
  ReleaseBaseImage(&read);
  EXPECT_EQ(0, wrong) << "read back texture by texture";

  ClearScreen();
  ASSERT_EQ(0, DrawImageAt(20, 20, picture, 0));
  ASSERT_EQ(0, DrawImageAt(30, 300, tile, 0));
  // The 100 x 100 tile is stretched to 200 x 200, so each texel covers a 2 x 2 block, and the k
  // loop below checks all four pixels.
  ASSERT_EQ(0, DrawImageStretched(200, 260, 400, 460, tile, 0));  // doubled: no seam shows
  const std::vector<uint32_t> whole = Read(-2, 0, RECT{0, 0, kWidth, kHeight});
  ASSERT_EQ(static_cast<size_t>(kWidth * kHeight), whole.size());
  auto at = [&](int x, int y) { return whole[static_cast<size_t>(y) * kWidth + x]; };
  wrong = 0;
  for (int y = 0; y < 200; y++)
    for (int x = 0; x < 600; x++) wrong += at(20 + x, 20 + y) != (Pattern(x, y) & 0xFFFFFF);
  for (int y = 0; y < 100; y++)
    for (int x = 0; x < 100; x++) {
      const uint32_t want = Pattern(500 + x, 60 + y) & 0xFFFFFF;
      wrong += at(30 + x, 300 + y) != want;
      // k walks the 2 x 2 block: k % 2 picks the column and k / 2 the row.
      for (int k = 0; k < 4; k++) wrong += at(200 + 2 * x + k % 2, 260 + 2 * y + k / 2) != want;
    }
  EXPECT_EQ(0, wrong);
  // The pixel just left of the picture and the first pixel past its right edge (20 + 600) must
  // stay background.
  EXPECT_EQ(kBackground, at(19, 20));
  EXPECT_EQ(kBackground, at(620, 20));
}

// ---------------------------------------------------------------------------
// A rectangle of a graphic drawn stretched.

// Where the rectangle (x, y, w, h) of the source lands in (x1, y1)-(x2, y2):
// a pixel n is drawn when n + 0.5 lies in [x1, x2) and shows source texel
// x + floor((n + 0.5 - x1) / scale) (nearest sampling).
struct StretchCase {
  // x1..y2 is the destination in float pixels, where x2 < x1 means mirrored; x, y, w and h give
  // the source rectangle.
  float x1, y1, x2, y2;
  int x, y, w, h;
};

TEST_F(GraphTargetsTest, ARectangleDrawnStretchedShowsItsTexelsAndNothingElse) {
  const int source = test_support::MakeArgbGraph(60, 40, Pattern);
  ASSERT_GT(source, 0);
  // In the third case the scale is 50 / 20 = 2.5. Pixel 200 has its centre at 200.5, which is at
  // least 200.25, so it shows texel 4 + floor(0.25 / 2.5) = 4. Pixel 250 has its centre at 250.5,
  // past 250.25, so it stays background.
  const StretchCase cases[] = {
      {100.0f, 50.0f, 140.0f, 90.0f, 10, 5, 20, 20},       // doubled, whole pixels
      {20.0f, 150.0f, 50.0f, 175.0f, 30, 15, 30, 25},      // the same size
      {200.25f, 60.75f, 250.25f, 90.75f, 4, 8, 20, 20},    // 2.5 x 1.5 from quarter points
      {300.25f, 150.25f, 320.25f, 160.25f, 0, 0, 40, 20},  // halved
      {400.0f, 200.0f, 370.0f, 230.0f, 0, 0, 15, 15},      // mirrored left-right, doubled
  };
  ClearScreen();
  const int handles = GraphCount();
  for (const StretchCase& c : cases)
    ASSERT_EQ(0, DrawGraphRectStretchedF(c.x1, c.y1, c.x2, c.y2, c.x, c.y, c.w, c.h, source, 0));
  // Each stretched draw must delete the temporary view it makes.
  EXPECT_EQ(handles, GraphCount()) << "every temporary view deleted";
  // The reference for the same-size case: the plain rectangle draw.
  ASSERT_EQ(0, DrawImageRect(20, 300, 30, 15, 30, 25, source, 0, 0));
  const std::vector<uint32_t> whole = Read(-2, 0, RECT{0, 0, kWidth, kHeight});
  ASSERT_EQ(static_cast<size_t>(kWidth * kHeight), whole.size());
  auto at = [&](int x, int y) { return whole[static_cast<size_t>(y) * kWidth + x]; };
  for (const StretchCase& c : cases) {
    // A mirrored case has x2 < x1, so the span runs from the smaller edge to the larger.
    const float left = fminf(c.x1, c.x2), right = fmaxf(c.x1, c.x2);
    const float sx = (right - left) / c.w, sy = (c.y2 - c.y1) / c.h;
    int wrong = 0, drawn = 0;
    // The scan runs two pixels past each edge, so any overdraw outside the rectangle counts as
    // wrong.
    for (int y = static_cast<int>(c.y1) - 2; y < static_cast<int>(c.y2) + 2; y++)
      for (int x = static_cast<int>(left) - 2; x < static_cast<int>(right) + 2; x++) {
        const float px = x + 0.5f, py = y + 0.5f;
        uint32_t want = kBackground;
        if (px >= left && px < right && py >= c.y1 && py < c.y2) {
          int tx = static_cast<int>(floorf((px - left) / sx)), ty = static_cast<int>(floorf((py - c.y1) / sy));
          // Mirroring flips the texel column. In the last case pixel 370 gives tx 0, which flips
          // to texel 14.
          if (c.x2 < c.x1) tx = c.w - 1 - tx;
          want = Pattern(c.x + tx, c.y + ty) & 0xFFFFFF;
          drawn++;
        }
        wrong += at(x, y) != want;
      }
    EXPECT_EQ(0, wrong) << "into " << c.x1 << "," << c.y1 << " - " << c.x2 << "," << c.y2;
    EXPECT_GT(drawn, 0);
  }
  int differ = 0;
  for (int y = 0; y < 25; y++)
    for (int x = 0; x < 30; x++) differ += at(20 + x, 150 + y) != at(20 + x, 300 + y);
  EXPECT_EQ(0, differ) << "same size equals the rectangle draw";
}

TEST_F(GraphTargetsTest, AnEmptyOrOutsideRectangleIsRefusedAndDrawsNothing) {
  const int source = test_support::MakeArgbGraph(60, 40, Pattern);
  ASSERT_GT(source, 0);
  ClearScreen();
  const int handles = GraphCount();
  // Each of these is refused: zero width, zero height, x equal to the source width of 60, and a
  // handle that does not exist.
  EXPECT_EQ(-1, DrawGraphRectStretchedF(10.0f, 10.0f, 50.0f, 50.0f, 0, 0, 0, 10, source, 0));
  EXPECT_EQ(-1, DrawGraphRectStretchedF(10.0f, 10.0f, 50.0f, 50.0f, 0, 0, 10, 0, source, 0));
  EXPECT_EQ(-1, DrawGraphRectStretchedF(10.0f, 10.0f, 50.0f, 50.0f, 60, 0, 10, 10, source, 0));
  EXPECT_EQ(-1, DrawGraphRectStretchedF(10.0f, 10.0f, 50.0f, 50.0f, 0, 0, 10, 10, source + 4096, 0));
  EXPECT_EQ(handles, GraphCount());
  // None of the refused draws may leave a pixel in the area around 10..50.
  const std::vector<uint32_t> area = Read(-2, 0, RECT{0, 0, 64, 64});
  ASSERT_EQ(64u * 64u, area.size());
  int drawn = 0;
  for (uint32_t p : area) drawn += p != kBackground;
  EXPECT_EQ(0, drawn);
}

// ---------------------------------------------------------------------------
// Cube render targets.

const uint32_t kFaceColors[6] = {0xff0000, 0x00ff00, 0x0000ff, 0xffff00, 0x00ffff, 0xff00ff};

// Converts 0xRRGGBB into the library's colour value through MakeColorValue.
unsigned int Color(uint32_t rgb) { return MakeColorValue(rgb >> 16, (rgb >> 8) & 255, rgb & 255); }

// Pixels of a face that differ from the colour inside rect (and from
// outside elsewhere); -1 when it cannot be read.
int FaceOther(int cube, int face, int size, uint32_t inside, const RECT& rect, uint32_t outside) {
  const std::vector<uint32_t> pixels = Read(cube, face, RECT{0, 0, size, size});
  // -1 marks a failed read, so it cannot be mistaken for any count of differing pixels.
  if (pixels.size() != static_cast<size_t>(size * size)) return -1;
  int other = 0;
  for (int y = 0; y < size; y++)
    for (int x = 0; x < size; x++) {
      const bool in = x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
      other += pixels[static_cast<size_t>(y) * size + x] != (in ? inside : outside);
    }
  return other;
}

TEST_F(GraphTargetsTest, EachCubeFaceIsDrawnIntoAndReadBackOnItsOwn) {
  constexpr int kSize = 64;
  const int cube = MakeBlankCubeGraph(kSize, 0);
  ASSERT_GT(cube, 0) << log_.Text();
  const int picture = test_support::MakeArgbGraph(16, 16, Pattern);
  ASSERT_GT(picture, 0);
  ASSERT_EQ(0, SetClipRect(10, 20, 300, 200));
  for (int face = 0; face < 6; face++) {
    // Each face in turn becomes render target 0, and the target, surface index and cached surface
    // must all name that face.
    ASSERT_EQ(0, SetDrawTargetOfIndex(0, cube, face));
    EXPECT_EQ(cube, GetDrawTarget());
    EXPECT_EQ(face, GetDrawTargetSurfaceIndex());
    EXPECT_EQ(GetGraphicRecord(cube, 0)->image->textures[0].faces[face], GetCachedRenderTarget(0));
    // A clip covering the whole face, so the fill reaches every pixel of it.
    ASSERT_EQ(0, SetClipRect(0, 0, kSize, kSize));
    ASSERT_EQ(0, DrawRectShape(0, 0, kSize, kSize, Color(kFaceColors[face]), 1));
  }
  ASSERT_EQ(0, SetDrawTargetOfIndex(0, cube, 4));
  // Face 4 also gets the 16 x 16 picture at 8, 8. Its pixels 8..23 should show the pattern, and
  // the rest keep face 4's fill.
  ASSERT_EQ(0, DrawImageAt(8, 8, picture, 0));

  // Back to the screen: render target, surface index and draw area.
  ASSERT_EQ(0, SetDrawTarget(ScreenBack));
  EXPECT_EQ(0, GetDrawTargetSurfaceIndex());
  EXPECT_EQ(DeviceLayer.backBuffer, GetCachedRenderTarget(0));
  EXPECT_EQ(0, CurrentDrawState.drawArea.left);
  EXPECT_EQ(kWidth, CurrentDrawState.drawArea.right);
  EXPECT_EQ(kHeight, CurrentDrawState.drawArea.bottom);
  ClearScreen();
  const std::vector<uint32_t> screen = Read(-2, 0, RECT{0, 0, 8, 8});
  ASSERT_EQ(64u, screen.size());
  EXPECT_EQ(kBackground, screen[0]) << "drawing reaches the back buffer again";

  const RECT whole = {0, 0, kSize, kSize};
  for (int face = 0; face < 6; face++) {
    // Face 4 is skipped here and checked separately below, because it also holds the picture.
    if (face == 4) continue;
    EXPECT_EQ(0, FaceOther(cube, face, kSize, kFaceColors[face], whole, 0)) << "face " << face;
  }
  const std::vector<uint32_t> four = Read(cube, 4, whole);
  ASSERT_EQ(static_cast<size_t>(kSize * kSize), four.size());
  int wrong = 0;
  for (int y = 0; y < kSize; y++)
    for (int x = 0; x < kSize; x++) {
      const bool in = x >= 8 && x < 24 && y >= 8 && y < 24;
      wrong += four[static_cast<size_t>(y) * kSize + x] != (in ? Pattern(x - 8, y - 8) & 0xFFFFFF : kFaceColors[4]);
    }
  EXPECT_EQ(0, wrong) << "the picture on face 4 only";
}

TEST_F(GraphTargetsTest, FacesAreRefusedWhereNoCubeOrFaceExists) {
  const int cube = MakeBlankCubeGraph(32, 1);
  const int flat = test_support::MakeArgbRenderTargetGraph(32, 32);
  ASSERT_GT(cube, 0);
  ASSERT_GT(flat, 0);
  // Face indices outside 0..5 are refused.
  EXPECT_EQ(-1, SetDrawTargetOfIndex(0, cube, 6));
  EXPECT_EQ(-1, SetDrawTargetOfIndex(0, cube, -1));
  EXPECT_EQ(-1, SetDrawTargetOfIndex(0, flat, 1)) << "a flat render target has one surface";
  // The screen has no face 2, so naming one is refused as well.
  EXPECT_EQ(-1, SetDrawTargetOfIndex(0, ScreenBack, 2));
  EXPECT_EQ(ScreenBack, GetDrawTarget()) << "a refused face leaves the target";
  EXPECT_EQ(0, SetDrawTargetOfIndex(0, flat, 0));
  // A cube of size zero is refused.
  EXPECT_EQ(-1, MakeBlankCubeGraph(0, 0));
  // Deleting the cube while a face is the draw target moves drawing to the screen.
  ASSERT_EQ(0, SetDrawTargetOfIndex(0, cube, 5));
  ASSERT_EQ(0, DeleteGraphicHandle(cube));
  EXPECT_NE(cube, GetDrawTarget());
  EXPECT_EQ(0, GetDrawTargetSurfaceIndex());
}

TEST_F(GraphTargetsTest, ACubeFaceStaysTheDrawTargetThroughADeviceRebuild) {
  constexpr int kSize = 64;
  const int cube = MakeBlankCubeGraph(kSize, 0);
  ASSERT_GT(cube, 0);
  ASSERT_EQ(0, SetDrawTargetOfIndex(0, cube, 3));
  ASSERT_EQ(0, SetClipRect(4, 6, 40, 50));
  ASSERT_EQ(0, DrawRectShape(0, 0, kSize, kSize, Color(kFaceColors[3]), 1));
  // The rebuild recreates the device. The draw target, its face and its draw area must come back
  // as they were.
  ASSERT_EQ(0, RebuildGraphicsDeviceKeepMode());
  EXPECT_EQ(cube, GetDrawTarget());
  EXPECT_EQ(3, GetDrawTargetSurfaceIndex());
  EXPECT_EQ(4, CurrentDrawState.drawArea.left);
  EXPECT_EQ(6, CurrentDrawState.drawArea.top);
  EXPECT_EQ(40, CurrentDrawState.drawArea.right);
  EXPECT_EQ(50, CurrentDrawState.drawArea.bottom);
  EXPECT_EQ(GetGraphicRecord(cube, 0)->image->textures[0].faces[3], GetCachedRenderTarget(0));
  const RECT none = {0, 0, 0, 0};
  // An empty rect makes every pixel compare against 0, so the fill drawn before the rebuild must
  // be gone from face 3 too.
  for (int face = 0; face < 6; face++)
    EXPECT_EQ(0, FaceOther(cube, face, kSize, 0, none, 0)) << "face " << face << " comes back cleared";
  // Drawing goes on into face 3, inside the kept draw area.
  ASSERT_EQ(0, DrawRectShape(0, 0, kSize, kSize, Color(kFaceColors[1]), 1));
  // The full-face fill lands only inside the kept draw area 4,6 to 40,50; every other pixel stays
  // 0.
  EXPECT_EQ(0, FaceOther(cube, 3, kSize, kFaceColors[1], RECT{4, 6, 40, 50}, 0));
  // Face 2 is still all 0, which shows the draw reached face 3 only.
  EXPECT_EQ(0, FaceOther(cube, 2, kSize, 0, none, 0));
  ASSERT_EQ(0, SetDrawTarget(ScreenBack));
  EXPECT_EQ(DeviceLayer.backBuffer, GetCachedRenderTarget(0));
}

}  // namespace
