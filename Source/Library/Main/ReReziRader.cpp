// Colour formats, base-image creation and release, pixel access, the
// data-size rule, half floats and the image-load settings snapshot.
#include "ReReziRader.h"

#include <stddef.h>
#include <string.h>

#include "VeRavoroString.h"
#include "ZiDezaru.h"
#include "RaRadaraLog.h"

namespace {

// Log texts.
const char LOG_BAD_IMAGE_SIZE[] = "イメージのサイズが不正です( %d x %d )";
const char LOG_IMAGE_TOO_LARGE[] = "イメージのサイズが大きすぎます( %d x %d )";
const char LOG_BAD_IMAGE_PITCH[] = "イメージのピッチが幅と高さに合いません( %d x %d ピッチ %d )";
const char LOG_BAD_IMAGE_KIND[] = "イメージの形式の種類が不正です( %d )";
const char LOG_IMAGE_CHAIN_TOO_LARGE[] =
    "イメージのミップマップとキューブ面の合計が大きすぎます( %d x %d %d レベル %d 面 )";

}  // namespace

ImageLoaderFunc UserImageLoaders[USER_IMAGE_LOADER_MAX];
int UserImageLoaderCount = 0;
int UsePremultipliedAlphaOnLoad = 0;
int KeyColourToAlpha = 0;
int LoadKeyColour = 0;
int Bmp32ZeroAlphaAsXrgb = 0;
int BaseImageModuleStarted = 0;

namespace {

// Largest pixel block an image may have: the allocator adds its own
// overhead and records sizes in 32 bits.
const int64_t kMaxImageBytes = 0x7fffffffLL - 0x1000;

// Zeroes every field laid out before the palette and leaves the palette as it is, so the fixed
// formats built on it keep whatever palette the record already held.
void ClearFormatFields(ColorFormatRecord* format) {
  // Everything before the palette.
  memset(format, 0, offsetof(ColorFormatRecord, palette));
}

// Builds a format with 8-bit red, green and blue at shifts 16, 8 and 0; alpha is added only when
// withAlpha is set, and the spare field's shift and width are derived from spareMask. For example,
// XRGB8 passes 0xff000000, which gives shift 24 and width 8.
void SetFixedFormat(ColorFormatRecord* format, int bytes, int bits, int withAlpha, uint32_t spareMask) {
  ClearFormatFields(format);
  format->bytesPerPixel = static_cast<uint8_t>(bytes);
  format->bitsPerPixel = static_cast<uint8_t>(bits);
  format->redMask = 0xff0000;
  format->greenMask = 0xff00;
  format->blueMask = 0xff;
  format->redShift = 16;
  format->greenShift = 8;
  format->blueShift = 0;
  format->redWidth = format->greenWidth = format->blueWidth = 8;
  if (withAlpha) {
    format->alphaMask = 0xff000000;
    format->alphaShift = 24;
    format->alphaWidth = 8;
  }
  format->spareMask = spareMask;
  if (spareMask != 0) {
    int shift, width;
    GetMaskShiftAndWidth(spareMask, &shift, &width);
    format->spareShift = static_cast<uint8_t>(shift);
    format->spareWidth = static_cast<uint8_t>(width);
  }
}

// The single-bit-width case at 32 is handled apart because shifting 1u by 32 is undefined; for
// example, 24 gives 0xffffff and 0 gives 0.
uint32_t AllPixelBits(int bits) {
  if (bits >= 32) return 0xffffffffu;
  if (bits <= 0) return 0;
  return (1u << bits) - 1;
}

// An 8-bit value placed into a channel of the given width.
uint32_t FitChannel8(int value, int width) {
  // Clamps the value, then for widths up to 8 keeps its top bits: 255 at width 5 gives 31 and 128
  // at width 5 gives 16.
  if (value < 0) value = 0;
  if (value > 255) value = 255;
  if (width <= 0) return 0;
  if (width <= 8) return static_cast<uint32_t>(value) >> (8 - width);
  // Wider than 8 bits: repeat the byte downwards so that 255 fills the channel.
  uint64_t out = 0;
  // For width 10 and value 255, two bytes give 0xffff with filled at 16, and shifting right by 6
  // leaves 0x3ff.
  int filled = 0;
  while (filled < width) {
    out = (out << 8) | static_cast<uint32_t>(value);
    filled += 8;
  }
  return static_cast<uint32_t>(out >> (filled - width));
}

// Truncating scale to 0..255: at width 5, 31 gives 255 and 16 gives 4080 / 31 = 131; width 8
// passes through unchanged and width 0 gives 0.
int ScaleChannelTo255(uint32_t value, int width) {
  if (width <= 0) return 0;
  if (width == 8) return static_cast<int>(value);
  uint64_t max = (width >= 32) ? 0xffffffffull : ((1ull << width) - 1);
  return static_cast<int>(static_cast<uint64_t>(value) * 255 / max);
}

// Shared gate for the RGBA pixel calls. A block-compressed image (kind nonzero) goes through
// ExpandCompressedBaseImage first, and a failure there returns -1. The unsigned casts make
// negative coordinates fail as well. Only packed 1 to 4 byte formats pass, and a layout fault is
// logged through CheckBaseImageLayout.
int PixelAccessReady(BaseImageRecord* image, int x, int y) {
  if (image == nullptr || image->pixels == nullptr) return -1;
  if (image->format.kind != 0 && ExpandCompressedBaseImage(image) != 0) return -1;
  if (static_cast<unsigned>(x) >= static_cast<unsigned>(image->width) ||
      static_cast<unsigned>(y) >= static_cast<unsigned>(image->height))
    return -1;
  if (image->format.bytesPerPixel < 1 || image->format.bytesPerPixel > 4) return -1;
  if (IsWideChannelFormat(&image->format)) return -1;
  return CheckBaseImageLayout(image);
}

}  // namespace

