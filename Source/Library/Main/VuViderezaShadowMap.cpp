// Shadow maps: the handle type's record and callbacks, the light basis and
// the orthographic light view fitted around the shadowed area, the
// texture and depth surfaces, the two process-wide slots, drawing into a
// map and its end (with the Gauss blur of the blur count), the shadow constants, release and re-creation around a
// device rebuild.
// Threads: the main thread; surfaces are made through the main-thread
// pairs so a loading job may make them.
// Platform: IDirect3DDevice9 CreateTexture / CreateDepthStencilSurface and
// texture GetSurfaceLevel, through the device call table.
#include "VuViderezaShadowMap.h"

#include <math.h>
#include <string.h>

#include "RaRadaraLog.h"
#include "RaRadaraServices.h"
#include "RuRovoreziZuzu.h"
#include "VuViderezaDevice.h"
#include "VuViderezaDeviceLinks.h"
#include "VuViderezaDraw.h"
#include "VuViderezaFilter.h"
#include "VuViderezaGraph.h"
#include "VuViderezaRebuild.h"
#include "VuViderezaRenderState.h"
#include "VuViderezaShader.h"
#include "VuViderezaShaderCode.h"
#include "VuViderezaTransform.h"

namespace {

// Keeps shadow maps as handle records. Each record holds a light basis, an orthographic light view
// fitted around a box or the camera's view volume, and the device texture, surface and depth
// surface it renders into. Changing the light, the box or the fit mode recomputes the light
// matrices. When the map sits in one of the two process-wide slots, the vertex constants are
// pushed again. Begin/End drawing saves the draw targets, camera and matrices, renders with the
// light's view, then restores everything and applies the optional blur. The slots feed the shader
// constants and the model shader choice. The surfaces are released and made again around a device
// rebuild.
const char LOG_NO_SHADOW_FORMAT[] =
    "シャドウマップデータ用のフォーマットで作成できるテクスチャフォーマットがありませんでした";
const char LOG_SHADOW_DEPTH_FAILED[] = "シャドウマップ用深度サーフェスの作成に失敗しました";
const char LOG_SHADOW_TEXTURE_FAILED[] = "シャドウマップ用テクスチャの作成に失敗しました";
const char LOG_SHADOW_SURFACE_FAILED[] = "シャドウマップ用テクスチャのサーフェスアドレスの取得に失敗しました";
const char LOG_SHADOW_LIGHT_BAD[] = "シャドウマップのライトの向きが不正です";
const char LOG_SHADOW_SIZE_BAD[] = "シャドウマップのサイズが不正です %d x %d";
const char LOG_SHADOW_BLUR_BAD[] = "シャドウマップのぼかしの強さが不正です %d";

}  // namespace

ShadowMapState ShadowMaps;

