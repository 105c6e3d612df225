// Embedded shader code. The build compiles the library's shaders and packs
// them into four LZ blocks linked into the program (ShaderCodeBlocks.cpp,
// generated): the base-shader archive, the filter-shader archive, the
// model code table and the channel-mixing code table (a table: u16 sizes,
// then the code in head order, size 0 = empty entry). The first set-up
// unpacks them into tracked memory and opens the archives in memory.
// Also the light-combination tables and the model shader choice.
// Threads: main thread only.
// Platform: none (the archive and LZ layers of the library).
#include "VuViderezaShaderCode.h"

#include <string.h>

#include "RuRovoreziZuzu.h"
#include "VuViderezaGraphics.h"
#include "VuViderezaRenderState.h"
#include "VuViderezaShadowMap.h"
#include "ZiDezaru.h"

// Unpacks the four built-in packed blocks on first set-up and keeps the unpacked bytes in tracked
// memory until release. The base and filter blocks become archives opened on that memory, and
// shaders in them are looked up by name. The other two become tables of entries that point
// straight into their buffers. The light-combination tables are built during the same set-up, and
// the model shader choice reads them whenever lights, fog or shadow state change, so set-up must
// succeed before the choice means anything.
extern const unsigned char ShaderBlockBase[];
extern const size_t ShaderBlockBaseSize;
extern const unsigned char ShaderBlockFilter[];
extern const size_t ShaderBlockFilterSize;
extern const unsigned char ShaderBlockModel[];
extern const size_t ShaderBlockModelSize;
extern const unsigned char ShaderBlockRgbaMix[];
extern const size_t ShaderBlockRgbaMixSize;

RgbaMixShaderTableState RgbaMixShaderTable;
ShaderCodeState ShaderCode;
ModelShaderSelection ModelShaderChoice;

// The sizes add up to 52181, exactly MODEL_SHADER_ENTRIES, so the groups tile the model entries
// without gaps: group 1 starts at entry 0, group 2 at 48, group 3 at 32304.
const int ModelShaderGroupSizes[MODEL_SHADER_GROUPS] = {48, 32256, 6720, 12, 3, 12, 3840, 10, 7680, 1600};

namespace {

const ShaderCodeBlocks BuiltInBlocks = {ShaderBlockBase,       ShaderBlockBaseSize,   ShaderBlockFilter,
                                        ShaderBlockFilterSize, ShaderBlockModel,      ShaderBlockModelSize,
                                        ShaderBlockRgbaMix,    ShaderBlockRgbaMixSize};
// Read only by SetupShaderCodeArchives, so replacing the blocks after set-up has no effect until a
// release and a new set-up.
const ShaderCodeBlocks* Blocks = &BuiltInBlocks;

// Unpacks one block into tracked memory; null when damaged. The block's
// own head must agree with the bytes the program holds.
void* UnpackBlock(const uint8_t* block, size_t size, uint32_t* unpackedSize) {
  // Nine bytes is the smallest block the head needs. Bytes 4 to 7 hold a little-endian length that
  // must equal the size the program holds for the block.
  if (block == nullptr || size < 9) return nullptr;
  const uint32_t packed = block[4] | block[5] << 8 | block[6] << 16 | static_cast<uint32_t>(block[7]) << 24;
  if (packed != size) return nullptr;
  // The first call has no output buffer and yields the length that the second, real unpack must
  // reproduce exactly.
  const int unpacked = UnpackLZ(block, nullptr);
  if (unpacked < 0) return nullptr;
  // At least one byte is allocated, so an empty result still gives a non-null buffer and does not
  // read as a failure.
  void* buffer = MEM_ALLOC_ZEROED(unpacked > 0 ? unpacked : 1);
  if (buffer == nullptr) return nullptr;
  if (UnpackLZ(block, buffer) != unpacked) {
    MemFree(buffer);
    return nullptr;
  }
  *unpackedSize = static_cast<uint32_t>(unpacked);
  return buffer;
}

// Points the entries at the code after a head of `headSizes` u16 sizes.
bool FillTable(const uint8_t* data, uint32_t size, int headSizes, ShaderCodeEntry* entries, int count) {
  // The code starts after the whole head, even when the head lists more sizes than `count`.
  // Example: headSizes 3 with sizes {4, 0, 2} puts entry 0 at byte 6, leaves entry 1 null and puts
  // entry 2 at byte 10, so the data needs at least 12 bytes.
  const uint32_t head = static_cast<uint32_t>(headSizes) * 2;
  if (size < head) return false;
  uint32_t offset = head;
  for (int i = 0; i < count; i++) {
    const uint16_t codeSize = static_cast<uint16_t>(data[i * 2] | data[i * 2 + 1] << 8);
    // The offset never passes `size`, so this subtraction cannot wrap. An entry that would run
    // past the data fails the whole table.
    if (codeSize > size - offset) return false;
    entries[i].code = codeSize != 0 ? data + offset : nullptr;
    entries[i].size = codeSize;
    offset += codeSize;
  }
  return true;
}

// The archives are closed before their buffers are freed because they were opened on that memory.
// Clearing the rgba table also resets `present`. `setUp` is left for the caller.
void FreeAll() {
  ShaderCodeState& s = ShaderCode;
  CloseArchive(&s.baseArchive);
  CloseArchive(&s.filterArchive);
  void** buffers[4] = {&s.baseBuffer, &s.filterBuffer, &s.modelBuffer, &s.rgbaMixBuffer};
  for (void** b : buffers) {
    if (*b != nullptr) MemFree(*b);
    *b = nullptr;
  }
  memset(s.modelEntries, 0, sizeof s.modelEntries);
  memset(&RgbaMixShaderTable, 0, sizeof RgbaMixShaderTable);
}

}  // namespace

