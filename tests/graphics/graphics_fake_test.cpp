// The graphics layer against the fake device call table: the render-state
// cache (device calls and batch flushes counted), the shader-constant
// cache, shader handles, the pure tables (brightness colours, vertex
// declarations, light combinations, depth sizes), transforms, the camera
// and the lights.
#include <windows.h>

#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "FakeGraphicsFixture.h"
#include "DiDAridIrer.h"
#include "RaRadara.h"
#include "ReReziRader.h"
#include "RuRovoreziZuzu.h"
#include "VeRavoro.h"
#include "VuViderezaDevice.h"
#include "VuViderezaDeviceLinks.h"
#include "VuViderezaDraw.h"
#include "VuViderezaFilter.h"
#include "VuViderezaGraph.h"
#include "VuViderezaGraphics.h"
#include "VuViderezaRenderState.h"
#include "VuViderezaShader.h"
#include "VuViderezaShaderCode.h"
#include "VuViderezaTransform.h"
#include "ZiDezaru.h"

using test_support::FakeGraphicsFixture;

namespace {

int Flushes = 0;
int CountFlush(int) {
  Flushes++;
  return 0;
}

class GraphicsFakeTest : public FakeGraphicsFixture<> {
 protected:
  GraphicsFakeTest() : FakeGraphicsFixture("RIDOV_GRAPHICS_TEST_FOLDER", "graphics") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartGraphics());
    RenderStateBatchFlush = CountFlush;
    Flushes = 0;
    fake.calls.clear();
  }
  void TearDown() override {
    RenderStateBatchFlush = FlushVertexBatch;
    FakeGraphicsFixture::TearDown();
    SetShaderCodeBlocks(nullptr);
  }
};

TEST_F(GraphicsFakeTest, StartUpUsesTheEmbeddedShadersAndWritesTheBaseConstants) {
  EXPECT_EQ(1, AreShadersUsable());
  EXPECT_EQ(300, GetShaderModelLevel());
  EXPECT_TRUE(log_.Has("プログラマブルシェーダーを使用します"));
  EXPECT_NE(nullptr, GraphicsSystem.maskBlendShader);
  EXPECT_NE(nullptr, GraphicsSystem.brightnessTexture);
  // The fake device runs no shader, so the filters' accuracy check fails
  // softly.
  EXPECT_EQ(0, FilterShadersExact);
  const float* vertex0 = reinterpret_cast<const float*>(ShaderConstants.device[0].data);
  const float* pixel0 = reinterpret_cast<const float*>(ShaderConstants.device[3].data);
  EXPECT_EQ(1.0f, vertex0[1]);
  EXPECT_EQ(2.0f, pixel0[3]);
}

TEST_F(GraphicsFakeTest, WithoutShaderModel2TheBaseConstantsAreStillWritten) {
  TerminateGraphicsSystem();
  fake.vertexShaderVersion = D3DVS_VERSION(1, 1);
  fake.calls.clear();
  ASSERT_EQ(0, InitializeGraphicsSystem());
  EXPECT_EQ(0, AreShadersUsable());
  EXPECT_EQ(0, GetShaderModelLevel());
  EXPECT_TRUE(log_.Has("プログラマブルシェーダーを使用しません"));
  EXPECT_EQ(0, fake.Count("VSConstF(")) << "no shaders: nothing reaches the device";
  const float* vertex0 = reinterpret_cast<const float*>(ShaderConstants.device[0].data);
  const float* pixel0 = reinterpret_cast<const float*>(ShaderConstants.device[3].data);
  EXPECT_EQ(1.0f, vertex0[1]);
  EXPECT_EQ(0.5f, pixel0[1]);
  EXPECT_EQ(0, ShaderConstants.supplier[0][0]);
}

TEST_F(GraphicsFakeTest, ViewportAndScissorEndTheSceneAndCompareTheirArea) {
  BeginDrawSceneOnce();
  fake.calls.clear();
  ASSERT_EQ(0, SetViewportRect(10, 20, 110, 220));
  EXPECT_EQ(1, fake.Count("EndScene"));
  EXPECT_EQ(1, fake.Count("Viewport(10,20,100,200)"));
  D3DVIEWPORT9 depthOnly = RenderState.viewport;
  depthOnly.MaxZ = 0.5f;  // only x, y, width and height are compared
  ASSERT_EQ(0, SetViewportCached(&depthOnly));
  EXPECT_EQ(1, fake.Count("Viewport("));
  const RECT area = {1, 2, 3, 4};
  BeginDrawSceneOnce();
  ASSERT_EQ(0, SetScissorRectCached(&area));
  ASSERT_EQ(0, SetScissorRectCached(&area));
  EXPECT_EQ(1, fake.Count("Scissor(1,2,3,4)"));
  EXPECT_EQ(2, fake.Count("EndScene"));
  fake.table.SetDeviceViewport = [](const D3DVIEWPORT9*) -> HRESULT { return D3DERR_INVALIDCALL; };
  EXPECT_EQ(-1, SetViewportRect(0, 0, 50, 50));
  EXPECT_TRUE(log_.Has("ビューポートのセットに失敗しました ErrorCode 8876086c"));
  EXPECT_EQ(100u, RenderState.viewport.Width);  // the old one kept
}

TEST_F(GraphicsFakeTest, TheModelCodeStartsAfterAHeadOf52182Sizes) {
  ASSERT_EQ(1, ShaderCode.setUp);
  const uint8_t* block = static_cast<const uint8_t*>(ShaderCode.modelBuffer);
  EXPECT_EQ(block + 52182 * 2, ShaderCode.groups[0][0].code);
  EXPECT_EQ(&ShaderCode.modelEntries[52181 - 1600], ShaderCode.groups[9]);
  EXPECT_EQ(block[0] | block[1] << 8, ShaderCode.groups[0][0].size);
}

TEST_F(GraphicsFakeTest, TheModelShaderChoiceFollowsTheLights) {
  ApplyLightsToDevice();  // the standard directional light at index 0
  SetLightingEnableCached(1);
  // Lights (3, 0, 0): L3 number 10, M3 of (2, 0, 0) number 4.
  EXPECT_EQ(20, ModelShaderChoice.vertexIndex);
  EXPECT_EQ(8, ModelShaderChoice.pixelIndex);
  EXPECT_EQ(0, ModelShaderChoice.moreThanThreeLights);
  SetFogVertexModeCached(D3DFOG_LINEAR);
  SetFogEnableCached(1);
  EXPECT_EQ(2 * (10 + 3 * 20), ModelShaderChoice.vertexIndex);
  EXPECT_EQ(3, ModelShaderChoice.thirdIndex);
}

