// Filter passes against the fake device call table: fog off during a pass
// and back afterwards (the render state and the model shaders' fog switch),
// every stage's texture-coordinate index reset for the pass quad, the
// program's user-shader setup put back after a filter (a stage whose
// graphic was deleted left empty, not holding the filter's texture), and
// nothing copied into the destination after a failed pass.
#include <windows.h>

#include <gtest/gtest.h>

#include <stdint.h>

#include <string>
#include <vector>

#include "FakeGraphicsFixture.h"
#include "RiDov.h"
#include "VuViderezaDevice.h"
#include "VuViderezaDraw.h"
#include "VuViderezaFilter.h"
#include "VuViderezaGraph.h"
#include "VuViderezaGraphics.h"
#include "VuViderezaRenderState.h"
#include "VuViderezaShader.h"

using test_support::FakeDirect3D;
using test_support::FakeGraphicsFixture;

namespace {

// Textures and their level-0 surfaces: surface i belongs to texture i.
char Textures[256];
char Surfaces[256];
int NextTexture = 0;
bool TexturesRefused = false;

// Surfaces that StretchRect wrote into.
std::vector<IDirect3DSurface9*> StretchTargets;

constexpr int kFogSwitch = 3;  // the model shaders' fog switch: vertex bool register 3

class FilterFakeTest : public FakeGraphicsFixture<> {
 protected:
  FilterFakeTest() : FakeGraphicsFixture("RIDOV_FILTER_TEST_FOLDER", "filter_fake") {}
  void SetUp() override {
    NextTexture = 0;
    TexturesRefused = false;
    StretchTargets.clear();
    fake.table.CreateDeviceTexture = [](UINT, UINT, UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DTexture9** texture,
                                        HANDLE*) -> HRESULT {
      *texture = TexturesRefused ? nullptr : reinterpret_cast<IDirect3DTexture9*>(&Textures[NextTexture++ % 256]);
      return TexturesRefused ? D3DERR_OUTOFVIDEOMEMORY : D3D_OK;
    };
    fake.table.GetTextureSurfaceLevel = [](IDirect3DTexture9* texture, UINT, IDirect3DSurface9** s) -> HRESULT {
      *s = reinterpret_cast<IDirect3DSurface9*>(&Surfaces[reinterpret_cast<char*>(texture) - Textures]);
      return D3D_OK;
    };
    fake.table.ColorFillDeviceSurface = [](IDirect3DSurface9*, const RECT*, D3DCOLOR) -> HRESULT { return D3D_OK; };
    fake.table.StretchDeviceRect = [](IDirect3DSurface9*, const RECT*, IDirect3DSurface9* to, const RECT*,
                                      D3DTEXTUREFILTERTYPE) -> HRESULT {
      StretchTargets.push_back(to);
      FakeDirect3D::current->calls.push_back("StretchRect");
      return D3D_OK;
    };
    // The bool registers with their values, in the call order.
    fake.table.SetDeviceVertexShaderConstantB = [](UINT start, const BOOL* data, UINT count) -> HRESULT {
      for (UINT i = 0; i < count; i++) {
        FakeDirect3D::current->calls.push_back("VSBool(" + std::to_string(start + i) + "," +
                                               std::to_string(data[i] ? 1 : 0) + ")");
      }
      return D3D_OK;
    };
    ASSERT_NO_FATAL_FAILURE(StartGraphics());
    ASSERT_EQ(1, DeviceLayer.hardware);
    ASSERT_EQ(1, AreShadersUsable());
    FilterShadersExact = 1;
    fake.calls.clear();
  }
  void TearDown() override {
    FilterShadersExact = 0;
    UserShaderDraw = UserShaderDrawState{};
    FakeGraphicsFixture::TearDown();
  }
  static int MakeTarget(int side) {
    GraphCreateSettings settings;
    InitDrawableGraphSettings(&settings, 32, 1);
    return CreateBlankGraphHandle(&settings, side, side, 0, 0, 0);
  }
  static IDirect3DSurface9* SurfaceOf(int graphic) {
    GraphicHandleRecord* record = GetGraphicRecord(graphic, 0);
    return record != nullptr && record->image != nullptr ? record->image->textures[0].faces[0] : nullptr;
  }
  // Position of the first call starting with `prefix` at or after `from`;
  // -1 when there is none.
  int Find(const std::string& prefix, int from = 0) const {
    for (size_t i = static_cast<size_t>(from); i < fake.calls.size(); i++) {
      if (fake.calls[i].compare(0, prefix.size(), prefix) == 0) return static_cast<int>(i);
    }
    return -1;
  }
  int FindLast(const std::string& prefix) const {
    int at = -1;
    for (int i = Find(prefix); i >= 0; i = Find(prefix, i + 1)) at = i;
    return at;
  }
};

TEST_F(FilterFakeTest, FogIsOffDuringAPassAndBackOnAfterIt) {
  const int target = MakeTarget(16);
  ASSERT_GT(target, 0) << log_.Text();
  // Fog on, the model shaders' switch with it.
  const BOOL on = TRUE;
  ASSERT_EQ(0, SetShaderConstantCached(&ShaderConstants, 2, 0, kFogSwitch, &on, 1, 1));
  CurrentDrawState.fogEnable = 1;
  ASSERT_EQ(0, SetFogEnableCached(1));
  fake.calls.clear();

  ASSERT_EQ(0, GraphFilterInvert(target)) << log_.Text();
  const int draw = Find("DrawUP(2,40)");
  ASSERT_GE(draw, 0) << fake.Joined();
  const int fogOff = Find("RS(28,0)"), switchOff = Find("VSBool(3,0)");
  EXPECT_TRUE(fogOff >= 0 && fogOff < draw) << "fog off before the pass\n" << fake.Joined();
  EXPECT_TRUE(switchOff >= 0 && switchOff < draw) << "the shaders' fog switch off before the pass\n" << fake.Joined();
  EXPECT_GT(Find("RS(28,1)", fogOff), draw) << "not on again before the pass drew\n" << fake.Joined();

  const int fogOn = Find("RS(28,1)", draw), switchOn = FindLast("VSBool(3,");
  EXPECT_GT(fogOn, draw) << fake.Joined();
  EXPECT_GT(switchOn, draw) << fake.Joined();
  EXPECT_EQ("VSBool(3,1)", switchOn >= 0 ? fake.calls[static_cast<size_t>(switchOn)] : std::string("none"));
  EXPECT_EQ(1, CurrentDrawState.fogEnable);
  EXPECT_EQ(1, RenderState.fogEnable);

  // Without fog the pass leaves the fog state alone.
  CurrentDrawState.fogEnable = 0;
  ASSERT_EQ(0, SetFogEnableCached(0));
  fake.calls.clear();
  ASSERT_EQ(0, GraphFilterInvert(target));
  EXPECT_EQ(0, fake.Count("RS(28,")) << fake.Joined();
  EXPECT_EQ(0, fake.Count("VSBool(3,")) << fake.Joined();
  DeleteGraphicHandle(target);
}

TEST_F(FilterFakeTest, APassResetsEveryStagesTextureCoordinateIndex) {
  const int target = MakeTarget(16);
  ASSERT_GT(target, 0) << log_.Text();
  // The start-up gave stages 2 and 3 coordinate sets 1 and 0: the first pass
  // sets them to their own before it draws.
  ASSERT_EQ(0, GraphFilterInvert(target)) << log_.Text();
  int draw = Find("DrawUP(2,40)");
  ASSERT_GE(draw, 0) << fake.Joined();
  for (const char* write : {"TSS(2,11,2)", "TSS(3,11,3)"}) {
    const int at = Find(write);
    EXPECT_TRUE(at >= 0 && at < draw) << write << " before the pass's draw\n" << fake.Joined();
  }
  // Every stage moved to another set, as a program's drawing may leave it.
  for (int t = 0; t < RENDER_STAGES; t++) {
    RenderState.stages[t].texCoordIndex = static_cast<DWORD>((t + 1) % RENDER_STAGES);
    RenderState.stages[t].set |= 1;
  }
  fake.calls.clear();
  ASSERT_EQ(0, GraphFilterInvert(target)) << log_.Text();
  draw = Find("DrawUP(2,40)");
  ASSERT_GE(draw, 0) << fake.Joined();
  for (int t = 0; t < RENDER_STAGES; t++) {
    const std::string write = "TSS(" + std::to_string(t) + ",11," + std::to_string(t) + ")";
    const int at = Find(write);
    EXPECT_TRUE(at >= 0 && at < draw) << write << " before the pass's draw\n" << fake.Joined();
    EXPECT_EQ(static_cast<DWORD>(t), RenderState.stages[t].texCoordIndex) << "stage " << t;
  }
  DeleteGraphicHandle(target);
}

// The program's shaders and stage textures before a filter and a blend are
// there again afterwards; a stage whose graphic the program deleted is
// empty afterwards (it held the filter's source or work target before).
TEST_F(FilterFakeTest, TheProgramsShaderSetupIsPutBackAroundAFilter) {
  static const DWORD kVertexCode[] = {0xFFFE0200, 0x0000FFFF};
  static const DWORD kPixelCode[] = {0xFFFF0200, 0x0000FFFF};
  const int vertex = LoadVertexShaderFromMemory(kVertexCode, sizeof kVertexCode);
  const int pixel = LoadPixelShaderFromMemory(kPixelCode, sizeof kPixelCode);
  ASSERT_GT(vertex, 0) << log_.Text();
  ASSERT_GT(pixel, 0) << log_.Text();
  const int target = MakeTarget(16), blend = MakeTarget(16);
  ASSERT_GT(target, 0);
  ASSERT_GT(blend, 0);
  struct Case {
    const char* what;
    bool deleteStage0, deleteStage1;
  } cases[] = {
      {"all live", false, false},
      {"stage 0 deleted", true, false},
      {"stage 1 deleted", false, true},
      {"both deleted", true, true},
  };
  for (const Case& c : cases) {
    for (int call = 0; call < 2; call++) {
      SCOPED_TRACE(std::string(c.what) + (call ? ", blend" : ", filter"));
      const int stage0 = MakeTarget(8), stage1 = MakeTarget(8), stage2 = MakeTarget(8);
      ASSERT_GT(stage2, 0);
      ASSERT_EQ(0, SetCurrentVertexShaderHandle(vertex));
      ASSERT_EQ(0, SetCurrentPixelShaderHandle(pixel));
      ASSERT_EQ(0, SetShaderDrawTexture(0, stage0));
      ASSERT_EQ(0, SetShaderDrawTexture(1, stage1));
      ASSERT_EQ(0, SetShaderDrawTexture(2, stage2));
      if (c.deleteStage0) DeleteGraphicHandle(stage0);
      if (c.deleteStage1) DeleteGraphicHandle(stage1);
      ASSERT_EQ(0, call ? GraphBlend(target, blend, target, 200, GRAPH_BLEND_SCREEN) : GraphFilterInvert(target))
          << log_.Text();
      EXPECT_EQ(vertex, UserShaderDraw.vertexShader);
      EXPECT_EQ(pixel, UserShaderDraw.pixelShader);
      EXPECT_EQ(c.deleteStage0 ? 0 : stage0, UserShaderDraw.textures[0]);
      EXPECT_EQ(c.deleteStage1 ? 0 : stage1, UserShaderDraw.textures[1]);
      EXPECT_EQ(stage2, UserShaderDraw.textures[2]);
      for (int g : {stage0, stage1, stage2}) DeleteGraphicHandle(g);
    }
  }
  DeleteGraphicHandle(target);
  DeleteGraphicHandle(blend);
}

// A pass that fails (its shader cannot be made; no work target for it)
// ends the filter with -1 and nothing is copied into the destination.
TEST_F(FilterFakeTest, NothingIsCopiedAfterAFailedPass) {
  struct Case {
    const char* what;
    bool shaderFails, targetFails;
  } cases[] = {{"shader refused", true, false}, {"no work target", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int target = MakeTarget(16);
    ASSERT_GT(target, 0);
    ReleaseFilterWorkTargets();  // the work target is made again (or not) by this call
    fake.shaderResult = c.shaderFails ? E_FAIL : D3D_OK;
    TexturesRefused = c.targetFails;
    StretchTargets.clear();
    fake.calls.clear();
    EXPECT_EQ(-1, GraphFilterHsb(target, 0, 40, 20, 10));
    TexturesRefused = false;
    fake.shaderResult = D3D_OK;
    EXPECT_EQ(0, fake.Count("DrawUP(2,40)")) << fake.Joined();
    for (IDirect3DSurface9* s : StretchTargets) EXPECT_NE(SurfaceOf(target), s) << "copied into the destination";
    // And the same filter runs once the fault is gone.
    fake.calls.clear();
    StretchTargets.clear();
    EXPECT_EQ(0, GraphFilterHsb(target, 0, 40, 20, 10)) << log_.Text();
    EXPECT_EQ(2, fake.Count("DrawUP(2,40)")) << fake.Joined();
    EXPECT_EQ(SurfaceOf(target), StretchTargets.empty() ? nullptr : StretchTargets.back());
    DeleteGraphicHandle(target);
  }
}

// In software mode: the line about a blend rectangle outside the blend
// graphic only when the rectangle leaves it, not when the blend graphic
// cannot be read back (its memory image made unreadable for the call).
class FilterSoftwareBlendTest : public FakeGraphicsFixture<> {
 protected:
  FilterSoftwareBlendTest() : FakeGraphicsFixture("RIDOV_FILTER_TEST_FOLDER", "filter_soft_blend") {}
  void SetUp() override {
    Screen.software = 1;
    ASSERT_NO_FATAL_FAILURE(StartGraphics());
    ASSERT_EQ(0, DeviceLayer.hardware);
  }
  void TearDown() override {
    FakeGraphicsFixture::TearDown();
    Screen.software = 0;
  }
};

TEST_F(FilterSoftwareBlendTest, TheOutsideLineNamesOnlyARectangleOutsideTheBlendGraphic) {
  const int source = MakeBlankGraph(16, 16, 0, 0), blend = MakeBlankGraph(16, 16, 0, 0);
  const int dest = MakeBlankGraph(16, 16, 0, 0);
  ASSERT_GT(source, 0);
  ASSERT_GT(blend, 0);
  ASSERT_GT(dest, 0);
  struct Case {
    const char* what;
    int blendX, blendY;
    bool unreadable, outside;
  } cases[] = {
      {"inside", 0, 0, false, false},
      {"past the right edge", 8, 0, false, true},
      {"above the top", 0, -1, false, true},
      {"inside, the blend graphic unreadable", 0, 0, true, false},
      {"past the bottom edge, the blend graphic unreadable", 0, 4, true, true},
  };
  const char line[] = "ブレンドグラフィックの外にはみ出しています";
  MEMIMG& image = GetGraphicRecord(blend, 0)->softImage;
  const uint32_t magic = image.magic;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t logged = log_.Text().size();
    if (c.unreadable) image.magic = 0;
    const int result = GraphBlendRect(source, 0, 0, 16, 16, blend, c.blendX, c.blendY, dest, 0, 0, 255,
                                      GRAPH_BLEND_NORMAL);
    image.magic = magic;
    EXPECT_EQ(c.outside || c.unreadable ? -1 : 0, result);
    EXPECT_EQ(c.outside, log_.Text().find(line, logged) != std::string::npos) << log_.Text().substr(logged);
  }
  DeleteGraphicHandle(dest);
  DeleteGraphicHandle(blend);
  DeleteGraphicHandle(source);
}

}  // namespace
