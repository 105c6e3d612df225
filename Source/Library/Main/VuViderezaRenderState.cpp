// Render-state cache: every device state the library changes goes through a
// setter here that compares with the last value sent. A changed value first
// flushes the 2-D vertex batch (it draws with the state current when its
// vertices were added), then reaches the device. With re-apply all on (the
// whole-cache re-send after device creation or reset) every setter sends
// and nothing is flushed. A viewport or scissor change made while the batch
// holds vertices waits for the batch's flush (VuViderezaDrawBatch), so a
// clip area set and set back between two draws costs nothing. Also the
// lights as given to the device and their shader constants, and the grid
// strip draw.
// Threads: main thread only.
// Platform: IDirect3DDevice9 render, sampler and texture-stage states,
// viewport, scissor, material, lights, DrawIndexedPrimitiveUP.
#include "VuViderezaRenderState.h"

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "RaRadaraLog.h"
#include "VuViderezaDevice.h"
#include "VuViderezaDeviceLinks.h"
#include "VuViderezaDraw.h"
#include "VuViderezaShader.h"
#include "VuViderezaShaderCode.h"
#include "VuViderezaTransform.h"

namespace {

// Most setters share one path: MustSend decides from the cache comparison and the reapplyAll
// switch whether to go on, and flushes through RenderStateBatchFlush first. The setter then writes
// the cache and only afterwards calls the device, so in CachedState a failed send still leaves the
// new value cached. Blend, alpha-test, colour and texture selections never reach the device here;
// they only raise choosePixelShader and statesChanged. Material, ambient, light and fog setters
// also rewrite shader constants through SetShaderConstantCached, so shader paths read the same
// values as the fixed-function states. InitDeviceRenderStates sends a fixed base set directly and
// unbinds any shaders.
const char LOG_VIEWPORT_FAILED[] = "ビューポートのセットに失敗しました ErrorCode %x";

}  // namespace

// The single cache that every setter here reads and writes; its reapplyAll field makes every
// setter send without comparing and without flushing.
RenderStateCache RenderState;
// A pointer rather than a direct call, so it can be replaced at run time; every call in this file
// passes 0.
int (*RenderStateBatchFlush)(int post) = FlushVertexBatch;
// Copies of what was last given to the device for the first DEVICE_LIGHT_COPIES lights;
// ApplyLightShaderConstants builds its constants from these, and lights at higher indices reach
// the device without a copy.
DeviceLightCopy DeviceLights[DEVICE_LIGHT_COPIES];

namespace {

// The cache rule's first steps: true when the value must be sent.
bool MustSend(bool same) {
  // Unchanged and not re-applying means no flush and no send, e.g. cached 1, new 1, reapplyAll 0
  // returns false.
  if (same && !RenderState.reapplyAll) return false;
  // The flush runs before the caller overwrites the cache, so vertices already queued still draw
  // with the old value.
  if (!RenderState.reapplyAll) RenderStateBatchFlush(0);
  return true;
}

int SendRenderState(D3DRENDERSTATETYPE state, DWORD value) {
  // statesChanged is raised even when the device call fails; any failed HRESULT becomes -1,
  // success 0.
  RenderState.statesChanged = 1;
  return FAILED(SetDeviceRenderState(state, value)) ? -1 : 0;
}

// Integer render state through the cache.
int CachedState(int* cached, int value, D3DRENDERSTATETYPE state, int noDeviceResult = -1) {
  // Without a device the cache is left untouched; SetShadeModeCached passes 0 for noDeviceResult,
  // every other caller keeps -1.
  if (!HasDirect3DDevice()) return noDeviceResult;
  if (!MustSend(*cached == value)) return 0;
  *cached = value;
  // The cache is written before the send, so after a failed send a repeat of the same value is
  // skipped.
  return SendRenderState(state, static_cast<DWORD>(value));
}

// Shader-selection value: no device call, the pixel shader is chosen again.
int SelectionValue(int* cached, int value) {
  if (!HasDirect3DDevice()) return -1;
  // A change still flushes, because queued vertices were added under the old selection.
  if (!MustSend(*cached == value)) return 0;
  *cached = value;
  RenderState.choosePixelShader = 1;
  RenderState.statesChanged = 1;
  return 0;
}

DWORD FloatBits(float f) {
  DWORD d;
  memcpy(&d, &f, 4);
  return d;
}

// Sends one sampler state when it differs from the cached one.
void SamplerState(int sampler, DWORD* cached, D3DSAMPLERSTATETYPE type, DWORD value) {
  // Compares one state of one sampler; no flush here, because AddressMode and the filter and
  // anisotropy setters flush once before their loops.
  if (*cached == value && !RenderState.reapplyAll) return;
  *cached = value;
  SetDeviceSamplerState(sampler, type, value);
  RenderState.statesChanged = 1;
}

// Sampler rule: -1 all 12, 0-11 one, other -1.
bool SamplerRange(int sampler, int* first, int* last) {
  if (sampler == -1) {
    *first = 0;
    *last = RENDER_SAMPLERS - 1;
    return true;
  }
  // Any other negative value or an index past the last sampler fails, and the callers return -1.
  if (sampler < 0 || sampler >= RENDER_SAMPLERS) return false;
  *first = *last = sampler;
  return true;
}

int AddressMode(int sampler, int which, int mode) {
  // Returns 0 without a device, unlike most setters here. which is 0, 1 or 2 for U, V, W: it
  // indexes the cached DWORDs from addressU onward and is added to D3DSAMP_ADDRESSU, so the cached
  // address fields must stay adjacent in U, V, W order.
  if (!HasDirect3DDevice()) return 0;
  int first, last;
  if (!SamplerRange(sampler, &first, &last)) return -1;
  // The first pass only looks for one differing sampler; with sampler -1 and every sampler already
  // matching, nothing is flushed or sent.
  bool any = RenderState.reapplyAll != 0;
  for (int s = first; s <= last && !any; s++) {
    const DWORD* values = &RenderState.samplers[s].addressU;
    any = values[which] != static_cast<DWORD>(mode);
  }
  if (!any) return 0;
  // One flush covers the whole range; SamplerState then still skips each sampler that already
  // matches.
  if (!RenderState.reapplyAll) RenderStateBatchFlush(0);
  for (int s = first; s <= last; s++) {
    DWORD* values = &RenderState.samplers[s].addressU;
    SamplerState(s, &values[which], static_cast<D3DSAMPLERSTATETYPE>(D3DSAMP_ADDRESSU + which),
                 static_cast<DWORD>(mode));
  }
  return 0;
}

void Float4(float* out, float a, float b, float c, float d) { out[0] = a, out[1] = b, out[2] = c, out[3] = d; }

}  // namespace

