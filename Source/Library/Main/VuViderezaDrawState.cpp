// The graphics draw state and its setters: blend mode, alpha test, tint,
// Z-buffer graphic, sampling, the draw area (viewport, scissor and the
// projection correction), the draw target (render target 0, depth-stencil,
// the 3-D view of the target), the blend graphic and fog; the screen colour
// helpers. Each setter keeps the software draw state in step.
// Threads: main thread only.
// Platform: IDirect3DDevice9 SetRenderTarget, SetDepthStencilSurface,
// StretchRect (multi-sample resolve) through the device call table and the
// render-state cache.
#include <string.h>

#include "RaRadara.h"
#include "RaRadaraLog.h"
#include "RuRovoreziZuzu.h"
#include "VuViderezaDevice.h"
#include "VuViderezaDraw.h"
#include "VuViderezaDrawSoft.h"
#include "VuViderezaGraph.h"
#include "VuViderezaGraphView.h"
#include "VuViderezaGraphicsSoftware.h"
#include "VuViderezaMath.h"
#include "VuViderezaRenderState.h"
#include "VuViderezaShadowMap.h"
#include "VuViderezaTransform.h"

// Holds the one global draw state and the setters that change it. Most setters compare the request
// with the stored value and return early when nothing changes; otherwise they store it and flag
// RenderState.statesChanged where the device must pick its states again. They also pass the value
// to the software renderer's state (SetMemImg...), and in hardware mode to the cached device
// setters. SetDrawTargetFace is the hub: it checks the target, ends shadow-map drawing, parks mask
// use, rebinds the render target and depth surface or the software destination, then re-applies
// the clip area and resets the 3-D view. The software blend mask is built from the blend graphic
// and rebuilt lazily before draws when that graphic's pixels change.
GraphicsDrawState CurrentDrawState;