namespace {

// Gives null for a dead handle or one of another type. The record begins with its handle header,
// so the header pointer is the record.
ShadowMapRecord* LiveMap(int handle) {
  HandleRecordHeader* header = GetHandleRecordOfType(handle, HANDLETYPE_SHADOWMAP);
  return reinterpret_cast<ShadowMapRecord*>(header);
}

Vector3 Cross(const Vector3& a, const Vector3& b) {
  Vector3 out;
  return *DrawVectorCross(&out, &a, &b);
}

float Length(const Vector3& v) { return sqrtf(DrawVectorSquareLength(&v)); }

Vector3 Scale(const Vector3& v, float s) { return Vector3{v.x * s, v.y * s, v.z * s}; }

// Bits 0, 1 and 2 of the corner number pick max over min for x, y and z. Example: corner 5 is
// (maxX, minY, maxZ).
void SetBox(ShadowMapRecord* record, float minX, float minY, float minZ, float maxX, float maxY, float maxZ) {
  for (int i = 0; i < 8; i++) {
    record->areaCorners[i] = Vector3{(i & 1) ? maxX : minX, (i & 2) ? maxY : minY, (i & 4) ? maxZ : minZ};
  }
}

template <typename T>
void ReleaseObject(T** object) {
  // The pointer is nulled in every case, so a second release does nothing.
  if (*object != nullptr) ReleaseComObjectOnMainThread(reinterpret_cast<IUnknown*>(*object), 0);
  *object = nullptr;
}

void ReleaseSurfaces(ShadowMapRecord* record) {
  // The surface taken from the texture's level is released before the texture itself.
  ReleaseObject(&record->depthSurface);
  ReleaseObject(&record->surface);
  ReleaseObject(&record->texture);
}

template <typename F>
void ForEachShadowMap(F function) {
  // Walks the live list up to the tail sentinel. Does nothing before the manager for this handle
  // type is initialized.
  HandleManager& manager = HandleManagers[HANDLETYPE_SHADOWMAP];
  if (!manager.initialized) return;
  for (HandleListNode* node = manager.listHead.next; node != nullptr && node != &manager.listTail; node = node->next)
    function(static_cast<ShadowMapRecord*>(node->owner));
}

// Camera and projection values between the state block and a map's saved
// state (the same field names on both sides).
template <typename To, typename From>
void CopyCameraValues(To* to, const From& from) {
  to->position = from.position;
  to->target = from.target;
  to->up = from.up;
  to->verticalRotation = from.verticalRotation;
  to->horizontalRotation = from.horizontalRotation;
  to->twist = from.twist;
  to->viewCopy = from.viewCopy;
  to->zNear = from.zNear;
  to->zFar = from.zFar;
  to->fieldOfView = from.fieldOfView;
  to->orthoHeight = from.orthoHeight;
  to->aspectScale = from.aspectScale;
  to->projectionMode = from.projectionMode;
  to->userProjection = from.userProjection;
}

// The screen or a graphic as draw target again (the draw-target switch sets
// render target 0 through the render-target cache).
void PutBackRenderTarget0(int target, int surface) {
  // If the saved target cannot be set again, drawing falls back to the back screen.
  if (SetDrawTargetOfIndex(0, target, surface) != 0) SetDrawTargetOfIndex(0, ScreenBack, 0);
}

void EndDrawingInto(ShadowMapRecord* record) {
  // Pending vertices are flushed while the map is still the target, so they land in the map.
  FlushVertexBatch(0);
  ShadowMaps.drawing = 0;
  ShadowMaps.drawingHandle = 0;
  record->beingDrawn = 0;
  const ShadowMapRecord::SavedDrawState& s = record->saved;
  PutBackRenderTarget0(s.targets[0], s.surfaces[0]);
  for (int i = 1; i < 16; i++)
    if (s.targets[i] != 0) SetDrawTargetOfIndex(i, s.targets[i], s.surfaces[i]);
  ApplyDepthStencilForDrawTarget();
  const RECT& a = s.drawArea;
  SetClipRect(a.left, a.top, a.right, a.bottom);
  CopyCameraValues(&SceneViewState, s);
  StoreViewMatrix(&s.view);
  StoreProjectionMatrix(&s.projection);
  if (HasDirect3DDevice()) {
    const D3DVIEWPORT9 viewport = RenderState.viewport;
    // A zero-width saved viewport is not applied.
    if (viewport.Width != 0) SetDeviceViewport(&viewport);
  }
  // Must follow clearing `drawing`, because the shader choice adds 4 while a map is drawn.
  UpdateModelShaderSelection();
}

}  // namespace

