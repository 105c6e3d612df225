// Software image records: creation, pitch, views, release, raw fill, the
// mask ramp, built-in formats; writing base images in with run data,
// premultiplied copy and palettes; the plain transfer.
#include <limits.h>

#include "SoftImageFixture.h"
#include "ZiDezaru.h"

namespace {

// Each case's pitch is the row's bytes rounded up to a multiple of 16: 100 × 2 = 200 gives 208, 4
// × 2 = 8 gives 16 and 10 × 4 = 40 gives 48. pitchShift is 8 for the two 256-byte pitches and 4
// for the palettised 16-byte one. It is -1 for the rest, including the 8-bit channel case whose
// pitch is also 16. An alpha flag on the 16-bit type gives 4 bytes a pixel, and a palette flag
// gives 1.
TEST(MemImg, AutomaticPitchAndPitchShift) {
  // pitch, shift and bytes are the expected header pitch, header pitchShift and BytesOf result for
  // the width, colour type and flags of the case.
  struct Case {
    int width, type, alpha, pal, pitch, shift, bytes;
  } cases[] = {
      {100, MEMIMG_COLOR_16, 0, 0, 208, -1, 2},     {128, MEMIMG_COLOR_16, 0, 0, 256, 8, 2},
      {4, MEMIMG_COLOR_16, 0, 0, 16, -1, 2},        {10, MEMIMG_COLOR_16, 1, 0, 48, -1, 4},
      {10, MEMIMG_COLOR_16, 0, 1, 16, 4, 1},        {64, MEMIMG_COLOR_32, 0, 0, 256, 8, 4},
      {3, MEMIMG_COLOR_8_CHANNEL, 1, 1, 16, -1, 1},
  };
  for (const Case& c : cases) {
    OwnedMemImg m;
    // After the width, the height of 3 and two leading fields, the positional fields go colour
    // type, palette flag, alpha flag, as the cases feed them.
    ASSERT_EQ(0, CreateMemImg(m.get(), {c.width, 3, -1, 0, c.type, c.pal, c.alpha, 0, nullptr}));
    EXPECT_EQ(c.pitch, m->header->pitch) << c.width;
    EXPECT_EQ(c.shift, m->header->pitchShift) << c.width;
    EXPECT_EQ(c.bytes, BytesOf(m.get())) << c.width;
  }
}

// Asking for both a palette and alpha gives a palettised record with alphaFlag cleared, no
// premultiplied block and a run stream. The second palette starts 1024 bytes after the first.
TEST(MemImg, PalettisedWithAlphaBecomesPalettisedWithoutAlpha) {
  OwnedMemImg m;
  ASSERT_EQ(0, CreateMemImg(m.get(), {8, 8, -1, 0, MEMIMG_COLOR_32, 1, 1, 1, nullptr}));
  EXPECT_EQ(1, m->header->palettised);
  EXPECT_EQ(0, m->header->alphaFlag);
  EXPECT_NE(nullptr, m->header->palette);
  EXPECT_EQ(m->header->palette + 1024, m->header->secondPalette);
  EXPECT_EQ(nullptr, m->header->premultiplied);
  EXPECT_NE(nullptr, m->header->runStream);
}

// A second creation on a record that is still valid returns -1 and keeps its pixel block and its
// width of 4 rather than building an 8×8 image over them.
TEST(MemImg, CreatingOverAValidRecordIsRefused) {
  OwnedMemImg m;
  ASSERT_EQ(0, CreateMemImgOfColorType(m.get(), 4, 4, MEMIMG_COLOR_32));
  uint8_t* pixels = m->pixels;
  EXPECT_EQ(-1, CreateMemImg(m.get(), {8, 8, -1, 0, MEMIMG_COLOR_32, 0, 0, 0, nullptr}));
  EXPECT_EQ(pixels, m->pixels);
  EXPECT_EQ(4, m->width);
}

TEST(MemImg, DefaultColorTypeAndTypeFourFormat) {
  // New images of type -1 take the default type last set.
  for (int type : {MEMIMG_COLOR_16, MEMIMG_COLOR_32, MEMIMG_COLOR_16}) {
    // The loop ends on MEMIMG_COLOR_16 after a 32-bit pass, so each iteration shows the default
    // moving, not just holding its first value.
    ASSERT_EQ(0, SetMemImgDefaultColorType(type));
    OwnedMemImg made;
    ASSERT_EQ(0, CreateMemImgOfColorType(made.get(), 4, 4, -1));
    EXPECT_EQ(type, made->header->colorType);
    EXPECT_EQ(type == MEMIMG_COLOR_16 ? 2 : 4, BytesOf(made.get()));
  }
  // Type 4 has no built-in format record, so the lookup gives null.
  EXPECT_EQ(nullptr, GetMemImgColorFormat(4, 0, 0));
  // Equal arguments give the same pointer, so the built-in records are shared rather than built
  // per call.
  EXPECT_EQ(GetMemImgColorFormat(1, 1, 0), GetMemImgColorFormat(1, 1, 0));
  // Type 0 with alpha uses 4 bytes a pixel: its red mask is the top five bits of the low 16-bit
  // word, and its alpha sits in the third byte.
  const ColorFormatRecord* f = GetMemImgColorFormat(0, 1, 0);
  EXPECT_EQ(4, f->bytesPerPixel);
  EXPECT_EQ(0x00FF0000u, f->alphaMask);
  EXPECT_EQ(0xF800u, f->redMask);
  const ColorFormatRecord* channel = GetMemImgColorFormat(3, 1, 1);
  EXPECT_EQ(2, channel->bytesPerPixel);
  EXPECT_EQ(0xFFFFu, channel->alphaMask);
  // Puts the process-wide default back to 32-bit so later tests that create with type -1 are not
  // affected by this one.
  SetMemImgDefaultColorType(MEMIMG_COLOR_32);
}

TEST(MemImg, ViewsShareTheHeaderAndKeepPixelsAlive) {
  MEMIMG parent = {}, view = {}, inner = {}, refused = {};
  ASSERT_EQ(0, CreateMemImg(&parent, {10, 8, -1, 0, MEMIMG_COLOR_32, 0, 0, 0, nullptr}));
  CreateSubMemImg(&view, &parent, 0, 0, 10, 8);
  EXPECT_EQ(1, IsValidMemImg(&view));
  // Starting at x = 1 with width 10 overruns the 10-wide parent, so the record stays invalid.
  CreateSubMemImg(&refused, &parent, 1, 0, 10, 8);
  EXPECT_EQ(0, IsValidMemImg(&refused));
  // The offsets are taken from the view, which itself sits at (0, 0), so the pixel pointer lands 3
  // rows and 2 four-byte pixels into the parent's block.
  CreateSubMemImg(&inner, &view, 2, 3, 4, 4);
  ASSERT_EQ(1, IsValidMemImg(&inner));
  EXPECT_EQ(parent.pixels + parent.header->pitch * 3 + 4 * 2, inner.pixels);
  // The parent and its two valid views each hold one reference; the refused view took none.
  EXPECT_EQ(3, parent.header->referenceCount);
  // Releasing the parent clears only its own record. The shared block stays alive while the two
  // views still reference it, as the write and read below show.
  ReleaseMemImg(&parent);
  EXPECT_EQ(0u, parent.magic);
  PutPixel(&inner, 0, 0, 0xABCDEF);  // the block is still alive
  EXPECT_EQ(0xABCDEFu, GetPixel(&view, 2, 3));
  ReleaseMemImg(&view);
  ReleaseMemImg(&inner);
  ReleaseMemImg(&inner);  // invalid now: nothing
}

// A view whose position plus size passes INT_MAX (the sum would wrap below
// the parent's size) lies outside the parent: nothing is made.
TEST(MemImg, ViewsPastTheIntLimitsAreRefused) {
  MEMIMG parent = {};
  ASSERT_EQ(0, CreateMemImg(&parent, {64, 32, -1, 0, MEMIMG_COLOR_32, 0, 0, 0, nullptr}));
  struct Case {
    int x, y, width, height;
  };
  // Each case either wraps past INT_MAX when position and size are added or, for x = 65, starts
  // beyond the parent's width of 64.
  const Case cases[] = {
      {INT_MAX - 10, 0, 64, 1}, {0, INT_MAX - 10, 1, 32}, {INT_MAX, INT_MAX, INT_MAX, INT_MAX},
      {1, 0, INT_MAX, 1},       {0, 1, 1, INT_MAX},       {65, 0, 0, 0},
  };
  for (const Case& c : cases) {
    MEMIMG view = {};
    CreateSubMemImg(&view, &parent, c.x, c.y, c.width, c.height);
    EXPECT_EQ(0, IsValidMemImg(&view)) << c.x << ", " << c.y << ", " << c.width << " x " << c.height;
    ReleaseMemImg(&view);
  }
  // No refused view took a reference, and releasing them did not drop the parent's.
  EXPECT_EQ(1, parent.header->referenceCount);
  MEMIMG corner = {};
  CreateSubMemImg(&corner, &parent, 64, 32, 0, 0);  // empty, at the far corner
  EXPECT_EQ(1, IsValidMemImg(&corner));
  ReleaseMemImg(&corner);
  ReleaseMemImg(&parent);
}

TEST(MemImg, RawFillClipsToTheImage) {
  OwnedMemImg m;
  ASSERT_EQ(0, CreateMemImgOfColorType(m.get(), 6, 4, MEMIMG_COLOR_16));
  // A 16-bit image keeps only the low 16 bits of the raw value: 0x12345 is stored as 0x2345.
  FillMemImgRectRaw(m.get(), nullptr, 0x12345);
  EXPECT_EQ(0x2345u, GetPixel(m.get(), 5, 3));
  RECT outside = {10, 10, 20, 20};
  FillMemImgRectRaw(m.get(), &outside, 0x1111);
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 6; x++) EXPECT_EQ(0x2345u, GetPixel(m.get(), x, y));
  // Clipped to columns 0 and 1 and to rows 1 to 3, the last row of the 4-row image.
  RECT part = {-2, 1, 2, 9};
  FillMemImgRectRaw(m.get(), &part, 0x7777);
  EXPECT_EQ(0x7777u, GetPixel(m.get(), 0, 1));
  EXPECT_EQ(0x7777u, GetPixel(m.get(), 1, 3));
  EXPECT_EQ(0x2345u, GetPixel(m.get(), 2, 1));
  EXPECT_EQ(0x2345u, GetPixel(m.get(), 0, 0));
}