namespace {

// tan 30° and 60° in radians: with a 60° vertical field of view, a camera at (height / 2) / tan
// 30° from the plane sees exactly the target's height.
const float TAN_30 = 0.57735026f;
const float FIELD_OF_VIEW_60 = 1.0471976f;

const char LOG_SOFT_BLEND_GRAPH_MIX[] = "ソフトウエアレンダリングではブレンドグラフィックのミックスはできません";

int ClampByte(int value) { return value < 0 ? 0 : value > 255 ? 255 : value; }

void WaitIfInactive() {
  if (IsInactiveWaitNeeded()) WaitWhileInactive();
}

// Every handle from -5 to -2 counts as a screen target here, though TargetSize gives a size only
// for ScreenBack and ScreenFront.
bool IsScreenTarget(int target) { return target <= -2 && target >= -5; }

// The packed diffuse colour is read only by the device path, so software mode skips building it.
void RebuildDiffuse() {
  if (DeviceLayer.hardware) CurrentDrawState.diffuseColor = MakeDrawDiffuseColor();
}

// Size of a draw target: the screen for -2 and -4, a live graphic's size;
// false for anything else.
bool TargetSize(int target, int* width, int* height) {
  // A set draw size wins over the screen size; the target is usable only when both sides come out
  // positive.
  if (target == ScreenBack || target == ScreenFront) {
    *width = Screen.drawWidth > 0 ? Screen.drawWidth : Screen.width;
    *height = Screen.drawHeight > 0 ? Screen.drawHeight : Screen.height;
    return *width > 0 && *height > 0;
  }
  if (target < 0) return false;
  return GetGraphicSize(target, width, height) == 0;
}

GraphicHandleRecord* TargetGraphic(int target) { return target >= 0 ? GetGraphicRecord(target, 0) : nullptr; }

// A graphic that can be drawn into in the current mode.
bool IsRenderTargetGraphic(const GraphicHandleRecord* record) {
  if (record == nullptr || record->image == nullptr) return false;
  const GraphFormatDesc& format = record->image->format;
  // Software-mode graphics keep no memory image to draw into.
  return format.textureBacked && format.drawable && record->image->textureCount > 0;
}

// A software-mode graphic that can be a draw target: drawn into through its
// memory image, which must have no alpha channel and no palette (the
// software draws write colour only, and into direct pixels only).
bool IsSoftwareTargetGraphic(GraphicHandleRecord* record) {
  // Software-mode graphics only: texture-backed ones are drawn through the device and are refused
  // here.
  if (record == nullptr || record->image == nullptr || record->image->format.textureBacked) return false;
  const MEMIMG* image = GetGraphicMemImg(record);
  return record->image->format.drawable && image != nullptr && !image->header->alphaFlag && !image->header->palettised;
}

// The blend graphic as the software draws read it: one byte per pixel
// (weighted through MemImgDrawState's mask alpha ramp), the graphic's alpha,
// 255 where it has none (a texture without alpha samples as 1 on the
// device). Made when the blend graphic is set and again before a draw when
// the graphic's pixels changed since (the image it was made from and that
// image's write mark are kept).
MEMIMG SoftwareBlendMask;
// The image the mask was last built from. The header, the pixel pointer and the write mark must
// all still match for the mask to be reused; a reallocation or any write makes one of them differ.
struct {
  const MemImgHeader* header;
  const uint8_t* pixels;
  uint32_t writeMark;
} SoftwareBlendSource;

// The old mask goes first, which also nulls SoftwareBlendImage when it pointed at it, so on any
// failure below no stale mask stays in use.
int MakeSoftwareBlendMask(const MEMIMG* image) {
  ReleaseSoftwareBlendMask();
  if (image == nullptr) return -1;
  SoftwareBlendSource = {image->header, image->pixels, image->header->writeMark};
  if (CreateMemImgOfColorType(&SoftwareBlendMask, image->width, image->height, MEMIMG_COLOR_8_CHANNEL) != 0) {
    FreeFailedMemImg(&SoftwareBlendMask);
    return -1;
  }
  const MemImgHeader* h = image->header;
  const int bytes = MemImgBytesPerPixel(image);
  // Only 4-byte, non-palettised images with the alpha flag give their alpha; every other format
  // weights each pixel fully (255).
  const bool alpha = h->alphaFlag && !h->palettised && bytes == 4;
  // Alpha byte of a 32-bit word: bits 24-31 (colour type 1) or 16-23 (type 0).
  const int alphaByte = h->colorType == MEMIMG_COLOR_32 ? 3 : 2;
  for (int y = 0; y < image->height; y++) {
    // Pitch is widened before multiplying so a tall image cannot overflow int in the row offset.
    const uint8_t* from = image->pixels + static_cast<size_t>(h->pitch) * y;
    uint8_t* to = SoftwareBlendMask.pixels + static_cast<size_t>(SoftwareBlendMask.header->pitch) * y;
    // Example: x = 2 in a MEMIMG_COLOR_32 image reads byte 2 * 4 + 3 = 11 of the row.
    for (int x = 0; x < image->width; x++) to[x] = alpha ? from[x * 4 + alphaByte] : 255;
  }
  return 0;
}

IDirect3DSurface9* GraphicSurface(const GraphicHandleRecord* record, int index) {
  const GraphTextureEntry& entry = record->image->textures[0];
  // A multi-sample surface is what gets drawn into; SetDrawTargetFace resolves it into face 0 when
  // the target is left. A face index outside 0..5 falls back to face 0.
  if (entry.multiSampleSurface != nullptr) return entry.multiSampleSurface;
  return entry.faces[index >= 0 && index < 6 ? index : 0];
}

// The integer area, its float copy and the software renderer's area are kept together; the 3-D and
// software paths read different ones.
void StoreDrawArea(const RECT& area) {
  CurrentDrawState.drawArea = area;
  CurrentDrawState.drawAreaF[0] = static_cast<float>(area.left);
  CurrentDrawState.drawAreaF[1] = static_cast<float>(area.top);
  CurrentDrawState.drawAreaF[2] = static_cast<float>(area.right);
  CurrentDrawState.drawAreaF[3] = static_cast<float>(area.bottom);
  SetMemImgDrawArea(&area);
}

// The 3-D view of a target of this size.
void ResetViewForTarget(int width, int height) {
  SetProjectionAspectScale(1.0f);
  Matrix4 identity;
  CreateIdentityMatrix(&identity);
  StoreWorldMatrix(&identity);
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  SetProjectionCenter(w / 2.0f, h / 2.0f);
  // The half height is halved as an int first. Example: height 480 gives d = 240 / 0.57735 ≈
  // 415.7, so near is about 41.6 and far about 20415.7, with the camera looking along +z at the
  // target's centre.
  const float d = static_cast<float>(height / 2) / TAN_30;
  SetCameraPositionAndTarget(w / 2.0f, h / 2.0f, -d, w / 2.0f, h / 2.0f, -d + 1.0f, 0.0f, 1.0f, 0.0f);
  SetPerspectiveFov(FIELD_OF_VIEW_60);
  SetProjectionNearFar(d * 0.1f, d + 20000.0f);
}

}  // namespace