const ShaderCodeBlocks* GetBuiltInShaderCodeBlocks() { return &BuiltInBlocks; }
void SetShaderCodeBlocks(const ShaderCodeBlocks* blocks) { Blocks = blocks != nullptr ? blocks : &BuiltInBlocks; }

// The index packs six 2-bit light types with t1 in the highest bits. Only non-increasing sequences
// get numbers, counted in index order: 84 for table6, 20 for table3 and 10 for mix3. Every other
// entry stays 0, the same as the all-zero entry.
void BuildLightCombinationTables(uint16_t* table6, uint16_t* table3, uint16_t* mix3) {
  memset(table6, 0, 4096 * sizeof *table6);
  memset(table3, 0, 64 * sizeof *table3);
  memset(mix3, 0, 27 * sizeof *mix3);
  int n = 0;
  for (int index = 0; index < 4096; index++) {  // lexicographic order of (t1..t6)
    int t[6];
    for (int k = 0; k < 6; k++) t[k] = (index >> (2 * (5 - k))) & 3;
    bool ok = true;
    for (int k = 0; k < 5; k++) ok = ok && t[k] >= t[k + 1];
    if (ok) table6[index] = static_cast<uint16_t>(n++);
  }
  n = 0;
  for (int index = 0; index < 64; index++) {
    const int a = index >> 4, b = (index >> 2) & 3, c = index & 3;
    // Example: (1,1,0) is index 20, and the numbers run 000→0, 100→1, 110→2, so table3[20] = 2.
    if (a >= b && b >= c) table3[index] = static_cast<uint16_t>(n++);
  }
  n = 0;
  for (int index = 0; index < 27; index++) {
    const int a = index / 9, b = (index / 3) % 3, c = index % 3;
    if (a >= b && b >= c) mix3[index] = static_cast<uint16_t>(n++);
  }
}

int SetupShaderCodeArchives() {
  ShaderCodeState& s = ShaderCode;
  // A repeated call returns success without reloading anything.
  if (s.setUp) return 1;
  // Cleared first so that FreeAll, on failure, frees only what this call made.
  s.baseBuffer = s.filterBuffer = s.modelBuffer = s.rgbaMixBuffer = nullptr;
  InitArchiveRecord(&s.baseArchive);
  InitArchiveRecord(&s.filterArchive);
  uint32_t size = 0;
  s.baseBuffer = UnpackBlock(Blocks->base, Blocks->baseSize, &size);
  if (s.baseBuffer == nullptr || OpenArchiveFromMemory(&s.baseArchive, s.baseBuffer, size, nullptr) != 0) goto failed;
  s.rgbaMixBuffer = UnpackBlock(Blocks->rgbaMix, Blocks->rgbaMixSize, &size);
  if (s.rgbaMixBuffer == nullptr || !FillTable(static_cast<const uint8_t*>(s.rgbaMixBuffer), size, RGBA_MIX_ENTRIES,
                                               RgbaMixShaderTable.entries, RGBA_MIX_ENTRIES))
    goto failed;
  // Set before the remaining steps; a later failure clears it again through FreeAll.
  RgbaMixShaderTable.present = 1;
  s.filterBuffer = UnpackBlock(Blocks->filter, Blocks->filterSize, &size);
  if (s.filterBuffer == nullptr || OpenArchiveFromMemory(&s.filterArchive, s.filterBuffer, size, nullptr) != 0)
    goto failed;
  BuildLightCombinationTables(s.lightTable6, s.lightTable3, s.mixTable3);
  s.modelBuffer = UnpackBlock(Blocks->model, Blocks->modelSize, &size);
  if (s.modelBuffer == nullptr || !FillTable(static_cast<const uint8_t*>(s.modelBuffer), size, MODEL_SHADER_HEAD_SIZES,
                                             s.modelEntries, MODEL_SHADER_ENTRIES))
    goto failed;
  {
    // Each group pointer starts where the previous group ends, using ModelShaderGroupSizes.
    int at = 0;
    for (int g = 0; g < MODEL_SHADER_GROUPS; g++) {
      s.groups[g] = &s.modelEntries[at];
      at += ModelShaderGroupSizes[g];
    }
  }
  s.setUp = 1;
  return 1;

failed:
  FreeAll();
  return 0;
}

