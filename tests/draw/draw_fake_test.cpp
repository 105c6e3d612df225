// The vertex batch and the draw-state setters against the fake device call
// table: the append rule (383 quads wait, the 384th flushes first), empty
// flushes, kind changes, a flush posted from a loading worker, the blend
// mode and tint rules, the clip-area table.
#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

#include "DiDAridIrer.h"
#include "FakeGraphicsFixture.h"
#include "VuViderezaDevice.h"
#include "VuViderezaDraw.h"
#include "VuViderezaGraphics.h"
#include "VuViderezaGraphicsSoftware.h"
#include "VuViderezaRenderState.h"

using test_support::FakeGraphicsFixture;

namespace {

// Each test drives the vertex batch and the draw-state setters through the fake device, whose
// primitive-draw entry is replaced by a recorder, so every flushed batch leaves one DrawCall in
// the global Draws list. Before each hardware test the fixture starts graphics, installs the
// recorder, flushes any leftover vertices and clears both Draws and the fake's call log, so only
// the test's own calls are seen. The software fixture switches hardware rendering off before
// startup and back on after teardown, so suites that follow start with hardware again.
struct DrawCall {
  D3DPRIMITIVETYPE type;
  UINT count;
  UINT stride;
  DWORD thread;
};
std::vector<DrawCall> Draws;

// The vertex pointer is ignored; returning D3D_OK lets the flush treat the draw as done.
HRESULT RecordDraw(D3DPRIMITIVETYPE type, UINT count, const void*, UINT stride) {
  Draws.push_back({type, count, stride, GetCurrentThreadId()});
  return D3D_OK;
}

class DrawFakeTest : public FakeGraphicsFixture<> {
 protected:
  DrawFakeTest() : FakeGraphicsFixture("RIDOV_DRAW_TEST_FOLDER", "draw_fake") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartGraphics());
    fake.table.DrawDevicePrimitiveUP = RecordDraw;
    // Flushing after the recorder is installed and then clearing drops any vertices left by
    // startup, so no test counts them.
    FlushVertexBatch(0);
    Draws.clear();
    fake.calls.clear();
  }
};

TEST_F(DrawFakeTest, TheQuadThatNoLongerFitsFlushesTheBatchFirst) {
  // Kind 0 holds 2304 vertices: 383 quads (2298) fit, the 384th would not
  // stay below the capacity.
  for (int i = 0; i < 383; i++) AppendBatchQuad(VERTEX_KIND_PLAIN);
  EXPECT_TRUE(Draws.empty());
  EXPECT_EQ(2298, VertexBatch.count);
  // 384 × 6 = 2304 reaches the capacity, so the 383 queued quads are drawn before this one is
  // stored.
  AppendBatchQuad(VERTEX_KIND_PLAIN);
  ASSERT_EQ(1u, Draws.size());
  EXPECT_EQ(D3DPT_TRIANGLELIST, Draws[0].type);
  // A triangle list counts primitives, so 2298 vertices give 2298 / 3 = 766 triangles.
  EXPECT_EQ(766u, Draws[0].count);
  EXPECT_EQ(28u, Draws[0].stride);
  // Only the six vertices of the newly appended quad remain queued, which the final flush draws as
  // 6 / 3 = 2 triangles.
  EXPECT_EQ(6, VertexBatch.count);
  EXPECT_EQ(0, FlushVertexBatch(0));
  ASSERT_EQ(2u, Draws.size());
  EXPECT_EQ(2u, Draws[1].count);
}

TEST_F(DrawFakeTest, AnEmptyFlushMakesNoDeviceCall) {
  EXPECT_EQ(0, FlushVertexBatch(0));
  EXPECT_TRUE(Draws.empty());
  EXPECT_TRUE(fake.calls.empty()) << fake.Joined();
  // After an empty flush the write position still sits at the start of the current kind's buffer.
  EXPECT_EQ(GetVertexBatchBuffer(VERTEX_CLASS_2D, VertexBatch.kind), VertexBatch.write);
}