int InitDeviceRenderStates() {
  if (!HasDirect3DDevice()) return -1;
  if (!RenderState.reapplyAll) RenderStateBatchFlush(0);
  // Only address U and V of the first four samplers are re-sent, from their cached values, without
  // comparison.
  for (int s = 0; s < 4; s++) {
    SetDeviceSamplerState(s, D3DSAMP_ADDRESSU, RenderState.samplers[s].addressU);
    SetDeviceSamplerState(s, D3DSAMP_ADDRESSV, RenderState.samplers[s].addressV);
  }
  // Stages 0 and 3 read coordinate set 0, stages 1 and 2 set 1; flag 1 in set marks the cached
  // index as known to ResetTexCoordIndexCached and ReapplyTexCoordIndices.
  static const DWORD coordinateSets[4] = {0, 1, 1, 0};
  for (int t = 0; t < 4; t++) {
    SetDeviceTextureStageState(t, D3DTSS_TEXCOORDINDEX, coordinateSets[t]);
    RenderState.stages[t].texCoordIndex = coordinateSets[t];
    RenderState.stages[t].set |= 1;
    // RESULTARG goes out only when DeviceCaps.textureStageTemp is set; flag 2 in set records that
    // it did.
    if (DeviceCaps.textureStageTemp) {
      SetDeviceTextureStageState(t, D3DTSS_RESULTARG, D3DTA_CURRENT);
      RenderState.stages[t].resultArg = D3DTA_CURRENT;
      RenderState.stages[t].set |= 2;
    }
  }
  SetDeviceRenderState(D3DRS_SHADEMODE, RenderState.shadeMode);
  SetDeviceRenderState(D3DRS_LIGHTING, RenderState.lighting);
  // Cull and dither are sent as fixed values, not from the cache.
  SetDeviceRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  SetDeviceRenderState(D3DRS_DITHERENABLE, FALSE);
  const float vertexBase[4] = {0.0f, 1.0f, 0.0f, 0.0f};
  const float pixelBase[4] = {0.0f, 0.5f, 1.0f, 2.0f};
  // vertexBase goes to register 0 of constant set 0 and pixelBase to register 0 of set 3; the
  // later constants in this file use the same two sets.
  SetShaderConstantCached(&ShaderConstants, 0, 0, 0, vertexBase, 1, 1);
  SetShaderConstantCached(&ShaderConstants, 3, 0, 0, pixelBase, 1, 1);
  // Unbinding the vertex shader also clears the cached declaration; unbinding the pixel shader
  // forces a new pixel shader choice.
  if (RenderState.vertexShader != nullptr) {
    SetDeviceVertexShader(nullptr);
    RenderState.vertexShader = nullptr;
    RenderState.declaration = nullptr;
  }
  if (RenderState.pixelShader != nullptr) {
    SetDevicePixelShader(nullptr);
    RenderState.pixelShader = nullptr;
    RenderState.choosePixelShader = 1;
    RenderState.statesChanged = 1;
  }
  // With fvf 0 no vertex format is recorded as bound.
  RenderState.fvf = 0;
  RenderState.furtherWords[0] = RenderState.furtherWords[1] = 0;
  return 0;
}

// Rows are filter modes 0 to 2, columns mag, min, mip: mode 0 point without mip filtering, mode 1
// linear without mip filtering, mode 2 linear mag, anisotropic min, linear mip.
const DWORD SamplerFilterTable[3][3] = {
    {D3DTEXF_POINT, D3DTEXF_POINT, D3DTEXF_NONE},
    {D3DTEXF_LINEAR, D3DTEXF_LINEAR, D3DTEXF_NONE},
    {D3DTEXF_LINEAR, D3DTEXF_ANISOTROPIC, D3DTEXF_LINEAR},
};