TEST(MemImg, MaskAlphaRamp) {
  struct Case {
    // With range 255 these entries equal their index. With range 0 the ramp jumps from 0 below the
    // position to 255 above it: the entry at position 128 itself holds 128, and the one at
    // position 255 holds 1.
    int position, range, index, value;
  } cases[] = {
      {0, 0, 0, 255},   {0, 200, 17, 255},  {128, 255, 0, 0},   {128, 255, 77, 77}, {128, 255, 255, 255},
      {128, 0, 127, 0}, {128, 0, 128, 128}, {128, 0, 129, 255}, {255, 0, 254, 0},   {255, 0, 255, 1},
  };
  for (const Case& c : cases) {
    SetMaskAlphaRamp(c.position, c.range);
    EXPECT_EQ(c.value, MemImgDrawState.maskAlphaRamp[c.index]) << c.position << " " << c.range << " " << c.index;
  }
}

TEST(MemImg, RetriedCreationAfterAFailureLeaksNothing) {
  // A record whose creation left a header behind (as after a failed
  // allocation) is created again over it; releasing frees everything.
  MEMIMG m = {};
  ASSERT_EQ(0, CreateMemImg(&m, {8, 8, -1, 0, MEMIMG_COLOR_32, 1, 0, 1, nullptr}));
  m.magic = 0;  // as if the run stream had failed: header and blocks attached
  // The magic cleared above makes the record count as not valid, so this creation is accepted,
  // unlike the refusal in the earlier test.
  ASSERT_EQ(0, CreateMemImg(&m, {8, 8, -1, 0, MEMIMG_COLOR_32, 1, 0, 1, nullptr}));
  ReleaseMemImg(&m);
  EXPECT_EQ(nullptr, m.header);
}

