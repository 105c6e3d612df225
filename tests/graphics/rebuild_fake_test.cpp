// Device loss and rebuild against the fake device call table: losses the
// machine cannot produce (a lost or not-reset device found on activation),
// the order of releases and re-creations, user shaders made again on the
// new device and a refused re-creation, a restart that falls back to
// software (graphics refilled as memory images and drawn onto the software
// screen, a sheet's tiles whole beside a refused refill and a view without
// source), a hundred rebuilds that leave no memory block behind, and the
// transfer-texture pool's upkeep.
#include <windows.h>

#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "FakeDirect3D.h"
#include "FakeGraphicsFixture.h"
#include "DiDAridIrer.h"
#include "RaRadara.h"
#include "RaRadaraLog.h"
#include "ReReziRader.h"
#include "RuRovoreziZuzu.h"
#include "VeRavoro.h"
#include "VuViderezaBuffer.h"
#include "VuViderezaDevice.h"
#include "VuViderezaDraw.h"
#include "VuViderezaGraph.h"
#include "VuViderezaGraphPool.h"
#include "VuViderezaGraphics.h"
#include "VuViderezaGraphicsSoftware.h"
#include "VuViderezaRebuild.h"
#include "VuViderezaRenderState.h"
#include "VuViderezaShader.h"
#include "VuViderezaShape.h"
#include "VuViderezaShaderCode.h"
#include "VuViderezaShadowMap.h"
#include "VuViderezaTransform.h"
#include "ZiDezaru.h"
#include "image_fixtures.h"

using test_support::FakeDirect3D;
using test_support::FakeGraphicsFixture;

namespace {

// Set to a test's local vector while the rebuild callbacks are registered; the callbacks are
// capture-less lambdas passed as plain function pointers with null user data, so they can only
// reach the vector through this global.
std::vector<std::string>* Order = nullptr;
// Counts every ReleaseComObject call that reaches the fake; tests zero it right before the step
// they measure.
int Releases = 0;
// Only the addresses of these bytes are handed out, as distinct non-null pointers: byte 0 stands
// for every texture surface, byte 1 for every index buffer.
char Objects[16];
// What every lock of the fake hands out: room for a 2048 x 2048 ARGB8 texture
// (the fonts' glyph caches are locked and filled on a rebuild too).
uint8_t Memory[1 << 24];

// Each test runs against a started graphics system with a hardware device, with the fake's table
// widened so that rebuilds can lock, fill and make index buffers.
class RebuildFakeTest : public FakeGraphicsFixture<> {
 protected:
  RebuildFakeTest() : FakeGraphicsFixture("RIDOV_REBUILD_TEST_FOLDER", "rebuild") {}
  // The table entries are replaced after StartGraphics, so they apply to the calls the tests make
  // from then on.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartGraphics());
    // The tests below measure the loss and re-creation of a hardware device, so a start-up without
    // one stops the test here.
    ASSERT_EQ(1, DeviceLayer.hardware);
    Releases = 0;
    // The fake only counts the release and reports a reference count of 0.
    fake.table.ReleaseComObject = [](IUnknown*) -> ULONG {
      Releases++;
      return 0;
    };
    // Texture surfaces, fills, index buffers and locks the common fake leaves out.
    fake.table.GetTextureSurfaceLevel = [](IDirect3DTexture9*, UINT, IDirect3DSurface9** s) -> HRESULT {
      *s = reinterpret_cast<IDirect3DSurface9*>(&Objects[0]);
      return D3D_OK;
    };
    // Colour fills succeed without touching any memory.
    fake.table.ColorFillDeviceSurface = [](IDirect3DSurface9*, const RECT*, D3DCOLOR) -> HRESULT { return D3D_OK; };
    // Whatever size and format are asked for, the same address comes back.
    fake.table.CreateDeviceIndexBuffer = [](UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DIndexBuffer9** b,
                                            HANDLE*) -> HRESULT {
      *b = reinterpret_cast<IDirect3DIndexBuffer9*>(&Objects[1]);
      return D3D_OK;
    };
    // Every buffer lock maps the start of the same shared block, so locked buffers overlap each
    // other in memory.
    fake.table.LockBuffer = [](IDirect3DResource9*, UINT, UINT, void** data, DWORD) -> HRESULT {
      *data = Memory;
      return D3D_OK;
    };
    fake.table.UnlockBuffer = [](IDirect3DResource9*) -> HRESULT { return D3D_OK; };
    fake.table.LockTextureRect = [](IDirect3DTexture9*, UINT, D3DLOCKED_RECT* locked, const RECT*, DWORD) -> HRESULT {
      locked->pBits = Memory;
      // 8192 bytes is one row of a 2048-pixel ARGB8 texture (2048 × 4), so rows of any texture up
      // to that size stay inside Memory.
      locked->Pitch = 8192;
      return D3D_OK;
    };
    fake.table.UnlockTextureRect = [](IDirect3DTexture9*, UINT) -> HRESULT { return D3D_OK; };
  }
  // The callbacks are unregistered before the fixture's own teardown, so ending the graphics
  // system cannot call them after Order is cleared. WinSys.active is zeroed so the next test
  // starts from an inactive window.
  void TearDown() override {
    Order = nullptr;
    SetDeviceBeforeResetCallback(nullptr, nullptr);
    SetDeviceAfterRestoreCallback(nullptr, nullptr);
    FakeGraphicsFixture::TearDown();
    WinSys.active = 0;
  }
  // Returns -1 when the shader code is not found; otherwise it returns whatever
  // LoadPixelShaderFromMemory gives for that code.
  int UserPixelShader() {
    const void* code;
    uint32_t size;
    if (FindShaderCode(1, "ps_mask_blend.pso", &code, &size) != 0) return -1;
    return LoadPixelShaderFromMemory(code, static_cast<int>(size));
  }
  // Valid only for a pixel shader handle, since the generic record is reinterpreted as a shader
  // record.
  static ShaderHandleRecord* Shader(int handle) {
    return reinterpret_cast<ShaderHandleRecord*>(GetHandleRecord(handle));
  }
  // Counts entries in the fake's call log, so the count starts over whenever a test clears
  // fake.calls.
  int DevicesMade() const { return fake.Count("CreateDevice("); }
};