int SetSamplerFilterCached(int mode) {
  const DWORD(&filters)[3][3] = SamplerFilterTable;
  // A bad mode is rejected before the device check, so it fails with -1 even without a device.
  if (mode < 0 || mode > 2) return -1;
  if (!HasDirect3DDevice()) return -1;
  // filterMode guards the whole loop; after one flush each sampler's three filters are compared
  // singly, e.g. mode 1 to 2 skips mag (LINEAR both), sends min ANISOTROPIC and mip LINEAR.
  if (!MustSend(RenderState.filterMode == mode)) return 0;
  RenderState.filterMode = mode;
  for (int s = 0; s < RENDER_SAMPLERS; s++) {
    SamplerState(s, &RenderState.samplers[s].magFilter, D3DSAMP_MAGFILTER, filters[mode][0]);
    SamplerState(s, &RenderState.samplers[s].minFilter, D3DSAMP_MINFILTER, filters[mode][1]);
    SamplerState(s, &RenderState.samplers[s].mipFilter, D3DSAMP_MIPFILTER, filters[mode][2]);
  }
  RenderState.statesChanged = 1;
  return 0;
}

int SetMaxAnisotropyCached(int value) {
  // Raised before comparing, so requests of 0 and 1 count as the same value.
  if (value < 1) value = 1;
  if (!HasDirect3DDevice()) return -1;
  if (!MustSend(RenderState.maxAnisotropy == value)) return 0;
  RenderState.maxAnisotropy = value;
  for (int s = 0; s < RENDER_SAMPLERS; s++) {
    SamplerState(s, &RenderState.samplers[s].maxAnisotropy, D3DSAMP_MAXANISOTROPY, static_cast<DWORD>(value));
  }
  return 0;
}

int SetDrawBlendModeCached(int mode, int flagA, int flagB) {
  if (!HasDirect3DDevice()) return -1;
  // All three parts are compared together; a change to any of them flushes and forces a new pixel
  // shader choice, with no device call.
  const bool same = RenderState.blendMode == mode && RenderState.blendFlagA == flagA && RenderState.blendFlagB == flagB;
  if (!MustSend(same)) return 0;
  RenderState.blendMode = mode;
  RenderState.blendFlagA = flagA;
  RenderState.blendFlagB = flagB;
  RenderState.choosePixelShader = 1;
  RenderState.statesChanged = 1;
  return 0;
}

int SetIgnoreColorSelectCached(int value) { return SelectionValue(&RenderState.ignoreColor, value); }
int SetDrawAlphaFlagCached(int flag) { return SelectionValue(&RenderState.alphaFlag, flag); }
int SetDrawUseColorCached(int flag) { return SelectionValue(&RenderState.useColor, flag); }
int SetExtraShaderSelectCached(int value) { return SelectionValue(&RenderState.extraSelect, value); }

int SetAlphaTestCached(int mode, int ref) {
  if (!HasDirect3DDevice()) return -1;
  // Alpha test is not sent as a render state; mode and ref only feed the pixel shader choice.
  if (!MustSend(RenderState.alphaTestMode == mode && RenderState.alphaTestRef == ref)) return 0;
  RenderState.alphaTestMode = mode;
  RenderState.alphaTestRef = ref;
  RenderState.choosePixelShader = 1;
  RenderState.statesChanged = 1;
  return 0;
}

int SetBlendTextureModeCached(int mode, int param0, int param1) {
  if (!HasDirect3DDevice()) return -1;
  const bool same = RenderState.blendTextureMode == mode && RenderState.blendTextureParam[0] == param0 &&
                    RenderState.blendTextureParam[1] == param1;
  if (!MustSend(same)) return 0;
  RenderState.blendTextureMode = mode;
  RenderState.blendTextureParam[0] = param0;
  RenderState.blendTextureParam[1] = param1;
  RenderState.choosePixelShader = 1;
  RenderState.statesChanged = 1;
  return 0;
}

// Any value other than 1 is stored and sent as 0, so 2 disables the depth test like 0.
int SetZEnableCached(int on) { return CachedState(&RenderState.zEnable, on == 1 ? 1 : 0, D3DRS_ZENABLE); }
int SetZWriteEnableCached(int on) { return CachedState(&RenderState.zWriteEnable, on, D3DRS_ZWRITEENABLE); }
int SetZFuncCached(int func) { return CachedState(&RenderState.zFunc, func, D3DRS_ZFUNC); }
int SetDepthBiasCached(int bias) { return CachedState(&RenderState.depthBias, bias, D3DRS_DEPTHBIAS); }
int SetFillModeCached(int mode) { return CachedState(&RenderState.fillMode, mode, D3DRS_FILLMODE); }
int SetSpecularEnableCached(int on) { return CachedState(&RenderState.specularEnable, on, D3DRS_SPECULARENABLE); }
int SetShadeModeCached(int mode) { return CachedState(&RenderState.shadeMode, mode, D3DRS_SHADEMODE, 0); }
int SetZBufferEnable(int on) { return SetZEnableCached(on); }

