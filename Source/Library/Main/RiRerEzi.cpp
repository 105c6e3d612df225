// Software images (MEMIMG): records, shared headers, built-in colour
// formats, views, raw fill, the software draw state and its mask ramp,
// writing base images in (with run data and premultiplied copy) and the
// plain transfer between images.
// Threads: main thread only, no locks (the built-in colour formats are built
// on first use without a lock). Platform: none beyond the colour-converting
// blit of the image layer.
#include "RiRerEzi.h"

#include <stdint.h>
#include <string.h>

#include "RaRadaraLog.h"
#include "VuViderezaMath.h"
#include "ZiDezaru.h"

// Shared software draw settings: the default colour type for new images, the draw area, the blend
// mode and parameter, the brightness and the mask alpha ramp.
MemImgDrawStateRecord MemImgDrawState;

namespace {

// [colour type 0/1][alpha][palettised], then types 2 and 3.
ColorFormatRecord BuiltInFormats[10];
// Set once a slot's format has been built; built slots are never rebuilt.
int BuiltInFormatBuilt[10];

const char LOG_MEMIMG_TOO_LARGE[] = "ソフトウエアイメージのサイズが大きすぎます( %d x %d )";

// The largest pixel block of an image: its bytes and their offsets fit an int.
const int64_t kMaxMemImgBytes = 0x7fffffffLL - 0x1000;

// Bytes per stored pixel. Palettised images use 1. The 16-bit type with alpha widens to 4 so the
// alpha byte sits beside the 565 colour. Otherwise types 0..3 use 2, 4, 1, 2. colorType must
// already be in 0..3.
int BytesPerPixelFor(int colorType, int palettised, int alphaFlag) {
  if (palettised) return 1;
  if (colorType == MEMIMG_COLOR_16 && alphaFlag) return 4;
  static const int PIXEL_BYTES[4] = {2, 4, 1, 2};
  return PIXEL_BYTES[colorType];
}

// Whether the pixel block of that description has a size an int can hold.
bool MemImgBytesFit(const MemImgDesc& desc) {
  // Flags are normalised the same way CreateMemImg does, so the check sizes the block that will
  // actually be allocated.
  int palettised = desc.palettised ? 1 : 0, alphaFlag = desc.alphaFlag ? 1 : 0;
  if (desc.colorType >= 2) palettised = alphaFlag = 0;
  if (palettised) alphaFlag = 0;
  const int64_t line = static_cast<int64_t>(BytesPerPixelFor(desc.colorType, palettised, alphaFlag)) * desc.width;
  // -1 asks for the line rounded up to 16 bytes: 100 pixels of 2 bytes give 200, padded to 208.
  const int64_t pitch = desc.pitch == -1 ? (line + 15) & ~static_cast<int64_t>(15) : desc.pitch;
  // A run-stream row is width + 5 bytes and is checked too, since CreateMemImg may allocate that
  // block.
  const int64_t runLine = static_cast<int64_t>(desc.width) + 5;
  const int64_t widest = pitch > runLine ? pitch : runLine;
  // Both one row and the whole block must fit the limit. With int sides, the 64-bit product cannot
  // wrap.
  return widest <= kMaxMemImgBytes && widest * desc.height <= kMaxMemImgBytes;
}

void FreeHeaderBlocks(MemImgHeader* header) {
  // Caller-supplied pixels are never freed here.
  if (!header->callerOwnedPixels && header->pixelBlock != nullptr) MemFree(header->pixelBlock);
  if (header->premultiplied != nullptr) MemFree(header->premultiplied);
  if (header->runStream != nullptr) MemFree(header->runStream);
  if (header->palette != nullptr) MemFree(header->palette);
  header->pixelBlock = header->premultiplied = header->runStream = nullptr;
  // The second palette lives inside the first palette's block, so it is only cleared, never freed.
  header->palette = header->secondPalette = nullptr;
}

}  // namespace

