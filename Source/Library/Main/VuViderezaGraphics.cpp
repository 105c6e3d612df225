// Graphics-system start and end: screen defaults, the shader-constant
// cache, the Direct3D or software start, the handle types, the device draw
// state, the neighbouring modules and the filter accuracy check; and the
// device resources made after the probe: base shaders (from the embedded
// shader archives), vertex declarations, the brightness volume texture.
// Threads: main thread, but for the worker that computes the brightness
// volume's texels while the device is made and probed.
// Platform: IDirect3DDevice9 shader, declaration and volume-texture
// creation, render and sampler states, through the device call table.
#include "VuViderezaGraph.h"
#include "VuViderezaGraphics.h"

#include <stdio.h>
#include <string.h>

#include "MoDerov.h"
#include "RaRadaraLog.h"
#include "ReReziRader.h"
#include "RuRovoreziZuzu.h"
#include "VeRavoro.h"
#include "VeRavoroString.h"
#include "VuViderezaBuffer.h"
#include "VuViderezaDevice.h"
#include "VuViderezaDeviceLinks.h"
#include "VuViderezaDraw.h"
#include "VuViderezaDrawSoft.h"
#include "VuViderezaFilter.h"
#include "VuViderezaGraphPool.h"
#include "VuViderezaGraphicsSoftware.h"
#include "VuViderezaMath.h"
#include "VuViderezaRenderState.h"
#include "VuViderezaShader.h"
#include "VuViderezaShaderCode.h"
#include "VuViderezaShadowMap.h"
#include "VuViderezaShape.h"
#include "VuViderezaTransform.h"
#include "ZeZezuDozThread.h"
#include "ZiDezaru.h"

namespace {

const char LOG_NO_SHADERS[] = "プログラマブルシェーダーを使用しません";
const char LOG_SHADERS[] = "プログラマブルシェーダーを使用します";
const char LOG_SHADER_CODE_MEMORY_FAILED[] = "シェーダーコードを展開するメモリ領域の確保に失敗しました";
const char LOG_CHECK_VERTEX_SHADER_FAILED[] = "頂点シェーダーオブジェクトの作成に失敗しました";
const char LOG_CHECK_PIXEL_SHADER_FAILED[] = "ピクセルシェーダーオブジェクトの作成に失敗しました";
const char LOG_BASE_SHADER_FAILED[] = "基本シェーダーオブジェクトの作成に失敗しました";
const char LOG_MASK_SHADER_FAILED[] = "マスク処理用シェーダーオブジェクトの作成に失敗しました";
const char LOG_MAX_LUMA_VOLUME_FAILED[] =
    "RGBカラーを輝度を最大にしたRGB値に変換するためのボリュームテクスチャの作成に失敗しました";
const char LOG_MAX_LUMA_SOURCE_FAILED[] =
    "RGBカラーを輝度を最大にしたRGB値に変換するための転送元用ボリュームテクスチャの作成に失敗しました";
const char LOG_MAX_LUMA_LOCK_FAILED[] =
    "RGBカラーを輝度を最大にしたRGB値に変換するための転送元用ボリュームテクスチャのロックに失敗しました";

}  // namespace

// Process-wide graphics state: the base shaders, the vertex declarations, the brightness volume
// texture and the shadersUsable flag. The create and release functions below fill it and clear it.
GraphicsSystemState GraphicsSystem;

namespace {

// Releases only a non-null pointer and then always nulls it. This lets ReleaseBaseShaders run both
// at the start of CreateBaseShaders and again on its failure path without releasing anything
// twice.
template <typename T>
void ReleaseObject(T** object) {
  if (*object != nullptr) ReleaseComObject(reinterpret_cast<IUnknown*>(*object));
  *object = nullptr;
}

// Unsets the device shaders and forgets the cached ones.
void UnsetDeviceShaders() {
  if (HasDirect3DDevice()) {
    SetDeviceVertexShader(nullptr);
    SetDevicePixelShader(nullptr);
  }
  // The cached pointers are cleared even without a device, so the cache never keeps a shader or
  // declaration that the release functions are about to free. Both release functions call this
  // before releasing.
  RenderState.vertexShader = nullptr;
  RenderState.pixelShader = nullptr;
  RenderState.declaration = nullptr;
  RenderState.choosePixelShader = 1;
}

// Looks the name up in archive group 1. When the lookup fails or the entry is empty, it sets
// *missing and returns false without touching the device. Otherwise it returns true only when
// creation gives D3D_OK and a non-null shader.
bool CreatePixelShaderFromArchive(const char* name, IDirect3DPixelShader9** shader, bool* missing) {
  const void* code = nullptr;
  uint32_t size = 0;
  *missing = false;
  if (FindShaderCode(1, name, &code, &size) != 0 || size == 0) {
    *missing = true;
    return false;
  }
  return CreateDevicePixelShader(static_cast<const DWORD*>(code), shader) == D3D_OK && *shader != nullptr;
}

// Writes one four-float vector through the constant cache into sets 0 and 3, using the same
// remaining arguments for both. CreateBaseShaders calls this on the shader path and on the
// no-shader path, so these constants are in the cache either way.
void WriteBaseConstants() {
  const float vertexBase[4] = {0.0f, 1.0f, 0.0f, 0.0f};
  const float pixelBase[4] = {0.0f, 0.5f, 1.0f, 2.0f};
  SetShaderConstantCached(&ShaderConstants, 0, 0, 0, vertexBase, 1, 1);
  SetShaderConstantCached(&ShaderConstants, 3, 0, 0, pixelBase, 1, 1);
}

// Element helpers for the declarations.
D3DVERTEXELEMENT9 Element(int offset, int type, int usage, int index) {
  // Every element is on stream 0 with the default method. The offset is narrowed to WORD, and the
  // type, usage and index are narrowed to BYTE.
  D3DVERTEXELEMENT9 e;
  e.Stream = 0;
  e.Offset = static_cast<WORD>(offset);
  e.Type = static_cast<BYTE>(type);
  e.Method = D3DDECLMETHOD_DEFAULT;
  e.Usage = static_cast<BYTE>(usage);
  e.UsageIndex = static_cast<BYTE>(index);
  return e;
}
// Terminator that both element builders write after their last element. It is not counted in their
// return value.
const D3DVERTEXELEMENT9 DeclarationEnd = D3DDECL_END();

}  // namespace