TEST_F(GraphicsFakeTest, ACachedStateIsSentAndFlushedOnlyWhenItChanges) {
  ASSERT_EQ(0, SetZEnableCached(0));
  fake.calls.clear();
  Flushes = 0;
  EXPECT_EQ(0, SetZEnableCached(1));
  EXPECT_EQ(0, SetZEnableCached(1));
  EXPECT_EQ(1, fake.Count("RS(7,1)"));
  EXPECT_EQ(1, Flushes);
  // Re-apply all: sent again without a flush.
  RenderState.reapplyAll = 1;
  EXPECT_EQ(0, SetZEnableCached(1));
  RenderState.reapplyAll = 0;
  EXPECT_EQ(2, fake.Count("RS(7,1)"));
  EXPECT_EQ(1, Flushes);
}

TEST_F(GraphicsFakeTest, CullSettingsMapToDeviceCullModes) {
  const struct {
    int setting;
    const char* sent;
  } cases[] = {{2, "RS(22,2)"}, {0, "RS(22,1)"}, {1, "RS(22,3)"}, {7, "RS(22,3)"}};
  for (const auto& c : cases) {
    fake.calls.clear();
    EXPECT_EQ(0, SetCullModeCached(c.setting));
    EXPECT_EQ(1, fake.Count(c.sent)) << c.setting << "\n" << fake.Joined();
  }
}

TEST_F(GraphicsFakeTest, SamplerFilterModesSetEverySampler) {
  EXPECT_EQ(-1, SetSamplerFilterCached(5));
  EXPECT_EQ(0u, fake.calls.size());
  const struct {
    int mode;
    DWORD mag, min, mip;
  } cases[] = {{2, 2, 3, 2}, {1, 2, 2, 0}, {0, 1, 1, 0}};
  // Start-up sent point filtering: mode 2 changes all three states of
  // every sampler, later modes only the states that differ.
  const int sent[3] = {36, 24, 24};
  for (int i = 0; i < 3; i++) {
    const auto& c = cases[i];
    fake.calls.clear();
    ASSERT_EQ(0, SetSamplerFilterCached(c.mode));
    EXPECT_EQ(sent[i], fake.Count("SS(")) << c.mode;
    for (int s = 0; s < 12; s++) {
      const std::string prefix = "SS(" + std::to_string(s) + ",";
      EXPECT_EQ(c.mag, RenderState.samplers[s].magFilter);
      EXPECT_EQ(c.min, RenderState.samplers[s].minFilter);
      EXPECT_EQ(c.mip, RenderState.samplers[s].mipFilter);
      if (i == 0) {
        EXPECT_EQ(1, fake.Count(prefix + "6,3)")) << s;
      }
    }
    fake.calls.clear();
    ASSERT_EQ(0, SetSamplerFilterCached(c.mode));
    EXPECT_EQ(0u, fake.calls.size());
  }
}

TEST_F(GraphicsFakeTest, AddressModesTakeOneSamplerOrAllTwelve) {
  EXPECT_EQ(0, SetTextureAddressModeCached(-1, 1, 2, 4));
  EXPECT_EQ(36, fake.Count("SS("));
  for (int s = 0; s < 12; s++) EXPECT_EQ(1, fake.Count("SS(" + std::to_string(s) + ",1,1)"));
  fake.calls.clear();
  EXPECT_EQ(0, SetTextureAddressUCached(11, 3));
  EXPECT_EQ(1u, fake.calls.size());
  EXPECT_EQ(-1, SetTextureAddressUCached(12, 3));
  EXPECT_EQ(-1, SetTextureAddressModeCached(12, 1, 1, 1));
  EXPECT_EQ(1u, fake.calls.size());
}

TEST_F(GraphicsFakeTest, AGridStripIsDrawnInCallsOfAtMostAThousandIndices) {
  std::vector<unsigned char> vertices(40 * 40 * 36);
  EXPECT_EQ(-1, DrawVertexGridStrip(vertices.data(), 1, 40));
  ASSERT_EQ(0, DrawVertexGridStrip(vertices.data(), 40, 40));
  int calls = 0, indices = 0;
  for (const std::string& call : fake.calls) {
    unsigned count = 0, stride = 0;
    if (sscanf(call.c_str(), "DrawIndexedUP(%u,%u)", &count, &stride) != 2) continue;
    calls++;
    EXPECT_LE(count + 2, 1000u);
    EXPECT_EQ(36u, stride);
    indices += count + 2;
  }
  // 39 row strips of 80 indices; rows in one call are joined by two
  // repeated indices each.
  EXPECT_GT(calls, 1);
  EXPECT_EQ(39 * 80 + 2 * (39 - calls), indices);
  // Grids of more vertices than 16-bit indices reach, their count past
  // 2^32 included, are refused before any index is made.
  fake.calls.clear();
  const int kTooLarge[][2] = {{257, 256}, {65536, 65536}, {65537, 65536}, {0x7fffffff, 2}, {2, 0x7fffffff}};
  for (const auto& size : kTooLarge) EXPECT_EQ(-1, DrawVertexGridStrip(vertices.data(), size[0], size[1]));
  EXPECT_TRUE(fake.calls.empty()) << fake.Joined();
}

TEST_F(GraphicsFakeTest, TheHighestActiveSetSuppliesARegister) {
  const float a[4] = {1, 1, 1, 1}, b[4] = {2, 2, 2, 2};
  ASSERT_EQ(0, SetShaderConstantCached(&ShaderConstants, 3, 0, 5, a, 1, 1));
  ASSERT_EQ(0, SetShaderConstantSetMask(&ShaderConstants, 3));
  ASSERT_EQ(0, SetShaderConstantCached(&ShaderConstants, 3, 1, 5, b, 1, 1));
  EXPECT_EQ(2.0f, fake.lastPixelConstants.at(0));
  // Set 0 writing under set 1 sends nothing new.
  fake.calls.clear();
  ASSERT_EQ(0, SetShaderConstantCached(&ShaderConstants, 3, 0, 5, a, 1, 1));
  EXPECT_EQ(2.0f, fake.lastPixelConstants.at(0));
  ASSERT_EQ(0, SetShaderConstantSetMask(&ShaderConstants, 1));
  EXPECT_EQ(1.0f, fake.lastPixelConstants.at(0));
  ASSERT_EQ(0, SetShaderConstantSetMask(&ShaderConstants, 3));
  EXPECT_EQ(2.0f, fake.lastPixelConstants.at(0));
  fake.calls.clear();
  ASSERT_EQ(0, ReleaseShaderConstantRange(&ShaderConstants, 3, 1, 5, 1));
  EXPECT_EQ(1, fake.Count("PSConstF(5,1)"));
  EXPECT_EQ(1.0f, fake.lastPixelConstants.at(0));
  EXPECT_EQ(0, ShaderConstants.supplier[3][5]);
}