void BuildShadowLightBasis(Matrix4* basis, Vector3* unitDirection, float x, float y, float z) {
  // Expects a nonzero, finite direction; SetShadowMapLightDirection checks this before calling.
  const float length = sqrtf(x * x + y * y + z * z);
  const Vector3 zAxis{x / length, y / length, z / length};
  Vector3 xAxis = Cross(Vector3{0.0f, 1.0f, 0.0f}, zAxis);
  // When the direction is nearly parallel to the y axis, the cross with y vanishes, so the x axis
  // is used instead. The default straight-down light always takes this branch.
  if (Length(xAxis) < 1e-7f) xAxis = Cross(Vector3{1.0f, 0.0f, 0.0f}, zAxis);
  xAxis = Scale(xAxis, 1.0f / Length(xAxis));
  Vector3 yAxis = Cross(zAxis, xAxis);
  yAxis = Scale(yAxis, 1.0f / Length(yAxis));
  memset(basis, 0, sizeof *basis);
  const Vector3 axes[3] = {xAxis, yAxis, zAxis};
  // Each axis fills a column, so a row vector times the basis gives its coordinates along the
  // light's x, y and z.
  for (int column = 0; column < 3; column++) {
    basis->m[0][column] = axes[column].x;
    basis->m[1][column] = axes[column].y;
    basis->m[2][column] = axes[column].z;
  }
  basis->m[3][3] = 1.0f;
  *unitDirection = zAxis;
}

int InitShadowMapRecord(HandleRecordHeader* header) {
  ShadowMapRecord* record = reinterpret_cast<ShadowMapRecord*>(header);
  // Until MakeShadowMap sets a size, width and height are -1. The area box spans ±1000 and the
  // light points straight down.
  record->bias = 0.002f;
  record->bias2 = 0.0007f;
  record->width = -1;
  record->height = -1;
  record->one = 1.0f;
  record->blurCount = 0;
  record->beingDrawn = 0;
  record->texture = nullptr;
  record->surface = nullptr;
  record->depthSurface = nullptr;
  record->useViewVolume = 0;
  SetBox(record, -1000.0f, -1000.0f, -1000.0f, 1000.0f, 1000.0f, 1000.0f);
  Vector3 direction;
  BuildShadowLightBasis(&record->lightBasis, &direction, 0.0f, -1.0f, 0.0f);
  record->lightDirection = direction;
  return UpdateShadowMapMatrices(record);
}

int CreateShadowMapSurfaces(ShadowMapRecord* record, int async) {
  if (!HasDirect3DDevice()) return -1;
  // Float data picks 16- or 32-bit float. Integer data picks the 16-bit integer format for 16 bits
  // and otherwise falls back to the 32-bit float format. A format of 0 counts as unavailable.
  const int textureFormat = record->floatData
                                ? (record->dataBits == 16 ? DeviceFormats.oneFloat16 : DeviceFormats.oneFloat32)
                                : (record->dataBits == 16 ? DeviceFormats.oneInt16 : DeviceFormats.oneFloat32);
  const int depthFormat = record->dataBits == 16 ? DeviceFormats.z16 : DeviceFormats.z32;
  if (textureFormat == 0 || depthFormat == 0) {
    LogPrintf(LOG_NO_SHADOW_FORMAT);
    return -1;
  }
  const DeviceSurfaceDesc depth = {static_cast<UINT>(record->width),
                                   static_cast<UINT>(record->height),
                                   static_cast<D3DFORMAT>(depthFormat),
                                   D3DMULTISAMPLE_NONE,
                                   0,
                                   FALSE};
  // Only missing objects are created, so after a partial failure a later call makes the rest and
  // keeps what exists.
  if (record->depthSurface == nullptr &&
      (CreateDeviceDepthStencilSurfaceOnMainThread(depth, &record->depthSurface, async) != D3D_OK ||
       record->depthSurface == nullptr)) {
    record->depthSurface = nullptr;
    LogPrintf(LOG_SHADOW_DEPTH_FAILED);
    return -1;
  }
  // An existing texture is taken to have its surface already.
  if (record->texture != nullptr) return 0;
  const DeviceTextureDesc texture = {static_cast<UINT>(record->width),
                                     static_cast<UINT>(record->height),
                                     1,
                                     D3DUSAGE_RENDERTARGET,
                                     static_cast<D3DFORMAT>(textureFormat),
                                     D3DPOOL_DEFAULT};
  if (CreateDeviceTextureOnMainThread(texture, &record->texture, async) != D3D_OK || record->texture == nullptr) {
    record->texture = nullptr;
    LogPrintf(LOG_SHADOW_TEXTURE_FAILED);
    return -1;
  }
  if (GetTextureSurfaceLevelOnMainThread(record->texture, 0, &record->surface, async) != D3D_OK ||
      record->surface == nullptr) {
    record->surface = nullptr;
    // The texture is released so that the next call creates texture and surface together. The
    // depth surface is kept.
    ReleaseObject(&record->texture);
    LogPrintf(LOG_SHADOW_SURFACE_FAILED);
    return -1;
  }
  return 0;
}