int ReleaseShaderCodeArchives() {
  // Always returns 1, whether or not anything was set up.
  if (ShaderCode.setUp) FreeAll();
  ShaderCode.setUp = 0;
  return 1;
}

int FindShaderCode(int archive, const char* name, const void** code, uint32_t* size) {
  if (!ShaderCode.setUp || (archive != 1 && archive != 2)) return -1;
  ArchiveRecord* record = archive == 1 ? &ShaderCode.baseArchive : &ShaderCode.filterArchive;
  uint32_t position = 0, length = 0;
  // The returned pointer points into the unpacked buffer and stays valid only until
  // ReleaseShaderCodeArchives.
  if (GetArchiveFileLocation(record, name, &position, &length) != 0) return -1;
  *code = static_cast<const uint8_t*>(GetArchiveMemoryImage(record)) + position;
  *size = length;
  return 0;
}

void UpdateModelShaderSelection() {
  // When shaders are unusable, the previous choice is kept unchanged.
  if (!AreShadersUsable()) return;
  const ShaderCodeState& s = ShaderCode;
  int t[6] = {0, 0, 0, 0, 0, 0};
  ModelShaderChoice.moreThanThreeLights = 0;
  if (RenderState.lighting) {
    for (int i = 0; i < 6; i++) t[i] = GetDeviceLightType(i);
    // Set when any of lights 4 to 6 has a nonzero type. With lighting off, all six types stay 0.
    ModelShaderChoice.moreThanThreeLights = (t[3] | t[4] | t[5]) != 0;
  }
  const int shadow = ShadowMaps.slots[0] != 0 || ShadowMaps.slots[1] != 0 ? 1 : 0;
  // Either shadow slot in use gives 1. While a map is being drawn into, 4 is added.
  const int k = ShadowMaps.drawing ? shadow + 4 : shadow;
  const int fog = RenderState.fogEnable ? RenderState.fogVertexMode : 0;
  // Packs lights 1 to 3 the same way as the table3 index. Example: types (1,1,0) give 20.
  const int i3 = t[2] + (t[1] + t[0] * 4) * 4;
  // Folds types into three classes: 3 becomes 2, 1 or 2 become 1, anything else 0.
  auto m = [](int type) { return type == 3 ? 2 : (type == 1 || type == 2) ? 1 : 0; };
  // Example: lights (1,1,0), no fog, k 0 gives 2 × table3[20] = 4.
  ModelShaderChoice.vertexIndex = 2 * (s.lightTable3[i3] + (fog + k * 24) * 20);
  // Example: lights (1,1,0) map to classes (1,1,0), mix index 12, mix3[12] = 2, so pixelIndex is 4
  // when k is 0.
  ModelShaderChoice.pixelIndex = 2 * (s.mixTable3[m(t[2]) + (m(t[1]) + m(t[0]) * 3) * 3] + k * 9600);
  // Example: fog mode 2 with a shadow map in use gives 26.
  ModelShaderChoice.thirdIndex = fog + shadow * 24;
  // Extends i3 with lights 4 to 6 to build the six-light table6 index. With those three lights
  // off, the index is i3 × 64.
  ModelShaderChoice.fourthIndex = 2 * (s.lightTable6[t[5] + (t[4] + (t[3] + i3 * 4) * 4) * 4] + shadow * 40320);
}
