// DDS loader and the expansion of DXT1-DXT5 block-compressed images to
// ARGB8. Compressed data is kept as stored, with its mip chain and cube
// faces, so that it can go to a compressed texture unchanged.
#include "ReReziRader.h"

#include <string.h>

#include "VeRavoroString.h"
#include "ZiDezaru.h"

namespace {

enum {
  // The loader refuses a file whose size field differs from this value, and it reads the header
  // into a buffer of exactly this many bytes.
  DDS_HEADER_SIZE = 124,  // counts its own size field

  // Header fields by byte offset from the size field.
  DDS_FLAGS = 4,
  DDS_HEIGHT = 8,
  DDS_WIDTH = 12,
  DDS_PITCH = 16,
  DDS_MIP_COUNT = 24,
  DDS_PF_FLAGS = 76,
  DDS_PF_FOURCC = 80,
  DDS_PF_BIT_COUNT = 84,
  DDS_PF_RED_MASK = 88,
  DDS_PF_GREEN_MASK = 92,
  DDS_PF_BLUE_MASK = 96,
  DDS_PF_ALPHA_MASK = 100,
  DDS_CAPS = 104,
  DDS_CAPS2 = 108,

  DDSD_PITCH = 0x8,
  DDSD_MIPMAPCOUNT = 0x20000,
  DDPF_FOURCC = 0x4,
  DDPF_RGB = 0x40,
  // Both bits must be present: the loader compares the masked caps with the whole value before it
  // trusts the mip count.
  DDSCAPS_MIPMAP_COMPLEX = 0x400008,
  DDSCAPS2_CUBEMAP = 0x200,
  // A file is loaded as a cube only when all six face bits are set; with fewer, one face is read.
  DDSCAPS2_ALL_FACES = 0xfc00,
};

// A row gives the bits per pixel and channel masks handed to MakeColorFormatFromMasks for one
// format number.
struct DdsFormatRow {
  uint32_t code;
  int bits;
  uint32_t red, green, blue, alpha;
};

// Direct3D format numbers stored in the four-character-code field.
const DdsFormatRow DdsFormatTable[] = {
    {20, 24, 0xff0000, 0xff00, 0xff, 0},
    {21, 32, 0xff0000, 0xff00, 0xff, 0xff000000},
    {22, 32, 0xff0000, 0xff00, 0xff, 0},
    {23, 16, 0xf800, 0x7e0, 0x1f, 0},
    {24, 16, 0x7c00, 0x3e0, 0x1f, 0},
    {25, 16, 0x7c00, 0x3e0, 0x1f, 0x8000},
    {26, 16, 0xf00, 0xf0, 0xf, 0xf000},
    {27, 8, 0xe0, 0x1c, 0x3, 0},
    {29, 16, 0xe0, 0x1c, 0x3, 0xff00},
    {30, 16, 0xf00, 0xf0, 0xf, 0},
    {31, 32, 0x3ff, 0xffc00, 0x3ff00000, 0xc0000000},
    {32, 32, 0xff, 0xff00, 0xff0000, 0xff000000},
    {33, 32, 0xff, 0xff00, 0xff0000, 0},
    {35, 32, 0x3ff00000, 0xffc00, 0x3ff, 0xc0000000},
    {0xffffffff, 0, 0, 0, 0, 0},
};


// Kind 1 blocks hold only the 8-byte colour part, while kinds 2 to 5 put 8 bytes of alpha before
// it.
inline int BlockBytes(int kind) { return kind == 1 ? 8 : 16; }

// Both ends of the range map exactly: 31 gives 255, 0 gives 0, and 16 gives 16*255/31 = 131.
inline uint8_t Scale5(int v) { return static_cast<uint8_t>(v * 255 / 31); }
inline uint8_t Scale6(int v) { return static_cast<uint8_t>(v * 255 / 63); }

// The colour part of a block into 16 BGRA texels (4 bytes each, row-major).
void DecodeColorPart(const uint8_t* part, int alwaysFourColors, uint8_t texels[16][4]) {
  // Endpoints are 5:6:5 with blue in the low bits, so byte 0 of each texel is blue, matching BGRA
  // order.
  const uint16_t c0 = ReadLE16(part);
  const uint16_t c1 = ReadLE16(part + 2);
  uint8_t colors[4][4];
  colors[0][0] = Scale5(c0 & 31);
  colors[0][1] = Scale6((c0 >> 5) & 63);
  colors[0][2] = Scale5(c0 >> 11);
  colors[0][3] = 255;
  colors[1][0] = Scale5(c1 & 31);
  colors[1][1] = Scale6((c1 >> 5) & 63);
  colors[1][2] = Scale5(c1 >> 11);
  colors[1][3] = 255;
  // In DXT1, c0 > c1 chooses four colours; the alpha kinds pass alwaysFourColors, so they never
  // get the three-colour mode whose index 3 carries alpha 0.
  if (alwaysFourColors || c0 > c1) {
    for (int c = 0; c < 3; c++) {
      // Channel endpoints of 255 and 0 give 170 and 85 for the two middle colours.
      colors[2][c] = static_cast<uint8_t>((2 * colors[0][c] + colors[1][c]) / 3);
      colors[3][c] = static_cast<uint8_t>((colors[0][c] + 2 * colors[1][c]) / 3);
    }
    colors[2][3] = colors[3][3] = 255;
  } else {
    for (int c = 0; c < 3; c++) {
      colors[2][c] = colors[3][c] = static_cast<uint8_t>((colors[0][c] + colors[1][c]) / 2);
    }
    colors[2][3] = 255;
    // Index 3 keeps the midpoint colour but is given alpha 0.
    colors[3][3] = 0;
  }
  const uint32_t indices = ReadLE32(part + 4);
  // Each texel uses two index bits with texel 0 in the lowest pair, so texel i lands at row i / 4,
  // column i % 4.
  for (int i = 0; i < 16; i++) memcpy(texels[i], colors[(indices >> (2 * i)) & 3], 4);
}

// DXT2/DXT3: explicit 4-bit alphas.
void DecodeExplicitAlpha(const uint8_t* part, uint8_t texels[16][4]) {
  for (int i = 0; i < 16; i++) {
    // Each byte holds two texels, the even one in the low nibble; a nibble of 8 becomes 8*255/15 =
    // 136.
    const int a = (part[i / 2] >> ((i & 1) * 4)) & 15;
    texels[i][3] = static_cast<uint8_t>(a * 255 / 15);
  }
}

// DXT4/DXT5: two end points and 3-bit indices.
void DecodeInterpolatedAlpha(const uint8_t* part, uint8_t texels[16][4]) {
  // Only the alpha byte of each texel is written, so the colour part must already have been
  // decoded into texels.
  const int a0 = part[0], a1 = part[1];
  int alphas[8];
  alphas[0] = a0;
  alphas[1] = a1;
  if (a0 > a1) {
    // Six values step from a0 toward a1: with a0 = 255 and a1 = 0, index 2 is 6*255/7 = 218 and
    // index 7 is 255/7 = 36.
    for (int i = 1; i <= 6; i++) alphas[i + 1] = ((7 - i) * a0 + i * a1) / 7;
  } else {
    // When a0 <= a1 there are four steps between them, and indices 6 and 7 are fixed at 0 and 255.
    for (int i = 1; i <= 4; i++) alphas[i + 1] = ((5 - i) * a0 + i * a1) / 5;
    alphas[6] = 0;
    alphas[7] = 255;
  }
  uint64_t bits = 0;
  // The 48 index bits are gathered little-endian into one integer, so a 3-bit index that crosses a
  // byte boundary is read with one shift.
  for (int i = 0; i < 6; i++) bits |= static_cast<uint64_t>(part[2 + i]) << (8 * i);
  for (int i = 0; i < 16; i++) texels[i][3] = static_cast<uint8_t>(alphas[(bits >> (3 * i)) & 7]);
}

// Premultiplied colours back to straight ones; a texel with alpha 0 keeps
// its (zero) colour.
void Unpremultiply(uint8_t texels[16][4]) {
  for (int i = 0; i < 16; i++) {
    const int a = texels[i][3];
    if (a == 0) continue;
    for (int c = 0; c < 3; c++) {
      // Colour 64 at alpha 128 becomes 64*255/128 = 127; the clamp covers a colour larger than its
      // alpha.
      const int v = texels[i][c] * 255 / a;
      texels[i][c] = static_cast<uint8_t>(v > 255 ? 255 : v);
    }
  }
}

// One block into four rows of four ARGB8 pixels.
void DecodeBlock(int kind, const uint8_t* block, uint8_t* out, int pitch) {
  uint8_t texels[16][4];
  // DXT1 has no alpha part, and its alpha comes only from the three-colour mode.
  if (kind == 1) {
    DecodeColorPart(block, 0, texels);
  } else {
    // The alpha part comes first in these kinds, so the colour part starts 8 bytes in.
    DecodeColorPart(block + 8, 1, texels);
    if (kind <= 3) {
      DecodeExplicitAlpha(block, texels);
    } else {
      DecodeInterpolatedAlpha(block, texels);
    }
    // Only kinds 2 and 4 are unpremultiplied; 3 and 5 keep their colours as stored.
    if (kind == 2 || kind == 4) Unpremultiply(texels);
  }
  // pitch is the byte step between output rows; each row takes 16 bytes, four pixels.
  uint8_t* row0 = out;
  uint8_t* row1 = row0 + pitch;
  uint8_t* row2 = row1 + pitch;
  uint8_t* row3 = row2 + pitch;
  memcpy(row0, texels[0], 16);
  memcpy(row1, texels[4], 16);
  memcpy(row2, texels[8], 16);
  memcpy(row3, texels[12], 16);
}

// A block that the image's right or bottom edge cuts: decoded into a 4 x 4
// scratch, of which the columns x rows inside the image are copied.
void DecodeCutBlock(int kind, const uint8_t* block, uint8_t* out, int pitch, int columns, int rows) {
  // Four rows of 16 bytes, which is why DecodeBlock is given a pitch of 16.
  uint8_t scratch[4 * 16];
  DecodeBlock(kind, block, scratch, 16);
  // Only columns * 4 bytes of the first rows rows reach out; width 6 leaves 2 columns, so 8 bytes
  // are copied per row.
  for (int y = 0; y < rows; y++) memcpy(out + static_cast<intptr_t>(y) * pitch, scratch + y * 16, columns * 4u);
}

}  // namespace

