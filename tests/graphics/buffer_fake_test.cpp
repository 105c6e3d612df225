// Vertex and index buffer handles against the fake device call table: the
// device buffers are byte arrays kept here, so writes, bounds, lock
// failures and the release / re-creation around a rebuild can be checked
// byte for byte against the system copy.
#include <windows.h>

#include <gtest/gtest.h>

#include <limits.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <vector>

#include "FakeGraphicsFixture.h"
#include "RaRadara.h"
#include "VeRavoro.h"
#include "VuViderezaBuffer.h"
#include "VuViderezaDevice.h"
#include "VuViderezaDeviceLinks.h"
#include "VuViderezaGraphics.h"
#include "ZiDezaru.h"

using test_support::FakeGraphicsFixture;

namespace {

// Device buffers of the fake: contents by object, and what was asked for.
std::map<void*, std::vector<uint8_t>> Buffers;
std::vector<D3DFORMAT> IndexFormats;
std::vector<DWORD> VertexFvfs;
HRESULT LockResult = D3D_OK;
HRESULT CreateResult = D3D_OK;
// Each byte's address stands in for one device object. NextObject wraps modulo 64, so the 65th
// creation gets the first address again and replaces that map entry.
uint8_t Objects[64];
int NextObject = 0;

// The bytes start as 0xEE rather than 0. A test that finds zeros on the device therefore shows the
// zeroed system copy was uploaded, not that the fake's memory was blank.
void* NewObject(UINT length) {
  void* object = &Objects[NextObject++ % 64];
  Buffers[object].assign(length, 0xEE);  // device memory starts as garbage
  return object;
}

class BufferFakeTest : public FakeGraphicsFixture<> {
 protected:
  BufferFakeTest() : FakeGraphicsFixture("RIDOV_BUFFER_TEST_FOLDER", "buffer") {}
  void SetUp() override {
    Buffers.clear();
    IndexFormats.clear();
    VertexFvfs.clear();
    LockResult = D3D_OK;
    CreateResult = D3D_OK;
    // CreateResult is checked before anything is recorded or made. A refused creation leaves
    // VertexFvfs and Buffers as they were.
    fake.table.CreateDeviceVertexBuffer = [](UINT length, DWORD, DWORD fvf, D3DPOOL, IDirect3DVertexBuffer9** b,
                                             HANDLE*) -> HRESULT {
      if (CreateResult != D3D_OK) return CreateResult;
      VertexFvfs.push_back(fvf);
      *b = static_cast<IDirect3DVertexBuffer9*>(NewObject(length));
      return D3D_OK;
    };
    fake.table.CreateDeviceIndexBuffer = [](UINT length, DWORD, D3DFORMAT format, D3DPOOL, IDirect3DIndexBuffer9** b,
                                            HANDLE*) -> HRESULT {
      if (CreateResult != D3D_OK) return CreateResult;
      IndexFormats.push_back(format);
      *b = static_cast<IDirect3DIndexBuffer9*>(NewObject(length));
      return D3D_OK;
    };
    // Hands out a pointer into the stored bytes. The offset plus size is summed in 64 bits so it
    // cannot wrap back into range, and a range past the end gives D3DERR_INVALIDCALL. Buffers.at
    // throws for an object no longer in the map.
    fake.table.LockBuffer = [](IDirect3DResource9* b, UINT offset, UINT size, void** data, DWORD) -> HRESULT {
      if (LockResult != D3D_OK) return LockResult;
      std::vector<uint8_t>& bytes = Buffers.at(b);
      if (static_cast<uint64_t>(offset) + size > bytes.size()) return D3DERR_INVALIDCALL;
      *data = bytes.data() + offset;
      return D3D_OK;
    };
    fake.table.UnlockBuffer = [](IDirect3DResource9*) -> HRESULT { return D3D_OK; };
    // Erasing the entry makes Buffers.size() the number of device buffers still live, which the
    // tests count after deletes and releases.
    fake.table.ReleaseComObject = [](IUnknown* object) -> ULONG {
      Buffers.erase(object);
      return 0;
    };
    // Runs after the call table is filled, so any device call start-up makes already reaches these
    // fakes.
    ASSERT_NO_FATAL_FAILURE(StartGraphics());
  }
  static BufferHandleRecord* Record(int handle) {
    return reinterpret_cast<BufferHandleRecord*>(GetHandleRecord(handle));
  }
  // Copies elementSize times elementCount bytes from the record's system copy, the same span the
  // device buffer should mirror.
  static std::vector<uint8_t> SystemCopy(int handle) {
    BufferHandleRecord* r = Record(handle);
    const uint8_t* p = static_cast<const uint8_t*>(r->systemCopy);
    return std::vector<uint8_t>(p, p + r->elementSize * r->elementCount);
  }
  // Buffers.at throws if the record has no device buffer or it was released, so only call this
  // where one must exist.
  static std::vector<uint8_t> DeviceCopy(int handle) { return Buffers.at(Record(handle)->buffer); }
};

// Byte i is (i * 7 + seed) modulo 256; seed 3 gives 3, 10, 17 and so on. Different seeds keep two
// writes apart byte for byte.
std::vector<uint8_t> Pattern(size_t size, int seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; i++) bytes[i] = static_cast<uint8_t>(i * 7 + seed);
  return bytes;
}