// Puts every field back to its default and rebinds the front screen as target with a full-size
// clip area.
void ResetGraphicsDrawState() {
  GraphicsDrawState& s = CurrentDrawState;
  // Brightness becomes 0, fog mode -1 and fog end -1 here, none of them the values set below, so
  // SetDrawTint, SetFogEnable, SetFogColor and SetFogRange see a change and apply instead of
  // returning early.
  memset(&s, 0, sizeof s);
  s.blendGraph = -1;
  s.alphaTestMode = -1;
  s.zBufferGraph = 0;
  s.drawTarget = ScreenBack;
  s.fogMode = -1;
  s.fogColor = 0;
  s.fogEnd = -1.0f;
  s.drawZ = 0.2f;
  for (DrawZSetting& z : s.zSettings) z = {0, 0, D3DCMP_LESSEQUAL, 0};
  s.fillMode = D3DFILL_SOLID;
  s.cullMode = 0;
  s.addressU = s.addressV = D3DTADDRESS_CLAMP;
  s.maxAnisotropy = 1;
  s.specularSwitch = 1;
  s.diffuseSource = D3DMCS_COLOR1;
  s.specularSource = D3DMCS_COLOR2;
  RenderState.statesChanged = 1;
  SetDrawTint(255, 255, 255);
  SetFogEnable(3);
  SetFogColor(255, 255, 255);
  SetFogRange(0.0f, 1500.0f);
  SetDrawTarget(ScreenFront);
  int width = 0, height = 0;
  if (TargetSize(ScreenFront, &width, &height)) SetClipRect(0, 0, width, height);
}

float* MakeFloat4(float* out, float a, float b, float c, float d) {
  out[0] = a, out[1] = b, out[2] = c, out[3] = d;
  return out;
}

// Alpha comes from the blend parameter only while a blend mode other than 0 is set. Example: mode
// 1, parameter 128, tint 0xFF8040 gives 0x80FF8040; mode 0 gives 0xFFFF8040.
uint32_t MakeDrawDiffuseColor() {
  const uint32_t alpha = CurrentDrawState.blendMode != 0 ? static_cast<uint32_t>(CurrentDrawState.blendParam) : 255u;
  return alpha << 24 | (CurrentDrawState.brightness & 0xFFFFFF);
}

int SetBlendMode(int mode, int parameter) {
  if (mode == CurrentDrawState.blendMode && parameter == CurrentDrawState.blendParam) return 0;
  WaitIfInactive();
  // Only a change of mode needs new device states; a parameter change alone reaches the device
  // through the rebuilt diffuse alpha.
  if (mode != CurrentDrawState.blendMode) {
    CurrentDrawState.blendMode = mode;
    RenderState.statesChanged = 1;
  }
  CurrentDrawState.blendParam = ClampByte(parameter);
  SetMemImgBlendMode(CurrentDrawState.blendMode, CurrentDrawState.blendParam);
  RebuildDiffuse();
  return 0;
}

int SetAlphaTestModeAndRef(int mode, int reference) {
  if (mode == CurrentDrawState.alphaTestMode && reference == CurrentDrawState.alphaTestRef) return 0;
  WaitIfInactive();
  CurrentDrawState.alphaTestMode = mode;
  CurrentDrawState.alphaTestRef = ClampByte(reference);
  RenderState.statesChanged = 1;
  RebuildDiffuse();
  return 0;
}

// The request is compared unclamped against the stored bytes; values outside 0..255 are clamped
// only when stored.
int SetDrawTint(int red, int green, int blue) {
  const uint32_t old = CurrentDrawState.brightness;
  if (red == static_cast<int>((old >> 16) & 255) && green == static_cast<int>((old >> 8) & 255) &&
      blue == static_cast<int>(old & 255))
    return 0;
  const uint32_t packed = static_cast<uint32_t>(ClampByte(red)) << 16 | static_cast<uint32_t>(ClampByte(green)) << 8 |
                          static_cast<uint32_t>(ClampByte(blue));
  // Device states change only when the tint moves to or away from plain white. Example: 0xFFFFFF
  // to 0x808080 flags them, 0x808080 to 0x404040 does not.
  if ((old == 0xFFFFFF) != (packed == 0xFFFFFF)) RenderState.statesChanged = 1;
  CurrentDrawState.brightness = packed;
  SetMemImgDrawBright(packed);
  RebuildDiffuse();
  return 0;
}

// Unlike SetDrawTint, takes no clamping (the top byte is just dropped) and flags device states on
// every real change.
int SetDrawTintPacked(uint32_t rgb) {
  rgb &= 0xFFFFFF;
  if (rgb == CurrentDrawState.brightness) return 0;
  CurrentDrawState.brightness = rgb;
  SetMemImgDrawBright(rgb);
  RenderState.statesChanged = 1;
  RebuildDiffuse();
  return 0;
}

IDirect3DSurface9* GetDrawTargetSurface() {
  if (!HasDirect3DDevice()) return nullptr;
  // A sub back buffer, when there is one, is drawn into in place of the back buffer.
  if (IsScreenTarget(CurrentDrawState.drawTarget))
    return DeviceLayer.subBackBuffer != nullptr ? DeviceLayer.subBackBuffer : DeviceLayer.backBuffer;
  const GraphicHandleRecord* record = TargetGraphic(CurrentDrawState.drawTarget);
  if (!IsRenderTargetGraphic(record)) return nullptr;
  return GraphicSurface(record, CurrentDrawState.drawSurfaceIndex);
}

