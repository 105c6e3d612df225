// Shader-constant cache and shader handles (type 12).
// The cache: four constant sets per constant type; for each register the
// highest active set that uses it supplies the value in force, and only
// values in force reach the device (while shaders are usable). Every sent
// value is also kept in the type's device image for the re-send after a
// reset. Shader handles keep a copy of their code for re-creation.
// Threads: the cache on the main thread only; shader creation may run in a
// loading job and then reaches the device through the main-thread pairs.
// Platform: IDirect3DDevice9 constant setters and shader creation, through
// the device call table.
#include "VuViderezaShader.h"

#include <string.h>

#include "DiDAridIrer.h"
#include "RaRadaraLog.h"
#include "VeRavoroString.h"
#include "VuViderezaDevice.h"
#include "VuViderezaGraphics.h"
#include "VuViderezaRenderState.h"
#include "ZiDezaru.h"

namespace {

const char LOG_VERTEX_SHADER_FAILED[] = "頂点シェーダーの作成に失敗しました";
const char LOG_MEMORY_FAILED[] = "メモリの確保に失敗しました";
const char LOG_PIXEL_SHADER_FAILED[] = "ピクセルシェーダーの作成に失敗しました";
const char LOG_BAD_SHADER_CODE[] = "シェーダーのコードが不正です( %d byte )";

}  // namespace

ShaderConstantCache ShaderConstants;
UserShaderDrawState UserShaderDraw;

namespace {

// Each type's register count, in the order vertex float, int, bool and then pixel float, int,
// bool. Every count times its byte size fits a block's 4096-byte data: 256 × 16 = 4096 and 224 ×
// 16 = 3584.
const int RegisterCounts[SHADER_CONST_TYPES] = {256, 16, 16, 224, 16, 16};
// Bytes per register. Float and int registers hold four 4-byte values; bool registers hold one
// 4-byte BOOL.
const int RegisterBytes[SHADER_CONST_TYPES] = {16, 16, 4, 16, 16, 4};

bool ValidType(int type) { return type >= 0 && type < SHADER_CONST_TYPES; }

// Registers [start, start + count) of a valid type lie among its registers
// (count at least 0; a negative start is no register).
bool RegistersFit(int type, int start, int count) { return RangeFits(start, count, RegisterCounts[type]); }

// Blocks are stored type-major: type 3, set 2 is sets[3 * 4 + 2] = sets[14]. The type and set must
// already be checked.
ShaderConstBlock& SetBlock(ShaderConstantCache* cache, int type, int set) {
  return cache->sets[type * SHADER_CONST_SETS + set];
}

void SendToDevice(int type, int start, const void* data, int count) {
  switch (type) {
    case 0: SetDeviceVertexShaderConstantF(start, static_cast<const float*>(data), count); break;
    case 1: SetDeviceVertexShaderConstantI(start, static_cast<const int*>(data), count); break;
    case 2: SetDeviceVertexShaderConstantB(start, static_cast<const BOOL*>(data), count); break;
    case 3: SetDevicePixelShaderConstantF(start, static_cast<const float*>(data), count); break;
    case 4: SetDevicePixelShaderConstantI(start, static_cast<const int*>(data), count); break;
    case 5: SetDevicePixelShaderConstantB(start, static_cast<const BOOL*>(data), count); break;
  }
}

// Sends registers [start, end) built from each register's supplier block.
void SendFromSuppliers(ShaderConstantCache* cache, int type, int start, int end) {
  const int bytes = RegisterBytes[type];
  // 4096 bytes holds a whole type's registers, so any range that passed RegistersFit fits.
  // Register r is written at offset (r - start) * bytes.
  uint8_t buffer[4096];
  int runStart = -1;
  // The loop runs one step past end and treats that step as having no supplier. This closes the
  // last run. Example: start 4, end 8, with suppliers at 4, 5 and 7 only: registers 4–5 are sent,
  // then 7.
  for (int r = start; r <= end; r++) {
    const int supplier = r < end ? static_cast<int>(cache->supplier[type][r])
                                 : static_cast<int>(SHADER_CONST_NO_SUPPLIER);
    if (supplier != SHADER_CONST_NO_SUPPLIER) {
      memcpy(buffer + (r - start) * bytes, SetBlock(cache, type, supplier).data + r * bytes, bytes);
      if (runStart < 0) runStart = r;
    } else if (runStart >= 0) {
      // Each run goes through ApplyShaderConstants, so the device image records what was actually
      // sent.
      ApplyShaderConstants(buffer + (runStart - start) * bytes, runStart, cache, type, r - runStart);
      runStart = -1;
    }
  }
}

// The highest active set at or below `below` that uses the register.
int SupplierBelow(const ShaderConstantCache* cache, int type, int reg, int below) {
  // Sets are searched from `below` downwards, so a higher active set shadows a lower one. A
  // `below` of -1 gives no supplier at once.
  for (int s = below; s >= 0; s--) {
    if (cache->setActive[s] && cache->usedMaps[type * SHADER_CONST_SETS + s][reg]) return s;
  }
  return SHADER_CONST_NO_SUPPLIER;
}

void InitBlock(ShaderConstBlock* block, int type) {
  // The zeroed block starts with an empty used list and all-zero register data.
  memset(block, 0, sizeof *block);
  block->registerCount = RegisterCounts[type];
  block->bytesPerRegister = RegisterBytes[type];
}

}  // namespace