// ---------------------------------------------------------------------------
// Start and end.

int InitializeGraphicsSystem() {
  // A second call returns 0 without redoing anything. graphicsUp is set only after the device
  // start and the handle types succeed.
  if (Screen.graphicsUp) return 0;
  const bool small = IsScreenEmulationOn() != 0;
  // With no size requested, the screen becomes 640x480. The draw area is 320x240 under screen
  // emulation and 640x480 otherwise.
  if (Screen.width == 0 || Screen.height == 0) {
    Screen.width = 640;
    Screen.height = 480;
    Screen.drawWidth = small ? 320 : 640;
    Screen.drawHeight = small ? 240 : 480;
    SetProjectionScreenSize(Screen.drawWidth, Screen.drawHeight);
  }
  if (Screen.colorBits == 0) {
    Screen.colorBits = 16;
    SetMemImgDefaultColorType(0);
  }
  // A full-screen 320x240 request becomes a 640x480 screen drawing a 320x240 area, flagged as
  // auto-emulated. The 640x480 defaults above never reach this branch.
  if (Screen.width == 320 && Screen.height == 240 && !IsWindowedMode()) {
    Screen.autoEmulate320x240 = 1;
    Screen.width = 640;
    Screen.height = 480;
    Screen.drawWidth = 320;
    Screen.drawHeight = 240;
    SetProjectionScreenSize(320, 240);
  }
  InitShaderConstantCache(&ShaderConstants);
  SetShaderConstantSetMask(&ShaderConstants, 1);
  // TerminateGraphicsSystem returns at once here because graphicsUp is still 0. The cleanup of a
  // failed start therefore rests on the two calls before it.
  if (StartGraphicsSystem() < 0) {
    // What a failed start made (d3d9.dll, DirectDraw) goes with it.
    EndGraphicsSystem();
    ReleaseShaderCodeArchives();
    TerminateGraphicsSystem();
    return -1;
  }
  // Handle types are registered only after a successful start. Their capacities are 4096 shaders,
  // 16384 vertex buffers, 16384 index buffers and SHADOWMAP_HANDLE_MAX shadow maps.
  InitHandleType(HANDLETYPE_SHADER, sizeof(ShaderHandleRecord), 4096, ReturnZero, ReleaseShaderHandleRecord,
                 "シェーダー");
  InitHandleType(HANDLETYPE_VERTEX_BUFFER, sizeof(BufferHandleRecord), 16384, ReturnZero, ReleaseBufferHandleRecord,
                 "頂点バッファ");
  InitHandleType(HANDLETYPE_INDEX_BUFFER, sizeof(BufferHandleRecord), 16384, ReturnZero, ReleaseBufferHandleRecord,
                 "インデックスバッファ");
  InitHandleType(HANDLETYPE_SHADOWMAP, sizeof(ShadowMapRecord), SHADOWMAP_HANDLE_MAX, InitShadowMapRecord,
                 ReleaseShadowMapHandleRecord, "シャドウマップ");
  InitGraphicHandleType();
  // Set before the draw state is built, so ReapplyDeviceStates (reached through both branches
  // below) takes its draw-target branch.
  Screen.graphicsUp = 1;
  KeyColourToAlpha = 1;  // loads with premultiplied alpha turn the key colour transparent
  ResetTransforms();
  // A hardware device layer gets the device draw state. The software path gets screen images
  // instead.
  if (DeviceLayer.hardware) InitializeDeviceDrawState();
  else CreateSoftwareScreenImages();
  InitializeLights();
  BuildBlendLookupTables();
  InitializeFontModule();
  InitMaskSystem();
  ReapplyDeviceStates();
  // Cleared first, so a skipped check leaves it at 0. The check runs only on hardware with usable
  // base shaders.
  FilterShadersExact = 0;
  if (!DeviceLayer.hardware || !GraphicsSystem.shadersUsable) return 0;
  FilterShadersExact = RunFilterAccuracyCheck();
  return 0;
}