// Activation of a window whose device reports code: rebuilt or not.
struct LossCase {
  // What the fake reports as the device's cooperative level on activation.
  HRESULT cooperativeLevel;
  // Whether exactly one new device is expected from that activation.
  bool rebuilt;
};

// Each case marks the window inactive first, so OnActivationChange sees a real change. For
// example, with D3DERR_DEVICELOST and four devices made so far, five are expected afterwards; with
// D3D_OK the count stays four. A device must exist after every case.
TEST_F(RebuildFakeTest, ActivationRebuildsOnlyALostOrNotResetDevice) {
  const LossCase cases[] = {
      {D3D_OK, false}, {D3DERR_DEVICELOST, true}, {D3DERR_DEVICENOTRESET, true}, {D3DERR_DRIVERINTERNALERROR, true}};
  for (const LossCase& c : cases) {
    const int before = DevicesMade();
    fake.cooperativeLevel = c.cooperativeLevel;
    WinSys.active = 0;
    OnActivationChange(WA_ACTIVE, 0);
    // The code is printed in hex so a failure names the HRESULT.
    EXPECT_EQ(c.rebuilt ? before + 1 : before, DevicesMade()) << std::hex << c.cooperativeLevel;
    EXPECT_EQ(1, HasDirect3DDevice());
  }
}

TEST_F(RebuildFakeTest, ObjectsAreReleasedBeforeTheDeviceEndsAndMadeAgainAfterItStarts) {
  const int target = MakeBlankGraph(32, 32, 1, 1);
  ASSERT_GT(target, 0) << log_.Text();
  const int vb = CreateVertexBufferHandle(16, 8);
  ASSERT_GT(vb, 0);
  const int map = MakeShadowMap(64, 64, 16, 0);
  ASSERT_GT(map, 0);
  const int shader = UserPixelShader();
  ASSERT_GT(shader, 0);
  // The after-callback records whether a device exists when it runs; "after:none" would mean it
  // ran with no device.
  std::vector<std::string> order;
  Order = &order;
  SetDeviceBeforeResetCallback([](void*) { Order->push_back("before"); }, nullptr);
  SetDeviceAfterRestoreCallback([](void*) { Order->push_back(HasDirect3DDevice() ? "after" : "after:none"); }, nullptr);
  // With the log cleared, DevicesMade counts only the rebuild's devices, and exactly one is
  // expected.
  fake.calls.clear();
  ASSERT_EQ(0, RebuildGraphicsDeviceKeepMode());
  EXPECT_EQ((std::vector<std::string>{"before", "after"}), order);
  EXPECT_EQ(1, DevicesMade());
  GraphicHandleRecord* record = GetGraphicRecord(target, 0);
  ASSERT_NE(nullptr, record);
  // The blank graph's texture, the vertex buffer, the shadow map texture and the user shader must
  // all be non-null again after the rebuild.
  EXPECT_NE(nullptr, record->image->textures[0].texture);
  EXPECT_NE(nullptr, GetVertexBufferObject(vb));
  EXPECT_NE(nullptr, reinterpret_cast<ShadowMapRecord*>(GetHandleRecord(map))->texture);
  EXPECT_NE(nullptr, Shader(shader)->shader) << "the user shader is made on the new device";
  // Buffer and shader re-creation come after the new device.
  const std::string calls = fake.Joined();
  // find returns the first occurrence in the joined log, so this checks that the first vertex
  // buffer creation comes after the first device creation.
  const size_t device = calls.find("CreateDevice(");
  ASSERT_NE(std::string::npos, device);
  const size_t buffer = calls.find("CreateVertexBuffer");
  ASSERT_NE(std::string::npos, buffer);
  EXPECT_GT(buffer, device) << "the buffer is made on the new device";
  EXPECT_EQ(1, GetDeviceRebuiltFlag());
}

// fake.shaderResult makes every shader creation fail, including the base shaders, yet the rebuild
// still returns 0. The user shader stays null and a message is logged. A second rebuild with
// success restored makes the shader again from its kept code, and the handle can still be deleted.
TEST_F(RebuildFakeTest, AUserShaderThatCannotBeMadeAgainIsLoggedAndLeftEmpty) {
  const int shader = UserPixelShader();
  ASSERT_GT(shader, 0);
  fake.shaderResult = E_FAIL;  // base shaders and the user's fail on the new device
  ASSERT_EQ(0, RebuildGraphicsDeviceKeepMode());
  EXPECT_EQ(nullptr, Shader(shader)->shader);
  EXPECT_TRUE(log_.Has("ピクセルシェーダーの作成に失敗しました")) << log_.Text();
  fake.shaderResult = D3D_OK;
  ASSERT_EQ(0, RebuildGraphicsDeviceKeepMode());
  EXPECT_NE(nullptr, Shader(shader)->shader) << "kept code makes it on the next device";
  EXPECT_EQ(0, DeleteHandle(shader));
}

// Sixteen refusals are queued for the device creations the rebuild attempts. The rebuild still
// returns 0 but leaves hardware mode. Setting a further draw target then returns -1, while the
// graph handle can still be deleted.
TEST_F(RebuildFakeTest, ARestartWithoutADeviceLeavesSoftwareModeAndStillReturnsZero) {
  const int target = MakeBlankGraph(16, 16, 1, 0);
  ASSERT_GT(target, 0);
  for (int i = 0; i < 16; i++) fake.createDeviceResults.push_back(D3DERR_NOTAVAILABLE);
  EXPECT_EQ(0, RebuildGraphicsDeviceKeepMode());
  EXPECT_EQ(0, DeviceLayer.hardware);
  EXPECT_EQ(0, HasDirect3DDevice());
  EXPECT_EQ(-1, SetDrawTargetOfIndex(1, target, 0));
  EXPECT_EQ(0, DeleteGraphicHandle(target));
}