// The shift is the lowest set bit and the width counts the set bits that follow it without a gap,
// so 0xff00 gives 8 and 8, while 0x0f0f gives 0 and 4 and ignores the bits above the gap. A zero
// mask gives 0 and 0, and a null output is skipped.
void GetMaskShiftAndWidth(uint32_t mask, int* shift, int* width) {
  int s = 0, w = 0;
  if (mask != 0) {
    while ((mask & (1u << s)) == 0) s++;
    while (s + w < 32 && (mask & (1u << (s + w))) != 0) w++;
  }
  if (shift) *shift = s;
  if (width) *width = w;
}

namespace {

// What makes a record's layout unsound, each with its own log line.
enum LayoutFault {
  LAYOUT_SOUND,
  LAYOUT_BAD_KIND,         // a format kind above 5
  LAYOUT_BAD_SIDES,        // a negative width or height
  LAYOUT_BAD_PITCH,        // a pitch short of a row, or rows past the int range
  LAYOUT_TOO_LARGE,        // the first level past the int range at its packed size
  LAYOUT_CHAIN_TOO_LARGE,  // the levels and faces together past the int range
};

// The checks run in the order of the enum and the first one that fails is the answer. Row bytes
// are worked out in 64 bits so a wide image cannot wrap. The pitch test applies only to plain
// (kind 0) images, because compressed levels carry no pitch.
LayoutFault FindLayoutFault(const BaseImageRecord* image) {
  if (image->format.kind > 5) return LAYOUT_BAD_KIND;
  if (image->width < 0 || image->height < 0) return LAYOUT_BAD_SIDES;
  const bool plain = image->format.kind == 0;
  const int64_t rowBytes = static_cast<int64_t>(image->format.bytesPerPixel) * image->width;
  if (plain && (image->pitch < 0 || rowBytes > image->pitch)) return LAYOUT_BAD_PITCH;
  if (GetBaseImageLevel(image, 0).bytes > 0x7fffffffLL) {
    // Rows that would fit packed: the pitch is what takes them past the range.
    return plain && rowBytes * image->height <= 0x7fffffffLL ? LAYOUT_BAD_PITCH : LAYOUT_TOO_LARGE;
  }
  // A single level that is not a cube has passed every test by this point.
  if (image->mipLevelCount < 2 && image->cubeFlag <= 0) return LAYOUT_SOUND;
  // A chain is walked no further than its 1 x 1 level.
  BaseImageRecord capped = *image;
  // An 8 x 4 image has a full chain of 4 levels (8, 4, 2, 1), so a larger mipLevelCount is cut to
  // 4 on the copy before the held size is measured; the record itself is left unchanged.
  const int full = GetFullMipChainLevels(image->width, image->height);
  if (capped.mipLevelCount > full) capped.mipLevelCount = full;
  const int64_t held = GetBaseImageHeldSize(&capped);
  return held >= 0 && held <= 0x7fffffffLL ? LAYOUT_SOUND : LAYOUT_CHAIN_TOO_LARGE;
}

}  // namespace