// Ranges whose end passes the largest int are refused as any range past the
// registers is: nothing stored, nothing sent.
TEST_F(GraphicsFakeTest, RegisterRangesPastTheLargestIntAreRefused) {
  const int kMax = 0x7fffffff;
  struct Case {
    int type, start, count;
  };
  const Case cases[] = {{0, kMax, 1},   {3, kMax - 2, 4},   {2, kMax, kMax}, {5, 1 << 30, 1 << 30},
                        {0, 255, kMax}, {3, 223, kMax - 1}, {1, 16, 1},      {4, 0, 17}};
  std::vector<float> values(4096, 7.0f);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.type << ": " << c.start << " + " << c.count);
    const uint8_t* cache = reinterpret_cast<const uint8_t*>(&ShaderConstants);
    const std::vector<uint8_t> before(cache, cache + sizeof ShaderConstants);
    fake.calls.clear();
    EXPECT_EQ(-1, SetShaderConstantCached(&ShaderConstants, c.type, 0, c.start, values.data(), c.count, 1));
    EXPECT_EQ(-1, ReleaseShaderConstantRange(&ShaderConstants, c.type, 0, c.start, c.count));
    ApplyShaderConstants(values.data(), c.start, &ShaderConstants, c.type, c.count);
    EXPECT_EQ(before, std::vector<uint8_t>(cache, cache + sizeof ShaderConstants)) << "the cache changed";
    EXPECT_TRUE(fake.calls.empty()) << fake.Joined();
  }
  // The last pixel register still takes a value.
  EXPECT_EQ(0, SetShaderConstantCached(&ShaderConstants, 3, 0, 223, values.data(), 1, 1));
  EXPECT_EQ(7.0f, reinterpret_cast<const float*>(ShaderConstants.device[3].data)[223 * 4]);
}

TEST(ShaderConstRanges, AddMergesAndRemoveSplits) {
  struct Op {
    bool add;
    int start, end;
  };
  const struct {
    std::vector<Op> ops;
    std::vector<std::pair<int, int>> expected;
  } cases[] = {
      {{{true, 0, 4}, {true, 8, 10}}, {{0, 4}, {8, 10}}},         {{{true, 0, 4}, {true, 4, 6}}, {{0, 6}}},  // touching
      {{{true, 8, 10}, {true, 0, 2}, {true, 1, 9}}, {{0, 10}}},    // overlapping both
      {{{true, 0, 10}, {false, 3, 5}}, {{0, 3}, {5, 10}}},         // split
      {{{true, 0, 10}, {false, 0, 3}, {false, 8, 12}}, {{3, 8}}},  // trims
      {{{true, 0, 2}, {true, 4, 6}, {false, 0, 6}}, {}},
  };
  for (const auto& c : cases) {
    ShaderConstRangeList list = {};
    for (const Op& op : c.ops) {
      if (op.add) {
        AddShaderConstRange(&list, op.start, op.end);
      } else {
        RemoveShaderConstRange(&list, op.start, op.end);
      }
    }
    ASSERT_EQ(c.expected.size(), list.count);
    for (size_t i = 0; i < c.expected.size(); i++) {
      EXPECT_EQ(c.expected[i].first, list.ranges[i][0]);
      EXPECT_EQ(c.expected[i].second, list.ranges[i][1]);
    }
  }
}

// The token walk before a device sees shader code: comments and
// instructions take the words they state (shader model 1 counts parameter
// tokens, and a def's four constants are skipped whatever their bits), and
// an end token must be met inside the size.
TEST(ShaderTokenStreamTest, Table) {
  struct WalkCase {
    const char* name;
    std::vector<DWORD> tokens;
    int vertex;
    int extraBytes;  // bytes past the tokens given as size, or minus cut
    int expected;
  };
  const DWORD end = 0x0000FFFF;
  const WalkCase cases[] = {
      {"ps_2_0 mov", {0xFFFF0200, 0x02000001, 0x800F0800, 0xA0E40000, end}, 0, 0, 0},
      {"vs_2_0 as a pixel shader", {0xFFFE0200, end}, 0, 0, -1},
      {"ps_2_0 as a vertex shader", {0xFFFF0200, end}, 1, 0, -1},
      {"version alone", {0xFFFF0200}, 0, 0, -1},
      {"size past the last whole token", {0xFFFF0200, end}, 0, 3, 0},
      {"end token cut", {0xFFFF0200, end}, 0, -1, -1},
      {"instruction longer than the block", {0xFFFF0200, 0x05000001, end}, 0, 0, -1},
      {"comment holding the only end token", {0xFFFF0200, 0x0001FFFE, end}, 0, 0, -1},
      {"comment then end", {0xFFFF0200, 0x0001FFFE, end, end}, 0, 0, 0},
      {"comment of 32767 words", {0xFFFF0200, 0x7FFFFFFE, end}, 0, 0, -1},
      {"ps_1_1 mov", {0xFFFF0101, 0x00000001, 0x800F0000, 0x90E40000, end}, 0, 0, 0},
      {"ps_1_1 def with an end-token constant, no end", {0xFFFF0101, 0x00000051, 0xA00F0000, end, 0, 0, 0}, 0, 0, -1},
      {"ps_1_1 def then end", {0xFFFF0101, 0x00000051, 0xA00F0000, end, 0, 0, 0, end}, 0, 0, 0},
      {"vs_1_1 mov", {0xFFFE0101, 0x00000001, 0xC00F0000, 0x90E40000, end}, 1, 0, 0},
  };
  for (const WalkCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> bytes(c.tokens.size() * 4 + 4, 0xCD);
    memcpy(bytes.data(), c.tokens.data(), c.tokens.size() * 4);
    const int size = static_cast<int>(c.tokens.size() * 4) + c.extraBytes;
    EXPECT_EQ(c.expected, CheckShaderTokenStream(bytes.data(), size, c.vertex));
  }
  EXPECT_EQ(-1, CheckShaderTokenStream(nullptr, 8, 0));
  const DWORD plain[] = {0xFFFF0200, end};
  EXPECT_EQ(-1, CheckShaderTokenStream(plain, 0, 0));
  EXPECT_EQ(-1, CheckShaderTokenStream(plain, -8, 0));
}