// Builds each combination's format once and returns the same shared record afterwards. Slots for
// types 0 and 1 are type × 4 + alpha × 2 + palettised, so 32-bit with alpha is slot 6. Type 2 is
// slot 8 and type 3 is slot 9. Out-of-range types get null.
const ColorFormatRecord* GetMemImgColorFormat(int colorType, int alphaFlag, int palettised) {
  if (colorType < 0 || colorType > 3) return nullptr;
  int slot;
  if (colorType <= 1) slot = colorType * 4 + (alphaFlag ? 2 : 0) + (palettised ? 1 : 0);
  else slot = 8 + (colorType - 2);
  ColorFormatRecord* format = &BuiltInFormats[slot];
  if (BuiltInFormatBuilt[slot]) return format;
  memset(format, 0, sizeof(*format));
  if (colorType == MEMIMG_COLOR_16) {
    // The 16-bit layout is 565 colour, plus an 8-bit alpha in bits 16–23 of a 32-bit pixel when
    // alpha is on. Palettised formats are 8 bits per pixel.
    MakeColorFormatFromMasks(format, palettised ? 8 : (alphaFlag ? 32 : 16), 0xF800, 0x07E0, 0x001F,
                             alphaFlag ? 0x00FF0000u : 0, 0, 0, 0);
  } else if (colorType == MEMIMG_COLOR_32) {
    MakeColorFormatFromMasks(format, palettised ? 8 : 32, 0x00FF0000u, 0x0000FF00u, 0x000000FFu,
                             alphaFlag ? 0xFF000000u : 0, 0, 0, 0);
  } else {
    // Types 2 and 3 are single-channel: every channel mask names the same 8 or 16 bits.
    int bits = colorType == MEMIMG_COLOR_8_CHANNEL ? 8 : 16;
    uint32_t mask = colorType == MEMIMG_COLOR_8_CHANNEL ? 0xFFu : 0xFFFFu;
    format->kind = 0;
    format->bytesPerPixel = static_cast<uint8_t>(bits / 8);
    format->bitsPerPixel = static_cast<uint8_t>(bits);
    format->redWidth = format->greenWidth = format->blueWidth = format->alphaWidth = static_cast<uint8_t>(bits);
    format->redMask = format->greenMask = format->blueMask = format->alphaMask = mask;
    format->spareMask = 0;
  }
  BuiltInFormatBuilt[slot] = 1;
  return format;
}

// Incremented atomically by every creation; each creation stores the new value as its header's
// write mark.
volatile LONG MemImgWriteCount = 0;