// Same test as CheckBaseImageLayout, but silent: it writes no log line. This makes it suited to
// GetBaseImagePixelARGB8, which reports failure only through its returned 0.
int IsBaseImageLayoutSound(const BaseImageRecord* image) { return FindLayoutFault(image) == LAYOUT_SOUND ? 1 : 0; }

// Returns 0 when the layout is sound; otherwise it writes the one log line matching the fault and
// returns -1. A cube is reported as 6 faces and anything else as 1.
int CheckBaseImageLayout(const BaseImageRecord* image) {
  switch (FindLayoutFault(image)) {
    case LAYOUT_SOUND: return 0;
    case LAYOUT_BAD_KIND: LogPrintf(LOG_BAD_IMAGE_KIND, image->format.kind); break;
    case LAYOUT_BAD_SIDES: LogPrintf(LOG_BAD_IMAGE_SIZE, image->width, image->height); break;
    case LAYOUT_BAD_PITCH: LogPrintf(LOG_BAD_IMAGE_PITCH, image->width, image->height, image->pitch); break;
    case LAYOUT_TOO_LARGE: LogPrintf(LOG_IMAGE_TOO_LARGE, image->width, image->height); break;
    case LAYOUT_CHAIN_TOO_LARGE:
      LogPrintf(LOG_IMAGE_CHAIN_TOO_LARGE, image->width, image->height, image->mipLevelCount,
                image->cubeFlag > 0 ? 6 : 1);
      break;
  }
  return -1;
}

// Both fields are set only by the per-channel branch of MakeColorFormatFromMasks, and the pixel
// calls here refuse such formats.
int IsWideChannelFormat(const ColorFormatRecord* format) {
  return format->channelCount != 0 && format->bitsPerChannel != 0;
}

// Every listed field must match exactly; the shifts, widths and palette are not compared.
int IsExactARGB8Format(const ColorFormatRecord* format) {
  return format->kind == 0 && format->floatFlag == 0 && format->channelCount == 0 && format->bytesPerPixel == 4 &&
         format->bitsPerPixel == 32 && format->redMask == 0xff0000 && format->greenMask == 0xff00 &&
         format->blueMask == 0xff && format->alphaMask == 0xff000000 && format->spareMask == 0;
}

// The top byte becomes spare rather than alpha, and MakeFormatPixelFromRGBA fills spare bits with
// ones.
int MakeColorFormatXRGB8(ColorFormatRecord* format) {
  SetFixedFormat(format, 4, 32, 0, 0xff000000);
  return 0;
}

int MakeColorFormatARGB8(ColorFormatRecord* format) {
  SetFixedFormat(format, 4, 32, 1, 0);
  return 0;
}

int MakeColorFormatRGB8(ColorFormatRecord* format) {
  SetFixedFormat(format, 3, 24, 0, 0);
  return 0;
}

// A bytesPerPixel of 1 is what sends the pixel calls to the palette; the 32-bit masks stay set but
// the palette path does not read them.
int MakeColorFormatPal8(ColorFormatRecord* format) {
  SetFixedFormat(format, 1, 8, 0, 0xff000000);
  return 0;
}

int MakeColorFormatGray8(ColorFormatRecord* format) {
  MakeColorFormatPal8(format);
  for (int i = 0; i < 256; i++) {
    // Entries are read as blue, green, red, alpha (see GetBaseImagePixelRGBA), so each grey entry
    // gets equal colour bytes and an alpha of 0.
    format->palette[i][0] = static_cast<uint8_t>(i);
    format->palette[i][1] = static_cast<uint8_t>(i);
    format->palette[i][2] = static_cast<uint8_t>(i);
    format->palette[i][3] = 0;
  }
  return 0;
}