int SetCullModeCached(int setting) {
  // Returns 0 without a device.
  if (!HasDirect3DDevice()) return 0;
  if (!MustSend(RenderState.cullSetting == setting)) return 0;
  RenderState.cullSetting = setting;
  // Setting 0 means no culling, 2 clockwise, anything else, 1 included, counter-clockwise; the
  // cache keeps the setting, not the D3D value.
  const DWORD mode = setting == 0 ? D3DCULL_NONE : setting == 2 ? D3DCULL_CW : D3DCULL_CCW;
  return SendRenderState(D3DRS_CULLMODE, mode);
}

int SetDiffuseMaterialSourceCached(int source) {
  const int result = CachedState(&RenderState.diffuseMaterialSource, source, D3DRS_DIFFUSEMATERIALSOURCE);
  // Runs on every call, changed or not, and also without a device.
  ApplyLightShaderConstants();
  return result;
}

int SetSpecularMaterialSourceCached(int source) {
  const int result = CachedState(&RenderState.specularMaterialSource, source, D3DRS_SPECULARMATERIALSOURCE);
  // Register 43 of set 0 holds x = 1 when diffuse comes from COLOR1 and y = 1 when specular comes
  // from COLOR2; it is written on every call.
  float values[4];
  Float4(values, RenderState.diffuseMaterialSource == D3DMCS_COLOR1 ? 1.0f : 0.0f,
         RenderState.specularMaterialSource == D3DMCS_COLOR2 ? 1.0f : 0.0f, 0.0f, 0.0f);
  SetShaderConstantCached(&ShaderConstants, 0, 0, 43, values, 1, 1);
  return result;
}

int SetDrawTexture(IDirect3DBaseTexture9* texture) {
  if (!HasDirect3DDevice()) return -1;
  // Only the cache changes here: the preparation flushes when it binds the
  // texture, or lets it join the batch's textures.
  if (RenderState.texture == texture && !RenderState.reapplyAll) return 0;
  // Switching between textured and untextured needs another pixel shader; swapping one texture for
  // another does not.
  if ((RenderState.texture == nullptr) != (texture == nullptr)) RenderState.choosePixelShader = 1;
  RenderState.texture = texture;
  RenderState.textureChanged = 1;
  RenderState.statesChanged = 1;
  return 0;
}

int SetDrawBlendTexture(IDirect3DBaseTexture9* texture, int width, int height) {
  if (!HasDirect3DDevice()) return -1;
  // The sizes are compared as the stored floats; unlike SetDrawTexture a change here flushes
  // through MustSend.
  const bool same = RenderState.blendTexture == texture && RenderState.blendWidth == static_cast<float>(width) &&
                    RenderState.blendHeight == static_cast<float>(height);
  if (!MustSend(same)) return 0;
  if ((RenderState.blendTexture == nullptr) != (texture == nullptr)) RenderState.choosePixelShader = 1;
  RenderState.blendTexture = texture;
  RenderState.blendWidth = static_cast<float>(width);
  RenderState.blendHeight = static_cast<float>(height);
  // A zero size gives an inverse of 0 rather than a division by zero, e.g. width 256 gives
  // 0.00390625.
  RenderState.blendInvWidth = width != 0 ? 1.0f / width : 0.0f;
  RenderState.blendInvHeight = height != 0 ? 1.0f / height : 0.0f;
  RenderState.textureChanged = 1;
  RenderState.statesChanged = 1;
  return 0;
}

int SetMaterialCached(const D3DMATERIAL9* material) {
  if (!HasDirect3DDevice() || material == nullptr) return -1;
  // Compared byte by byte over the whole D3DMATERIAL9, so any bit difference, -0 against 0
  // included, counts as a change.
  if (!MustSend(memcmp(&RenderState.material, material, sizeof *material) == 0)) return 0;
  RenderState.material = *material;
  RenderState.statesChanged = 1;
  const HRESULT hr = SetDeviceMaterial(material);
  // Runs after the cache update, since ApplyLightShaderConstants reads RenderState.material.
  ApplyLightShaderConstants();
  return FAILED(hr) ? -1 : 0;
}

int SetAmbientColor(DWORD argb) {
  if (!HasDirect3DDevice()) return -1;
  // No cache comparison: every call flushes outside re-apply and sends.
  if (!RenderState.reapplyAll) RenderStateBatchFlush(0);
  // Stored as floats in r, g, b, a order, e.g. 0x80FF0000 gives (1, 0, 0, 128/255 ≈ 0.502).
  Float4(RenderState.ambient, ((argb >> 16) & 255) / 255.0f, ((argb >> 8) & 255) / 255.0f, (argb & 255) / 255.0f,
         ((argb >> 24) & 255) / 255.0f);
  const int result = SendRenderState(D3DRS_AMBIENT, argb);
  ApplyLightShaderConstants();
  return result;
}

