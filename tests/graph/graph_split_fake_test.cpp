// Texture splitting against the fake device call table: a device whose caps
// allow only square textures gets every texture of a graphic square, and a
// tile over the seams still gets one piece per texture it overlaps.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "FakeGraphicsFixture.h"
#include "RaRadara.h"
#include "VuViderezaDevice.h"
#include "VuViderezaGraph.h"
#include "VuViderezaGraphView.h"
#include "VuViderezaGraphics.h"

using test_support::FakeGraphicsFixture;

namespace {

// Distinct non-null addresses handed out as fake texture and surface pointers. The callbacks are
// captureless lambdas, so they can reach test state only through these globals.
char Surface[4];
DWORD TextureCaps = 0;
// Points at the running fixture's made_ from SetUp until TearDown clears it.
std::vector<std::pair<UINT, UINT>>* Made = nullptr;  // CreateTexture sizes

class GraphSplitFakeTest : public FakeGraphicsFixture<::testing::TestWithParam<DWORD>> {
 protected:
  GraphSplitFakeTest() : FakeGraphicsFixture("RIDOV_SPLIT_TEST_FOLDER", "split") {}
  std::vector<std::pair<UINT, UINT>> made_;
  GraphCreateSettings saved_{};

  void SetUp() override {
    // The parameter becomes the caps that the fake device reports, so one instantiation sees a
    // plain device and the other a square-only one.
    TextureCaps = GetParam();
    Made = &made_;
    // These caps are high enough for start-up; only TextureCaps differs between the parameters.
    fake.table.GetDeviceCapsOfDevice = [](D3DCAPS9* caps) -> HRESULT {
      *caps = {};
      caps->VertexShaderVersion = D3DVS_VERSION(3, 0);
      caps->PixelShaderVersion = D3DPS_VERSION(3, 0);
      caps->NumSimultaneousRTs = 4;
      caps->MaxTextureWidth = caps->MaxTextureHeight = 4096;
      caps->MaxPrimitiveCount = 65535;
      caps->MaxVertexIndex = 0xFFFFFF;
      caps->TextureCaps = TextureCaps;
      return D3D_OK;
    };
    fake.table.CreateDeviceTexture = [](UINT w, UINT h, UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DTexture9** texture,
                                        HANDLE*) -> HRESULT {
      // Records each requested size in creation order, so the test can match it entry by entry
      // against the graphic's textures.
      Made->push_back({w, h});
      *texture = reinterpret_cast<IDirect3DTexture9*>(&Surface[1]);
      return D3D_OK;
    };
    fake.table.GetTextureSurfaceLevel = [](IDirect3DTexture9*, UINT, IDirect3DSurface9** s) -> HRESULT {
      *s = reinterpret_cast<IDirect3DSurface9*>(&Surface[0]);
      return D3D_OK;
    };
    fake.table.ColorFillDeviceSurface = [](IDirect3DSurface9*, const RECT*, D3DCOLOR) -> HRESULT { return D3D_OK; };
    ASSERT_NO_FATAL_FAILURE(StartGraphics());
    ASSERT_EQ(1, DeviceLayer.hardware);
    GetGraphCreateSettings(&saved_);
    GraphCreateSettings settings = saved_;
    // A 256 limit forces the 600 x 200 graphic into several textures.
    settings.maxTextureSide = 256;
    SetGraphCreateSettings(&settings);
  }
  void TearDown() override {
    // Restored before the base teardown. Made is cleared last, so no callback can write through it
    // after the fixture is gone.
    SetGraphCreateSettings(&saved_);
    FakeGraphicsFixture::TearDown();
    Made = nullptr;
  }
};

TEST_P(GraphSplitFakeTest, ASquareOnlyDeviceGetsSquareTexturesAndTilesKeepTheirPieces) {
  const bool squareOnly = (GetParam() & D3DPTEXTURECAPS_SQUAREONLY) != 0;
  // StartGraphics must have turned the square-only caps bit into DeviceCaps.squareOnly.
  ASSERT_EQ(squareOnly ? 1 : 0, DeviceCaps.squareOnly);
  made_.clear();
  const int image = MakeBlankGraph(600, 200, 1, 0);  // drawable: one texture each, no system copy
  ASSERT_GT(image, 0) << log_.Text();
  const GraphicHandleRecord* record = GetGraphicRecord(image, 0);
  ASSERT_NE(nullptr, record);
  const int textures = record->image->textureCount;
  // The counts fit columns 256, 256, 64, 16 and 8 wide. Square-only cuts the last three into
  // squares down the 200 rows: 2 + ceil(200/64) + ceil(200/16) + ceil(200/8) = 2 + 4 + 13 + 25 =
  // 44.
  EXPECT_EQ(squareOnly ? 44 : 5, textures);
  ASSERT_EQ(static_cast<size_t>(textures), made_.size());
  int square = 0, area = 0;
  for (int i = 0; i < textures; i++) {
    const GraphTextureEntry& e = record->image->textures[i];
    EXPECT_EQ(static_cast<UINT>(e.allocWidth), made_[static_cast<size_t>(i)].first);
    EXPECT_EQ(static_cast<UINT>(e.allocHeight), made_[static_cast<size_t>(i)].second);
    square += e.allocWidth == e.allocHeight;
    area += e.usedWidth * e.usedHeight;
  }
  // On a plain device only the two 256-wide columns, padded to 256 x 256, are square.
  EXPECT_EQ(squareOnly ? textures : 2, square);
  // The used areas must add up to the graphic exactly, so pieces neither overlap nor leave gaps.
  EXPECT_EQ(600 * 200, area);
  EXPECT_EQ(textures, record->pieceCount) << "the whole graphic draws from every texture";

  // Tiles over the seams: the pieces tile the tile, each inside its texture.
  struct Tile {
    // pieces is the count expected on a plain device and squarePieces the count on a square-only
    // one. At 570,120 the 64 column splits at y 128 and 192 (3), the 16 column every 16 rows (6)
    // and the 8 column every 8 (10).
    int x, y, w, h, pieces, squarePieces;
  } tiles[] = {
      {250, 10, 20, 20, 2, 2},    // across the first seam
      {500, 60, 20, 10, 2, 3},    // the 64-wide column: its squares' seam at y 64
      {570, 120, 30, 80, 3, 19},  // the 64, 16 and 8 wide columns down to the bottom: 3 + 6 + 10
      {10, 10, 50, 50, 1, 1},     // inside one texture
  };
  for (const Tile& t : tiles) {
    const int tile = CreateDerivedGraph(t.x, t.y, t.w, t.h, image);
    ASSERT_GT(tile, 0);
    const GraphicHandleRecord* r = GetGraphicRecord(tile, 0);
    EXPECT_EQ(squareOnly ? t.squarePieces : t.pieces, r->pieceCount) << t.x << "," << t.y;
    int covered = 0;
    for (int i = 0; i < r->pieceCount; i++) {
      const GraphPiece& p = r->pieces[i];
      covered += p.width * p.height;
      // The tile origin plus the piece offset must name the same graphic point as the texture
      // origin plus the texel offset.
      EXPECT_EQ(t.x + p.x, p.entry->x + p.texX);
      EXPECT_EQ(t.y + p.y, p.entry->y + p.texY);
      EXPECT_LE(p.texX + p.width, p.entry->usedWidth);
      EXPECT_LE(p.texY + p.height, p.entry->usedHeight);
      // corners[14] must hold the piece's right edge as a texture coordinate, that is, used texels
      // divided by the allocated width.
      EXPECT_FLOAT_EQ(static_cast<float>(p.texX + p.width) / p.entry->allocWidth, p.corners[14]);
    }
    EXPECT_EQ(t.w * t.h, covered);
    EXPECT_EQ(0, DeleteGraphicHandle(tile));
  }
  EXPECT_EQ(0, DeleteGraphicHandle(image));
}

// Runs every test once with no texture caps and once with only the square-only bit.
INSTANTIATE_TEST_SUITE_P(Caps, GraphSplitFakeTest,
                         ::testing::Values(static_cast<DWORD>(0), static_cast<DWORD>(D3DPTEXTURECAPS_SQUAREONLY)));

}  // namespace