int TerminateGraphicsSystem() {
  if (!Screen.graphicsUp) return 0;
  // Handles of each type are deleted before EndGraphicsSystem and before their type is terminated.
  // The shadow-map table is zeroed only after its type ends. The flags are cleared last, so a
  // second call returns at once.
  DeleteAllHandlesOfType(HANDLETYPE_SHADOWMAP, nullptr);
  DeleteAllModels();
  DeleteAllModelBases();
  TermGraphicHandleType();
  DeleteAllHandlesOfType(HANDLETYPE_VERTEX_BUFFER, nullptr);
  DeleteAllHandlesOfType(HANDLETYPE_INDEX_BUFFER, nullptr);
  DeleteAllHandlesOfType(HANDLETYPE_SHADER, nullptr);
  ReleaseTransferTextures(0);
  EndMaskSystem();
  TerminateFontModule();
  DeleteAllLights();
  ReleaseSoftwareScreenImages();
  EndGraphicsSystem();
  ReleaseShaderCodeArchives();
  TermHandleType(HANDLETYPE_SHADOWMAP);
  memset(&ShadowMaps, 0, sizeof ShadowMaps);
  TermHandleType(HANDLETYPE_VERTEX_BUFFER);
  TermHandleType(HANDLETYPE_INDEX_BUFFER);
  TermHandleType(HANDLETYPE_SHADER);
  FreeCircleWorkBuffers();
  FreeVertexListWork();
  ReleaseSoftwareBlendMask();
  Screen.graphicsUp = 0;
  GraphicsSystem.shadersUsable = 0;
  FilterShadersExact = 0;
  return 0;
}

// ---------------------------------------------------------------------------
// Filter accuracy check.

int CountInverseMatches(const unsigned char set[4][3], const unsigned char read[4][3]) {
  // Counts the channels whose read-back value is the 255-complement of the set value, within one.
  // For example, set 204 with read 51 gives 255 and matches, while read 53 gives 257 and does not.
  // Four colours of three channels give at most 12.
  int matches = 0;
  for (int i = 0; i < 4; i++) {
    for (int c = 0; c < 3; c++) {
      const int sum = set[i][c] + read[i][c];
      matches += sum >= 254 && sum <= 256 ? 1 : 0;
    }
  }
  return matches;
}