// Base images for the writer.
BaseImageRecord MakeArgb(int w, int h) {
  // The pixel block comes from MEM_ALLOC with a pitch of exactly four bytes a pixel. Each caller
  // frees it with MemFree.
  BaseImageRecord b;
  // Zeroes every field that MakeColorFormatARGB8 and the lines below do not set.
  memset(&b, 0, sizeof(b));
  MakeColorFormatARGB8(&b.format);
  b.width = w;
  b.height = h;
  b.pitch = w * 4;
  b.pixels = MEM_ALLOC(static_cast<size_t>(b.pitch) * h);
  memset(b.pixels, 0, static_cast<size_t>(b.pitch) * h);
  return b;
}

TEST(MemImgWrite, RunDataOfALongTransparentLine) {
  BaseImageRecord b = MakeArgb(200, 2);
  uint32_t* p = reinterpret_cast<uint32_t*>(b.pixels);
  // Alpha is 0xFF for columns 0 to 69, 0x80 for 70 to 74 and 0 from 75, while the colour stays
  // 0x10 throughout, so only the alpha changes along the row.
  for (int x = 0; x < 200; x++) p[200 + x] = (x < 70 ? 0xFF000000u : (x < 75 ? 0x80000000u : 0x00000000u)) | 0x10;
  OwnedMemImg m;
  ASSERT_EQ(0, CreateMemImg(m.get(), {200, 2, -1, 0, MEMIMG_COLOR_32, 0, 1, 1, nullptr}));
  WriteBaseImageToMemImg(&b, nullptr, m.get(), {0, 0, 200, 2, 0, 0}, 0);
  ASSERT_EQ(1, m->header->runDataValid);
  // Row 0, all zero pixels, is coded as a transparent run of 200 split across several codes. It
  // ends with 0xC0, the end code.
  const uint8_t expect[] = {0x3F, 0x3F, 0x3F, 0x07, 0xC0};
  // Second row: 64 + 6 opaque, 5 translucent, 125 transparent (64 + 61).
  const uint8_t second[] = {0x7F, 0x45, 0x84, 0x3F, 0x3C, 0xC0};
  EXPECT_EQ(0, memcmp(expect, m->header->runStream, 5));
  EXPECT_EQ(0, memcmp(second, m->header->runStream + 5, sizeof(second)));
  MemFree(b.pixels);
}