// A screen pixel of the software screen as 0x00RRGGBB (32-bit screen).
uint32_t ScreenPixel(int x, int y) {
  const uint8_t* row = SoftwareScreenImage.pixels + y * SoftwareScreenImage.header->pitch;
  return reinterpret_cast<const uint32_t*>(row)[x] & 0xffffff;
}

// A device that cannot be made again leaves drawing on the software screen:
// the graphics come back as memory images filled from their sources, and
// drawing reaches the screen. A later restart stays with memory images.
TEST_F(RebuildFakeTest, ARestartWithoutADeviceFallsBackToTheSoftwareScreen) {
  BaseImageRecord image;
  ASSERT_EQ(0, CreateBaseImageARGB8(8, 6, &image));
  // Every channel stays within a byte. For example, pixel (7,5) gets R = 20 + 7·25 = 195, G = 40 +
  // 5·30 = 190 and B = 200.
  for (int y = 0; y < 6; y++)
    for (int x = 0; x < 8; x++) SetBaseImagePixelRGBA(&image, x, y, 20 + x * 25, 40 + y * 30, 200, 255);
  const int graphic = MakeGraphFromBaseImages(&image, nullptr, 0);
  ASSERT_GT(graphic, 0) << log_.Text();
  // Before the fall-back there is no software screen image.
  ASSERT_EQ(0, IsValidMemImg(&SoftwareScreenImage));
  // Only RGB is compared, because alpha is masked off on both sides.
  const auto expectGraphicIsTheImage = [&](const char* when) {
    BaseImageRecord read;
    ASSERT_EQ(0, ReadGraphToBaseImage(graphic, &read)) << when;
    int wrong = 0;
    for (int y = 0; y < 6; y++)
      for (int x = 0; x < 8; x++)
        wrong += (GetBaseImagePixelARGB8(&read, x, y) & 0xffffff) != (GetBaseImagePixelARGB8(&image, x, y) & 0xffffff);
    EXPECT_EQ(0, wrong) << when;
    ReleaseBaseImage(&read);
  };
  // Refusals are queued as in the earlier test, so the rebuild cannot make a device.
  for (int i = 0; i < 16; i++) fake.createDeviceResults.push_back(D3DERR_NOTAVAILABLE);
  EXPECT_EQ(0, RebuildGraphicsDeviceKeepMode());
  EXPECT_EQ(0, DeviceLayer.hardware);
  EXPECT_EQ(1, IsValidMemImg(&SoftwareScreenImage)) << "a screen to draw on";
  EXPECT_TRUE(log_.Has("ソフトウエア描画に切り替えます")) << log_.Text();
  GraphicHandleRecord* record = GetGraphicRecord(graphic, 0);
  ASSERT_NE(nullptr, record);
  // The graphic is no longer texture-backed; its pixels live in a valid memory image.
  EXPECT_EQ(0, record->image->format.textureBacked);
  EXPECT_EQ(1, IsValidMemImg(&record->softImage));
  expectGraphicIsTheImage("after the fall-back");

  // The drawing calls run with the library marked as started, and the flag goes back to 0 straight
  // after.
  LibraryState.started = 1;
  ASSERT_EQ(0, SetDrawTarget(ScreenBack));
  ASSERT_EQ(0, ClearDrawTarget(nullptr));
  ASSERT_EQ(0, DrawImageAt(10, 20, graphic, 0));
  LibraryState.started = 0;
  int wrong = 0;
  for (int y = 0; y < 6; y++)
    for (int x = 0; x < 8; x++)
      wrong += ScreenPixel(10 + x, 20 + y) != (GetBaseImagePixelARGB8(&image, x, y) & 0xffffff);
  EXPECT_EQ(0, wrong) << "the graphic drawn onto the software screen";
  // (0,0) and (30,30) both lie outside the drawn block (10..17, 20..25), so both hold the clear
  // colour.
  EXPECT_EQ(ScreenPixel(0, 0), ScreenPixel(30, 30)) << "the rest cleared";

  // With no refusals queued, a device could now be made, yet the graphic must stay a memory image
  // and keep its pixels.
  fake.createDeviceResults.clear();  // a device could be made now
  EXPECT_EQ(0, RebuildGraphicsDeviceKeepMode());
  EXPECT_EQ(0, DeviceLayer.hardware) << "memory-image graphics stay in memory";
  expectGraphicIsTheImage("after a second restart");
  EXPECT_EQ(0, DeleteGraphicHandle(graphic));
  ReleaseBaseImage(&image);
}