int MakeColorFormatFromMasks(ColorFormatRecord* format, int bitsPerPixel, uint32_t redMask, uint32_t greenMask,
                             uint32_t blueMask, uint32_t alphaMask, int channelCount, int bitsPerChannel,
                             int floatFlag) {
  // Unlike the fixed formats, this clears the palette too.
  memset(format, 0, sizeof(*format));
  if (channelCount != 0 && bitsPerChannel != 0) {
    format->channelCount = static_cast<uint8_t>(channelCount);
    format->bitsPerChannel = static_cast<uint8_t>(bitsPerChannel);
    format->floatFlag = static_cast<uint8_t>(floatFlag);
    // For example, 4 channels of 16 bits give 8 bytes per pixel; in this branch the masks and
    // bitsPerPixel stay 0.
    format->bytesPerPixel = static_cast<uint8_t>(channelCount * bitsPerChannel / 8);
    return 0;
  }
  format->bytesPerPixel = static_cast<uint8_t>(bitsPerPixel / 8);
  format->bitsPerPixel = static_cast<uint8_t>(bitsPerPixel);
  format->redMask = redMask;
  format->greenMask = greenMask;
  format->blueMask = blueMask;
  format->alphaMask = alphaMask;
  int shift, width;
  GetMaskShiftAndWidth(redMask, &shift, &width);
  format->redShift = static_cast<uint8_t>(shift);
  format->redWidth = static_cast<uint8_t>(width);
  GetMaskShiftAndWidth(greenMask, &shift, &width);
  format->greenShift = static_cast<uint8_t>(shift);
  format->greenWidth = static_cast<uint8_t>(width);
  GetMaskShiftAndWidth(blueMask, &shift, &width);
  format->blueShift = static_cast<uint8_t>(shift);
  format->blueWidth = static_cast<uint8_t>(width);
  GetMaskShiftAndWidth(alphaMask, &shift, &width);
  format->alphaShift = static_cast<uint8_t>(shift);
  format->alphaWidth = static_cast<uint8_t>(width);
  // Spare bits are the pixel bits no channel claims: 16 bits with 0x7c00, 0x3e0 and 0x1f and no
  // alpha leave 0x8000.
  format->spareMask = AllPixelBits(bitsPerPixel) & ~(redMask | greenMask | blueMask | alphaMask);
  GetMaskShiftAndWidth(format->spareMask, &shift, &width);
  format->spareShift = static_cast<uint8_t>(shift);
  format->spareWidth = static_cast<uint8_t>(width);
  return 0;
}

// When the channel widths add up to bitsPerPixel the spare mask becomes 0 without the masks being
// looked at; otherwise it is rebuilt from the masks. The spare shift and width are not updated.
void RecomputeSpareBitsMask(ColorFormatRecord* format) {
  int used = format->redWidth + format->greenWidth + format->blueWidth + format->alphaWidth;
  if (used == format->bitsPerPixel) {
    format->spareMask = 0;
  } else {
    format->spareMask = AllPixelBits(format->bitsPerPixel) &
                        ~(format->redMask | format->greenMask | format->blueMask | format->alphaMask);
  }
}

int CreateBaseImageWithFormat(int width, int height, const ColorFormatRecord* format, BaseImageRecord* image) {
  if (image == nullptr || format == nullptr) return -1;
  // The format may live in the record being remade.
  const ColorFormatRecord copy = *format;
  format = &copy;
  memset(image, 0, sizeof(*image));
  if (width < 0 || height < 0) {
    LogPrintf(LOG_BAD_IMAGE_SIZE, width, height);
    return -1;
  }
  // Each row is rounded up to 4 bytes: an RGB8 image 3 pixels wide needs 9 bytes and gets a pitch
  // of 12.
  int64_t pitch = (static_cast<int64_t>(format->bytesPerPixel) * width + 3) / 4 * 4;
  int64_t bytes = pitch * height;
  if (pitch > 0x7fffffffLL || bytes > kMaxImageBytes) {
    LogPrintf(LOG_IMAGE_TOO_LARGE, width, height);
    return -1;
  }
  // A failed allocation returns -1 and leaves the record zeroed.
  void* pixels = MEM_ALLOC(static_cast<size_t>(bytes));
  if (pixels == nullptr) return -1;
  image->format = *format;
  image->width = width;
  image->height = height;
  image->pitch = static_cast<int>(pitch);
  image->pixels = pixels;
  image->mipLevelCount = 0;
  image->cubeFlag = 0;
  return 0;
}

int CreateBaseImageARGB8(int width, int height, BaseImageRecord* image) {
  ColorFormatRecord format;
  // Zeroing first leaves the palette of the built format at 0.
  memset(&format, 0, sizeof(format));
  MakeColorFormatARGB8(&format);
  return CreateBaseImageWithFormat(width, height, &format, image);
}

int CreateBaseImageXRGB8(int width, int height, BaseImageRecord* image) {
  ColorFormatRecord format;
  memset(&format, 0, sizeof(format));
  MakeColorFormatXRGB8(&format);
  return CreateBaseImageWithFormat(width, height, &format, image);
}

// A null record is accepted. Because the record is zeroed, a second release finds pixels null and
// frees nothing.
int ReleaseBaseImage(BaseImageRecord* image) {
  if (image == nullptr) return 0;
  if (image->pixels != nullptr) MemFree(image->pixels);
  memset(image, 0, sizeof(*image));
  return 0;
}