// Returns 0 with image filled in and owning pixels; on any refusal it frees the partial buffer,
// zeroes the record, rewinds the stream to its start and returns -1.
int LoadDdsImage(ImageLoadStream* stream, BaseImageRecord* image) {
  uint8_t magic[4];
  uint8_t header[DDS_HEADER_SIZE];
  uint8_t* pixels = nullptr;
  ColorFormatRecord format;
  int64_t width, height, pitch = 0, storedFace, stride, faces;
  uint32_t flags, formatFlags, fourCC, caps, caps2, mipCount;
  int kind = 0, bits = 0;

  if (ImageStreamReadExact(stream, magic, sizeof(magic)) != 0) goto refuse;
  if (magic[0] != 'D' || magic[1] != 'D' || magic[2] != 'S') goto refuse;
  if (ImageStreamReadExact(stream, header, 4) != 0) goto refuse;
  // The size field is read alone first, so a header of the wrong size is refused before the rest
  // is read.
  if (ReadLE32(header) != DDS_HEADER_SIZE) goto refuse;
  if (ImageStreamReadExact(stream, header + 4, DDS_HEADER_SIZE - 4) != 0) goto refuse;

  flags = ReadLE32(header + DDS_FLAGS);
  height = ReadLE32(header + DDS_HEIGHT);
  width = ReadLE32(header + DDS_WIDTH);
  formatFlags = ReadLE32(header + DDS_PF_FLAGS);
  fourCC = ReadLE32(header + DDS_PF_FOURCC);
  caps = ReadLE32(header + DDS_CAPS);
  caps2 = ReadLE32(header + DDS_CAPS2);
  // The dimensions are checked here, before any size is derived from them.
  if (CheckImageLoadSize(width, height) != 0) goto refuse;

  memset(&format, 0, sizeof(format));
  // A format-flags word of exactly DDPF_FOURCC with a code below 0x100 is taken as a format number
  // and looked up in DdsFormatTable; the end marker refuses unknown codes.
  if (formatFlags == DDPF_FOURCC && fourCC < 0x100) {
    const DdsFormatRow* row = DdsFormatTable;
    while (row->code != 0xffffffff && row->code != fourCC) row++;
    if (row->code == 0xffffffff) goto refuse;
    MakeColorFormatFromMasks(&format, row->bits, row->red, row->green, row->blue, row->alpha, 0, 0, 0);
    bits = row->bits;
  } else if (formatFlags & DDPF_FOURCC) {
    // The low three bytes must spell DXT, and the fourth character's digit becomes kind, so DXT5
    // gives 5.
    if ((fourCC & 0xffffff) != ('D' | ('X' << 8) | ('T' << 16))) goto refuse;
    kind = static_cast<int>(fourCC >> 24) - '0';
    if (kind < 1 || kind > 5) goto refuse;
    MakeColorFormatARGB8(&format);
    format.kind = static_cast<uint8_t>(kind);
    // 4 bits per pixel for DXT1 (8 bytes per 16 texels) and 8 for the others (16 bytes per 16
    // texels).
    format.bitsPerPixel = static_cast<uint8_t>(kind == 1 ? 4 : 8);
  } else if (formatFlags & DDPF_RGB) {
    bits = static_cast<int>(ReadLE32(header + DDS_PF_BIT_COUNT));
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) goto refuse;
    MakeColorFormatFromMasks(&format, bits, ReadLE32(header + DDS_PF_RED_MASK), ReadLE32(header + DDS_PF_GREEN_MASK),
                             ReadLE32(header + DDS_PF_BLUE_MASK), ReadLE32(header + DDS_PF_ALPHA_MASK), 0, 0, 0);
  } else {
    goto refuse;
  }
  if (kind == 0 && format.bytesPerPixel == 1) {
    // One-byte pixels are read through the palette: give it the colours the
    // masks describe.
    for (int i = 0; i < 256; i++) {
      int r, g, b;
      // Each index is split as a pixel value through the masks; no alpha is requested, and the
      // palette's fourth byte is set to 0.
      SplitFormatPixelToRGBA(&format, static_cast<uint32_t>(i), &r, &g, &b, nullptr);
      format.palette[i][0] = static_cast<uint8_t>(b);
      format.palette[i][1] = static_cast<uint8_t>(g);
      format.palette[i][2] = static_cast<uint8_t>(r);
      format.palette[i][3] = 0;
    }
  }

  mipCount = 0;
  if ((flags & DDSD_MIPMAPCOUNT) && (caps & DDSCAPS_MIPMAP_COMPLEX) == DDSCAPS_MIPMAP_COMPLEX) {
    mipCount = ReadLE32(header + DDS_MIP_COUNT);
    // A count above the full chain for this size is refused, which keeps the chain size computed
    // below bounded.
    if (mipCount > static_cast<uint32_t>(GetFullMipChainLevels(width, height))) goto refuse;
  }
  faces = ((caps2 & DDSCAPS2_CUBEMAP) && (caps2 & DDSCAPS2_ALL_FACES) == DDSCAPS2_ALL_FACES) ? 6 : 1;

  if (kind == 0) {
    // Without DDSD_PITCH the pitch is bytes per pixel times width: 24 bits at width 10 gives 30.
    // Compressed images keep pitch 0.
    pitch = (flags & DDSD_PITCH) ? static_cast<int64_t>(ReadLE32(header + DDS_PITCH))
                                 : static_cast<int64_t>(bits / 8) * width;
    // Rows narrower than their pixels would send readers past the block.
    if (pitch < static_cast<int64_t>(format.bytesPerPixel) * width || pitch * height > GetImageLoadByteLimit())
      goto refuse;
  }
  image->format = format;
  image->width = static_cast<int>(width);
  image->height = static_cast<int>(height);
  image->pitch = static_cast<int>(pitch);
  image->pixels = nullptr;
  image->mipLevelCount = static_cast<int>(mipCount);
  image->cubeFlag = faces == 6 ? 6 : 0;
  // A face's levels as the file stores them, each its own size; faces are
  // laid out the data size apart, as the readers step.
  storedFace = GetBaseImageChainSize(image);
  stride = GetBaseImageDataSize(image);
  if (stride * faces > GetImageLoadByteLimit()) goto refuse;
  // Both the buffer size and the bytes left in the stream are checked before anything is
  // allocated.
  if (ImageStreamBytesLeft(stream) < storedFace * faces) goto refuse;
  pixels = static_cast<uint8_t*>(MEM_ALLOC(static_cast<size_t>(stride * faces)));
  if (pixels == nullptr) goto refuse;
  for (int64_t face = 0; face < faces; face++) {
    uint8_t* at = pixels + face * stride;
    if (ImageStreamReadExact(stream, at, static_cast<size_t>(storedFace)) != 0) goto refuse;
    memset(at + storedFace, 0, static_cast<size_t>(stride - storedFace));
  }
  image->pixels = pixels;
  return 0;