TEST_F(GraphicsFakeTest, AShaderKeepsItsConstantCountOrZero) {
  std::vector<unsigned char> code(64, 0);
  code[0] = 0x00, code[1] = 0x03, code[2] = 0xFF, code[3] = 0xFF;  // ps_3_0
  code[60] = 0xFF, code[61] = 0xFF;                                // the end token
  const int plain = LoadPixelShaderFromMemory(code.data(), static_cast<int>(code.size()));
  code[4] = 0xFE, code[5] = 0xFF;  // a comment token: the constant table
  code[24] = 7;
  const int withTable = LoadPixelShaderFromMemory(code.data(), static_cast<int>(code.size()));
  ASSERT_GT(plain, 0) << log_.Text();
  ASSERT_GT(withTable, 0);
  auto record = [](int h) { return reinterpret_cast<ShaderHandleRecord*>(GetHandleRecord(h)); };
  EXPECT_EQ(0u, record(plain)->constantCount);
  EXPECT_EQ(nullptr, record(plain)->constantInfo);
  EXPECT_EQ(7u, record(withTable)->constantCount);
  EXPECT_EQ(static_cast<const unsigned char*>(record(withTable)->code) + 40, record(withTable)->constantInfo);
  EXPECT_EQ(-1, SetShaderDrawTexture(16, plain));
  EXPECT_EQ(-1, SetCurrentVertexShaderHandle(plain));  // a pixel shader
  EXPECT_EQ(0, SetCurrentPixelShaderHandle(plain));
  EXPECT_EQ(0, DeleteHandle(plain));
  EXPECT_EQ(0, UserShaderDraw.pixelShader);
  fake.shaderResult = E_FAIL;
  EXPECT_EQ(-1, LoadPixelShaderFromMemory(code.data(), static_cast<int>(code.size())));
}

// With asynchronous loading on, the handle comes back at once and a loading
// worker makes the shader from a copy of the code (the caller's block may
// change or go right after the call); a refused creation deletes the handle.
TEST_F(GraphicsFakeTest, AnAsynchronousShaderIsMadeByAWorkerFromACopyOfTheCode) {
  ASSERT_EQ(0, InitASyncLoad(GetCurrentThreadId()));
  ASSERT_EQ(0, StartASyncLoadThreads(1));
  SetASyncLoadEnabled(1);
  const auto waitForJobs = [] {
    for (int i = 0; i < 5000 && GetASyncJobCount() > 0; i++) {
      ServeMainThreadRequests();
      Sleep(1);
    }
    return GetASyncJobCount() == 0;
  };
  std::vector<unsigned char> code(64, 0);
  code[0] = 0x00, code[1] = 0x03, code[2] = 0xFF, code[3] = 0xFF;  // ps_3_0
  code[60] = 0xFF, code[61] = 0xFF;                                // the end token
  code[4] = 0xFE, code[5] = 0xFF;
  code[24] = 5;
  const std::vector<unsigned char> original = code;
  const int shader = LoadPixelShaderFromMemory(code.data(), static_cast<int>(code.size()));
  ASSERT_GT(shader, 0);
  auto record = [](int h) { return reinterpret_cast<ShaderHandleRecord*>(GetHandleRecord(h)); };
  // The device call waits for this thread, so the job cannot have ended.
  EXPECT_EQ(1, record(shader)->header.asyncLoadCount) << "pending until the job ends";
  EXPECT_EQ(-1, SetCurrentPixelShaderHandle(shader)) << "not usable while pending";
  std::fill(code.begin(), code.end(), 0xAB);
  ASSERT_TRUE(waitForJobs());
  ASSERT_NE(nullptr, record(shader));
  EXPECT_EQ(0, record(shader)->header.asyncLoadCount);
  EXPECT_NE(nullptr, record(shader)->shader);
  EXPECT_EQ(GetCurrentThreadId(), fake.shaderThread) << "the device call was handed to the main thread";
  EXPECT_EQ(5u, record(shader)->constantCount);
  ASSERT_NE(nullptr, record(shader)->code);
  EXPECT_EQ(0, memcmp(original.data(), record(shader)->code, original.size())) << "the code as it was at the call";
  EXPECT_EQ(0, SetCurrentPixelShaderHandle(shader));
  EXPECT_EQ(0, DeleteHandle(shader));

  fake.shaderResult = E_FAIL;
  const int refused = LoadPixelShaderFromMemory(original.data(), static_cast<int>(original.size()));
  ASSERT_GT(refused, 0);
  ASSERT_TRUE(waitForJobs());
  EXPECT_EQ(nullptr, GetHandleRecord(refused)) << "a failed creation deletes its handle";
  EXPECT_TRUE(log_.Has("頂点シェーダーの作成に失敗しました")) << log_.Text();
  SetASyncLoadEnabled(0);
  EXPECT_EQ(0, EndASyncLoad());
}

TEST_F(GraphicsFakeTest, ADamagedShaderBlockFailsCleanly) {
  ReleaseBaseShaders();
  ReleaseShaderCodeArchives();
  const ShaderCodeBlocks* built = GetBuiltInShaderCodeBlocks();
  std::vector<uint8_t> model(built->model, built->model + built->modelSize);
  model[model.size() / 2] ^= 0x5A;
  model.resize(model.size() - 3);
  model[4] = static_cast<uint8_t>(model.size());  // head agrees, data cut short
  model[5] = static_cast<uint8_t>(model.size() >> 8);
  ShaderCodeBlocks damaged = *built;
  damaged.model = model.data();
  damaged.modelSize = model.size();
  SetShaderCodeBlocks(&damaged);
  const int blocks = GetAllocCount();
  CreateBaseShaders();
  EXPECT_EQ(0, AreShadersUsable());
  EXPECT_EQ(0, ShaderCode.setUp);
  EXPECT_EQ(blocks, GetAllocCount());
  EXPECT_TRUE(log_.Has("シェーダーコードを展開するメモリ領域の確保に失敗しました"));
  EXPECT_TRUE(log_.Has("プログラマブルシェーダーを使用しません"));
  SetShaderCodeBlocks(nullptr);
  CreateBaseShaders();
  EXPECT_EQ(1, AreShadersUsable());
}

// A failed step logs its text once, and the fall-back line follows at once.
TEST_F(GraphicsFakeTest, AShaderFailureIsLoggedAsOneLine) {
  ReleaseBaseShaders();
  ReleaseShaderCodeArchives();
  const ShaderCodeBlocks* built = GetBuiltInShaderCodeBlocks();
  std::vector<uint8_t> model(built->model, built->model + built->modelSize / 2);
  ShaderCodeBlocks damaged = *built;
  damaged.model = model.data();
  damaged.modelSize = model.size();
  SetShaderCodeBlocks(&damaged);
  EXPECT_EQ(0, CreateBaseShaders()) << "the outcome is the shaders-usable flag";
  EXPECT_EQ(0, AreShadersUsable());
  SetShaderCodeBlocks(nullptr);
  const std::string text = log_.Text();
  const std::string failedLine = "シェーダーコードを展開するメモリ領域の確保に失敗しました\r\n";
  const size_t at = text.find(failedLine);
  ASSERT_NE(std::string::npos, at) << text;
  const size_t next = text.find_first_not_of('\t', at + failedLine.size());
  EXPECT_EQ(0u, text.compare(next, std::string("プログラマブルシェーダーを使用しません").size(),
                             "プログラマブルシェーダーを使用しません"))
      << text.substr(at);
}