// The rectangle is not clipped, so the caller must keep it inside the image. Every byte is zeroed,
// including an XRGB8 spare byte, and empty or null input returns 0 without doing anything.
int ClearBaseImageRect(BaseImageRecord* image, int x, int y, int w, int h) {
  if (image == nullptr || image->pixels == nullptr || w <= 0 || h <= 0) return 0;
  int bytes = image->format.bytesPerPixel;
  uint8_t* row = reinterpret_cast<uint8_t*>(image->pixels) + static_cast<intptr_t>(y) * image->pitch +
                 static_cast<intptr_t>(x) * bytes;
  for (int i = 0; i < h; i++, row += image->pitch) memset(row, 0, static_cast<size_t>(bytes) * w);
  return 0;
}

// Walks from level 0 and halves each side, never below 1, until it reaches the level asked for,
// adding each level's bytes to the offset. Compressed kinds count 4 x 4 blocks (8 bytes for kind
// 1, 16 for the others) with a pitch of 0. Plain level 0 uses the stored pitch and later levels
// are packed rows. For a 10 x 6 ARGB8 image with pitch 40: level 0 is 240 bytes; level 1 is 5 x 3
// with pitch 20, 60 bytes at offset 240; level 2 is 2 x 1, 8 bytes at offset 300.
BaseImageLevel GetBaseImageLevel(const BaseImageRecord* image, int level) {
  const ColorFormatRecord& f = image->format;
  const int blockBytes = f.kind == 1 ? 8 : 16;
  BaseImageLevel at = {image->width, image->height, f.kind != 0 ? 0 : image->pitch, 0, 0};
  for (int k = 0;; k++) {
    if (f.kind != 0) {
      at.bytes = static_cast<int64_t>((at.width + 3) / 4) * ((at.height + 3) / 4) * blockBytes;
    } else {
      const int64_t row = k > 0 ? static_cast<int64_t>(at.width) * f.bytesPerPixel : at.pitch;
      at.pitch = static_cast<int>(row);
      at.bytes = row * at.height;
    }
    if (k >= level) return at;
    at.offset += at.bytes;
    at.width = at.width > 1 ? at.width / 2 : 1;
    at.height = at.height > 1 ? at.height / 2 : 1;
  }
}

// Counts levels down to a side of 1: 8 x 4 gives 4, and 1 x 1 or 0 x 0 gives 1.
int GetFullMipChainLevels(int64_t width, int64_t height) {
  int levels = 1;
  for (int64_t side = width > height ? width : height; side > 1; side /= 2) levels++;
  return levels;
}

// The end of the last level, which is the sum of the exact level sizes without the 8-byte floor
// used by GetBaseImageDataSize.
int64_t GetBaseImageChainSize(const BaseImageRecord* image) {
  if (image->format.kind > 5) return -1;
  const BaseImageLevel last = GetBaseImageLevel(image, image->mipLevelCount > 1 ? image->mipLevelCount - 1 : 0);
  return last.offset + last.bytes;
}

// For a 4 x 4 ARGB8 image with pitch 16 and 3 levels, this is 64 + 16 + 8 (4 rounded up) = 88,
// where the chain size is 84.
int64_t GetBaseImageDataSize(const BaseImageRecord* image) {
  if (image->format.kind > 5) return -1;
  if (image->mipLevelCount < 2) return GetBaseImageLevel(image, 0).bytes;
  // Blocks never make a level below one block; plain levels below 8 bytes
  // (the chain's last ones) count 8.
  int64_t total = 0;
  for (int level = 0; level < image->mipLevelCount; level++) {
    const int64_t bytes = GetBaseImageLevel(image, level).bytes;
    total += bytes < 8 ? 8 : bytes;
  }
  return total;
}

// In a cube the first five faces each take the floored data size and the last takes its exact
// chain size; the 4 x 4 example gives 5 * 88 + 84 = 524.
int64_t GetBaseImageHeldSize(const BaseImageRecord* image) {
  const int64_t stride = GetBaseImageDataSize(image);
  if (stride < 0) return -1;
  const int64_t face = GetBaseImageChainSize(image);
  return image->cubeFlag > 0 ? 5 * stride + face : face;
}