int AddShaderConstRange(ShaderConstRangeList* list, int start, int end) {
  // An empty or reversed range changes nothing and counts as success.
  if (start >= end) return 0;
  // One spare entry lets n pass the limit by one before the check rejects it. On -1 the list is
  // left unchanged, because `out` is copied back only on success.
  uint16_t out[SHADER_CONST_MAX_RANGES + 1][2];
  uint32_t n = 0;
  bool placed = false;
  for (uint32_t i = 0; i < list->count; i++) {
    const int s = list->ranges[i][0], e = list->ranges[i][1];
    // Ranges wholly before the new one are kept. A range ending exactly at start is merged by the
    // else branch instead, so touching ranges join.
    if (e < start) {
      out[n][0] = s, out[n][1] = e, n++;
    } else if (s > end) {
      // The new range, possibly widened by earlier merges, is inserted before the first range past
      // it. This keeps the list sorted.
      if (!placed) out[n][0] = start, out[n][1] = end, n++, placed = true;
      out[n][0] = s, out[n][1] = e, n++;
    } else {  // overlaps or touches: merge
      // Merging widens start and end. Example: [2,4) and [8,10) plus [4,8) gives [2,10), because
      // both neighbours touch the new range.
      if (s < start) start = s;
      if (e > end) end = e;
    }
    if (n > SHADER_CONST_MAX_RANGES) return -1;
  }
  // When no kept range lay past the new one, it goes at the end.
  if (!placed) out[n][0] = start, out[n][1] = end, n++;
  if (n > SHADER_CONST_MAX_RANGES) return -1;
  memcpy(list->ranges, out, n * sizeof out[0]);
  list->count = n;
  return 0;
}

int RemoveShaderConstRange(ShaderConstRangeList* list, int start, int end) {
  if (start >= end) return 0;
  uint16_t out[SHADER_CONST_MAX_RANGES + 1][2];
  uint32_t n = 0;
  for (uint32_t i = 0; i < list->count; i++) {
    const int s = list->ranges[i][0], e = list->ranges[i][1];
    // Ranges that only touch the removed span are kept whole.
    if (e <= start || s >= end) {
      out[n][0] = s, out[n][1] = e, n++;
    } else {
      // A range that overlaps keeps up to two remaining pieces. Example: removing [4,6) from
      // [2,10) leaves [2,4) and [6,10). This is why a removal can still exceed the limit.
      if (s < start) out[n][0] = s, out[n][1] = start, n++;
      if (e > end) out[n][0] = end, out[n][1] = e, n++;
    }
    if (n > SHADER_CONST_MAX_RANGES) return -1;
  }
  memcpy(list->ranges, out, n * sizeof out[0]);
  list->count = n;
  return 0;
}