namespace {

// A live render-target graphic's own depth surface, or null.
IDirect3DSurface9* OwnDepthSurface(const GraphicHandleRecord* record) {
  if (!IsRenderTargetGraphic(record) || record->image->textureCount < 1) return nullptr;
  return record->image->textures[0].writeOnlySurface;
}

}  // namespace

// Picks the depth surface in order: a shadow map being drawn uses its own; with the mask in use
// the device depth buffer; a screen target uses the Z-buffer graphic if it covers the screen; a
// graphic target uses the Z-buffer graphic if it covers the target, else the target's own depth
// surface, else none when the target exceeds the device depth buffer. Otherwise the device depth
// buffer.
int ApplyDepthStencilForDrawTarget() {
  if (!HasDirect3DDevice()) return -1;
  IDirect3DSurface9* depth = DeviceLayer.depthBuffer;
  const ShadowMapRecord* map = ShadowMaps.drawing ? reinterpret_cast<const ShadowMapRecord*>(GetHandleRecordOfType(
                                                        ShadowMaps.drawingHandle, HANDLETYPE_SHADOWMAP))
                                                  : nullptr;
  const GraphicHandleRecord* zGraph = CurrentDrawState.zBufferGraph >= 0
                                          ? GetGraphicRecord(CurrentDrawState.zBufferGraph, 0)
                                          : nullptr;
  IDirect3DSurface9* zSurface = OwnDepthSurface(zGraph);
  if (map != nullptr) {
    // A shadow map draws with its own depth surface.
    depth = map->depthSurface;
  } else if (GetMaskUseFlag()) {
    depth = DeviceLayer.depthBuffer;
  } else if (IsScreenTarget(CurrentDrawState.drawTarget)) {
    int w = 0, h = 0;
    GetGraphicSize(-2, &w, &h);
    if (zSurface != nullptr && zGraph->width >= w && zGraph->height >= h) depth = zSurface;
  } else if (const GraphicHandleRecord* target = TargetGraphic(CurrentDrawState.drawTarget)) {
    if (zSurface != nullptr && zGraph->width >= target->width && zGraph->height >= target->height) {
      depth = zSurface;
    } else if (OwnDepthSurface(target) != nullptr) {
      depth = OwnDepthSurface(target);
    } else if (target->width > DeviceLayer.depthBufferWidth || target->height > DeviceLayer.depthBufferHeight) {
      depth = nullptr;  // larger than the Z buffer: drawn without depth
    }
  }
  return FAILED(SetDeviceDepthStencilSurface(depth)) ? -1 : 0;
}

int SetZBufferGraphic(int handle) {
  if (!Screen.graphicsUp) return -1;
  WaitIfInactive();
  const GraphicHandleRecord* record = handle >= 0 ? GetGraphicRecord(handle, 0) : nullptr;
  if (record != nullptr) {
    // A handle with no live record is stored unchecked; it yields no depth surface when depth is
    // picked.
    if (record->image == nullptr || !record->image->format.drawable || !record->image->hasDepthSurface) return -1;
  }
  CurrentDrawState.zBufferGraph = handle;
  if (DeviceLayer.hardware) ApplyDepthStencilForDrawTarget();
  return 0;
}

int SetSamplingMode(int mode) {
  if (mode == CurrentDrawState.samplingMode) return 0;
  CurrentDrawState.samplingMode = mode;
  RenderState.statesChanged = 1;
  if (DeviceLayer.hardware) SetSamplerFilterCached(mode);
  return 0;
}

int GetSamplingMode() { return CurrentDrawState.samplingMode; }

// Stores the area only, with no viewport or scissor; the shadow-map target sets those itself
// afterwards.
void SetDrawAreaNoViewport(const RECT* area) {
  StoreDrawArea(*area);
  CurrentDrawState.areaEmpty = area->left >= area->right || area->top >= area->bottom ? 1 : 0;
}

namespace {

// The inverse viewport matrix of a draw area; null when it has none. The
// last two areas are remembered: draws often switch between a clip area and
// the whole target.
const Matrix4* DrawAreaAdjustment(const RECT& area) {
  // Two slots used in turn. A slot is marked invalid before the inversion, so a failed inversion
  // leaves no stale entry. The pointer returned points into this static storage and stays valid
  // until that slot is refilled two misses later.
  struct Adjustment {
    RECT area;
    Matrix4 inverse;
    bool valid;
  };
  static Adjustment Remembered[2];
  static int Next = 0;
  for (const Adjustment& a : Remembered) {
    if (a.valid && a.area.left == area.left && a.area.top == area.top && a.area.right == area.right &&
        a.area.bottom == area.bottom)
      return &a.inverse;
  }
  const float w = static_cast<float>(area.right - area.left), h = static_cast<float>(area.bottom - area.top);
  Matrix4 viewport;
  // Example: area (0, 0, 640, 480) gives a viewport centred at (320, 240) and sized 640 x 480.
  CreateViewportMatrix(&viewport, area.left + w / 2.0f, area.top + h / 2.0f, w, h);
  Adjustment& slot = Remembered[Next];
  slot.valid = false;
  if (MatrixInverse(&slot.inverse, &viewport) != 0) return nullptr;
  slot.area = area, slot.valid = true;
  Next ^= 1;
  return &slot.inverse;
}

}  // namespace