int SetTextureAddressModeCached(int sampler, int u, int v, int w) {
  if (!HasDirect3DDevice()) return 0;
  int first, last;
  if (!SamplerRange(sampler, &first, &last)) return -1;
  // Returns 0 even when an axis fails; each axis compares and flushes on its own, so one call may
  // flush up to three times.
  AddressMode(sampler, 0, u);
  AddressMode(sampler, 1, v);
  AddressMode(sampler, 2, w);
  return 0;
}
int SetTextureAddressUCached(int sampler, int mode) { return AddressMode(sampler, 0, mode); }
int SetTextureAddressVCached(int sampler, int mode) { return AddressMode(sampler, 1, mode); }
int SetTextureAddressWCached(int sampler, int mode) { return AddressMode(sampler, 2, mode); }

int SetTextureTransformCached(int stage, const D3DMATRIX* matrix) {
  if (!HasDirect3DDevice()) return -1;
  // Stage -1 covers stages 0 to 3; a matrix enables three-coordinate transforms, null disables
  // them.
  if (stage < -1 || stage > 3) return -1;
  const int first = stage < 0 ? 0 : stage, last = stage < 0 ? 3 : stage;
  const DWORD flags = matrix != nullptr ? D3DTTFF_COUNT3 : D3DTTFF_DISABLE;
  // A matrix always counts as a change since its contents are not compared; only a null call can
  // be skipped, when every stage in range has flag 4 and DISABLE cached.
  bool changes = matrix != nullptr || RenderState.reapplyAll;
  for (int t = first; t <= last && !changes; t++) {
    const StageCache& cache = RenderState.stages[t];
    changes = !(cache.set & 4) || cache.transformFlags != flags;
  }
  if (!changes) return 0;
  if (!RenderState.reapplyAll) RenderStateBatchFlush(0);
  for (int t = first; t <= last; t++) {
    StageCache& cache = RenderState.stages[t];
    // The flags go out only for stages that differ, but a given matrix is sent to every stage in
    // range.
    if (!(cache.set & 4) || cache.transformFlags != flags || RenderState.reapplyAll) {
      SetDeviceTextureStageState(t, D3DTSS_TEXTURETRANSFORMFLAGS, flags);
      cache.transformFlags = flags;
      cache.set |= 4;
    }
    if (matrix != nullptr) {
      // Kept so ReapplyTextureTransforms can send the matrix again.
      RenderState.textureTransforms[t] = *matrix;
      SetDeviceTransform(static_cast<D3DTRANSFORMSTATETYPE>(D3DTS_TEXTURE0 + t), matrix);
    }
  }
  RenderState.statesChanged = 1;
  return 0;
}

int ReapplyTextureTransforms() {
  if (!HasDirect3DDevice()) return -1;
  // Sends every stage's cached flags without comparing or flushing; a stage never set gets DISABLE
  // and counts as set from then on, and its matrix goes out only when enabled.
  for (int t = 0; t < TEXTURE_TRANSFORM_STAGES; t++) {
    StageCache& cache = RenderState.stages[t];
    const DWORD flags = (cache.set & 4) ? cache.transformFlags : static_cast<DWORD>(D3DTTFF_DISABLE);
    SetDeviceTextureStageState(t, D3DTSS_TEXTURETRANSFORMFLAGS, flags);
    if (flags != D3DTTFF_DISABLE)
      SetDeviceTransform(static_cast<D3DTRANSFORMSTATETYPE>(D3DTS_TEXTURE0 + t), &RenderState.textureTransforms[t]);
    cache.transformFlags = flags;
    cache.set |= 4;
  }
  RenderState.statesChanged = 1;
  return 0;
}

int ReapplyTexCoordIndices() {
  if (!HasDirect3DDevice()) return -1;
  for (int t = 0; t < RENDER_STAGES; t++) {
    StageCache& cache = RenderState.stages[t];
    // A stage never set falls back to its own index, e.g. stage 2 uses coordinate set 2.
    const DWORD index = (cache.set & 1) ? cache.texCoordIndex : static_cast<DWORD>(t);
    SetDeviceTextureStageState(t, D3DTSS_TEXCOORDINDEX, index);
    cache.texCoordIndex = index;
    cache.set |= 1;
  }
  RenderState.statesChanged = 1;
  return 0;
}

DWORD GetAmbientColorWord() {
  DWORD argb = 0;
  static const int shifts[4] = {16, 8, 0, 24};  // red, green, blue, alpha
  for (int i = 0; i < 4; i++) {
    float f = RenderState.ambient[i];
    // Each channel is clamped to 0 to 1 and rounded, e.g. 0.502 * 255 + 0.5 = 128.51 truncates to
    // 128, undoing SetAmbientColor's split.
    f = f < 0.0f ? 0.0f : f > 1.0f ? 1.0f : f;
    argb |= static_cast<DWORD>(f * 255.0f + 0.5f) << shifts[i];
  }
  return argb;
}

int ApplyFogShaderConstants() {
  const float range = RenderState.fogEnd - RenderState.fogStart;
  float values[4];
  if (range != 0.0f) {
    // Register 10 of set 0 holds (end/range, -1/range, density, e), so x + y*d equals (end -
    // d)/(end - start): start 10, end 110, d 60 gives 1.1 - 0.6 = 0.5.
    Float4(values, RenderState.fogEnd / range, -1.0f / range, RenderState.fogDensity, 2.7182817f);
  } else {
    Float4(values, 0.0f, 0.0f, RenderState.fogDensity, 2.7182817f);  // no range: no linear fog
  }
  return SetShaderConstantCached(&ShaderConstants, 0, 0, 10, values, 1, 1);
}