// After a fall-back to the software screen every tile of a sheet comes back
// as its cell, also the tile whose refill from a cube of its size was
// refused (its source point stays its cell), beside a view made while no
// sources were kept.
TEST_F(RebuildFakeTest, AfterAFallBackEveryTileComesBackBesideARefusedRefillAndAViewWithoutSource) {
  // Cell colour by sheet position. Tile i covers x from i % 4 · 10 and y from i / 4 · 10; tile 6,
  // for example, starts at (20,10).
  const auto color = [](int x, int y) {
    return imgfix::Rgba{static_cast<uint8_t>(40 + x * 5), static_cast<uint8_t>(40 + y * 5),
                        static_cast<uint8_t>(200 - x - y), 255};
  };
  const imgfix::Bytes sheet = imgfix::BuildBgra(imgfix::MakePicture(40, 40, color), false);
  int tiles[16];
  // The sheet is split into 16 tiles of 10 × 10, four across and four down, which matches how
  // tiles are read back below.
  ASSERT_EQ(0, LoadImageDividedFromMemory(sheet.data(), static_cast<int>(sheet.size()), 16, 4, 4, 10, 10, tiles, 1))
      << log_.Text();
  const imgfix::Bytes cubeFile = imgfix::PlainCubeDds(10);
  // Refilling tile 5 from a 10-sized cube file is refused with -1. The tile must still come back
  // as its own cell after the fall-back.
  EXPECT_EQ(-1, ReloadGraphFromMemory(tiles[5], cubeFile.data(), static_cast<int>(cubeFile.size()), nullptr, 0, 1));
  // Remembering of sources is switched off only while the view over tile 6 is made, so the view
  // has no kept source, and it is switched back on straight after.
  ASSERT_EQ(0, SetRememberGraphSource(0));
  const int view = CreateDerivedGraph(0, 0, 10, 10, tiles[6]);
  ASSERT_EQ(0, SetRememberGraphSource(1));
  ASSERT_GT(view, 0);
  for (int i = 0; i < 16; i++) fake.createDeviceResults.push_back(D3DERR_NOTAVAILABLE);
  ASSERT_EQ(0, RebuildGraphicsDeviceKeepMode());
  ASSERT_EQ(0, DeviceLayer.hardware);
  // All 16 tiles are read back and compared cell by cell. The view is not read; it must only be
  // deletable.
  for (int i = 0; i < 16; i++) {
    BaseImageRecord read;
    ASSERT_EQ(0, ReadGraphToBaseImage(tiles[i], &read)) << i;
    int wrong = 0;
    for (int y = 0; y < 10; y++)
      for (int x = 0; x < 10; x++) {
        const imgfix::Rgba c = color(i % 4 * 10 + x, i / 4 * 10 + y);
        // c.r is widened before the shift to form 0x00RRGGBB; g and b are promoted to int, which
        // is enough for shifts of 8 and 0.
        wrong += (GetBaseImagePixelARGB8(&read, x, y) & 0xffffff) !=
                 (static_cast<uint32_t>(c.r) << 16 | c.g << 8 | c.b);
      }
    EXPECT_EQ(0, wrong) << "tile " << i;
    ReleaseBaseImage(&read);
  }
  EXPECT_EQ(0, DeleteGraphicHandle(view));
  for (int tile : tiles) EXPECT_EQ(0, DeleteGraphicHandle(tile));
}

// Only the device is released, with no rebuild. The vertex buffer object and the user shader
// become null, but the vertex buffer handle still takes data. The following rebuild makes both
// objects again.
TEST_F(RebuildFakeTest, ReleasingTheDeviceAloneDropsEveryObjectAndARebuildBringsThemBack) {
  const int vb = CreateVertexBufferHandle(16, 8);
  const int shader = UserPixelShader();
  ASSERT_GT(vb, 0);
  ASSERT_GT(shader, 0);
  ReleaseGraphicsDevice();
  EXPECT_EQ(0, HasDirect3DDevice());
  EXPECT_EQ(nullptr, GetVertexBufferObject(vb));
  EXPECT_EQ(nullptr, Shader(shader)->shader);
  // 32 bytes, two blocks of 16; only the first three bytes are non-zero.
  const uint8_t bytes[16 * 2] = {1, 2, 3};
  EXPECT_EQ(0, SetVertexBufferData(0, bytes, 2, vb)) << "the system copy takes writes while lost";
  ASSERT_EQ(0, RebuildGraphicsDeviceKeepMode());
  EXPECT_NE(nullptr, GetVertexBufferObject(vb));
  EXPECT_NE(nullptr, Shader(shader)->shader);
}

TEST_F(RebuildFakeTest, ANewModeBecomesTheScreenSettingAndThe32BitMemoryImageType) {
  // The new mode must reach the screen-size setting, the colour depth, the device and the width of
  // the last device's back buffer.
  ASSERT_EQ(0, RebuildGraphicsDevice(32, 800, 600, 0, 1));
  int width = 0, height = 0;
  GetScreenSizeSetting(&width, &height);
  EXPECT_EQ(800, width);
  EXPECT_EQ(600, height);
  EXPECT_EQ(32, Screen.colorBits);
  EXPECT_EQ(1, HasDirect3DDevice());
  ASSERT_FALSE(fake.deviceParams.empty());
  EXPECT_EQ(800u, fake.deviceParams.back().BackBufferWidth);
}

// The blocks are counted after one warm-up rebuild, so anything allocated once on the first
// rebuild is not counted. The next rebuild fixes the number of releases, and each of the 99 that
// follow must release exactly that many. Over those 100 rebuilds the allocation count must not
// change.
TEST_F(RebuildFakeTest, AHundredRebuildsLeaveNoMemoryBlockAndReleaseAsMuchEachTime) {
  ASSERT_GT(MakeBlankGraph(32, 32, 1, 1), 0);
  ASSERT_GT(CreateVertexBufferHandle(16, 8), 0);
  ASSERT_GT(CreateIndexBufferHandle(12, INDEX_TYPE_16BIT), 0);
  ASSERT_GT(MakeShadowMap(64, 64, 16, 0), 0);
  ASSERT_GT(UserPixelShader(), 0);
  ASSERT_EQ(0, RebuildGraphicsDeviceKeepMode());
  const int blocks = GetAllocCount();
  Releases = 0;
  ASSERT_EQ(0, RebuildGraphicsDeviceKeepMode());
  const int perRebuild = Releases;
  // A graph, two buffers, a shadow map and a shader are alive, so more than 10 releases per
  // rebuild are expected.
  EXPECT_GT(perRebuild, 10);
  for (int i = 0; i < 99; i++) {
    Releases = 0;
    ASSERT_EQ(0, RebuildGraphicsDeviceKeepMode());
    ASSERT_EQ(perRebuild, Releases) << "rebuild " << i;
  }
  EXPECT_EQ(blocks, GetAllocCount());
}

// Matrices and lights as the device received them, each with the position
// its call has in the fake's log.
struct MatrixCall {
  // Index the call's own entry takes in fake.calls, because it is recorded before the entry is
  // pushed.
  size_t at;
  DWORD state;
  D3DMATRIX matrix;
};
struct LightCall {
  size_t at;
  DWORD index;
  D3DLIGHT9 light;
};
// Globals for the same reason as Order: the fake's table entries are capture-less lambdas.
std::vector<MatrixCall>* Matrices = nullptr;
std::vector<LightCall>* LightsSent = nullptr;