refuse:
  if (pixels != nullptr) MemFree(pixels);
  memset(image, 0, sizeof(*image));
  ImageStreamSeek(stream, 0, FILE_STREAM_SEEK_SET);
  return -1;
}

// Decodes only the base level of every face into a new ARGB8 buffer owned by out, leaving image
// untouched; out gets mipLevelCount 0 and the source's other fields.
int ExpandCompressedBaseImageTo(const BaseImageRecord* image, BaseImageRecord* out) {
  if (image == nullptr || out == nullptr) return -1;
  const int kind = image->format.kind;
  if (kind < 1 || kind > 5 || image->pixels == nullptr || image->width <= 0 || image->height <= 0) return -1;
  const int64_t faces = image->cubeFlag > 0 ? 6 : 1;
  const int64_t stride = GetBaseImageDataSize(image);
  const int64_t pitch = static_cast<int64_t>(image->width) * 4;
  const int64_t faceBytes = pitch * image->height;
  // Compressed faces are read stride bytes apart, as the loader laid them out; output faces are
  // packed faceBytes apart.
  if (stride < 0 || faceBytes * faces > GetImageLoadByteLimit()) return -1;
  uint8_t* pixels = static_cast<uint8_t*>(MEM_ALLOC(static_cast<size_t>(faceBytes * faces)));
  if (pixels == nullptr) return -1;

  // Rows of whole blocks, each row's cut block at its end; then the cut row
  // of blocks at the bottom. A side that is not whole blocks is stored with
  // its last block whole, so a row of blocks holds (width + 3) / 4 of them.
  const int blockBytes = BlockBytes(kind);
  const int across = image->width / 4, restX = image->width % 4;
  const int down = image->height / 4, restY = image->height % 4;
  // Width 10 with kind 5 gives across 2, restX 2 and a block row of 3 * 16 = 48 bytes.
  const int64_t rowBytes = static_cast<int64_t>((image->width + 3) / 4) * blockBytes;
  for (int64_t face = 0; face < faces; face++) {
    const uint8_t* faceIn = reinterpret_cast<const uint8_t*>(image->pixels) + face * stride;
    uint8_t* faceOut = pixels + face * faceBytes;
    for (int by = 0; by < down; by++) {
      const uint8_t* block = faceIn + by * rowBytes;
      uint8_t* rowOut = faceOut + static_cast<int64_t>(by) * 4 * pitch;
      // Each whole block fills 4 pixels of 4 bytes, hence the 16-byte step along the output row.
      for (int bx = 0; bx < across; bx++, block += blockBytes)
        DecodeBlock(kind, block, rowOut + bx * 16, static_cast<int>(pitch));
      // After the loop, block points at the row's cut block.
      if (restX != 0) DecodeCutBlock(kind, block, rowOut + across * 16, static_cast<int>(pitch), restX, 4);
    }
    if (restY != 0) {
      const uint8_t* block = faceIn + down * rowBytes;
      uint8_t* rowOut = faceOut + static_cast<int64_t>(down) * 4 * pitch;
      for (int bx = 0; bx < across; bx++, block += blockBytes)
        DecodeCutBlock(kind, block, rowOut + bx * 16, static_cast<int>(pitch), 4, restY);
      // The corner block is cut on both sides.
      if (restX != 0) DecodeCutBlock(kind, block, rowOut + across * 16, static_cast<int>(pitch), restX, restY);
    }
  }

  *out = *image;
  MakeColorFormatARGB8(&out->format);
  out->pitch = static_cast<int>(pitch);
  out->pixels = pixels;
  out->mipLevelCount = 0;
  return 0;
}

// Swaps a compressed image's data for its ARGB8 expansion in place; an image of kind 0 is left as
// it is and counts as success.
int ExpandCompressedBaseImage(BaseImageRecord* image) {
  if (image == nullptr) return -1;
  if (image->format.kind == 0) return 0;
  BaseImageRecord expanded;
  if (ExpandCompressedBaseImageTo(image, &expanded) != 0) return -1;
  // The old buffer is freed only after the expansion succeeded, so on failure image is unchanged.
  MemFree(image->pixels);
  *image = expanded;
  return 0;
}