uint32_t MakeFormatPixelFromRGBA(const ColorFormatRecord* format, int red, int green, int blue, int alpha) {
  // Nearest palette entry by squared RGB distance; on a tie the lower index wins, and an exact
  // match stops the search. Alpha is ignored on this path.
  if (format->bytesPerPixel == 1) {
    int best = 0;
    int bestDistance = 0x7fffffff;
    for (int i = 0; i < 256; i++) {
      int db = format->palette[i][0] - blue;
      int dg = format->palette[i][1] - green;
      int dr = format->palette[i][2] - red;
      int distance = dr * dr + dg * dg + db * db;
      if (distance < bestDistance) {
        bestDistance = distance;
        best = i;
        if (distance == 0) break;
      }
    }
    return static_cast<uint32_t>(best);
  }
  // Starting from the spare mask sets every spare bit. The channel masks do not overlap, so the
  // additions act as ORs: XRGB8 red 255 gives 0xff000000 + 0xff0000 = 0xffff0000.
  uint32_t value = format->spareMask;
  value += FitChannel8(red, format->redWidth) << format->redShift;
  value += FitChannel8(green, format->greenWidth) << format->greenShift;
  value += FitChannel8(blue, format->blueWidth) << format->blueShift;
  if (format->alphaWidth != 0) value += FitChannel8(alpha, format->alphaWidth) << format->alphaShift;
  return value;
}

// Eight-bit colour channels are taken as they are; other widths are scaled. Alpha is always
// scaled, so a format with no alpha reports 0.
int SplitFormatPixelToRGBA(const ColorFormatRecord* format, uint32_t pixel, int* red, int* green, int* blue,
                           int* alpha) {
  uint32_t r = (pixel & format->redMask) >> format->redShift;
  uint32_t g = (pixel & format->greenMask) >> format->greenShift;
  uint32_t b = (pixel & format->blueMask) >> format->blueShift;
  uint32_t a = (pixel & format->alphaMask) >> format->alphaShift;
  if (format->redWidth == 8 && format->greenWidth == 8 && format->blueWidth == 8) {
    if (red) *red = static_cast<int>(r);
    if (green) *green = static_cast<int>(g);
    if (blue) *blue = static_cast<int>(b);
  } else {
    if (red) *red = ScaleChannelTo255(r, format->redWidth);
    if (green) *green = ScaleChannelTo255(g, format->greenWidth);
    if (blue) *blue = ScaleChannelTo255(b, format->blueWidth);
  }
  if (alpha) *alpha = ScaleChannelTo255(a, format->alphaWidth);
  return 0;
}

int GetBaseImagePixelRGBA(BaseImageRecord* image, int x, int y, int* red, int* green, int* blue, int* alpha) {
  if (PixelAccessReady(image, x, y) != 0) return -1;
  const ColorFormatRecord& f = image->format;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(image->pixels) + static_cast<intptr_t>(y) * image->pitch +
                     static_cast<intptr_t>(x) * f.bytesPerPixel;
  // A palette entry holds blue, green, red and alpha in that byte order.
  if (f.bytesPerPixel == 1) {
    const uint8_t* entry = f.palette[*p];
    if (red) *red = entry[2];
    if (green) *green = entry[1];
    if (blue) *blue = entry[0];
    if (alpha) *alpha = entry[3];
    return 0;
  }
  return SplitFormatPixelToRGBA(&f, ReadPixelBytes(p, f.bytesPerPixel), red, green, blue, alpha);
}

int SetBaseImagePixelRGBA(BaseImageRecord* image, int x, int y, int red, int green, int blue, int alpha) {
  if (PixelAccessReady(image, x, y) != 0) return -1;
  const ColorFormatRecord& f = image->format;
  uint8_t* p = reinterpret_cast<uint8_t*>(image->pixels) + static_cast<intptr_t>(y) * image->pitch +
               static_cast<intptr_t>(x) * f.bytesPerPixel;
  WritePixelBytes(p, f.bytesPerPixel, MakeFormatPixelFromRGBA(&f, red, green, blue, alpha));
  return 0;
}