int SetClipRect(int left, int top, int right, int bottom) {
  // The raw request is kept before any swap or clamp, even when the target has no size.
  CurrentDrawState.requestedArea = {left, top, right, bottom};
  int width, height;
  if (!TargetSize(CurrentDrawState.drawTarget, &width, &height)) return -1;
  if (left > right) {
    const int t = left;
    left = right, right = t;
  }
  if (top > bottom) {
    const int t = top;
    top = bottom, bottom = t;
  }
  auto clamp = [](int v, int high) { return v < 0 ? 0 : v > high ? high : v; };
  // Reversed edges are swapped, then each is clamped into 0..size. Example on 640 x 480: (700,
  // -10, 100, 500) becomes (100, 0, 640, 480).
  const RECT area = {clamp(left, width), clamp(top, height), clamp(right, width), clamp(bottom, height)};
  StoreDrawArea(area);
  // An empty area leaves the viewport and scissor as they were; areaEmpty tells the draws to skip.
  if (area.left == area.right || area.top == area.bottom) {
    CurrentDrawState.areaEmpty = 1;
    return 0;
  }
  CurrentDrawState.areaEmpty = 0;
  // Software mode needs only the stored area, already handed to the renderer by StoreDrawArea.
  if (!DeviceLayer.hardware) return 0;
  if (!HasDirect3DDevice()) return -1;
  SetViewportRect(area.left, area.top, area.right, area.bottom);
  SetScissorRectCached(&area);
  // 3-D drawing keeps its positions inside the viewport the device got.
  const Matrix4* inverse = DrawAreaAdjustment(FitRectToRenderTarget(area));
  if (inverse != nullptr) StoreDrawAreaAdjustmentMatrix(inverse);
  return 0;
}

int GetDrawTarget() { return CurrentDrawState.drawTarget; }
int GetDrawTargetSurfaceIndex() { return CurrentDrawState.drawSurfaceIndex; }

int SetDrawTarget(int target) { return SetDrawTargetFace(target, 0); }

namespace {

ShadowMapRecord* ShadowMapTarget(int target) {
  return target > 0 ? reinterpret_cast<ShadowMapRecord*>(GetHandleRecordOfType(target, HANDLETYPE_SHADOWMAP)) : nullptr;
}

// A shadow map as draw target: drawing into it begins (render target 0, its
// depth surface, the light's view and projection; what they replace is
// kept in the map until the next switch ends the drawing). The draw area is
// the whole map, with no area correction of the light's projection.
int SetShadowMapDrawTarget(int handle, ShadowMapRecord* map) {
  // Shadow maps exist only on the device path.
  if (!DeviceLayer.hardware || !HasDirect3DDevice() || map->surface == nullptr) return -1;
  if (ShadowMaps.drawing && ShadowMaps.drawingHandle == handle) {
    // Already drawn into (a rebuild sets render target 0 again).
    SetRenderTargetCached(map->surface, 0);
    ApplyDepthStencilForDrawTarget();
    return 0;
  }
  if (BeginShadowMapDraw(handle) != 0) return -1;
  CurrentDrawState.drawTarget = handle;
  CurrentDrawState.drawSurfaceIndex = 0;
  CurrentDrawState.drawScreenWidth = map->width;
  CurrentDrawState.drawScreenHeight = map->height;
  RenderState.choosePixelShader = 1;
  UpdateDrawTargetBlendTexture();
  const RECT area = {0, 0, map->width, map->height};
  CurrentDrawState.requestedArea = area;
  SetDrawAreaNoViewport(&area);
  SetViewportRect(area.left, area.top, area.right, area.bottom);
  SetScissorRectCached(&area);
  Matrix4 identity;
  CreateIdentityMatrix(&identity);
  StoreScreenTransformMatrix(&identity);
  StoreDrawAreaAdjustmentMatrix(&identity);
  return 0;
}

}  // namespace