int CreateMemImg(MEMIMG* image, const MemImgDesc& desc) {
  const int width = desc.width, height = desc.height, pitch = desc.pitch, colorType = desc.colorType;
  const uint32_t transparentColor = desc.transparentColor;
  int palettised = desc.palettised, alphaFlag = desc.alphaFlag;
  const int workBlocks = desc.workBlocks;
  void* callerPixels = desc.callerPixels;
  // An image that is already valid is refused, so creation never overwrites a live record; it must
  // be released first.
  if (image->magic == MEMIMG_MAGIC) return -1;
  if (colorType < 0 || colorType > 3 || width <= 0 || height <= 0) return -1;
  if (!MemImgBytesFit(desc)) {
    LogPrintf(LOG_MEMIMG_TOO_LARGE, width, height);
    return -1;
  }
  // A header left by a failed attempt is reused, together with any work blocks it already holds.
  MemImgHeader* header = image->header;
  if (header == nullptr) {
    header = static_cast<MemImgHeader*>(MEM_ALLOC_ZEROED(sizeof(MemImgHeader)));
    if (header == nullptr) return -1;
    image->header = header;
  }
  // Types 2 and 3 never palettise or carry alpha, and a palettised image drops alpha. Both flags
  // end up as 0 or 1.
  if (colorType >= 2) palettised = alphaFlag = 0;
  if (palettised) alphaFlag = 0;
  palettised = palettised ? 1 : 0;
  alphaFlag = alphaFlag ? 1 : 0;
  // The new image holds the only reference; views add more.
  header->referenceCount = 1;
  header->width = width;
  header->height = height;
  header->transparentColor = transparentColor;
  header->colorType = colorType;
  header->palettised = palettised;
  header->alphaFlag = alphaFlag;
  header->premultipliedValid = 0;
  header->runDataValid = 0;
  header->visibleValid = 0;
  header->writeMark = static_cast<uint32_t>(InterlockedIncrement(&MemImgWriteCount));
  if (palettised) {
    if (header->palette == nullptr) {
      // 2048 bytes: the palette occupies the first 1024 and the second palette starts at +1024.
      // Each half has room for 256 four-byte entries.
      header->palette = static_cast<uint8_t*>(MEM_ALLOC_ZEROED(2048));
      if (header->palette == nullptr) return -1;
    }
    header->secondPalette = header->palette + 1024;
  } else {
    if (header->palette != nullptr) MemFree(header->palette);
    header->palette = header->secondPalette = nullptr;
  }
  int bytes = BytesPerPixelFor(colorType, palettised, alphaFlag);
  int lineBytes = bytes * width;
  int actualPitch = pitch == -1 ? (lineBytes + 15) & ~15 : pitch;
  int length = pitch == -1 ? lineBytes : pitch;
  // k is the smallest power of two at least the line length, and pitchShift is k only when the
  // pitch equals 2^k. Width 64 at 4 bytes gives pitch 256 and shift 8. Width 100 at 2 bytes gives
  // pitch 208 against 256, so -1.
  int k = 0;
  while ((1 << k) < length && k < 30) k++;
  header->pitch = actualPitch;
  header->pitchShift = actualPitch == (1 << k) ? k : -1;
  header->colorFormat = GetMemImgColorFormat(colorType, alphaFlag, palettised);
  // A retried creation drops the block an earlier attempt took.
  if (header->pixelBlock != nullptr && !header->callerOwnedPixels) MemFree(header->pixelBlock);
  header->pixelBlock = nullptr;
  // Caller pixels are used in place and marked so that FreeHeaderBlocks leaves them alone.
  if (callerPixels != nullptr) {
    header->pixelBlock = static_cast<uint8_t*>(callerPixels);
    header->callerOwnedPixels = 1;
  } else {
    header->callerOwnedPixels = 0;
    header->pixelBlock = static_cast<uint8_t*>(
        MEM_ALLOC(static_cast<size_t>(actualPitch) * static_cast<size_t>(height)));
    // A failure from here on returns with the header attached but no magic set; FreeFailedMemImg
    // frees such a record.
    if (header->pixelBlock == nullptr) return -1;
  }
  // The premultiplied copy is allocated only with alpha. The run stream is allocated for every
  // type except the 8-bit channel type. A row yields at most width runs plus an end byte, which
  // fits within the width + 5 bytes allotted.
  if (workBlocks) {
    if (alphaFlag && header->premultiplied == nullptr) {
      header->premultiplied = static_cast<uint8_t*>(
          MEM_ALLOC(static_cast<size_t>(actualPitch) * static_cast<size_t>(height)));
      if (header->premultiplied == nullptr) return -1;
    }
    if (colorType != MEMIMG_COLOR_8_CHANNEL && header->runStream == nullptr) {
      header->runStream = static_cast<uint8_t*>(
          MEM_ALLOC(static_cast<size_t>(width + 5) * static_cast<size_t>(height)));
      if (header->runStream == nullptr) return -1;
    }
  }
  // The magic is written last, so only a fully built image counts as valid.
  image->magic = MEMIMG_MAGIC;
  image->width = width;
  image->height = height;
  image->pixels = header->pixelBlock;
  image->premultipliedPixels = header->premultiplied;
  return 0;
}

int CreateMemImgOfColorType(MEMIMG* image, int width, int height, int colorType) {
  // Zeroed first so the record passes the already-valid check and gets a new header.
  memset(image, 0, sizeof(*image));
  // -1 picks the draw state's default type, which CreateMemImg still range-checks.
  if (colorType == -1) colorType = MemImgDrawState.defaultColorType;
  return CreateMemImg(image, {width, height, -1, 0, colorType, 0, 0, 0, nullptr});
}