// Any refusal returns 0, the same value as a transparent black pixel. Unlike the RGBA calls, this
// one does not expand compressed images and logs nothing.
uint32_t GetBaseImagePixelARGB8(const BaseImageRecord* image, int x, int y) {
  if (image == nullptr || image->pixels == nullptr) return 0;
  if (static_cast<unsigned>(x) >= static_cast<unsigned>(image->width) ||
      static_cast<unsigned>(y) >= static_cast<unsigned>(image->height))
    return 0;
  const ColorFormatRecord& f = image->format;
  if (f.kind != 0 || IsWideChannelFormat(&f) || f.bytesPerPixel < 1 || f.bytesPerPixel > 4) return 0;
  if (!IsBaseImageLayoutSound(image)) return 0;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(image->pixels) + static_cast<intptr_t>(y) * image->pitch +
                     static_cast<intptr_t>(x) * f.bytesPerPixel;
  // The fourth palette byte is not used, so the alpha byte is 0.
  if (f.bytesPerPixel == 1) {
    // The palette colour; a palette format has no alpha channel.
    const uint8_t* entry = f.palette[*p];
    return (static_cast<uint32_t>(entry[2]) << 16) | (static_cast<uint32_t>(entry[1]) << 8) | entry[0];
  }
  uint32_t value = ReadPixelBytes(p, f.bytesPerPixel);
  struct {
    uint32_t mask;
    int shift;
    int width;
    int top;
  } channels[4] = {
      {f.redMask, f.redShift, f.redWidth, 23},
      {f.greenMask, f.greenShift, f.greenWidth, 15},
      {f.blueMask, f.blueShift, f.blueWidth, 7},
      {f.alphaMask, f.alphaShift, f.alphaWidth, 31},
  };
  uint32_t out = 0;
  for (const auto& c : channels) {
    if (c.width == 0) continue;
    uint32_t v = (value & c.mask) >> c.shift;
    // Each channel's top bit is placed at bit top: 5-bit red 31 lands at bit 19 as 0xf80000, with
    // its low bits left 0 and not filled in. Ten-bit green 0x3ff becomes 0xffc0, masked to 0xff00.
    int lowBit = c.top + 1 - c.width;  // where the channel's lowest bit lands
    int byteLow = c.top - 7;
    uint32_t placed = lowBit >= 0 ? static_cast<uint32_t>(static_cast<uint64_t>(v) << lowBit) : v >> -lowBit;
    out |= placed & (0xffu << byteLow);
  }
  return out;
}

// Returns the colour without alpha, and 0 when expansion fails. A compressed image is cut to its
// first block and expanded into a separate record, which is released after the read.
uint32_t GetBaseImageTopLeftColor(const BaseImageRecord* image) {
  if (image == nullptr) return 0;
  if (image->format.kind == 0) return GetBaseImagePixelARGB8(image, 0, 0) & 0xffffff;
  // The first block alone, cut to the image when it is smaller.
  BaseImageRecord block = *image, pixels;
  block.width = block.width < 4 ? block.width : 4;
  block.height = block.height < 4 ? block.height : 4;
  block.mipLevelCount = 0;
  block.cubeFlag = 0;
  if (ExpandCompressedBaseImageTo(&block, &pixels) != 0) return 0;
  const uint32_t color = GetBaseImagePixelARGB8(&pixels, 0, 0) & 0xffffff;
  ReleaseBaseImage(&pixels);
  return color;
}

// Normal values move the exponent bias from 15 to 127 by adding 112. Exponent 31 becomes the
// float's infinity or NaN, keeping the mantissa bits.
float HalfFloatToFloat(uint16_t half) {
  uint32_t sign = static_cast<uint32_t>(half & 0x8000) << 16;
  uint32_t exponent = (half >> 10) & 0x1f;
  uint32_t mantissa = half & 0x3ff;
  uint32_t bits;
  if (exponent == 0) {
    if (mantissa == 0) {
      bits = sign;
    } else {
      // Subnormal: normalise into the float's range.
      int e = 113;
      // For half 0x0001 the mantissa is shifted 10 times to reach the hidden bit, leaving e at
      // 103, which gives 2^-24.
      while ((mantissa & 0x400) == 0) {
        mantissa <<= 1;
        e--;
      }
      mantissa &= 0x3ff;
      bits = sign | (static_cast<uint32_t>(e) << 23) | (mantissa << 13);
    }
  } else if (exponent == 31) {
    bits = sign | 0x7f800000u | (mantissa << 13);
  } else {
    bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
  }
  float result;
  memcpy(&result, &bits, sizeof(result));
  return result;
}

