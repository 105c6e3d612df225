// Graphics whose opaque part is small, drawn on the real device (Wine over
// Mesa, the harness's Xvfb). Where the draw state drops texels of alpha 0,
// the draws keep only the part of each quad within one texel of the
// texture's visible texels; every scene is read back and compared pixel for
// pixel with the same scene drawn uncut (the textures' visible texels
// forgotten). Also: the texels found at a load, the cut quads' extent, a
// clear graphic drawing nothing, and partial writes that add visible texels.
#include <windows.h>

#include <gtest/gtest.h>

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "DeviceTestImages.h"
#include "FrameReadback.h"
#include "ReReziRader.h"
#include "RiDov.h"
#include "VuViderezaDevice.h"
#include "VuViderezaDraw.h"
#include "VuViderezaGraph.h"
#include "WindowFixture.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;

// A picture: size and the ARGB of each pixel.
struct Picture {
  const char* name;
  int width, height;
  std::function<uint32_t(int, int)> pixel;
};

uint32_t Opaque(int x, int y) {
  return 0xFF000000u | static_cast<uint32_t>((x * 37 + 40) & 255) << 16 | static_cast<uint32_t>((y * 53) & 255) << 8 |
         0x60u;
}

const Picture kPictures[] = {
    // A thin strip drawn only at its upper end, turned about its middle.
    {"strip", 1, 300, [](int x, int y) { return y < 24 ? Opaque(x, y) : 0u; }},
    // A small blob with alpha steps, away from every edge.
    {"blob", 64, 48,
     [](int x, int y) {
       if (x < 50 || x >= 57 || y < 2 || y >= 7) return 0u;
       return (static_cast<uint32_t>(60 + (x - 50) * 30) << 24) | (Opaque(x, y) & 0xFFFFFFu);
     }},
    // An opaque column along the left edge and one texel at the right edge.
    {"edges", 40, 40, [](int x, int y) { return x < 2 || (x == 39 && y == 20) ? Opaque(x, y) : 0u; }},
};

// One draw of a scene.
struct Draw {
  enum Kind { AT, AT_FRACTION, STRETCHED, MIRRORED, ROTATED } kind;
  int x, y;
  double angle;
};

// Draws at whole pixels are cut with their exact coordinates; at half
// pixels and stretched (where pixel centres can fall on texel edges) they
// are not cut.
const std::vector<Draw> kExact = {
    {Draw::AT, 20, 30, 0},       {Draw::AT, 630, 10, 0},           {Draw::AT, 120, 40, 0},
    {Draw::AT, 310, 260, 0},     {Draw::AT_FRACTION, 120, 140, 0}, {Draw::STRETCHED, 200, 20, 0},
    {Draw::MIRRORED, 420, 20, 0}};
// Turned draws: a cut corner is computed anew, so where a pixel centre
// falls on a quad edge or (nearest sampling) a texel edge the rasterizer's
// rounding may go the other way for a few pixels.
const std::vector<Draw> kTurned = {
    {Draw::ROTATED, 160, 300, 0.3}, {Draw::ROTATED, 320, 300, 1.0},       {Draw::ROTATED, 480, 300, 2.5},
    {Draw::ROTATED, 320, 160, 3.9}, {Draw::ROTATED, 560, 400, 1.5707963}, {Draw::ROTATED, 90, 420, 5.2},
};

class VisibleTexelsTest : public test_support::StartedDeviceWindowTest {
 protected:
  static int Make(const Picture& p) { return test_support::MakeArgbGraph(p.width, p.height, p.pixel); }

  static GraphTextureEntry& Entry(int graphic) {
    GraphicHandleRecord* record = GetGraphicRecord(graphic, 0);
    return record->image->textures[0];
  }

  static void RunDraw(const Draw& d, int graphic, int transparent) {
    int w = 0, h = 0;
    GetGraphicSize(graphic, &w, &h);
    switch (d.kind) {
      case Draw::AT: DrawImageAt(d.x, d.y, graphic, transparent); break;
      case Draw::AT_FRACTION: DrawImageAtF(d.x + 0.5f, d.y + 0.25f, graphic, transparent); break;
      case Draw::STRETCHED:
        DrawImageStretched(d.x, d.y, d.x + w * 17 / 10, d.y + h * 13 / 10, graphic, transparent);
        break;
      case Draw::MIRRORED: DrawImageStretched(d.x + w * 2, d.y, d.x, d.y + h, graphic, transparent); break;
      case Draw::ROTATED:
        DrawImageRotated(static_cast<float>(d.x), static_cast<float>(d.y), 1.0, d.angle, graphic, transparent, 0);
        break;
    }
  }