// Makes a view that shares the parent's header and pixels. Invalid input leaves the view
// untouched.
void CreateSubMemImg(MEMIMG* view, const MEMIMG* parent, int x, int y, int width, int height) {
  if (!IsValidMemImg(parent)) return;
  // The size against what is left of the parent from the position (a sum
  // could wrap past INT_MAX).
  if (x < 0 || y < 0 || width < 0 || height < 0 || x > parent->width || y > parent->height ||
      width > parent->width - x || height > parent->height - y)
    return;
  MemImgHeader* header = parent->header;
  // Byte offset of (x, y): pitch 208, 2 bytes a pixel, x 3 and y 2 give 416 + 6 = 422.
  size_t offset = static_cast<size_t>(header->pitch) * static_cast<size_t>(y) +
                  static_cast<size_t>(MemImgBytesPerPixel(parent)) * static_cast<size_t>(x);
  view->magic = MEMIMG_MAGIC;
  view->width = width;
  view->height = height;
  view->pixels = parent->pixels + offset;
  // The premultiplied pointer moves by the same offset, since both blocks use the header's pitch.
  view->premultipliedPixels = header->premultiplied != nullptr && parent->premultipliedPixels != nullptr
                                  ? parent->premultipliedPixels + offset
                                  : nullptr;
  view->header = header;
  // Each view counts as one reference, so the header lives until the parent and every view are
  // released.
  header->referenceCount++;
}

int IsValidMemImg(const MEMIMG* image) {
  return image != nullptr && image->magic == MEMIMG_MAGIC && image->header != nullptr ? 1 : 0;
}

void ReleaseMemImg(MEMIMG* image) {
  if (image == nullptr || image->magic != MEMIMG_MAGIC) return;
  MemImgHeader* header = image->header;
  // The last reference frees the blocks and the header. Every released record, view or not, is
  // then marked invalid.
  if (header != nullptr && --header->referenceCount <= 0) {
    FreeHeaderBlocks(header);
    MemFree(header);
  }
  image->header = nullptr;
  image->magic = 0;
}

void FreeFailedMemImg(MEMIMG* image) {
  // Only for a record whose creation failed. Valid images go through ReleaseMemImg, and this
  // function bypasses the reference count.
  if (image == nullptr || image->magic == MEMIMG_MAGIC || image->header == nullptr) return;
  FreeHeaderBlocks(image->header);
  MemFree(image->header);
  image->header = nullptr;
}

void FillMemImgRectRaw(MEMIMG* image, const RECT* rect, uint32_t value) {
  if (!IsValidMemImg(image)) return;
  RECT area = {0, 0, image->width, image->height};
  RECT r = area;
  // A null rectangle fills the whole image. Others are clipped to it, and an empty result does
  // nothing.
  if (rect != nullptr) {
    r = *rect;
    ClipRect(&r, &area);
  }
  int width = r.right - r.left, height = r.bottom - r.top;
  if (width <= 0 || height <= 0) return;
  int bytes = MemImgBytesPerPixel(image);
  int pitch = image->header->pitch;
  // The value is stored as raw pixel bits without colour conversion: its low 1, 2 or 4 bytes, by
  // pixel size.
  uint8_t* line = image->pixels + static_cast<size_t>(pitch) * r.top + static_cast<size_t>(bytes) * r.left;
  for (int y = 0; y < height; y++, line += pitch) {
    if (bytes == 1) {
      memset(line, static_cast<int>(value & 0xFF), static_cast<size_t>(width));
    } else if (bytes == 2) {
      uint16_t v = static_cast<uint16_t>(value);
      for (int x = 0; x < width; x++) memcpy(line + 2 * x, &v, 2);
    } else if (bytes == 4) {
      for (int x = 0; x < width; x++) memcpy(line + 4 * x, &value, 4);
    }
  }
  // Cached derived data no longer matches the pixels.
  InvalidateMemImgDerivedData(image);
}