int SetFogEnableCached(int on) {
  // The constants and the model shader choice follow a change only (every
  // draw passes its fog switch through here).
  const bool changes = RenderState.fogEnable != on || RenderState.reapplyAll;
  const int result = CachedState(&RenderState.fogEnable, on, D3DRS_FOGENABLE);
  if (!changes) return result;
  ApplyFogShaderConstants();
  UpdateModelShaderSelection();
  return result;
}

int SetFogVertexModeCached(int mode) {
  // Unlike SetFogEnableCached, constants and model shader choice are refreshed on every call.
  const int result = CachedState(&RenderState.fogVertexMode, mode, D3DRS_FOGVERTEXMODE);
  ApplyFogShaderConstants();
  UpdateModelShaderSelection();
  return result;
}

int SetFogColorCached(DWORD color) {
  if (!HasDirect3DDevice()) return -1;
  if (!MustSend(RenderState.fogColor == color)) return 0;
  RenderState.fogColor = color;
  const int result = SendRenderState(D3DRS_FOGCOLOR, color);
  float values[4];
  Float4(values, ((color >> 16) & 255) / 255.0f, ((color >> 8) & 255) / 255.0f, (color & 255) / 255.0f,
         ((color >> 24) & 255) / 255.0f);
  // The colour is also mirrored as floats in r, g, b, a order into register 8 of set 3.
  SetShaderConstantCached(&ShaderConstants, 3, 0, 8, values, 1, 1);
  return result;
}

int SetFogStartEndCached(float start, float end) {
  if (!HasDirect3DDevice()) return -1;
  // Exact float equality; both states are sent even if only one changed, and the result is -1 if
  // either send fails.
  if (!MustSend(RenderState.fogStart == start && RenderState.fogEnd == end)) return 0;
  RenderState.fogStart = start;
  RenderState.fogEnd = end;
  int result = SendRenderState(D3DRS_FOGSTART, FloatBits(start));
  if (SendRenderState(D3DRS_FOGEND, FloatBits(end)) != 0) result = -1;
  ApplyFogShaderConstants();
  return result;
}

int SetFogDensityCached(float density) {
  if (!HasDirect3DDevice()) return -1;
  if (!MustSend(RenderState.fogDensity == density)) return 0;
  RenderState.fogDensity = density;
  const int result = SendRenderState(D3DRS_FOGDENSITY, FloatBits(density));
  ApplyFogShaderConstants();
  return result;
}

int DrawVertexGridStrip(const void* vertices, int width, int height) {
  // Arguments are checked before the device, so bad ones give -1 and a missing device gives 0.
  if (width < 2 || height < 2 || vertices == nullptr) return -1;
  if (!HasDirect3DDevice()) return 0;
  // The largest index is width*height - 1, e.g. 256 by 256 = 65536 passes with top index 65535.
  if (static_cast<int64_t>(width) * height > 65536) return -1;  // 16-bit indices
  // One strip per row pair; rows are joined by repeating the last index of
  // one row and the first of the next (two degenerate triangles).
  std::vector<WORD> indices;
  indices.reserve(GRID_STRIP_MAX_INDICES);
  // Fewer than three indices make no triangle and are dropped; a strip of n indices draws n - 2
  // triangles, and the vertex range passed is always the whole grid.
  auto flush = [&]() {
    if (indices.size() >= 3) {
      DrawDeviceIndexedPrimitiveUP(D3DPT_TRIANGLESTRIP, 0, width * height, static_cast<UINT>(indices.size() - 2),
                                   indices.data(), D3DFMT_INDEX16, vertices, 36);
    }
    indices.clear();
  };
  // Set directly, with no cache comparison and no batch flush, then recorded with the declaration
  // cleared; 36 is the stride of this format: 16 bytes of position, 4 of colour, 16 of two
  // coordinate pairs.
  SetDeviceFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX2);
  RenderState.fvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX2;
  RenderState.declaration = nullptr;
  for (int row = 0; row + 1 < height; row++) {
    // Example width 3: row 0 gives 0,3,1,4,2,5; row 1 adds the bridge 5,3 and then 3,6,4,7,5,8.
    const size_t rowIndices = static_cast<size_t>(width) * 2;
    // A row that no longer fits starts a new call.
    if (!indices.empty() && indices.size() + 2 + rowIndices > GRID_STRIP_MAX_INDICES) flush();
    if (!indices.empty()) {
      indices.push_back(indices.back());
      indices.push_back(static_cast<WORD>(row * width));
    }
    for (int x = 0; x < width; x++) {
      // The last two indices carry over so the strip resumes on the same edge; indices are added
      // in pairs, so both calls hold an even count before them and the winding order is kept.
      if (indices.size() + 2 > GRID_STRIP_MAX_INDICES) {  // a row longer than one call
        const WORD a = indices[indices.size() - 2], b = indices.back();
        flush();
        indices.push_back(a);
        indices.push_back(b);
      }
      indices.push_back(static_cast<WORD>(row * width + x));
      indices.push_back(static_cast<WORD>((row + 1) * width + x));
    }
  }
  flush();
  return 0;
}

