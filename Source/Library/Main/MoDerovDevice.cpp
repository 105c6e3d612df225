// Model device buffers: a base's sub-meshes grouped by vertex layout into
// shared write-only vertex and index buffers in the default pool, filled
// from the system-memory geometry through one lock of each whole buffer;
// per-copy dynamic vertex buffers; their release when the device goes and
// their rebuild after it is back.
// Threads: main thread, or a loading worker with every device call posted
// to the main thread (the on-main-thread flag). No lock of its own.
// Platform: IDirect3DDevice9 CreateVertexBuffer / CreateIndexBuffer and
// buffer Lock / Unlock / Release, through the device layer's main-thread pairs.
#include <limits.h>
#include <stdint.h>
#include <string.h>

#include "MoDerov.h"
#include "VuViderezaDevice.h"
#include "VuViderezaGraphics.h"
#include "ZiDezaru.h"

namespace {

// The rigid, non-normal-mapped layout is the only one given a flexible vertex format: position,
// normal, diffuse and specular. TEXCOORD_SIZE4 is the per-set format code that GetModelSlotLayout
// shifts to bit 16 + 2 x set, marking each set as four floats. The three block sizes are the byte
// steps between the per-vertex position/skin blocks of each skin kind.
enum {
  FVF_RIGID = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR,  // 0x0D2
  TEXCOORD_SIZE4 = 2,
  RIGID_BLOCK = 32,
  SKIN4_BLOCK = 48,
  SKIN8_BLOCK = 64,
};

// These three helpers invert the slot formula (skin x 2 + mapped) x 9 + sets. Example: a
// four-weight, normal-mapped sub-mesh with 3 sets is slot (1 x 2 + 1) x 9 + 3 = 30, and 30 / 18 =
// 1, (30 / 9) % 2 = 1, 30 % 9 = 3.
int SlotSkinKind(int slot) { return slot / 18; }
int SlotNormalMapped(int slot) { return (slot / 9) % 2; }
int SlotSetCount(int slot) { return slot % 9; }

// Hardware device with hardware vertex processing or vertex shader 2 support; without it
// RebuildModelBaseDeviceBuffers builds nothing and reports success.
bool FullDeviceMode() {
  return DeviceLayer.hardware && (DeviceLayer.hardwareVertexProcessing || DeviceCaps.vertexShader2);
}

// Appends a zeroed group at the tail of the slot's list. The counters change only after the
// allocation succeeds, so a null return leaves the base as it was.
ModelVertexGroup* NewGroup(ModelBaseRecord* base, int slot) {
  ModelVertexGroup* group = static_cast<ModelVertexGroup*>(MEM_ALLOC_ZEROED(sizeof(ModelVertexGroup)));
  if (group == nullptr) return nullptr;
  base->groupCount++;
  base->slotGroupCount[slot]++;
  if (base->slotLast[slot] != nullptr) {
    base->slotLast[slot]->next = group;
    group->prev = base->slotLast[slot];
  } else {
    base->slotFirst[slot] = group;
  }
  base->slotLast[slot] = group;
  return group;
}

// Appends the sub-mesh at the group's current end. Example: a group of 100 vertices and 300
// indices takes a sub-mesh of 40 vertices and 60 + 30 indices at firstVertex 100 and firstIndex
// 300, and grows to 140 and 390. FillSubMesh copies the index values without adding firstVertex.
void AssignToGroup(ModelSubMesh* subMesh, ModelVertexGroup* group) {
  subMesh->group = group;
  subMesh->firstVertex = group->vertexCount;
  subMesh->firstIndex = group->indexCount;
  group->vertexCount += subMesh->vertexCount;
  group->indexCount += subMesh->indexCount1 + subMesh->indexCount2;
}

// Takes the group out of the slot's list, fixing the head or tail and both counters. It does not
// free the group or touch its buffers.
void UnlinkGroup(ModelBaseRecord* base, int slot, ModelVertexGroup* group) {
  if (group->prev != nullptr) group->prev->next = group->next;
  else base->slotFirst[slot] = group->next;
  if (group->next != nullptr) group->next->prev = group->prev;
  else base->slotLast[slot] = group->prev;
  base->slotGroupCount[slot]--;
  base->groupCount--;
}

// Clears every sub-mesh that points at the group, so none keeps a pointer to it once it is freed.
void ForgetGroup(ModelBaseRecord* base, const ModelVertexGroup* group) {
  for (int i = 0; i < base->subMeshCount; i++) {
    if (base->subMeshes[i].group != group) continue;
    base->subMeshes[i].group = nullptr;
    base->subMeshes[i].firstVertex = 0;
    base->subMeshes[i].firstIndex = 0;
  }
}

// The pointer is taken by reference and nulled after the release. Callers pass local copies, so
// the group's own fields keep their values until the group is freed. It unlocks first only when
// the caller says the buffer is locked.
void ReleaseBuffer(IDirect3DResource9*& buffer, int unlock, int onMainThread) {
  if (buffer == nullptr) return;
  if (unlock) UnlockBufferOnMainThread(buffer, onMainThread);
  ReleaseComObjectOnMainThread(buffer, onMainThread);
  buffer = nullptr;
}

// Rounds up to the next 16-byte boundary: 0x1004 becomes 0x1010, while 0x1010 stays as it is.
const uint8_t* AlignedBlock(const void* block) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(block);
  return reinterpret_cast<const uint8_t*>((address + 15) & ~static_cast<uintptr_t>(15));
}