namespace {

// Whether a source pixel shows under the transparent flag, as the blend
// kernel's texel reader and gate decide it.
bool PixelShows(const MemImgHeader* h, const uint8_t* p) {
  // Palettised and no-alpha pixels show when they differ from the transparent colour. Alpha pixels
  // show when alpha is nonzero, read from the top byte for 32-bit and from bits 16–23 for 16-bit.
  if (h->palettised) return *p != h->transparentColor;
  if (h->alphaFlag) {
    uint32_t v;
    memcpy(&v, p, 4);
    return (h->colorType == MEMIMG_COLOR_32 ? v >> 24 : (v >> 16) & 0xFF) != 0;
  }
  if (h->colorType == MEMIMG_COLOR_32) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v != h->transparentColor;
  }
  uint16_t v;
  memcpy(&v, p, 2);
  return v != h->transparentColor;
}

}  // namespace

// Returns the bounding box of the showing pixels within the view, in view coordinates. With no
// pixel block it returns the whole view; with nothing showing it returns an empty rectangle.
RECT MemImgVisiblePixels(const MEMIMG* image) {
  MemImgHeader* h = image->header;
  const int bytes = h->palettised ? 1 : (h->colorType == MEMIMG_COLOR_32 || h->alphaFlag) ? 4 : 2;
  if (h->pitch <= 0 || h->pixelBlock == nullptr) return RECT{0, 0, image->width, image->height};
  // The box is computed once over the header's whole image and cached until visibleValid is
  // cleared; every view shares that cache.
  if (!h->visibleValid) {
    RECT found = {h->width, h->height, 0, 0};
    for (int y = 0; y < h->height; y++) {
      const uint8_t* row = h->pixelBlock + static_cast<size_t>(h->pitch) * y;
      for (int x = 0; x < h->width; x++) {
        if (!PixelShows(h, row + bytes * x)) continue;
        found.left = x < found.left ? x : found.left;
        found.right = x + 1 > found.right ? x + 1 : found.right;
        found.top = y < found.top ? y : found.top;
        // Rows are scanned top down, so the last showing row sets the bottom.
        found.bottom = y + 1;
      }
    }
    // If nothing is found, right stays 0 and left stays at the width, which becomes the empty
    // rectangle.
    h->visible = found.right > found.left ? found : RECT{0, 0, 0, 0};
    h->visibleValid = 1;
  }
  // The view's origin in the whole image.
  const ptrdiff_t offset = image->pixels - h->pixelBlock;
  // With offset 422, pitch 208 and 2 bytes a pixel: x0 = 6 / 2 = 3 and y0 = 2. The cached box is
  // shifted by these and clipped to the view.
  const int x0 = static_cast<int>(offset % h->pitch) / bytes, y0 = static_cast<int>(offset / h->pitch);
  RECT r = {h->visible.left - x0, h->visible.top - y0, h->visible.right - x0, h->visible.bottom - y0};
  const RECT view = {0, 0, image->width, image->height};
  ClipRect(&r, &view);
  if (r.right <= r.left || r.bottom <= r.top) r = RECT{0, 0, 0, 0};
  return r;
}

// No range check here; CreateMemImg refuses a bad type when it is used.
int SetMemImgDefaultColorType(int colorType) {
  MemImgDrawState.defaultColorType = colorType;
  return 0;
}

int SetMemImgDrawArea(const RECT* area) {
  if (area == nullptr) return -1;
  // Copied by value, so the caller's rectangle need not outlive the call.
  MemImgDrawState.drawArea = *area;
  return 0;
}

int SetMemImgBlendMode(int blendMode, int blendParam) {
  MemImgDrawState.blendMode = blendMode;
  MemImgDrawState.blendParam = blendParam;
  return 0;
}

int SetMemImgDrawBright(uint32_t bright) {
  MemImgDrawState.drawBright = bright;
  return 0;
}

void SetMaskAlphaRamp(int borderPosition, int borderRange) {
  // Fills the 256-entry ramp with a line of slope 256 / (borderRange + 1), clamped to 0..255;
  // borderRange + 1 must not be 0. With borderPosition 128 and borderRange 255, start = 256 − (512
  // × 128) / 256 = 0, so entry i is i.
  int start = 256 - ((65536 / (borderRange + 1) + 256) * borderPosition) / 256;
  for (int i = 0; i < 256; i++) {
    int v = (256 * i) / (borderRange + 1) + start;
    MemImgDrawState.maskAlphaRamp[i] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
  }
}