int InitShaderConstantCache(ShaderConstantCache* cache) {
  memset(cache, 0, sizeof *cache);
  for (int t = 0; t < SHADER_CONST_TYPES; t++) {
    for (int s = 0; s < SHADER_CONST_SETS; s++) InitBlock(&SetBlock(cache, t, s), t);
    InitBlock(&cache->device[t], t);
    // Filling with 255 marks every register as having no supplier. The mask starts at 0, so no set
    // is active.
    memset(cache->supplier[t], SHADER_CONST_NO_SUPPLIER, sizeof cache->supplier[t]);
  }
  return 0;
}

void ApplyShaderConstants(const void* data, int start, ShaderConstantCache* cache, int type, int count) {
  // Invalid input is dropped silently.
  if (!ValidType(type) || count <= 0 || !RegistersFit(type, start, count)) return;
  // The device is written only while shaders are usable and a device exists. The device image
  // below is updated either way, so ReapplyAllShaderConstants can send the values later.
  if (AreShadersUsable() && HasDirect3DDevice()) SendToDevice(type, start, data, count);
  memcpy(cache->device[type].data + start * RegisterBytes[type], data, count * RegisterBytes[type]);
}

int SetShaderConstantCached(ShaderConstantCache* cache, int type, int set, int start, const void* data, int count,
                            int record) {
  if (!ValidType(type) || set < 0 || set >= SHADER_CONST_SETS || data == nullptr || count <= 0 ||
      !RegistersFit(type, start, count))
    return -1;
  ShaderConstBlock& block = SetBlock(cache, type, set);
  // Only recorded ranges are used when SetShaderConstantSetMask rebuilds suppliers. usedMaps is
  // marked regardless of record, so SupplierBelow still sees unrecorded registers.
  if (record) AddShaderConstRange(&block.used, start, start + count);
  // Data is always stored in the set's block, even for an inactive set. It then takes effect when
  // a mask activates that set.
  memcpy(block.data + start * RegisterBytes[type], data, count * RegisterBytes[type]);
  bool mixed = false;
  uint8_t* used = cache->usedMaps[type * SHADER_CONST_SETS + set];
  for (int r = start; r < start + count; r++) {
    used[r] = 1;
    if (!cache->setActive[set]) continue;
    const int supplier = cache->supplier[type][r];
    // A higher active set keeps the register. A lower or equal supplier, or none, is replaced by
    // this set.
    if (supplier != SHADER_CONST_NO_SUPPLIER && supplier > set && cache->setActive[supplier]) {
      // Example: set 1 writes registers 0–3 while active set 2 supplies register 2. Registers 0, 1
      // and 3 go to set 1, and the send mixes in set 2's value for register 2.
      mixed = true;
    } else {
      cache->supplier[type][r] = static_cast<uint8_t>(set);
    }
  }
  // For an inactive set nothing is sent and no supplier changes.
  if (!cache->setActive[set]) return 0;
  if (mixed) {
    SendFromSuppliers(cache, type, start, start + count);
  } else {
    ApplyShaderConstants(data, start, cache, type, count);
  }
  return 0;
}

int ReleaseShaderConstantRange(ShaderConstantCache* cache, int type, int set, int start, int count) {
  if (!ValidType(type) || set < 0 || set >= SHADER_CONST_SETS || count <= 0 || !RegistersFit(type, start, count))
    return -1;
  RemoveShaderConstRange(&SetBlock(cache, type, set).used, start, start + count);
  uint8_t* used = cache->usedMaps[type * SHADER_CONST_SETS + set];
  bool changed = false;
  for (int r = start; r < start + count; r++) {
    used[r] = 0;
    // Only registers this set was supplying change hands. They pass to the highest active lower
    // set that uses them, or to none (255).
    if (cache->supplier[type][r] == set) {
      cache->supplier[type][r] = static_cast<uint8_t>(SupplierBelow(cache, type, r, set - 1));
      changed = true;
    }
  }
  // Registers left with no supplier are not sent, so the device keeps its last value for them.
  if (changed) SendFromSuppliers(cache, type, start, start + count);
  return 0;
}