TEST_F(DrawFakeTest, AnotherVertexKindFlushesAndStartsItsOwnBuffer) {
  AppendBatchQuad(VERTEX_KIND_PLAIN);
  void* at = AppendBatchQuad(VERTEX_KIND_BLEND);
  ASSERT_EQ(1u, Draws.size());
  // 28 is the plain kind's vertex stride; the blend kind below uses 48.
  EXPECT_EQ(28u, Draws[0].stride);
  EXPECT_EQ(GetVertexBatchBuffer(VERTEX_CLASS_2D, VERTEX_KIND_BLEND), at);
  EXPECT_EQ(1, fake.Count("SetFVF(324)"));  // 0x144 for the first flush
  FlushVertexBatch(0);
  ASSERT_EQ(2u, Draws.size());
  EXPECT_EQ(48u, Draws[1].stride);
  EXPECT_EQ(1, fake.Count("SetFVF(964)"));  // 0x3C4
  // The pre-filled fields the builders rely on.
  const Vertex2DTex3* v = static_cast<const Vertex2DTex3*>(at);
  // Index 5 is the last vertex of the appended quad; rhw and specular are already filled in before
  // any builder writes it.
  EXPECT_EQ(1.0f, v[5].rhw);
  EXPECT_EQ(0xFFFFFFFFu, v[5].specular);
}

TEST_F(DrawFakeTest, AFlushWhileTheEndIsRequestedDiscardsTheVertices) {
  AppendBatchQuad(VERTEX_KIND_TEX);
  SetEndRequestFlag();
  // The flush still reports 0 although the vertices are dropped and the count goes back to zero.
  EXPECT_EQ(0, FlushVertexBatch(0));
  ClearEndRequestFlag();
  EXPECT_TRUE(Draws.empty());
  EXPECT_EQ(0, VertexBatch.count);
}

int FlushFromWorker(ASyncJob* job) {
  // params holds a pointer to the test's result variable, copied in by the memcpy in the test.
  volatile int* result = *reinterpret_cast<int**>(job->params);
  *result = FlushVertexBatch(1);
  return 0;
}

TEST_F(DrawFakeTest, AWorkersFlushRunsOnTheMainThread) {
  ASSERT_EQ(0, InitASyncLoad(GetCurrentThreadId()));
  ASSERT_EQ(0, StartASyncLoadThreads(1));
  AppendBatchQuad(VERTEX_KIND_TEX);
  // 7 marks "not yet written", so the wait loop below stops once the worker stores the flush
  // result.
  volatile int result = 7;
  ASyncJob* job = AllocASyncJob(sizeof(void*));
  ASSERT_NE(nullptr, job);
  job->function = FlushFromWorker;
  int* target = const_cast<int*>(&result);
  memcpy(job->params, &target, sizeof target);
  ASSERT_EQ(0, AddASyncJob(job));
  // At most 5000 rounds of about a millisecond each; ServeMainThreadRequests runs on the test
  // thread whatever the worker posted.
  for (int i = 0; i < 5000 && result == 7; i++) {
    ServeMainThreadRequests();
    Sleep(1);
  }
  EXPECT_EQ(0, result);
  ASSERT_EQ(1u, Draws.size());
  // The recorder saw the draw on the test thread, not on the worker.
  EXPECT_EQ(GetCurrentThreadId(), Draws[0].thread);
  EXPECT_EQ(0, EndASyncLoad());
}

TEST_F(DrawFakeTest, BlendModeClampsItsParameterAndTheVertexAlphaFollows) {
  RenderState.statesChanged = 0;
  // 300 is clamped to 255, and the diffuse alpha byte follows as 0xFF.
  EXPECT_EQ(0, SetBlendMode(1, 300));
  EXPECT_EQ(255, CurrentDrawState.blendParam);
  EXPECT_EQ(0xFF000000u, MakeDrawDiffuseColor() & 0xFF000000u);
  EXPECT_EQ(1, RenderState.statesChanged);
  RenderState.statesChanged = 0;
  // Same mode with a new parameter marks no state change; 64 = 0x40 becomes the alpha byte of
  // white.
  EXPECT_EQ(0, SetBlendMode(1, 64));  // the parameter alone
  EXPECT_EQ(0, RenderState.statesChanged);
  EXPECT_EQ(0x40FFFFFFu, CurrentDrawState.diffuseColor);
  EXPECT_EQ(0, SetBlendMode(0, 64));
  EXPECT_EQ(0xFFFFFFFFu, CurrentDrawState.diffuseColor);  // mode 0 draws opaque
}