// Sizes follow element size times count: 24 x 100 = 2400 bytes for the vertices, 30 x 2 = 60 for
// 16-bit indices and 30 x 4 = 120 for 32-bit ones.
TEST_F(BufferFakeTest, CreatorsMakeZeroedBuffersOfTheAskedFormat) {
  const int vb = CreateVertexBufferHandle(24, 100);
  const int ib16 = CreateIndexBufferHandle(30, INDEX_TYPE_16BIT);
  const int ib32 = CreateIndexBufferHandle(30, INDEX_TYPE_32BIT);
  ASSERT_NE(-1, vb);
  ASSERT_NE(-1, ib16);
  ASSERT_NE(-1, ib32);
  EXPECT_EQ(HANDLETYPE_VERTEX_BUFFER, HANDLE_TYPE_OF(vb));
  EXPECT_EQ(HANDLETYPE_INDEX_BUFFER, HANDLE_TYPE_OF(ib16));
  EXPECT_EQ(100, GetBufferHandleElementCount(vb));
  EXPECT_EQ(std::vector<uint8_t>(2400, 0), DeviceCopy(vb)) << "the zeroed copy is uploaded";
  EXPECT_EQ(60u, DeviceCopy(ib16).size());
  EXPECT_EQ(120u, DeviceCopy(ib32).size());
  EXPECT_EQ(std::vector<DWORD>{0x2D2}, VertexFvfs);
  EXPECT_EQ((std::vector<D3DFORMAT>{D3DFMT_INDEX16, D3DFMT_INDEX32}), IndexFormats);
  EXPECT_EQ(nullptr, GetIndexBufferObject(vb)) << "a vertex handle is no index buffer";
  EXPECT_EQ(-1, DeleteIndexBufferHandle(vb));
  EXPECT_EQ(0, DeleteVertexBufferHandle(vb));
  EXPECT_EQ(nullptr, GetHandleRecord(vb));
  // The two index buffers are still live once the vertex buffer is gone.
  EXPECT_EQ(2u, Buffers.size()) << "deleting released the device buffer";
}

// Zero or negative sizes and counts, plus 0x10000 x 0x10000 = 2^32 bytes, a product past any int.
TEST_F(BufferFakeTest, BadSizesAreRefusedWithALogLine) {
  struct Case {
    int size, count;
  } cases[] = {{0, 10}, {24, 0}, {-4, 10}, {24, -1}, {0x10000, 0x10000}};
  for (const Case& c : cases) {
    EXPECT_EQ(-1, CreateVertexBufferHandle(c.size, c.count)) << c.size << " x " << c.count;
  }
  EXPECT_EQ(-1, CreateIndexBufferHandle(0, INDEX_TYPE_16BIT));
  EXPECT_TRUE(log_.Has("バッファのサイズが不正です"));
  EXPECT_EQ(0, HandleManagers[HANDLETYPE_VERTEX_BUFFER].count);
  EXPECT_TRUE(Buffers.empty());
}