TEST(MemImgWrite, PremultipliedCopy) {
  BaseImageRecord b = MakeArgb(1, 1);
  *reinterpret_cast<uint32_t*>(b.pixels) = 0x803264C8u;  // alpha 128, red 50, green 100, blue 200
  OwnedMemImg m;
  ASSERT_EQ(0, CreateMemImg(m.get(), {1, 1, -1, 0, MEMIMG_COLOR_32, 0, 1, 1, nullptr}));
  WriteBaseImageToMemImg(&b, nullptr, m.get(), {0, 0, 1, 1, 0, 0}, 0);
  ASSERT_EQ(1, m->header->premultipliedValid);
  uint32_t v;
  memcpy(&v, m->header->premultiplied, 4);
  // Each colour channel is halved by alpha 128, with truncation: 200 becomes 100 (0x64), 100
  // becomes 50 (0x32), 50 becomes 25 (0x19). Alpha itself stays 0x80.
  EXPECT_EQ(0x80193264u, v);  // 100, 50, 25, alpha 128
  MemFree(b.pixels);
}

TEST(MemImgWrite, PartialWriteClearsRunDataAndWholeWriteSetsIt) {
  BaseImageRecord small = MakeArgb(10, 10), whole = MakeArgb(20, 20);
  OwnedMemImg m;
  ASSERT_EQ(0, CreateMemImg(m.get(), {20, 20, -1, 0, MEMIMG_COLOR_16, 0, 0, 1, nullptr}));
  WriteBaseImageToMemImg(&whole, nullptr, m.get(), {0, 0, 20, 20, 0, 0}, 0);
  EXPECT_EQ(1, m->header->runDataValid);
  WriteBaseImageToMemImg(&small, nullptr, m.get(), {0, 0, 10, 10, 0, 0}, 0);
  // Writing only a 10×10 corner of the 20×20 image marks the run data as no longer valid.
  EXPECT_EQ(0, m->header->runDataValid);
  WriteBaseImageToMemImg(&whole, nullptr, m.get(), {0, 0, 20, 20, 0, 0}, 0);
  EXPECT_EQ(1, m->header->runDataValid);
  // Any other writer clears it again.
  FillMemImgRectRaw(m.get(), nullptr, 0);
  EXPECT_EQ(0, m->header->runDataValid);
  OwnedMemImg channel;
  ASSERT_EQ(0, CreateMemImg(channel.get(), {20, 20, -1, 0, MEMIMG_COLOR_8_CHANNEL, 0, 0, 1, nullptr}));
  // An 8-bit channel image gets no run stream even when asked for one, so a whole write cannot
  // make its run data valid.
  EXPECT_EQ(nullptr, channel->header->runStream);
  WriteBaseImageToMemImg(&whole, nullptr, channel.get(), {0, 0, 20, 20, 0, 0}, 0);
  EXPECT_EQ(0, channel->header->runDataValid);
  MemFree(small.pixels);
  MemFree(whole.pixels);
}