// Writes n bytes and moves on.
template <typename T>
void Put(uint8_t*& out, const T* data, size_t bytes) {
  memcpy(out, data, bytes);
  out += bytes;
}

// Each stored byte is read as signed, multiplied by 3 and cut back to a byte: 5 becomes 15, and
// 0xFF (-1) becomes -3, written as 0xFD.
void PutBoneIndices(uint8_t*& out, const uint8_t* stored, int count) {
  for (int i = 0; i < count; i++) *out++ = static_cast<uint8_t>(static_cast<int8_t>(stored[i]) * 3);
}

// One device vertex of the slot's layout (see the layout table in the header).
void WriteDeviceVertex(uint8_t* out, int skin, int mapped, int sets, const uint8_t* source,
                       const ModelDirection* direction, const uint8_t* block) {
  const uint32_t* words = reinterpret_cast<const uint32_t*>(source);
  // The position comes first in every layout. For skinned kinds it is followed by the bone-index
  // bytes and then the weights, taken from the offsets given in the header's block table.
  if (skin == 0) {
    Put(out, block, 12);
  } else if (skin == 1) {
    Put(out, block + 16, 12);
    PutBoneIndices(out, block + 44, 4);
    Put(out, block, 16);
  } else {
    Put(out, block + 48, 12);
    PutBoneIndices(out, block + 44, 4);
    PutBoneIndices(out, block + 60, 4);
    Put(out, block, 32);
  }
  // Normal-mapped layouts carry the two tangent-frame vectors before the normal.
  if (mapped) {
    Put(out, direction->tangent1, 12);
    Put(out, direction->tangent2, 12);
  }
  Put(out, direction->normal, 12);
  Put(out, &words[MODEL_SOURCE_DIFFUSE_WORD], 4);
  Put(out, &words[MODEL_SOURCE_SPECULAR_WORD], 4);
  const float one = 1.0f;
  // Each set is written as 16 bytes: the source (u, v) pair followed by two 1.0 floats, matching
  // the four-float format the rigid FVF declares.
  for (int set = 0; set < sets; set++) {
    Put(out, &words[MODEL_SOURCE_TEXCOORD_WORD + set * 2], 8);
    Put(out, &one, 4);
    Put(out, &one, 4);
  }
}

// Works only while the group is locked; the caller checks this. Slot is not -1 here, because a
// sub-mesh only has a group when it has a slot.
void FillSubMesh(const ModelSubMesh* subMesh) {
  const ModelVertexGroup* group = subMesh->group;
  const ModelMeshEntry* mesh = subMesh->mesh;
  const int slot = GetModelSubMeshSlot(subMesh);
  const int skin = SlotSkinKind(slot), mapped = SlotNormalMapped(slot), sets = SlotSetCount(slot);
  const int blockSize = skin == 0 ? RIGID_BLOCK : skin == 1 ? SKIN4_BLOCK : SKIN8_BLOCK;
  const uint8_t* blocks = AlignedBlock(subMesh->positions);
  const uint8_t* sources = static_cast<const uint8_t*>(mesh->vertices);
  const ModelDirection* directions = mesh->frame->directions;
  uint8_t* vertices = static_cast<uint8_t*>(group->lockedVertices);
  for (int i = 0; i < subMesh->vertexCount; i++) {
    // Vertex i reads its source record at sourceIndices[i] x vertexStride and its i-th position
    // block from the aligned start. It writes at (firstVertex + i) x stride. Example: stride 52,
    // firstVertex 100, i 2 gives byte 5304.
    const uint8_t* source = sources + static_cast<size_t>(subMesh->sourceIndices[i]) * mesh->vertexStride;
    const uint32_t directionIndex = reinterpret_cast<const uint32_t*>(source)[MODEL_SOURCE_DIRECTION_WORD];
    WriteDeviceVertex(vertices + static_cast<size_t>(subMesh->firstVertex + i) * group->stride, skin, mapped, sets,
                      source, &directions[directionIndex], blocks + static_cast<size_t>(i) * blockSize);
  }
  // The two index lists are placed back to back from the sub-mesh's firstIndex.
  uint16_t* indices = static_cast<uint16_t*>(group->lockedIndices) + subMesh->firstIndex;
  if (subMesh->indexCount1 > 0) memcpy(indices, subMesh->indices1, subMesh->indexCount1 * 2u);
  if (subMesh->indexCount2 > 0) memcpy(indices + subMesh->indexCount1, subMesh->indices2, subMesh->indexCount2 * 2u);
}