int SetShadowMapLightDirection(int handle, float x, float y, float z) {
  ShadowMapRecord* record = LiveMap(handle);
  if (record == nullptr) return -1;
  // The negated comparison also rejects NaN. The sum becomes non-finite when any part is infinite.
  if (!(x * x + y * y + z * z > 0.0f) || !isfinite(x + y + z)) {
    LogPrintf(LOG_SHADOW_LIGHT_BAD);
    return -1;
  }
  Vector3 direction;
  BuildShadowLightBasis(&record->lightBasis, &direction, x, y, z);
  record->lightDirection = direction;
  return UpdateShadowMapMatrices(record);
}

int UpdateShadowMapMatrices(ShadowMapRecord* record) {
  // Corners go into light space and their min and max are taken per axis.
  const Vector3* corners = record->useViewVolume ? SceneViewState.corners : record->areaCorners;
  float low[3] = {1e8f, 1e8f, 1e8f};
  float high[3] = {-1e8f, -1e8f, -1e8f};
  for (int i = 0; i < 8; i++) {
    Vector3 p;
    DrawVectorTransform(&p, &corners[i], &record->lightBasis);
    const float values[3] = {p.x, p.y, p.z};
    for (int k = 0; k < 3; k++) {
      if (values[k] < low[k]) low[k] = values[k];
      if (values[k] > high[k]) high[k] = values[k];
    }
  }
  // The view centres x and y and moves the nearest z to 0.
  record->viewTranslation = Vector3{-(low[0] + high[0]) / 2, -(low[1] + high[1]) / 2, -low[2]};
  for (int k = 0; k < 3; k++) {
    const float extent = high[k] - low[k];
    // The scale maps x and y onto -1..1 and z onto 0..1. A flat axis gets scale 1. Example: the
    // default box and light give extents of 2000, so x and y scale to 0.001, z to 0.0005, and the
    // z translation is 1000.
    record->projectionScale[k] = extent > 0.0f ? (k < 2 ? 2.0f : 1.0f) / extent : 1.0f;
  }
  record->lightView = record->lightBasis;
  record->lightView.m[3][0] = record->viewTranslation.x;
  record->lightView.m[3][1] = record->viewTranslation.y;
  record->lightView.m[3][2] = record->viewTranslation.z;
  record->lightView.m[3][3] = 1.0f;
  // The light's view replaces the camera only while the map is drawn into.
  if (record->beingDrawn) {
    RenderStateBatchFlush(0);
    StoreViewMatrix(&record->lightView);
    Matrix4 projection;
    memset(&projection, 0, sizeof projection);
    projection.m[0][0] = record->projectionScale[0];
    projection.m[1][1] = record->projectionScale[1];
    projection.m[2][2] = record->projectionScale[2];
    projection.m[3][3] = 1.0f;
    SetProjectionMatrix(&projection.m[0][0]);
  }
  // Vertex constants are pushed again only when this map sits in a slot.
  for (int slot = 0; slot < SHADOWMAP_SLOT_COUNT; slot++)
    if (ShadowMaps.slots[slot] != 0 && ShadowMaps.slots[slot] == record->header.handle) {
      UpdateShadowMapVertexConstants();
      break;
    }
  return 0;
}