int SetDrawTargetFace(int target, int face) {
  // Faces 0..5 are the six cube faces; face 0 is the plain surface.
  if (!Screen.graphicsUp || face < 0 || face > 5) return -1;
  WaitIfInactive();
  // Shadow maps are looked up first, only for positive handles, and take face 0 only.
  if (ShadowMapRecord* map = ShadowMapTarget(target)) return face == 0 ? SetShadowMapDrawTarget(target, map) : -1;
  GraphicHandleRecord* record = nullptr;
  if (!IsScreenTarget(target)) {
    record = TargetGraphic(target);
    // The target must suit the current mode: a device render target in hardware mode, a
    // colour-only memory image in software mode.
    if (DeviceLayer.hardware ? !IsRenderTargetGraphic(record) : !IsSoftwareTargetGraphic(record)) return -1;
  }
  // Faces 1 to 5 exist only on a cube render target.
  if (face != 0 &&
      (record == nullptr || !record->image->format.cube || record->image->textures[0].faces[face] == nullptr))
    return -1;
  // Leaving a shadow map ends its drawing first (what it replaced comes back).
  if (ShadowMaps.drawing) EndShadowMapDraw();
  const int oldTarget = CurrentDrawState.drawTarget;
  const int oldWidth = CurrentDrawState.drawScreenWidth, oldHeight = CurrentDrawState.drawScreenHeight;
  const int maskUse = GetMaskUseFlag();
  // Mask use is switched off while the target changes and the mask screen is remade at the new
  // size if one is wanted; the saved flag is restored at the end.
  SwitchMaskScreenUse(0);
  int width = oldWidth, height = oldHeight;
  // When the size cannot be had, the old target's size stays in use.
  TargetSize(target, &width, &height);
  if (IsMaskScreenRequested()) CreateMaskScreen(1, width, height);

  CurrentDrawState.drawTarget = target;
  CurrentDrawState.drawSurfaceIndex = face;
  CurrentDrawState.drawScreenWidth = width;
  CurrentDrawState.drawScreenHeight = height;
  RenderState.choosePixelShader = 1;

  if (DeviceLayer.hardware) {
    if (HasDirect3DDevice()) {
      // Queued vertices are drawn and the scene ended before the switch so they land on the old
      // target.
      FlushVertexBatch(0);
      EndDrawScene();
      SetDrawTexture(nullptr);
      const GraphicHandleRecord* old = TargetGraphic(oldTarget);
      // Leaving a multi-sample target resolves it into its texture face, so later draws of that
      // graphic see what was drawn.
      if (old != nullptr && old != record && IsRenderTargetGraphic(old)) {
        const GraphTextureEntry& entry = old->image->textures[0];
        if (entry.multiSampleSurface != nullptr && entry.faces[0] != nullptr)
          StretchDeviceRect(entry.multiSampleSurface, nullptr, entry.faces[0], nullptr, D3DTEXF_NONE);
      }
      // An active mask surface is drawn into in place of the target itself; the software branch
      // does the same with the mask work image.
      IDirect3DSurface9* surface = GetActiveMaskSurface();
      if (surface == nullptr) surface = GetDrawTargetSurface();
      if (surface != nullptr) SetRenderTargetCached(surface, 0);
      ApplyDepthStencilForDrawTarget();
    }
  } else {
    MEMIMG* mask = GetActiveMaskWorkImage();
    MEMIMG* own = record != nullptr ? GetGraphicMemImg(record) : &SoftwareScreenImage;
    SoftwareDrawTarget = mask != nullptr ? mask : own;
  }
  UpdateDrawTargetBlendTexture();
  if (target == ScreenFront) StartWindowTimer(1);
  // At the same size the current area is applied again to set the viewport and scissor on the new
  // target; at another size the area becomes the whole target.
  if (width == oldWidth && height == oldHeight) {
    const RECT a = CurrentDrawState.drawArea;
    SetClipRect(a.left, a.top, a.right, a.bottom);
  } else {
    SetClipRect(0, 0, width, height);
  }
  ResetViewForTarget(width, height);
  SwitchMaskScreenUse(maskUse);
  return 0;
}

// 0 only when a blend graphic is set and covers the record in both directions; -1 otherwise,
// including when either is missing.
int CheckBlendGraphSize(const GraphicHandleRecord* record) {
  const GraphicHandleRecord* blend = CurrentDrawState.blendGraph >= 0 ? GetGraphicRecord(CurrentDrawState.blendGraph, 0)
                                                                      : nullptr;
  if (blend == nullptr || record == nullptr) return -1;
  return blend->width < record->width || blend->height < record->height ? -1 : 0;
}