// Fills the 16 floats in memory order from _11 with base + i, relying on the members being
// contiguous. Base 100, for example, gives 100 to 115, so different bases give matrices that
// cannot be mistaken for each other.
D3DMATRIX NumberedMatrix(float base) {
  D3DMATRIX m;
  for (int i = 0; i < 16; i++) (&m._11)[i] = base + static_cast<float>(i);
  return m;
}

class RebuildStatesFakeTest : public RebuildFakeTest {
 protected:
  void SetUp() override {
    RebuildFakeTest::SetUp();
    Matrices = &matrices_;
    LightsSent = &lights_;
    // The size is read before the push, so at matches the index of the "SetTransform(...)" entry.
    fake.table.SetDeviceTransform = [](D3DTRANSFORMSTATETYPE state, const D3DMATRIX* m) -> HRESULT {
      std::vector<std::string>& calls = FakeDirect3D::current->calls;
      Matrices->push_back({calls.size(), static_cast<DWORD>(state), *m});
      calls.push_back("SetTransform(" + std::to_string(state) + ")");
      return D3D_OK;
    };
    fake.table.SetDeviceLightRaw = [](DWORD index, const D3DLIGHT9* light) -> HRESULT {
      std::vector<std::string>& calls = FakeDirect3D::current->calls;
      LightsSent->push_back({calls.size(), index, *light});
      calls.push_back("SetLight(" + std::to_string(index) + "," + std::to_string(light->Type) + ")");
      return D3D_OK;
    };
  }
  void TearDown() override {
    Matrices = nullptr;
    LightsSent = nullptr;
    RebuildFakeTest::TearDown();
  }
  // Position of the last new device's creation in the log.
  size_t LastDevice() const {
    // Searches backward, so the result is the latest device in the log; rfind(prefix, 0) == 0 is a
    // prefix test. Returns npos when no device was made.
    for (size_t i = fake.calls.size(); i-- > 0;)
      if (fake.calls[i].rfind("CreateDevice(", 0) == 0) return i;
    return std::string::npos;
  }
  // The search includes index from itself, and from must not exceed the log's size.
  bool SentAfter(size_t from, const std::string& call) const {
    return std::find(fake.calls.begin() + static_cast<std::ptrdiff_t>(from), fake.calls.end(), call) !=
           fake.calls.end();
  }
  // Matches only calls strictly after from, with the same state and byte-identical matrix.
  bool MatrixSentAfter(size_t from, DWORD state, const D3DMATRIX& m) const {
    for (const MatrixCall& c : matrices_)
      if (c.at > from && c.state == state && memcmp(&c.matrix, &m, sizeof m) == 0) return true;
    return false;
  }
  std::vector<MatrixCall> matrices_;
  std::vector<LightCall> lights_;
};

TEST_F(RebuildStatesFakeTest, EveryCachedStateIsSentToTheNewDevice) {
  // A new draw target resets the 3-D view, so it comes before the world matrix.
  ASSERT_EQ(0, SetDrawTarget(ScreenBack));
  // Draw area (10,20)–(300,200), sent as viewport X 10, Y 20, width 300 − 10 = 290, height 200 −
  // 20 = 180, and as a scissor with the same corners.
  ASSERT_EQ(0, SetClipRect(10, 20, 300, 200));
  const D3DMATRIX texture1 = NumberedMatrix(1.0f), texture3 = NumberedMatrix(100.0f);
  ASSERT_EQ(0, SetTextureTransformCached(1, &texture1));
  ASSERT_EQ(0, SetTextureTransformCached(3, &texture3));
  Matrix4 world;
  // The world matrix starts as stage 3's matrix with one element changed to 7.5, so the two
  // matrices differ.
  memcpy(&world, &texture3, sizeof world);
  world.m[3][0] = 7.5f;
  ASSERT_EQ(0, StoreWorldMatrix(&world));
  ASSERT_EQ(0, SetUseLighting(1));
  ASSERT_EQ(0, SetAmbientColor(0x80402010));
  const int light = CreateDirectionalLight(0.0f, 0.0f, 1.0f);
  ASSERT_GE(light, 0);
  // The diffuse colour is written straight into the record, giving values that identify this light
  // among the calls sent.
  GetLightRecord(light)->light.Diffuse = {0.25f, 0.5f, 0.75f, 1.0f};
  ASSERT_EQ(0, ApplyLightsToDevice());
  // Indices the stage programs leave on the higher stages.
  for (int t = 4; t < RENDER_STAGES; t++) {
    RenderState.stages[t].texCoordIndex = static_cast<DWORD>(RENDER_STAGES - 1 - t);
    RenderState.stages[t].set |= 1;
  }

  // All three logs are cleared so that only the rebuild's calls remain.
  fake.calls.clear();
  matrices_.clear();
  lights_.clear();
  ASSERT_EQ(0, RebuildGraphicsDeviceKeepMode());
  const size_t device = LastDevice();
  ASSERT_NE(std::string::npos, device);

  struct Expected {
    const char* what;
    std::string call;
  };
  // In the Direct3D 9 enums, 24 is D3DTSS_TEXTURETRANSFORMFLAGS, 3 is D3DTTFF_COUNT3, 11 is
  // D3DTSS_TEXCOORDINDEX, 137 is D3DRS_LIGHTING and 139 is D3DRS_AMBIENT. Stages 5 and 7 had no
  // matrix set and must be sent as off.
  std::vector<Expected> table = {
      {"stage 1 texture transform on", "TSS(1,24,3)"},
      {"stage 3 texture transform on", "TSS(3,24,3)"},
      {"stage 5 texture transform off", "TSS(5,24,0)"},
      {"stage 7 texture transform off", "TSS(7,24,0)"},
      {"lighting on", "RS(137,1)"},
      {"ambient colour", "RS(139," + std::to_string(0x80402010u) + ")"},
      {"viewport of the draw area", "Viewport(10,20,290,180)"},
      {"scissor of the draw area", "Scissor(10,20,300,200)"},
  };
  for (int t = 4; t < RENDER_STAGES; t++)
    table.push_back({"texture-coordinate index",
                     "TSS(" + std::to_string(t) + ",11," + std::to_string(RENDER_STAGES - 1 - t) + ")"});
  for (const Expected& e : table) EXPECT_TRUE(SentAfter(device, e.call)) << e.what << ": " << e.call;

  EXPECT_TRUE(MatrixSentAfter(device, D3DTS_TEXTURE1, texture1)) << "stage 1 matrix";
  EXPECT_TRUE(MatrixSentAfter(device, D3DTS_TEXTURE3, texture3)) << "stage 3 matrix";
  D3DMATRIX worldSent;
  memcpy(&worldSent, &world, sizeof worldSent);
  EXPECT_TRUE(MatrixSentAfter(device, D3DTS_WORLD, worldSent)) << "world matrix";
  int lightIndex = -1;
  // If the light was sent more than once, the index of the last matching call is kept; that index
  // must then be enabled on the new device.
  for (const LightCall& c : lights_)
    if (c.at > device && c.light.Type == D3DLIGHT_DIRECTIONAL && c.light.Diffuse.r == 0.25f &&
        c.light.Diffuse.g == 0.5f && c.light.Diffuse.b == 0.75f)
      lightIndex = static_cast<int>(c.index);
  ASSERT_GE(lightIndex, 0) << "the light's data on the new device";
  EXPECT_TRUE(SentAfter(device, "LightEnable(" + std::to_string(lightIndex) + ",1)"));
  // The cache mirrors what was sent last.
  EXPECT_EQ(0x80402010u, GetAmbientColorWord());
  EXPECT_EQ(10u, RenderState.viewport.X);
  EXPECT_EQ(180u, RenderState.viewport.Height);
  EXPECT_EQ(0, DeleteLightHandle(light));
}