int ReleaseShadowMapHandleRecord(HandleRecordHeader* header) {
  ShadowMapRecord* record = reinterpret_cast<ShadowMapRecord*>(header);
  // Any slot that still holds this handle is cleared and its constants are refreshed, so no slot
  // outlives the record.
  for (int slot = 0; slot < SHADOWMAP_SLOT_COUNT; slot++) {
    if (ShadowMaps.slots[slot] != header->handle) continue;
    ShadowMaps.slots[slot] = 0;
    UpdateModelShaderSelection();
    UpdateShadowMapVertexConstants();
    UpdateShadowMapShaderConstants();
  }
  // A map being drawn into first has the previous target, camera and matrices put back.
  if (ShadowMaps.drawingHandle == header->handle) EndDrawingInto(record);
  ReleaseSurfaces(record);
  return 0;
}

int BeginShadowMapDraw(int handle) {
  ShadowMapRecord* record = LiveMap(handle);
  // Fails without a surface, which is the case after a failed or pending creation or after
  // ReleaseAllShadowMapSurfaces.
  if (record == nullptr || record->surface == nullptr || !HasDirect3DDevice()) return -1;
  // Only one map is drawn at a time; an open one is ended first.
  if (ShadowMaps.drawing) EndShadowMapDraw();
  FlushVertexBatch(0);
  EndDrawScene();
  SetDrawTexture(nullptr);
  ShadowMapRecord::SavedDrawState& s = record->saved;
  s.targets[0] = GetDrawTarget();
  s.surfaces[0] = GetDrawTargetSurfaceIndex();
  s.drawArea = CurrentDrawState.requestedArea;
  // Saves render targets 1 to 15 as well, so EndDrawingInto can restore each one.
  for (int i = 1; i < 16; i++) s.targets[i] = GetDrawTargetOfIndex(i, &s.surfaces[i]);
  CopyCameraValues(&s, SceneViewState);
  s.view = Transforms.view;
  s.projection = Transforms.projection;
  // Further render targets stay off while the map is drawn.
  for (int i = 1; i < 16; i++)
    if (s.targets[i] != 0) SetDrawTargetOfIndex(i, -1, 0);
  // `drawing` is set before the matrix and shader updates, which both read it.
  ShadowMaps.drawing = 1;
  ShadowMaps.drawingHandle = handle;
  record->beingDrawn = 1;
  SetRenderTargetCached(record->surface, 0);
  ApplyDepthStencilForDrawTarget();
  SetViewportRect(0, 0, record->width, record->height);
  UpdateShadowMapMatrices(record);
  UpdateModelShaderSelection();
  return 0;
}

int EndShadowMapDraw() {
  if (!ShadowMaps.drawing) return -1;
  ShadowMapRecord* record = LiveMap(ShadowMaps.drawingHandle);
  // Returns -1 when the drawn map's handle was deleted without going through release.
  if (record == nullptr || !record->beingDrawn) return -1;
  EndDrawingInto(record);
  // The blur: a Gauss filter of 8 pixels, the count its strength in
  // hundredths.
  if (record->blurCount >= 1) {
    GraphFilterArgs args{};
    args.count = 2;
    args.v[0] = 8;
    args.v[1] = record->blurCount;
    ApplyGraphFilter(record->header.handle, FILTER_GAUSS, args);
  }
  return 0;
}

int GetShadowMapBeingDrawn() { return ShadowMaps.drawing ? ShadowMaps.drawingHandle : 0; }