TEST(MemImgWrite, OneChannelImagesTakeTheSourcesRedEvenWhereItIsBlack) {
  // ARGB source: black, red only, mixed, green and blue only.
  const uint32_t source[] = {0xFF000000u, 0xFFC00000u, 0xFF4080A0u, 0xFF00FFFFu};
  for (int type : {MEMIMG_COLOR_8_CHANNEL, MEMIMG_COLOR_16_CHANNEL}) {
    BaseImageRecord b = MakeArgb(4, 1);
    memcpy(b.pixels, source, sizeof source);
    OwnedMemImg m;
    ASSERT_EQ(0, CreateMemImg(m.get(), {4, 1, -1, 0, type, 0, 0, 0, nullptr}));
    // Prefilling with 0x7777 makes the black source pixel prove that 0 was actually written, not
    // that the pixel was left untouched.
    for (int x = 0; x < 4; x++) PutPixel(m.get(), x, 0, 0x7777);
    WriteBaseImageToMemImg(&b, nullptr, m.get(), {0, 0, 4, 1, 0, 0}, 0);
    for (int x = 0; x < 4; x++) {
      // The red byte is bits 16 to 23 of the ARGB word; the 16-bit channel type stores red × 257,
      // so 0xC0 becomes 0xC0C0.
      const uint32_t red = (source[x] >> 16) & 0xFF;
      // Widened to 16 bits as red * 65535 / 255.
      EXPECT_EQ(type == MEMIMG_COLOR_8_CHANNEL ? red : red * 257, GetPixel(m.get(), x, 0)) << type << " " << x;
    }
    MemFree(b.pixels);
  }
}

TEST(MemImgWrite, ConversionOptionTurnsTheKeyColorIntoAlpha) {
  // 32-bit alpha image, transparent colour 0x00FF00FF; the source has no alpha.
  BaseImageRecord b;
  memset(&b, 0, sizeof(b));
  MakeColorFormatRGB8(&b.format);
  // The pitch of 8 covers two 3-byte pixels plus two unused bytes. The first byte of a pixel ends
  // up lowest, so 0x10, 0x20, 0x30 reads as 0x302010.
  uint8_t pixels[8] = {0xFF, 0x00, 0xFF, 0x10, 0x20, 0x30, 0, 0};  // key, then (0x30, 0x20, 0x10)
  b.width = 2;
  b.height = 1;
  b.pitch = 8;
  b.pixels = pixels;
  for (int option : {0, 1}) {
    OwnedMemImg m;
    ASSERT_EQ(0, CreateMemImg(m.get(), {2, 1, -1, 0x00FF00FF, MEMIMG_COLOR_32, 0, 1, 0, nullptr}));
    WriteBaseImageToMemImg(&b, nullptr, m.get(), {0, 0, 2, 1, 0, 0}, option);
    // Without the option the key pixel is written fully opaque. With option 1 it gets alpha 0,
    // giving exactly the transparent colour.
    EXPECT_EQ(option ? 0x00FF00FFu : 0xFFFF00FFu, GetPixel(m.get(), 0, 0)) << option;
    EXPECT_EQ(0xFF302010u, GetPixel(m.get(), 1, 0)) << option;
  }
}