// Bytes of count elements (vertices, indices) of the stride as a buffer
// length; false when they are below 0 or more than a length holds (the
// product in 64 bits).
bool VertexBytes(int count, int stride, UINT* bytes) {
  const int64_t product = static_cast<int64_t>(count) * stride;
  *bytes = static_cast<UINT>(product);
  return product >= 0 && product <= static_cast<int64_t>(UINT_MAX);
}

int CreateGroupBuffers(ModelVertexGroup* group, int onMainThread) {
  // A group of more bytes than a buffer can have gets none; the index
  // bytes (two each) are counted as the vertex bytes are.
  UINT vertexBytes, indexBytes;
  // Order: create the vertex buffer, lock all of it (offset and size 0), then do the same for the
  // 16-bit index buffer. A failure returns at once and leaves whatever was already made or locked;
  // the caller's FreeModelVertexGroups unlocks and releases it.
  if (!VertexBytes(group->vertexCount, group->stride, &vertexBytes) ||
      !VertexBytes(group->indexCount, sizeof(uint16_t), &indexBytes))
    return -1;
  if (CreateDeviceVertexBufferOnMainThread(vertexBytes, D3DUSAGE_WRITEONLY, group->fvf, D3DPOOL_DEFAULT,
                                           &group->vertexBuffer, nullptr, onMainThread) != D3D_OK ||
      group->vertexBuffer == nullptr)
    return -1;
  if (LockBufferOnMainThread(group->vertexBuffer, 0, 0, &group->lockedVertices, 0, onMainThread) != D3D_OK ||
      group->lockedVertices == nullptr)
    return -1;
  if (CreateDeviceIndexBufferOnMainThread(indexBytes, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_DEFAULT,
                                          &group->indexBuffer, nullptr, onMainThread) != D3D_OK ||
      group->indexBuffer == nullptr)
    return -1;
  if (LockBufferOnMainThread(group->indexBuffer, 0, 0, &group->lockedIndices, 0, onMainThread) != D3D_OK ||
      group->lockedIndices == nullptr)
    return -1;
  return 0;
}

// Calls f(model) for every live model of the base without pending loads.
template <typename F>
void ForEachCopyOf(const ModelBaseRecord* base, F f) {
  HandleManager& manager = HandleManagers[HANDLETYPE_MODEL];
  if (!manager.initialized) return;
  // Scans only the used slot range, and stops early once the manager's count is 0.
  for (int slot = manager.lowestSlot; manager.count > 0 && slot <= manager.highestSlot; slot++) {
    ModelRecord* model = reinterpret_cast<ModelRecord*>(manager.slots[slot]);
    if (model == nullptr || model->header.asyncLoadCount != 0 || model->base != base) continue;
    f(model);
  }
}

}  // namespace

int GetModelSubMeshSlot(const ModelSubMesh* subMesh) {
  // Returns -1 for a skin kind of 3 or more, no mesh, or a set count outside 0..8. Normal mapping
  // needs a material whose normalMap is set.
  if (subMesh->skinKind >= MODEL_SKIN_KINDS || subMesh->mesh == nullptr) return -1;
  const ModelMeshEntry* mesh = subMesh->mesh;
  if (mesh->texCoordSetCount < 0 || mesh->texCoordSetCount > MODEL_TEXCOORD_SETS_MAX) return -1;
  const int mapped = mesh->material != nullptr && mesh->material->normalMap != 0 ? 1 : 0;
  return (subMesh->skinKind * 2 + mapped) * 9 + mesh->texCoordSetCount;
}

