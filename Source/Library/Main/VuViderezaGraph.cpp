// Graphic handles (handle type 1): records and their shared image
// descriptors, pixel-format indices and their colour formats, texture
// splitting and creation (managed pool), the pieces each graphic draws
// with, pixel transfer into the textures (repeated edge texels) and
// read-back into a base image.
// Threads: main thread (the handle type's lock belongs to the handle
// manager). Platform: Direct3D 9 textures through the device call table.
#include "VuViderezaGraph.h"

#include <string.h>

#include "RaRadara.h"
#include "RaRadaraLog.h"
#include "RiDov.h"
#include "RaRadaraServices.h"
#include "VuViderezaDevice.h"
#include "VuViderezaDeviceLinks.h"
#include "VuViderezaDraw.h"
#include "VuViderezaGraphView.h"
#include "VuViderezaRebuild.h"
#include "VuViderezaShadowMap.h"
#include "ZiDezaru.h"

namespace {

// Log lines; each is printed just before the function that meets the failure returns its failure
// value.
const char LOG_NO_TEXTURE_FORMAT[] = "指定のフォーマットで作成できるテクスチャフォーマットがありませんでした";
const char LOG_TEXTURE_FAILED[] = "テクスチャの作成に失敗しました";
const char LOG_MEMORY_TEXTURE_FAILED[] = "メモリテクスチャの作成に失敗しました";
const char LOG_TEXTURE_SURFACE_FAILED[] = "テクスチャのサーフェスアドレスの取得に失敗しました";
const char LOG_ORIGINAL_MEMORY_FAILED[] = "グラフィックのオリジナル画像データ保存用メモリの確保に失敗しました";
const char LOG_MIP_LOCK_FAILED[] = "ミップマップテクスチャのロックに失敗しました";
const char LOG_CUBE_MIP_LOCK_FAILED[] = "キューブマップミップマップテクスチャのロックに失敗しました";
const char LOG_WRITE_SURFACE_FAILED[] = "書き込み専用サーフェスの作成に失敗しました";
const char LOG_WRITE_DEPTH_FAILED[] = "書き込み専用マルチサンプル深度サーフェスの作成に失敗しました";
const char LOG_CUBE_TEXTURE_FAILED[] = "キューブマップテクスチャの作成に失敗しました";
const char LOG_CUBE_SURFACE_FAILED[] = "キューブテクスチャのサーフェスアドレスの取得に失敗しました";
const char LOG_MEMORY_IMAGE_FAILED[] = "メモリイメージの作成に失敗しました";
const char LOG_BLEND_IMAGE_FAILED[] = "ブレンド画像用メモリイメージの作成に失敗しました";
const char LOG_DRAW_INFO_MEMORY_FAILED[] = "画像描画情報格納用メモリの確保に失敗しました";
// Printed when a block-format texture is given what it cannot take as blocks: another block kind,
// an alpha image, a rectangle off the 4 x 4 grid, or no lockable texture.
const char LOG_DXT_TRANSFER[] = "DXTフォーマットのテクスチャに標準形式のイメージを転送することはできません";
const char LOG_TEXTURE_LOCK_FAILED[] = "テクスチャのロックに失敗しました";
const char LOG_STANDARD_IMAGE_MEMORY_FAILED[] = "標準イメージ用のメモリ確保に失敗しました";
const char LOG_TRANSFER_SURFACE_FAILED[] = "画像転送用のシステムメモリテクスチャの作成に失敗しました";
const char LOG_DRAWABLE_TRANSFER_FAILED[] = "描画可能テクスチャへの画像の転送に失敗しました";
const char LOG_MIP_WORK_MEMORY_FAILED[] = "テクスチャへ転送する画像を一時的に格納するメモリ領域の確保に失敗しました";

// Graphic textures stay powers of two, so a region that ends early has room
// for its repeated edge texel.
enum { GRAPH_TEXTURE_POW2 = 1, MAX_TEXTURES_PER_SIDE = 64 };

}  // namespace