int SetShaderConstantSetMask(ShaderConstantCache* cache, int mask) {
  // Only bits 0–3 choose sets. A mask equal to the current one returns without recomputing.
  if (static_cast<uint32_t>(mask) == cache->activeMask) return 0;
  cache->activeMask = static_cast<uint32_t>(mask);
  for (int s = 0; s < SHADER_CONST_SETS; s++) cache->setActive[s] = (mask >> s) & 1;
  for (int t = 0; t < SHADER_CONST_TYPES; t++) {
    uint8_t next[SHADER_CONST_MAX_REGISTERS];
    memset(next, SHADER_CONST_NO_SUPPLIER, sizeof next);
    for (int s = 0; s < SHADER_CONST_SETS; s++) {
      if (!cache->setActive[s]) continue;
      const ShaderConstRangeList& list = SetBlock(cache, t, s).used;
      for (uint32_t i = 0; i < list.count; i++) {
        // Active sets are visited in ascending order, so a higher set overwrites a lower one's
        // claim. Only ranges recorded in the used list count here.
        for (int r = list.ranges[i][0]; r < list.ranges[i][1]; r++) next[r] = static_cast<uint8_t>(s);
      }
    }
    // Send each run of registers whose supplier changed.
    uint8_t previous[SHADER_CONST_MAX_REGISTERS];
    memcpy(previous, cache->supplier[t], sizeof previous);
    memcpy(cache->supplier[t], next, sizeof next);
    int runStart = -1;
    // As in SendFromSuppliers, the extra step at r == count closes the final run.
    for (int r = 0; r <= RegisterCounts[t]; r++) {
      // A register that loses every supplier is not re-sent, so the device keeps its old value.
      const bool differs = r < RegisterCounts[t] && next[r] != previous[r] && next[r] != SHADER_CONST_NO_SUPPLIER;
      if (differs && runStart < 0) runStart = r;
      if (!differs && runStart >= 0) {
        SendFromSuppliers(cache, t, runStart, r);
        runStart = -1;
      }
    }
  }
  return 0;
}

void ReapplyAllShaderConstants(ShaderConstantCache* cache) {
  if (!AreShadersUsable() || !HasDirect3DDevice()) return;
  // Each type is sent whole from its device image, which keeps every value sent, even those sent
  // while no device was there.
  for (int t = 0; t < SHADER_CONST_TYPES; t++) SendToDevice(t, 0, cache->device[t].data, RegisterCounts[t]);
}

// ---------------------------------------------------------------------------
// Shader handles.

namespace {

ShaderHandleRecord* ShaderRecordOf(int handle, bool acceptDeleting) {
  ShaderHandleRecord* record = reinterpret_cast<ShaderHandleRecord*>(GetHandleRecordOfType(handle, HANDLETYPE_SHADER));
  if (record == nullptr) return nullptr;
  // A pending delete (a negative flag) or a loading job still creating the object hides the record
  // unless acceptDeleting is set.
  if (!acceptDeleting && record->header.deleteFlag != nullptr && *record->header.deleteFlag < 0) return nullptr;
  // Still being made by a loading job.
  if (!acceptDeleting && record->header.asyncLoadCount > 0) return nullptr;
  return record;
}

}  // namespace