TEST_F(DrawFakeTest, OnlyATintToOrFromWhiteChangesTheShaderChoice) {
  struct Case {
    int r, g, b;
    int changed;
  } cases[] = {{255, 255, 255, 0}, {200, 255, 255, 1}, {100, 50, 0, 0}, {255, 255, 255, 1}, {-5, 300, 128, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.r);
    RenderState.statesChanged = 0;
    EXPECT_EQ(0, SetDrawTint(c.r, c.g, c.b));
    EXPECT_EQ(c.changed, RenderState.statesChanged);
  }
  // The last case clamped to 0, 0xFF and 0x80, packed as 0x00FF80.
  EXPECT_EQ(0x00FF80u, CurrentDrawState.brightness);  // clamped
  EXPECT_EQ(0x00FF80u, MemImgDrawState.drawBright & 0xFFFFFF);
}

TEST_F(DrawFakeTest, ClipRectTable) {
  // Reversed corners are swapped, coordinates are clamped to the 640 × 480 screen, zero width is
  // empty, and an area wholly outside collapses to (640,0,640,0) and is empty.
  struct Case {
    int l, t, r, b;
    RECT area;
    int empty;
  } cases[] = {
      {100, 50, 20, 10, {20, 10, 100, 50}, 0},   {-5, 0, 1000, 480, {0, 0, 640, 480}, 0},
      {10, 10, 10, 50, {10, 10, 10, 50}, 1},     {0, 0, 640, 480, {0, 0, 640, 480}, 0},
      {700, -20, 800, -10, {640, 0, 640, 0}, 1}, {5, 6, 7, 8, {5, 6, 7, 8}, 0},
  };
  for (const Case& c : cases) {
    // The trace key tells cases apart, for example 700 × 1000 − 20 = 699980 for the off-screen
    // case.
    SCOPED_TRACE(c.l * 1000 + c.t);
    EXPECT_EQ(0, SetClipRect(c.l, c.t, c.r, c.b));
    EXPECT_EQ(c.area.left, CurrentDrawState.drawArea.left);
    EXPECT_EQ(c.area.top, CurrentDrawState.drawArea.top);
    EXPECT_EQ(c.area.right, CurrentDrawState.drawArea.right);
    EXPECT_EQ(c.area.bottom, CurrentDrawState.drawArea.bottom);
    EXPECT_EQ(static_cast<float>(c.area.left), CurrentDrawState.drawAreaF[0]);
    EXPECT_EQ(static_cast<float>(c.area.bottom), CurrentDrawState.drawAreaF[3]);
    EXPECT_TRUE(EqualRect(&c.area, &MemImgDrawState.drawArea));
    EXPECT_EQ(c.empty, CurrentDrawState.areaEmpty);
    // requestedArea keeps the left coordinate as given, before swapping or clamping.
    EXPECT_EQ(c.l, CurrentDrawState.requestedArea.left);
    // Viewport and scissor are checked only for non-empty areas.
    if (!c.empty) {
      EXPECT_EQ(static_cast<DWORD>(c.area.left), RenderState.viewport.X);
      EXPECT_EQ(static_cast<DWORD>(c.area.right - c.area.left), RenderState.viewport.Width);
      EXPECT_TRUE(EqualRect(&c.area, &RenderState.scissor));
    }
  }
}

TEST_F(DrawFakeTest, RefusedDrawTargetsChangeNothing) {
  ASSERT_EQ(0, SetDrawTarget(ScreenBack));
  ASSERT_EQ(0, SetClipRect(10, 20, 30, 40));
  // Each refused target returns -1 and leaves both the target and the clip area as they were.
  EXPECT_EQ(-1, SetDrawTarget(-1));
  EXPECT_EQ(-1, SetDrawTarget(-6));
  EXPECT_EQ(-1, SetDrawTarget(12345));
  EXPECT_EQ(ScreenBack, GetDrawTarget());
  EXPECT_EQ(20, CurrentDrawState.drawArea.top);
  // The same size keeps the area.
  EXPECT_EQ(0, SetDrawTarget(ScreenFront));
  EXPECT_EQ(20, CurrentDrawState.drawArea.top);
  EXPECT_EQ(640, CurrentDrawState.drawScreenWidth);
}