// Returns 1 only when all 12 channels match. A nonzero result from the read-back gives 0 without
// comparing.
int RunFilterAccuracyCheck() {
  static const unsigned char colors[4][3] = {{204, 168, 80}, {128, 100, 245}, {66, 222, 143}, {34, 255, 78}};
  unsigned char read[4][3];
  // The graphic, the invert filter and the read-back come from the graphics
  // and filter layers; without them the check fails softly.
  if (InvertAndReadBackDiagonal(colors, read) != 0) return 0;
  return CountInverseMatches(colors, read) == 12 ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Device draw state.

int InitializeDeviceDrawState() {
  // Without a Direct3D device nothing is set and 0 is returned.
  if (!HasDirect3DDevice()) return 0;
  ResetVertexBatchBuffers();
  const int filterMode = GetSamplingMode();
  const DWORD(&filters)[3][3] = SamplerFilterTable;
  // Sampling modes outside 0..2 use row 0 of SamplerFilterTable. The columns are magnification,
  // minification and mip filters.
  const int mode = filterMode >= 0 && filterMode <= 2 ? filterMode : 0;
  // Zeroing first leaves every cache field not set below at 0, such as fog enable, fog density and
  // the scissor rectangle.
  memset(&RenderState, 0, sizeof RenderState);
  memset(DeviceLights, 0, sizeof DeviceLights);
  // Each sampler is written straight to the device and mirrored in its cache entry: clamp
  // addressing on all three axes and the chosen filter row.
  for (int s = 0; s < RENDER_SAMPLERS; s++) {
    SamplerCache& cache = RenderState.samplers[s];
    cache.addressU = cache.addressV = cache.addressW = D3DTADDRESS_CLAMP;
    SetDeviceSamplerState(s, D3DSAMP_ADDRESSU, cache.addressU);
    SetDeviceSamplerState(s, D3DSAMP_ADDRESSV, cache.addressV);
    SetDeviceSamplerState(s, D3DSAMP_ADDRESSW, cache.addressW);
    cache.magFilter = filters[mode][0];
    cache.minFilter = filters[mode][1];
    cache.mipFilter = filters[mode][2];
    SetDeviceSamplerState(s, D3DSAMP_MAGFILTER, cache.magFilter);
    SetDeviceSamplerState(s, D3DSAMP_MINFILTER, cache.minFilter);
    SetDeviceSamplerState(s, D3DSAMP_MIPFILTER, cache.mipFilter);
    cache.maxAnisotropy = 1;
  }
  // These render states go straight to the device, outside the cache.
  SetDeviceRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  SetDeviceRenderState(D3DRS_LIGHTING, TRUE);
  SetDeviceRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
  SetDeviceRenderState(D3DRS_DITHERENABLE, FALSE);
  SetDeviceRenderState(D3DRS_SPECULARENABLE, TRUE);
  SetDeviceRenderState(D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL);
  SetDeviceRenderState(D3DRS_NORMALIZENORMALS, TRUE);
  SetDeviceRenderState(D3DRS_FOGENABLE, FALSE);
  SetDeviceRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_NONE);
  SetDeviceRenderState(D3DRS_FOGCOLOR, 0);
  const float fogStart = 0.0f, fogEnd = 1.0f;
  // Fog start and end are passed as the float's bit pattern in a DWORD, so memcpy copies the four
  // bytes rather than converting the value.
  DWORD bits;
  memcpy(&bits, &fogStart, 4);
  SetDeviceRenderState(D3DRS_FOGSTART, bits);
  memcpy(&bits, &fogEnd, 4);
  SetDeviceRenderState(D3DRS_FOGEND, bits);
  // The material cache starts from whatever material the device holds.
  GetDeviceMaterial(&RenderState.material);
  // From here on, only the cache is filled. The call to ReapplyDeviceStates below sends these
  // values to the device through the cached setters.
  RenderState.zEnable = 1;
  RenderState.zWriteEnable = 0;
  RenderState.zFunc = D3DCMP_LESSEQUAL;
  RenderState.depthBias = 0;
  RenderState.fillMode = D3DFILL_SOLID;
  RenderState.cullSetting = 0;
  RenderState.shadeMode = D3DSHADE_FLAT;
  RenderState.lighting = 1;
  RenderState.specularEnable = 1;
  RenderState.diffuseMaterialSource = 255;
  RenderState.specularMaterialSource = 255;
  RenderState.maxAnisotropy = 1;
  RenderState.viewport = {0, 0, static_cast<DWORD>(Screen.width), static_cast<DWORD>(Screen.height), 0.0f, 1.0f};
  RenderState.fogStart = 0.0f;
  RenderState.fogEnd = 1.0f;
  RenderState.filterMode = 3;  // no mode: the next request reaches the device
  // The full cache is sent first, then the scene is begun and the untextured draw state is
  // prepared.
  ReapplyDeviceStates();
  BeginDrawSceneOnce();
  PrepareUntexturedDrawState();
  return 0;
}

// The whole cache sent again (after device creation and reset).
int ReapplyDeviceStates() {
  if (!HasDirect3DDevice()) return 0;
  // The flag stays at 1 for the whole pass and returns to 0 at its end.
  RenderState.reapplyAll = 1;
  InitDeviceRenderStates();
  RenderStateCache& c = RenderState;
  const int filterMode = c.filterMode;
  // A mode outside 0..2, such as the 3 written by InitializeDeviceDrawState, is not sent.
  if (filterMode >= 0 && filterMode <= 2) SetSamplerFilterCached(filterMode);
  SetMaxAnisotropyCached(c.maxAnisotropy);
  SetZEnableCached(c.zEnable);
  SetZWriteEnableCached(c.zWriteEnable);
  SetZFuncCached(c.zFunc);
  SetDepthBiasCached(c.depthBias);
  SetFillModeCached(c.fillMode);
  SetCullModeCached(c.cullSetting);
  SetShadeModeCached(c.shadeMode);
  SetSpecularEnableCached(c.specularEnable);
  SetFogEnableCached(c.fogEnable);
  SetFogVertexModeCached(c.fogVertexMode);
  SetFogColorCached(c.fogColor);
  SetFogStartEndCached(c.fogStart, c.fogEnd);
  SetFogDensityCached(c.fogDensity);
  const D3DMATERIAL9 material = c.material;
  SetMaterialCached(&material);
  for (int s = 0; s < RENDER_SAMPLERS; s++) {
    SetTextureAddressModeCached(s, c.samplers[s].addressU, c.samplers[s].addressV, c.samplers[s].addressW);
  }
  const D3DVIEWPORT9 viewport = c.viewport;
  // A zero-size viewport or an empty scissor rectangle is skipped. After the zeroing in
  // InitializeDeviceDrawState the scissor is all zero, so it is skipped until one is set.
  if (viewport.Width != 0 && viewport.Height != 0) SetViewportCached(&viewport);
  const RECT scissor = c.scissor;
  if (scissor.right > scissor.left && scissor.bottom > scissor.top) SetScissorRectCached(&scissor);
  PrepareGraphicDrawState(nullptr, 0, 1);
  if (Screen.graphicsUp) {
    // The draw target's surface and the requested draw area on the new
    // device (setting render target 0 resets the viewport).
    IDirect3DSurface9* target = GetDrawTargetSurface();
    if (target != nullptr) SetRenderTargetCached(target, 0);
    ApplyDepthStencilForDrawTarget();
    const RECT area = CurrentDrawState.requestedArea;
    SetClipRect(area.left, area.top, area.right, area.bottom);
  }
  // Shader constants from the cache are sent again, and the lights are marked so that all of them
  // are sent again.
  ReapplyAllShaderConstants(&ShaderConstants);
  SceneViewState.lights.resendAll = 1;
  RenderState.reapplyAll = 0;
  return 0;
}