int SetBlendGraph(int handle, int kind, const int* parameters) {
  GraphicHandleRecord* record = nullptr;
  // A handle of 0 or below clears the blend graphic.
  if (handle <= 0) {
    CurrentDrawState.blendGraph = -1;
  } else {
    record = GetGraphicRecord(handle, 0);
    if (record == nullptr) return -1;
    // The software renderer cannot mix: refused before anything is stored,
    // the blend graphic set before stays.
    if (kind == BLEND_GRAPH_MIX && !DeviceLayer.hardware) {
      LogPrintf(LOG_SOFT_BLEND_GRAPH_MIX);
      return -1;
    }
    CurrentDrawState.blendGraph = handle;
  }
  WaitIfInactive();
  int p0 = 0, p1 = 0;
  if (record != nullptr) {
    CurrentDrawState.blendGraphKind = kind;
    // Kind 0 uses only the first parameter and does not store it; kind 1 stores both. Other kinds
    // and a null array leave both at 0.
    if (kind == 0 && parameters != nullptr) {
      p0 = ClampByte(parameters[0]);
    } else if (kind == 1 && parameters != nullptr) {
      p0 = ClampByte(parameters[0]);
      p1 = ClampByte(parameters[1]);
      CurrentDrawState.blendGraphParam[0] = p0;
      CurrentDrawState.blendGraphParam[1] = p1;
    }
  }
  if (!DeviceLayer.hardware) {
    // The previous mask is dropped on every software-mode call, so clearing the blend graphic also
    // frees its weights.
    SoftwareBlendImage = nullptr;
    ReleaseSoftwareBlendMask();
    if (record == nullptr) return 0;
    if (MakeSoftwareBlendMask(GetGraphicMemImg(record)) != 0) {
      // A failed mask build leaves no blend graphic set.
      CurrentDrawState.blendGraph = -1;
      return -1;
    }
    SoftwareBlendImage = &SoftwareBlendMask;
    // Kind 1: the ramp from the border position and range; other kinds
    // weight by the mask byte itself.
    if (kind == 1) {
      // Kind 1 weights by a ramp from the two stored parameters; every other kind uses the fixed
      // ramp (128, 255).
      SetMaskAlphaRamp(p0, p1);
    } else {
      SetMaskAlphaRamp(128, 255);
    }
    return 0;
  }
  if (!HasDirect3DDevice()) return -1;
  // Only the first piece's texture is bound as the blend texture, with its allocated size passed
  // along.
  if (record != nullptr && record->image != nullptr && record->image->format.textureBacked && record->pieceCount > 0 &&
      record->pieces[0].entry != nullptr) {
    const GraphTextureEntry* entry = record->pieces[0].entry;
    SetDrawBlendTexture(entry->texture, entry->allocWidth, entry->allocHeight);
    SetBlendTextureModeCached(kind, p0, p1);
    return 0;
  }
  // A record with no texture to bind ends up with no blend graphic; the device blend texture is
  // unbound after the queued vertices are drawn, if one is bound or all states are due to be
  // applied again.
  CurrentDrawState.blendGraph = -1;
  if (RenderState.blendTexture != nullptr || RenderState.reapplyAll) {
    FlushVertexBatch(0);
    RenderState.choosePixelShader = 1;
    RenderState.statesChanged = 1;
    SetDrawBlendTexture(nullptr, 0, 0);
  }
  return 0;
}

void ReleaseSoftwareBlendMask() {
  if (SoftwareBlendImage == &SoftwareBlendMask) SoftwareBlendImage = nullptr;
  if (IsValidMemImg(&SoftwareBlendMask)) ReleaseMemImg(&SoftwareBlendMask);
  // Both records are zeroed so a second call finds nothing valid to release and the next source
  // comparison cannot match.
  memset(&SoftwareBlendMask, 0, sizeof SoftwareBlendMask);
  memset(&SoftwareBlendSource, 0, sizeof SoftwareBlendSource);
}

MEMIMG* CurrentSoftwareBlendImage() {
  // Only a mask this file built, with a blend graphic still set, is checked for staleness; any
  // other image is returned as it is.
  if (SoftwareBlendImage != &SoftwareBlendMask || CurrentDrawState.blendGraph < 0) return SoftwareBlendImage;
  // A deleted blend graphic leaves the weights it had.
  const MEMIMG* image = GetGraphicMemImg(GetGraphicRecord(CurrentDrawState.blendGraph, 0));
  if (image == nullptr) return SoftwareBlendImage;
  // All three must match for the weights to be reused; any write to the blend graphic changes its
  // write mark and forces a rebuild.
  if (image->header == SoftwareBlendSource.header && image->pixels == SoftwareBlendSource.pixels &&
      image->header->writeMark == SoftwareBlendSource.writeMark)
    return SoftwareBlendImage;
  // A failed rebuild clears the blend graphic; the release inside the build has already nulled
  // SoftwareBlendImage.
  if (MakeSoftwareBlendMask(image) != 0) {
    CurrentDrawState.blendGraph = -1;
    return nullptr;
  }
  SoftwareBlendImage = &SoftwareBlendMask;
  return SoftwareBlendImage;
}