  // The scene over a patterned background (clip areas and blend modes
  // varied), read back.
  static std::vector<uint32_t> DrawScene(const std::vector<Draw>& scene, int graphic, int sampling, int transparent) {
    FlushVertexBatch(0);
    SetClipRect(0, 0, kWidth, kHeight);
    FlushVertexBatch(0);
    ClearDevice(0, nullptr, D3DCLEAR_TARGET, 0xFF304050u, 1.0f, 0);
    DrawRectShape(300, 0, 340, kHeight, MakeColorValue(220, 200, 40), 1);
    SetSamplingMode(sampling);
    int i = 0;
    for (const Draw& d : scene) {
      SetBlendMode(i % 3 == 2 ? BLEND_MODE_ADD : BLEND_MODE_ALPHA, i % 2 ? 255 : 180);
      if (i == 3) SetClipRect(300, 250, 340, 350);
      RunDraw(d, graphic, transparent);
      if (i == 3) SetClipRect(0, 0, kWidth, kHeight);
      i++;
    }
    FlushVertexBatch(0);
    SetBlendMode(BLEND_MODE_NONE, 255);
    SetSamplingMode(SAMPLING_NEAREST);
    return ReadBackBufferFrame(kWidth, kHeight);
  }

  // The scene cut, then uncut; the pixels that differ (the first one
  // named), and in *drawn those the uncut draws changed.
  static int CutAgainstUncut(const std::vector<Draw>& scene, int graphic, int sampling, int transparent,
                             std::string* first, int* drawn = nullptr) {
    GraphTextureEntry& e = Entry(graphic);
    const std::vector<uint32_t> cut = DrawScene(scene, graphic, sampling, transparent);
    const int known = e.visibleKnown;
    e.visibleKnown = 0;
    const std::vector<uint32_t> uncut = DrawScene(scene, graphic, sampling, transparent);
    e.visibleKnown = known;
    if (drawn != nullptr) {
      const std::vector<uint32_t> background = DrawScene({}, graphic, sampling, transparent);
      *drawn = 0;
      for (size_t i = 0; i < uncut.size(); i++) *drawn += uncut[i] != background[i];
    }
    return CountDifferentPixels(cut, uncut, kWidth, "cut, uncut", first);
  }

  // The x / y extent of the vertices the batch holds.
  static RECT BatchExtent() {
    const Vertex2DTex2* v = static_cast<const Vertex2DTex2*>(GetVertexBatchBuffer(VERTEX_CLASS_2D, VERTEX_KIND_TEX));
    float l = 1e9f, t = 1e9f, r = -1e9f, b = -1e9f;
    for (int i = 0; i < VertexBatch.count; i++) {
      l = v[i].x < l ? v[i].x : l, r = v[i].x > r ? v[i].x : r;
      t = v[i].y < t ? v[i].y : t, b = v[i].y > b ? v[i].y : b;
    }
    return {static_cast<LONG>(l), static_cast<LONG>(t), static_cast<LONG>(r), static_cast<LONG>(b)};
  }
};

TEST_F(VisibleTexelsTest, CutDrawsMatchUncutPixelForPixel) {
  for (const Picture& p : kPictures) {
    const int graphic = Make(p);
    ASSERT_GE(graphic, 0) << p.name;
    ASSERT_EQ(1, Entry(graphic).visibleKnown) << p.name;
    for (int sampling : {SAMPLING_NEAREST, SAMPLING_BILINEAR}) {
      for (int transparent : {1, 0}) {
        std::string first;
        EXPECT_EQ(0, CutAgainstUncut(kExact, graphic, sampling, transparent, &first))
            << p.name << " sampling " << sampling << " transparent " << transparent << ": " << first;
        int drawn = 0;
        const int wrong = CutAgainstUncut(kTurned, graphic, sampling, transparent, &first, &drawn);
        EXPECT_GT(drawn, 0) << p.name;
        EXPECT_LE(wrong, 2 + drawn / 100) << p.name << " sampling " << sampling << " transparent " << transparent
                                          << ": " << wrong << " of " << drawn << " drawn, first " << first;
        printf("%s sampling %d transparent %d: turned draws %d of %d drawn pixels differ\n", p.name, sampling,
               transparent, wrong, drawn);
      }
    }
    DeleteGraphicHandle(graphic);
  }
}