// Stride is the base stride plus 16 per set. Example: rigid, unmapped, 2 sets gives 64 + 32 = 96
// and an FVF of 0xD2 | 2 << 8 | 2 << 16 | 2 << 18 = 0xA02D2. Every other layout gets FVF 0.
void GetModelSlotLayout(int slot, uint32_t* fvf, int* stride) {
  static const int BASE_STRIDES[MODEL_SKIN_KINDS][2] = {{64, 56}, {52, 76}, {72, 96}};
  const int skin = SlotSkinKind(slot), mapped = SlotNormalMapped(slot), sets = SlotSetCount(slot);
  *stride = BASE_STRIDES[skin][mapped] + 16 * sets;
  *fvf = 0;
  if (skin == 0 && !mapped) {
    *fvf = FVF_RIGID | (static_cast<uint32_t>(sets) << D3DFVF_TEXCOUNT_SHIFT);
    for (int set = 0; set < sets; set++) *fvf |= static_cast<uint32_t>(TEXCOORD_SIZE4) << (16 + 2 * set);
  }
}

// Starts from empty lists and clears every sub-mesh's group, so stale groups from an earlier pass
// are not reused.
int AssignModelVertexGroups(ModelBaseRecord* base) {
  base->groupCount = 0;
  for (int slot = 0; slot < MODEL_LAYOUT_SLOTS; slot++) {
    base->slotGroupCount[slot] = 0;
    base->slotFirst[slot] = nullptr;
    base->slotLast[slot] = nullptr;
  }
  for (int i = 0; i < base->subMeshCount; i++) {
    ModelSubMesh* subMesh = &base->subMeshes[i];
    subMesh->group = nullptr;
    subMesh->firstVertex = 0;
    subMesh->firstIndex = 0;
    const int slot = GetModelSubMeshSlot(subMesh);
    if (slot < 0) continue;
    // Sub-meshes fill the slot's last group until adding one would reach a limit. A group that is
    // still empty takes the sub-mesh however large it is, so no sub-mesh is refused. Example:
    // 0x5FF00 vertices plus 0x200 makes 0x60100, at least 0x60000, so a new group starts.
    ModelVertexGroup* group = base->slotLast[slot];
    if (group == nullptr && (group = NewGroup(base, slot)) == nullptr) {
      // No buffers exist yet, so the flag passed here causes no device call.
      FreeModelVertexGroups(base, 0);
      return -1;
    }
    const bool wasEmpty = group->vertexCount == 0 && group->indexCount == 0;
    // The group's counts with the sub-mesh, in 64 bits: a large vertex count
    // would wrap an int sum.
    const int64_t vertices = static_cast<int64_t>(group->vertexCount) + subMesh->vertexCount;
    const int64_t indices = static_cast<int64_t>(group->indexCount) + subMesh->indexCount1 + subMesh->indexCount2;
    if (!wasEmpty && (indices >= MODEL_GROUP_INDEX_LIMIT || vertices >= MODEL_GROUP_VERTEX_LIMIT) &&
        (group = NewGroup(base, slot)) == nullptr) {
      FreeModelVertexGroups(base, 0);
      return -1;
    }
    AssignToGroup(subMesh, group);
  }
  // Only the last group of each slot can end up with no indices; it is dropped, and its sub-meshes
  // lose their group before it is freed.
  for (int slot = 0; slot < MODEL_LAYOUT_SLOTS; slot++) {
    ModelVertexGroup* last = base->slotLast[slot];
    if (last == nullptr || last->indexCount != 0) continue;
    ForgetGroup(base, last);
    UnlinkGroup(base, slot, last);
    MemFree(last);
  }
  return 0;
}

void FreeModelVertexGroups(ModelBaseRecord* base, int onMainThread) {
  for (int slot = 0; slot < MODEL_LAYOUT_SLOTS; slot++) {
    // The next pointer is saved before the free. Each buffer is unlocked only when its locked
    // pointer is set.
    ModelVertexGroup* group = base->slotFirst[slot];
    while (group != nullptr) {
      ModelVertexGroup* next = group->next;
      IDirect3DResource9* vertices = group->vertexBuffer;
      IDirect3DResource9* indices = group->indexBuffer;
      ReleaseBuffer(vertices, group->lockedVertices != nullptr, onMainThread);
      ReleaseBuffer(indices, group->lockedIndices != nullptr, onMainThread);
      MemFree(group);
      group = next;
    }
    base->slotFirst[slot] = nullptr;
    base->slotLast[slot] = nullptr;
    base->slotGroupCount[slot] = 0;
  }
  base->groupCount = 0;
  for (int i = 0; i < base->subMeshCount; i++) {
    base->subMeshes[i].group = nullptr;
    base->subMeshes[i].firstVertex = 0;
    base->subMeshes[i].firstIndex = 0;
  }
}