uint16_t FloatToHalfFloat(float value) {
  uint32_t bits;
  memcpy(&bits, &value, sizeof(bits));
  uint16_t sign = static_cast<uint16_t>((bits >> 16) & 0x8000);
  int exponent = static_cast<int>((bits >> 23) & 0xff);
  uint32_t mantissa = bits & 0x7fffff;
  if (exponent == 0xff) {
    // Infinity stays infinity; a NaN keeps bit 0x200 so it stays a NaN after the float's low
    // mantissa bits are dropped.
    return static_cast<uint16_t>(sign | 0x7c00 | (mantissa ? 0x200 : 0));
  }
  int e = exponent - 127 + 15;
  // Values past the half range become infinity without rounding, and those below 2^-25 become a
  // signed zero.
  if (e >= 31) return static_cast<uint16_t>(sign | 0x7c00);
  if (e <= 0) {
    if (e < -10) return sign;
    // Subnormal half, rounded to nearest even.
    mantissa |= 0x800000;
    // For 2^-15, e is 0 and the shift is 14, so 0x800000 >> 14 = 0x200, the half 0x0200.
    int shift = 14 - e;
    uint32_t half = mantissa >> shift;
    uint32_t rest = mantissa & ((1u << shift) - 1);
    uint32_t halfway = 1u << (shift - 1);
    if (rest > halfway || (rest == halfway && (half & 1))) half++;
    return static_cast<uint16_t>(sign | half);
  }
  // For 1.0f, e is 15 and the half is 0x3c00; the 13 dropped mantissa bits decide the rounding.
  uint32_t half = (static_cast<uint32_t>(e) << 10) | (mantissa >> 13);
  uint32_t rest = mantissa & 0x1fff;
  if (rest > 0x1000 || (rest == 0x1000 && (half & 1))) half++;  // may carry into infinity, as it should
  return static_cast<uint16_t>(sign | half);
}

// Each call fails with -1 when the module is already in the requested state.
int InitializeBaseImageModule() {
  if (BaseImageModuleStarted) return -1;
  BaseImageModuleStarted = 1;
  return 0;
}

int TerminateBaseImageModule() {
  if (!BaseImageModuleStarted) return -1;
  BaseImageModuleStarted = 0;
  return 0;
}

// Loaders are appended in order with no duplicate check; once USER_IMAGE_LOADER_MAX is reached,
// the call returns -1.
int AddUserImageLoader(ImageLoaderFunc loader) {
  if (loader == nullptr || UserImageLoaderCount >= USER_IMAGE_LOADER_MAX) return -1;
  UserImageLoaders[UserImageLoaderCount++] = loader;
  return 0;
}

// The loader count is clamped to 0..USER_IMAGE_LOADER_MAX before copying. The three file tables
// are copied by value. Bmp32ZeroAlphaAsXrgb is not part of the snapshot.
int SnapshotImageLoadSettings(ImageLoadSettings* settings) {
  int count = UserImageLoaderCount;
  if (count < 0) count = 0;
  if (count > USER_IMAGE_LOADER_MAX) count = USER_IMAGE_LOADER_MAX;
  settings->userLoaderCount = count;
  for (int i = 0; i < count; i++) settings->userLoaders[i] = UserImageLoaders[i];
  settings->fileAccess = *GetFileAccessTable();
  settings->fileStream = *GetFileStreamTable();
  settings->memoryStream = *GetMemoryStreamTable();
  settings->UsePremultipliedAlphaOnLoad = UsePremultipliedAlphaOnLoad;
  settings->KeyColourToAlpha = KeyColourToAlpha;
  settings->LoadKeyColour = LoadKeyColour;
  return 0;
}

// Inserts "_a" before the last extension of the last path component: "img\pic.png" becomes
// "img\pic_a.png", and "dir.x\pic" becomes "dir.x\pic_a". The caller's buffer needs the name's
// length plus 3 bytes.
int MakeAlphaImageFileName(const char* fileName, char* out) {
  int charSet = GetCharSet();
  // The extension is searched for only in the last path component; lead and
  // trail bytes are stepped over together so a trail byte is never a "\".
  if (fileName == nullptr || out == nullptr) return -1;
  int dot = -1;
  int i = 0;
  while (fileName[i] != '\0') {
    unsigned char c = static_cast<unsigned char>(fileName[i]);
    // A lead byte right before the terminator is handled as a single byte.
    if (IsLeadByte(c, charSet) && fileName[i + 1] != '\0') {
      i += 2;
      continue;
    }
    if (c == '\\' || c == '/') {
      dot = -1;
    } else if (c == '.') {
      dot = i;
    }
    i++;
  }
  int end = i;
  int split = dot >= 0 ? dot : end;
  memcpy(out, fileName, static_cast<size_t>(split));
  out[split] = '_';
  out[split + 1] = 'a';
  // Copies the extension (nothing when there is none) after "_a"; the terminator goes 2 bytes past
  // the original end.
  memcpy(out + split + 2, fileName + split, static_cast<size_t>(end - split));
  out[end + 2] = '\0';
  return 0;
}