TEST_F(DrawFakeTest, ColorValuesInTheScreenFormat) {
  // In the 32-bit format the alpha byte is always set to 0xFF.
  EXPECT_EQ(0xFFFFFFFFu, MakeColorValue(255, 255, 255));
  EXPECT_EQ(0xFF102030u, MakeColorValue(0x10, 0x20, 0x30));
  int r, g, b;
  SplitColorValue(0xFF102030u, &r, &g, &b);
  EXPECT_EQ(0x10, r);
  EXPECT_EQ(0x30, b);
  // At 16 bits the value is 5-6-5: red 255 fills the top five bits (0xF800), and a full six-bit
  // green 0x07E0 splits back to 255; the format is put back to 32 afterwards for the following
  // tests.
  Screen.colorBits = 16;
  EXPECT_EQ(0xFFFFu, MakeColorValue(255, 255, 255));
  EXPECT_EQ(0xF800u, MakeColorValue(255, 0, 0));
  SplitColorValue(0x07E0u, &r, &g, &b);
  EXPECT_EQ(0, r);
  EXPECT_EQ(255, g);
  Screen.colorBits = 32;
}

TEST_F(DrawFakeTest, BlendModeThreeSubtractsWithTheBlendOperation) {
  DeviceCaps.subtractBlendNative = 1;
  static IDirect3DTexture9* const kTexture = reinterpret_cast<IDirect3DTexture9*>(0x1000);
  SetBlendMode(3, 128);
  ApplyDrawStateForTexture(kTexture, DRAW_FLAG_PIXEL_EXACT);
  // With native subtraction the texture state uses row 16 and the fake logs the blend-operation
  // render state once.
  EXPECT_EQ(16, DrawPrep.row);
  EXPECT_EQ(1, fake.Count("RS(171,3)")) << fake.Joined();  // BLENDOP REVSUBTRACT
  DeviceCaps.subtractBlendNative = 0;
  RenderState.choosePixelShader = 1;
  ApplyDrawStateForTexture(kTexture, DRAW_FLAG_PIXEL_EXACT);
  // Without native subtraction the row becomes 3 and emulation is reported as needed.
  EXPECT_EQ(3, DrawPrep.row);
  EXPECT_EQ(1, SubtractEmulationNeeded());
}

TEST_F(DrawFakeTest, SubtractEmulationBracketsKeepParameterAndTint) {
  DeviceCaps.subtractBlendNative = 0;
  SetBlendMode(3, 128);
  EXPECT_EQ(0, SetDrawTintPacked(0x406080));
  // Setting the same packed tint again still returns 0.
  EXPECT_EQ(0, SetDrawTintPacked(0x406080));  // unchanged
  const RECT box = {10, 10, 20, 20};
  EXPECT_EQ(0, BeginSubtractBlendEmulation(box));
  // Begin switches to mode 5 while keeping parameter and tint; End puts mode 3 back with both
  // unchanged.
  EXPECT_EQ(5, CurrentDrawState.blendMode);  // inverted add
  EXPECT_EQ(128, CurrentDrawState.blendParam);
  EXPECT_EQ(0x406080u, CurrentDrawState.brightness);
  EXPECT_EQ(0, EndSubtractBlendEmulation(box));
  EXPECT_EQ(3, CurrentDrawState.blendMode);
  EXPECT_EQ(128, CurrentDrawState.blendParam);
  EXPECT_EQ(0x406080u, CurrentDrawState.brightness);
  // White tint and mode 0 are restored so later tests start from the defaults.
  SetDrawTintPacked(0xFFFFFF);
  SetBlendMode(0, 255);
}