int SetViewportCached(const D3DVIEWPORT9* viewport) {
  if (!HasDirect3DDevice() || viewport == nullptr) return -1;
  const D3DVIEWPORT9& c = RenderState.viewport;
  // Only position and size are compared, so a change to MinZ or MaxZ alone is not seen.
  const bool same = c.X == viewport->X && c.Y == viewport->Y && c.Width == viewport->Width &&
                    c.Height == viewport->Height;
  // HoldViewportChange may take the change and defer it, returning 0 with neither cache nor device
  // touched.
  if (HoldViewportChange(viewport, same)) return 0;
  if (!MustSend(same)) return 0;
  EndDrawScene();
  const HRESULT hr = SetDeviceViewport(viewport);
  // On failure the cache keeps the old viewport and the error code is logged.
  if (FAILED(hr)) {
    LogPrintf(LOG_VIEWPORT_FAILED, static_cast<unsigned>(hr));
    return -1;
  }
  RenderState.viewport = *viewport;
  RenderState.statesChanged = 1;
  return 0;
}

RECT FitRectToRenderTarget(RECT rect) {
  // Only right and bottom are clamped, and only while the target size is non-zero, e.g. right 900
  // on an 800-wide target becomes 800.
  if (RenderState.targetWidth != 0 && rect.right > static_cast<LONG>(RenderState.targetWidth))
    rect.right = static_cast<LONG>(RenderState.targetWidth);
  if (RenderState.targetHeight != 0 && rect.bottom > static_cast<LONG>(RenderState.targetHeight))
    rect.bottom = static_cast<LONG>(RenderState.targetHeight);
  return rect;
}

int SetViewportRect(int x1, int y1, int x2, int y2) {
  const RECT fitted = FitRectToRenderTarget(RECT{x1, y1, x2, y2});
  x2 = fitted.right, y2 = fitted.bottom;
  D3DVIEWPORT9 viewport;
  viewport.X = x1;
  viewport.Y = y1;
  // An inverted rect gives zero size, e.g. x1 100, x2 50 gives Width 0.
  viewport.Width = x2 > x1 ? x2 - x1 : 0;
  viewport.Height = y2 > y1 ? y2 - y1 : 0;
  viewport.MinZ = 0.0f;
  viewport.MaxZ = 1.0f;
  return SetViewportCached(&viewport);
}

int SetScissorRectCached(const RECT* rect) {
  if (!HasDirect3DDevice() || rect == nullptr) return -1;
  const bool same = EqualRect(&RenderState.scissor, rect) != 0;
  if (HoldScissorChange(rect, same)) return 0;
  if (!MustSend(same)) return 0;
  EndDrawScene();
  // The cache is written before the device call, so it keeps the rect even when the call fails.
  RenderState.scissor = *rect;
  RenderState.statesChanged = 1;
  return FAILED(SetDeviceScissorRect(rect)) ? -1 : 0;
}

int SetLightingEnableCached(int on) {
  // Runs on every call, whether or not the value changes.
  UpdateModelShaderSelection();
  return CachedState(&RenderState.lighting, on, D3DRS_LIGHTING);
}
int ApplyLightingEnable(int on) { return SetLightingEnableCached(on); }

int ResetTexCoordIndexCached() {
  if (!HasDirect3DDevice()) return 0;
  for (int t = 0; t < RENDER_STAGES; t++) {
    StageCache& cache = RenderState.stages[t];
    // Restores each stage to its own coordinate set and flushes before each changed stage; after
    // InitDeviceRenderStates only stages 2 and 3 differ (1 and 0 cached) and are sent.
    if ((cache.set & 1) && cache.texCoordIndex == static_cast<DWORD>(t) && !RenderState.reapplyAll) continue;
    if (!RenderState.reapplyAll) RenderStateBatchFlush(0);
    SetDeviceTextureStageState(t, D3DTSS_TEXCOORDINDEX, t);
    cache.texCoordIndex = t;
    cache.set |= 1;
    RenderState.statesChanged = 1;
  }
  return 0;
}

int SetDeviceDialogBoxMode(int flag) {
  // No cache is kept, so every call with a device ends the scene and reaches the device.
  if (!HasDirect3DDevice()) return 0;
  EndDrawScene();
  return FAILED(SetDeviceDialogBoxModeRaw(flag ? TRUE : FALSE)) ? -1 : 0;
}

// ---------------------------------------------------------------------------
// Lights as given to the device, and their constants.

int SetLightToDevice(int index, const D3DLIGHT9* light) {
  if (!HasDirect3DDevice()) return -1;
  if (index < 0 || light == nullptr) return -1;
  // No comparison: every call flushes outside re-apply and sends, and the copy is stored even when
  // the device call fails.
  if (!RenderState.reapplyAll) RenderStateBatchFlush(0);
  const HRESULT hr = SetDeviceLightRaw(index, light);
  if (index < DEVICE_LIGHT_COPIES) DeviceLights[index].light = *light;
  RenderState.statesChanged = 1;
  // Constants and model shader choice are refreshed after the copy so they see the new light.
  ApplyLightShaderConstants();
  UpdateModelShaderSelection();
  return FAILED(hr) ? -1 : 0;
}