int SetBlendGraphParam(int handle, int kind, int parameter1, int parameter2) {
  const int parameters[2] = {parameter1, parameter2};
  return SetBlendGraph(handle, kind, parameters);
}

int SetBlendImageTwoParams(int handle, int parameter1, int parameter2) {
  return SetBlendGraphParam(handle, 1, parameter1, parameter2);
}

int SetFogEnable(int mode) {
  // Skipped only when nothing changes and no full re-apply is due; in hardware mode the device
  // cache must also already hold the mode.
  if (mode == CurrentDrawState.fogMode && !RenderState.reapplyAll &&
      (!DeviceLayer.hardware || RenderState.fogVertexMode == mode))
    return 0;
  // Queued vertices are drawn first so they keep the fog they were queued under.
  FlushVertexBatch(0);
  CurrentDrawState.fogMode = mode;
  if (DeviceLayer.hardware) SetFogVertexModeCached(mode);
  return 0;
}

int SetFogColor(int red, int green, int blue) {
  // Channels are masked, not clamped, and alpha is forced to 255. Example: red 300 becomes 300 &
  // 255 = 44.
  const uint32_t color = 0xFF000000u | static_cast<uint32_t>(red & 255) << 16 |
                         static_cast<uint32_t>(green & 255) << 8 | static_cast<uint32_t>(blue & 255);
  if (color == CurrentDrawState.fogColor && !RenderState.reapplyAll &&
      (!DeviceLayer.hardware || RenderState.fogColor == color))
    return 0;
  FlushVertexBatch(0);
  CurrentDrawState.fogColor = color;
  if (DeviceLayer.hardware) SetFogColorCached(color);
  return 0;
}

int SetFogRange(float start, float end) {
  if (start == CurrentDrawState.fogStart && end == CurrentDrawState.fogEnd && !RenderState.reapplyAll &&
      (!DeviceLayer.hardware || (RenderState.fogStart == start && RenderState.fogEnd == end)))
    return 0;
  FlushVertexBatch(0);
  CurrentDrawState.fogStart = start;
  CurrentDrawState.fogEnd = end;
  if (DeviceLayer.hardware) SetFogStartEndCached(start, end);
  return 0;
}

namespace {

const ColorFormatRecord* ScreenColorFormat() {
  // 24- and 32-bit screens use X8R8G8B8 (software colour type 1); every other depth uses R5G6B5
  // (type 0).
  const bool deep = Screen.colorBits == 32 || Screen.colorBits == 24;
  if (DeviceLayer.hardware) return GetPixelFormatDescriptor(deep ? D3DFMT_X8R8G8B8 : D3DFMT_R5G6B5);
  return GetMemImgColorFormat(deep ? 1 : 0, 0, 0);
}

}  // namespace

// Keeps the top bits of each channel at that channel's shift, plus the format's spare bits.
// Example with a 5-bit red at shift 11: red 255 gives (255 >> 3) << 11 = 0xF800. Without a format
// the result is plain 0xRRGGBB.
unsigned int MakeColorValue(int red, int green, int blue) {
  const ColorFormatRecord* f = ScreenColorFormat();
  if (f == nullptr) {
    return static_cast<unsigned int>(red & 255) << 16 | static_cast<unsigned int>(green & 255) << 8 |
           static_cast<unsigned int>(blue & 255);
  }
  auto channel = [](int value, int width, int shift) -> uint32_t {
    if (width == 0) return 0;
    return (static_cast<uint32_t>(value & 255) >> (8 - width)) << shift;
  };
  return channel(red, f->redWidth, f->redShift) + channel(green, f->greenWidth, f->greenShift) +
         channel(blue, f->blueWidth, f->blueShift) + f->spareMask;
}

// Scales each channel back to 0..255 by its width. Example for 5 bits: 31 gives 255, 16 gives 16 *
// 255 / 31 = 131, so 128 in MakeColorValue comes back as 131.
int SplitColorValue(unsigned int value, int* red, int* green, int* blue) {
  const ColorFormatRecord* f = ScreenColorFormat();
  auto channel = [value](uint32_t mask, int shift, int width) -> int {
    if (width == 0) return 0;
    return static_cast<int>(((value & mask) >> shift) * 255 / ((1u << width) - 1));
  };
  if (f == nullptr) {
    if (red != nullptr) *red = static_cast<int>((value >> 16) & 255);
    if (green != nullptr) *green = static_cast<int>((value >> 8) & 255);
    if (blue != nullptr) *blue = static_cast<int>(value & 255);
    return 0;
  }
  if (red != nullptr) *red = channel(f->redMask, f->redShift, f->redWidth);
  if (green != nullptr) *green = channel(f->greenMask, f->greenShift, f->greenWidth);
  if (blue != nullptr) *blue = channel(f->blueMask, f->blueShift, f->blueWidth);
  return 0;
}