// Writes 28 floats, seven 4-float registers. Registers 0 to 2 hold the x, y and z outputs of light
// view × scale × texture. Registers 3 to 6 hold the biases, the texel size, the light direction,
// the scales, the size and the blur count.
void BuildShadowMapVertexBlock(const ShadowMapRecord* record, float out[28]) {
  memset(out, 0, 28 * sizeof(float));
  // An empty slot gets zeros except a bias of 1.
  if (record == nullptr) {
    out[12] = 1.0f;  // bias 1.0, nothing in use
    return;
  }
  // Light view, orthographic scale, then clip space to texture space.
  Matrix4 scale, texture, m;
  memset(&scale, 0, sizeof scale);
  scale.m[0][0] = record->projectionScale[0];
  scale.m[1][1] = record->projectionScale[1];
  scale.m[2][2] = record->projectionScale[2];
  scale.m[3][3] = 1.0f;
  memset(&texture, 0, sizeof texture);
  // Maps clip space to texture space with y flipped. Example: scaled x = 1 gives 0.5 + 0.5 = 1,
  // and y = 1 gives -0.5 + 0.5 = 0.
  texture.m[0][0] = 0.5f;
  texture.m[1][1] = -0.5f;
  texture.m[2][2] = 1.0f;
  texture.m[3][0] = 0.5f;
  texture.m[3][1] = 0.5f;
  texture.m[3][3] = 1.0f;
  MatrixMultiply(&m, &record->lightView, &scale);
  MatrixMultiply(&m, &m, &texture);
  for (int row = 0; row < 3; row++)
    for (int k = 0; k < 4; k++) out[row * 4 + k] = m.m[k][row];  // transposed: one output per register
  // A size of 0 or less is treated as 1 so the reciprocal stays finite.
  const float w = static_cast<float>(record->width > 0 ? record->width : 1);
  const float h = static_cast<float>(record->height > 0 ? record->height : 1);
  const float values[16] = {record->bias,
                            record->bias2,
                            1.0f / w,
                            1.0f / h,
                            record->lightDirection.x,
                            record->lightDirection.y,
                            record->lightDirection.z,
                            1.0f,
                            record->projectionScale[0],
                            record->projectionScale[1],
                            record->projectionScale[2],
                            1.0f,
                            1.0f,
                            w,
                            h,
                            static_cast<float>(record->blurCount)};
  memcpy(out + 12, values, sizeof values);
}

void UpdateShadowMapVertexConstants() {
  // Each slot takes seven registers: slot 0 uses 44 to 50 and slot 1 uses 51 to 57.
  static const int FIRST_REGISTER[SHADOWMAP_SLOT_COUNT] = {44, 51};
  for (int slot = 0; slot < SHADOWMAP_SLOT_COUNT; slot++) {
    float block[28];
    // A slot whose handle is no longer a live map gets the empty block.
    BuildShadowMapVertexBlock(ShadowMaps.slots[slot] != 0 ? LiveMap(ShadowMaps.slots[slot]) : nullptr, block);
    SetShaderConstantCached(&ShaderConstants, 0, 0, FIRST_REGISTER[slot], block, 7, 1);
  }
}

void UpdateShadowMapShaderConstants() {
  float values[16];
  memset(values, 0, sizeof values);
  for (int slot = 0; slot < SHADOWMAP_SLOT_COUNT; slot++) {
    const ShadowMapRecord* map = ShadowMaps.slots[slot] != 0 ? LiveMap(ShadowMaps.slots[slot]) : nullptr;
    // Floats 0 to 3 hold bias and bias2 per slot, with 1 and 0 for an empty slot. Then each light
    // gets one float per slot. Example: light 2, slot 1 sits at 4 + 4 + 1 = 9.
    values[slot * 2] = map != nullptr ? map->bias : 1.0f;
    values[slot * 2 + 1] = map != nullptr ? map->bias2 : 0.0f;
    for (int light = 0; light < 6; light++)
      values[4 + light * 2 + slot] = map != nullptr && GetDeviceLightType(light) != 0 ? 1.0f : 0.0f;
  }
  // The 16 floats fill four registers starting at 18.
  SetShaderConstantCached(&ShaderConstants, 3, 0, 18, values, 4, 1);
}