// The device-resource steps return their results (0, and 1 for the release
// of the shader archives, whatever state they find) and leave their effect
// (the draw state's start puts a viewport moved away back at the screen's
// size, in the cache and on the device): only graphics flagged internal are
// deleted; the state reset puts back every value it owns.
TEST_F(GraphicsFakeTest, DeviceResourceStepsReturnTheirResults) {
  Matrix4 identity;
  CreateIdentityMatrix(&identity);
  const struct {
    const char* step;
    std::function<int()> call;
    int result;
    std::function<bool()> after;
  } steps[] = {
      {"ReleaseVertexDeclarations", ReleaseVertexDeclarations, 0,
       [] { return GraphicsSystem.fixedDeclarations[0] == nullptr; }},
      {"ReleaseBaseShaders", ReleaseBaseShaders, 0, [] { return GraphicsSystem.maskBlendShader == nullptr; }},
      {"ReleaseShaderCodeArchives", ReleaseShaderCodeArchives, 1, [] { return ShaderCode.setUp == 0; }},
      {"ReleaseShaderCodeArchives again", ReleaseShaderCodeArchives, 1, [] { return ShaderCode.setUp == 0; }},
      {"CreateBaseShaders", CreateBaseShaders, 0, [] { return AreShadersUsable() == 1; }},
      {"CreateVertexDeclarations", CreateVertexDeclarations, 0,
       [] { return GraphicsSystem.fixedDeclarations[1] != nullptr; }},
      {"InitShaderConstantCache",
       [] {
         const int result = InitShaderConstantCache(&ShaderConstants);
         SetShaderConstantSetMask(&ShaderConstants, 1);  // as start-up
         return result;
       },
       0, [] { return ShaderConstants.supplier[0][0] == SHADER_CONST_NO_SUPPLIER; }},
      {"InitializeDeviceDrawState",
       [] {
         // Start-up left the viewport at the screen's size: moved away first.
         EXPECT_EQ(0, SetViewportRect(10, 20, 330, 260));
         EXPECT_EQ(320u, RenderState.viewport.Width);
         return InitializeDeviceDrawState();
       },
       0,
       [this] {
         // The cache and the device both at the screen's size.
         const D3DVIEWPORT9& v = RenderState.viewport;
         const auto last = std::find_if(fake.calls.rbegin(), fake.calls.rend(),
                                        [](const std::string& c) { return c.rfind("Viewport(", 0) == 0; });
         return v.X == 0 && v.Y == 0 && v.Width == 640 && v.Height == 480 && last != fake.calls.rend() &&
                *last == "Viewport(0,0,640,480)";
       }},
      {"ResetTexCoordIndexCached", ResetTexCoordIndexCached, 0,
       [] { return RenderState.stages[3].texCoordIndex == 3; }},
      {"ApplyWorldMatrixToDevice",
       [&] {
         fake.calls.clear();
         return ApplyWorldMatrixToDevice(&identity);
       },
       0, [this] { return fake.Count("SetTransform(256)") == 1; }},
      {"ApplyViewMatrixToDevice",
       [&] {
         fake.calls.clear();
         return ApplyViewMatrixToDevice(&identity);
       },
       0, [this] { return fake.Count("SetTransform(2)") == 1; }},
      {"ApplyProjectionMatrixToDevice",
       [&] {
         fake.calls.clear();
         return ApplyProjectionMatrixToDevice(&identity);
       },
       0, [this] { return fake.Count("SetTransform(3)") == 1; }},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(s.result, s.call()) << s.step;
    EXPECT_TRUE(s.after()) << s.step;
  }

  // Only graphics flagged internal (and still flagged) are deleted. Blank
  // graphics need the texture surfaces and fills the common fake leaves out.
  fake.table.GetTextureSurfaceLevel = [](IDirect3DTexture9*, UINT, IDirect3DSurface9** s) -> HRESULT {
    static char surface;
    *s = reinterpret_cast<IDirect3DSurface9*>(&surface);
    return D3D_OK;
  };
  fake.table.ColorFillDeviceSurface = [](IDirect3DSurface9*, const RECT*, D3DCOLOR) -> HRESULT { return D3D_OK; };
  const int internal = MakeBlankGraph(8, 8, 0, 0);
  const int kept = MakeBlankGraph(8, 8, 0, 0);
  const int unflagged = MakeBlankGraph(8, 8, 1, 0);
  ASSERT_GT(internal, 0);
  ASSERT_GT(unflagged, 0);
  ASSERT_EQ(0, SetGraphInternalFlag(internal, 1));
  ASSERT_EQ(0, SetGraphInternalFlag(unflagged, 1));
  ASSERT_EQ(0, SetGraphInternalFlag(unflagged, 0));
  EXPECT_EQ(0, DeleteInternalGraphs());
  EXPECT_EQ(nullptr, GetGraphicRecord(internal, 1));
  EXPECT_EQ(1, IsGraphicHandleValid(kept));
  EXPECT_EQ(1, IsGraphicHandleValid(unflagged));
  DeleteGraphicHandle(unflagged);

  // The state reset puts back every value it owns, moved away first.
  ASSERT_EQ(0, SetBlendGraph(kept, 0, nullptr));
  ASSERT_EQ(kept, CurrentDrawState.blendGraph);
  ASSERT_EQ(0, SetAlphaTestModeAndRef(ALPHA_TEST_GREATER, 128));
  ASSERT_EQ(ALPHA_TEST_GREATER, CurrentDrawState.alphaTestMode);
  SceneViewState.material.Diffuse = {0.1f, 0.2f, 0.3f, 0.4f};
  SceneViewState.material.Specular = {0.5f, 0.6f, 0.7f, 0.9f};
  const int oldLight = SceneViewState.lights.standardLight;
  ASSERT_EQ(0, DeleteLightHandle(oldLight));
  ASSERT_EQ(nullptr, GetLightRecord(oldLight));
  SetFogEnable(0);
  SetFogColor(1, 2, 3);
  SetFogRange(5.0f, 6.0f);
  SetDrawTint(10, 20, 30);
  SetSamplingMode(1);
  SetDrawTarget(-2);
  SetClipRect(1, 2, 30, 40);
  SetProjectionNearFar(1.0f, 2.0f);
  SetPerspectiveFov(0.5f);
  SceneViewState.material.Power = 1.0f;
  EXPECT_EQ(0, InitializeLights());
  const GraphicsDrawState& d = CurrentDrawState;
  EXPECT_EQ(3, d.fogMode);
  EXPECT_EQ(0xFFFFFFFFu, d.fogColor);
  EXPECT_EQ(0.0f, d.fogStart);
  EXPECT_EQ(1500.0f, d.fogEnd);
  EXPECT_EQ(0xFFFFFFu, d.brightness);
  EXPECT_EQ(0, d.samplingMode);
  EXPECT_EQ(-1, d.blendGraph);
  EXPECT_EQ(-1, d.alphaTestMode);
  EXPECT_EQ(-4, GetDrawTarget());
  EXPECT_EQ(0, d.drawArea.left);
  EXPECT_EQ(0, d.drawArea.top);
  EXPECT_EQ(640, d.drawArea.right);
  EXPECT_EQ(480, d.drawArea.bottom);
  // Selecting the screen sets its 3-D view last: the clip distances follow
  // from the camera distance (480 / 2) / tan(30 degrees).
  const float distance = 240 / 0.57735026f;
  EXPECT_NEAR(distance * 0.1f, SceneViewState.zNear, 1e-3);
  EXPECT_NEAR(distance + 20000.0f, SceneViewState.zFar, 1e-2);
  EXPECT_EQ(1.0471976f, SceneViewState.fieldOfView);
  const D3DMATERIAL9& m = SceneViewState.material;
  EXPECT_EQ(20.0f, m.Power);
  EXPECT_EQ(0.8f, m.Diffuse.r);
  EXPECT_EQ(1.0f, m.Diffuse.a);
  EXPECT_EQ(0.8f, m.Diffuse.g);
  EXPECT_EQ(0.8f, m.Specular.g);
  EXPECT_EQ(0.0f, m.Specular.a);
  EXPECT_NE(nullptr, GetLightRecord(SceneViewState.lights.standardLight)) << "a standard light made anew";
  DeleteGraphicHandle(kept);
}

