// Models on the real Direct3D 9 (Wine over Mesa, the harness's Xvfb)
// through the library's start-up: the types are registered, a base's
// device buffers hold the layout bytes and hold them again after a real
// device rebuild, copies get their buffers back, and the default and model
// textures are refilled from their image bytes with the pixels they stand for,
// keeping their handles when no texture can be made.
#include <windows.h>

#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "ModelRecords.h"
#include "MoDerov.h"
#include "RaRadara.h"
#include "RiDov.h"
#include "VuViderezaDevice.h"
#include "VuViderezaGraph.h"
#include "VuViderezaGraphics.h"
#include "WindowFixture.h"
#include "ZiDezaru.h"

using test_support::BaseLayout;
using test_support::MakeBmp;
using test_support::MakeModel;
using test_support::MakeModelBase;

namespace {

using ModelDisplayTest = test_support::DeviceWindowTest;

using test_support::DeviceBufferBytes;

// Every sub-mesh's written vertex bytes and its indices, as the device holds them.
void ExpectDeviceHoldsTheSubMeshes(const ModelBaseRecord* r) {
  // Reads back each sub-mesh's whole group buffers (vertexCount * stride bytes of vertices,
  // indexCount * 2 bytes of 16-bit indices) and checks only that sub-mesh's slice, so sub-meshes
  // sharing one group are each found at their own offset.
  for (int i = 0; i < r->subMeshCount; i++) {
    const ModelSubMesh& s = r->subMeshes[i];
    ASSERT_NE(nullptr, s.group) << i;
    const std::vector<uint8_t> vertices = DeviceBufferBytes(s.group->vertexBuffer,
                                                            static_cast<UINT>(s.group->vertexCount * s.group->stride));
    const std::vector<uint8_t> indices = DeviceBufferBytes(s.group->indexBuffer,
                                                           static_cast<UINT>(s.group->indexCount * 2));
    ASSERT_FALSE(vertices.empty()) << i;
    ASSERT_FALSE(indices.empty()) << i;
    // For rigid (skinKind 0) sub-meshes whose material has no normal map, the last 32 bytes of
    // each vertex are left out of the comparison; with a stride of 64, only the first 32 bytes are
    // compared.
    const int written = s.skinKind == 0 && !s.mesh->material->normalMap ? s.group->stride - 32 : s.group->stride;
    for (int v = 0; v < s.vertexCount; v++) {
      const std::vector<uint8_t> expected = test_support::ExpectedDeviceVertex(&s, v, s.group->stride);
      // The offset is in whole vertices of the group: firstVertex 5, v 0 and stride 64 give byte
      // 320.
      const uint8_t* got = vertices.data() + (s.firstVertex + v) * s.group->stride;
      ASSERT_EQ(std::vector<uint8_t>(expected.begin(), expected.begin() + written),
                std::vector<uint8_t>(got, got + written))
          << "sub-mesh " << i << " vertex " << v;
    }
    // The expected indices are the first list followed by the second when it has any, laid out one
    // after the other in the group's index buffer.
    std::vector<uint16_t> expected(s.indices1, s.indices1 + s.indexCount1);
    if (s.indexCount2 > 0) expected.insert(expected.end(), s.indices2, s.indices2 + s.indexCount2);
    // firstIndex counts 16-bit entries, not bytes, so the offset is applied after the cast.
    const uint16_t* got = reinterpret_cast<const uint16_t*>(indices.data()) + s.firstIndex;
    EXPECT_EQ(expected, std::vector<uint16_t>(got, got + expected.size())) << i;
  }
}

TEST_F(ModelDisplayTest, BuffersHoldTheSameBytesAfterARealDeviceRebuild) {
  ASSERT_EQ(0, LibraryStartUp()) << log_.Text();
  ASSERT_EQ(1, Models.ready) << "registered by the start-up in Direct3D mode";
  // The fake-device tests show that a device with neither hardware vertex processing nor vertex
  // shader 2.0 gets no buffers at all, which would leave nothing here to check.
  ASSERT_TRUE(DeviceLayer.hardwareVertexProcessing || DeviceCaps.vertexShader2);
  BaseLayout layout;
  // Meshes are {sets, normalMap, copiesNeedBuffers}. Sub-meshes are {mesh, skin, vertexCount,
  // indexCount1, indexCount2}. The last sub-mesh reuses mesh 0, so it falls in the same layout
  // slot as the first and can share its group.
  layout.meshes = {{0, 0, 1}, {2, 0, 0}, {1, 1, 0}, {2, 0, 1}, {3, 0, 0}, {1, 1, 0}};
  layout.subMeshes = {{0, 0, 40, 60, 6}, {1, 0, 30, 36, 0}, {2, 0, 20, 24, 3}, {3, 1, 25, 30, 0},
                      {4, 2, 16, 18, 3}, {5, 2, 12, 12, 0}, {0, 0, 9, 12, 0}};
  layout.copyVertexData = 1;
  const int base = MakeModelBase(layout);
  const int copy = MakeModel(base);
  ModelBaseRecord* r = GetModelBaseRecord(base, 0);
  ModelRecord* c = GetModelRecord(copy, 0);
  // The second argument is kept by the base as its rebuild request. The third is 0 here, as it is
  // in every call in these tests.
  ASSERT_EQ(0, RebuildModelBaseDeviceBuffers(base, 1, 0)) << log_.Text();
  const bool shaders = AreShadersUsable() != 0;
  // Without usable shaders only rigid groups without normal maps get buffers, so most of the
  // sub-meshes would have no group to read back.
  if (!shaders) GTEST_SKIP() << "the device has no usable shaders: only rigid groups would be built";
  ExpectDeviceHoldsTheSubMeshes(r);
  ASSERT_NE(nullptr, c->subMeshBuffers[0].vertexBuffer);

  // The device is rebuilt while keeping the display mode. The checks after it expect the base's
  // groups and the copy's buffers to have been made again with the same contents.
  ASSERT_EQ(0, RebuildGraphicsDeviceKeepMode());
  ASSERT_EQ(1, HasDirect3DDevice());
  ASSERT_EQ(1, r->buffersBuilt) << "rebuilt with the device";
  EXPECT_NE(nullptr, r->subMeshes[0].group->vertexBuffer);
  ExpectDeviceHoldsTheSubMeshes(r);
  EXPECT_NE(nullptr, c->subMeshBuffers[0].vertexBuffer) << "the copy's dynamic buffer is back";
  EXPECT_NE(nullptr, c->subMeshBuffers[1].vertexBuffer) << "the first mesh's second sub-mesh";
  EXPECT_EQ(nullptr, c->subMeshBuffers[2].vertexBuffer) << "its mesh asks for none";
  // The copy goes first. It holds one reference on the base, so the base's handle only disappears
  // once the creator's reference is dropped as well.
  ASSERT_EQ(0, DeleteHandle(copy));
  ASSERT_EQ(0, DeleteHandle(base));
  EXPECT_EQ(nullptr, GetModelBaseRecord(base, 1));
  EXPECT_EQ(0, LibraryShutDown());
  EXPECT_EQ(0, Models.ready);
}

// Returns ARGB with eight bits per channel. Most callers mask with 0xFFFFFF so that only the
// colour is compared.
uint32_t GraphPixel(BaseImageRecord* image, int x, int y) { return GetBaseImagePixelARGB8(image, x, y); }

// The graphic's pixels, or an empty image.
struct GraphPixels {
  // ok is true only when the read succeeds. The destructor releases the image only in that case,
  // so a failed read is never released.
  explicit GraphPixels(int graph) { ok = ReadGraphToBaseImage(graph, &image) == 0; }
  ~GraphPixels() {
    if (ok) ReleaseBaseImage(&image);
  }
  BaseImageRecord image = {};
  bool ok = false;
};

// Checks the four default textures. White is checked with alpha included, black on colour only.
// Both ramps are 256 wide, and only their first eight rows are checked.
void ExpectDefaultTextures() {
  {
    GraphPixels white(Models.defaultTextures[MODEL_TEXTURE_WHITE]);
    ASSERT_TRUE(white.ok);
    ASSERT_EQ(8, white.image.width);
    for (int y = 0; y < 8; y++)
      for (int x = 0; x < 8; x++) ASSERT_EQ(0xFFFFFFFFu, GraphPixel(&white.image, x, y)) << x << "," << y;
  }
  {
    GraphPixels black(Models.defaultTextures[MODEL_TEXTURE_BLACK]);
    ASSERT_TRUE(black.ok);
    for (int y = 0; y < 8; y++)
      for (int x = 0; x < 8; x++) ASSERT_EQ(0u, GraphPixel(&black.image, x, y) & 0xFFFFFF);
  }
  {
    GraphPixels ramp(Models.defaultTextures[MODEL_TEXTURE_RAMP4]);
    GraphPixels grey(Models.defaultTextures[MODEL_TEXTURE_GREY_RAMP]);
    ASSERT_TRUE(ramp.ok);
    ASSERT_TRUE(grey.ok);
    ASSERT_EQ(256, ramp.image.width);
    ASSERT_EQ(256, grey.image.width);
    for (int y = 0; y < 8; y++) {
      for (int x = 0; x < 256; x++) {
        // The four-step ramp rises in steps of 0x55 every 64 columns: x = 130 gives 130 / 64 = 2,
        // so 0xAA, and the expected pixel is 0xAAAAAA. In the grey ramp, column x holds x in each
        // channel, so x = 128 gives 0x808080.
        const uint32_t step = static_cast<uint32_t>(x / 64) * 0x55;
        ASSERT_EQ(step * 0x010101u, GraphPixel(&ramp.image, x, y) & 0xFFFFFF) << x << "," << y;
        ASSERT_EQ(static_cast<uint32_t>(x) * 0x010101u, GraphPixel(&grey.image, x, y) & 0xFFFFFF) << x << "," << y;
      }
    }
  }
}

TEST_F(ModelDisplayTest, TexturesAreRefilledAfterARealDeviceRebuild) {
  ASSERT_EQ(0, LibraryStartUp()) << log_.Text();
  ASSERT_EQ(1, Models.ready);
  // Every default texture handle is still -1 after start-up, so the pass has nothing to refill and
  // returns 0.
  EXPECT_EQ(0, RebuildModelTextures()) << "no default texture yet: nothing to refill";
  // Gives each default texture slot a fresh, unfilled graphic handle, so the rebuild has something
  // to fill.
  for (int& texture : Models.defaultTextures) texture = AllocGraphicHandle();

  BaseLayout layout;
  layout.textureCount = 2;
  const int base = MakeModelBase(layout);
  const int copy = MakeModel(base);
  ModelBaseRecord* r = GetModelBaseRecord(base, 0);
  // Red is 2x, green is 4y, and blue is always 0x40. At (10, 3) that gives 0x140C40.
  auto gradient = [](int x, int y) -> uint32_t { return static_cast<uint32_t>(x * 2) << 16 | (y * 4) << 8 | 0x40; };
  // The image is 100 by 60, yet its refilled texture is checked below at 128 by 64.
  const std::vector<uint8_t> color = MakeBmp(100, 60, gradient);
  // A grey ramp with 16x in every channel. At x = 3 the value is 48 = 0x30, which is the alpha
  // expected below at (3, 3) of texture 1.
  const std::vector<uint8_t> alpha = MakeBmp(16, 16, [](int x, int) -> uint32_t { return (x * 16) * 0x010101u; });
  const std::vector<uint8_t> flat = MakeBmp(8, 8, [](int, int) -> uint32_t { return 0x505050; });
  // Copies the test bytes into a block from the library's tracked allocator, the kind of block the
  // records hold.
  auto owned = [](const std::vector<uint8_t>& bytes) {
    void* block = MEM_ALLOC(bytes.size());
    memcpy(block, bytes.data(), bytes.size());
    return block;
  };
  r->textures[0].colorBytes = owned(color);
  r->textures[0].colorSize = static_cast<int>(color.size());
  r->textures[1].alphaBytes = owned(alpha);
  r->textures[1].alphaSize = static_cast<int>(alpha.size());
  r->textures[0].graph = AllocGraphicHandle();
  r->textures[1].graph = AllocGraphicHandle();
  // Replaces override 1's image blocks from MakeModel with a flat 0x505050 image marked as a
  // normal map. Its refilled texture is expected to read 0x7F7FFF.
  ModelTextureOverride& o = GetModelRecord(copy, 0)->overrides[1];
  MemFree(o.colorBytes);
  MemFree(o.alphaBytes);
  o.colorBytes = owned(flat);
  o.colorSize = static_cast<int>(flat.size());
  o.alphaBytes = nullptr;
  o.normalMap = 1;
  o.heightFactor = 1.0f;
  o.inUse = 1;
  o.graph = AllocGraphicHandle();
  // The first override stays without image bytes: refused, its handle kept.
  ModelTextureOverride& bare = GetModelRecord(copy, 0)->overrides[0];
  MemFree(bare.colorBytes);
  MemFree(bare.alphaBytes);
  bare.colorBytes = bare.alphaBytes = nullptr;
  bare.inUse = 1;
  bare.graph = AllocGraphicHandle();

  // The expected pixels come from the library's own image loader fed the same colour bytes. They
  // are compared with texture 0 on every third row and every fifth column.
  BaseImageRecord expected = {}, unused = {};
  ASSERT_EQ(0, LoadModelTextureImages(&expected, &unused,
                                      {color.data(), static_cast<int>(color.size()), nullptr, 0, 0, 0.0f, 0}));
  // The second pass shows that a refill also happens on graphics that already hold an image from
  // the first rebuild.
  for (int pass = 0; pass < 2; pass++) {
    ASSERT_EQ(0, RebuildGraphicsDeviceKeepMode()) << pass;
    ExpectDefaultTextures();
    {
      GraphPixels t0(r->textures[0].graph);
      ASSERT_TRUE(t0.ok);
      ASSERT_EQ(128, t0.image.width);
      ASSERT_EQ(64, t0.image.height);
      for (int y = 0; y < 64; y += 3)
        for (int x = 0; x < 128; x += 5)
          ASSERT_EQ(GraphPixel(&expected, x, y) & 0xFFFFFF, GraphPixel(&t0.image, x, y) & 0xFFFFFF) << x << "," << y;
    }
    {
      GraphPixels t1(r->textures[1].graph);
      ASSERT_TRUE(t1.ok);
      ASSERT_EQ(16, t1.image.width);
      EXPECT_EQ(0xFFFFFFu, GraphPixel(&t1.image, 3, 3) & 0xFFFFFF) << "white colour";
      EXPECT_EQ(0x30u, GraphPixel(&t1.image, 3, 3) >> 24) << "alpha from the alpha image";
    }
    {
      GraphPixels normals(o.graph);
      ASSERT_TRUE(normals.ok);
      EXPECT_EQ(0x7F7FFFu, GraphPixel(&normals.image, 5, 2) & 0xFFFFFF);
    }
    // The override without image bytes is refused by the refill, but its graphic handle must still
    // resolve.
    EXPECT_NE(nullptr, GetGraphicRecord(bare.graph, 0)) << "a refused texture keeps its handle";
  }
  // Only the expected image is released here. What the loader may have put into the unused image
  // is never released.
  ReleaseBaseImage(&expected);
  EXPECT_EQ(0, LibraryShutDown());
}

// A refill right after the device came back, when no texture can be made:
// the texture keeps its graphic handle, and its pixels are the image's
// (the refill writes into the texture the graphic holds).
TEST_F(ModelDisplayTest, ARefillWhileTexturesCannotBeMadeKeepsTheHandle) {
  ASSERT_EQ(0, LibraryStartUp()) << log_.Text();
  BaseLayout layout;
  layout.textureCount = 1;
  const int base = MakeModelBase(layout);
  ModelBaseRecord* r = GetModelBaseRecord(base, 0);
  ASSERT_NE(nullptr, r);
  auto gradient = [](int x, int y) -> uint32_t { return static_cast<uint32_t>(x * 16) << 16 | (y * 32) << 8 | 0x30; };
  const std::vector<uint8_t> color = MakeBmp(16, 8, gradient);
  void* bytes = MEM_ALLOC(color.size());
  memcpy(bytes, color.data(), color.size());
  r->textures[0].colorBytes = bytes;
  r->textures[0].colorSize = static_cast<int>(color.size());
  r->textures[0].graph = AllocGraphicHandle();
  const int graph = r->textures[0].graph;
  // This first refill runs with the real table, so the graphic gets its texture before texture
  // creation is made to fail.
  ASSERT_EQ(0, RebuildModelTextures());
  ASSERT_NE(nullptr, GetGraphicRecord(graph, 0)) << log_.Text();
  // A copy of the real call table in which every texture creation reports out of video memory and
  // returns no texture.
  Direct3DCallTable table = *GetRealDirect3DCallTable();
  table.CreateDeviceTexture = [](UINT, UINT, UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DTexture9** texture,
                                 HANDLE*) -> HRESULT {
    *texture = nullptr;
    return D3DERR_OUTOFVIDEOMEMORY;
  };
  SetDirect3DCallTable(&table);
  EXPECT_EQ(0, RebuildModelTextures());
  // Passing nullptr restores the real call table before the checks, which read the graphic's
  // pixels back through the device.
  SetDirect3DCallTable(nullptr);
  ASSERT_NE(nullptr, GetGraphicRecord(graph, 0)) << "the texture keeps its handle";
  EXPECT_EQ(graph, r->textures[0].graph);
  GraphPixels pixels(graph);
  ASSERT_TRUE(pixels.ok);
  // Every pixel must still equal the source gradient. For example, (2, 1) must read 0x202030.
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 16; x++) ASSERT_EQ(gradient(x, y), GraphPixel(&pixels.image, x, y) & 0xFFFFFF) << x << "," << y;
  ASSERT_EQ(0, DeleteHandle(base));
  EXPECT_EQ(0, LibraryShutDown());
}

}  // namespace
