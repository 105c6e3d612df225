// DDS loader and DXT expansion: blocks kept as stored with their mip
// chains and cube faces, the DXT1-DXT5 decoding rules, plain formats by
// number or masks, and refusal of damaged headers.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "ReReziRader.h"
#include "ZiDezaru.h"
#include "image_fixtures.h"

using namespace imgfix;

namespace {

class DdsTest : public ImageAllocTest {};

const size_t kHeader = 128;  // magic and header before the data

TEST_F(DdsTest, EveryDdsFixtureDecodesToItsPixels) { ExpectFixturesDecode(DdsFixtures()); }

TEST_F(DdsTest, CompressedDataIsKeptAsStored) {
  const std::vector<ImageFixture> all = DdsFixtures();
  struct Case {
    const char* name;
    int kind, bits, mips, cube;
    int64_t dataSize;
  } cases[] = {
      {"dxt1 blocks", 1, 4, 0, 0, 24},         {"dxt5 alpha steps", 5, 8, 0, 0, 32},
      {"dxt3 explicit alpha", 3, 8, 0, 0, 16}, {"dxt1 mip chain", 1, 4, 4, 0, 32 + 8 + 8 + 8},
      {"dxt1 cube map", 1, 4, 0, 6, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ImageFixture& f = FixtureNamed(all, c.name);
    BaseImageRecord image;
    ASSERT_EQ(0, LoadFromMemory(f.data, &image));
    EXPECT_EQ(c.kind, image.format.kind);
    EXPECT_EQ(c.bits, image.format.bitsPerPixel);
    EXPECT_EQ(0, image.pitch);
    EXPECT_EQ(c.mips, image.mipLevelCount);
    EXPECT_EQ(c.cube, image.cubeFlag);
    EXPECT_EQ(c.dataSize, GetBaseImageDataSize(&image));
    const int64_t faces = c.cube ? 6 : 1;
    ASSERT_EQ(static_cast<size_t>(c.dataSize * faces), f.data.size() - kHeader);
    EXPECT_EQ(0, memcmp(image.pixels, f.data.data() + kHeader, static_cast<size_t>(c.dataSize * faces)));

    // Expansion: ARGB8, top level of each face, no mip levels.
    ASSERT_EQ(0, ExpandCompressedBaseImage(&image));
    EXPECT_TRUE(IsExactARGB8Format(&image.format));
    EXPECT_EQ(image.width * 4, image.pitch);
    EXPECT_EQ(0, image.mipLevelCount);
    EXPECT_EQ(c.cube, image.cubeFlag);
    ReleaseBaseImage(&image);
  }
}

TEST_F(DdsTest, CubeFacesExpandEachFromItsOwnChain) {
  // 4 x 4 faces with three levels each (one block per level).
  DdsLayout s = DdsOf(4, 4, FourCC("DXT1"));
  SetMipLevels(s, 3);
  s.caps2 = 0xfe00;
  for (int face = 0; face < 6; face++) {
    Append(s.data, Dxt1Block(static_cast<uint16_t>((face + 1) << 11), 0, 0));
    Append(s.data, Dxt1Block(0x07e0, 0, 0));
    Append(s.data, Dxt1Block(0x001f, 0, 0));
  }
  BaseImageRecord image;
  ASSERT_EQ(0, LoadFromMemory(BuildDds(s), &image));
  EXPECT_EQ(6, image.cubeFlag);
  EXPECT_EQ(3, image.mipLevelCount);
  EXPECT_EQ(24, GetBaseImageDataSize(&image));  // faces this far apart
  ASSERT_EQ(0, ExpandCompressedBaseImage(&image));
  for (int face = 0; face < 6; face++) {
    const uint8_t* texel = reinterpret_cast<const uint8_t*>(image.pixels) + face * 64 + 5 * 4;
    EXPECT_EQ((face + 1) * 255 / 31, texel[2]) << face;
    EXPECT_EQ(0, texel[1]) << face;
    EXPECT_EQ(255, texel[3]) << face;
  }
  ReleaseBaseImage(&image);

  // Five face bits: one face, and only its data is needed.
  s.caps2 = 0x200 | 0x7c00;
  s.data.resize(24);
  ASSERT_EQ(0, LoadFromMemory(BuildDds(s), &image));
  EXPECT_EQ(0, image.cubeFlag);
  ReleaseBaseImage(&image);
}

// Mip chains laid out as the tools that write DDS files lay them: each level
// its own size, so that once the short side reaches 1 pixel (or one block)
// each level is half the one before, not a quarter. Every level lies where
// the level rule puts it and holds the file's bytes of that level; a file
// one byte short of its last level is refused.
TEST_F(DdsTest, ChainsWhoseSidesDifferAreReadLevelByLevel) {
  struct Case {
    const char* name;
    uint32_t width, height, code;  // a format number or a four-character code
    std::vector<int> levelBytes;
  } cases[] = {
      {"ARGB8 8 x 2", 8, 2, 21, {64, 16, 8, 4}},
      {"ARGB8 256 x 2", 256, 2, 21, {2048, 512, 256, 128, 64, 32, 16, 8, 4}},
      {"RGB8 6 x 3", 6, 3, 20, {54, 9, 3}},
      {"ARGB8 8 x 8, as before", 8, 8, 21, {256, 64, 16, 4}},
      {"DXT1 16 x 4", 16, 4, FourCC("DXT1"), {32, 16, 8, 8, 8}},
      {"DXT5 12 x 12", 12, 12, FourCC("DXT5"), {144, 64, 16, 16}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DdsLayout s = DdsOf(c.width, c.height, c.code);
    SetMipLevels(s, static_cast<uint32_t>(c.levelBytes.size()));
    std::vector<Bytes> levels;
    for (size_t level = 0; level < c.levelBytes.size(); level++) {
      Bytes bytes;
      for (int i = 0; i < c.levelBytes[level]; i++) bytes.push_back(static_cast<uint8_t>(level * 41 + i * 7 + 1));
      Append(s.data, bytes);
      levels.push_back(bytes);
    }
    BaseImageRecord image;
    ASSERT_EQ(0, LoadFromMemory(BuildDds(s), &image));
    ASSERT_EQ(static_cast<int>(levels.size()), image.mipLevelCount);
    EXPECT_EQ(static_cast<int64_t>(s.data.size()), GetBaseImageChainSize(&image));
    int64_t offset = 0;
    for (size_t level = 0; level < levels.size(); level++) {
      const BaseImageLevel at = GetBaseImageLevel(&image, static_cast<int>(level));
      EXPECT_EQ(offset, at.offset) << "level " << level;
      ASSERT_EQ(static_cast<int64_t>(levels[level].size()), at.bytes) << "level " << level;
      EXPECT_EQ(
          0, memcmp(static_cast<const uint8_t*>(image.pixels) + at.offset, levels[level].data(), levels[level].size()))
          << "level " << level;
      offset += at.bytes;
    }
    ReleaseBaseImage(&image);
    s.data.pop_back();
    EXPECT_EQ(-1, LoadFromMemory(BuildDds(s), &image)) << "one byte short";
  }
}

TEST_F(DdsTest, MipCountNeedsTheMipCapsBits) {
  DdsLayout s = DdsOf(8, 8, FourCC("DXT1"));
  SetMipLevels(s, 9);
  s.caps = 0x1000 | 0x8;     // complex without the mip-map bit
  s.data = Bytes(32, 0x5a);  // the top level only
  BaseImageRecord image;
  ASSERT_EQ(0, LoadFromMemory(BuildDds(s), &image));
  EXPECT_EQ(0, image.mipLevelCount);
  EXPECT_EQ(32, GetBaseImageDataSize(&image));
  ReleaseBaseImage(&image);
}

TEST_F(DdsTest, PlainFormatsByNumberOrMasks) {
  const std::vector<ImageFixture> all = DdsFixtures();
  BaseImageRecord image;
  ASSERT_EQ(0, LoadFromMemory(FixtureNamed(all, "dds format number 21").data, &image));
  EXPECT_EQ(0, image.format.kind);
  EXPECT_EQ(0xff000000u, image.format.alphaMask);
  EXPECT_EQ(32, image.format.bitsPerPixel);
  EXPECT_EQ(12, image.pitch);
  ReleaseBaseImage(&image);

  ASSERT_EQ(0, LoadFromMemory(FixtureNamed(all, "dds rgb masks 565").data, &image));
  EXPECT_EQ(8, image.pitch);  // the header's pitch
  EXPECT_EQ(0xf800u, image.format.redMask);
  ReleaseBaseImage(&image);

  // Every row of the format table.
  const uint32_t codes[] = {20, 21, 22, 23, 24, 25, 26, 27, 29, 30, 31, 32, 33, 35};
  const int bits[] = {24, 32, 32, 16, 16, 16, 16, 8, 16, 16, 32, 32, 32, 32};
  for (size_t i = 0; i < sizeof(codes) / sizeof(codes[0]); i++) {
    SCOPED_TRACE(codes[i]);
    DdsLayout s = DdsOf(2, 2, codes[i]);
    s.data = Bytes(static_cast<size_t>(bits[i]) / 8 * 4, 0x3c);
    ASSERT_EQ(0, LoadFromMemory(BuildDds(s), &image));
    EXPECT_EQ(bits[i], image.format.bitsPerPixel);
    EXPECT_EQ(bits[i] / 8 * 2, image.pitch);
    ReleaseBaseImage(&image);
  }
}

TEST_F(DdsTest, DamagedHeadersAreRefused) {
  NamedBytes cases;
  DdsLayout valid = DdsOf(4, 4, FourCC("DXT1"));
  valid.data = Bytes(8, 0);
  auto with = VariantMaker(cases, valid, BuildDds);
  with("header size 100", [](DdsLayout& s) { s.headerSize = 100; });
  with("header size 200", [](DdsLayout& s) { s.headerSize = 200; });
  with("header size 0", [](DdsLayout& s) { s.headerSize = 0; });
  with("code DXT6", [](DdsLayout& s) { s.fourCC = FourCC("DXT6"); });
  with("code ATI2", [](DdsLayout& s) { s.fourCC = FourCC("ATI2"); });
  with("format number 28", [](DdsLayout& s) { s.fourCC = 28; });
  with("no format flags", [](DdsLayout& s) { s.formatFlags = 0; });
  with("12-bit masks", [](DdsLayout& s) {
    s.formatFlags = 0x40;
    s.bitCount = 12;
  });
  with("data short", [](DdsLayout& s) { s.data.resize(7); });
  with("zero wide", [](DdsLayout& s) { s.width = 0; });
  with("16385 high", [](DdsLayout& s) { s.height = 16385; });
  with("huge mip count", [](DdsLayout& s) { SetMipLevels(s, 0xffffffff); });
  with("pitch narrower than a row", [](DdsLayout& s) {
    s.fourCC = 21;
    s.flags |= 0x8;
    s.pitch = 4;
    s.data = Bytes(64, 0);
  });
  with("magic", [](DdsLayout&) {});
  cases.back().second[2] = 'X';
  ExpectAllRefused(cases);
}

// Pictures whose sides are not whole blocks: the last block of each row
// and the bottom row of blocks are stored whole, and every pixel of them
// that lies inside the picture is decoded. Blocks are made so that the
// texels differ: colour 0 from the block's face and number, colour 1 black
// (four colours), colour index (x + y) & 3 of the texel's place in its
// block; DXT3 alpha the texel's number, DXT5 ends 255 and 0 (seven steps)
// with index number & 7.
struct CutBlocks {
  int kind;  // 1, 3 or 5

  static uint16_t Color0(int face, int block) {
    const int r = 8 + (block * 5 + face * 11) % 24, g = 16 + (block * 13 + face * 7) % 48;
    const int b = 8 + (block * 3 + face * 5) % 24;
    return static_cast<uint16_t>(r << 11 | g << 5 | b);
  }
  Bytes Block(int face, int block) const {
    uint32_t indices = 0;
    int alphas[16];
    for (int t = 0; t < 16; t++) {
      indices |= static_cast<uint32_t>((t % 4 + t / 4) & 3) << (2 * t);
      alphas[t] = kind == 3 ? t : t & 7;
    }
    Bytes out = kind == 1 ? Bytes() : kind == 3 ? Dxt3Alpha(alphas) : Dxt5Alpha(255, 0, alphas);
    Append(out, Dxt1Block(Color0(face, block), 0, indices));
    return out;
  }
  // Texel (x, y) of a face of a picture `width` wide.
  Rgba At(int face, int width, int x, int y) const {
    const uint16_t c0 = Color0(face, y / 4 * ((width + 3) / 4) + x / 4);
    const int t = y % 4 * 4 + x % 4;
    const int thirds[4] = {3, 0, 2, 1};  // colour k = colour 0 x thirds[k] / 3
    const int k = thirds[(x % 4 + y % 4) & 3];
    const int rgb[3] = {(c0 >> 11) * 255 / 31, (c0 >> 5 & 63) * 255 / 63, (c0 & 31) * 255 / 31};
    const int a = kind == 1      ? 255
                  : kind == 3    ? t * 17
                  : (t & 7) == 0 ? 255
                  : (t & 7) == 1 ? 0
                                 : (8 - (t & 7)) * 255 / 7;
    return {static_cast<uint8_t>(rgb[0] * k / 3), static_cast<uint8_t>(rgb[1] * k / 3),
            static_cast<uint8_t>(rgb[2] * k / 3), static_cast<uint8_t>(a)};
  }
};

TEST_F(DdsTest, BlocksThatTheEdgesCutAreDecodedInsideThePicture) {
  const struct Case {
    const char* name;
    int kind, width, height, mips;
    bool cube;
  } cases[] = {
      {"DXT1 30 x 18", 1, 30, 18, 0, false},
      {"DXT5 10 x 10", 5, 10, 10, 0, false},
      {"DXT3 6 x 5, 3 levels", 3, 6, 5, 3, false},
      {"DXT1 1 x 1", 1, 1, 1, 0, false},
      {"DXT3 2 x 2", 3, 2, 2, 0, false},
      {"DXT5 3 x 3", 5, 3, 3, 0, false},
      {"DXT1 7 x 5 cube, 3 levels", 1, 7, 5, 3, true},
      {"DXT5 2 x 3 cube", 5, 2, 3, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CutBlocks blocks = {c.kind};
    const char codes[3][5] = {"DXT1", "DXT3", "DXT5"};
    DdsLayout s = DdsOf(static_cast<uint32_t>(c.width), static_cast<uint32_t>(c.height), FourCC(codes[c.kind / 2]));
    if (c.mips > 1) SetMipLevels(s, static_cast<uint32_t>(c.mips));
    if (c.cube) s.caps2 = 0xfe00;
    const int faces = c.cube ? 6 : 1;
    for (int face = 0; face < faces; face++) {
      // The top level's blocks, then the smaller levels' (bytes of their own).
      const int count = (c.width + 3) / 4 * ((c.height + 3) / 4);
      for (int b = 0; b < count; b++) Append(s.data, blocks.Block(face, b));
      for (int level = 1, w = c.width / 2, h = c.height / 2; level < c.mips; level++, w /= 2, h /= 2) {
        const int levelBlocks = ((w > 1 ? w : 1) + 3) / 4 * (((h > 1 ? h : 1) + 3) / 4);
        Append(s.data, Bytes(static_cast<size_t>(levelBlocks) * (c.kind == 1 ? 8 : 16), 0xe7));
      }
    }
    const Bytes file = BuildDds(s);
    const auto picture = [&](int face, bool mirrored) {
      return MakePicture(c.width, c.height,
                         [&](int x, int y) { return blocks.At(face, c.width, mirrored ? c.width - 1 - x : x, y); });
    };

    BaseImageRecord image;
    ASSERT_EQ(0, LoadFromMemory(file, &image));
    ASSERT_EQ(c.kind, image.format.kind);
    // The key colour read from the top-left pixel.
    const Rgba corner = blocks.At(0, c.width, 0, 0);
    EXPECT_EQ(static_cast<uint32_t>(corner.r << 16 | corner.g << 8 | corner.b), GetBaseImageTopLeftColor(&image));
    // Each face into a block of its own.
    BaseImageRecord expanded;
    ASSERT_EQ(0, ExpandCompressedBaseImageTo(&image, &expanded));
    for (int face = 0; face < faces; face++) {
      SCOPED_TRACE("face " + std::to_string(face));
      BaseImageRecord view = expanded;
      view.pixels = static_cast<uint8_t*>(expanded.pixels) + static_cast<size_t>(face) * expanded.pitch * c.height;
      view.cubeFlag = 0;
      EXPECT_TRUE(PixelsMatch(&view, picture(face, false), true, 0));
    }
    ReleaseBaseImage(&expanded);
    // Pixel access expands the image in place.
    EXPECT_TRUE(PixelsMatch(&image, picture(0, false), true, 0));
    ReleaseBaseImage(&image);
    if (c.cube) continue;
    ASSERT_EQ(0, LoadFromMemory(file, &image, 1));
    EXPECT_TRUE(PixelsMatch(&image, picture(0, true), true, 0)) << "mirrored";
    ReleaseBaseImage(&image);
  }
}

TEST_F(DdsTest, BadRecordsAreNotExpanded) {
  // An unknown kind fails and leaves the record; a plain one is done.
  uint8_t block[16] = {};
  BaseImageRecord odd;
  memset(&odd, 0, sizeof(odd));
  odd.format.kind = 6;
  odd.width = odd.height = 4;
  odd.pixels = block;
  EXPECT_EQ(-1, ExpandCompressedBaseImage(&odd));
  EXPECT_EQ(block, odd.pixels);
  odd.format.kind = 0;
  EXPECT_EQ(0, ExpandCompressedBaseImage(&odd));
  EXPECT_EQ(block, odd.pixels);
}

}  // namespace