int SetLightEnableToDevice(int index, int enable) {
  if (!HasDirect3DDevice()) return -1;
  if (index < 0) return -1;
  if (!RenderState.reapplyAll) RenderStateBatchFlush(0);
  const HRESULT hr = EnableDeviceLight(index, enable ? TRUE : FALSE);
  if (index < DEVICE_LIGHT_COPIES) DeviceLights[index].enabled = enable ? 1 : 0;
  RenderState.statesChanged = 1;
  ApplyLightShaderConstants();
  UpdateModelShaderSelection();
  return FAILED(hr) ? -1 : 0;
}

int SetDeviceLight(int index, int enable, const D3DLIGHT9* light) {
  if (!HasDirect3DDevice()) return 0;
  // enable 1 sends the light data first and a failed send skips the enable; any other non-zero
  // value enables the light as it was last set.
  if (enable == 1 && SetLightToDevice(index, light) != 0) return -1;
  return SetLightEnableToDevice(index, enable);
}

void ApplyLightShaderConstants() {
  const D3DMATERIAL9& m = RenderState.material;
  float ambient[4];
  // Scene ambient per channel is material ambient times global ambient plus emissive, e.g. 0.5 *
  // 0.4 + 0.1 = 0.3, written to register 1 of sets 0 and 3.
  Float4(ambient, m.Ambient.r * RenderState.ambient[0] + m.Emissive.r,
         m.Ambient.g * RenderState.ambient[1] + m.Emissive.g, m.Ambient.b * RenderState.ambient[2] + m.Emissive.b,
         m.Ambient.a * RenderState.ambient[3] + m.Emissive.a);
  SetShaderConstantCached(&ShaderConstants, 0, 0, 1, ambient, 1, 1);
  SetShaderConstantCached(&ShaderConstants, 3, 0, 1, ambient, 1, 1);
  const Matrix4* view = GetViewMatrix();
  for (int i = 0; i < DEVICE_LIGHT_COPIES; i++) {
    const D3DLIGHT9& l = DeviceLights[i].light;
    Vector3 position = {l.Position.x, l.Position.y, l.Position.z};
    Vector3 direction = {l.Direction.x, l.Direction.y, l.Direction.z};
    // Position and direction are moved into view space, with GetViewMatrix read at call time; the
    // direction ignores translation.
    DrawVectorTransform(&position, &position, view);
    DrawVectorTransformNoTranslate(&direction, &direction, view);
    // Seven registers per light: position, direction, range/falloff/att0/att1, att2 with the
    // cosines of half the cone angles and the type, then diffuse, specular (w = material power)
    // and ambient each multiplied by the material.
    float block[7][4];
    Float4(block[0], position.x, position.y, position.z, 1.0f);
    Float4(block[1], direction.x, direction.y, direction.z, 0.0f);
    Float4(block[2], l.Range, l.Falloff, l.Attenuation0, l.Attenuation1);
    // Half angles, e.g. Theta π/3 gives cos(π/6) ≈ 0.866.
    Float4(block[3], l.Attenuation2, cosf(l.Theta * 0.5f), cosf(l.Phi * 0.5f), static_cast<float>(l.Type));
    Float4(block[4], l.Diffuse.r * m.Diffuse.r, l.Diffuse.g * m.Diffuse.g, l.Diffuse.b * m.Diffuse.b,
           l.Diffuse.a * m.Diffuse.a);
    Float4(block[5], l.Specular.r * m.Specular.r, l.Specular.g * m.Specular.g, l.Specular.b * m.Specular.b, m.Power);
    Float4(block[6], l.Ambient.r * m.Ambient.r, l.Ambient.g * m.Ambient.g, l.Ambient.b * m.Ambient.b,
           l.Ambient.a * m.Ambient.a);
    // Only the first four lights get set-0 registers 14 + 7i and the switch pair at 5 + 3i; every
    // copy gets set-3 registers 32 + 7i, e.g. light 1 uses 21 to 27 and 39 to 45.
    if (i < 4) {
      SetShaderConstantCached(&ShaderConstants, 0, 0, 14 + 7 * i, block, 7, 1);
      const BOOL switches[2] = {DeviceLights[i].enabled, l.Type == D3DLIGHT_SPOT};
      SetShaderConstantCached(&ShaderConstants, 2, 0, 5 + 3 * i, switches, 2, 1);
      float colors[3][4];
      // The colour block of set 3 takes ambient, specular, diffuse in that order.
      memcpy(colors[0], block[6], sizeof colors[0]);
      memcpy(colors[1], block[5], sizeof colors[1]);
      memcpy(colors[2], block[4], sizeof colors[2]);
      SetShaderConstantCached(&ShaderConstants, 3, 0, 9 + 3 * i, colors, 3, 1);
    }
    SetShaderConstantCached(&ShaderConstants, 3, 0, 32 + 7 * i, block, 7, 1);
  }
}