void RebuildModelDeviceResources() { RebuildAllModelBases(0); }

int RebuildAllModelBases(int onMainThread) {
  HandleManager& manager = HandleManagers[HANDLETYPE_MODELBASE];
  if (!manager.initialized) return -1;
  // Asks every live base to rebuild with request 1 and ignores each result. The return is -1 only
  // when the base type is not set up.
  for (int slot = manager.lowestSlot; manager.count > 0 && slot <= manager.highestSlot; slot++) {
    HandleRecordHeader* record = manager.slots[slot];
    if (record != nullptr) RebuildModelBaseDeviceBuffers(record->handle, 1, onMainThread);
  }
  return 0;
}

int RebuildModelBaseDeviceBuffers(int handle, int request, int onMainThread) {
  if (!FullDeviceMode()) return 0;
  ModelBaseRecord* base = GetModelBaseRecord(handle, 0);
  if (base == nullptr) return -1;
  // An already built base is left as it is. A failed build leaves buffersBuilt at 0, so a later
  // call tries again.
  if (base->buffersBuilt) return 0;
  base->rebuildRequest = request;
  if (AssignModelVertexGroups(base) < 0) return -1;

  for (int slot = 0; slot < MODEL_LAYOUT_SLOTS; slot++) {
    const bool always = SlotSkinKind(slot) == 0 && !SlotNormalMapped(slot);
    for (ModelVertexGroup* group = base->slotFirst[slot]; group != nullptr; group = group->next) {
      uint32_t fvf;
      int stride;
      GetModelSlotLayout(slot, &fvf, &stride);
      // Layouts other than rigid unmapped get no buffers when shaders are unusable. Their
      // sub-meshes are not filled, and the pass below drops those groups.
      if (!always && !GraphicsSystem.shadersUsable) continue;
      group->fvf = fvf;
      group->stride = stride;
      // Any failure frees all of the base's groups, buffers included.
      if (CreateGroupBuffers(group, onMainThread) < 0) {
        FreeModelVertexGroups(base, onMainThread);
        return -1;
      }
    }
  }

  for (int i = 0; i < base->subMeshCount; i++) {
    const ModelSubMesh* subMesh = &base->subMeshes[i];
    if (subMesh->group != nullptr && subMesh->group->lockedVertices != nullptr &&
        subMesh->group->lockedIndices != nullptr)
      FillSubMesh(subMesh);
  }

  // Groups missing a buffer are released and forgotten. Complete ones are unlocked and their
  // locked pointers cleared, which FreeModelVertexGroups relies on to skip an unlock later.
  for (int slot = 0; slot < MODEL_LAYOUT_SLOTS; slot++) {
    ModelVertexGroup* group = base->slotFirst[slot];
    while (group != nullptr) {
      ModelVertexGroup* next = group->next;
      if (group->vertexBuffer == nullptr || group->indexBuffer == nullptr) {
        UnlinkGroup(base, slot, group);
        IDirect3DResource9* vertices = group->vertexBuffer;
        IDirect3DResource9* indices = group->indexBuffer;
        ReleaseBuffer(vertices, group->lockedVertices != nullptr, onMainThread);
        ReleaseBuffer(indices, group->lockedIndices != nullptr, onMainThread);
        ForgetGroup(base, group);
        MemFree(group);
      } else {
        UnlockBufferOnMainThread(group->vertexBuffer, onMainThread);
        UnlockBufferOnMainThread(group->indexBuffer, onMainThread);
        group->lockedVertices = nullptr;
        group->lockedIndices = nullptr;
      }
      group = next;
    }
  }

  // Copies are given their buffers only now, because they read each sub-mesh's group for the
  // stride and FVF.
  base->buffersBuilt = 1;
  ForEachCopyOf(base, [onMainThread](ModelRecord* model) {
    CreateModelInstanceVertexBuffers(model->header.handle, onMainThread);
  });
  return 0;
}