// A screen-mode change ends and starts the whole graphics system: the new
// size reaches the queries and the device, render target 0 is the screen
// with the whole draw size as draw area, and the further targets are empty.
struct ModeCase {
  int width, height;              // asked for
  int screenWidth, screenHeight;  // back buffer
  int queryWidth, queryHeight;    // GetScreenModeSize and GetScreenSizeSetting
  int emulation;                  // 320 x 240 drawn doubled
};

TEST_F(RebuildStatesFakeTest, AModeChangeShowsTheNewSizeWithTheScreenAsTheOnlyTarget) {
  const ModeCase cases[] = {
      {800, 600, 800, 600, 800, 600, 0},
      {320, 240, 640, 480, 320, 240, 1},
      {1024, 768, 1024, 768, 1024, 768, 0},
      {640, 480, 640, 480, 640, 480, 0},
  };
  // Logs whether each render target call carries a surface or null.
  fake.table.SetDeviceRenderTarget = [](DWORD index, IDirect3DSurface9* surface) -> HRESULT {
    FakeDirect3D::current->calls.push_back("RT(" + std::to_string(index) + (surface ? ",surface)" : ",null)"));
    return D3D_OK;
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    // Fresh graphs are made in each case, because the mode change ends the graphics system, and
    // set as targets 0 and 1.
    const int first = MakeBlankGraph(32, 32, 1, 1), second = MakeBlankGraph(32, 32, 1, 1);
    ASSERT_GT(first, 0) << log_.Text();
    ASSERT_GT(second, 0);
    ASSERT_EQ(0, SetDrawTarget(first));
    ASSERT_EQ(0, SetDrawTargetOfIndex(1, second, 0));
    ASSERT_EQ(second, GetDrawTargetOfIndex(1, nullptr));
    fake.calls.clear();

    ASSERT_EQ(0, ChangeScreenMode(c.width, c.height, 32, 0, 0));
    EXPECT_EQ(0, Screen.modeChanging);
    int w = 0, h = 0, bits = 0;
    GetScreenModeSize(&w, &h, &bits);
    EXPECT_EQ(c.queryWidth, w);
    EXPECT_EQ(c.queryHeight, h);
    EXPECT_EQ(32, bits);
    GetScreenSizeSetting(&w, &h);
    EXPECT_EQ(c.queryWidth, w);
    EXPECT_EQ(c.queryHeight, h);
    EXPECT_EQ(c.screenWidth, Screen.width);
    EXPECT_EQ(c.emulation, IsScreenEmulationOn());
    ASSERT_FALSE(fake.deviceParams.empty());
    EXPECT_EQ(static_cast<UINT>(c.screenWidth), fake.deviceParams.back().BackBufferWidth);
    EXPECT_EQ(static_cast<UINT>(c.screenHeight), fake.deviceParams.back().BackBufferHeight);

    // The restarted graphics system draws to the front screen, as at start-up.
    EXPECT_EQ(ScreenFront, GetDrawTarget());
    EXPECT_EQ(0, GetDrawTargetOfIndex(1, nullptr));
    // The draw area uses the queried size, not the back buffer's. In the 320 × 240 case it is 320
    // × 240 while the back buffer is 640 × 480.
    const RECT whole = {0, 0, c.queryWidth, c.queryHeight};
    EXPECT_TRUE(EqualRect(&whole, &CurrentDrawState.drawArea) != 0)
        << CurrentDrawState.drawArea.right << "x" << CurrentDrawState.drawArea.bottom;
    EXPECT_EQ(0, CurrentDrawState.areaEmpty);
    EXPECT_EQ(static_cast<DWORD>(c.queryWidth), RenderState.viewport.Width);
    EXPECT_EQ(static_cast<DWORD>(c.queryHeight), RenderState.viewport.Height);
    const size_t device = LastDevice();
    ASSERT_NE(std::string::npos, device);
    // After the last device, render target 0 must be given a surface and target 1 must not, and
    // the cache must hold null for target 1.
    EXPECT_TRUE(SentAfter(device, "RT(0,surface)"));
    // The new device starts with no further target; the cache knows it.
    EXPECT_FALSE(SentAfter(device, "RT(1,surface)"));
    EXPECT_EQ(nullptr, GetCachedRenderTarget(1));
  }
}