// Fills the premultiplied block over the view's area only, at the same offset as its pixels.
// Without alpha or without the block it does nothing.
void BuildMemImgPremultiplied(MEMIMG* image) {
  MemImgHeader* header = image->header;
  if (!header->alphaFlag || header->premultiplied == nullptr) return;
  size_t offset = static_cast<size_t>(image->pixels - header->pixelBlock);
  for (int y = 0; y < image->height; y++) {
    const uint8_t* src = header->pixelBlock + offset + static_cast<size_t>(header->pitch) * y;
    uint8_t* dst = header->premultiplied + offset + static_cast<size_t>(header->pitch) * y;
    for (int x = 0; x < image->width; x++) {
      uint32_t v;
      memcpy(&v, src + 4 * x, 4);
      uint32_t out;
      if (header->colorType == MEMIMG_COLOR_32) {
        uint32_t a = v >> 24;
        // Each colour channel becomes channel × alpha >> 8, and alpha is kept; at full alpha, 255
        // maps to 254.
        out = (v & 0xFF000000u) | ((((v >> 16) & 0xFF) * a >> 8) << 16) | ((((v >> 8) & 0xFF) * a >> 8) << 8) |
              ((v & 0xFF) * a >> 8);
      } else {
        uint32_t a = (v >> 16) & 0xFF;
        uint32_t c = v & 0xFFFF;
        // Each 565 field is multiplied by alpha in place and masked to its own field shifted up 8
        // bits. It is then shifted back, so each field scales by alpha / 256.
        uint32_t color = ((((c & 0xF800) * a) & 0x00F80000u) | (((c & 0x07E0) * a) & 0x0007E000u) |
                          (((c & 0x001F) * a) & 0x00001F00u)) >>
                         8;
        out = color | (a << 16);
      }
      memcpy(dst + 4 * x, &out, 4);
    }
  }
}

// Encodes each row as run bytes: the kind in the top two bits (0 hidden, 1 shown or opaque, 2
// partial alpha) and run length minus 1 in the low six. A run holds at most 64 pixels, and each
// row ends with MEMIMG_RUN_END. A row of 70 opaque pixels gives 0x7F, 0x45, end.
void BuildMemImgRunData(MEMIMG* image) {
  MemImgHeader* header = image->header;
  if (header->runStream == nullptr) return;
  uint8_t* out = header->runStream;
  int bytes = MemImgBytesPerPixel(image);
  for (int y = 0; y < image->height; y++) {
    const uint8_t* line = image->pixels + static_cast<size_t>(header->pitch) * y;
    int x = 0;
    while (x < image->width) {
      int kind = -1, count = 0;
      while (x < image->width && count < 64) {
        int k;
        if (header->palettised) {
          k = line[x] == header->transparentColor ? 0 : 1;
        } else if (header->alphaFlag) {
          // The alpha byte is byte 2 of the 4-byte pixel for the 16-bit type and byte 3 for the
          // 32-bit type.
          int a = line[4 * x + (header->colorType == MEMIMG_COLOR_16 ? 2 : 3)];
          k = a == 0 ? 0 : (a == 255 ? 1 : 2);
        } else if (bytes == 2) {
          uint16_t v;
          memcpy(&v, line + 2 * x, 2);
          k = v == header->transparentColor ? 0 : 1;
        } else {
          uint32_t v;
          memcpy(&v, line + 4 * x, 4);
          k = v == header->transparentColor ? 0 : 1;
        }
        // A pixel of a different kind ends the current run and starts the next one.
        if (kind >= 0 && k != kind) break;
        kind = k;
        count++;
        x++;
      }
      *out++ = static_cast<uint8_t>((kind << 6) | (count - 1));
    }
    *out++ = MEMIMG_RUN_END;
  }
}