int CreateShaderFromCode(int handle, int vertex, const void* code, int size, int freeCode) {
  // The record is accepted while its load is still pending, because the loading job itself calls
  // this while the count is above zero.
  ShaderHandleRecord* record = ShaderRecordOf(handle, true);
  void* copy = nullptr;
  IUnknown* shader = nullptr;
  HRESULT hr;
  // On a loading worker the device calls are handed to the main thread.
  const int inJob = IsASyncLoadWorkerThread();
  // On any failure the record is left as it was. The caller deletes the handle.
  if (record == nullptr || code == nullptr || size < 4) goto failed;
  if (vertex) {
    hr = CreateDeviceVertexShaderOnMainThread(static_cast<const DWORD*>(code),
                                              reinterpret_cast<IDirect3DVertexShader9**>(&shader), inJob);
  } else {
    hr = CreateDevicePixelShaderOnMainThread(static_cast<const DWORD*>(code),
                                             reinterpret_cast<IDirect3DPixelShader9**>(&shader), inJob);
  }
  if (FAILED(hr) || shader == nullptr) {
    LogPrintf(LOG_VERTEX_SHADER_FAILED);
    shader = nullptr;
    goto failed;
  }
  // The record keeps its own copy of the code so that RecreateAllShaderObjects can rebuild the
  // object after a device reset. ReleaseShaderHandleRecord frees it.
  copy = MEM_ALLOC(size);
  if (copy == nullptr) {
    LogPrintf(LOG_MEMORY_FAILED);
    goto failed;
  }
  memcpy(copy, code, size);
  record->vertex = vertex ? 1 : 0;
  record->code = copy;
  {
    const uint8_t* bytes = static_cast<const uint8_t*>(copy);
    // The constant information is taken only when the second token's low 16 bits are the comment
    // opcode (bytes FE FF) and the block has at least 40 bytes. The count is a little-endian word
    // at byte 24.
    if (size >= 40 && bytes[4] == 0xFE && bytes[5] == 0xFF) {
      record->constantCount = static_cast<uint32_t>(bytes[24] | bytes[25] << 8 | bytes[26] << 16 | bytes[27] << 24);
      record->constantInfo = bytes + 40;
    } else {
      record->constantCount = 0;
      record->constantInfo = nullptr;
    }
  }
  record->shader = shader;
  // With freeCode, the caller's block belongs to this function and is freed on both success and
  // failure.
  if (freeCode) MemFree(const_cast<void*>(code));
  return 0;

failed:
  // An object made before a later failure is released, so no object is left without a record.
  if (shader != nullptr) ReleaseComObjectOnMainThread(shader, inJob);
  if (freeCode && code != nullptr) MemFree(const_cast<void*>(code));
  return -1;
}

namespace {

// The loading job of a shader: the handle, the kind and the job's own copy
// of the code (freed by the creation).
int CreateShaderHandleJob(ASyncJob* job) {
  int offset = 0;
  // The fields are unpacked in the order QueueShaderCreation packs them: handle, kind, size, then
  // the bytes of the code pointer.
  const int handle = UnpackASyncInt(job->params, &offset);
  const int vertex = UnpackASyncInt(job->params, &offset);
  const int size = UnpackASyncInt(job->params, &offset);
  const void* code;
  memcpy(&code, UnpackASyncData(job->params, &offset), sizeof code);
  // freeCode 1: the job's copy of the code is freed by the creation, whatever the result.
  const int result = CreateShaderFromCode(handle, vertex, code, size, 1);
  // The pending load goes first: deleting waits for it.
  SubHandleAsyncCount(handle);
  if (result != 0) DeleteHandle(handle);
  return 0;
}

// Queues the creation; the handle is pending until the job ends. The code
// is copied (or taken over with freeCode), so the caller's block may go at
// once. 0 / -1 (the caller's block then freed when freeCode is set).
int QueueShaderCreation(int handle, int vertex, const void* code, int size, int freeCode) {
  const void* own = code;
  if (!freeCode) {
    // Without freeCode the caller keeps its block, so the job gets a copy of its own.
    void* copy = MEM_ALLOC(size);
    if (copy == nullptr) {
      LogPrintf(LOG_MEMORY_FAILED);
      return -1;
    }
    memcpy(copy, code, size);
    own = copy;
  }
  const int queued = QueueASyncJobForHandle(handle, CreateShaderHandleJob, [&](void* area, int* offset) {
    PackASyncInt(area, offset, handle);
    PackASyncInt(area, offset, vertex);
    PackASyncInt(area, offset, size);
    PackASyncData(area, offset, &own, sizeof own);
  });
  if (queued == 0) return 0;
  // When queueing fails, the job's block is freed here, whether it was the copy or the caller's
  // block given with freeCode.
  MemFree(const_cast<void*>(own));
  return -1;
}

}  // namespace