// ---------------------------------------------------------------------------
// Base shaders.

int AreShadersUsable() { return GraphicsSystem.shadersUsable; }

// The low 16 bits of each version hold the major version in the high byte. For example, vs 0x0300
// with ps 0x0200 gives 200, and both below 0x0200 give 0. With a device whose base shaders failed,
// the result is 0 whatever the caps say.
int GetShaderModelLevel() {
  if (HasDirect3DDevice() && !GraphicsSystem.shadersUsable) return 0;
  const DWORD vs = DeviceCaps.vertexShaderVersion & 0xFFFF, ps = DeviceCaps.pixelShaderVersion & 0xFFFF;
  if (vs < 0x200 && ps < 0x200) return 0;
  if (vs < 0x300 || ps < 0x300) return 200;
  return 300;
}

int ReleaseBaseShaders() {
  // Shaders are unbound and the cache is cleared before any object is released.
  UnsetDeviceShaders();
  for (IDirect3DPixelShader9*& shader : GraphicsSystem.nonetexShaders) ReleaseObject(&shader);
  for (IDirect3DPixelShader9*& shader : GraphicsSystem.blendShaders) ReleaseObject(&shader);
  ReleaseObject(&GraphicsSystem.maskBlendShader);
  ReleaseBatchShaders();
  ReleaseObject(&GraphicsSystem.checkVertexShader);
  ReleaseObject(&GraphicsSystem.checkPixelShader);
  return 0;
}

// The first failure is kept in failure, and every later stage is guarded by failure == nullptr and
// skipped. One failure releases everything made so far and leaves shaders unusable.
int CreateBaseShaders() {
  ReleaseBaseShaders();
  GraphicsSystem.shadersUsable = 0;
  const DWORD vs = DeviceCaps.vertexShaderVersion & 0xFFFF, ps = DeviceCaps.pixelShaderVersion & 0xFFFF;
  const bool model3 = vs >= 0x300 && ps >= 0x300;
  const bool model2 = vs >= 0x200 && ps >= 0x200;
  // The no-shader path still writes the base constants.
  if (DeviceCaps.noShaders || !HasDirect3DDevice() || (!model3 && !model2)) {
    LogPrintf(LOG_NO_SHADERS);
    WriteBaseConstants();
    return 0;
  }
  // Set before creation and reset on any failure below.
  GraphicsSystem.shadersUsable = 1;
  const char* failure = nullptr;
  if (!SetupShaderCodeArchives()) {
    failure = LOG_SHADER_CODE_MEMORY_FAILED;
  }
  if (failure == nullptr) {
    // Model 3 uses the first entries of groups 0 and 2; model 2 uses those of groups 6 and 9.
    // These two objects only show that creation works on this device.
    const ShaderCodeEntry& vertex = model3 ? ShaderCode.groups[0][0] : ShaderCode.groups[6][0];
    const ShaderCodeEntry& pixel = model3 ? ShaderCode.groups[2][0] : ShaderCode.groups[9][0];
    if (vertex.code == nullptr ||
        CreateDeviceVertexShader(static_cast<const DWORD*>(vertex.code), &GraphicsSystem.checkVertexShader) != D3D_OK ||
        GraphicsSystem.checkVertexShader == nullptr) {
      GraphicsSystem.checkVertexShader = nullptr;
      failure = LOG_CHECK_VERTEX_SHADER_FAILED;
    } else if (pixel.code == nullptr ||
               CreateDevicePixelShader(static_cast<const DWORD*>(pixel.code), &GraphicsSystem.checkPixelShader) !=
                   D3D_OK ||
               GraphicsSystem.checkPixelShader == nullptr) {
      GraphicsSystem.checkPixelShader = nullptr;
      failure = LOG_CHECK_PIXEL_SHADER_FAILED;
    }
  }
  char name[64];
  bool missing;
  for (int slot = 0; failure == nullptr && slot < BASE_NONETEX_SHADERS; slot++) {
    // The slot splits into type slot/2 and ach slot%2. For example, slot 5 gives
    // ps_nonetex_type2_ach1.pso. A name absent from the archive leaves its slot null without
    // failing.
    snprintf(name, sizeof name, "ps_nonetex_type%d_ach%d.pso", slot / 2, slot % 2);
    if (!CreatePixelShaderFromArchive(name, &GraphicsSystem.nonetexShaders[slot], &missing) && !missing) {
      GraphicsSystem.nonetexShaders[slot] = nullptr;
      failure = LOG_BASE_SHADER_FAILED;
    }
  }
  for (int slot = 0; failure == nullptr && slot < BASE_BLEND_SHADERS; slot++) {
    // The slot is a mixed-radix number with ach as the lowest digit, then igtalpha, then igcolor,
    // then type (7 values), then blend in steps of 56. For example, slot 123 gives ach 1, igtalpha
    // 1, igcolor 0, type 1, blend 2.
    const int ach = slot % 2, igtalpha = slot / 2 % 2, igcolor = slot / 4 % 2, type = slot / 8 % 7, blend = slot / 56;
    snprintf(name, sizeof name, "ps_blend%d_type%d_igcolor%d_igtalpha%d_ach%d.pso", blend, type, igcolor, igtalpha,
             ach);
    if (!CreatePixelShaderFromArchive(name, &GraphicsSystem.blendShaders[slot], &missing) && !missing) {
      GraphicsSystem.blendShaders[slot] = nullptr;
      failure = LOG_BASE_SHADER_FAILED;
    }
  }
  // Unlike the slots above, the mask shader must exist: a missing entry counts as a failure.
  if (failure == nullptr &&
      !CreatePixelShaderFromArchive("ps_mask_blend.pso", &GraphicsSystem.maskBlendShader, &missing)) {
    GraphicsSystem.maskBlendShader = nullptr;
    failure = LOG_MASK_SHADER_FAILED;
  }
  if (failure != nullptr) {
    LogPrintf(failure);
    ReleaseBaseShaders();
    GraphicsSystem.shadersUsable = 0;
    LogPrintf(LOG_NO_SHADERS);
  } else {
    LogPrintf(LOG_SHADERS);
  }
  // Written after either outcome, so the constants match whether shaders are usable or not.
  WriteBaseConstants();
  return 0;
}