// A refused 320 x 240 request falls back to the mode from before, which
// keeps drawing at its own size.
TEST_F(RebuildFakeTest, ARefused320x240RequestFallsBackToTheOldModeWithoutEmulation) {
  // An 800 × 600 mode without emulation is the mode the refused request falls back to; every query
  // and Screen.width must show 800 × 600 afterwards.
  ASSERT_EQ(0, ChangeScreenMode(800, 600, 32, 0, 0));
  ASSERT_EQ(0, IsScreenEmulationOn());
  fake.directDrawFailures = 2;  // 640 x 480 drawn doubled, tried twice
  ASSERT_EQ(0, ChangeScreenMode(320, 240, 32, 0, 0));
  int w = 0, h = 0;
  GetScreenModeSize(&w, &h, nullptr);
  EXPECT_EQ(800, w);
  EXPECT_EQ(600, h);
  EXPECT_EQ(0, IsScreenEmulationOn());
  GetScreenSizeSetting(&w, &h);
  EXPECT_EQ(800, w);
  EXPECT_EQ(600, h);
  EXPECT_EQ(800, Screen.width);
}

// Render target 0 as the device last received it.
IDirect3DSurface9* DeviceTarget0 = nullptr;

// Keeps the same logging as its base but records the surface last given to render target 0, and
// logs "RT(i)" without saying whether a surface was given.
class SubBackBufferFakeTest : public RebuildStatesFakeTest {
 protected:
  void SetUp() override {
    RebuildStatesFakeTest::SetUp();
    DeviceTarget0 = nullptr;
    fake.table.SetDeviceRenderTarget = [](DWORD index, IDirect3DSurface9* surface) -> HRESULT {
      if (index == 0) DeviceTarget0 = surface;
      FakeDirect3D::current->calls.push_back("RT(" + std::to_string(index) + ")");
      return D3D_OK;
    };
  }
  // The last call of a kind ("Viewport(", "Scissor("), or empty.
  std::string Last(const std::string& prefix) const {
    // Same backward prefix search as LastDevice, but it returns the entry itself.
    for (size_t i = fake.calls.size(); i-- > 0;)
      if (fake.calls[i].rfind(prefix, 0) == 0) return fake.calls[i];
    return "";
  }
  // Formats the cached viewport the way the fake logs viewports, so equal strings mean the cache
  // and the device agree.
  std::string CachedViewport() const {
    const D3DVIEWPORT9& v = RenderState.viewport;
    return "Viewport(" + std::to_string(v.X) + "," + std::to_string(v.Y) + "," + std::to_string(v.Width) + "," +
           std::to_string(v.Height) + ")";
  }
};

TEST_F(SubBackBufferFakeTest, TheSubBackBufferIsRenderTargetZeroInTheCachesAndThroughARebuild) {
  ASSERT_EQ(0, SetDrawTarget(ScreenBack));
  ASSERT_EQ(0, SetClipRect(10, 20, 300, 200));
  // After switching to the sub back buffer, it is render target 0 both on the device and in the
  // cache.
  ASSERT_EQ(0, UseSubBackBuffer());
  IDirect3DSurface9* sub = DeviceLayer.subBackBuffer;
  ASSERT_NE(nullptr, sub);
  EXPECT_EQ(sub, DeviceTarget0);
  EXPECT_EQ(sub, GetCachedRenderTarget(0));
  // The new render target 0 took the whole-surface viewport, and so did the cache.
  EXPECT_EQ("Viewport(0,0,640,480)", Last("Viewport("));
  EXPECT_EQ(Last("Viewport("), CachedViewport());
  // The same draw area again is not skipped by a stale cached viewport.
  fake.calls.clear();
  // The same clip rectangle as before must be sent again, because the cached viewport now holds
  // the whole surface.
  ASSERT_EQ(0, SetClipRect(10, 20, 300, 200));
  EXPECT_EQ("Viewport(10,20,290,180)", Last("Viewport("));

  fake.calls.clear();
  // The rebuild makes the sub back buffer again, sets it as target 0 and sends the earlier draw
  // area as both viewport and scissor.
  ASSERT_EQ(0, RebuildGraphicsDeviceKeepMode());
  ASSERT_NE(std::string::npos, LastDevice());
  ASSERT_NE(nullptr, DeviceLayer.subBackBuffer) << "made again on the new device";
  EXPECT_EQ(DeviceLayer.subBackBuffer, DeviceTarget0);
  EXPECT_EQ(DeviceLayer.subBackBuffer, GetCachedRenderTarget(0));
  EXPECT_EQ("Viewport(10,20,290,180)", Last("Viewport("));
  EXPECT_EQ(Last("Viewport("), CachedViewport());
  EXPECT_EQ("Scissor(10,20,300,200)", Last("Scissor("));

  // The whole screen again: the cache must not skip it.
  fake.calls.clear();
  // The cache now holds the clipped viewport, so the whole-screen viewport must be sent.
  ASSERT_EQ(0, SetClipRect(0, 0, 640, 480));
  EXPECT_EQ("Viewport(0,0,640,480)", Last("Viewport("));
  // The present copies the sub back buffer into the back buffer.
  fake.calls.clear();
  EXPECT_EQ(0, PresentSoftwareScreen(nullptr));
  // The iterators are compared by position, so the StretchRect copy must come before the first
  // Present.
  const auto stretch = std::find(fake.calls.begin(), fake.calls.end(), "StretchRect");
  ASSERT_NE(fake.calls.end(), stretch);
  const auto present = std::find_if(fake.calls.begin(), fake.calls.end(),
                                    [](const std::string& c) { return c.rfind("Present(", 0) == 0; });
  ASSERT_NE(fake.calls.end(), present);
  EXPECT_LT(stretch, present);
}

