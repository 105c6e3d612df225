// Block-compressed DDS pictures of random 4 x 4 blocks and their texels
// decoded here from the published block layouts (DXT1, DXT3, DXT5), for
// tests that check what the library makes of such pictures.
#ifndef GRAPH_DXT_BLOCKS_H
#define GRAPH_DXT_BLOCKS_H

#include <stdint.h>
#include <string.h>

#include <vector>

#include "image_fixtures.h"

namespace test_support {

// A texel as 0..255 channels.
struct Texel {
  int r, g, b, a;
};

// The channel rules as the library documents them (truncating 5-6-5
// expansion and interpolation).
inline void Expand565(uint16_t c, int rgb[3]) {
  rgb[0] = (c >> 11) * 255 / 31;
  rgb[1] = (c >> 5 & 63) * 255 / 63;
  rgb[2] = (c & 31) * 255 / 31;
}

inline void DecodeColorPart(const uint8_t* part, bool fourAlways, Texel out[16]) {
  const uint16_t c0 = static_cast<uint16_t>(part[0] | part[1] << 8), c1 = static_cast<uint16_t>(part[2] | part[3] << 8);
  int p[4][3];
  Expand565(c0, p[0]);
  Expand565(c1, p[1]);
  const bool four = fourAlways || c0 > c1;
  for (int k = 0; k < 3; k++) {
    p[2][k] = four ? (2 * p[0][k] + p[1][k]) / 3 : (p[0][k] + p[1][k]) / 2;
    p[3][k] = four ? (p[0][k] + 2 * p[1][k]) / 3 : p[2][k];
  }
  const uint32_t bits = static_cast<uint32_t>(part[4] | part[5] << 8 | part[6] << 16) | static_cast<uint32_t>(part[7])
                                                                                            << 24;
  for (int i = 0; i < 16; i++) {
    const int index = bits >> (2 * i) & 3;
    out[i] = {p[index][0], p[index][1], p[index][2], !four && index == 3 ? 0 : 255};
  }
}

// One block of kind 1, 3 or 5 as 16 texels, row by row.
inline void DecodeBlock(int kind, const uint8_t* block, Texel out[16]) {
  if (kind == 1) {
    DecodeColorPart(block, false, out);
    return;
  }
  DecodeColorPart(block + 8, true, out);
  uint64_t bits = 0;
  for (int i = 0; i < 8; i++) bits |= static_cast<uint64_t>(block[i]) << (8 * i);
  if (kind == 3) {
    for (int i = 0; i < 16; i++) out[i].a = static_cast<int>(bits >> (4 * i) & 15) * 255 / 15;
    return;
  }
  const int a0 = block[0], a1 = block[1];
  int levels[8] = {a0, a1};
  for (int k = 1; k < 7; k++)
    levels[k + 1] = a0 > a1 ? ((7 - k) * a0 + k * a1) / 7 : k < 5 ? ((5 - k) * a0 + k * a1) / 5 : k == 5 ? 0 : 255;
  const uint64_t indices = bits >> 16;
  for (int i = 0; i < 16; i++) out[i].a = levels[indices >> (3 * i) & 7];
}

// A DDS file and its level 0 decoded, row by row.
struct RandomDds {
  imgfix::Bytes file;
  std::vector<Texel> texels;
};

// A width x height picture of kind 1, 3 or 5 (mips > 1: with that many
// levels) made of random blocks from the seed; colour ends never dark, so
// no texel is the black transparent colour of the plain roads.
inline RandomDds MakeRandomDds(int kind, int width, int height, int mips, uint32_t seed) {
  const int blockBytes = kind == 1 ? 8 : 16;
  const char codes[3][5] = {"DXT1", "DXT3", "DXT5"};
  imgfix::DdsLayout layout = imgfix::DdsOf(width, height, imgfix::FourCC(codes[kind / 2]));
  if (mips > 1) imgfix::SetMipLevels(layout, mips);
  uint32_t state = seed;
  auto next = [&state]() {
    state = state * 1103515245u + 12345u;
    return state >> 8;
  };
  auto endColor = [&next]() {
    const uint32_t r = 4 + next() % 28, g = 8 + next() % 56, b = 4 + next() % 28;
    return static_cast<uint16_t>(r << 11 | g << 5 | b);
  };
  RandomDds made;
  made.texels.assign(static_cast<size_t>(width) * height, Texel{0, 0, 0, 0});
  for (int level = 0, w = width, h = height; level < (mips > 1 ? mips : 1); level++) {
    for (int by = 0; by < (h + 3) / 4; by++)
      for (int bx = 0; bx < (w + 3) / 4; bx++) {
        uint8_t block[16];
        for (int i = 0; i < blockBytes; i++) block[i] = static_cast<uint8_t>(next());
        uint8_t* color = block + blockBytes - 8;
        const uint16_t c0 = endColor(), c1 = endColor();
        memcpy(color, &c0, 2);
        memcpy(color + 2, &c1, 2);
        made.file.insert(made.file.end(), block, block + blockBytes);
        if (level != 0) continue;
        Texel texels[16];
        DecodeBlock(kind, block, texels);
        for (int i = 0; i < 16; i++) {
          const int x = bx * 4 + i % 4, y = by * 4 + i / 4;
          if (x < w && y < h) made.texels[static_cast<size_t>(y) * width + x] = texels[i];
        }
      }
    w = w > 1 ? w / 2 : 1;
    h = h > 1 ? h / 2 : 1;
  }
  layout.data = made.file;
  made.file = imgfix::BuildDds(layout);
  return made;
}

// A texel drawn alpha-blended over an 0xRRGGBB background, as 0xRRGGBB.
inline unsigned int Over(const Texel& t, unsigned int background) {
  const int bg[3] = {static_cast<int>(background >> 16 & 255), static_cast<int>(background >> 8 & 255),
                     static_cast<int>(background & 255)};
  const int c[3] = {t.r, t.g, t.b};
  unsigned int out = 0;
  for (int k = 0; k < 3; k++) out = out << 8 | static_cast<unsigned int>((c[k] * t.a + bg[k] * (255 - t.a)) / 255);
  return out;
}

}  // namespace test_support

#endif  // GRAPH_DXT_BLOCKS_H