// ---------------------------------------------------------------------------
// Vertex declarations.

int GetModelVertexDeclarationElements(int number, D3DVERTEXELEMENT9* elements, int* stride) {
  if (number < 0 || number >= MODEL_VERTEX_DECLARATIONS) return -1;
  // The number splits into family number/27, type number/9%3 and extra number%9. For example, 40
  // gives family 1, type 1 and 4 texcoords. That yields position at 0, blend indices at 12,
  // weights at 16, tangent at 32, usage 7 at 44, usage 3 at 56, colours at 68 and 72, and
  // texcoords at 76, 92, 108 and 124.
  const int family = number / 27, type = number / 9 % 3, extra = number % 9;
  int n = 0, offset = 0;
  elements[n++] = Element(0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0);
  offset = 12;
  if (type >= 1) {
    elements[n++] = Element(offset, D3DDECLTYPE_UBYTE4, D3DDECLUSAGE_BLENDINDICES, 0);
    offset += 4;
    if (type == 2) {
      elements[n++] = Element(offset, D3DDECLTYPE_UBYTE4, D3DDECLUSAGE_BLENDINDICES, 1);
      offset += 4;
    }
    elements[n++] = Element(offset, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_BLENDWEIGHT, 0);
    offset += 16;
    if (type == 2) {
      elements[n++] = Element(offset, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_BLENDWEIGHT, 1);
      offset += 16;
    }
  }
  if (family == 1) {
    elements[n++] = Element(offset, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_TANGENT, 0);
    elements[n++] = Element(offset + 12, D3DDECLTYPE_FLOAT3, 7, 0);
    offset += 24;
  }
  elements[n++] = Element(offset, D3DDECLTYPE_FLOAT3, 3, 0);
  elements[n++] = Element(offset + 12, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0);
  elements[n++] = Element(offset + 16, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1);
  offset += 20;
  // The largest layout (type 2, family 1, 8 extras) has 18 elements plus the terminator. This fits
  // the 24-element array used by CreateVertexDeclarations.
  for (int i = 0; i < extra; i++)
    elements[n++] = Element(offset + 16 * i, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_TEXCOORD, i);
  elements[n] = DeclarationEnd;
  if (stride != nullptr) *stride = offset;
  return n;
}