TEST_F(BufferFakeTest, WritesOutsideTheBufferChangeNothing) {
  const int vb = CreateVertexBufferHandle(4, 100);
  const std::vector<uint8_t> data = Pattern(4 * 100, 3);
  ASSERT_EQ(0, SetVertexBufferData(0, data.data(), 100, vb));
  const std::vector<uint8_t> more = Pattern(4 * 10, 99);
  struct Case {
    int start, count;
  } cases[] = {{95, 10}, {100, 1}, {-1, 2}, {0, 101}, {50, -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(-1, SetVertexBufferData(c.start, more.data(), c.count, vb)) << c.start << "+" << c.count;
  }
  EXPECT_EQ(data, SystemCopy(vb));
  EXPECT_EQ(data, DeviceCopy(vb));
  EXPECT_EQ(-1, SetIndexBufferData(0, more.data(), 1, vb)) << "wrong type";
  EXPECT_EQ(-1, SetVertexBufferData(0, more.data(), 1, vb + 1)) << "wrong check value";
  // 90 + 10 = 100 ends exactly at the buffer's end, so it is taken.
  EXPECT_EQ(0, SetVertexBufferData(90, more.data(), 10, vb)) << "the last ten fit";
}

// Writes whose start plus count pass the largest int (the public limits
// test's ranges), with and without a device buffer: refused, and the device
// copy, the system copy and the bytes on either side of it keep what they
// held (the system copy is for this test a block of its own with 4 KiB of
// guard bytes around it; a wrapped offset lands a few hundred bytes before
// it). The last element still takes a write.
TEST_F(BufferFakeTest, WritesPastTheLargestIntChangeNothing) {
  // {8, 1} and {7, 2} end one element past the 8 made. INT_MAX - 7 + 8 and INT_MAX - 255 + 256 are
  // each one past INT_MAX, so a 32-bit sum would wrap to a negative.
  const int ranges[][2] = {{INT_MAX, 1}, {1, INT_MAX},     {INT_MAX, INT_MAX},  {8, 1}, {7, 2}, {INT_MIN, 1},
                           {0, INT_MIN}, {INT_MAX - 7, 8}, {INT_MAX - 255, 256}};
  const std::vector<uint8_t> data = Pattern(64 * 32, 9);
  // The first pass has device buffers. The second restarts with vertex shader 1.1 and no hardware
  // vertex processing, where the record has no device buffer, as the assertion below checks.
  for (int device = 1; device >= 0; device--) {
    if (!device) {
      TerminateGraphicsSystem();
      fake.vertexShaderVersion = D3DVS_VERSION(1, 1);
      ASSERT_EQ(0, InitializeGraphicsSystem());
      DeviceLayer.hardwareVertexProcessing = 0;
    }
    const int handles[2] = {CreateVertexBufferHandle(32, 8), CreateIndexBufferHandle(8, INDEX_TYPE_32BIT)};
    for (const int handle : handles) {
      SCOPED_TRACE(::testing::Message() << (handle == handles[0] ? "vertices" : "indices") << ", device buffer "
                                        << device);
      ASSERT_NE(-1, handle);
      const bool vertices = handle == handles[0];
      auto write = [&](int start, int count) {
        return vertices ? SetVertexBufferData(start, data.data(), count, handle)
                        : SetIndexBufferData(start, data.data(), count, handle);
      };
      ASSERT_EQ(0, write(0, 8));
      BufferHandleRecord* r = Record(handle);
      ASSERT_EQ(device != 0, r->buffer != nullptr);
      // Guard is 4096 bytes on each side, enough to catch a wrapped offset landing a few hundred
      // bytes before the copy.
      const size_t bytes = r->elementSize * r->elementCount, guard = 4096;
      std::vector<uint8_t> block = Pattern(guard + bytes + guard, 5);
      std::copy_n(static_cast<const uint8_t*>(r->systemCopy), bytes, block.begin() + guard);
      const std::vector<uint8_t> held = block;
      const std::vector<uint8_t> deviceHeld = device ? DeviceCopy(handle) : std::vector<uint8_t>();
      void* const own = r->systemCopy;
      // Once the record points into the guarded block, any stray write changes Pattern bytes and
      // breaks held == block. The record's own pointer is put back before the delete, so the
      // delete frees the real copy.
      r->systemCopy = block.data() + guard;
      for (const auto& range : ranges) {
        EXPECT_EQ(-1, write(range[0], range[1])) << range[0] << " + " << range[1];
        EXPECT_TRUE(held == block) << range[0] << " + " << range[1];
        if (device) {
          EXPECT_EQ(deviceHeld, DeviceCopy(handle)) << range[0] << " + " << range[1];
        }
      }
      // Element 7 is the last of 8, so a one-element write there must still pass.
      EXPECT_EQ(0, write(7, 1));
      // Element 7 sits 7 x elementSize bytes past the guard.
      EXPECT_TRUE(std::equal(data.begin(), data.begin() + r->elementSize, block.begin() + guard + 7 * r->elementSize));
      r->systemCopy = own;
      EXPECT_EQ(0, DeleteHandle(handle));
    }
  }
}

// 32-bit indices: start 10 is byte 40, and 5 elements fill 20 bytes.
TEST_F(BufferFakeTest, AWriteLandsInBothCopiesAtItsOffset) {
  const int ib = CreateIndexBufferHandle(50, INDEX_TYPE_32BIT);
  const std::vector<uint8_t> data = Pattern(4 * 5, 1);
  ASSERT_EQ(0, SetIndexBufferData(10, data.data(), 5, ib));
  std::vector<uint8_t> expected(200, 0);
  std::copy(data.begin(), data.end(), expected.begin() + 40);
  EXPECT_EQ(expected, SystemCopy(ib));
  EXPECT_EQ(expected, DeviceCopy(ib));
}

// With every lock failing, both writes return -1 and the 8 x 10 = 80-byte system copy keeps its
// zeros.
TEST_F(BufferFakeTest, AFailedLockLogsAndLeavesTheSystemCopy) {
  const int vb = CreateVertexBufferHandle(8, 10);
  const int ib = CreateIndexBufferHandle(10, INDEX_TYPE_16BIT);
  LockResult = D3DERR_INVALIDCALL;
  const std::vector<uint8_t> data = Pattern(80, 5);
  EXPECT_EQ(-1, SetVertexBufferData(0, data.data(), 10, vb));
  EXPECT_EQ(-1, SetIndexBufferData(0, data.data(), 10, ib));
  EXPECT_TRUE(log_.Has("頂点バッファのロックに失敗しました"));
  EXPECT_TRUE(log_.Has("インデックスバッファのロックに失敗しました"));
  EXPECT_EQ(std::vector<uint8_t>(80, 0), SystemCopy(vb));
}

TEST_F(BufferFakeTest, WritesWithoutADeviceBufferAreUploadedByTheRecreation) {
  const int vb = CreateVertexBufferHandle(12, 20);
  const int ib = CreateIndexBufferHandle(20, INDEX_TYPE_16BIT);
  const std::vector<uint8_t> before = Pattern(240, 2);
  ASSERT_EQ(0, SetVertexBufferData(0, before.data(), 20, vb));
  // Releasing empties Buffers, leaving only system copies until the recreation.
  ASSERT_EQ(0, ReleaseAllBufferObjects());
  EXPECT_EQ(nullptr, Record(vb)->buffer);
  EXPECT_TRUE(Buffers.empty());
  // Lost device: the system copy still takes the write.
  const std::vector<uint8_t> lost = Pattern(36, 77);
  // Elements are 12 bytes, so start 5 is byte 60 and 3 elements are 36 bytes. The index write of
  // 18 16-bit elements also takes 36 bytes.
  ASSERT_EQ(0, SetVertexBufferData(5, lost.data(), 3, vb));
  ASSERT_EQ(0, SetIndexBufferData(0, lost.data(), 18, ib));
  std::vector<uint8_t> expected = before;
  std::copy(lost.begin(), lost.end(), expected.begin() + 60);
  // Recreation uploads the system copies, so the device now holds the writes made while it had no
  // buffer.
  ASSERT_EQ(0, RecreateAllBufferObjects());
  EXPECT_EQ(expected, DeviceCopy(vb));
  EXPECT_EQ(expected, SystemCopy(vb));
  EXPECT_EQ(SystemCopy(ib), DeviceCopy(ib));
  EXPECT_EQ(0, memcmp(SystemCopy(ib).data(), lost.data(), 36));
}

// The failed recreation still returns 0; only the log and the null buffers show the failure.
TEST_F(BufferFakeTest, AFailedRecreationLogsAndLeavesTheRecordWithoutABuffer) {
  const int vb = CreateVertexBufferHandle(12, 20);
  const int ib = CreateIndexBufferHandle(20, INDEX_TYPE_16BIT);
  ReleaseAllBufferObjects();
  CreateResult = D3DERR_OUTOFVIDEOMEMORY;
  ASSERT_EQ(0, RecreateAllBufferObjects());
  EXPECT_TRUE(log_.Has("頂点バッファの作成に失敗しました"));
  EXPECT_TRUE(log_.Has("インデックスバッファの作成に失敗しました"));
  EXPECT_EQ(nullptr, Record(vb)->buffer);
  EXPECT_EQ(nullptr, Record(ib)->buffer);
  const uint16_t index = 7;
  // Index 3 goes only into the system copy; the later successful recreation carries it to the
  // device.
  EXPECT_EQ(0, SetIndexBufferData(3, &index, 1, ib)) << "the system copy still works";
  CreateResult = D3D_OK;
  ASSERT_EQ(0, RecreateAllBufferObjects());
  EXPECT_EQ(7, reinterpret_cast<const uint16_t*>(DeviceCopy(ib).data())[3]);
}

// In this mode a handle is made with no device buffer, writes go to the system copy alone, and
// recreation makes none.
TEST_F(BufferFakeTest, WithoutShadersOrHardwareVertexProcessingNoDeviceBufferIsMade) {
  TerminateGraphicsSystem();
  fake.vertexShaderVersion = D3DVS_VERSION(1, 1);
  ASSERT_EQ(0, InitializeGraphicsSystem());
  DeviceLayer.hardwareVertexProcessing = 0;
  const int vb = CreateVertexBufferHandle(12, 20);
  ASSERT_NE(-1, vb);
  EXPECT_EQ(nullptr, GetVertexBufferObject(vb));
  const std::vector<uint8_t> data = Pattern(24, 4);
  EXPECT_EQ(0, SetVertexBufferData(1, data.data(), 2, vb));
  EXPECT_EQ(0, RecreateAllBufferObjects());
  EXPECT_TRUE(Buffers.empty());
}

// A hundred cycles alternate the index type argument between 0 and 1. The allocation count must
// come back to its start value, and the fake must hold no buffer.
TEST_F(BufferFakeTest, CreateWriteRecreateAndDeleteCyclesLeaveNoBlockOrObject) {
  const int blocks = GetAllocCount();
  const std::vector<uint8_t> data = Pattern(48 * 10, 6);
  for (int cycle = 0; cycle < 100; cycle++) {
    const int vb = CreateVertexBufferHandle(48, 10);
    const int ib = CreateIndexBufferHandle(10, cycle % 2);
    ASSERT_EQ(0, SetVertexBufferData(0, data.data(), 10, vb));
    ReleaseAllBufferObjects();
    RecreateAllBufferObjects();
    ASSERT_EQ(0, DeleteVertexBufferHandle(vb));
    ASSERT_EQ(0, DeleteIndexBufferHandle(ib));
  }
  EXPECT_EQ(blocks, GetAllocCount());
  EXPECT_TRUE(Buffers.empty()) << "every device buffer released";
}

}  // namespace