// Graphics start-up switches the key colour on for loads that premultiply
// alpha: an image without alpha gets the key colour as its transparent
// pixels.
TEST_F(GraphicsFakeTest, AfterStartUpPremultipliedLoadsMakeTheKeyColorTransparent) {
  // 2 x 1, 24 bits, one bottom-up row of 8 bytes: the key green, then (30, 20, 10).
  std::vector<uint8_t> bmp(62, 0);
  auto put = [&bmp](size_t at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; i++) bmp[at + i] = static_cast<uint8_t>(value >> (8 * i));
  };
  bmp[0] = 'B';
  bmp[1] = 'M';
  put(2, 62, 4);   // file size
  put(10, 54, 4);  // pixel offset
  put(14, 40, 4);  // info header: size, width, height, planes, bits, image size
  put(18, 2, 4);
  put(22, 1, 4);
  put(26, 1, 2);
  put(28, 24, 2);
  put(34, 8, 4);
  const uint8_t pixels[6] = {0x00, 0xff, 0x00, 0x0a, 0x14, 0x1e};  // blue, green, red
  memcpy(&bmp[54], pixels, sizeof pixels);
  UsePremultipliedAlphaOnLoad = 1;
  LoadKeyColour = 0x00ff00;
  BaseImageRecord image;
  memset(&image, 0, sizeof image);
  const int loaded = LoadBaseImageWithSettings(nullptr, bmp.data(), static_cast<int>(bmp.size()), 1, 0, 0, &image,
                                               nullptr, nullptr);
  UsePremultipliedAlphaOnLoad = 0;
  LoadKeyColour = 0;
  ASSERT_EQ(0, loaded);
  EXPECT_TRUE(IsExactARGB8Format(&image.format));
  EXPECT_EQ(0u, GetBaseImagePixelARGB8(&image, 0, 0));
  EXPECT_EQ(0xff1e140au, GetBaseImagePixelARGB8(&image, 1, 0));
  ReleaseBaseImage(&image);
}

// The brightness volume from the worker's texels or made on the spot: each
// texel is the full-value colour of twice its position, the 8 x 8 x 8
// corner white; the worker's texels are freed.
TEST_F(GraphicsFakeTest, TheBrightnessVolumeIsTheSameFromTheWorker) {
  D3DLOCKED_BOX box = {};
  ASSERT_EQ(D3D_OK, Direct3DCalls->LockVolumeBox(nullptr, 0, &box, nullptr, 0));  // the fake's one block
  for (const bool worker : {false, true}) {
    SCOPED_TRACE(worker);
    memset(box.pBits, 0, box.SlicePitch * 128);
    const int blocks = GetAllocCount();
    if (worker) StartBrightnessVolumeFill();
    ASSERT_EQ(0, CreateBrightnessMaxVolumeTexture());
    EXPECT_EQ(blocks, GetAllocCount());
    int wrong = 0;
    for (int z = 0; z < 128; z++) {
      for (int y = 0; y < 128; y++) {
        const unsigned char* row = static_cast<unsigned char*>(box.pBits) + box.SlicePitch * z + box.RowPitch * y;
        for (int x = 0; x < 128; x++) {
          int r = 255, g = 255, b = 255;
          if (x >= 8 || y >= 8 || z >= 8) MaxBrightnessColor(2 * x, 2 * y, 2 * z, &r, &g, &b);
          const unsigned char* texel = row + 4 * x;
          if (texel[0] != b || texel[1] != g || texel[2] != r || texel[3] != 255) wrong++;
        }
      }
    }
    EXPECT_EQ(0, wrong);
  }
}

// Texels nobody takes are freed: discarded, or by a device start that
// makes no volume (no shaders).
TEST_F(GraphicsFakeTest, VolumeTexelsNobodyTakesAreFreed) {
  const int blocks = GetAllocCount();
  StartBrightnessVolumeFill();
  EXPECT_EQ(blocks + 1, GetAllocCount());
  DiscardBrightnessVolumeFill();
  EXPECT_EQ(blocks, GetAllocCount());

  TerminateGraphicsSystem();
  const int down = GetAllocCount();
  fake.vertexShaderVersion = D3DVS_VERSION(1, 1);
  fake.calls.clear();
  ASSERT_EQ(0, InitializeGraphicsSystem());
  EXPECT_EQ(0, fake.Count("CreateVolumeTexture("));
  TerminateGraphicsSystem();
  EXPECT_EQ(down, GetAllocCount());
}

TEST(GraphicsTables, MaxBrightnessColors) {
  const struct {
    int in[3], out[3];
  } cases[] = {
      {{0, 0, 0}, {255, 255, 255}},    {{40, 40, 40}, {255, 255, 255}},
      {{100, 50, 0}, {255, 127, 0}},                                        // s 255; mid 255 - (255 - 127) = 127
      {{0, 0, 9}, {0, 0, 255}},        {{300, 150, 150}, {255, 150, 150}},  // clamped to 255: s = 105, mid = min
      {{20, 100, 60}, {51, 255, 153}},  // s = 204; 255 - (255 - 127) x 204 / 255 = 153
  };
  for (const auto& c : cases) {
    int r, g, b;
    MaxBrightnessColor(c.in[0], c.in[1], c.in[2], &r, &g, &b);
    EXPECT_EQ(c.out[0], r) << c.in[0] << "," << c.in[1] << "," << c.in[2];
    EXPECT_EQ(c.out[1], g) << c.in[0] << "," << c.in[1] << "," << c.in[2];
    EXPECT_EQ(c.out[2], b) << c.in[0] << "," << c.in[1] << "," << c.in[2];
  }
}