// Only layouts 0 and 1 exist; any other number returns -1 and writes nothing. The return value
// counts the elements before the terminator.
int GetFixedVertexDeclarationElements(int number, D3DVERTEXELEMENT9* elements) {
  int n = 0;
  if (number == 0) {
    elements[n++] = Element(0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0);
    elements[n++] = Element(12, D3DDECLTYPE_FLOAT3, 3, 0);
    elements[n++] = Element(24, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0);
    elements[n++] = Element(28, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1);
    elements[n++] = Element(32, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 0);
    elements[n++] = Element(40, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 1);
  } else if (number == 1) {
    elements[n++] = Element(0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0);
    elements[n++] = Element(12, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITION, 1);
    elements[n++] = Element(28, D3DDECLTYPE_FLOAT3, 3, 0);
    elements[n++] = Element(40, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_TANGENT, 0);
    elements[n++] = Element(52, D3DDECLTYPE_FLOAT3, 7, 0);
    elements[n++] = Element(64, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0);
    elements[n++] = Element(68, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1);
    elements[n++] = Element(72, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 0);
    elements[n++] = Element(80, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 1);
  } else {
    return -1;
  }
  elements[n] = DeclarationEnd;
  return n;
}

int ReleaseVertexDeclarations() {
  // Unsetting first clears the cached declaration, so it never points at a released object.
  UnsetDeviceShaders();
  for (IDirect3DVertexDeclaration9*& d : GraphicsSystem.modelDeclarations) ReleaseObject(&d);
  for (IDirect3DVertexDeclaration9*& d : GraphicsSystem.fixedDeclarations) ReleaseObject(&d);
  return 0;
}