TEST_F(SubBackBufferFakeTest, DrawingIntoAGraphicKeepsItAsRenderTargetZero) {
  // While a graph is the draw target, switching to the sub back buffer leaves the graph's surface
  // as render target 0 and keeps the viewport at the graph's 64 × 32. Only a later switch to
  // ScreenBack puts the sub back buffer in place.
  const int graph = MakeBlankGraph(64, 32, 1, 1);
  ASSERT_GT(graph, 0);
  ASSERT_EQ(0, SetDrawTarget(graph));
  IDirect3DSurface9* graphSurface = DeviceTarget0;
  ASSERT_NE(nullptr, graphSurface);
  ASSERT_EQ(0, UseSubBackBuffer());
  EXPECT_EQ(graphSurface, DeviceTarget0);
  EXPECT_EQ(graphSurface, GetCachedRenderTarget(0));
  EXPECT_EQ("Viewport(0,0,64,32)", CachedViewport());
  ASSERT_EQ(0, SetDrawTarget(ScreenBack));
  EXPECT_EQ(DeviceLayer.subBackBuffer, DeviceTarget0);
  EXPECT_EQ(DeviceLayer.subBackBuffer, GetCachedRenderTarget(0));
  // The device resets its viewport to the new render target by itself; the
  // cache follows it.
  EXPECT_EQ("Viewport(0,0,640,480)", CachedViewport());
}

}  // namespace

namespace {

// lastUse is age milliseconds before now. For now = 10000 and age = 2500 it is 7500. The 64 × 32
// size is what the failure log below reports.
TransferTextureEntry PoolEntry(int busy, int age, int now) {
  TransferTextureEntry e{};
  e.used = 1;
  e.busy = static_cast<uint8_t>(busy);
  e.width = 64;
  e.height = 32;
  e.mipCount = 1;
  e.pixelFormat = 3;
  e.lastUse = now - age;
  return e;
}

TEST_F(RebuildFakeTest, TheTransferPoolFreesIdleEntriesAndSurvivesARebuild) {
  // Registers the calling thread as the main thread for the pool.
  ASSERT_EQ(0, InitASyncLoad(GetCurrentThreadId()));
  const int now = GetMillisecondCount();
  // Only entry 0 is both idle and 2500 ms old, so it is the one expected to be freed.
  TransferPool.entries[0] = PoolEntry(0, 2500, now);  // idle: freed
  TransferPool.entries[1] = PoolEntry(1, 2500, now);  // busy: kept
  TransferPool.entries[2] = PoolEntry(0, 100, now);   // recently used: kept
  TransferPool.count = 3;
  // Each entry needs a texture before it can be released and counted.
  for (int i = 0; i < 3; i++) ASSERT_EQ(0, CreatePooledTransferTexture(&TransferPool.entries[i]));
  int offThread = 0;
  // Called from another thread, the function must refuse with -1 and free nothing.
  std::thread([&offThread] { offThread = ReleaseIdleTransferTextures(); }).join();
  EXPECT_EQ(-1, offThread) << "only the main thread frees idle entries";
  Releases = 0;
  // On the main thread, exactly one entry goes: count 3 → 2, one release, and entry 0 is marked
  // unused.
  ASSERT_EQ(0, ReleaseIdleTransferTextures());
  EXPECT_EQ(2, TransferPool.count);
  EXPECT_EQ(1, Releases);
  EXPECT_EQ(0, TransferPool.entries[0].used);

  // A rebuild releases the used entries' textures and makes them again.
  Releases = 0;
  // Releasing all device objects empties the busy entry's texture; re-creating them fills entries
  // 1 and 2 again without changing the count.
  ASSERT_EQ(0, ReleaseAllDeviceObjects());
  EXPECT_EQ(nullptr, TransferPool.entries[1].texture);
  ASSERT_EQ(0, RecreateAllDeviceObjects());
  EXPECT_NE(nullptr, TransferPool.entries[1].texture);
  EXPECT_NE(nullptr, TransferPool.entries[2].texture);
  EXPECT_EQ(2, TransferPool.count);

  // With argument 1 the busy entry stays (2 → 1); with 0 everything goes (1 → 0).
  ASSERT_EQ(0, ReleaseTransferTextures(1));
  EXPECT_EQ(1, TransferPool.count) << "the busy one stays";
  ASSERT_EQ(0, ReleaseTransferTextures(0));
  EXPECT_EQ(0, TransferPool.count);
  EndASyncLoad();
}

TEST_F(RebuildFakeTest, AFailedPoolTextureLogsItsSizeAndThePoolOnce) {
  // Every texture creation fails while this is set. Both attempts on entry 5 fail, but the pool
  // listing must appear only once in the log, along with the size and entry 5's own line.
  fake.textureResult = [] { return static_cast<HRESULT>(E_OUTOFMEMORY); };
  TransferPool.entries[5] = PoolEntry(0, 0, 0);
  TransferPool.count = 1;
  EXPECT_EQ(-1, CreatePooledTransferTexture(&TransferPool.entries[5]));
  EXPECT_EQ(-1, CreatePooledTransferTexture(&TransferPool.entries[5]));
  fake.textureResult = nullptr;
  const std::string text = log_.Text();
  EXPECT_NE(std::string::npos, text.find("SizeX:64 SizeY:32")) << text;
  const size_t list = text.find("非管理テクスチャへのデータ転送用システムメモリ配置テクスチャの数：1");
  ASSERT_NE(std::string::npos, list);
  // Searching again from just after the first listing must find no second one.
  EXPECT_EQ(std::string::npos, text.find("非管理テクスチャへのデータ転送用", list + 1)) << "listed once";
  EXPECT_NE(std::string::npos, text.find("No5. UseFlag:1 UseCount:0 CubeMap:0 SizeX:64 SizeY:32"));
  // Clears the pool so no entry is left over.
  ReleaseTransferTextures(0);
}

}  // namespace