int CreateShaderHandleFromCode(int vertex, const void* code, int size, int freeCode, int async) {
  // On every early failure a block given with freeCode is still freed, so ownership always passes.
  if (!HasDirect3DDevice() || !AreShadersUsable() || !Screen.graphicsUp || code == nullptr || size < 4) {
    if (freeCode && code != nullptr) MemFree(const_cast<void*>(code));
    return -1;
  }
  const int handle = CreateHandle(HANDLETYPE_SHADER, -1);
  if (handle < 0) {
    if (freeCode) MemFree(const_cast<void*>(code));
    return -1;
  }
  // A loading worker never queues a further job. It creates the object directly, with the device
  // calls handed to the main thread.
  if (async && !IsASyncLoadWorkerThread()) {
    if (QueueShaderCreation(handle, vertex, code, size, freeCode) == 0) return handle;
    // QueueShaderCreation has already freed the code, so only the handle is left to delete.
    DeleteHandle(handle);
    return -1;
  }
  if (CreateShaderFromCode(handle, vertex, code, size, freeCode) != 0) {
    DeleteHandle(handle);
    return -1;
  }
  return handle;
}

int CheckShaderTokenStream(const void* code, int size, int vertex) {
  enum : uint32_t {
    END_TOKEN = 0x0000FFFF,
    COMMENT_OPCODE = 0xFFFE,
    DEF_OPCODE = 0x51,
    PARAMETER_BIT = 0x80000000u,
  };
  // Only whole 4-byte tokens are walked; trailing bytes are ignored.
  const int count = code != nullptr && size > 0 ? size / 4 : 0;
  const uint8_t* bytes = static_cast<const uint8_t*>(code);
  // Tokens are read through memcpy, so the code block needs no 4-byte alignment.
  auto token = [bytes](int i) {
    uint32_t value;
    memcpy(&value, bytes + static_cast<size_t>(i) * 4, 4);
    return value;
  };
  bool ended = false;
  // The version token's high 16 bits name the kind: 0xFFFE for vertex, 0xFFFF for pixel. Bits 8–15
  // hold the major version.
  if (count >= 2 && token(0) >> 16 == (vertex ? 0xFFFEu : 0xFFFFu)) {
    const int major = static_cast<int>(token(0) >> 8 & 0xFF);
    int i = 1;
    // Every step stays inside the block; the walk ends at the end token.
    while (i < count && !ended) {
      const uint32_t t = token(i++);
      if (t == END_TOKEN) {
        ended = true;
      } else if ((t & 0xFFFF) == COMMENT_OPCODE) {
        // A comment's length in tokens is in bits 16–30. Each length is checked against the tokens
        // left before skipping, so the walk never runs past the block.
        const int words = static_cast<int>(t >> 16 & 0x7FFF);
        if (words > count - i) break;
        i += words;
      } else if (major >= 2) {
        // Shader model 2 and later give each instruction's length.
        const int words = static_cast<int>(t >> 24 & 0x0F);
        if (words > count - i) break;
        i += words;
      } else if ((t & 0xFFFF) == DEF_OPCODE) {
        // Under shader model 1, def is followed by five tokens.
        if (5 > count - i) break;  // a register and four constants
        i += 5;
      } else {
        while (i < count && (token(i) & PARAMETER_BIT) != 0) i++;
      }
    }
  }
  // Success needs the end token. Running out of tokens, or a length that overflows the block,
  // returns -1.
  if (ended) return 0;
  LogPrintf(LOG_BAD_SHADER_CODE, size);
  return -1;
}

int LoadPixelShaderFromMemory(const void* code, int size) {
  if (CheckShaderTokenStream(code, size, 0) != 0) return -1;
  // freeCode 0 leaves the caller's block with the caller. The creation is queued when asynchronous
  // loading is on.
  return CreateShaderHandleFromCode(0, code, size, 0, IsASyncLoadEnabled());
}