TEST_F(VisibleTexelsTest, LoadFindsTheVisibleTexelsAndDrawsKeepOnlyThem) {
  const int blob = Make(kPictures[1]);
  ASSERT_GE(blob, 0);
  const GraphTextureEntry& e = Entry(blob);
  EXPECT_EQ(50, e.visible.left);
  EXPECT_EQ(2, e.visible.top);
  EXPECT_EQ(57, e.visible.right);
  EXPECT_EQ(7, e.visible.bottom);
  // Drawn at (100, 100): only texels 49..58 across and 1..8 down remain.
  FlushVertexBatch(0);
  SetBlendMode(BLEND_MODE_ALPHA, 255);
  ASSERT_EQ(0, DrawImageAt(100, 100, blob, 1));
  ASSERT_EQ(6, VertexBatch.count);
  const RECT extent = BatchExtent();
  EXPECT_GE(extent.left, 100 + 49 - 1);
  EXPECT_LE(extent.right, 100 + 58);
  EXPECT_GE(extent.top, 100 + 1 - 1);
  EXPECT_LE(extent.bottom, 100 + 8);
  FlushVertexBatch(0);
  // Without the alpha test (transparent 0) the whole quad is drawn.
  ASSERT_EQ(0, DrawImageAt(100, 100, blob, 0));
  const RECT whole = BatchExtent();
  EXPECT_LE(whole.left, 100);
  EXPECT_GE(whole.right, 100 + 63);
  FlushVertexBatch(0);
  SetBlendMode(BLEND_MODE_NONE, 255);
  DeleteGraphicHandle(blob);
}

TEST_F(VisibleTexelsTest, AClearGraphicAddsNoQuad) {
  const int clear = test_support::MakeArgbGraph(32, 32, [](int, int) { return 0x00FFFFFFu; });
  ASSERT_GE(clear, 0);
  EXPECT_EQ(1, Entry(clear).visibleKnown);
  FlushVertexBatch(0);
  SetBlendMode(BLEND_MODE_ALPHA, 255);
  EXPECT_EQ(0, DrawImageAt(10, 10, clear, 1));
  EXPECT_EQ(0, DrawImageRotated(100.0f, 100.0f, 2.0, 0.7, clear, 1, 0));
  EXPECT_EQ(0, VertexBatch.count);
  SetBlendMode(BLEND_MODE_NONE, 255);
  DeleteGraphicHandle(clear);
}

// A partial write adds its visible texels to the known ones: texels made
// visible outside the old bounds show, and a write that clears the old
// ones keeps a bound that still holds them.
TEST_F(VisibleTexelsTest, PartialWritesKeepEveryVisibleTexel) {
  const int blob = Make(kPictures[1]);
  ASSERT_GE(blob, 0);
  BaseImageRecord patch;
  ASSERT_EQ(0, CreateBaseImageARGB8(3, 3, &patch));
  for (int y = 0; y < 3; y++)
    for (int x = 0; x < 3; x++) SetBaseImagePixelRGBA(&patch, x, y, 250, 40 * x, 60 * y, 255);
  const RECT all = {0, 0, 3, 3};
  ASSERT_EQ(0, TransferImageToGraphTexture({&patch, nullptr, blob, &all, 5, 30, 0, 0}, 0));
  const GraphTextureEntry& e = Entry(blob);
  EXPECT_EQ(1, e.visibleKnown);
  EXPECT_EQ(5, e.visible.left);
  EXPECT_EQ(2, e.visible.top);
  EXPECT_EQ(57, e.visible.right);
  EXPECT_EQ(34, e.visible.bottom);  // the write repeats its last row below it
  std::string first;
  EXPECT_EQ(0, CutAgainstUncut(kExact, blob, SAMPLING_BILINEAR, 1, &first)) << first;
  // The patch cleared again: still inside the bounds.
  for (int y = 0; y < 3; y++)
    for (int x = 0; x < 3; x++) SetBaseImagePixelRGBA(&patch, x, y, 0, 0, 0, 0);
  ASSERT_EQ(0, TransferImageToGraphTexture({&patch, nullptr, blob, &all, 5, 30, 0, 0}, 0));
  EXPECT_EQ(5, e.visible.left);
  EXPECT_EQ(0, CutAgainstUncut(kExact, blob, SAMPLING_BILINEAR, 1, &first)) << first;
  // A whole write sets them anew.
  const RECT whole = {0, 0, 64, 48};
  BaseImageRecord picture;
  ASSERT_EQ(0, CreateBaseImageARGB8(64, 48, &picture));
  for (int y = 0; y < 48; y++)
    for (int x = 0; x < 64; x++) {
      const uint32_t p = x >= 10 && x < 12 && y >= 40 && y < 44 ? Opaque(x, y) : 0u;
      SetBaseImagePixelRGBA(&picture, x, y, (p >> 16) & 255, (p >> 8) & 255, p & 255, p >> 24);
    }
  ASSERT_EQ(0, TransferImageToGraphTexture({&picture, nullptr, blob, &whole, 0, 0, 0, 0}, 0));
  EXPECT_EQ(10, e.visible.left);
  EXPECT_EQ(40, e.visible.top);
  EXPECT_EQ(12, e.visible.right);
  EXPECT_EQ(44, e.visible.bottom);
  EXPECT_EQ(0, CutAgainstUncut(kExact, blob, SAMPLING_BILINEAR, 1, &first)) << first;
  ReleaseBaseImage(&picture);
  ReleaseBaseImage(&patch);
  DeleteGraphicHandle(blob);
}

}  // namespace
