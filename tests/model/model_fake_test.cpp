// Model handles, device buffers and textures refilled after a device loss
// against the fake device call table (textures kept as texel arrays): the
// device buffers are byte arrays kept here (so layouts, grouping, usage
// flags and injected creation failures can be checked byte for byte),
// the capability flags are forced. Records are built by hand as the
// library's loader would fill them; leaks are counted through the tracked
// allocator.
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "FakeDirect3D.h"
#include "FakeGraphicsFixture.h"
#include "ModelRecords.h"
#include "MoDerov.h"
#include "RaRadara.h"
#include "VeRavoro.h"
#include "VuViderezaDevice.h"
#include "VuViderezaGraph.h"
#include "VuViderezaGraphics.h"
#include "ZiDezaru.h"

using test_support::BaseLayout;
using test_support::FakeDirect3D;
using test_support::FakeGraphicsFixture;
using test_support::MakeModel;
using test_support::MakeModelBase;
using test_support::MeshLayout;
using test_support::SubMeshLayout;

namespace {

// A fake device buffer, keyed by its object address. Its bytes start as 0xEE so that unwritten
// bytes stand out. fvf is set only for vertex buffers and format only for index buffers.
struct BufferInfo {
  std::vector<uint8_t> bytes;
  DWORD usage;
  DWORD fvf;         // vertex buffers
  D3DFORMAT format;  // index buffers
  D3DPOOL pool;
  bool vertex;
  int locks = 0, unlocks = 0;
};
// The live fake buffers. A release erases the entry, so the map's size is the number of buffers
// still alive.
std::map<void*, BufferInfo> Buffers;
int Created = 0, Released = 0;
// Compared with IndexCreations before it is incremented, which counts from 0. A value of 3 makes
// the fourth index buffer creation fail, and -1 makes none fail.
int FailIndexCreation = -1;  // the index buffer creation with this number fails
int IndexCreations = 0;
// The addresses of these bytes serve as distinct fake object pointers. They cycle modulo 4096.
uint8_t Objects[4096];
int NextObject = 0;

// Resets any earlier record kept at the same address before filling in the new buffer's length,
// usage, pool and kind.
void* NewObject(UINT length, DWORD usage, D3DPOOL pool, bool vertex) {
  void* object = &Objects[NextObject++ % 4096];
  BufferInfo& info = Buffers[object];
  info = BufferInfo{};
  info.bytes.assign(length, 0xEE);
  info.usage = usage;
  info.pool = pool;
  info.vertex = vertex;
  Created++;
  return object;
}

class ModelFakeTest : public FakeGraphicsFixture<> {
 protected:
  ModelFakeTest() : FakeGraphicsFixture("RIDOV_MODEL_TEST_FOLDER", "model") {}
  // The buffer map and counters are file-level statics shared by every test, so each set-up clears
  // them before installing the fake calls.
  void SetUp() override {
    Buffers.clear();
    Created = Released = 0;
    FailIndexCreation = -1;
    IndexCreations = 0;
    fake.table.CreateDeviceVertexBuffer = [](UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                             IDirect3DVertexBuffer9** b, HANDLE*) -> HRESULT {
      // A zero-length vertex buffer is refused, so a layout that asks for one shows up as a failed
      // creation.
      if (length == 0) return D3DERR_INVALIDCALL;
      *b = static_cast<IDirect3DVertexBuffer9*>(NewObject(length, usage, pool, true));
      Buffers[*b].fvf = fvf;
      return D3D_OK;
    };
    fake.table.CreateDeviceIndexBuffer = [](UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                            IDirect3DIndexBuffer9** b, HANDLE*) -> HRESULT {
      // The counter advances even when the call fails, including on a zero length. Creation
      // numbers therefore count attempts, not successes.
      if (IndexCreations++ == FailIndexCreation || length == 0) {
        *b = nullptr;
        return D3DERR_OUTOFVIDEOMEMORY;
      }
      *b = static_cast<IDirect3DIndexBuffer9*>(NewObject(length, usage, pool, false));
      Buffers[*b].format = format;
      return D3D_OK;
    };
    // A size of 0 locks from the offset to the end of the buffer. The returned pointer points into
    // bytes, so whatever the library writes lands in the recorded bytes.
    fake.table.LockBuffer = [](IDirect3DResource9* b, UINT offset, UINT size, void** data, DWORD) -> HRESULT {
      BufferInfo& info = Buffers.at(b);
      info.locks++;
      if (size == 0) size = static_cast<UINT>(info.bytes.size()) - offset;
      if (offset + size > info.bytes.size()) return D3DERR_INVALIDCALL;
      *data = info.bytes.data() + offset;
      return D3D_OK;
    };
    fake.table.UnlockBuffer = [](IDirect3DResource9* b) -> HRESULT {
      Buffers.at(b).unlocks++;
      return D3D_OK;
    };
    // Only objects still in the buffer map are counted as released. Releasing anything else, such
    // as a texture, leaves Released unchanged.
    fake.table.ReleaseComObject = [](IUnknown* object) -> ULONG {
      if (Buffers.erase(object) != 0) Released++;
      return 0;
    };
    ASSERT_NO_FATAL_FAILURE(StartGraphics());
    // The capability flags are forced on so that every layout family gets buffers. Individual
    // tests turn them off again to check the fallbacks.
    ASSERT_EQ(1, DeviceLayer.hardware);
    DeviceLayer.hardwareVertexProcessing = 1;
    DeviceCaps.vertexShader2 = 1;
    GraphicsSystem.shadersUsable = 1;
    ASSERT_EQ(0, SetupModelHandleTypes());
    ASSERT_EQ(1, Models.ready);
  }
  void TearDown() override {
    ShutdownModelHandleTypes();
    FakeGraphicsFixture::TearDown();
  }
  static ModelBaseRecord* Base(int handle) { return GetModelBaseRecord(handle, 1); }
  static ModelRecord* Copy(int handle) { return GetModelRecord(handle, 1); }
  static int LiveBuffers() { return static_cast<int>(Buffers.size()); }
};

// ---------------------------------------------------------------------------
// Handle types.

TEST(ModelTypes, SetUpOnlyInDirect3DModeAndOnce) {
  FakeDirect3D fake;
  // With hardware mode off, set-up still returns 0 but registers neither type. The rebuild passes
  // then report -1.
  DeviceLayer.hardware = 0;
  EXPECT_EQ(0, ShutdownModelHandleTypes()) << "tear-down before set-up";
  EXPECT_EQ(0, SetupModelHandleTypes());
  EXPECT_EQ(0, Models.ready);
  EXPECT_EQ(0, HandleManagers[HANDLETYPE_MODELBASE].initialized);
  EXPECT_EQ(0, HandleManagers[HANDLETYPE_MODEL].initialized);
  EXPECT_EQ(-1, RebuildAllModelBases(0));
  EXPECT_EQ(-1, RebuildModelTextures());

  DeviceLayer.hardware = 1;
  ASSERT_EQ(0, SetupModelHandleTypes());
  EXPECT_EQ(1, Models.ready);
  EXPECT_STREQ("３Ｄモデル", HandleManagers[HANDLETYPE_MODELBASE].displayName);
  EXPECT_STREQ("３Ｄモデル", HandleManagers[HANDLETYPE_MODEL].displayName);
  EXPECT_EQ(MODEL_HANDLE_MAX, HandleManagers[HANDLETYPE_MODEL].maxCount);
  // No default texture exists right after set-up. Every slot holds -1.
  for (int texture : Models.defaultTextures) EXPECT_EQ(-1, texture);
  const int base = MakeModelBase(BaseLayout{});
  ASSERT_NE(-1, base);
  // A repeated set-up returns 0 and leaves the existing handle types and records as they are.
  EXPECT_EQ(0, SetupModelHandleTypes());
  EXPECT_NE(nullptr, GetModelBaseRecord(base, 0)) << "a second set-up keeps the live records";
  EXPECT_EQ(0, ShutdownModelHandleTypes());
  EXPECT_EQ(0, Models.ready);
  EXPECT_EQ(0, HandleManagers[HANDLETYPE_MODELBASE].initialized);
  // Turns hardware mode off again, as it was at the start of the test.
  DeviceLayer.hardware = 0;
}

TEST_F(ModelFakeTest, ABaseIsReleasedWhenItsLastReferenceGoes) {
  const int before = GetAllocCount();
  BaseLayout layout;
  layout.meshes = {MeshLayout{}};
  layout.subMeshes = {SubMeshLayout{}};
  layout.textureCount = 2;
  // With two references, the first delete only drops the count to 1. The second frees the record
  // and everything it owns. A third delete on the gone handle returns -1.
  layout.refCount = 2;
  const int base = MakeModelBase(layout);
  ASSERT_NE(-1, base);
  EXPECT_EQ(0, DeleteHandle(base));
  ASSERT_NE(nullptr, Base(base)) << "the handle stays valid";
  EXPECT_EQ(1, Base(base)->refCount);
  EXPECT_EQ(0, DeleteHandle(base));
  EXPECT_EQ(nullptr, Base(base));
  EXPECT_EQ(-1, DeleteHandle(base));
  EXPECT_EQ(before, GetAllocCount()) << "every owned block was freed";
}

TEST_F(ModelFakeTest, DeletingCopiesUnlinksThemAndDropsOneReferenceEach) {
  BaseLayout layout;
  layout.meshes = {MeshLayout{}};
  layout.subMeshes = {SubMeshLayout{}};
  const int base = MakeModelBase(layout);
  // Counted after the base exists, so the final comparison covers only what the three copies
  // allocated.
  const int before = GetAllocCount();
  const int a = MakeModel(base), b = MakeModel(base), c = MakeModel(base);
  ModelBaseRecord* r = Base(base);
  // The creator's reference plus one reference for each copy: 1 + 3 = 4.
  ASSERT_EQ(4, r->refCount);
  ASSERT_EQ(3, r->instanceCount);

  // Unlinking the middle copy joins its neighbours: a's next becomes c, and c's previous becomes
  // a.
  ASSERT_EQ(0, DeleteHandle(b));  // the middle one
  EXPECT_EQ(3, r->refCount);
  EXPECT_EQ(2, r->instanceCount);
  EXPECT_EQ(Copy(a), r->firstInstance);
  EXPECT_EQ(Copy(c), r->lastInstance);
  EXPECT_EQ(Copy(c), Copy(a)->nextCopy);
  EXPECT_EQ(Copy(a), Copy(c)->prevCopy);

  ASSERT_EQ(0, DeleteHandle(c));  // the last one
  EXPECT_EQ(Copy(a), r->lastInstance);
  EXPECT_EQ(nullptr, Copy(a)->nextCopy);
  ASSERT_EQ(0, DeleteHandle(a));  // the only one
  EXPECT_EQ(nullptr, r->firstInstance);
  EXPECT_EQ(nullptr, r->lastInstance);
  EXPECT_EQ(0, r->instanceCount);
  EXPECT_EQ(1, r->refCount);
  EXPECT_EQ(before, GetAllocCount()) << "each copy gave back all it owned";
  ASSERT_EQ(0, DeleteHandle(base));
  EXPECT_EQ(nullptr, Base(base));
}

TEST_F(ModelFakeTest, ACopyHoldingTheLastReferenceReleasesItsBase) {
  const int before = GetAllocCount();
  BaseLayout layout;
  layout.meshes = {MeshLayout{}};
  layout.subMeshes = {SubMeshLayout{}};
  layout.textureCount = 1;
  const int base = MakeModelBase(layout);
  // The copy has in-use overrides, and it takes the base's second reference.
  const int copy = MakeModel(base, true);
  // Only the creator's reference goes here. The copy still holds one, so the base survives.
  ASSERT_EQ(0, DeleteHandle(base));  // the creator's reference
  ASSERT_NE(nullptr, Base(base));
  ASSERT_EQ(0, DeleteHandle(copy));
  EXPECT_EQ(nullptr, Base(base));
  EXPECT_EQ(before, GetAllocCount());
}

TEST_F(ModelFakeTest, ACopyWithoutABaseFreesOnlyItsDataBlock) {
  // A copy created with no base behind it.
  const int handle = CreateHandle(HANDLETYPE_MODEL, -1);
  ModelRecord* r = Copy(handle);
  r->dataBlock = MEM_ALLOC(16);
  r->slots = static_cast<ModelSlot*>(MEM_ALLOC_ZEROED(sizeof(ModelSlot)));  // not the callback's to free
  r->slotCapacity = 1;
  const int before = GetAllocCount();
  EXPECT_EQ(0, DeleteHandle(handle));
  // Exactly two blocks go: the data block and the record. The slot array stays allocated, and the
  // test frees it afterwards.
  EXPECT_EQ(before - 2, GetAllocCount()) << "the data block and the record";
  MemFree(r->slots);  // the record is gone; the slot array was left alone
}

TEST_F(ModelFakeTest, SlotsAndFrameBlocksAreReleasedByIndex) {
  BaseLayout layout;
  layout.meshes = {MeshLayout{}};
  layout.subMeshes = {SubMeshLayout{}};
  const int base = MakeModelBase(layout);
  const int copy = MakeModel(base);
  ModelRecord* r = Copy(copy);
  int count = GetAllocCount();

  // Releasing slot 1, which is not in use, returns 0 and changes no state, count or allocation.
  EXPECT_EQ(0, ReleaseModelSlot(copy, 1)) << "a free slot";
  EXPECT_EQ(0, r->stateFlag1);
  EXPECT_EQ(0, r->stateFlag2);
  EXPECT_EQ(1, r->slotsInUse);
  EXPECT_EQ(count, GetAllocCount());
  // Releasing slot 0, which is in use, frees its block (one allocation) and clears its frame-slot
  // flag and value.
  ASSERT_EQ(0, ReleaseModelSlot(copy, 0));
  EXPECT_EQ(0, r->slots[0].inUse);
  EXPECT_EQ(nullptr, r->slots[0].block);
  EXPECT_EQ(0, r->frameSlots[0].flag);
  EXPECT_EQ(0, r->frameSlots[0].value);
  EXPECT_EQ(0, r->slotsInUse);
  EXPECT_EQ(count - 1, GetAllocCount());
  // Only slots 0 and 1 exist, so -1 and 2 are out of range. A base handle is refused outright.
  for (int bad : {-1, 2}) EXPECT_EQ(-1, ReleaseModelSlot(copy, bad));
  EXPECT_EQ(-1, ReleaseModelSlot(base, 0)) << "a base handle";

  count = GetAllocCount();
  // Index -1 is the whole-copy frame block. Releasing it frees the block and the two nodes of its
  // chain, three allocations in all. Releasing it again finds nothing and still returns 0.
  ASSERT_EQ(0, ReleaseModelFrameBlock(copy, -1));
  EXPECT_EQ(nullptr, r->wholeFrameBlock);
  EXPECT_EQ(count - 3, GetAllocCount()) << "the block and its two nodes";
  EXPECT_EQ(0, ReleaseModelFrameBlock(copy, -1)) << "nothing left";
  // Frame block 0 also frees three allocations, for six in all. Indices -2 and 1 lie outside the
  // valid range of -1 to 0.
  ASSERT_EQ(0, ReleaseModelFrameBlock(copy, 0));
  EXPECT_EQ(count - 6, GetAllocCount());
  for (int bad : {-2, 1}) EXPECT_EQ(-1, ReleaseModelFrameBlock(copy, bad));

  // While an asynchronous load is pending, both releases are refused. The count is reset so that
  // the delete can proceed.
  r->header.asyncLoadCount = 1;
  EXPECT_EQ(-1, ReleaseModelSlot(copy, 0)) << "pending loads";
  EXPECT_EQ(-1, ReleaseModelFrameBlock(copy, -1));
  r->header.asyncLoadCount = 0;
  EXPECT_EQ(0, DeleteHandle(copy));
}

TEST_F(ModelFakeTest, TearDownReleasesBasesStillHoldingReferences) {
  const int before = GetAllocCount();
  BaseLayout layout;
  layout.meshes = {MeshLayout{}};
  layout.subMeshes = {SubMeshLayout{}};
  layout.refCount = 3;
  MakeModelBase(layout);
  MakeModel(MakeModelBase(layout));
  // Shutting down frees bases that still hold references, along with their copy. Setting up again
  // leaves the types registered for the fixture's tear-down.
  ASSERT_EQ(0, ShutdownModelHandleTypes());
  ASSERT_EQ(0, SetupModelHandleTypes());
  EXPECT_EQ(before, GetAllocCount());
}

// ---------------------------------------------------------------------------
// Grouping and layouts.

TEST_F(ModelFakeTest, SlotsAndLayouts) {
  struct Case {
    int skin, mapped, sets;
    uint32_t fvf;
    int stride;
  };
  const Case cases[] = {
      {0, 0, 0, 0x0D2, 64}, {0, 0, 1, 0x201D2, 80}, {0, 0, 2, 0xA02D2, 96}, {0, 0, 8, 0x0D2 | 0x800 | 0xAAAA0000, 192},
      {0, 1, 0, 0, 56},     {0, 1, 3, 0, 104},      {1, 0, 0, 0, 52},       {1, 1, 2, 0, 108},
      {2, 0, 1, 0, 88},     {2, 1, 8, 0, 224},
  };
  for (const Case& c : cases) {
    ModelMaterial material = {c.mapped};
    ModelMeshEntry mesh = {};
    mesh.material = &material;
    mesh.texCoordSetCount = c.sets;
    ModelSubMesh sub = {};
    sub.mesh = &mesh;
    sub.skinKind = static_cast<uint16_t>(c.skin);
    const int slot = GetModelSubMeshSlot(&sub);
    // The slot index is (skin * 2 + mapped) * 9 + sets. Skin 2, mapped, with 8 sets gives (2 * 2 +
    // 1) * 9 + 8 = 53.
    EXPECT_EQ((c.skin * 2 + c.mapped) * 9 + c.sets, slot);
    // fvf starts at 1 so that a layout which writes 0 is seen to write it.
    uint32_t fvf = 1;
    int stride = 0;
    GetModelSlotLayout(slot, &fvf, &stride);
    EXPECT_EQ(c.fvf, fvf) << c.skin << "/" << c.mapped << "/" << c.sets;
    // In the rows shown, each texture-coordinate set adds 16 bytes. Rigid unmapped vertices go 64,
    // 80, 96 and, with 8 sets, 64 + 128 = 192. Mapped rigid vertices go from 56 to 56 + 48 = 104
    // with 3 sets.
    EXPECT_EQ(c.stride, stride) << c.skin << "/" << c.mapped << "/" << c.sets;
  }
  ModelMaterial material = {0};
  ModelMeshEntry mesh = {};
  mesh.material = &material;
  ModelSubMesh sub = {};
  sub.mesh = &mesh;
  sub.skinKind = 3;
  // Skin kinds above 2 and more than 8 sets have no slot. Both give -1.
  EXPECT_EQ(-1, GetModelSubMeshSlot(&sub)) << "unknown skin kind";
  sub.skinKind = 0;
  mesh.texCoordSetCount = 9;
  EXPECT_EQ(-1, GetModelSubMeshSlot(&sub)) << "too many sets";
}

// Builds a counting-only base (vertexData off), so groups can be formed for huge vertex counts
// without any source vertices.
TEST_F(ModelFakeTest, AGroupEndsExactlyAtTheVertexLimit) {
  BaseLayout layout;
  layout.vertexData = false;
  layout.meshes = {MeshLayout{}};
  layout.subMeshes = {{0, 0, 0x30000, 6, 0}, {0, 0, 0x30000, 6, 0}, {0, 0, 10, 3, 0}};
  ModelBaseRecord* r = Base(MakeModelBase(layout));
  ASSERT_EQ(0, AssignModelVertexGroups(r));
  EXPECT_EQ(2, r->groupCount);
  EXPECT_EQ(2, r->slotGroupCount[0]);
  ModelSubMesh* s = r->subMeshes;
  EXPECT_EQ(r->slotFirst[0], s[0].group);
  // 0x30000 + 0x30000 = 393,216 vertices. Reaching that total, not only passing it, starts a new
  // group, so sub-mesh 1 opens the second group at offset 0.
  EXPECT_EQ(r->slotLast[0], s[1].group) << "the sum reaches 393,216: a new group";
  EXPECT_EQ(0, s[1].firstVertex);
  EXPECT_EQ(0, s[1].firstIndex);
  EXPECT_EQ(s[1].group, s[2].group);
  // Sub-mesh 2 follows sub-mesh 1 in the second group at its 0x30000 vertices and 6 indices. The
  // group ends up holding 0x30000 + 10 vertices.
  EXPECT_EQ(0x30000, s[2].firstVertex);
  EXPECT_EQ(6, s[2].firstIndex);
  EXPECT_EQ(0x30000 + 10, s[1].group->vertexCount);
  EXPECT_EQ(s[1].group, r->slotFirst[0]->next);
  EXPECT_EQ(r->slotFirst[0], s[1].group->prev);
  // Freeing the groups also clears every sub-mesh's group pointer and resets the group count to 0.
  FreeModelVertexGroups(r, 0);
  EXPECT_EQ(0, r->groupCount);
  EXPECT_EQ(nullptr, s[0].group);
}

TEST_F(ModelFakeTest, AGroupEndsExactlyAtTheIndexLimit) {
  BaseLayout layout;
  layout.vertexData = false;
  layout.meshes = {MeshLayout{}};
  // Six sub-meshes of 131,070 indices, then 12 more: 786,432 in all.
  layout.subMeshes.assign(6, SubMeshLayout{0, 0, 4, 65535, 65535});
  layout.subMeshes.push_back(SubMeshLayout{0, 0, 4, 6, 6});
  layout.subMeshes.push_back(SubMeshLayout{0, 0, 4, 3, 0});
  ModelBaseRecord* r = Base(MakeModelBase(layout));
  ASSERT_EQ(0, AssignModelVertexGroups(r));
  ModelSubMesh* s = r->subMeshes;
  EXPECT_EQ(2, r->slotGroupCount[0]);
  EXPECT_EQ(s[0].group, s[5].group);
  // Sub-mesh 5 starts after five sub-meshes of 65,535 + 65,535 = 131,070 indices each. The six of
  // them fill 786,420 indices.
  EXPECT_EQ(5 * 131070, s[5].firstIndex);
  EXPECT_EQ(786420, s[0].group->indexCount);
  // Adding sub-mesh 6's 12 indices would reach 786,432, so it opens a new group. Sub-mesh 7
  // follows it at 12 indices and 4 vertices.
  EXPECT_NE(s[5].group, s[6].group);
  EXPECT_EQ(0, s[6].firstIndex);
  EXPECT_EQ(s[6].group, s[7].group);
  EXPECT_EQ(12, s[7].firstIndex);
  EXPECT_EQ(4, s[7].firstVertex);
  FreeModelVertexGroups(r, 0);
}

TEST_F(ModelFakeTest, AnOversizedSubMeshKeepsAnEmptyGroupAndLastEmptyGroupsGo) {
  BaseLayout layout;
  layout.vertexData = false;
  layout.meshes = {MeshLayout{}, MeshLayout{1, 0, 0}};
  // Slot 0: one sub-mesh above the vertex limit, then one without indices
  // after the limit is reached. Slot 1: only index-less sub-meshes.
  layout.subMeshes = {{0, 0, 0x60001, 3, 0}, {0, 0, 4, 0, 0}, {1, 0, 5, 0, 0}, {1, 0, 6, 0, 0}};
  ModelBaseRecord* r = Base(MakeModelBase(layout));
  ASSERT_EQ(0, AssignModelVertexGroups(r));
  ModelSubMesh* s = r->subMeshes;
  ASSERT_NE(nullptr, s[0].group) << "the first group was empty: no empty group left in the chain";
  EXPECT_EQ(1, r->slotGroupCount[0]) << "the index-less second group was dropped";
  EXPECT_EQ(nullptr, s[1].group);
  EXPECT_EQ(0, r->slotGroupCount[1]);
  EXPECT_EQ(nullptr, s[2].group);
  EXPECT_EQ(nullptr, s[3].group);
  EXPECT_EQ(1, r->groupCount);
  FreeModelVertexGroups(r, 0);
}

TEST_F(ModelFakeTest, AVertexSumPastTheLargestIntStartsANewGroup) {
  BaseLayout layout;
  layout.vertexData = false;
  layout.meshes = {MeshLayout{}, MeshLayout{}};  // one slot
  // Both meshes have zero sets and no normal map, so all three sub-meshes fall in slot 0.
  layout.subMeshes = {{0, 0, 10, 3, 0}, {1, 0, 0x7ffffff8, 3, 0}, {1, 0, 4, 3, 0}};
  ModelBaseRecord* r = Base(MakeModelBase(layout));
  ASSERT_EQ(0, AssignModelVertexGroups(r));
  ModelSubMesh* s = r->subMeshes;
  // 10 + 2,147,483,640 = 2,147,483,650, which is more than an int holds. The sum still counts as
  // past the limit and starts a new group, so each sub-mesh gets a group of its own.
  EXPECT_EQ(3, r->slotGroupCount[0]) << "10 + 2,147,483,640 vertices are past the limit, not below it";
  EXPECT_EQ(10, s[0].group->vertexCount);
  EXPECT_NE(s[0].group, s[1].group);
  EXPECT_EQ(0, s[1].firstVertex);
  EXPECT_EQ(0x7ffffff8, s[1].group->vertexCount);
  EXPECT_NE(s[1].group, s[2].group);
  EXPECT_EQ(4, s[2].group->vertexCount);
  FreeModelVertexGroups(r, 0);
}

TEST_F(ModelFakeTest, AGroupOfMoreBytesThanABufferHoldsGetsNone) {
  // Vertex counts whose bytes at the slot's stride pass 2^32 (stride 64 for
  // rigid unmapped vertices without sets, 224 for eight-weight mapped ones
  // with eight sets, 52 for four-weight ones without sets).
  struct Case {
    int vertices, skin, normalMap, sets;
  };
  // 0x04000001 * 64 = 2^32 + 64. 19,173,962 * 224 = 2^32 + 192. 0x7fffffff * 52 is far past 2^32.
  const Case cases[] = {{0x04000001, 0, 0, 0}, {19173962, 2, 1, 8}, {0x7fffffff, 1, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vertices);
    BaseLayout layout;
    layout.vertexData = false;
    layout.meshes = {MeshLayout{c.sets, c.normalMap, 0}};
    layout.subMeshes = {{0, c.skin, c.vertices, 3, 0}};
    const int base = MakeModelBase(layout);
    ModelBaseRecord* r = Base(base);
    // Created is reset so that only this rebuild's creations are counted.
    Created = 0;
    EXPECT_EQ(-1, RebuildModelBaseDeviceBuffers(base, 1, 0));
    EXPECT_EQ(0, Created) << "no buffer of the wrapped length was made";
    EXPECT_EQ(0, LiveBuffers());
    EXPECT_EQ(0, r->buffersBuilt);
    // The failed rebuild leaves no group behind and clears the sub-mesh's group pointer.
    EXPECT_EQ(nullptr, r->subMeshes[0].group);
    DeleteHandle(base);
  }
}

// A base with one sub-mesh of every layout family and a few set counts.
BaseLayout EveryLayout() {
  // Meshes are {sets, normalMap, copiesNeedBuffers}. Sub-meshes are {mesh, skin, vertexCount,
  // indexCount1, indexCount2}. Sub-meshes 0 and 7 both use mesh 0, a rigid mesh with zero sets,
  // and the others each fall in a slot of their own.
  BaseLayout layout;
  layout.meshes = {{0, 0, 1}, {2, 0, 0}, {1, 1, 0}, {2, 0, 1}, {0, 1, 0}, {3, 0, 0}, {1, 1, 0}};
  layout.subMeshes = {{0, 0, 5, 6, 3}, {1, 0, 4, 3, 0}, {2, 0, 3, 3, 3}, {3, 1, 6, 6, 0},
                      {4, 1, 3, 3, 0}, {5, 2, 4, 3, 3}, {6, 2, 5, 6, 0}, {0, 0, 7, 3, 0}};
  layout.copyVertexData = 1;
  return layout;
}

void ExpectBuffersHoldTheSubMeshes(const ModelBaseRecord* r) {
  for (int i = 0; i < r->subMeshCount; i++) {
    const ModelSubMesh& s = r->subMeshes[i];
    ASSERT_NE(nullptr, s.group) << i;
    const BufferInfo& vb = Buffers.at(s.group->vertexBuffer);
    const BufferInfo& ib = Buffers.at(s.group->indexBuffer);
    for (int v = 0; v < s.vertexCount; v++) {
      const std::vector<uint8_t> expected = test_support::ExpectedDeviceVertex(&s, v, s.group->stride);
      // As on the real device, the last 32 bytes of rigid vertices without a normal map are left
      // out of the comparison.
      const int written = s.skinKind == 0 && !s.mesh->material->normalMap ? s.group->stride - 32 : s.group->stride;
      const uint8_t* got = vb.bytes.data() + (s.firstVertex + v) * s.group->stride;
      EXPECT_EQ(std::vector<uint8_t>(expected.begin(), expected.begin() + written),
                std::vector<uint8_t>(got, got + written))
          << "sub-mesh " << i << " vertex " << v;
    }
    std::vector<uint16_t> indices(s.indices1, s.indices1 + s.indexCount1);
    if (s.indexCount2 > 0) indices.insert(indices.end(), s.indices2, s.indices2 + s.indexCount2);
    const uint16_t* gotIndices = reinterpret_cast<const uint16_t*>(ib.bytes.data()) + s.firstIndex;
    EXPECT_EQ(indices, std::vector<uint16_t>(gotIndices, gotIndices + indices.size())) << "sub-mesh " << i;
  }
}

TEST_F(ModelFakeTest, RebuildWritesEveryLayoutIntoWriteOnlyDefaultPoolBuffers) {
  const int base = MakeModelBase(EveryLayout());
  ModelBaseRecord* r = Base(base);
  ASSERT_EQ(0, RebuildModelBaseDeviceBuffers(base, 7, 0));
  EXPECT_EQ(1, r->buffersBuilt);
  EXPECT_EQ(7, r->rebuildRequest);
  // Eight sub-meshes, two of which share a group, give seven groups and so 14 buffers.
  EXPECT_EQ(7, r->groupCount) << "the two rigid 0-set sub-meshes share one group";
  EXPECT_EQ(r->subMeshes[0].group, r->subMeshes[1].group);
  // Record sub-mesh 1 starts right after record sub-mesh 0's 5 vertices and 6 + 3 = 9 indices.
  EXPECT_EQ(5, r->subMeshes[1].firstVertex);
  EXPECT_EQ(9, r->subMeshes[1].firstIndex);
  ExpectBuffersHoldTheSubMeshes(r);
  for (const auto& entry : Buffers) {
    const BufferInfo& b = entry.second;
    EXPECT_EQ(static_cast<DWORD>(D3DUSAGE_WRITEONLY), b.usage);
    EXPECT_EQ(D3DPOOL_DEFAULT, b.pool);
    // Each buffer is filled with a single lock of the whole buffer and a single unlock.
    EXPECT_EQ(1, b.locks) << "one lock of each whole buffer";
    EXPECT_EQ(1, b.unlocks);
    if (!b.vertex) {
      EXPECT_EQ(D3DFMT_INDEX16, b.format);
    }
  }
  EXPECT_EQ(0x0D2u, r->subMeshes[0].group->fvf);
  EXPECT_EQ(0xA02D2u, r->subMeshes[2].group->fvf);
  // Only the rigid unmapped layouts have a nonzero fvf. The other families report 0.
  EXPECT_EQ(0u, r->subMeshes[3].group->fvf);

  const int created = Created;
  // A base already marked built is left as it is, and no new buffer is created.
  EXPECT_EQ(0, RebuildModelBaseDeviceBuffers(base, 1, 0)) << "already built";
  EXPECT_EQ(created, Created);
  ASSERT_EQ(0, ReleaseModelBaseDeviceBuffers(base));
  EXPECT_EQ(0, LiveBuffers());
  EXPECT_EQ(0, r->buffersBuilt);
  EXPECT_EQ(0, r->groupCount);
  EXPECT_EQ(nullptr, r->subMeshes[3].group);
  // The rebuild-all pass rebuilds this base with a rebuild request of 1 and writes the same bytes
  // again.
  ASSERT_EQ(0, RebuildAllModelBases(0));
  EXPECT_EQ(1, r->rebuildRequest);
  ExpectBuffersHoldTheSubMeshes(r);
}

TEST_F(ModelFakeTest, WithoutUsableShadersOnlyRigidUnmappedGroupsGetBuffers) {
  GraphicsSystem.shadersUsable = 0;
  const int base = MakeModelBase(EveryLayout());
  ModelBaseRecord* r = Base(base);
  ASSERT_EQ(0, RebuildModelBaseDeviceBuffers(base, 1, 0));
  for (int i = 0; i < r->subMeshCount; i++) {
    const ModelSubMesh& s = r->subMeshes[i];
    const bool kept = s.skinKind == 0 && !s.mesh->material->normalMap;
    EXPECT_EQ(kept, s.group != nullptr) << i;
  }
  // Without usable shaders only the two rigid unmapped groups remain, each with one vertex buffer
  // and one index buffer.
  EXPECT_EQ(2, r->groupCount);
  EXPECT_EQ(4, LiveBuffers());
  for (int slot = 0; slot < MODEL_LAYOUT_SLOTS; slot++)
    if (slot >= 9) {
      EXPECT_EQ(nullptr, r->slotFirst[slot]) << slot;
    }
}

TEST_F(ModelFakeTest, ADeviceWithoutVertexProcessingGetsNoBuffers) {
  DeviceLayer.hardwareVertexProcessing = 0;
  DeviceCaps.vertexShader2 = 0;
  const int base = MakeModelBase(EveryLayout());
  // With neither capability, the call still returns 0, but nothing is created and the base stays
  // unbuilt.
  EXPECT_EQ(0, RebuildModelBaseDeviceBuffers(base, 1, 0));
  EXPECT_EQ(0, Created);
  EXPECT_EQ(0, Base(base)->buffersBuilt);
  DeviceCaps.vertexShader2 = 1;
  EXPECT_EQ(0, RebuildModelBaseDeviceBuffers(base, 1, 0)) << "vertex shader 2.0 is enough";
  EXPECT_EQ(1, Base(base)->buffersBuilt);
}

TEST_F(ModelFakeTest, AFailedCreationFreesEverything) {
  const int base = MakeModelBase(EveryLayout());
  ModelBaseRecord* r = Base(base);
  const int before = GetAllocCount();
  // The fourth index buffer creation fails, after some vertex buffers and index buffers have
  // already been made.
  FailIndexCreation = 3;
  EXPECT_EQ(-1, RebuildModelBaseDeviceBuffers(base, 1, 0));
  EXPECT_EQ(0, LiveBuffers()) << "every buffer made was released";
  // Every buffer made before the failure was released again.
  EXPECT_EQ(Created, Released);
  EXPECT_EQ(0, r->buffersBuilt);
  EXPECT_EQ(0, r->groupCount);
  for (int slot = 0; slot < MODEL_LAYOUT_SLOTS; slot++) {
    EXPECT_EQ(nullptr, r->slotFirst[slot]);
    EXPECT_EQ(0, r->slotGroupCount[slot]);
  }
  for (int i = 0; i < r->subMeshCount; i++) EXPECT_EQ(nullptr, r->subMeshes[i].group);
  EXPECT_EQ(before, GetAllocCount()) << "no group left allocated";
  FailIndexCreation = -1;
  // With failures off, a new call builds everything from the start.
  ASSERT_EQ(0, RebuildModelBaseDeviceBuffers(base, 1, 0)) << "a later rebuild starts again";
  ExpectBuffersHoldTheSubMeshes(r);
}

TEST_F(ModelFakeTest, CopiesGetDynamicBuffersOfTheirOwn) {
  const int base = MakeModelBase(EveryLayout());
  const int copy = MakeModel(base);
  ModelBaseRecord* r = Base(base);
  ModelRecord* c = Copy(copy);
  ASSERT_EQ(0, RebuildModelBaseDeviceBuffers(base, 1, 0));
  EXPECT_EQ(1, c->ownVertexBuffers);
  for (int i = 0; i < r->subMeshCount; i++) {
    const ModelSubMesh& s = r->subMeshes[i];
    const ModelCopySubMesh& e = c->subMeshBuffers[i];
    if (!s.mesh->copiesNeedBuffers) {
      EXPECT_EQ(nullptr, e.vertexBuffer) << i;
      continue;
    }
    ASSERT_NE(nullptr, e.vertexBuffer) << i;
    const BufferInfo& b = Buffers.at(e.vertexBuffer);
    // Each buffer is dynamic and write-only, sized at the group's stride times the sub-mesh's own
    // vertex count, and has the group's fvf. Its state is marked changed.
    EXPECT_EQ(static_cast<DWORD>(D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY), b.usage);
    EXPECT_EQ(static_cast<size_t>(s.group->stride * s.vertexCount), b.bytes.size());
    EXPECT_EQ(s.group->fvf, b.fvf);
    EXPECT_EQ(1, e.state->changed);
  }
  const int live = LiveBuffers();
  // Buffers that already exist are kept, so this call creates nothing new.
  EXPECT_EQ(0, CreateModelInstanceVertexBuffers(copy, 0));
  EXPECT_EQ(live, LiveBuffers()) << "existing buffers are kept";
  // Releases every device buffer. The copy's ownVertexBuffers flag stays set, which lets the later
  // rebuild-all pass recreate the copy's buffers.
  ASSERT_EQ(0, ReleaseModelDeviceResources());
  EXPECT_EQ(0, LiveBuffers());
  EXPECT_EQ(1, c->ownVertexBuffers) << "the flag stays";
  EXPECT_EQ(nullptr, c->subMeshBuffers[0].vertexBuffer);

  c->header.asyncLoadCount = 1;
  // A pending load refuses the call when the second argument is 0. With 1, the call returns 0.
  EXPECT_EQ(-1, CreateModelInstanceVertexBuffers(copy, 0)) << "pending loads";
  EXPECT_EQ(0, CreateModelInstanceVertexBuffers(copy, 1));
  c->header.asyncLoadCount = 0;
  ASSERT_EQ(0, RebuildAllModelBases(0));
  EXPECT_NE(nullptr, c->subMeshBuffers[0].vertexBuffer) << "rebuilt with the base";
  ASSERT_EQ(0, DeleteHandle(copy));
  // Deleting the copy releases only its own buffers. The base's 14 buffers remain.
  EXPECT_EQ(14, LiveBuffers()) << "the copy's buffers went with it, the base's stay";
}

TEST_F(ModelFakeTest, InvalidHandlesAreRefused) {
  const int base = MakeModelBase(EveryLayout());
  const int copy = MakeModel(base);
  // Each call refuses a handle of the other type or -1. While a load is pending, the base's
  // rebuild and release are both refused, and no buffer is ever created.
  EXPECT_EQ(-1, RebuildModelBaseDeviceBuffers(copy, 1, 0));
  EXPECT_EQ(-1, RebuildModelBaseDeviceBuffers(-1, 1, 0));
  EXPECT_EQ(-1, ReleaseModelBaseDeviceBuffers(copy));
  EXPECT_EQ(-1, CreateModelInstanceVertexBuffers(base, 0));
  EXPECT_EQ(-1, ReleaseModelInstanceVertexBuffers(base));
  Base(base)->header.asyncLoadCount = 1;
  EXPECT_EQ(-1, RebuildModelBaseDeviceBuffers(base, 1, 0)) << "pending loads";
  EXPECT_EQ(-1, ReleaseModelBaseDeviceBuffers(base));
  Base(base)->header.asyncLoadCount = 0;
  EXPECT_EQ(0, Created);
}

TEST_F(ModelFakeTest, TheEndOfTheGraphicsSystemReleasesAndDeletesModels) {
  const int base = MakeModelBase(EveryLayout());
  MakeModel(base);
  ASSERT_EQ(0, RebuildModelBaseDeviceBuffers(base, 1, 0));
  // Only the creator's reference goes here. The copy still keeps the base alive.
  ASSERT_EQ(0, DeleteHandle(base));
  ASSERT_GT(LiveBuffers(), 0);
  // Ending the graphics system releases every buffer and deletes the base and the copy, while the
  // two types stay registered.
  ASSERT_EQ(0, TerminateGraphicsSystem());
  EXPECT_EQ(0, LiveBuffers());
  EXPECT_EQ(nullptr, Base(base));
  EXPECT_EQ(0, HandleManagers[HANDLETYPE_MODEL].count);
  EXPECT_EQ(1, Models.ready) << "the types stay registered";
  // Starts the graphics system again before the fixture's tear-down runs.
  ASSERT_EQ(0, InitializeGraphicsSystem());
}

// ---------------------------------------------------------------------------
// Model textures refilled after a device loss, on textures the fake keeps
// as texel arrays (level 0, four bytes a texel).

struct TextureInfo {
  UINT width, height;
  D3DFORMAT format;
  std::vector<uint32_t> texels;
};
std::map<void*, TextureInfo> Textures;
uint8_t TextureObjects[256];
int NextTexture = 0;
bool RefuseTextures = false;
// A single address is returned for every surface level that is asked for.
uint8_t SurfaceObject;

class ModelTextureFakeTest : public ModelFakeTest {
 protected:
  void SetUp() override {
    ModelFakeTest::SetUp();
    Textures.clear();
    RefuseTextures = false;
    fake.table.CreateDeviceTexture = [](UINT w, UINT h, UINT, DWORD, D3DFORMAT format, D3DPOOL,
                                        IDirect3DTexture9** texture, HANDLE*) -> HRESULT {
      *texture = nullptr;
      // The out-parameter is set to null before the refusal, so a refused creation never hands
      // back a texture.
      if (RefuseTextures) return D3DERR_OUTOFVIDEOMEMORY;
      *texture = reinterpret_cast<IDirect3DTexture9*>(&TextureObjects[NextTexture++ % 256]);
      Textures[*texture] = {w, h, format, std::vector<uint32_t>(static_cast<size_t>(w) * h, 0xEEEEEEEEu)};
      return D3D_OK;
    };
    fake.table.GetTextureSurfaceLevel = [](IDirect3DTexture9*, UINT, IDirect3DSurface9** surface) -> HRESULT {
      *surface = reinterpret_cast<IDirect3DSurface9*>(&SurfaceObject);
      return D3D_OK;
    };
    fake.table.LockTextureRect = [](IDirect3DTexture9* texture, UINT level, D3DLOCKED_RECT* locked, const RECT* rect,
                                    DWORD) -> HRESULT {
      auto it = Textures.find(texture);
      if (it == Textures.end() || level != 0) return D3DERR_INVALIDCALL;
      TextureInfo& info = it->second;
      // A locked rectangle starts at top * width + left texels. The pitch is the full row, width *
      // 4 bytes.
      const size_t at = rect != nullptr ? static_cast<size_t>(rect->top) * info.width + rect->left : 0;
      locked->pBits = info.texels.data() + at;
      locked->Pitch = static_cast<INT>(info.width * 4);
      return D3D_OK;
    };
  }
  // A texture entry of a new base with the image file and a handle made but
  // never filled.
  int BaseWithTexture(const std::vector<uint8_t>& file, int* graph) {
    BaseLayout layout;
    layout.textureCount = 1;
    const int base = MakeModelBase(layout);
    // Base(base) looks up the record just made. Its one texture entry gets the file bytes in a
    // tracked block, plus a fresh graphic handle that is also returned through graph.
    ModelTextureEntry& entry = Base(base)->textures[0];
    entry.colorBytes = MEM_ALLOC(file.size());
    memcpy(entry.colorBytes, file.data(), file.size());
    entry.colorSize = static_cast<int>(file.size());
    entry.graph = *graph = AllocGraphicHandle();
    return base;
  }
  // The texture the graphic's only piece lies on, or null.
  static const TextureInfo* TextureOf(int graph) {
    const GraphicHandleRecord* record = GetGraphicRecord(graph, 0);
    // Returns null when the handle is gone, when it has no image yet, or when the image is split
    // over more than one texture.
    if (record == nullptr || record->image == nullptr || record->image->textureCount != 1) return nullptr;
    auto it = Textures.find(record->image->textures[0].texture);
    return it != Textures.end() ? &it->second : nullptr;
  }
};

// An uncompressed 32-bit TGA, top row first, of 0xAARRGGBB pixels.
std::vector<uint8_t> MakeTga32(int width, int height, const std::vector<uint32_t>& pixels) {
  std::vector<uint8_t> file(18, 0);
  // Image type 2 is an uncompressed true-colour image. Bytes 12 to 15 hold the width and height
  // low byte first, and byte 16 is the bit depth.
  file[2] = 2;
  file[12] = static_cast<uint8_t>(width);
  file[13] = static_cast<uint8_t>(width >> 8);
  file[14] = static_cast<uint8_t>(height);
  file[15] = static_cast<uint8_t>(height >> 8);
  file[16] = 32;
  file[17] = 0x28;  // top-left origin, 8 alpha bits
  for (uint32_t p : pixels)
    for (int b = 0; b < 4; b++) file.push_back(static_cast<uint8_t>(p >> (8 * b)));
  return file;
}

TEST_F(ModelTextureFakeTest, ATextureWhoseFirstImageCannotBeMadeKeepsItsHandle) {
  int graph = -1;
  const int base = BaseWithTexture(
      test_support::MakeBmp(8, 8, [](int x, int y) -> uint32_t { return x * 30 << 16 | y * 30; }), &graph);
  RefuseTextures = true;
  ASSERT_EQ(0, RebuildModelTextures());
  ASSERT_NE(nullptr, GetGraphicRecord(graph, 0)) << "the texture keeps its handle\n" << log_.Text();
  EXPECT_EQ(graph, Base(base)->textures[0].graph);
  // The refused pass leaves the graphic's image null and makes no texture.
  EXPECT_EQ(nullptr, GetGraphicRecord(graph, 0)->image) << "still without an image";
  EXPECT_TRUE(Textures.empty());

  // Once textures can be made, the next pass gives the same handle its image.
  RefuseTextures = false;
  ASSERT_EQ(0, RebuildModelTextures());
  const TextureInfo* texture = TextureOf(graph);
  ASSERT_NE(nullptr, texture) << log_.Text();
  // The texel at row 2, column 3 has 90 red and 60 blue, with alpha 0xFF.
  EXPECT_EQ(0xFF000000u | 90 << 16 | 60, texture->texels[2 * texture->width + 3]);
  ASSERT_EQ(0, DeleteHandle(base));
}

// The pass makes image textures of 32 bits whatever the screen's depth, and
// the image's texels arrive as they are (magenta, the transparent colour of
// those settings, keyed out of nothing). Graphics that already hold an image
// are refilled alike.
TEST_F(ModelTextureFakeTest, TexturesAre32BitsWithTheImagesTexels) {
  const std::vector<uint32_t> pixels = {0xFFFF00FFu, 0x80102030u, 0xFF00FF00u, 0x00FF00FFu,
                                        0xFFFF00FEu, 0xFF000000u, 0x40FF00FFu, 0xFFFFFFFFu};
  // Where (x + y) % 3 is 0 the pixel is magenta. Elsewhere green is 20x and blue is 20y, so (1, 0)
  // gives 0x001400.
  auto opaque = [](int x, int y) -> uint32_t { return (x + y) % 3 == 0 ? 0xFF00FFu : x * 20 << 8 | y * 20; };
  int withAlpha = -1, without = -1;
  const int base = BaseWithTexture(MakeTga32(4, 2, pixels), &withAlpha);
  const int other = BaseWithTexture(test_support::MakeBmp(4, 4, opaque), &without);
  const int screenBits = Screen.colorBits;
  // A 16-bit screen shows that the texture format does not follow the screen's depth.
  Screen.colorBits = 16;
  for (int pass = 0; pass < 2; pass++) {
    ASSERT_EQ(0, RebuildModelTextures()) << pass;
    const TextureInfo* texture = TextureOf(withAlpha);
    ASSERT_NE(nullptr, texture) << pass << "\n" << log_.Text();
    // The TGA with alpha gets an A8R8G8B8 texture holding each pixel unchanged, including the
    // magenta ones with their own alpha.
    EXPECT_EQ(D3DFMT_A8R8G8B8, texture->format) << pass;
    for (int i = 0; i < 8; i++)
      EXPECT_EQ(pixels[i], texture->texels[(i / 4) * texture->width + i % 4]) << pass << ": texel " << i;
    texture = TextureOf(without);
    ASSERT_NE(nullptr, texture) << pass;
    // The BMP gets an X8R8G8B8 texture whose texels carry 0xFF in the top byte. Its magenta pixels
    // stay as they are.
    EXPECT_EQ(D3DFMT_X8R8G8B8, texture->format) << pass;
    for (int y = 0; y < 4; y++)
      for (int x = 0; x < 4; x++)
        EXPECT_EQ(0xFF000000u | opaque(x, y), texture->texels[y * texture->width + x]) << pass << ": " << x << "," << y;
  }
  Screen.colorBits = screenBits;
  ASSERT_EQ(0, DeleteHandle(base));
  ASSERT_EQ(0, DeleteHandle(other));
}

}  // namespace