int CreateModelInstanceVertexBuffers(int handle, int onMainThread) {
  if (!Models.ready) return -1;
  // The acceptPending argument is the on-main-thread flag, so with 0 a copy with pending loads is
  // refused.
  ModelRecord* model = GetModelRecord(handle, onMainThread);
  if (model == nullptr) return -1;
  const bool full = FullDeviceMode();
  const bool shaders = GraphicsSystem.shadersUsable != 0;
  if (!full && !shaders) return 0;
  const ModelBaseRecord* base = model->base;
  if (base == nullptr || model->frames == nullptr) return 0;
  for (int f = 0; f < base->frameCount; f++) {
    const ModelFrameEntry& frame = base->frames[f];
    const ModelCopyFrame& copyFrame = model->frames[f];
    if (!frame.hasCopyVertexData || copyFrame.meshes == nullptr) continue;
    for (int m = 0; m < frame.meshCount; m++) {
      const ModelMeshEntry& mesh = frame.meshes[m];
      ModelCopySubMesh* entries = copyFrame.meshes[m].subMeshes;
      if (!mesh.copiesNeedBuffers || entries == nullptr) continue;
      for (int s = 0; s < mesh.subMeshCount; s++) {
        const ModelSubMesh& subMesh = mesh.subMeshes[s];
        // Precedence makes this (rigid and full mode) ? true : shaders. Example: a skinned
        // sub-mesh in full mode without usable shaders does not qualify.
        const bool qualifies = subMesh.skinKind == 0 && full ? true : shaders;
        ModelCopySubMesh& entry = entries[s];
        UINT bytes;
        // An existing buffer is kept, so repeated calls create nothing new. The size check uses
        // the group's stride: 40 vertices at 52 bytes make 2080.
        if (!qualifies || entry.vertexBuffer != nullptr || subMesh.group == nullptr ||
            !VertexBytes(subMesh.vertexCount, subMesh.group->stride, &bytes))
          continue;
        CreateDeviceVertexBufferOnMainThread(bytes, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, subMesh.group->fvf,
                                             D3DPOOL_DEFAULT, &entry.vertexBuffer, nullptr, onMainThread);
        model->ownVertexBuffers = 1;
        if (entry.state != nullptr) entry.state->changed = 1;
      }
    }
  }
  return 0;
}

int ReleaseModelBaseDeviceBuffers(int handle) {
  ModelBaseRecord* base = GetModelBaseRecord(handle, 0);
  if (base == nullptr) return -1;
  // Clearing buffersBuilt lets the next rebuild assign and fill afresh. Afterwards each live copy
  // without pending loads releases its dynamic buffers as well.
  if (!base->buffersBuilt) return 0;
  FreeModelVertexGroups(base, 0);
  base->buffersBuilt = 0;
  ForEachCopyOf(base, [](ModelRecord* model) { ReleaseModelInstanceVertexBuffers(model->header.handle); });
  return 0;
}

int ReleaseModelInstanceVertexBuffers(int handle) {
  // acceptPending is 1, so copies still loading release their buffers too. Released entries are
  // nulled, so a second call does nothing for them.
  ModelRecord* model = GetModelRecord(handle, 1);
  if (model == nullptr) return -1;
  if (model->base == nullptr || model->subMeshBuffers == nullptr) return 0;
  for (int i = 0; i < model->base->subMeshCount; i++) {
    IDirect3DVertexBuffer9*& buffer = model->subMeshBuffers[i].vertexBuffer;
    if (buffer == nullptr) continue;
    ReleaseComObjectOnMainThread(buffer, 0);
    buffer = nullptr;
  }
  return 0;
}

int ReleaseModelDeviceResources() {
  // Bases go first, which already releases their ready copies' buffers. The model pass then covers
  // every copy, pending ones included; entries already nulled are skipped.
  static const int TYPES[] = {HANDLETYPE_MODELBASE, HANDLETYPE_MODEL};
  for (int type : TYPES) {
    HandleManager& manager = HandleManagers[type];
    if (!manager.initialized) continue;
    for (int slot = manager.lowestSlot; manager.count > 0 && slot <= manager.highestSlot; slot++) {
      HandleRecordHeader* record = manager.slots[slot];
      if (record == nullptr) continue;
      if (type == HANDLETYPE_MODELBASE) ReleaseModelBaseDeviceBuffers(record->handle);
      else ReleaseModelInstanceVertexBuffers(record->handle);
    }
  }
  return 0;
}