TEST(GraphicsTables, VertexDeclarationStridesAndNumbering) {
  const int strides[6] = {32, 52, 72, 56, 76, 96};
  const int elements[6] = {4, 6, 8, 6, 8, 10};
  D3DVERTEXELEMENT9 e[24];
  for (int base = 0; base < 6; base++) {
    for (int k = 0; k <= 8; k++) {
      int stride = 0;
      const int n = GetModelVertexDeclarationElements(base * 9 + k, e, &stride);
      EXPECT_EQ(strides[base], stride);
      ASSERT_EQ(elements[base] + k, n);
      EXPECT_EQ(0xFF, e[n].Stream);  // the end marker
      if (k > 0) {
        EXPECT_EQ(stride + 16 * (k - 1), e[n - 1].Offset);
        EXPECT_EQ(D3DDECLUSAGE_TEXCOORD, e[n - 1].Usage);
        EXPECT_EQ(k - 1, e[n - 1].UsageIndex);
      }
    }
  }
  EXPECT_EQ(-1, GetModelVertexDeclarationElements(54, e, nullptr));
  EXPECT_EQ(6, GetFixedVertexDeclarationElements(0, e));
  EXPECT_EQ(9, GetFixedVertexDeclarationElements(1, e));
  EXPECT_EQ(80, e[8].Offset);
  EXPECT_EQ(-1, GetFixedVertexDeclarationElements(2, e));
}

TEST(GraphicsTables, LightCombinationTablesNumberNonIncreasingSequences) {
  std::vector<uint16_t> l6(4096), l3(64), m3(27);
  BuildLightCombinationTables(l6.data(), l3.data(), m3.data());
  EXPECT_EQ(83, l6[4095]);  // (3,3,3,3,3,3): the last of 84
  EXPECT_EQ(19, l3[63]);    // the last of 20
  EXPECT_EQ(9, m3[26]);     // the last of 10
  // (0,0,0), (1,0,0), (1,1,0), (1,1,1), (2,0,0), (2,1,0)
  EXPECT_EQ(5, l3[2 * 16 + 1 * 4 + 0]);
  // Spot lights: (2,2,2) follows (2,2,0), (2,2,1).
  EXPECT_EQ(l3[2 * 16 + 2 * 4 + 1] + 1, l3[2 * 16 + 2 * 4 + 2]);
  EXPECT_EQ(0, l3[1]);  // (0,0,1) is not non-increasing
  int numbered = 0;
  for (uint16_t v : l6) numbered += v != 0 ? 1 : 0;
  EXPECT_EQ(83, numbered);  // all but the first, which is 0
}

TEST(GraphicsTables, DepthBufferSidesArePowersOfTwo) {
  // Above 2^30 no power of two is an int: no side.
  const int cases[][2] = {{0, 1},           {1, 1},          {2, 2},       {3, 4},         {640, 1024},
                          {700, 1024},      {1000, 1024},    {1024, 1024}, {16385, 32768}, {0x40000000, 0x40000000},
                          {0x40000001, -1}, {0x7fffffff, -1}};
  for (const auto& c : cases) EXPECT_EQ(c[1], DepthBufferSideFor(c[0])) << c[0];
}

TEST_F(GraphicsFakeTest, AThousandBySevenHundredScreenGetsA1024SquareZBuffer) {
  TerminateGraphicsSystem();
  Screen.width = 1000;
  Screen.height = 700;
  fake.calls.clear();
  ASSERT_EQ(0, InitializeGraphicsSystem());
  EXPECT_EQ(1, fake.Count("CreateDepthStencilSurface(1024x1024,")) << fake.Joined();
}

TEST_F(GraphicsFakeTest, EveryStoreOfAMatrixReachesTheDevice) {
  Matrix4 m;
  CreateIdentityMatrix(&m);
  m.m[3][0] = 5.0f;
  StoreWorldMatrix(&m);
  StoreWorldMatrix(&m);
  EXPECT_EQ(2, fake.Count("SetTransform(256)"));
  EXPECT_EQ(2, fake.Count("VSConstF(94,4)"));
  const float* registers = reinterpret_cast<const float*>(ShaderConstants.device[0].data) + 94 * 4;
  EXPECT_EQ(5.0f, registers[3]);  // transposed: row 0, column 3
  fake.calls.clear();
  ASSERT_EQ(0, SetPerspectiveFov(1.0f));
  EXPECT_EQ(1, fake.Count("SetTransform(3)"));
  EXPECT_EQ(1, fake.Count("VSConstF(2,4)"));
  // Software mode: stored, no device call.
  DeviceLayer.hardware = 0;
  fake.calls.clear();
  m.m[3][0] = 7.0f;
  StoreWorldMatrix(&m);
  DeviceLayer.hardware = 1;
  EXPECT_EQ(0u, fake.calls.size());
  EXPECT_EQ(7.0f, Transforms.world.m[3][0]);
}

TEST_F(GraphicsFakeTest, ProjectionModesSwitch) {
  SetProjectionNearFar(10.0f, 10000.0f);  // the draw target's view set its own range
  const float user[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 1, 0, 0, -1, 0};
  SetProjectionMatrix(user);
  EXPECT_EQ(2, SceneViewState.projectionMode);
  EXPECT_EQ(2.0f, Transforms.projection.m[0][0]);
  SetPerspectiveFov(1.0471976f);
  EXPECT_EQ(0, SceneViewState.projectionMode);
  // 60 degrees, 4:3: y scale 1 / tan(30) = 1.7320508, x scale y x 0.75.
  EXPECT_NEAR(1.7320508f, Transforms.projection.m[1][1], 1e-5);
  EXPECT_NEAR(1.2990381f, Transforms.projection.m[0][0], 1e-5);
  // near 10, far 10000: z scale far / (far - near), z offset -near x that.
  EXPECT_NEAR(10000.0f / 9990.0f, Transforms.projection.m[2][2], 1e-6);
  EXPECT_NEAR(-10.0f * 10000.0f / 9990.0f, Transforms.projection.m[3][2], 1e-3);
  EXPECT_EQ(1.0f, Transforms.projection.m[2][3]);
}

TEST_F(GraphicsFakeTest, CameraAnglesLookingStraightDownAndUp) {
  SetCameraPositionAndTarget(0, 10, 0, 0, 0, 0, 0, 0, 1);
  EXPECT_FLOAT_EQ(0.0f, SceneViewState.horizontalRotation);
  EXPECT_FLOAT_EQ(1.5707964f, SceneViewState.verticalRotation);
  SetCameraPositionAndTarget(0, 0, 0, 0, 10, 0, 0, 0, 1);
  EXPECT_FLOAT_EQ(-1.5707964f, SceneViewState.verticalRotation);
  // Looking along +z from (0, 0, -5): the view moves the eye to the origin.
  SetCameraPositionAndTarget(0, 0, -5, 0, 0, 0, 0, 1, 0);
  EXPECT_NEAR(0.0f, SceneViewState.horizontalRotation, 1e-6);
  EXPECT_NEAR(0.0f, SceneViewState.verticalRotation, 1e-6);
  EXPECT_NEAR(5.0f, Transforms.view.m[3][2], 1e-6);
  EXPECT_EQ(1.0f, Transforms.view.m[0][0]);
}