int LoadVertexShaderFromMemory(const void* code, int size) {
  if (CheckShaderTokenStream(code, size, 1) != 0) return -1;
  return CreateShaderHandleFromCode(1, code, size, 0, IsASyncLoadEnabled());
}

int ReleaseShaderHandleRecord(HandleRecordHeader* header) {
  ShaderHandleRecord* record = reinterpret_cast<ShaderHandleRecord*>(header);
  // Any drawing slot naming this handle is cleared, so later draws never name a deleted shader.
  if (UserShaderDraw.vertexShader == header->handle) UserShaderDraw.vertexShader = 0;
  if (UserShaderDraw.pixelShader == header->handle) UserShaderDraw.pixelShader = 0;
  if (record->code != nullptr) MemFree(record->code);
  record->code = nullptr;
  if (record->shader != nullptr) {
    // The device still holds it as current: unset it there too.
    if (record->shader == reinterpret_cast<IUnknown*>(RenderState.vertexShader)) {
      if (HasDirect3DDevice()) SetDeviceVertexShader(nullptr);
      RenderState.vertexShader = nullptr;
    }
    if (record->shader == reinterpret_cast<IUnknown*>(RenderState.pixelShader)) {
      if (HasDirect3DDevice()) SetDevicePixelShader(nullptr);
      RenderState.pixelShader = nullptr;
    }
    ReleaseComObjectOnMainThread(record->shader, 0);
  }
  record->shader = nullptr;
  return 0;
}

int SetShaderDrawTexture(int stage, int handle) {
  // Only stages 0–15 are accepted, matching the 16 slots.
  if (stage < 0 || stage > 15) return -1;
  if (handle == -1) {
    UserShaderDraw.textures[stage] = 0;
    return 0;
  }
  // Only graphic or shadow-map handles are accepted. A rejected handle leaves the slot as it was.
  if (GetHandleRecordOfType(handle, HANDLETYPE_GRAPH) == nullptr &&
      GetHandleRecordOfType(handle, HANDLETYPE_SHADOWMAP) == nullptr)
    return -1;
  UserShaderDraw.textures[stage] = handle;
  return 0;
}

namespace {

int SetCurrentShaderHandle(int handle, int vertex, int* slot) {
  // Zero or a negative handle clears the slot.
  if (handle <= 0) {
    *slot = 0;
    return 0;
  }
  ShaderHandleRecord* record = ShaderRecordOf(handle, false);
  // The kind must match the slot. A pending or deleted shader is refused.
  if (record == nullptr || record->vertex != static_cast<uint32_t>(vertex)) return -1;
  *slot = handle;
  return 0;
}

}  // namespace

int SetCurrentVertexShaderHandle(int handle) { return SetCurrentShaderHandle(handle, 1, &UserShaderDraw.vertexShader); }
int SetCurrentPixelShaderHandle(int handle) { return SetCurrentShaderHandle(handle, 0, &UserShaderDraw.pixelShader); }

int ApplyShaderDrawSetup(const ShaderDrawSetup* setup) {
  if (setup == nullptr) return -1;
  // A graphic or shader deleted since the save leaves its slot empty, not
  // holding what was set there in between.
  for (int i = 0; i < setup->stageCount && i < 16; i++) {
    if (setup->textures[i] == 0 || SetShaderDrawTexture(i, setup->textures[i]) != 0) SetShaderDrawTexture(i, -1);
  }
  // A handle that is no longer valid clears the slot.
  if (SetCurrentVertexShaderHandle(setup->vertexShader) != 0) SetCurrentVertexShaderHandle(0);
  if (SetCurrentPixelShaderHandle(setup->pixelShader) != 0) SetCurrentPixelShaderHandle(0);
  return 0;
}

