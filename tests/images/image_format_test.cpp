// Colour formats and base images: the fixed formats, masks to shifts and
// widths, pitch and data size, pixel packing and access, half floats, the
// load-settings snapshot and alpha-image file names.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "DaDode.h"
#include "LogCapture.h"
#include "ReReziRader.h"
#include "image_fixtures.h"
#include "VeRavoroString.h"
#include "ZiDezaru.h"

namespace {

using imgfix::Masks;

using imgfix::Fixed;

// Each fixed maker runs on a record filled with 0x5a, so any field it leaves unwritten would show
// as 0x5a. All five makers share the colour masks 0xff0000, 0xff00 and 0xff. They differ only in
// pixel size, alpha and spare bits.
TEST(ColorFormat, FixedFormatsMatchTheirMasks) {
  struct Case {
    const char* name;
    int (*make)(ColorFormatRecord*);
    int bytes, bits;
    // The spare fields describe bits that no colour or alpha channel claims. XRGB8, for example,
    // has its top byte 0xff000000 at shift 24 with width 8.
    uint32_t alphaMask, spareMask;
    int spareShift, spareWidth;
  } cases[] = {
      {"XRGB8", MakeColorFormatXRGB8, 4, 32, 0, 0xff000000, 24, 8},
      {"ARGB8", MakeColorFormatARGB8, 4, 32, 0xff000000, 0, 0, 0},
      {"RGB8", MakeColorFormatRGB8, 3, 24, 0, 0, 0, 0},
      {"Pal8", MakeColorFormatPal8, 1, 8, 0, 0xff000000, 24, 8},
      {"Gray8", MakeColorFormatGray8, 1, 8, 0, 0xff000000, 24, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ColorFormatRecord f;
    memset(&f, 0x5a, sizeof(f));
    EXPECT_EQ(0, c.make(&f));
    EXPECT_EQ(0, f.kind);
    EXPECT_EQ(0, f.channelCount);
    EXPECT_EQ(0, f.bitsPerChannel);
    EXPECT_EQ(0, f.floatFlag);
    EXPECT_EQ(c.bytes, f.bytesPerPixel);
    EXPECT_EQ(c.bits, f.bitsPerPixel);
    EXPECT_EQ(0xff0000u, f.redMask);
    EXPECT_EQ(0xff00u, f.greenMask);
    EXPECT_EQ(0xffu, f.blueMask);
    EXPECT_EQ(16, f.redShift);
    EXPECT_EQ(8, f.greenShift);
    EXPECT_EQ(0, f.blueShift);
    EXPECT_EQ(8, f.redWidth);
    EXPECT_EQ(c.alphaMask, f.alphaMask);
    // Alpha width and shift are derived from the mask: 8 and 24 when an alpha mask exists, and
    // both 0 without one.
    EXPECT_EQ(c.alphaMask ? 8 : 0, f.alphaWidth);
    EXPECT_EQ(c.alphaMask ? 24 : 0, f.alphaShift);
    EXPECT_EQ(c.spareMask, f.spareMask);
    EXPECT_EQ(c.spareShift, f.spareShift);
    EXPECT_EQ(c.spareWidth, f.spareWidth);
  }
  // Only the grey format touches the palette.
  ColorFormatRecord pal;
  // Pal8 leaves the palette untouched, so entry 7 still holds the 0x5a fill byte.
  memset(&pal, 0x5a, sizeof(pal));
  MakeColorFormatPal8(&pal);
  EXPECT_EQ(0x5a, pal.palette[7][2]);
  // The grey palette is a ramp: entry i holds i in its first three bytes and 0 in the fourth.
  ColorFormatRecord grey = Fixed(MakeColorFormatGray8);
  for (int i : {0, 1, 128, 255}) {
    EXPECT_EQ(i, grey.palette[i][0]);
    EXPECT_EQ(i, grey.palette[i][1]);
    EXPECT_EQ(i, grey.palette[i][2]);
    EXPECT_EQ(0, grey.palette[i][3]);
  }
}

// For each mask, the shift is its lowest set bit and the width is the length of its lowest run of
// ones. The bits of the pixel that no mask covers become the spare mask, whose shift and width
// again come from its own lowest run. For 1-5-5-5, red 0x7c00 gives shift 10 and width 5; the
// masks cover 0x7fff, which leaves spare 0x8000 at shift 15 with width 1.
TEST(ColorFormat, MasksGiveShiftsWidthsAndSpareBits) {
  struct Case {
    int bits;
    uint32_t masks[4];
    int shifts[4], widths[4];
    uint32_t spare;
    int spareShift, spareWidth;
  } cases[] = {
      {16, {0x7c00, 0x3e0, 0x1f, 0}, {10, 5, 0, 0}, {5, 5, 5, 0}, 0x8000, 15, 1},
      {16, {0xf800, 0x7e0, 0x1f, 0}, {11, 5, 0, 0}, {5, 6, 5, 0}, 0, 0, 0},
      {16, {0xf00, 0xf0, 0xf, 0xf000}, {8, 4, 0, 12}, {4, 4, 4, 4}, 0, 0, 0},
      {32, {0xff0000, 0xff00, 0xff, 0}, {16, 8, 0, 0}, {8, 8, 8, 0}, 0xff000000, 24, 8},
      {32, {0x3ff00000, 0xffc00, 0x3ff, 0xc0000000}, {20, 10, 0, 30}, {10, 10, 10, 2}, 0, 0, 0},
      {24, {0xff0000, 0xff00, 0xff, 0}, {16, 8, 0, 0}, {8, 8, 8, 0}, 0, 0, 0},
      // A mask with a hole: only its lowest run counts.
      {16, {0x0f0f, 0x00f0, 0, 0}, {0, 4, 0, 0}, {4, 4, 0, 0}, 0xf000, 12, 4},
      {32, {0x00ff00f0, 0, 0, 0}, {4, 0, 0, 0}, {4, 0, 0, 0}, 0xff00ff0f, 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.masks[0]);
    ColorFormatRecord f;
    // The 0x77 fill shows any field the maker does not overwrite.
    memset(&f, 0x77, sizeof(f));
    // The last three arguments are zero here. The next test shows they become the channel count,
    // the bits per channel and the float flag.
    ASSERT_EQ(0, MakeColorFormatFromMasks(&f, c.bits, c.masks[0], c.masks[1], c.masks[2], c.masks[3], 0, 0, 0));
    EXPECT_EQ(c.bits / 8, f.bytesPerPixel);
    EXPECT_EQ(c.bits, f.bitsPerPixel);
    const int shifts[4] = {f.redShift, f.greenShift, f.blueShift, f.alphaShift};
    const int widths[4] = {f.redWidth, f.greenWidth, f.blueWidth, f.alphaWidth};
    for (int i = 0; i < 4; i++) {
      EXPECT_EQ(c.shifts[i], shifts[i]) << "channel " << i;
      EXPECT_EQ(c.widths[i], widths[i]) << "channel " << i;
    }
    EXPECT_EQ(c.spare, f.spareMask);
    EXPECT_EQ(c.spareShift, f.spareShift);
    EXPECT_EQ(c.spareWidth, f.spareWidth);
  }
}

// A wide-channel format keeps the channel count, the bits per channel and the float flag, and
// bytesPerPixel becomes 64 / 8 = 8. Although masks are passed, the bit count, masks, widths and
// palette all come back zeroed.
TEST(ColorFormat, WideChannelFormatKeepsOnlyItsChannelFields) {
  ColorFormatRecord f;
  memset(&f, 0x77, sizeof(f));
  ASSERT_EQ(0, MakeColorFormatFromMasks(&f, 64, 0xff, 0xff00, 0xff0000, 0, 4, 16, 1));
  EXPECT_EQ(4, f.channelCount);
  EXPECT_EQ(16, f.bitsPerChannel);
  EXPECT_EQ(1, f.floatFlag);
  EXPECT_EQ(8, f.bytesPerPixel);
  EXPECT_EQ(0, f.bitsPerPixel);
  EXPECT_EQ(0u, f.redMask);
  EXPECT_EQ(0, f.redWidth);
  EXPECT_EQ(0, f.palette[0][0]);
  EXPECT_TRUE(IsWideChannelFormat(&f));
}

// The spare mask is rebuilt from the channels, while spareShift and spareWidth stay untouched.
// Here 0x7c00 | 0x3e0 | 0x1f is 0x7fff, which leaves 0x8000 in 16 bits; once alpha takes 0x8000,
// nothing is left over.
TEST(ColorFormat, RecomputeSpareBitsMaskFollowsTheWidths) {
  ColorFormatRecord f = Masks(16, 0x7c00, 0x3e0, 0x1f, 0);
  f.spareShift = 3;
  f.spareWidth = 2;
  f.spareMask = 0;
  RecomputeSpareBitsMask(&f);
  EXPECT_EQ(0x8000u, f.spareMask);
  EXPECT_EQ(3, f.spareShift);  // left as it was
  EXPECT_EQ(2, f.spareWidth);
  f.alphaMask = 0x8000;
  f.alphaWidth = 1;
  RecomputeSpareBitsMask(&f);
  EXPECT_EQ(0u, f.spareMask);
}

// The pitch is bytes per pixel times width, rounded up to a multiple of 4. For example, 24 bits x
// 3 is 9 bytes, giving 12; 16 bits x 5 is 10 bytes, giving 12; 8 bits x 9 gives 12. A width of 0
// gives pitch 0, and the data size is pitch x height.
TEST(BaseImage, PitchIsTheRowRoundedUpToFourBytes) {
  struct Case {
    uint32_t bits;
    int width, height, pitch;
  } cases[] = {
      {32, 200, 1, 800}, {24, 3, 2, 12}, {24, 4, 1, 12}, {16, 5, 3, 12}, {8, 1, 1, 4}, {8, 9, 2, 12}, {32, 0, 3, 0},
  };
  for (const Case& c : cases) {
    ColorFormatRecord f = c.bits == 32   ? Fixed(MakeColorFormatARGB8)
                          : c.bits == 24 ? Fixed(MakeColorFormatRGB8)
                          : c.bits == 16 ? Masks(16, 0xf800, 0x7e0, 0x1f, 0)
                                         : Fixed(MakeColorFormatPal8);
    BaseImageRecord image;
    ASSERT_EQ(0, CreateBaseImageWithFormat(c.width, c.height, &f, &image));
    EXPECT_EQ(c.pitch, image.pitch) << c.bits << " bits, width " << c.width;
    EXPECT_EQ(c.width, image.width);
    EXPECT_EQ(c.height, image.height);
    EXPECT_EQ(0, image.mipLevelCount);
    EXPECT_EQ(0, image.cubeFlag);
    EXPECT_EQ(static_cast<int64_t>(c.pitch) * c.height, GetBaseImageDataSize(&image));
    ReleaseBaseImage(&image);
  }
}

// Each create adds exactly one block of pitch x height bytes. ARGB8 16 x 8 is 16 * 4 * 8 = 512
// bytes; XRGB8 3 x 3 has pitch 12, so 12 * 3 = 36 bytes. Releasing both returns the count and
// total to where they were.
TEST(BaseImage, CreateAndReleaseBalanceTheAllocator) {
  const int count = GetAllocCount();
  const size_t total = GetAllocTotalSize();
  BaseImageRecord a, x;
  ASSERT_EQ(0, CreateBaseImageARGB8(16, 8, &a));
  ASSERT_EQ(0, CreateBaseImageXRGB8(3, 3, &x));
  EXPECT_TRUE(IsExactARGB8Format(&a.format));
  EXPECT_EQ(0xff000000u, x.format.spareMask);
  EXPECT_EQ(count + 2, GetAllocCount());
  EXPECT_EQ(total + 16 * 4 * 8 + 12 * 3, GetAllocTotalSize());
  EXPECT_EQ(0, ReleaseBaseImage(&a));
  EXPECT_EQ(0, ReleaseBaseImage(&x));
  EXPECT_EQ(count, GetAllocCount());
  EXPECT_EQ(total, GetAllocTotalSize());
  // Released records are empty, and releasing again is harmless.
  BaseImageRecord empty;
  // A released record must equal an all-zero record byte for byte, and releasing it a second time
  // still returns 0.
  memset(&empty, 0, sizeof(empty));
  EXPECT_EQ(0, memcmp(&empty, &a, sizeof(a)));
  EXPECT_EQ(0, ReleaseBaseImage(&a));
}

// Each size is refused before any allocation. 65536 x 65536 x 4 bytes is 2^34, and 40000 x 20000 x
// 4 is 3.2e9, both past the int range; negative sides are refused too. Even from an uninitialised
// record, pixels must come back null.
TEST(BaseImage, SizesThatDoNotFitAreRefused) {
  const int count = GetAllocCount();
  struct Case {
    int width, height;
  } cases[] = {{0x7fffffff, 1}, {65536, 65536}, {40000, 20000}, {-1, 4}, {4, -1}};
  for (const Case& c : cases) {
    BaseImageRecord image;
    EXPECT_EQ(-1, CreateBaseImageARGB8(c.width, c.height, &image)) << c.width << " x " << c.height;
    EXPECT_EQ(nullptr, image.pixels);
  }
  EXPECT_EQ(count, GetAllocCount());
}

// Each unsound layout is refused with the line of its own fault and no
// other's: the pitch line only for a pitch that does not fit the width and
// height.
TEST(BaseImageLayout, EachFaultLogsItsOwnLine) {
  // These lines are indexed by the enum below, so their order must stay KIND, SIDES, PITCH, LARGE,
  // CHAIN.
  const char* const lines[] = {
      "イメージの形式の種類が不正です",
      "イメージのサイズが不正です",
      "イメージのピッチが幅と高さに合いません",
      "イメージのサイズが大きすぎます",
      "イメージのミップマップとキューブ面の合計が大きすぎます",
  };
  enum { KIND, SIDES, PITCH, LARGE, CHAIN, NONE };
  struct Case {
    const char* what;
    // The worked sizes behave as follows. A 64-wide ARGB8 row needs 256 bytes, more than pitch 16.
    // 160000 x 40000 is 6.4e9. DXT1 65536 x 65536 is 16384^2 blocks of 8 bytes, which is 2^31.
    // 92000 x 23000 is 2.116e9, which fits until level 1 adds 11500^2 x 4. Six faces of 2^30 bytes
    // each also overflow. Both kind cases log only the kind line, so checking stops at the first
    // fault found.
    int kind, width, height, pitch, levels, cube;
    int line;
  } cases[] = {
      {"a kind above 5", 6, 16, 16, 0, 0, 0, KIND},
      {"a kind above 5 with negative sides", 200, -4, -4, 0, 0, 0, KIND},
      {"a negative width", 0, -1, 4, 64, 0, 0, SIDES},
      {"a negative height of DXT1 blocks", 1, 16, -8, 0, 0, 0, SIDES},
      {"a pitch short of a row", 0, 64, 2, 16, 0, 0, PITCH},
      {"a negative pitch", 0, 4, 4, -16, 0, 0, PITCH},
      {"rows one pitch of INT_MAX apart", 0, 16, 3, 0x7fffffff, 0, 0, PITCH},
      {"packed rows past the int range", 0, 40000, 40000, 160000, 0, 0, LARGE},
      {"DXT1 blocks past the int range", 1, 65536, 65536, 0, 0, 0, LARGE},
      {"a second level past the int range", 0, 23000, 23000, 92000, 2, 0, CHAIN},
      {"six faces past the int range", 0, 16384, 16384, 65536, 1, 6, CHAIN},
      {"a chain of DXT5 blocks past the int range", 5, 46000, 46000, 0, 3, 0, CHAIN},
      {"a sound chain of levels and faces", 0, 64, 64, 256, 7, 6, NONE},
  };
  test_support::LogCapture log("layout");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BaseImageRecord image;
    memset(&image, 0, sizeof image);
    image.format = Fixed(MakeColorFormatARGB8);
    image.format.kind = static_cast<unsigned char>(c.kind);
    image.width = c.width;
    image.height = c.height;
    image.pitch = c.pitch;
    image.mipLevelCount = c.levels;
    image.cubeFlag = c.cube;
    // Only the text added during this case is searched, so earlier cases' lines do not count.
    const size_t before = log.Text().size();
    EXPECT_EQ(c.line == NONE ? 0 : -1, CheckBaseImageLayout(&image));
    // Check and IsSound judge the same layouts: 0 or -1 from the first matches 1 or 0 from the
    // second.
    EXPECT_EQ(c.line == NONE ? 1 : 0, IsBaseImageLayoutSound(&image));
    const std::string added = log.Text().substr(before);
    for (int line = KIND; line < NONE; line++)
      EXPECT_EQ(line == c.line, added.find(lines[line]) != std::string::npos) << lines[line] << "\n" << added;
  }
}

// Kind 1 uses 8-byte 4 x 4 blocks, while kinds 2, 3 and 5 use 16-byte blocks. For DXT1 256 x 256,
// level 0 is 64 * 64 * 8 = 32768, each later level is a quarter of that, and levels of 4, 2 and 1
// pixels each take one whole block. A plain 1 x 1 level of 4 bytes counts as 8. Mip counts 0 and 1
// both mean one level, and kind 6 gives -1.
TEST(BaseImage, DataSizeCountsMipLevelsAndBlocks) {
  struct Case {
    int kind, width, height, pitch, mips;
    int64_t size;
  } cases[] = {
      {1, 256, 256, 0, 9, 32768 + 8192 + 2048 + 512 + 128 + 32 + 8 + 8 + 8},
      {5, 256, 256, 0, 9, 65536 + 16384 + 4096 + 1024 + 256 + 64 + 16 + 16 + 16},
      {3, 256, 256, 0, 9, 65536 + 16384 + 4096 + 1024 + 256 + 64 + 16 + 16 + 16},
      {1, 256, 256, 0, 0, 32768},
      {1, 256, 256, 0, 1, 32768},
      {2, 8, 4, 0, 1, 32},
      {0, 16, 16, 64, 5, 1024 + 256 + 64 + 16 + 8},
      {0, 16, 16, 64, 0, 1024},
      {6, 16, 16, 64, 0, -1},
  };
  for (const Case& c : cases) {
    BaseImageRecord image;
    memset(&image, 0, sizeof(image));
    image.format.kind = static_cast<uint8_t>(c.kind);
    image.format.bytesPerPixel = 4;
    image.width = c.width;
    image.height = c.height;
    image.pitch = c.pitch;
    image.mipLevelCount = c.mips;
    EXPECT_EQ(c.size, GetBaseImageDataSize(&image)) << "kind " << c.kind << ", " << c.mips << " levels";
  }
  // Sizes beyond 32 bits are reckoned exactly.
  BaseImageRecord big;
  // With the format zeroed, this is a plain kind 0 image, and 2^34 bytes must come back without
  // being truncated to 32 bits.
  memset(&big, 0, sizeof(big));
  big.width = 65536;
  big.height = 65536;
  big.pitch = 65536 * 4;
  EXPECT_EQ(65536LL * 65536 * 4, GetBaseImageDataSize(&big));
}

// Each level of a chain has its own size: sides halved, never below 1
// (whole 4 x 4 blocks, a partial one counted whole); rows after level 0
// tight. When the sides differ, the short one reaches 1 first and the
// levels after it are half the one before, not a quarter. The data size
// counts a plain level of under 8 bytes as 8; the chain is the levels alone.
TEST(BaseImage, EveryMipLevelHasItsOwnSize) {
  // Traced through the ARGB8 256 x 2 case: level 0 is 1024 * 2 = 2048 bytes, level 1 is 128 x 1
  // with tight rows, 512 bytes, and so on down to 1 x 1 at 4 bytes. The nine levels sum to 3068,
  // and the data size counts that last level as 8, giving 3072. For RGB8 6 x 3, the levels are 60
  // + 9 + 3 = 72, and the data size is 60 + 9 + 8 = 77.
  struct Case {
    const char* name;
    int kind, bytesPerPixel, width, height, pitch;
    std::vector<int> levelBytes;  // the count of levels too
    std::vector<int> lastSides;   // width, height of the last level
    int64_t dataSize;
  } cases[] = {
      {"ARGB8 4 x 2", 0, 4, 4, 2, 16, {32, 8, 4}, {1, 1}, 48},
      {"ARGB8 256 x 2", 0, 4, 256, 2, 1024, {2048, 512, 256, 128, 64, 32, 16, 8, 4}, {1, 1}, 3072},
      {"ARGB8 2 x 8", 0, 4, 2, 8, 8, {64, 16, 8, 4}, {1, 1}, 96},
      {"ARGB8 16 x 16, as before", 0, 4, 16, 16, 64, {1024, 256, 64, 16, 4}, {1, 1}, 1368},
      {"RGB8 6 x 3, padded rows", 0, 3, 6, 3, 20, {60, 9, 3}, {1, 1}, 77},
      {"16-bit 8 x 1", 0, 2, 8, 1, 16, {16, 8, 4, 2}, {1, 1}, 40},
      {"DXT1 256 x 4", 1, 4, 256, 4, 0, {512, 256, 128, 64, 32, 16, 8, 8, 8}, {1, 1}, 1032},
      {"DXT5 12 x 12", 5, 4, 12, 12, 0, {144, 64, 16, 16}, {1, 1}, 240},
      {"DXT1 8 x 2, one level", 1, 4, 8, 2, 0, {16}, {8, 2}, 16},
      {"DXT3 6 x 6, one level", 3, 4, 6, 6, 0, {64}, {6, 6}, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BaseImageRecord image;
    memset(&image, 0, sizeof(image));
    image.format.kind = static_cast<uint8_t>(c.kind);
    image.format.bytesPerPixel = static_cast<uint8_t>(c.bytesPerPixel);
    image.width = c.width;
    image.height = c.height;
    image.pitch = c.pitch;
    // The number of levels is taken from the length of the table.
    image.mipLevelCount = static_cast<int>(c.levelBytes.size());
    int64_t offset = 0;
    for (size_t level = 0; level < c.levelBytes.size(); level++) {
      const BaseImageLevel at = GetBaseImageLevel(&image, static_cast<int>(level));
      EXPECT_EQ(offset, at.offset) << "level " << level;
      EXPECT_EQ(c.levelBytes[level], at.bytes) << "level " << level;
      // After level 0, plain rows are width x bytes per pixel with no padding, unlike the padded
      // pitch of level 0.
      if (c.kind == 0 && level > 0) EXPECT_EQ(at.width * c.bytesPerPixel, at.pitch) << "level " << level;
      offset += c.levelBytes[level];
    }
    const BaseImageLevel last = GetBaseImageLevel(&image, image.mipLevelCount - 1);
    EXPECT_EQ(c.lastSides[0], last.width);
    EXPECT_EQ(c.lastSides[1], last.height);
    // Chain and held sizes are the exact sum of the levels, while the data size can be larger by
    // rounding small levels up to 8.
    EXPECT_EQ(offset, GetBaseImageChainSize(&image));
    EXPECT_EQ(offset, GetBaseImageHeldSize(&image));
    EXPECT_EQ(c.dataSize, GetBaseImageDataSize(&image));
    // A cube's faces lie the data size apart; the last one ends with its chain.
    image.cubeFlag = 6;
    // For RGB8 6 x 3, the held size of a cube is 5 * 77 + 72 = 457 bytes.
    EXPECT_EQ(5 * c.dataSize + offset, GetBaseImageHeldSize(&image));
  }
}

// The clear zeroes bytes per pixel x width bytes in each row of the
// rectangle and nothing else, in any pixel size; an empty rectangle or no
// image leaves everything as it was.
TEST(BaseImage, ClearRectZeroesOnlyTheRectangle) {
  // The rectangle is given in pixels; the expected bytes are its columns times bytes per pixel,
  // row by row.
  const struct Case {
    int bits;
    int x, y, w, h;
  } cases[] = {
      {32, 1, 1, 2, 2}, {32, 0, 0, 4, 3}, {32, 3, 2, 1, 1}, {32, 0, 0, 0, 3},
      {32, 0, 0, 4, 0}, {16, 1, 0, 2, 3}, {24, 2, 1, 3, 1}, {8, 0, 2, 5, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << " bits, " << c.x << "," << c.y << " " << c.w << "x" << c.h);
    // Only red is set. Its mask makes the format the wanted size: 0xff0000 for 32 bits, 0xff00 for
    // 24 and 0xff for 16.
    const ColorFormatRecord format = Masks(c.bits, c.bits == 8 ? 0xe0 : 0xff0000 >> (32 - c.bits), 0, 0, 0);
    BaseImageRecord image;
    ASSERT_EQ(0, CreateBaseImageWithFormat(5, 3, &format, &image));
    const size_t size = static_cast<size_t>(image.pitch) * image.height;
    // The 0xee fill includes the row padding, such as the last byte of the 16-byte pitch of a
    // 5-pixel 24-bit row. A stray write there would therefore show.
    memset(image.pixels, 0xee, size);
    EXPECT_EQ(0, ClearBaseImageRect(&image, c.x, c.y, c.w, c.h));
    const int bytes = c.bits / 8;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(image.pixels);
    for (size_t at = 0; at < size; at++) {
      // The row and byte column of each byte are recovered from its offset and the pitch.
      const int y = static_cast<int>(at) / image.pitch, byte = static_cast<int>(at) % image.pitch;
      const bool inside = y >= c.y && y < c.y + c.h && byte >= c.x * bytes && byte < (c.x + c.w) * bytes;
      ASSERT_EQ(inside ? 0 : 0xee, p[at]) << "row " << y << ", byte " << byte;
    }
    ReleaseBaseImage(&image);
  }
  // A null image is no error: the clear returns 0.
  EXPECT_EQ(0, ClearBaseImageRect(nullptr, 0, 0, 1, 1));
}

// Palette entries hold red in [2], green in [1] and blue in [0]. Every other entry has red 200, so
// it is far from every colour tested.
TEST(PixelValue, PaletteMatchTakesTheNearestAndTheLowerIndexOnATie) {
  ColorFormatRecord f = Fixed(MakeColorFormatPal8);
  memset(f.palette, 0, sizeof(f.palette));
  for (int i = 0; i < 256; i++) f.palette[i][2] = 200;  // far from everything tested
  // Entries 3 and 7 are equally near (10, 20, 30).
  f.palette[3][2] = 12, f.palette[3][1] = 20, f.palette[3][0] = 30;
  f.palette[7][2] = 10, f.palette[7][1] = 22, f.palette[7][0] = 30;
  f.palette[9][2] = 0, f.palette[9][1] = 0, f.palette[9][0] = 255;
  // Entries 3 and 7 each differ from (10, 20, 30) by 2 in a single channel, so the lower index, 3,
  // wins. Against (10, 23, 30), entry 7 is off by 1 while entry 3 is off by 2 and 3, so 7 wins.
  EXPECT_EQ(3u, MakeFormatPixelFromRGBA(&f, 10, 20, 30, 0));
  EXPECT_EQ(9u, MakeFormatPixelFromRGBA(&f, 0, 0, 250, 77));  // alpha ignored
  EXPECT_EQ(7u, MakeFormatPixelFromRGBA(&f, 10, 23, 30, 0));
}

// Packing keeps each channel's top bits and sets spare bits to ones. For 5-6-5, 255, 128, 64 packs
// to 0xf800 | 32 << 5 | 8 = 0xfc08. Splitting gives back 129, which is 32 * 255 / 63 with the
// fraction dropped, and 65, which is 8 * 255 / 31. In 1-5-5-5, black packs to 0x8000 because of
// its spare bit.
TEST(PixelValue, PackingAndSplittingFollowTheMasks) {
  struct Case {
    ColorFormatRecord format;
    int r, g, b, a;
    uint32_t pixel;
    int sr, sg, sb, sa;  // split back
  } cases[] = {
      {Masks(16, 0xf800, 0x7e0, 0x1f, 0), 255, 128, 64, 255, 0xfc08, 255, 129, 65, 0},
      {Masks(16, 0xf800, 0x7e0, 0x1f, 0), 255, 255, 255, 0, 0xffff, 255, 255, 255, 0},
      {Masks(16, 0x7c00, 0x3e0, 0x1f, 0), 0, 0, 0, 0, 0x8000, 0, 0, 0, 0},
      {Masks(16, 0xf00, 0xf0, 0xf, 0xf000), 0x11, 0x22, 0x33, 0xff, 0xf123, 0x11, 0x22, 0x33, 0xff},
      {Fixed(MakeColorFormatARGB8), 1, 2, 3, 4, 0x04010203, 1, 2, 3, 4},
      {Fixed(MakeColorFormatXRGB8), 1, 2, 3, 4, 0xff010203, 1, 2, 3, 0},
      {Masks(32, 0xff0000, 0xff00, 0xff, 0x3000000), 1, 2, 3, 255, 0xff010203, 1, 2, 3, 255},
      {Masks(32, 0x3ff00000, 0xffc00, 0x3ff, 0xc0000000), 255, 0, 255, 255, 0xfff003ff, 255, 0, 255, 255},
  };
  // A format without alpha splits to alpha 0, even where packing set its spare top byte to 0xff.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pixel);
    EXPECT_EQ(c.pixel, MakeFormatPixelFromRGBA(&c.format, c.r, c.g, c.b, c.a));
    int r = -1, g = -1, b = -1, a = -1;
    EXPECT_EQ(0, SplitFormatPixelToRGBA(&c.format, c.pixel, &r, &g, &b, &a));
    EXPECT_EQ(c.sr, r);
    EXPECT_EQ(c.sg, g);
    EXPECT_EQ(c.sb, b);
    EXPECT_EQ(c.sa, a);
  }
  // Every output may be absent.
  ColorFormatRecord argb = Fixed(MakeColorFormatARGB8);
  // Passing null for every output channel is allowed and still returns 0.
  EXPECT_EQ(0, SplitFormatPixelToRGBA(&argb, 0x12345678, nullptr, nullptr, nullptr, nullptr));
}

TEST(PixelAccess, SetAndGetRoundTripInEveryPixelSize) {
  ColorFormatRecord formats[] = {Fixed(MakeColorFormatARGB8), Fixed(MakeColorFormatRGB8),
                                 Masks(16, 0xf800, 0x7e0, 0x1f, 0), Fixed(MakeColorFormatGray8)};
  for (const ColorFormatRecord& f : formats) {
    SCOPED_TRACE(static_cast<int>(f.bytesPerPixel));
    BaseImageRecord image;
    ASSERT_EQ(0, CreateBaseImageWithFormat(3, 2, &f, &image));
    memset(image.pixels, 0, static_cast<size_t>(image.pitch) * 2);
    EXPECT_EQ(0, SetBaseImagePixelRGBA(&image, 2, 1, 255, 255, 255, 255));
    EXPECT_EQ(0, SetBaseImagePixelRGBA(&image, 0, 1, 0, 0, 0, 0));
    int r, g, b, a;
    EXPECT_EQ(0, GetBaseImagePixelRGBA(&image, 2, 1, &r, &g, &b, &a));
    EXPECT_EQ(255, r);
    EXPECT_EQ(255, g);
    EXPECT_EQ(255, b);
    // Only formats with an alpha width read back 255 as alpha; the others read 0.
    EXPECT_EQ(f.alphaWidth ? 255 : 0, a);
    // Outside the image nothing is read or written.
    std::string before(reinterpret_cast<const char*>(image.pixels), static_cast<size_t>(image.pitch) * 2);
    // These points cover each edge and a far x. Both the set and the get must return -1, and the
    // bytes are compared afterwards.
    const int outside[][2] = {{3, 0}, {0, 2}, {-1, 0}, {0, -1}, {0x7fffffff, 0}};
    for (const auto& o : outside) {
      EXPECT_EQ(-1, SetBaseImagePixelRGBA(&image, o[0], o[1], 1, 2, 3, 4));
      EXPECT_EQ(-1, GetBaseImagePixelRGBA(&image, o[0], o[1], &r, &g, &b, &a));
    }
    EXPECT_EQ(before, std::string(reinterpret_cast<const char*>(image.pixels), static_cast<size_t>(image.pitch) * 2));
    ReleaseBaseImage(&image);
  }
}

// The second pixel starts at byte 3. Its bytes hold blue, green and red from low to high.
TEST(PixelAccess, ThreeBytePixelsAreLowWordThenHighByte) {
  BaseImageRecord image;
  ColorFormatRecord f = Fixed(MakeColorFormatRGB8);
  ASSERT_EQ(0, CreateBaseImageWithFormat(2, 1, &f, &image));
  SetBaseImagePixelRGBA(&image, 1, 0, 0x11, 0x22, 0x33, 0);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(image.pixels) + 3;
  EXPECT_EQ(0x33, p[0]);
  EXPECT_EQ(0x22, p[1]);
  EXPECT_EQ(0x11, p[2]);
  ReleaseBaseImage(&image);
}

// Reading the index 5 returns that entry with its [3] byte as alpha. The ARGB8 read, however,
// gives alpha 0 for this format.
TEST(PixelAccess, PaletteImagesReadTheirPaletteEntry) {
  ColorFormatRecord f = Fixed(MakeColorFormatPal8);
  memset(f.palette, 0, sizeof(f.palette));
  f.palette[5][0] = 10, f.palette[5][1] = 20, f.palette[5][2] = 30, f.palette[5][3] = 40;
  BaseImageRecord image;
  ASSERT_EQ(0, CreateBaseImageWithFormat(1, 1, &f, &image));
  *reinterpret_cast<uint8_t*>(image.pixels) = 5;
  int r, g, b, a;
  ASSERT_EQ(0, GetBaseImagePixelRGBA(&image, 0, 0, &r, &g, &b, &a));
  EXPECT_EQ(30, r);
  EXPECT_EQ(20, g);
  EXPECT_EQ(10, b);
  EXPECT_EQ(40, a);
  EXPECT_EQ(0x001e140au, GetBaseImagePixelARGB8(&image, 0, 0));
  ReleaseBaseImage(&image);
}

// The ARGB8 read moves each channel into the top bits of its byte without filling the low bits.
// 5-6-5 white becomes f8, fc, f8. 4-4-4-4 0x8421 gives alpha 0x80 and red 0x40. A 2-bit alpha of 3
// becomes 0xc0. XRGB8 loses its top byte.
TEST(PixelAccess, ARGB8ReadPlacesChannelTopBitsWithoutScaling) {
  struct Case {
    ColorFormatRecord format;
    uint32_t pixel, argb;
  } cases[] = {
      {Masks(16, 0xf800, 0x7e0, 0x1f, 0), 0xffff, 0x00f8fcf8},
      {Masks(16, 0xf00, 0xf0, 0xf, 0xf000), 0x8421, 0x80402010},
      {Masks(16, 0x7c00, 0x3e0, 0x1f, 0x8000), 0x8000, 0x80000000},
      {Fixed(MakeColorFormatXRGB8), 0x7f123456, 0x00123456},
      {Fixed(MakeColorFormatARGB8), 0x7f123456, 0x7f123456},
      {Masks(32, 0x3ff00000, 0xffc00, 0x3ff, 0xc0000000), 0xffffffff, 0xc0ffffff},
  };
  for (const Case& c : cases) {
    BaseImageRecord image;
    ASSERT_EQ(0, CreateBaseImageWithFormat(2, 2, &c.format, &image));
    // The pixel is written at (1, 1), one pitch plus one pixel into the data. Reads outside the
    // image, and reads of an empty record, return 0.
    WritePixelBytes(reinterpret_cast<uint8_t*>(image.pixels) + image.pitch + c.format.bytesPerPixel,
                    c.format.bytesPerPixel, c.pixel);
    EXPECT_EQ(c.argb, GetBaseImagePixelARGB8(&image, 1, 1)) << std::hex << c.pixel;
    EXPECT_EQ(0u, GetBaseImagePixelARGB8(&image, 2, 0));
    EXPECT_EQ(0u, GetBaseImagePixelARGB8(&image, 0, -1));
    ReleaseBaseImage(&image);
  }
  BaseImageRecord empty;
  memset(&empty, 0, sizeof(empty));
  EXPECT_EQ(0u, GetBaseImagePixelARGB8(&empty, 0, 0));
}

// 0x0001 is 2^-24, the smallest subnormal; 0x0400 is 2^-14, the smallest normal; 0x3555 is the
// half nearest to one third.
TEST(HalfFloat, StandardConversion) {
  struct Case {
    uint16_t half;
    float value;
  } cases[] = {
      {0x3c00, 1.0f},
      {0xc000, -2.0f},
      {0x3800, 0.5f},
      {0x7bff, 65504.0f},
      {0x0000, 0.0f},
      {0x0400, 6.103515625e-05f},
      {0x0001, 5.9604644775390625e-08f},
      {0x03ff, 6.0975551605224609375e-05f},
      {0x3555, 0.333251953125f},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value, HalfFloatToFloat(c.half)) << std::hex << c.half;
  // Negative zero keeps its sign bit while still comparing equal to 0.
  EXPECT_TRUE(signbit(HalfFloatToFloat(0x8000)));
  EXPECT_EQ(0.0f, HalfFloatToFloat(0x8000));
  EXPECT_TRUE(isinf(HalfFloatToFloat(0x7c00)) && HalfFloatToFloat(0x7c00) > 0);
  EXPECT_TRUE(isinf(HalfFloatToFloat(0xfc00)) && HalfFloatToFloat(0xfc00) < 0);
  // An exponent of all ones with any nonzero mantissa is NaN, both 0x7e00 and 0x7c01.
  EXPECT_TRUE(isnan(HalfFloatToFloat(0x7e00)));
  EXPECT_TRUE(isnan(HalfFloatToFloat(0x7c01)));
}

// All 65536 patterns are checked. Every non-NaN half, including both zeros, subnormals and
// infinities, must come back to the same bits; a NaN need only stay NaN.
TEST(HalfFloat, EveryHalfSurvivesTheRoundTrip) {
  for (uint32_t h = 0; h < 0x10000; h++) {
    float f = HalfFloatToFloat(static_cast<uint16_t>(h));
    if (isnan(f)) {
      EXPECT_TRUE(isnan(HalfFloatToFloat(FloatToHalfFloat(f))));
      continue;
    }
    ASSERT_EQ(h, FloatToHalfFloat(f)) << std::hex << h;
  }
  // 1e6 is above 65504, so it becomes infinity. Halves near 1 are 2^-10 apart, so 1.0002 rounds to
  // 1. 1e-9 is below half of 2^-24, so it becomes +0.
  EXPECT_EQ(0x7c00, FloatToHalfFloat(1e6f));
  EXPECT_EQ(0x3c00, FloatToHalfFloat(1.0002f));  // nearest
  EXPECT_EQ(0x0000, FloatToHalfFloat(1e-9f));
}

TEST(BaseImageModule, StartsAndEndsOnce) {
  // The test relies on no earlier test having started the module. Ending before a start fails, a
  // second start fails, and the flag goes to 1 and back to 0.
  ASSERT_EQ(0, BaseImageModuleStarted);
  EXPECT_EQ(-1, TerminateBaseImageModule());
  EXPECT_EQ(0, InitializeBaseImageModule());
  EXPECT_EQ(-1, InitializeBaseImageModule());
  EXPECT_EQ(1, BaseImageModuleStarted);
  EXPECT_EQ(0, TerminateBaseImageModule());
  EXPECT_EQ(0, BaseImageModuleStarted);
}

// The two loaders are separate functions, so the snapshot's entries can be told apart by address.
int LoaderA(ImageLoadStream*, BaseImageRecord*) { return -1; }
int LoaderB(ImageLoadStream*, BaseImageRecord*) { return -1; }

TEST(ImageLoadSettings, SnapshotCopiesLoadersTablesAndSwitches) {
  // The list starts empty here, and the saved count is put back at the end.
  const int savedCount = UserImageLoaderCount;
  UserImageLoaderCount = 0;
  ASSERT_EQ(0, AddUserImageLoader(LoaderA));
  ASSERT_EQ(0, AddUserImageLoader(LoaderB));
  UsePremultipliedAlphaOnLoad = 1;
  KeyColourToAlpha = 1;
  LoadKeyColour = 0x00ff00;

  ImageLoadSettings settings;
  // The 0xcc fill shows any field the snapshot does not write.
  memset(&settings, 0xcc, sizeof(settings));
  ASSERT_EQ(0, SnapshotImageLoadSettings(&settings));
  EXPECT_EQ(2, settings.userLoaderCount);
  EXPECT_EQ(&LoaderA, settings.userLoaders[0]);
  EXPECT_EQ(&LoaderB, settings.userLoaders[1]);
  // The stream tables are held in the snapshot and compared byte for byte with the current ones.
  EXPECT_EQ(0, memcmp(&settings.fileAccess, GetFileAccessTable(), sizeof(FileStreamFunctionTable)));
  EXPECT_EQ(0, memcmp(&settings.fileStream, GetFileStreamTable(), sizeof(StreamFunctionTable)));
  EXPECT_EQ(0, memcmp(&settings.memoryStream, GetMemoryStreamTable(), sizeof(StreamFunctionTable)));
  EXPECT_EQ(1, settings.UsePremultipliedAlphaOnLoad);
  EXPECT_EQ(1, settings.KeyColourToAlpha);
  EXPECT_EQ(0x00ff00, settings.LoadKeyColour);

  // Later changes do not reach a snapshot already taken.
  LoadKeyColour = 0x123456;
  EXPECT_EQ(0x00ff00, settings.LoadKeyColour);

  // The list holds ten loaders.
  for (int i = 2; i < USER_IMAGE_LOADER_MAX; i++) EXPECT_EQ(0, AddUserImageLoader(LoaderA));
  // Once the list is full, both another loader and null are refused with -1.
  EXPECT_EQ(-1, AddUserImageLoader(LoaderB));
  EXPECT_EQ(-1, AddUserImageLoader(nullptr));

  UserImageLoaderCount = savedCount;
  UsePremultipliedAlphaOnLoad = 0;
  KeyColourToAlpha = 0;
  LoadKeyColour = 0;
}

// "_a" goes before the last dot of the final path part, after either "/" or "\". With no dot
// there, it is appended. Dots in directory names never count, and ".hidden" gets "_a" in front of
// its dot.
TEST(AlphaImageFileName, InsertsBeforeTheExtensionOfTheFileName) {
  struct Case {
    const char* name;
    const char* expected;
  } cases[] = {
      {"pic.png", "pic_a.png"},
      {"pic", "pic_a"},
      {"", "_a"},
      {"a.b.c", "a.b_a.c"},
      {"img\\chara.png", "img\\chara_a.png"},
      {"dir.old/pic", "dir.old/pic_a"},
      {"dir.old\\pic", "dir.old\\pic_a"},
      {"dir.old/pic.bmp", "dir.old/pic_a.bmp"},
      {".hidden", "_a.hidden"},
      {"dir/", "dir/_a"},
  };
  for (const Case& c : cases) {
    char out[64];
    // The 0x7f fill lets the check below see the first byte past the result. The result is the
    // name plus the two added bytes and a terminator, so strlen + 3 is the first byte after it.
    memset(out, 0x7f, sizeof(out));
    EXPECT_EQ(0, MakeAlphaImageFileName(c.name, out));
    EXPECT_STREQ(c.expected, out) << c.name;
    EXPECT_EQ(0x7f, out[strlen(c.name) + 3]) << "wrote past the name plus two bytes";
  }
}

TEST(AlphaImageFileName, DoubleByteTrailBytesAreNotSeparators) {
  // The character set is saved and restored around the Shift_JIS cases.
  const int saved = GetCharSet();
  SetCharSet(CHARSET_SHIFTJIS);
  // 0x95 0x5c is one character whose trail byte equals "\".
  char out[64];
  // If 0x5c here were a separator, the last part "z" would have no dot and get "_a" appended.
  // Because 0x95 makes 0x95 0x5c one character, the dot after "x" counts instead.
  MakeAlphaImageFileName("x.y\x95\x5cz", out);
  EXPECT_STREQ("x_a.y\x95\x5cz", out);
  MakeAlphaImageFileName("d\\\x95\x5c.png", out);
  EXPECT_STREQ("d\\\x95\x5c_a.png", out);
  SetCharSet(saved);
}

// The source format is the record's own field, which the create also rewrites. The format,
// including the 0x42 palette byte, must come through whole. The new pitch is 5 * 2 = 10, rounded
// to 12.
TEST(BaseImage, RemakingARecordFromItsOwnFormatKeepsTheFormat) {
  ColorFormatRecord f = Masks(16, 0xf800, 0x7e0, 0x1f, 0);
  f.palette[9][1] = 0x42;
  BaseImageRecord image;
  ASSERT_EQ(0, CreateBaseImageWithFormat(2, 2, &f, &image));
  void* old = image.pixels;
  ASSERT_EQ(0, CreateBaseImageWithFormat(5, 3, &image.format, &image));
  EXPECT_EQ(0, memcmp(&f, &image.format, sizeof(f)));
  EXPECT_EQ(12, image.pitch);
  EXPECT_EQ(5, image.width);
  EXPECT_EQ(3, image.height);
  EXPECT_NE(nullptr, image.pixels);
  // The earlier block is freed here with MemFree, so the allocator stays balanced.
  MemFree(old);
  ReleaseBaseImage(&image);
}

}  // namespace