namespace {

// Creation settings as the graphics state reset leaves them: alpha test on,
// managed pool on (stored inverted: 0), one mip level, transparent black.
GraphCreateSettings CurrentCreateSettings = {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// Colour formats by pixel-format index, in the order GetDeviceFormatForPixelFormat lists device
// formats: 0-1 plain 16/32-bit, 2-3 with alpha, 4-5 with alpha test, 6-10 the five block kinds,
// 11-13 drawable, 14 sixteen-bit channels, 15-16 four float channels, 17-20 one channel, 21-24 two
// channels. Filled once, on first use.
ColorFormatRecord PixelFormats[25];
int PixelFormatsBuilt = 0;

void BuildPixelFormats() {
  if (PixelFormatsBuilt) return;
  ColorFormatRecord* f = PixelFormats;
  // Index 0 is 16-bit with 5-6-5 masks, 2 has four 4-bit channels, 4 has 5-5-5 with a 1-bit alpha.
  MakeColorFormatFromMasks(&f[0], 16, 0xf800, 0x07e0, 0x001f, 0, 0, 0, 0);
  MakeColorFormatXRGB8(&f[1]);
  MakeColorFormatFromMasks(&f[2], 16, 0x0f00, 0x00f0, 0x000f, 0xf000, 0, 0, 0);
  MakeColorFormatARGB8(&f[3]);
  MakeColorFormatFromMasks(&f[4], 16, 0x7c00, 0x03e0, 0x001f, 0x8000, 0, 0, 0);
  MakeColorFormatARGB8(&f[5]);
  // The five block kinds start from ARGB8 with kind 1..5; kind 1 counts 4 bits per pixel and the
  // rest 8, matching 16 pixels in the 8- or 16-byte blocks CopyBlocks copies.
  for (int i = 0; i < 5; i++) {
    MakeColorFormatARGB8(&f[6 + i]);
    f[6 + i].kind = static_cast<uint8_t>(1 + i);
    f[6 + i].bitsPerPixel = i == 0 ? 4 : 8;
  }
  MakeColorFormatFromMasks(&f[11], 16, 0xf800, 0x07e0, 0x001f, 0, 0, 0, 0);
  MakeColorFormatXRGB8(&f[12]);
  MakeColorFormatARGB8(&f[13]);
  // Channel formats: bit count, then channel count, bits per channel and float flag.
  MakeColorFormatFromMasks(&f[14], 64, 0, 0, 0, 0, 4, 16, 0);
  MakeColorFormatFromMasks(&f[15], 64, 0, 0, 0, 0, 4, 16, 1);
  MakeColorFormatFromMasks(&f[16], 128, 0, 0, 0, 0, 4, 32, 1);
  MakeColorFormatFromMasks(&f[17], 8, 0, 0, 0, 0, 1, 8, 0);
  MakeColorFormatFromMasks(&f[18], 16, 0, 0, 0, 0, 1, 16, 0);
  MakeColorFormatFromMasks(&f[19], 16, 0, 0, 0, 0, 1, 16, 1);
  MakeColorFormatFromMasks(&f[20], 32, 0, 0, 0, 0, 1, 32, 1);
  MakeColorFormatFromMasks(&f[21], 16, 0, 0, 0, 0, 2, 8, 0);
  MakeColorFormatFromMasks(&f[22], 32, 0, 0, 0, 0, 2, 16, 0);
  MakeColorFormatFromMasks(&f[23], 32, 0, 0, 0, 0, 2, 16, 1);
  MakeColorFormatFromMasks(&f[24], 64, 0, 0, 0, 0, 2, 32, 1);
  PixelFormatsBuilt = 1;
}

// A device format code with its layout: bit count and masks, or channel count, bits per channel
// and float flag for the channel formats.
struct D3DFormatEntry {
  int code, bits;
  uint32_t r, g, b, a;
  int channels, channelBits, floatFlag;
};
const D3DFormatEntry D3DFormatEntries[25] = {
    {20, 24, 0xff0000, 0xff00, 0xff, 0, 0, 0, 0},
    {21, 32, 0xff0000, 0xff00, 0xff, 0xff000000, 0, 0, 0},
    {22, 32, 0xff0000, 0xff00, 0xff, 0, 0, 0, 0},
    {23, 16, 0xf800, 0x7e0, 0x1f, 0, 0, 0, 0},
    {24, 16, 0x7c00, 0x3e0, 0x1f, 0, 0, 0, 0},
    {25, 16, 0x7c00, 0x3e0, 0x1f, 0x8000, 0, 0, 0},
    {26, 16, 0xf00, 0xf0, 0xf, 0xf000, 0, 0, 0},
    {27, 8, 0xe0, 0x1c, 0x3, 0, 0, 0, 0},
    {29, 16, 0xe0, 0x1c, 0x3, 0xff00, 0, 0, 0},
    {30, 16, 0xf00, 0xf0, 0xf, 0, 0, 0, 0},
    {31, 32, 0x3ff, 0xffc00, 0x3ff00000, 0xc0000000, 0, 0, 0},
    {32, 32, 0xff, 0xff00, 0xff0000, 0xff000000, 0, 0, 0},
    {33, 32, 0xff, 0xff00, 0xff0000, 0, 0, 0, 0},
    {34, 32, 0, 0, 0, 0, 2, 16, 0},
    {35, 32, 0x3ff00000, 0xffc00, 0x3ff, 0xc0000000, 0, 0, 0},
    {36, 64, 0, 0, 0, 0, 4, 16, 0},
    {50, 8, 0, 0, 0, 0, 1, 8, 0},
    {60, 16, 0, 0, 0, 0, 2, 8, 0},
    {81, 16, 0, 0, 0, 0, 1, 16, 0},
    {111, 16, 0, 0, 0, 0, 1, 16, 1},
    {112, 32, 0, 0, 0, 0, 2, 16, 1},
    {113, 64, 0, 0, 0, 0, 4, 16, 1},
    {114, 32, 0, 0, 0, 0, 1, 32, 1},
    {115, 64, 0, 0, 0, 0, 2, 32, 1},
    {116, 128, 0, 0, 0, 0, 4, 32, 1},
};
// Built from the entries once, on the first GetPixelFormatDescriptor call.
ColorFormatRecord D3DFormats[25];
int D3DFormatsBuilt = 0;

// Texture work needs the screen up, the hardware layer and a device.
int GraphicsReady() { return Screen.graphicsUp && DeviceLayer.hardware && HasDirect3DDevice(); }

// Called when the reference count falls to zero: textures, then the memory image, then the block.
void FreeDescriptor(GraphImageDescriptor* image) {
  ReleaseImageTextures(image);
  if (IsValidMemImg(&image->softImage)) ReleaseMemImg(&image->softImage);
  MemFree(image);
}

// A cube texture is kept in the entry's texture fields; these give it back.
IDirect3DCubeTexture9* AsCube(IDirect3DTexture9* texture) { return reinterpret_cast<IDirect3DCubeTexture9*>(texture); }

// A texture, or a cube texture of the width (kept as a texture pointer).
HRESULT MakeTexture(bool cube, const DeviceTextureDesc& desc, IDirect3DTexture9** out, int inJob) {
  // A cube comes back through the texture pointer; out is written whatever the result, so callers
  // check both result and pointer.
  if (!cube) return CreateDeviceTextureOnMainThread(desc, out, inJob);
  IDirect3DCubeTexture9* texture = nullptr;
  const HRESULT hr = CreateDeviceCubeTextureOnMainThread(desc, &texture, inJob);
  *out = reinterpret_cast<IDirect3DTexture9*>(texture);
  return hr;
}

// A drawable graphic's multi-sample render surface (when it asks for
// multi-sampling, in what the device supports) and its depth surface (when
// asked for, or when its sampling differs from the device layer's Z buffer).
int MakeTargetSurfaces(GraphImageDescriptor* image, GraphTextureEntry& e, D3DFORMAT format, int inJob) {
  // A requested sampling is narrowed to what the device supports for the format and written back,
  // so later entries and the depth surface use the same values.
  D3DMULTISAMPLE_TYPE samples = static_cast<D3DMULTISAMPLE_TYPE>(image->format.multiSampleType);
  DWORD quality = image->format.multiSampleQuality;
  if (samples != D3DMULTISAMPLE_NONE) {
    FindSupportedMultiSampleType(format, &samples, &quality, 0);
    image->format.multiSampleType = static_cast<uint8_t>(samples);
    image->format.multiSampleQuality = static_cast<uint8_t>(quality);
  }
  // The multi-sample surface is made once; an entry that has one keeps it.
  if (samples != D3DMULTISAMPLE_NONE && e.multiSampleSurface == nullptr) {
    const DeviceSurfaceDesc surface = {
        static_cast<UINT>(e.allocWidth), static_cast<UINT>(e.allocHeight), format, samples, quality, FALSE};
    if (CreateDeviceRenderTargetOnMainThread(surface, &e.multiSampleSurface, inJob) != D3D_OK ||
        e.multiSampleSurface == nullptr) {
      e.multiSampleSurface = nullptr;
      LogPrintf(LOG_WRITE_SURFACE_FAILED);
      return -1;
    }
  }
  const bool deviceSampling = DeviceLayer.multiSampleType != 0;
  // Depth is also wanted when this graphic's sampling, on or off, differs from the device layer's,
  // whose Z buffer then cannot serve the target.
  const bool wantDepth = image->hasDepthSurface || (samples != D3DMULTISAMPLE_NONE) != deviceSampling;
  if (!wantDepth) {
    // Without depth, a surface left from an earlier set-up is released.
    if (e.writeOnlySurface != nullptr) ReleaseComObjectOnMainThread(e.writeOnlySurface, inJob);
    e.writeOnlySurface = nullptr;
    return 0;
  }
  if (e.writeOnlySurface != nullptr) return 0;
  const int depthFormats[3] = {DeviceFormats.z16, DeviceFormats.z24, DeviceFormats.z32};
  // depthFormat 0, 1, 2 pick the 16, 24 or 32-bit format; any other value picks 16, as does a
  // format the device lacks (0).
  int depth = depthFormats[image->depthFormat >= 0 && image->depthFormat < 3 ? image->depthFormat : 0];
  if (depth == 0) depth = DeviceFormats.z16;
  DeviceSurfaceDesc surface = {};
  surface.width = static_cast<UINT>(e.allocWidth), surface.height = static_cast<UINT>(e.allocHeight);
  surface.format = static_cast<D3DFORMAT>(depth);
  surface.samples = samples, surface.quality = quality, surface.flag = FALSE;
  if (CreateDeviceDepthStencilSurfaceOnMainThread(surface, &e.writeOnlySurface, inJob) != D3D_OK ||
      e.writeOnlySurface == nullptr) {
    e.writeOnlySurface = nullptr;
    LogPrintf(LOG_WRITE_DEPTH_FAILED);
    return -1;
  }
  return 0;
}

// One level of a texture, or one face's level of a cube.
struct TextureLevel {
  IDirect3DTexture9* texture;
  bool cube;
  // Cube face index, read only when cube is set.
  int face;
  int level;
};

// Lock and unlock of the level.
HRESULT LockLevel(const TextureLevel& at, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags, int inJob) {
  return at.cube ? LockCubeTextureRectOnMainThread(AsCube(at.texture), static_cast<D3DCUBEMAP_FACES>(at.face), at.level,
                                                   locked, rect, flags, inJob)
                 : LockTextureRectOnMainThread(at.texture, at.level, locked, rect, flags, inJob);
}

void UnlockLevel(const TextureLevel& at, int inJob) {
  if (at.cube)
    UnlockCubeTextureRectOnMainThread(AsCube(at.texture), static_cast<D3DCUBEMAP_FACES>(at.face), at.level, inJob);
  else UnlockTextureRectOnMainThread(at.texture, at.level, inJob);
}

// The transparent colour 0x00RRGGBB as a raw pixel of a software image type.
uint32_t SoftwareKeyValue(uint32_t color, int colorType) {
  // 32-bit keeps the RGB bytes; otherwise the colour packs to 5-6-5: 0x00FF8040 becomes 0xF800 |
  // 0x0400 | 0x0008 = 0xFC08.
  if (colorType == MEMIMG_COLOR_32) return color & 0xffffff;
  return ((color >> 19 & 0x1f) << 11) | ((color >> 10 & 0x3f) << 5) | (color >> 3 & 0x1f);
}

// A zeroed descriptor with room for `entries` texture entries and its head
// filled (one reference); null after the log line when out of memory.
GraphImageDescriptor* AllocDescriptor(const GraphFormatDesc& desc, const GraphCreateSettings* settings, int width,
                                      int height, int entries) {
  // The descriptor type holds one entry inline and the rest follow it, so entries must be at least
  // 1; zeroing leaves every texture pointer null and every count 0.
  GraphImageDescriptor* image = static_cast<GraphImageDescriptor*>(
      MEM_ALLOC_ZEROED(sizeof(GraphImageDescriptor) + (entries - 1) * sizeof(GraphTextureEntry)));
  if (image == nullptr) {
    LogPrintf(LOG_ORIGINAL_MEMORY_FAILED);
    return nullptr;
  }
  image->refCount = 1;
  image->format = desc;
  image->pixelFormat = SelectPixelFormatIndex(&desc);
  image->transparentColor = static_cast<uint32_t>(settings->transparentColor);
  image->width = width;
  image->height = height;
  return image;
}

// The descriptor's whole image as a memory image. 0 / -1 (logged).
int CreateDescriptorMemImg(GraphImageDescriptor* image) {
  const GraphFormatDesc& desc = image->format;
  // A blend image is a 32-bit image with alpha here.
  const int colorType = desc.colorBits == 32 || desc.blend ? MEMIMG_COLOR_32 : MEMIMG_COLOR_16;
  const int alpha = desc.alpha || desc.blend;
  // The key as the image's pixels hold it: spare bits set, as the
  // conversion sets them in every pixel it writes.
  const uint32_t spare = desc.palette8 ? 0 : GetMemImgColorFormat(colorType, alpha, 0)->spareMask;
  // A palette image gets 0xffffffff, the value WriteSoftwareRect also leaves for no transparent
  // index.
  const uint32_t key = desc.palette8 ? 0xffffffffu : SoftwareKeyValue(image->transparentColor, colorType) | spare;
  if (CreateMemImg(&image->softImage,
                   {image->width, image->height, -1, key, colorType, desc.palette8, alpha, 0, nullptr}) < 0) {
    LogPrintf(desc.blend ? LOG_BLEND_IMAGE_FAILED : LOG_MEMORY_IMAGE_FAILED);
    // The failed image is freed and zeroed, so IsValidMemImg reports it invalid afterwards.
    FreeFailedMemImg(&image->softImage);
    memset(&image->softImage, 0, sizeof image->softImage);
    return -1;
  }
  // A new graphic is clear (black, its spare bits set), as a new texture
  // is: the pixel block comes from the allocator as it was left.
  FillMemImgRectRaw(&image->softImage, nullptr, spare);
  return 0;
}

// Software mode: a descriptor holding one memory image of width x height.
GraphImageDescriptor* CreateSoftwareDescriptor(const GraphFormatDesc& desc, const GraphCreateSettings* settings,
                                               int width, int height) {
  GraphImageDescriptor* image = AllocDescriptor(desc, settings, width, height, 1);
  if (image == nullptr) return nullptr;
  if (CreateDescriptorMemImg(image) < 0) {
    // MemFree suffices: the descriptor holds no textures and no valid image.
    MemFree(image);
    return nullptr;
  }
  return image;
}

}  // namespace

void GetGraphCreateSettings(GraphCreateSettings* settings) { *settings = CurrentCreateSettings; }
void SetGraphCreateSettings(const GraphCreateSettings* settings) { CurrentCreateSettings = *settings; }

// Registers the graphic handle type with its record size and the record set-up and tear-down
// functions below.
int InitGraphicHandleType() {
  return InitHandleType(HANDLETYPE_GRAPH, sizeof(GraphicHandleRecord), 32768, InitGraphicHandleRecord,
                        TermGraphicRecord, "グラフィック");
}

int TermGraphicHandleType() {
  // Handles go first, so TermGraphicRecord runs for each while the type still exists.
  DeleteAllHandlesOfType(HANDLETYPE_GRAPH, nullptr);
  return TermHandleType(HANDLETYPE_GRAPH);
}

int AllocGraphicHandle() { return CreateHandle(HANDLETYPE_GRAPH, -1); }

int InitGraphicHandleRecord(HandleRecordHeader* record) {
  // -1 marks no dependent handle, as TermGraphicRecord checks.
  reinterpret_cast<GraphicHandleRecord*>(record)->dependentHandle = -1;
  return 0;
}

GraphicHandleRecord* GetGraphicRecord(int handle, int acceptPending) {
  if (handle < 0) return nullptr;
  HandleRecordHeader* header = GetHandleRecordOfType(handle, HANDLETYPE_GRAPH);
  if (header == nullptr) return nullptr;
  // Records with asynchronous loads in flight are hidden unless the caller accepts them; negative
  // handles never match.
  if (!acceptPending && header->asyncLoadCount > 0) return nullptr;
  return reinterpret_cast<GraphicHandleRecord*>(header);
}

int IsGraphicHandleValid(int handle) { return GetGraphicRecord(handle, 0) != nullptr ? 1 : 0; }

int SetGraphicLostFlagPointer(int handle, int* flag) {
  GraphicHandleRecord* record = GetGraphicRecord(handle, 0);
  if (record == nullptr) return -1;
  record->lostFlag = flag;
  // The flag is cleared now and set to 1 when the record is terminated.
  if (flag != nullptr) *flag = 0;
  return 0;
}

int SetGraphInternalFlag(int handle, int flag) {
  GraphicHandleRecord* record = GetGraphicRecord(handle, 0);
  if (record == nullptr) return -1;
  record->internalFlag = flag != 0 ? 1 : 0;
  return 0;
}

int GetGraphicSize(int handle, int* width, int* height) {
  int w, h;
  // Handles -2 and -4 report the draw size, 640 x 480 while it is unset; a handle that is no
  // graphic falls to the shadow-map lookup.
  if (handle == -2 || handle == -4) {
    w = Screen.drawWidth > 0 ? Screen.drawWidth : 640;
    h = Screen.drawHeight > 0 ? Screen.drawHeight : 480;
  } else if (GraphicHandleRecord* record = GetGraphicRecord(handle, 1)) {
    w = record->width;
    h = record->height;
  } else {
    return GetShadowMapSize(handle, width, height);
  }
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = h;
  return 0;
}

int GetGraphTextureSize(int handle, int* width, int* height) {
  GraphicHandleRecord* record = GetGraphicRecord(handle, 1);
  if (record == nullptr) return GetShadowMapSize(handle, width, height);
  int w = record->width, h = record->height;
  // A texture-backed graphic reports the allocated size of its first texture, which can differ
  // from the graphic's size.
  if (record->image != nullptr && record->image->format.textureBacked && record->image->textureCount > 0) {
    w = record->image->textures[0].allocWidth;
    h = record->image->textures[0].allocHeight;
  }
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = h;
  return 0;
}

int DeleteGraphicHandle(int handle, int) { return DeleteHandle(handle); }

// The dependent handle goes first; then the draw-target, destination-blend and Z-buffer references
// to this handle are dropped, and only after that the images and blocks are freed; the lost flag
// is raised last.
int TermGraphicRecord(HandleRecordHeader* header) {
  GraphicHandleRecord* record = reinterpret_cast<GraphicHandleRecord*>(header);
  if (record->dependentHandle != -1) {
    DeleteHandle(record->dependentHandle);
    record->dependentHandle = -1;
  }
  // Drawing that targeted this graphic moves to the front screen.
  if (GetDrawTarget() == header->handle) SetDrawTarget(DRAW_TARGET_FRONT_SCREEN);
  ForgetDrawTargetGraph(header->handle);
  ForgetDestinationBlendGraph(header->handle);
  if (CurrentDrawState.zBufferGraph == header->handle) {
    // Drawing goes back to the default Z buffer before the depth surface goes.
    const int device = DeviceLayer.hardware && HasDirect3DDevice();
    if (device) FlushDrawBatch();
    CurrentDrawState.zBufferGraph = -2;
    if (device) ApplyDepthStencilForDrawTarget();
  }
  if (IsValidMemImg(&record->softImage)) ReleaseMemImg(&record->softImage);
  if (record->image != nullptr) {
    // The shared descriptor is freed only when the last graphic holding it goes; MakeDerivedGraph
    // raises the count for each sharer.
    if (--record->image->refCount <= 0) FreeDescriptor(record->image);
    record->image = nullptr;
  }
  if (record->ownedBlock1 != nullptr) MemFree(record->ownedBlock1);
  if (record->ownedBlock2 != nullptr) MemFree(record->ownedBlock2);
  record->ownedBlock1 = record->ownedBlock2 = nullptr;
  ReleaseGraphSourceBlock(static_cast<GraphSourceBlock*>(record->sourceBlock));
  record->sourceBlock = nullptr;
  if (record->lostFlag != nullptr) *record->lostFlag = 1;
  return 0;
}

// Each texture-backed descriptor loses its textures, has its format rewritten as software mode
// would build it, and gets a memory image of its whole size; -1 if any image or view fails, the
// others still converted.
int ConvertAllGraphsToMemImg() {
  HandleManager& manager = HandleManagers[HANDLETYPE_GRAPH];
  if (!manager.initialized) return 0;
  int result = 0;
  // Each shared descriptor once (the first graphic that shows it), then
  // every graphic's view of it.
  for (int slot = manager.lowestSlot; slot <= manager.highestSlot && slot < manager.maxCount; slot++) {
    GraphicHandleRecord* record = reinterpret_cast<GraphicHandleRecord*>(manager.slots[slot]);
    if (record == nullptr || record->image == nullptr || !record->image->format.textureBacked) continue;
    GraphImageDescriptor* image = record->image;
    // Released while the format still says texture-backed, since ReleaseImageTextures does nothing
    // otherwise.
    ReleaseImageTextures(image);
    // The format a software-mode graphic of these switches has.
    GraphFormatDesc& format = image->format;
    format.textureBacked = format.dxt = format.channelCount = format.floatFlag = 0;
    format.cube = format.managed = format.alphaTest = format.mipCount = 0;
    format.multiSampleType = format.multiSampleQuality = 0;
    format.systemMemory = 1;
    format.drawable = !format.blend;
    // Other depths become 32; CreateDescriptorMemImg would take them as 16-bit.
    if (format.colorBits != 16 && format.colorBits != 32) format.colorBits = 32;
    image->hasDepthSurface = 0;
    image->textureCount = 0;
    if (CreateDescriptorMemImg(image) < 0) result = -1;
  }
  for (int slot = manager.lowestSlot; slot <= manager.highestSlot && slot < manager.maxCount; slot++) {
    GraphicHandleRecord* record = reinterpret_cast<GraphicHandleRecord*>(manager.slots[slot]);
    // Graphics that already have a view are skipped; the others, texture-backed until now, get a
    // sub-image of the new memory image.
    if (record == nullptr || record->image == nullptr || IsValidMemImg(&record->softImage)) continue;
    if (!IsValidMemImg(&record->image->softImage) || BuildGraphDrawInfo(record->header.handle, 0) < 0) result = -1;
  }
  return result;
}

int DeleteInternalGraphs() {
  HandleManager& manager = HandleManagers[HANDLETYPE_GRAPH];
  if (!manager.initialized) return 0;
  for (int slot = 0; slot < manager.maxCount; slot++) {
    GraphicHandleRecord* record = reinterpret_cast<GraphicHandleRecord*>(manager.slots[slot]);
    // Only graphics flagged internal that hold an image are deleted.
    if (record != nullptr && record->internalFlag && record->image != nullptr) DeleteHandle(record->header.handle);
  }
  return 0;
}

// Block kind 3 gives 8; one 16-bit integer channel gives 18; a 32-bit drawable with alpha gives
// 13; a 16-bit non-drawable with alpha test gives 4. A channel count other than 1 or 2 is taken as
// four channels.
int SelectPixelFormatIndex(const GraphFormatDesc* d) {
  if (d->dxt >= 1 && d->dxt <= 5) return 5 + d->dxt;
  const int bpc = d->bitsPerChannel;
  if (d->channelCount == 1) {
    if (d->floatFlag) return (bpc != 0 ? bpc : d->colorBits) >= 32 ? 20 : 19;
    return (bpc != 0 ? bpc : d->colorBits) >= 16 ? 18 : 17;
  }
  if (d->channelCount == 2) {
    if (d->floatFlag) return (bpc != 0 ? bpc >= 32 : d->colorBits >= 64) ? 24 : 23;
    return (bpc != 0 ? bpc >= 16 : d->colorBits >= 32) ? 22 : 21;
  }
  if (d->floatFlag) return (bpc != 0 ? bpc >= 32 : d->colorBits >= 128) ? 16 : 15;
  if (bpc >= 9) return 14;
  const int deep = d->colorBits != 16 ? 1 : 0;
  // Drawables with alpha or alpha test share index 13 at any depth.
  if (d->drawable) return d->alpha || d->alphaTest ? 13 : 11 + deep;
  if (d->alpha) return 2 + deep;
  if (d->alphaTest) return 4 + deep;
  return deep;
}

const ColorFormatRecord* GetColorFormatForPixelFormat(int index) {
  // Null out of range; otherwise the table is built on first use.
  if (index < 0 || index > 24) return nullptr;
  BuildPixelFormats();
  return &PixelFormats[index];
}

const ColorFormatRecord* GetPixelFormatDescriptor(int d3dFormat) {
  if (!D3DFormatsBuilt) {
    for (int i = 0; i < 25; i++) {
      const D3DFormatEntry& e = D3DFormatEntries[i];
      MakeColorFormatFromMasks(&D3DFormats[i], e.bits, e.r, e.g, e.b, e.a, e.channels, e.channelBits, e.floatFlag);
    }
    D3DFormatsBuilt = 1;
  }
  // Null for a code that is not in the table.
  for (int i = 0; i < 25; i++)
    if (D3DFormatEntries[i].code == d3dFormat) return &D3DFormats[i];
  return nullptr;
}

// Only alpha, alpha test, drawable and depth are set, so the index comes from the plain branch.
const ColorFormatRecord* GetColorFormatForTextureDesc(int alpha, int alphaTest, int use32Bit, int drawable) {
  GraphFormatDesc desc;
  memset(&desc, 0, sizeof desc);
  desc.alpha = alpha != 0;
  desc.alphaTest = alphaTest != 0;
  desc.drawable = drawable != 0;
  desc.colorBits = use32Bit ? 32 : 16;
  return GetColorFormatForPixelFormat(SelectPixelFormatIndex(&desc));
}

int GetDeviceFormatForPixelFormat(int index) {
  const DeviceFormatTable& t = DeviceFormats;
  const int table[25] = {t.color16,     t.color32,     t.alpha16,  t.alpha32,       t.alphaTest16,
                         t.alphaTest32, t.dxt[0],      t.dxt[1],   t.dxt[2],        t.dxt[3],
                         t.dxt[4],      t.target16,    t.target32, t.targetAlpha32, t.abgrInt16,
                         t.abgrFloat16, t.abgrFloat32, t.oneInt8,  t.oneInt16,      t.oneFloat16,
                         t.oneFloat32,  t.twoInt8,     t.twoInt16, t.twoFloat16,    t.twoFloat32};
  // 0 for an index out of range or one the device has no format for, which CreateImageTextures
  // reports as no texture format.
  return index >= 0 && index < 25 ? table[index] : 0;
}

const ColorFormatRecord* GetTextureColorFormat(int index) {
  const ColorFormatRecord* format = GetColorFormatForPixelFormat(index);
  // Plain formats come back as they are.
  if (format == nullptr || format->kind == 0) return format;
  // A device without the block format holds the plain format chosen for it.
  static const int BLOCK_FORMATS[5] = {D3DFMT_DXT1, D3DFMT_DXT2, D3DFMT_DXT3, D3DFMT_DXT4, D3DFMT_DXT5};
  const int device = GetDeviceFormatForPixelFormat(index);
  // Kind k stands for DXTk here; when the device keeps the block format, the block layout stands.
  if (device == BLOCK_FORMATS[format->kind - 1]) return format;
  // Otherwise the device's plain format describes the texture, falling back on the block layout
  // when the code is unknown.
  const ColorFormatRecord* plain = GetPixelFormatDescriptor(device);
  return plain != nullptr ? plain : format;
}

int ReleaseImageTextures(GraphImageDescriptor* image) {
  // Software descriptors hold no textures.
  if (image == nullptr || !image->format.textureBacked) return 0;
  for (int i = 0; i < image->textureCount; i++) {
    GraphTextureEntry& e = image->textures[i];
    for (int f = 0; f < 6; f++)
      if (e.faces[f] != nullptr) {
        ReleaseComObject(e.faces[f]);
        e.faces[f] = nullptr;
      }
    if (e.multiSampleSurface != nullptr) ReleaseComObject(e.multiSampleSurface);
    if (e.writeOnlySurface != nullptr) ReleaseComObject(e.writeOnlySurface);
    if (e.texture != nullptr) ReleaseComObject(e.texture);
    if (e.systemTexture != nullptr) ReleaseComObject(e.systemTexture);
    // Pointers are cleared so CreateImageTextures makes the objects again.
    e.multiSampleSurface = e.writeOnlySurface = nullptr;
    e.texture = e.systemTexture = nullptr;
  }
  return 0;
}

MEMIMG* GetGraphicMemImg(GraphicHandleRecord* record) {
  return record != nullptr && IsValidMemImg(&record->softImage) ? &record->softImage : nullptr;
}

// Software mode keeps only depth, palette and blend; hardware mode adds cube, pool, block kind,
// mips, and channel formats for drawables.
void BuildGraphFormatDesc(GraphFormatDesc* out, const GraphCreateSettings* s, const GraphImageShape& shape) {
  const int width = shape.width, height = shape.height, hasAlpha = shape.hasAlpha, palette8 = shape.palette8;
  const int dxtCode = shape.dxtCode, mipCount = shape.mipCount;
  memset(out, 0, sizeof *out);
  out->textureBacked = DeviceLayer.hardware ? 1 : 0;
  out->cube = s->cube != 0;
  out->managed = s->notManaged == 0;
  out->dxt = static_cast<uint8_t>(dxtCode);
  int mips = mipCount;
  // The shape's -1 or 0 defers to the settings: settings -1 build the full chain, 0 one level,
  // anything else its low byte.
  if (mips == -1 || mips == 0) {
    if (s->mipCount == -1) {
      mips = 1;
      // A 256 x 64 image halves 8 times before both sides reach 1, giving 9 levels.
      for (int w = width, h = height; w > 1 || h > 1; mips++) {
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
      }
    } else {
      mips = s->mipCount == 0 ? 1 : (s->mipCount & 255);
    }
  }
  out->mipCount = static_cast<uint8_t>(mips);
  // A drawable is one level outside the managed pool, with the requested sampling; alpha test and
  // blend are not taken.
  if (s->drawable == 1) {
    out->drawable = 1;
    out->alpha = s->drawableAlpha != 0;
    out->managed = 0;
    out->mipCount = 1;
    out->multiSampleType = static_cast<uint8_t>(s->multiSampleType);
    out->multiSampleQuality = static_cast<uint8_t>(s->multiSampleQuality);
  } else {
    out->alpha = hasAlpha != 0;
    out->alphaTest = s->alphaTest != 0;
    out->blend = s->blend != 0;
  }
  const int screenBits = Screen.colorBits != 0 ? Screen.colorBits : 16;
  // Software mode: no block kind, cube, pool, alpha test or mips; the depth comes from the
  // settings or the screen.
  if (!DeviceLayer.hardware) {
    out->dxt = 0;
    out->systemMemory = 1;
    out->colorBits = static_cast<uint8_t>(s->colorBits != 0 ? s->colorBits : screenBits);
    out->channelCount = 0;
    out->drawable = !out->blend;
    out->palette8 = palette8 != 0;
    out->cube = out->managed = out->alphaTest = 0;
    out->mipCount = 0;
    return;
  }
  // In hardware mode an image with alpha defaults to 32 bits.
  out->colorBits = static_cast<uint8_t>(s->colorBits != 0 ? s->colorBits : hasAlpha ? 32 : screenBits);
  // Alpha supersedes alpha test.
  if (out->alpha) out->alphaTest = 0;
  if (out->drawable && s->channelCount != 0) {
    out->channelCount = static_cast<uint8_t>(s->channelCount);
    out->bitsPerChannel = static_cast<uint8_t>(s->bitsPerChannel);
    out->floatFlag = s->floatFlag != 0;
  }
  // A blend graphic is always 32-bit with alpha and never drawable.
  if (out->blend) {
    out->drawable = 0;
    out->alphaTest = 0;
    out->colorBits = 32;
    out->alpha = 1;
  }
}

// Fills in whatever each entry lacks: target surfaces for drawable flat textures, the texture, a
// system-memory twin for unmanaged non-drawable ones, and the level-0 surface of each face.
// Existing objects are kept, so a call after ReleaseImageTextures or a partial failure completes
// the set. 0 with no entries; -1 at the first failure, objects made so far kept.
int CreateImageTextures(GraphImageDescriptor* image, int inJob) {
  if (image == nullptr || image->textureCount == 0) return 0;
  if (!HasDirect3DDevice()) return -1;
  const int format = GetDeviceFormatForPixelFormat(image->pixelFormat);
  if (format == 0) {
    LogPrintf(LOG_NO_TEXTURE_FORMAT);
    return -1;
  }
  // A Direct3D 9Ex device has no managed pool.
  if (HasDirect3D9Ex()) image->format.managed = 0;
  for (int i = 0; i < image->textureCount; i++) {
    GraphTextureEntry& e = image->textures[i];
    const int drawable = image->format.drawable;
    // Render targets never go in the managed pool.
    const int managed = image->format.managed && !drawable;
    const bool cube = image->format.cube != 0;
    if (drawable && !cube && MakeTargetSurfaces(image, e, static_cast<D3DFORMAT>(format), inJob) < 0) return -1;
    // Only a missing texture is made.
    if (e.texture == nullptr) {
      DeviceTextureDesc texture = {};
      texture.width = static_cast<UINT>(e.allocWidth), texture.height = static_cast<UINT>(e.allocHeight);
      texture.levels = static_cast<UINT>(image->mipCount);
      texture.usage = static_cast<DWORD>(drawable ? D3DUSAGE_RENDERTARGET : 0);
      texture.format = static_cast<D3DFORMAT>(format);
      texture.pool = managed ? D3DPOOL_MANAGED : D3DPOOL_DEFAULT;
      HRESULT hr = MakeTexture(cube, texture, &e.texture, inJob);
      if (hr != D3D_OK || e.texture == nullptr) {
        e.texture = nullptr;
        LogPrintf(cube ? LOG_CUBE_TEXTURE_FAILED : LOG_TEXTURE_FAILED);
        return -1;
      }
    }
    // Unmanaged non-drawable textures are written through this dynamic system-memory twin, then
    // copied to the device texture by WritePieceRect.
    if (!drawable && !managed && e.systemTexture == nullptr) {
      const DeviceTextureDesc texture = {static_cast<UINT>(e.allocWidth),    static_cast<UINT>(e.allocHeight),
                                         static_cast<UINT>(image->mipCount), D3DUSAGE_DYNAMIC,
                                         static_cast<D3DFORMAT>(format),     D3DPOOL_SYSTEMMEM};
      HRESULT hr = MakeTexture(cube, texture, &e.systemTexture, inJob);
      if (hr != D3D_OK || e.systemTexture == nullptr) {
        e.systemTexture = nullptr;
        LogPrintf(LOG_MEMORY_TEXTURE_FAILED);
        // The texture goes too, so a retry makes the pair afresh.
        ReleaseComObject(e.texture);
        e.texture = nullptr;
        return -1;
      }
    }
    const int faces = cube ? 6 : 1;
    for (int f = 0; f < faces; f++) {
      // Faces already held are kept.
      if (e.faces[f] != nullptr) continue;
      const HRESULT hr = cube ? GetCubeTextureSurfaceOnMainThread(AsCube(e.texture), static_cast<D3DCUBEMAP_FACES>(f),
                                                                  0, &e.faces[f], inJob)
                              : GetTextureSurfaceLevelOnMainThread(e.texture, 0, &e.faces[f], inJob);
      if (hr != D3D_OK || e.faces[f] == nullptr) {
        e.faces[f] = nullptr;
        LogPrintf(cube ? LOG_CUBE_SURFACE_FAILED : LOG_TEXTURE_SURFACE_FAILED);
        return -1;
      }
      // Drawable faces start cleared to 0.
      if (drawable) ColorFillDeviceSurfaceOnMainThread(e.faces[f], nullptr, 0, inJob);
    }
  }
  return 0;
}

// Splits each side into texture sizes up to the limit and returns how many textures the image
// needs; with entries null only the count comes back, so callers call twice, first to size the
// descriptor and then to fill it. -1 for an empty image or more than 64 textures on a side.
int LayOutGraphTextures(int width, int height, int limit, int squareOnly, GraphTextureEntry* entries) {
  uint16_t across[MAX_TEXTURES_PER_SIDE], down[MAX_TEXTURES_PER_SIDE];
  const int countX = DivideSizeIntoTextureSizes(width, limit, nullptr, 1, GRAPH_TEXTURE_POW2);
  const int countY = DivideSizeIntoTextureSizes(height, limit, nullptr, 1, GRAPH_TEXTURE_POW2);
  // The counts are checked before anything is written into the fixed arrays.
  if (width <= 0 || height <= 0 || countX > MAX_TEXTURES_PER_SIDE || countY > MAX_TEXTURES_PER_SIDE) return -1;
  DivideSizeIntoTextureSizes(width, limit, across, 1, GRAPH_TEXTURE_POW2);
  DivideSizeIntoTextureSizes(height, limit, down, 1, GRAPH_TEXTURE_POW2);
  int count = 0;
  for (int row = 0, y = 0; row < countY; y += down[row++]) {
    for (int column = 0, x = 0; column < countX; x += across[column++]) {
      // A square-only device gets the texture as squares of its shorter
      // side, laid along the longer one; squares past the image are left out.
      int side = 0, stepX = 0, stepY = 0, pieces = 1;
      int w = across[column], h = down[row];
      // A 256 x 64 texture on a square-only device becomes four 64 x 64 squares at x, x + 64, x +
      // 128 and x + 192.
      if (squareOnly && w != h) {
        side = w < h ? w : h;
        stepX = w > h ? side : 0;
        stepY = h > w ? side : 0;
        pieces = (w > h ? w : h) / side;
        w = h = side;
      }
      for (int k = 0; k < pieces; k++) {
        const int px = x + k * stepX, py = y + k * stepY;
        // Squares along one side only move outward, so the first one past the image ends the run.
        if (px >= width || py >= height) break;
        if (entries != nullptr) {
          GraphTextureEntry& e = entries[count];
          e.x = px;
          e.y = py;
          e.allocWidth = w;
          e.allocHeight = h;
          // The used size is the part of the texture the image covers; the rest is padding.
          e.usedWidth = width - px < w ? width - px : w;
          e.usedHeight = height - py < h ? height - py : h;
        }
        count++;
      }
    }
  }
  return count;
}

namespace {

// Whether every texture is filled whole by whole 4 x 4 blocks of the image:
// its area starts on a block, the image covers it, and its sides are whole
// blocks.
bool BlocksFillTextures(const GraphImageDescriptor* image) {
  for (int i = 0; i < image->textureCount; i++) {
    const GraphTextureEntry& e = image->textures[i];
    if (e.x % 4 != 0 || e.y % 4 != 0 || e.allocWidth % 4 != 0 || e.allocHeight % 4 != 0 ||
        e.usedWidth != e.allocWidth || e.usedHeight != e.allocHeight)
      return false;
  }
  return true;
}

// A graphic whose set-up failed back to no image (its descriptor, soft
// image and pieces gone); -1.
int EmptyGraphic(int handle) {
  GraphicHandleRecord* record = GetGraphicRecord(handle, 1);
  if (record == nullptr) return -1;
  if (IsValidMemImg(&record->softImage)) ReleaseMemImg(&record->softImage);
  if (record->image != nullptr && --record->image->refCount <= 0) FreeDescriptor(record->image);
  record->image = nullptr;
  // Size and pieces are cleared, so later calls see a graphic with nothing to draw.
  record->width = record->height = 0;
  record->pieceCount = 0;
  return -1;
}

}  // namespace

// Builds the descriptor for the settings and shape and puts it in the record's place: one memory
// image in software mode, otherwise a texture layout, its textures and the draw pieces. The old
// descriptor is released only once the new one exists; a failure after the swap empties the
// graphic and gives -1.
int SetUpGraphicForImage(const GraphCreateSettings* settings, int handle, const GraphImageShape& shape, int inJob) {
  const int width = shape.width, height = shape.height;
  GraphicHandleRecord* record = GetGraphicRecord(handle, 1);
  if (record == nullptr || width <= 0 || height <= 0) return -1;
  // Hardware mode needs a device before anything is built.
  if (!Screen.graphicsUp || (DeviceLayer.hardware && !HasDirect3DDevice())) return -1;
  GraphFormatDesc desc;
  BuildGraphFormatDesc(&desc, settings, shape);
  if (!DeviceLayer.hardware) {
    GraphImageDescriptor* image = CreateSoftwareDescriptor(desc, settings, width, height);
    if (image == nullptr) return -1;
    if (record->image != nullptr && --record->image->refCount <= 0) FreeDescriptor(record->image);
    record->image = image;
    record->width = width;
    record->height = height;
    record->x = record->y = 0;
    if (BuildGraphDrawInfo(handle, inJob) < 0) return EmptyGraphic(handle);
    return 0;
  }
  int limit = settings->maxTextureSide;
  // The limit is the smaller of the device's texture sides, 2048 when the device reports none, and
  // the caller's limit only where it is positive and smaller.
  int deviceMax = DeviceCaps.maxTextureWidth < DeviceCaps.maxTextureHeight ? DeviceCaps.maxTextureWidth
                                                                           : DeviceCaps.maxTextureHeight;
  if (deviceMax <= 0) deviceMax = 2048;
  if (limit <= 0 || limit > deviceMax) limit = deviceMax;
  const int textures = LayOutGraphTextures(width, height, limit, DeviceCaps.squareOnly, nullptr);
  if (textures < 1) return -1;
  GraphImageDescriptor* image = AllocDescriptor(desc, settings, width, height, textures);
  if (image == nullptr) return -1;
  // Block formats get one level.
  image->mipCount = image->pixelFormat >= 6 && image->pixelFormat <= 10 ? 1 : (desc.mipCount > 0 ? desc.mipCount : 1);
  image->textureCount = textures;
  // Drawables get a depth surface unless the settings ask for none.
  if (desc.drawable && settings->noDepth == 0) {
    image->hasDepthSurface = 1;
    // 24 picks the 24-bit depth format, 32 the 32-bit one, any other value 16.
    image->depthFormat = settings->depthBits == 24 ? 1 : settings->depthBits == 32 ? 2 : 0;
  }
  LayOutGraphTextures(width, height, limit, DeviceCaps.squareOnly, image->textures);
  if (GetTextureColorFormat(image->pixelFormat)->kind != 0 && !BlocksFillTextures(image)) {
    // Blocks go only into textures that the image's blocks fill whole: the
    // image goes, expanded, into plain textures instead.
    image->format.dxt = 0;
    image->pixelFormat = SelectPixelFormatIndex(&image->format);
    // The level count comes back from the desc, the block format having forced one.
    image->mipCount = desc.mipCount > 0 ? desc.mipCount : 1;
  }
  if (record->image != nullptr && --record->image->refCount <= 0) FreeDescriptor(record->image);
  record->image = image;
  record->width = width;
  record->height = height;
  record->x = record->y = 0;
  // A failure here empties the graphic rather than leaving it half built.
  if (CreateImageTextures(image, inJob) < 0 || BuildGraphDrawInfo(handle, inJob) < 0) return EmptyGraphic(handle);
  return 0;
}

// On failure the handle itself is deleted.
int CreateGraphicFromImageData(const GraphCreateSettings* settings, int handle, const GraphImageShape& shape,
                               int inJob) {
  if (SetUpGraphicForImage(settings, handle, shape, inJob) == 0) return 0;
  DeleteHandle(handle);
  return -1;
}

// In software mode the graphic becomes a sub-image of the shared memory image at its rectangle.
// Otherwise each texture overlapping the rectangle gives one piece with u, v from the allocated
// size: a texture at x 256, 256 wide with 44 used, under a graphic at x 200 of width 100, gives a
// piece at x 56, width 44, u from 0 to 44 / 256.
int BuildGraphDrawInfo(int handle, int) {
  GraphicHandleRecord* record = GetGraphicRecord(handle, 1);
  if (record == nullptr || record->image == nullptr) return -1;
  GraphImageDescriptor* image = record->image;
  if (!image->format.textureBacked) {
    if (IsValidMemImg(&record->softImage)) ReleaseMemImg(&record->softImage);
    CreateSubMemImg(&record->softImage, &image->softImage, record->x, record->y, record->width, record->height);
    record->pieceCount = 0;
    return IsValidMemImg(&record->softImage) ? 0 : -1;
  }
  const int left = record->x, top = record->y, right = left + record->width, bottom = top + record->height;
  int count = 0;
  for (int i = 0; i < image->textureCount; i++) {
    const GraphTextureEntry& e = image->textures[i];
    if (e.x < right && e.x + e.usedWidth > left && e.y < bottom && e.y + e.usedHeight > top) count++;
  }
  // Pieces beyond the record's inline ones need a larger record.
  if (count > GRAPH_RECORD_PIECES) {
    const int size = static_cast<int>(sizeof(GraphicHandleRecord) + (count - GRAPH_RECORD_PIECES) * sizeof(GraphPiece));
    if (ResizeHandleRecord(handle, size) < 0) {
      LogPrintf(LOG_DRAW_INFO_MEMORY_FAILED);
      return -1;
    }
    // The record is fetched again, as resizing can move it.
    record = GetGraphicRecord(handle, 1);
  }
  record->pieceCount = 0;
  for (int i = 0; i < image->textureCount; i++) {
    GraphTextureEntry& e = image->textures[i];
    const int x0 = e.x > left ? e.x : left, y0 = e.y > top ? e.y : top;
    const int x1 = e.x + e.usedWidth < right ? e.x + e.usedWidth : right;
    const int y1 = e.y + e.usedHeight < bottom ? e.y + e.usedHeight : bottom;
    // Textures outside the graphic give no piece.
    if (x0 >= x1 || y0 >= y1) continue;
    GraphPiece& p = record->pieces[record->pieceCount++];
    p.x = x0 - left;
    p.y = y0 - top;
    p.texX = x0 - e.x;
    p.texY = y0 - e.y;
    p.width = x1 - x0;
    p.height = y1 - y0;
    const float u0 = static_cast<float>(p.texX) / e.allocWidth, v0 = static_cast<float>(p.texY) / e.allocHeight;
    const float u1 = static_cast<float>(p.texX + p.width) / e.allocWidth;
    const float v1 = static_cast<float>(p.texY + p.height) / e.allocHeight;
    const float gx0 = static_cast<float>(p.x), gy0 = static_cast<float>(p.y);
    const float gx1 = static_cast<float>(p.x + p.width), gy1 = static_cast<float>(p.y + p.height);
    // Four vertices of x, y, u, v: top left, top right, bottom left, bottom right.
    const float corners[16] = {gx0, gy0, u0, v0, gx1, gy0, u1, v0, gx0, gy1, u0, v1, gx1, gy1, u1, v1};
    memcpy(p.corners, corners, sizeof corners);
    p.reserved = 0;
    p.entry = &e;
  }
  return 0;
}

// The destination shares the source's descriptor, its rectangle offset from the source's own, so
// derivations stack. The count rises before the old descriptor is released, so deriving a graphic
// from itself keeps the descriptor alive. Width and height are not clipped here.
int MakeDerivedGraph(int dst, int src, int x, int y, int width, int height, int inJob) {
  GraphicHandleRecord* source = GetGraphicRecord(src, 1);
  GraphicHandleRecord* record = GetGraphicRecord(dst, 1);
  if (source == nullptr || record == nullptr || source->image == nullptr) return -1;
  source->image->refCount++;
  if (record->image != nullptr && --record->image->refCount <= 0) FreeDescriptor(record->image);
  record->image = source->image;
  record->sourceX = source->sourceX + x;
  record->sourceY = source->sourceY + y;
  record->x = source->x + x;
  record->y = source->y + y;
  record->width = width;
  record->height = height;
  return BuildGraphDrawInfo(dst, inJob);
}

namespace {

// Levels 1 and up of a texture made again from level 0: level 0 is read
// into a work buffer and each next level is the previous one halved there
// (power-of-two sides), then written whole. 0 / -1.
// base: level 0 of the texture or cube face, width x height.
int BuildMipChain(const TextureLevel& base, int levels, const ColorFormatRecord* format, int width, int height,
                  int inJob) {
  const char* failed = base.cube ? LOG_CUBE_MIP_LOCK_FAILED : LOG_MIP_LOCK_FAILED;
  const int bytes = format->bytesPerPixel;
  size_t total = 0;
  // Work space for every level, tightly packed: 64 x 32 at 4 bytes with 3 levels takes 8192 + 2048
  // + 512 = 10752 bytes.
  for (int level = 0, w = width, h = height; level < levels; level++) {
    total += static_cast<size_t>(w) * h * bytes;
    w = w > 1 ? w / 2 : 1;
    h = h > 1 ? h / 2 : 1;
  }
  unsigned char* work = static_cast<unsigned char*>(MEM_ALLOC(total));
  if (work == nullptr) {
    LogPrintf(LOG_MIP_WORK_MEMORY_FAILED);
    return -1;
  }
  D3DLOCKED_RECT locked;
  // Level 0 is only read.
  if (LockLevel(base, &locked, nullptr, D3DLOCK_READONLY, inJob) != D3D_OK) {
    LogPrintf(failed);
    MemFree(work);
    return -1;
  }
  // Rows are copied without the pitch, into the packed layout the halving reads.
  for (int row = 0; row < height; row++)
    memcpy(work + static_cast<size_t>(row) * width * bytes,
           static_cast<unsigned char*>(locked.pBits) + row * locked.Pitch, static_cast<size_t>(width) * bytes);
  UnlockLevel(base, inJob);
  int result = 0;
  unsigned char* previous = work;
  for (int level = 1; level < levels && result == 0; level++) {
    // The next level starts right after the current one in the work buffer.
    unsigned char* next = previous + static_cast<size_t>(width) * height * bytes;
    HalveImageForMipLevel(format, next, (width > 1 ? width / 2 : 1) * bytes, previous, width * bytes, 0, 0, 0, 0, width,
                          height);
    width = width > 1 ? width / 2 : 1;
    height = height > 1 ? height / 2 : 1;
    TextureLevel at = base;
    at.level = level;
    // Each level is locked whole and filled row by row at the texture's pitch.
    if (LockLevel(at, &locked, nullptr, 0, inJob) != D3D_OK) {
      LogPrintf(failed);
      result = -1;
      // A failed lock stops the chain; the work buffer is still freed below.
      break;
    }
    for (int row = 0; row < height; row++)
      memcpy(static_cast<unsigned char*>(locked.pBits) + row * locked.Pitch,
             next + static_cast<size_t>(row) * width * bytes, static_cast<size_t>(width) * bytes);
    UnlockLevel(at, inJob);
    previous = next;
  }
  MemFree(work);
  return result;
}

// Level k of an image that carries its own mip chain, each level its own
// size (GetBaseImageLevel).
BaseImageRecord MipLevelOf(const BaseImageRecord& image, int level) {
  // The view covers one level only: its own size, pitch and pixels, and no levels of its own.
  const BaseImageLevel at = GetBaseImageLevel(&image, level);
  BaseImageRecord view = image;
  view.width = at.width;
  view.height = at.height;
  view.pitch = at.pitch;
  view.pixels = static_cast<unsigned char*>(image.pixels) + at.offset;
  view.mipLevelCount = 0;
  return view;
}

bool SameColorFormat(const ColorFormatRecord& a, const ColorFormatRecord& b) {
  return a.kind == b.kind && a.bytesPerPixel == b.bytesPerPixel && a.channelCount == b.channelCount &&
         a.bitsPerChannel == b.bitsPerChannel && a.floatFlag == b.floatFlag && a.redMask == b.redMask &&
         a.greenMask == b.greenMask && a.blueMask == b.blueMask && a.alphaMask == b.alphaMask;
}

// Levels 1 and up of the rectangle (sx, sy, w, h) -> (tx, ty) copied from
// the source's own levels, level k at the rectangle shifted right by k bits
// (a collapsed side widened to 1). 0 / -1.
int CopyOwnMipLevels(const TextureLevel& base, int levels, const ColorFormatRecord* format, const BaseImageRecord& src,
                     const RECT& from, POINT to, int key, uint32_t keyColor, int inJob) {
  for (int level = 1; level < levels; level++) {
    const BaseImageRecord image = MipLevelOf(src, level);
    // Level 2 of (10, 6)-(30, 22) is (2, 1)-(7, 5); at level 3 the rectangle (3, 3)-(4, 4)
    // collapses to (0, 0)-(0, 0) and is widened to (0, 0)-(1, 1).
    RECT rect = {from.left >> level, from.top >> level, from.right >> level, from.bottom >> level};
    if (rect.right <= rect.left) rect.right = rect.left + 1;
    if (rect.bottom <= rect.top) rect.bottom = rect.top + 1;
    if (rect.right > image.width) rect.right = image.width;
    if (rect.bottom > image.height) rect.bottom = image.height;
    // A rectangle that ends up outside the smaller level is skipped.
    if (rect.left >= rect.right || rect.top >= rect.bottom) continue;
    // The destination shifts by the same number of bits.
    const LONG tx = to.x >> level, ty = to.y >> level;
    const RECT lock = {tx, ty, tx + rect.right - rect.left, ty + rect.bottom - rect.top};
    TextureLevel at = base;
    at.level = level;
    D3DLOCKED_RECT locked;
    if (LockLevel(at, &locked, &lock, 0, inJob) != D3D_OK) {
      LogPrintf(base.cube ? LOG_CUBE_MIP_LOCK_FAILED : LOG_MIP_LOCK_FAILED);
      return -1;
    }
    ConvertColorBlt(locked.pBits, locked.Pitch, format, image.pixels, image.pitch, &image.format, nullptr, 0, nullptr,
                    0, 0, &rect, 0, key, keyColor, BLT_REDUCE_NONE, 0, 0, 0, 0);
    UnlockLevel(at, inJob);
  }
  return 0;
}

// Face k of a cube image (its own mip chain follows it); any other image as is.
BaseImageRecord FaceOf(const BaseImageRecord* image, int face) {
  BaseImageRecord view = *image;
  // Faces lie one after another, each with its chain, so face k starts k whole faces in.
  if (image->cubeFlag > 0 && face > 0) {
    view.pixels = static_cast<unsigned char*>(image->pixels) + face * GetBaseImageDataSize(image);
  }
  view.cubeFlag = 0;
  return view;
}

// The blocks of the rectangle (sx, sy, w, h) of an image's top level written
// at (tx, ty) of level 0 of a texture (each face of a cube) of the same
// block format. Block rows lie as the image's level layout has them (whole
// blocks, a partial one counted whole, the pitch not read); the rectangle
// starts on blocks and is whole blocks. 0 / -1 (logged).
int CopyBlocks(const TextureLevel& level0, int kind, const BaseImageRecord* src, const RECT& rect, POINT to,
               int inJob) {
  // Block kind 1 takes 8 bytes per 4 x 4 block, the others 16.
  const int blockBytes = kind == 1 ? 8 : 16;
  // A partial block counts whole: width 10 gives 3 blocks a row, 24 or 48 bytes.
  const int64_t rowBytes = static_cast<int64_t>((src->width + 3) / 4) * blockBytes;
  const int across = (rect.right - rect.left) / 4, down = (rect.bottom - rect.top) / 4;
  const RECT lock = {to.x, to.y, to.x + (rect.right - rect.left), to.y + (rect.bottom - rect.top)};
  // Every cube face gets its blocks from its own face of the image.
  for (int face = 0; face < (level0.cube ? 6 : 1); face++) {
    TextureLevel at = level0;
    at.face = face;
    D3DLOCKED_RECT locked;
    if (LockLevel(at, &locked, &lock, 0, inJob) != D3D_OK) {
      LogPrintf(LOG_TEXTURE_LOCK_FAILED);
      return -1;
    }
    const BaseImageRecord from = FaceOf(src, face);
    // The rectangle's first block: rect.top / 4 block rows down, rect.left / 4 blocks across.
    const unsigned char* first = static_cast<const unsigned char*>(from.pixels) + rect.top / 4 * rowBytes +
                                 static_cast<int64_t>(rect.left / 4) * blockBytes;
    // One block row for each 4 texel rows.
    for (int row = 0; row < down; row++)
      memcpy(static_cast<unsigned char*>(locked.pBits) + row * locked.Pitch, first + row * rowBytes,
             static_cast<size_t>(across) * blockBytes);
    UnlockLevel(at, inJob);
  }
  return 0;
}

// Face `face` of an image (and of its alpha image) converted into locked
// bits at their top left: the rectangle of the face, the key made alpha.
void ConvertFaceInto(const D3DLOCKED_RECT& locked, const ColorFormatRecord* format, const BaseImageRecord* color,
                     const BaseImageRecord* alpha, int face, const RECT& rect, int key, uint32_t keyColor) {
  const BaseImageRecord from = FaceOf(color, face);
  const BaseImageRecord fromAlpha = alpha != nullptr ? FaceOf(alpha, face) : BaseImageRecord{};
  ConvertColorBlt(locked.pBits, locked.Pitch, format, from.pixels, from.pitch, &from.format,
                  alpha != nullptr ? fromAlpha.pixels : nullptr, alpha != nullptr ? fromAlpha.pitch : 0,
                  alpha != nullptr ? &fromAlpha.format : nullptr, 0, 0, &rect, 0, key, keyColor, BLT_REDUCE_NONE, 0, 0,
                  0, 0);
}

// One rectangle for a texture piece: source rectangle (sx, sy, w, h) of the
// image (alpha image optional) to (tx, ty) of the texture, keyed with
// applyKey.
struct PieceWrite {
  const BaseImageRecord* src;
  const BaseImageRecord* alpha;
  int sx, sy, w, h;
  int tx, ty;
  int applyKey;
};

// Writes the rectangle into the piece's texture; a rectangle ending one
// texel short of a larger texture's right or bottom edge (or anywhere inside
// it) repeats its last column / row.
// Bounds, in texture coordinates, of the texels with alpha bits set in a
// locked area (left and top: where the area lies); empty when none.
RECT FindVisibleTexels(const D3DLOCKED_RECT& locked, const RECT& area, int bytes, uint32_t alphaMask) {
  // Starts inverted so the first visible texel sets every edge: for a 64 x 64 area, left 64 and
  // right 0.
  RECT found = {area.right, area.bottom, area.left, area.top};
  const int w = area.right - area.left, h = area.bottom - area.top;
  for (int y = 0; y < h; y++) {
    const unsigned char* row = static_cast<const unsigned char*>(locked.pBits) + y * locked.Pitch;
    int first = -1, last = -1;
    for (int x = 0; x < w; x++) {
      uint32_t pixel = 0;
      // Texels are read a pixel's bytes at a time; NoteVisibleTexels passes nothing wider than 4.
      memcpy(&pixel, row + x * bytes, bytes);
      if (pixel & alphaMask) {
        if (first < 0) first = x;
        last = x;
      }
    }
    if (first < 0) continue;
    found.left = first + area.left < found.left ? first + area.left : found.left;
    found.right = last + area.left + 1 > found.right ? last + area.left + 1 : found.right;
    found.top = y + area.top < found.top ? y + area.top : found.top;
    // Rows go top to bottom, so the last row with a visible texel sets the bottom.
    found.bottom = y + area.top + 1;
  }
  // No visible texel gives an empty rectangle.
  if (found.right <= found.left) found = RECT{0, 0, 0, 0};
  return found;
}

// Keeps the entry's visible texels after a locked write of `area`: a write
// over the whole used area sets them, a smaller one adds to known ones.
void NoteVisibleTexels(GraphTextureEntry& e, const ColorFormatRecord* format, int mipCount,
                       const D3DLOCKED_RECT& locked, const RECT& area) {
  // Tracking is kept only for single-level formats with alpha of at most 4 bytes; anything else
  // marks it unknown.
  if (format->alphaWidth == 0 || format->bytesPerPixel > 4 || mipCount >= 2) {
    e.visibleKnown = 0;
    return;
  }
  const bool whole = area.left == 0 && area.top == 0 && area.right >= e.usedWidth && area.bottom >= e.usedHeight;
  // A partial write cannot establish the bounds, so unknown stays unknown.
  if (!whole && !e.visibleKnown) return;
  const RECT found = FindVisibleTexels(locked, area, format->bytesPerPixel, format->alphaMask);
  // A whole write or an empty known rectangle takes the new bounds; otherwise they widen.
  if (whole || e.visible.right <= e.visible.left) {
    e.visible = found;
  } else if (found.right > found.left) {
    e.visible = {found.left < e.visible.left ? found.left : e.visible.left,
                 found.top < e.visible.top ? found.top : e.visible.top,
                 found.right > e.visible.right ? found.right : e.visible.right,
                 found.bottom > e.visible.bottom ? found.bottom : e.visible.bottom};
  }
  e.visibleKnown = 1;
}

// Non-block formats are converted face by face into level 0 with the edge repeats, then the higher
// levels are copied from the source's own levels or rebuilt; block formats are copied block for
// block. Unmanaged textures go through the system-memory twin, copied to the device texture at the
// end.
int WritePieceRect(GraphImageDescriptor* image, GraphTextureEntry& e, const PieceWrite& piece, int inJob) {
  const BaseImageRecord* src = piece.src;
  const BaseImageRecord* alpha = piece.alpha;
  const int sx = piece.sx, sy = piece.sy, w = piece.w, h = piece.h, tx = piece.tx, ty = piece.ty;
  const int applyKey = piece.applyKey;
  const ColorFormatRecord* format = GetTextureColorFormat(image->pixelFormat);
  // A write ending inside the texture locks one more column or row for the repeat: tx 0 and w 100
  // in a 128-wide texture lock 101 columns, and column 100 repeats column 99.
  const int extendX = tx + w < e.allocWidth ? 1 : 0;
  const int extendY = ty + h < e.allocHeight ? 1 : 0;
  // Managed textures are locked themselves, others through their twin, which a drawable lacks.
  IDirect3DTexture9* target = image->format.managed ? e.texture : e.systemTexture;
  const bool cube = image->format.cube != 0;
  if (format->kind != 0) {
    // Blocks go in as they are: an image of the same block format, a
    // rectangle on whole blocks of image and texture (block textures are
    // made only where whole blocks fill them).
    const bool onBlocks = sx % 4 == 0 && sy % 4 == 0 && tx % 4 == 0 && ty % 4 == 0 && w % 4 == 0 && h % 4 == 0;
    if (src->format.kind != format->kind || alpha != nullptr || !onBlocks || target == nullptr) {
      LogPrintf(LOG_DXT_TRANSFER);
      return -1;
    }
    e.visibleKnown = 0;
    const TextureLevel level0 = {target, cube, 0, 0};
    // Blocks go into level 0 only.
    if (CopyBlocks(level0, format->kind, src, RECT{sx, sy, sx + w, sy + h}, POINT{tx, ty}, inJob) < 0) return -1;
    if (!image->format.managed && UpdateDeviceTextureOnMainThread(e.systemTexture, e.texture, inJob) != D3D_OK)
      return -1;
    return 0;
  }
  if (target == nullptr) {
    // A render target in the default pool has no lockable texture.
    LogPrintf(LOG_TEXTURE_LOCK_FAILED);
    return -1;
  }
  const RECT lock = {tx, ty, tx + w + extendX, ty + h + extendY};
  const RECT rect = {sx, sy, sx + w, sy + h};
  // The key becomes alpha only when the format has alpha and no alpha image supplies it.
  const int key = applyKey && format->alphaWidth != 0 && alpha == nullptr;
  const int bytes = format->bytesPerPixel;
  for (int face = 0; face < (cube ? 6 : 1); face++) {
    const TextureLevel level0 = {target, cube, face, 0};
    D3DLOCKED_RECT locked;
    if (LockLevel(level0, &locked, &lock, 0, inJob) != D3D_OK) {
      LogPrintf(LOG_TEXTURE_LOCK_FAILED);
      return -1;
    }
    ConvertFaceInto(locked, format, src, alpha, face, rect, key, image->transparentColor);
    // The converted texels start at the lock's top left.
    unsigned char* bits = static_cast<unsigned char*>(locked.pBits);
    if (extendX)
      for (int row = 0; row < h; row++) {
        unsigned char* line = bits + row * locked.Pitch;
        memcpy(line + w * bytes, line + (w - 1) * bytes, bytes);
      }
    // The extra row includes the extra column, so the corner repeats too.
    if (extendY) memcpy(bits + h * locked.Pitch, bits + (h - 1) * locked.Pitch, (w + extendX) * bytes);
    if (cube) e.visibleKnown = 0;
    else NoteVisibleTexels(e, format, image->mipCount, locked, lock);
    UnlockLevel(level0, inJob);
    // A single-level texture is done with this face.
    if (image->mipCount < 2) continue;
    // A source holding the texture's levels in its format gives them as they are.
    const bool ownLevels = alpha == nullptr && src->mipLevelCount >= image->mipCount &&
                           SameColorFormat(src->format, *format);
    const int levels = ownLevels ? CopyOwnMipLevels(level0, image->mipCount, format, FaceOf(src, face), rect,
                                                    POINT{tx, ty}, key, image->transparentColor, inJob)
                                 : BuildMipChain(level0, image->mipCount, format, e.allocWidth, e.allocHeight, inJob);
    if (levels < 0) return -1;
  }
  // The twin is copied to the device texture once, after every face.
  if (!image->format.managed && UpdateDeviceTextureOnMainThread(e.systemTexture, e.texture, inJob) != D3D_OK) return -1;
  return 0;
}

// Software mode: the rectangle written into the descriptor's memory image
// at (left, top) of the shared image, clipped to the graphic (or to the
// whole image); a palette image then takes as transparent index the first
// palette entry equal to the transparent colour, else none.
// dest: the destination rectangle in the shared image.
void WriteSoftwareRect(GraphicHandleRecord* record, const BaseImageRecord* color, const BaseImageRecord* alpha,
                       const RECT* src, const RECT& dest, int wholeDescriptor) {
  const int left = dest.left, top = dest.top, w = dest.right - dest.left, h = dest.bottom - dest.top;
  GraphImageDescriptor* desc = record->image;
  MEMIMG* target = &desc->softImage;
  // Clipped to the graphic's rectangle in the shared image, or to the whole image with
  // wholeDescriptor.
  const RECT area = wholeDescriptor ? RECT{0, 0, desc->width, desc->height}
                                    : RECT{record->x, record->y, record->x + record->width, record->y + record->height};
  const int x0 = left > area.left ? left : area.left, y0 = top > area.top ? top : area.top;
  const int x1 = left + w < area.right ? left + w : area.right, y1 = top + h < area.bottom ? top + h : area.bottom;
  if (x0 >= x1 || y0 >= y1 || !IsValidMemImg(target)) return;
  // The source corner moves by as much as the clip moved the destination.
  WriteBaseImageToMemImg(color, alpha, target, {src->left + x0 - left, src->top + y0 - top, x1 - x0, y1 - y0, x0, y0},
                         0);
  MemImgHeader* header = target->header;
  const uint32_t spare = header->colorFormat->spareMask;
  if (!header->palettised && !header->alphaFlag && spare == 0xff000000u) {
    // A source of the same layout is copied with its own fourth byte; every
    // pixel carries the spare byte, as the transparent value does.
    for (int y = y0; y < y1; y++) {
      uint32_t* row = reinterpret_cast<uint32_t*>(target->pixels + static_cast<size_t>(header->pitch) * y);
      for (int x = x0; x < x1; x++) row[x] |= spare;
    }
    InvalidateMemImgDerivedData(target);
    // Derived data is dropped; run data is rebuilt only after a write of the whole image.
    if (header->runStream != nullptr && x1 - x0 == desc->width && y1 - y0 == desc->height) {
      header->runDataValid = 1;
      BuildMemImgRunData(target);
    }
  }
  if (!header->palettised) return;
  const uint32_t key = SoftwareKeyValue(desc->transparentColor, header->colorType);
  // No transparent index unless a palette entry equals the key; the first match wins.
  header->transparentColor = 0xffffffffu;
  for (int i = 0; i < 256; i++) {
    uint32_t entry = 0;
    if (header->colorType == MEMIMG_COLOR_16) {
      uint16_t word;
      memcpy(&word, header->palette + 2 * i, 2);
      entry = word;
    } else {
      memcpy(&entry, header->palette + 4 * i, 4);
      entry &= 0xffffff;
    }
    if (entry == key) {
      header->transparentColor = static_cast<uint32_t>(i);
      break;
    }
  }
}

}  // namespace

namespace {

// A render target's texture cannot be locked: the rectangle (sx, sy, w, h)
// of the image is converted into a system-memory plain surface of w x h in
// the texture's format, one per face. 0 / -1 (logged; made surfaces stay in
// `plain` for the caller to release).
int FillTransferSurfaces(const GraphImageDescriptor* desc, const BaseImageRecord* color, const BaseImageRecord* alpha,
                         const RECT& rect, int applyKey, IDirect3DSurface9* plain[6], int inJob) {
  const ColorFormatRecord* format = GetTextureColorFormat(desc->pixelFormat);
  const D3DFORMAT d3dFormat = static_cast<D3DFORMAT>(GetDeviceFormatForPixelFormat(desc->pixelFormat));
  // The surfaces hold just the rectangle, so UpdateDrawableTexture addresses them from its corner.
  const UINT w = static_cast<UINT>(rect.right - rect.left), h = static_cast<UINT>(rect.bottom - rect.top);
  const int key = applyKey && format->alphaWidth != 0 && alpha == nullptr;
  for (int face = 0; face < (desc->format.cube ? 6 : 1); face++) {
    D3DLOCKED_RECT locked;
    // A surface made but not locked stays in plain, which the caller releases.
    if (CreateDeviceOffscreenPlainSurfaceOnMainThread(w, h, d3dFormat, D3DPOOL_SYSTEMMEM, &plain[face], nullptr,
                                                      inJob) != D3D_OK ||
        plain[face] == nullptr || LockSurfaceRectOnMainThread(plain[face], &locked, nullptr, 0, inJob) != D3D_OK) {
      LogPrintf(LOG_TRANSFER_SURFACE_FAILED);
      return -1;
    }
    ConvertFaceInto(locked, format, color, alpha, face, rect, key, desc->transparentColor);
    UnlockSurfaceRectOnMainThread(plain[face], inJob);
  }
  return 0;
}

// The part `part` of the plain surfaces into each face of the texture at
// `at`. 0 / -1 (logged).
int UpdateDrawableTexture(const GraphImageDescriptor* desc, GraphTextureEntry& e, IDirect3DSurface9* const plain[6],
                          const RECT& part, POINT at, int inJob) {
  // Written through the device, the texels are not scanned, so the visible bounds become unknown.
  e.visibleKnown = 0;
  for (int face = 0; face < (desc->format.cube ? 6 : 1); face++) {
    if (e.faces[face] == nullptr ||
        UpdateDeviceSurfaceOnMainThread(plain[face], &part, e.faces[face], &at, inJob) != D3D_OK) {
      LogPrintf(LOG_DRAWABLE_TRANSFER_FAILED);
      return -1;
    }
  }
  return 0;
}

}  // namespace

// Copies a rectangle of a base image, with an optional alpha image, into a graphic: clipped to the
// image, then to the shared image, block images expanded where needed. Software graphics get their
// memory image written, drawable ones go through system-memory surfaces and device updates, the
// rest through WritePieceRect for each overlapping texture. 0 with nothing to write; -1 at the
// first failure.
int TransferImageToGraphTexture(const GraphTransfer& transfer, int inJob) {
  const BaseImageRecord* image = transfer.image;
  const BaseImageRecord* alphaImage = transfer.alphaImage;
  const int handle = transfer.handle;
  const int applyTransparent = transfer.applyTransparent, wholeDescriptor = transfer.wholeDescriptor;
  GraphicHandleRecord* record = GetGraphicRecord(handle, 1);
  if (record == nullptr || record->image == nullptr || transfer.src == nullptr || image == nullptr) return -1;
  const bool software = !record->image->format.textureBacked;
  // Software graphics need only the screen; texture-backed ones the device as well.
  if (software ? !Screen.graphicsUp : !GraphicsReady()) return -1;
  const BaseImageRecord* alpha = alphaImage != nullptr && alphaImage->pixels != nullptr ? alphaImage : nullptr;
  // Only what lies inside the image (and its alpha image) is read; the
  // destination moves with a clipped left or top edge.
  RECT clipped = *transfer.src;
  int64_t destX = transfer.destX, destY = transfer.destY;
  const int limitW = alpha != nullptr && alpha->width < image->width ? alpha->width : image->width;
  const int limitH = alpha != nullptr && alpha->height < image->height ? alpha->height : image->height;
  // A source left edge of -5 with destX 10 becomes 0 and 15: the destination moves with the clip.
  if (clipped.left < 0) destX -= clipped.left, clipped.left = 0;
  if (clipped.top < 0) destY -= clipped.top, clipped.top = 0;
  if (clipped.right > limitW) clipped.right = limitW;
  if (clipped.bottom > limitH) clipped.bottom = limitH;
  // Nothing of the rectangle lies in the image: success with nothing written.
  if (clipped.right <= clipped.left || clipped.bottom <= clipped.top) return 0;
  // A cube image goes only into a cube graphic, a flat one only into a flat one.
  if ((image->cubeFlag > 0) != (record->image->format.cube != 0)) return -1;
  // A caller's record whose rows would be walked past the int range.
  const BaseImageRecord* parts[2] = {image, alpha};
  for (const BaseImageRecord* part : parts)
    if (part != nullptr && CheckBaseImageLayout(part) != 0) return -1;
  GraphImageDescriptor* desc = record->image;
  // The destination rectangle in the shared image, cut in 64 bits to the
  // shared image (nothing outside it is written), the source moved with it:
  // every position and edge below then lies within the shared image.
  int64_t destLeft = (wholeDescriptor ? 0 : record->x) + destX, destTop = (wholeDescriptor ? 0 : record->y) + destY;
  int64_t sx = clipped.left, sy = clipped.top, sw = clipped.right - sx, sh = clipped.bottom - sy;
  // A destination left of -3 moves the source right by 3 and narrows it by 3.
  if (destLeft < 0) sx -= destLeft, sw += destLeft, destLeft = 0;
  if (destTop < 0) sy -= destTop, sh += destTop, destTop = 0;
  // The right and bottom are cut to the shared image.
  if (sw > desc->width - destLeft) sw = desc->width - destLeft;
  if (sh > desc->height - destTop) sh = desc->height - destTop;
  if (sw <= 0 || sh <= 0) return 0;
  clipped = {static_cast<LONG>(sx), static_cast<LONG>(sy), static_cast<LONG>(sx + sw), static_cast<LONG>(sy + sh)};
  const RECT* src = &clipped;
  const int w = static_cast<int>(sw), h = static_cast<int>(sh);
  // Pending batched drawing goes out before the textures change.
  FlushVertexBatch(1);
  // A block-compressed image (colour or alpha) goes in expanded, into a block
  // of the transfer's own, unless the textures hold its block format.
  BaseImageRecord expanded = {}, expandedAlpha = {};
  const BaseImageRecord* color = image;
  int result = 0;
  // Expanded in software mode or when the textures hold another format.
  if (color->format.kind != 0 &&
      (software || GetTextureColorFormat(record->image->pixelFormat)->kind != color->format.kind)) {
    if (ExpandCompressedBaseImageTo(color, &expanded) < 0) {
      LogPrintf(LOG_STANDARD_IMAGE_MEMORY_FAILED);
      return -1;
    }
    color = &expanded;
  }
  // An alpha image is expanded whenever it is block-compressed.
  if (alpha != nullptr && alpha->format.kind != 0) {
    if (ExpandCompressedBaseImageTo(alpha, &expandedAlpha) < 0) {
      ReleaseBaseImage(&expanded);
      LogPrintf(LOG_STANDARD_IMAGE_MEMORY_FAILED);
      return -1;
    }
    alpha = &expandedAlpha;
  }
  const int left = static_cast<int>(destLeft), top = static_cast<int>(destTop);
  // Software descriptors have no texture entries, so the loop below does nothing for them.
  if (software) WriteSoftwareRect(record, color, alpha, src, RECT{left, top, left + w, top + h}, wholeDescriptor);
  IDirect3DSurface9* plain[6] = {};
  const bool drawable = !software && desc->format.drawable;
  if (drawable) {
    result = FillTransferSurfaces(desc, color, alpha, *src, applyTransparent, plain, inJob);
    if (!inJob) EndDrawScene();
  }
  // Stops at the first failing texture.
  for (int i = 0; i < desc->textureCount && result == 0; i++) {
    GraphTextureEntry& e = desc->textures[i];
    // The written rectangle cut to the texture's used area.
    int x0 = e.x > left ? e.x : left, y0 = e.y > top ? e.y : top;
    int x1 = e.x + e.usedWidth < left + w ? e.x + e.usedWidth : left + w;
    int y1 = e.y + e.usedHeight < top + h ? e.y + e.usedHeight : top + h;
    if (!wholeDescriptor) {
      // Only the graphic's own rectangle.
      x0 = x0 > record->x ? x0 : record->x;
      y0 = y0 > record->y ? y0 : record->y;
      x1 = x1 < record->x + record->width ? x1 : record->x + record->width;
      y1 = y1 < record->y + record->height ? y1 : record->y + record->height;
    }
    if (x0 >= x1 || y0 >= y1) continue;
    if (drawable) {
      // The part in the plain surfaces, whose origin is the destination's corner, and the point in
      // texture texels.
      const RECT part = {x0 - left, y0 - top, x1 - left, y1 - top};
      result = UpdateDrawableTexture(desc, e, plain, part, POINT{x0 - e.x, y0 - e.y}, inJob);
      continue;
    }
    // The source moves by as much as the cut moved the destination.
    const PieceWrite piece = {color,    alpha,    src->left + x0 - left, src->top + y0 - top, x1 - x0, y1 - y0,
                              x0 - e.x, y0 - e.y, applyTransparent};
    result = WritePieceRect(desc, e, piece, inJob);
  }
  // Surfaces and expanded blocks are released whatever the result.
  for (IDirect3DSurface9* surface : plain)
    if (surface != nullptr) ReleaseComObjectOnMainThread(surface, inJob);
  ReleaseBaseImage(&expanded);
  ReleaseBaseImage(&expandedAlpha);
  return result;
}