TEST_F(DrawFakeTest, TransparencyFlagsChooseAlphaTestOrBlending) {
  static IDirect3DTexture9* const kTexture = reinterpret_cast<IDirect3DTexture9*>(0x1000);
  SetBlendMode(0, 0);
  SetSamplingMode(0);
  const int alphaImage = DRAW_FLAG_TRANSPARENT | DRAW_FLAG_ALPHA_CHANNEL;
  ApplyDrawStateForTexture(kTexture, alphaImage | DRAW_FLAG_PIXEL_EXACT);
  // Pixel-exact drawing with point sampling uses row 0 and an alpha test passing above 16.
  EXPECT_EQ(0, DrawPrep.row);
  EXPECT_EQ(1, DrawPrep.alphaTestOn);
  EXPECT_EQ(16, DrawPrep.alphaRef);
  EXPECT_EQ(D3DCMP_GREATER, DrawPrep.alphaFunc);
  SetSamplingMode(1);
  // Without the pixel-exact flag and with sampling mode 1, row 1 is chosen and the alpha reference
  // drops to 0.
  ApplyDrawStateForTexture(kTexture, alphaImage);  // stretched, bilinear
  EXPECT_EQ(1, DrawPrep.row);
  EXPECT_EQ(1, DrawPrep.alphaTestOn);
  EXPECT_EQ(0, DrawPrep.alphaRef);
  // The same pair again needs no application.
  EXPECT_FALSE(DrawStateApplyNeeded(kTexture, alphaImage));
  EXPECT_TRUE(DrawStateApplyNeeded(kTexture, alphaImage | DRAW_FLAG_PIXEL_EXACT));
  SetSamplingMode(0);
  EXPECT_TRUE(DrawStateApplyNeeded(kTexture, alphaImage));
}

}  // namespace

namespace {

// Software rendering: the setters keep the software draw state; the draw
// target is the screen's memory image.
class DrawSoftwareTest : public FakeGraphicsFixture<> {
 protected:
  // A 320 × 200, 16-bit screen.
  DrawSoftwareTest() : FakeGraphicsFixture("RIDOV_DRAW_TEST_FOLDER", "draw_soft", {320, 200, 16}) {}
  void SetUp() override {
    // Hardware rendering has to be off before graphics start so that no device layer is created.
    SetUseHardwareRendering(0);
    ASSERT_NO_FATAL_FAILURE(StartGraphics());
    ASSERT_EQ(0, DeviceLayer.hardware);
  }
  void TearDown() override {
    FakeGraphicsFixture::TearDown();
    // Switched back on only after the fixture's own teardown has run.
    SetUseHardwareRendering(1);
  }
};

TEST_F(DrawSoftwareTest, TheSettersKeepTheSoftwareDrawStateAndTheScreenImage) {
  EXPECT_EQ(&SoftwareScreenImage, SoftwareDrawTarget);
  EXPECT_EQ(0, SetDrawTarget(ScreenBack));
  EXPECT_EQ(&SoftwareScreenImage, SoftwareDrawTarget);
  EXPECT_EQ(320, CurrentDrawState.drawScreenWidth);
  EXPECT_EQ(0, SetClipRect(300, 150, 10, 20));
  const RECT area = {10, 20, 300, 150};
  EXPECT_TRUE(EqualRect(&area, &MemImgDrawState.drawArea));
  EXPECT_EQ(0, SetBlendMode(2, 99));
  EXPECT_EQ(2, MemImgDrawState.blendMode);
  EXPECT_EQ(99, MemImgDrawState.blendParam);
  EXPECT_EQ(0, SetDrawTint(10, 20, 30));
  // (10,20,30) packs as 0x0A141E in the software state's brightness.
  EXPECT_EQ(0x0A141Eu, MemImgDrawState.drawBright & 0xFFFFFF);
  EXPECT_EQ(0xFFFFu, MakeColorValue(255, 255, 255));
  // In 5-6-5, full blue alone is the low five bits, 0x001F.
  EXPECT_EQ(0x001Fu, MakeColorValue(0, 0, 255));
  EXPECT_EQ(-1, SetDrawTarget(1));  // no graphic to draw into
  EXPECT_EQ(ScreenBack, GetDrawTarget());
  // With no device the flush returns -1 and nothing is drawn.
  EXPECT_EQ(-1, FlushVertexBatch(0));  // no device: nothing drawn
}

}  // namespace