TEST_F(GraphicsFakeTest, AnUpAlongTheViewDirectionGivesNoNaN) {
  SetCameraPositionAndTarget(0, 0, 0, 0, 5, 0, 0, 1, 0);
  SetCameraPositionAndTarget(1, 1, 1, 1, 1, 1, 0, 1, 0);  // no direction at all
  for (int r = 0; r < 4; r++) {
    for (int c = 0; c < 4; c++) EXPECT_FALSE(isnan(Transforms.view.m[r][c])) << r << "," << c;
  }
}

TEST_F(GraphicsFakeTest, LightsGoToTheDeviceDirectionalThenSpotThenPoint) {
  const int point = CreateLight();
  GetLightRecord(point)->light.Type = D3DLIGHT_POINT;
  const int spot = CreateLight();
  GetLightRecord(spot)->light.Type = D3DLIGHT_SPOT;
  const int directional = CreateDirectionalLight(0, -1, 0);
  ASSERT_GT(directional, 0);
  fake.calls.clear();
  ApplyLightsToDevice();
  std::vector<std::string> lights;
  for (const std::string& call : fake.calls) {
    if (call.compare(0, 9, "SetLight(") == 0) lights.push_back(call);
  }
  // The standard light first (slot 0), then the new directional one.
  const std::vector<std::string> expected = {"SetLight(0,3)", "SetLight(1,3)", "SetLight(2,2)", "SetLight(3,1)"};
  EXPECT_EQ(expected, lights);
  fake.calls.clear();
  ApplyLightsToDevice();
  EXPECT_EQ(0, fake.Count("SetLight(")) << "nothing changed";
  // Deleting two lights switches the now unused device indices off.
  DeleteLightHandle(spot);
  DeleteLightHandle(point);
  fake.calls.clear();
  ApplyLightsToDevice();
  EXPECT_EQ(1, fake.Count("LightEnable(2,0)"));
  EXPECT_EQ(1, fake.Count("LightEnable(3,0)"));
  EXPECT_EQ(0, fake.Count("SetLight("));
}

TEST_F(GraphicsFakeTest, DeletingTheLastSlotLetsTheNextLightTakeIt) {
  const int a = CreateLight();
  const int b = CreateLight();
  const int end = SceneViewState.lights.endIndex;
  ASSERT_EQ(0, DeleteLightHandle(b));
  EXPECT_EQ(end - 1, SceneViewState.lights.endIndex);
  const int c = CreateLight();
  EXPECT_EQ(b & 0xFFFF, c & 0xFFFF);
  EXPECT_NE(b, c);  // a new check value
  EXPECT_EQ(nullptr, GetLightRecord(b));
  EXPECT_EQ(-1, DeleteLightHandle(b));
  DeleteAllLightsExceptStandard();
  EXPECT_EQ(nullptr, GetLightRecord(a));
  EXPECT_NE(nullptr, GetLightRecord(SceneViewState.lights.standardLight));
  InitializeLights();  // the graphics state reset keeps it
  EXPECT_NE(nullptr, GetLightRecord(SceneViewState.lights.standardLight));
  EXPECT_EQ(1, SceneViewState.lights.count);
}

// A lit draw gives the device the lights made since the last one, and
// their constants carry position and direction in view space.
TEST_F(GraphicsFakeTest, ALitDrawSendsNewLightsWithViewSpaceConstants) {
  // Looking along +x: the world's +x is the view's +z.
  SetCameraPositionAndTarget(0, 0, 0, 1, 0, 0, 0, 1, 0);
  const int light = CreateDirectionalLight(2, 0, 0);
  ASSERT_GT(light, 0);
  fake.calls.clear();
  ApplyDrawStateForTexture(nullptr, DRAW_FLAG_LIGHTING);
  EXPECT_EQ(1, fake.Count("RS(137,1)")) << "lighting on\n" << fake.Joined();
  const int index = GetLightRecord(light)->deviceIndex;
  ASSERT_GE(index, 0);
  ASSERT_LT(index, 4);
  EXPECT_EQ(1, fake.Count("SetLight(" + std::to_string(index) + ",3)")) << fake.Joined();
  const float* vertex = reinterpret_cast<const float*>(ShaderConstants.device[0].data);
  const float* direction = vertex + (14 + 7 * index + 1) * 4;
  EXPECT_NEAR(0.0f, direction[0], 1e-6f);
  EXPECT_NEAR(0.0f, direction[1], 1e-6f);
  EXPECT_NEAR(1.0f, direction[2], 1e-6f);
  // A turned camera moves them again.
  SetCameraPositionAndTarget(0, 0, 0, -1, 0, 0, 0, 1, 0);
  EXPECT_NEAR(-1.0f, direction[2], 1e-6f);
  // Switched off by the user, a lit draw leaves lighting off.
  SetUseLighting(0);
  fake.calls.clear();
  ApplyDrawStateForTexture(nullptr, DRAW_FLAG_LIGHTING);
  EXPECT_EQ(0, fake.Count("RS(137,1)")) << fake.Joined();
  EXPECT_EQ(0, RenderState.lighting);
  SetUseLighting(1);
}

// The 3-D Z switch sets the second Z setting set, which draws with bit 11 use.
TEST_F(GraphicsFakeTest, TheThreeDZBufferSwitchTurnsZOnForThreeDDraws) {
  ApplyDrawStateForTexture(nullptr, DRAW_FLAG_Z_SET_2);
  fake.calls.clear();
  EXPECT_EQ(0, SetUseZBuffer3D(0)) << "unchanged";
  ASSERT_EQ(0, SetUseZBuffer3D(1));
  EXPECT_EQ(1, RenderState.statesChanged);
  ApplyDrawStateForTexture(nullptr, DRAW_FLAG_Z_SET_2);
  EXPECT_EQ(1, fake.Count("RS(7,1)")) << fake.Joined();
  EXPECT_EQ(1, fake.Count("RS(14,1)")) << fake.Joined();
  // 2-D draws keep the first set (Z off).
  fake.calls.clear();
  ApplyDrawStateForTexture(nullptr, 0);
  EXPECT_EQ(1, fake.Count("RS(7,0)")) << fake.Joined();
  ASSERT_EQ(0, SetUseZBuffer3D(0));
  fake.calls.clear();
  ApplyDrawStateForTexture(nullptr, DRAW_FLAG_Z_SET_2);
  EXPECT_EQ(0, fake.Count("RS(7,1)"));
}

}  // namespace