int CurrentShaderSetupToRecord(ShaderDrawSetup* setup, int n) {
  if (setup == nullptr) return -1;
  // n is clamped to 0–16, the number of texture slots.
  if (n < 0) n = 0;
  if (n > 16) n = 16;
  setup->vertexShader = UserShaderDraw.vertexShader;
  setup->pixelShader = UserShaderDraw.pixelShader;
  setup->stageCount = n;
  for (int i = 0; i < n; i++) setup->textures[i] = UserShaderDraw.textures[i];
  // After saving, only constant sets 0 and 1 stay active, and suppliers are recomputed for that
  // mask.
  SetShaderConstantSetMask(&ShaderConstants, 3);
  return 0;
}

int SetDeviceVertexShaderFromHandle(int handle) {
  ShaderHandleRecord* record = ShaderRecordOf(handle, false);
  if (record == nullptr || record->vertex != 1 || !HasDirect3DDevice()) return -1;
  IDirect3DVertexShader9* shader = reinterpret_cast<IDirect3DVertexShader9*>(record->shader);
  // The device call is skipped when the shader is already current. Otherwise statesChanged is
  // raised for the drawing code.
  if (shader != RenderState.vertexShader) {
    SetDeviceVertexShader(shader);
    RenderState.vertexShader = shader;
    RenderState.statesChanged = 1;
  }
  return 0;
}

int SetDevicePixelShaderFromHandle(int handle) {
  ShaderHandleRecord* record = ShaderRecordOf(handle, false);
  if (record == nullptr || record->vertex != 0 || !HasDirect3DDevice()) return -1;
  IDirect3DPixelShader9* shader = reinterpret_cast<IDirect3DPixelShader9*>(record->shader);
  if (shader != RenderState.pixelShader) {
    SetDevicePixelShader(shader);
    RenderState.pixelShader = shader;
    RenderState.statesChanged = 1;
    // A pixel-shader change also raises choosePixelShader.
    RenderState.choosePixelShader = 1;
  }
  return 0;
}

namespace {

template <typename F>
void ForEachShaderRecord(F function) {
  HandleManager& manager = HandleManagers[HANDLETYPE_SHADER];
  if (!manager.initialized) return;
  // The handle list is walked from the node after the head up to the tail node. Each node's owner
  // is its record.
  for (HandleListNode* node = manager.listHead.next; node != nullptr && node != &manager.listTail; node = node->next)
    function(static_cast<ShaderHandleRecord*>(node->owner));
}

}  // namespace

void ReleaseAllShaderObjects() {
  ForEachShaderRecord([](ShaderHandleRecord* record) {
    if (record->shader == nullptr) return;
    // Only the cached current pointers are cleared; the device is not told. The kept code lets
    // RecreateAllShaderObjects make the object again.
    if (record->shader == reinterpret_cast<IUnknown*>(RenderState.vertexShader)) RenderState.vertexShader = nullptr;
    if (record->shader == reinterpret_cast<IUnknown*>(RenderState.pixelShader)) RenderState.pixelShader = nullptr;
    ReleaseComObjectOnMainThread(record->shader, 0);
    record->shader = nullptr;
  });
}

void RecreateAllShaderObjects() {
  if (!HasDirect3DDevice()) return;
  ForEachShaderRecord([](ShaderHandleRecord* record) {
    // Records that still hold an object, or that have no kept code, are skipped.
    if (record->shader != nullptr || record->code == nullptr) return;
    IUnknown* shader = nullptr;
    const DWORD* code = static_cast<const DWORD*>(record->code);
    const HRESULT hr = record->vertex ? CreateDeviceVertexShaderOnMainThread(
                                            code, reinterpret_cast<IDirect3DVertexShader9**>(&shader), 0)
                                      : CreateDevicePixelShaderOnMainThread(
                                            code, reinterpret_cast<IDirect3DPixelShader9**>(&shader), 0);
    // A failed creation is logged and leaves the handle without an object, so the next rebuild
    // tries it again.
    if (FAILED(hr) || shader == nullptr) {
      LogPrintf(record->vertex ? LOG_VERTEX_SHADER_FAILED : LOG_PIXEL_SHADER_FAILED);
      return;
    }
    record->shader = shader;
  });
}