int CreateVertexDeclarations() {
  ReleaseVertexDeclarations();
  if (!HasDirect3DDevice()) return 0;
  D3DVERTEXELEMENT9 elements[24];
  // A failed creation leaves its slot null and the loop goes on. The function still returns 0.
  for (int i = 0; i < MODEL_VERTEX_DECLARATIONS; i++) {
    GetModelVertexDeclarationElements(i, elements, nullptr);
    if (CreateDeviceVertexDeclaration(elements, &GraphicsSystem.modelDeclarations[i]) != D3D_OK)
      GraphicsSystem.modelDeclarations[i] = nullptr;
  }
  for (int i = 0; i < 2; i++) {
    GetFixedVertexDeclarationElements(i, elements);
    if (CreateDeviceVertexDeclaration(elements, &GraphicsSystem.fixedDeclarations[i]) != D3D_OK)
      GraphicsSystem.fixedDeclarations[i] = nullptr;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Brightness volume texture.

void MaxBrightnessColor(int r, int g, int b, int* outR, int* outG, int* outB) {
  if (r + g + b == 0) {
    *outR = *outG = *outB = 255;
    return;
  }
  int c[3] = {r > 255 ? 255 : r, g > 255 ? 255 : g, b > 255 ? 255 : b};
  if (c[0] == c[1] && c[1] == c[2]) {
    *outR = *outG = *outB = 255;
    return;
  }
  int hi = 0, lo = 0;
  for (int i = 1; i < 3; i++) {
    if (c[i] > c[hi]) hi = i;
    if (c[i] < c[lo]) lo = i;
  }
  if (hi == lo) lo = (hi + 1) % 3;
  const int mid = 3 - hi - lo;
  const int max = c[hi], min = c[lo], middle = c[mid];
  // max is positive here, because a zero sum returned above and equal channels returned above.
  const int s = 255 * (max - min) / max;
  int out[3];
  out[hi] = 255;
  out[lo] = 255 - s;
  out[mid] = 255 - (255 - 255 * (middle - min) / (max - min)) * s / 255;
  *outR = out[0];
  *outG = out[1];
  *outB = out[2];
}

void ReleaseBrightnessMaxVolumeTexture() { ReleaseObject(&GraphicsSystem.brightnessTexture); }

namespace {

// The volume is 128 texels per side. Texels with all three coordinates below 8 stay white.
enum { VOLUME_SIDE = 128, VOLUME_WHITE_SIDE = 8 };

// Texel (x, y, z) in memory order: blue, green, red, alpha.
uint32_t BrightnessVolumeTexel(int x, int y, int z) {
  // Coordinates are doubled, so they cover colours 0..254. For example, texel (100, 50, 25) takes
  // colour (200, 100, 50), becomes (255, 128, 64) and packs to 0xFFFF8040.
  int r = 255, g = 255, b = 255;
  if (x >= VOLUME_WHITE_SIDE || y >= VOLUME_WHITE_SIDE || z >= VOLUME_WHITE_SIDE)
    MaxBrightnessColor(2 * x, 2 * y, 2 * z, &r, &g, &b);
  return static_cast<uint32_t>(b) | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(r) << 16 | 0xFF000000u;
}

// The texels of the whole volume, rows of VOLUME_SIDE after each other.
struct VolumeFillState {
  ThreadRecord thread;  // null thread when none runs
  uint32_t* texels;     // null when none are made
};
// Zero-initialised: no worker and no buffer until StartBrightnessVolumeFill runs.
VolumeFillState VolumeFill = {};

// Writes z slices of y rows of x texels, the same order CreateBrightnessMaxVolumeTexture copies
// from. That is 128^3 = 2,097,152 texels, 8 MiB.
void FillBrightnessVolume(ThreadRecord*, void*) {
  uint32_t* out = VolumeFill.texels;
  for (int z = 0; z < VOLUME_SIDE; z++)
    for (int y = 0; y < VOLUME_SIDE; y++)
      for (int x = 0; x < VOLUME_SIDE; x++) *out++ = BrightnessVolumeTexel(x, y, z);
}

// Waits for the worker; its texels (to be freed), or null when none ran.
uint32_t* TakeBrightnessVolumeFill() {
  // The worker must finish before its buffer is handed over. Nulling the field makes a second call
  // return null.
  JoinThreadRecord(&VolumeFill.thread);
  uint32_t* texels = VolumeFill.texels;
  VolumeFill.texels = nullptr;
  return texels;
}

}  // namespace

void StartBrightnessVolumeFill() {
  // Does nothing while a buffer is held. If allocation fails no worker starts. If the worker
  // cannot start, the buffer is freed, so the texture creation later computes its texels inline.
  if (VolumeFill.texels) return;
  VolumeFill.texels = static_cast<uint32_t*>(MEM_ALLOC(sizeof(uint32_t) * VOLUME_SIDE * VOLUME_SIDE * VOLUME_SIDE));
  if (VolumeFill.texels && StartWorkerThread(&VolumeFill.thread, FillBrightnessVolume, nullptr) != 0) {
    MemFree(VolumeFill.texels);
    VolumeFill.texels = nullptr;
  }
}

void DiscardBrightnessVolumeFill() {
  // Waits for any worker and frees its texels without making a texture.
  uint32_t* texels = TakeBrightnessVolumeFill();
  if (texels) MemFree(texels);
}

// The worker is joined before any check, so every exit path, including the one without a device,
// waits for it and frees its texels.
int CreateBrightnessMaxVolumeTexture() {
  // Releasing first means that on any failure brightnessTexture stays null.
  ReleaseBrightnessMaxVolumeTexture();
  uint32_t* texels = TakeBrightnessVolumeFill();
  IDirect3DVolumeTexture9* texture = nullptr;
  IDirect3DVolumeTexture9* source = nullptr;
  D3DLOCKED_BOX locked;
  const D3DBOX box = {0, 0, VOLUME_SIDE, VOLUME_SIDE, 0, VOLUME_SIDE};
  if (!HasDirect3DDevice()) goto failed;
  // The default-pool texture cannot be locked here. It is filled from a system-memory copy through
  // UpdateDeviceTexture.
  if (CreateDeviceVolumeTexture(VOLUME_SIDE, VOLUME_SIDE, VOLUME_SIDE, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &texture,
                                nullptr) != D3D_OK ||
      texture == nullptr) {
    LogPrintf(LOG_MAX_LUMA_VOLUME_FAILED);
    texture = nullptr;
    goto failed;
  }
  if (CreateDeviceVolumeTexture(VOLUME_SIDE, VOLUME_SIDE, VOLUME_SIDE, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM,
                                &source, nullptr) != D3D_OK ||
      source == nullptr) {
    LogPrintf(LOG_MAX_LUMA_SOURCE_FAILED);
    source = nullptr;
    goto failed;
  }
  if (LockVolumeBox(source, 0, &locked, &box, 0) != D3D_OK || locked.pBits == nullptr) {
    LogPrintf(LOG_MAX_LUMA_LOCK_FAILED);
    goto failed;
  }
  for (int z = 0; z < VOLUME_SIDE; z++) {
    for (int y = 0; y < VOLUME_SIDE; y++) {
      // Rows are addressed by the locked pitches, which can exceed 512 bytes per row. That is why
      // the texels are copied row by row rather than in one block.
      unsigned char* row = static_cast<unsigned char*>(locked.pBits) + locked.SlicePitch * z + locked.RowPitch * y;
      if (texels) {
        memcpy(row, texels + (z * VOLUME_SIDE + y) * VOLUME_SIDE, sizeof(uint32_t) * VOLUME_SIDE);
      } else {
        // With no worker result, each texel is computed here with the same function the worker
        // uses.
        for (int x = 0; x < VOLUME_SIDE; x++) {
          const uint32_t texel = BrightnessVolumeTexel(x, y, z);
          memcpy(row + 4 * x, &texel, 4);
        }
      }
    }
  }
  // The source is unlocked before the transfer and released after it. Only the default-pool
  // texture is kept.
  UnlockVolumeBox(source, 0);
  UpdateDeviceTexture(source, texture);
  ReleaseObject(&source);
  if (texels) MemFree(texels);
  GraphicsSystem.brightnessTexture = texture;
  return 0;

failed:
  ReleaseObject(&source);
  ReleaseObject(&texture);
  if (texels) MemFree(texels);
  return -1;
}