void WriteBaseImageToMemImg(const BaseImageRecord* image, const BaseImageRecord* alphaImage, MEMIMG* dest,
                            const ImageRectCopy& copy, int conversionOption) {
  const int srcX = copy.srcX, srcY = copy.srcY, width = copy.width, height = copy.height;
  const int destX = copy.destX, destY = copy.destY;
  if (!IsValidMemImg(dest) || image == nullptr) return;
  MemImgHeader* header = dest->header;
  RECT srcRect = {srcX, srcY, srcX + width, srcY + height};
  const ColorFormatRecord* format = header->colorFormat;
  if (header->colorType >= 2) {
    // One channel: the source's red, colour channels off.
    ConvertColorBlt(dest->pixels, header->pitch, format, image->pixels, image->pitch, &image->format, nullptr, 0,
                    nullptr, destX, destY, &srcRect, 0, 0, 0, 0, 1, 1, 0, 0);
    // Single-channel images skip palettes and run data.
    InvalidateMemImgDerivedData(dest);
    return;
  }
  int result;
  if (alphaImage != nullptr) {
    result = ConvertColorBlt(dest->pixels, header->pitch, format, image->pixels, image->pitch, &image->format,
                             alphaImage->pixels, alphaImage->pitch, &alphaImage->format, destX, destY, &srcRect, 0,
                             conversionOption, header->transparentColor, 0, 0, 0, 0, 0);
    // A negative result returns before any palette, invalidation or run-data work.
    if (result < 0) return;
  } else {
    result = ConvertColorBlt(dest->pixels, header->pitch, format, image->pixels, image->pitch, &image->format, nullptr,
                             0, nullptr, destX, destY, &srcRect, 0, conversionOption, header->transparentColor, 0, 0, 0,
                             0, 0);
    if (result < 0) return;
    // Without an alpha image, the blit result plus one is stored as the palette entry count.
    if (header->palettised) header->paletteEntriesUsed = result + 1;
  }
  if (header->palettised) {
    // Source palette bytes 2, 1 and 0 go to the red, green and blue fields: {0x10, 0x20, 0xFF}
    // gives 0xF902 as 565 or 0xFF2010 as 32-bit.
    for (int i = 0; i < 256; i++) {
      const uint8_t* e = image->format.palette[i];
      if (header->colorType == MEMIMG_COLOR_16) {
        uint16_t w = static_cast<uint16_t>(((e[2] & 0xF8) << 8) | ((e[1] & 0xFC) << 3) | (e[0] >> 3));
        memcpy(header->palette + 2 * i, &w, 2);
      } else {
        uint32_t w = static_cast<uint32_t>(e[2]) * 65536u + static_cast<uint32_t>(e[1]) * 256u + e[0];
        memcpy(header->palette + 4 * i, &w, 4);
      }
    }
    // The second palette starts as a copy of the first: 256 entries of 2 or 4 bytes.
    memcpy(header->secondPalette, header->palette, header->colorType == MEMIMG_COLOR_16 ? 512 : 1024);
  }
  InvalidateMemImgDerivedData(dest);
  // Views never get run data: the stream describes the header's whole image.
  if (width == dest->width && height == dest->height && header->runStream != nullptr &&
      dest->pixels == header->pixelBlock && dest->width == header->width && dest->height == header->height) {
    // The valid flags are set after the invalidation call, then both blocks are rebuilt from the
    // newly written pixels.
    header->runDataValid = 1;
    if (header->alphaFlag && header->premultiplied != nullptr) {
      header->premultipliedValid = 1;
      BuildMemImgPremultiplied(dest);
    }
    BuildMemImgRunData(dest);
  }
}

int TransferMemImg(MEMIMG* dest, const MEMIMG* src, const RECT* srcRect, int destX, int destY) {
  // A null source rectangle copies the whole source. The blit converts between the two images'
  // formats, and its result is returned.
  if (!IsValidMemImg(dest) || !IsValidMemImg(src)) return -1;
  RECT whole = {0, 0, src->width, src->height};
  if (srcRect == nullptr) srcRect = &whole;
  int result = ConvertColorBlt(dest->pixels, dest->header->pitch, dest->header->colorFormat, src->pixels,
                               src->header->pitch, src->header->colorFormat, nullptr, 0, nullptr, destX, destY, srcRect,
                               0, 0, 0, 0, 0, 0, 0, 0);
  // The destination's derived data is invalidated whatever the blit returned.
  InvalidateMemImgDerivedData(dest);
  return result;
}