TEST(MemImgWrite, PaletteEntriesInTheImagesOwnForm) {
  for (int type : {MEMIMG_COLOR_16, MEMIMG_COLOR_32}) {
    BaseImageRecord b;
    memset(&b, 0, sizeof(b));
    MakeColorFormatPal8(&b.format);
    b.format.palette[3][0] = 0xFF;
    b.format.palette[3][1] = 0x80;
    b.format.palette[3][2] = 0x08;
    uint8_t pixels[4] = {3, 0, 3, 1};
    b.width = 2;
    b.height = 2;
    b.pitch = 2;
    b.pixels = pixels;
    OwnedMemImg m;
    ASSERT_EQ(0, CreateMemImg(m.get(), {2, 2, 2, 0, type, 1, 0, 0, nullptr}));
    WriteBaseImageToMemImg(&b, nullptr, m.get(), {0, 0, 2, 2, 0, 0}, 0);
    uint32_t entry = 0;
    // Entry 3 sits at 3 × 2 bytes in a 16-bit palette and at 3 × 4 in a 32-bit one.
    memcpy(&entry, m->header->palette + (type == MEMIMG_COLOR_16 ? 6 : 12), type == MEMIMG_COLOR_16 ? 2 : 4);
    // In 5-6-5 form the bytes 0xFF, 0x80, 0x08 give 31 in the low field, 32 in the middle and 1 at
    // the top: 0x001F | 32 << 5 | 1 << 11 = 0x0C1F.
    EXPECT_EQ(type == MEMIMG_COLOR_16 ? 0x0C1Fu : 0x000880FFu, entry);
    // The second palette is a copy of the first, over 256 entries of 2 or 4 bytes.
    EXPECT_EQ(0, memcmp(m->header->palette, m->header->secondPalette, type == MEMIMG_COLOR_16 ? 512 : 1024));
    // The pixels keep the palette indices from the source, read with a pitch of 2.
    EXPECT_EQ(3u, GetPixel(m.get(), 0, 0));
    EXPECT_EQ(1u, GetPixel(m.get(), 1, 1));
  }
}

TEST(MemImgWrite, TransferConvertsBetweenColorTypes) {
  OwnedMemImg src, dest;
  ASSERT_EQ(0, CreateMemImgOfColorType(src.get(), 3, 2, MEMIMG_COLOR_32));
  ASSERT_EQ(0, CreateMemImgOfColorType(dest.get(), 4, 4, MEMIMG_COLOR_16));
  FillMemImgRectRaw(dest.get(), nullptr, 0);
  PutPixel(src.get(), 1, 1, 0x00FF8010u);
  RECT r = {1, 1, 2, 2};
  EXPECT_GE(TransferMemImg(dest.get(), src.get(), &r, 2, 3), 0);
  // 0x00FF8010 narrowed to 5-6-5: 0xFF >> 3 = 31 at the top, 0x80 >> 2 = 32 in the middle, 0x10 >>
  // 3 = 2 at the bottom, giving 0xF800 + 0x400 + 2 = 0xFC02.
  EXPECT_EQ(0xFC02u, GetPixel(dest.get(), 2, 3));
  // Only the one-pixel rectangle is moved, so its neighbour keeps the 0 from the fill.
  EXPECT_EQ(0u, GetPixel(dest.get(), 1, 3));
}

}  // namespace