int MakeShadowMap(int width, int height, int dataBits, int floatData) {
  // Each side must be 1 to 16384.
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384) {
    LogPrintf(LOG_SHADOW_SIZE_BAD, width, height);
    return -1;
  }
  const int handle = CreateHandle(HANDLETYPE_SHADOWMAP, -1);
  if (handle == -1) return -1;
  ShadowMapRecord* record = LiveMap(handle);
  record->width = width;
  record->height = height;
  // Any bit count other than 16 becomes 32.
  record->dataBits = dataBits == 16 ? 16 : 32;
  record->floatData = floatData ? 1 : 0;
  // Without a device the handle is still returned, and its surfaces come later from
  // RecreateAllShadowMapSurfaces.
  if (HasDirect3DDevice() && CreateShadowMapSurfaces(record, 0) != 0) {
    DeleteHandle(handle);
    return -1;
  }
  return handle;
}

int GetShadowMapSize(int handle, int* width, int* height) {
  // A handle of 0 or less is refused before any lookup.
  const ShadowMapRecord* record = handle > 0 ? LiveMap(handle) : nullptr;
  if (record == nullptr) return -1;
  if (width != nullptr) *width = record->width;
  if (height != nullptr) *height = record->height;
  return 0;
}

int SetShadowMapBlurCount(int handle, int count) {
  ShadowMapRecord* record = LiveMap(handle);
  if (record == nullptr) return -1;
  // Negative counts are refused; 0 turns the blur off.
  if (count < 0) {
    LogPrintf(LOG_SHADOW_BLUR_BAD, count);
    return -1;
  }
  record->blurCount = count;
  return 0;
}

int GetShadowMapBlurCount(int handle) {
  const ShadowMapRecord* record = LiveMap(handle);
  return record != nullptr ? record->blurCount : -1;
}

int DeleteShadowMap(int handle) {
  // The type check keeps this from deleting a handle of another type.
  if (LiveMap(handle) == nullptr) return -1;
  return DeleteHandle(handle);
}

int SetShadowMapDrawArea(int handle, float minX, float minY, float minZ, float maxX, float maxY, float maxZ) {
  ShadowMapRecord* record = LiveMap(handle);
  if (record == nullptr) return -1;
  // The box matters only while the view-volume fit is off.
  SetBox(record, minX, minY, minZ, maxX, maxY, maxZ);
  return UpdateShadowMapMatrices(record);
}

int SetShadowMapFitViewVolume(int handle, int flag) {
  ShadowMapRecord* record = LiveMap(handle);
  if (record == nullptr) return -1;
  record->useViewVolume = flag ? 1 : 0;
  return UpdateShadowMapMatrices(record);
}

int SetUseShadowMap(int slot, int handle) {
  if (slot < 0 || slot >= SHADOWMAP_SLOT_COUNT) return -1;
  // A handle of 0 or -1 empties the slot; any other handle must be a live map.
  if (handle == 0 || handle == -1) {
    ShadowMaps.slots[slot] = 0;
  } else {
    if (LiveMap(handle) == nullptr) return -1;
    ShadowMaps.slots[slot] = handle;
  }
  UpdateModelShaderSelection();
  UpdateShadowMapVertexConstants();
  UpdateShadowMapShaderConstants();
  return 0;
}

int ReleaseAllShadowMapSurfaces() {
  ForEachShadowMap([](ShadowMapRecord* record) { ReleaseSurfaces(record); });
  return 0;
}

int RecreateAllShadowMapSurfaces() {
  // Creation failures are ignored here. The affected map keeps null surfaces, so
  // BeginShadowMapDraw refuses it.
  ForEachShadowMap([](ShadowMapRecord* record) { CreateShadowMapSurfaces(record, 0); });
  return 0;
}
