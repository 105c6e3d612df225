// PNG and JPEG loaders: every colour type and depth decodes to its pixels
// in the documented format, damaged files are refused with the stream left
// usable, and a JPEG cut short still decodes.
#include <gtest/gtest.h>

#include <stdarg.h>
#include <string.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "DeVirERerImage.h"
#include "ReReziRader.h"
#include "ZiDezaru.h"
#include "image_fixtures.h"

using namespace imgfix;

namespace {

// Adds nothing to ImageAllocTest, so every test below runs under that fixture's own setup and
// teardown.
class PngJpegTest : public ImageAllocTest {};

TEST_F(PngJpegTest, EveryPngFixtureDecodesToItsPixels) { ExpectFixturesDecode(PngFixtures()); }

TEST_F(PngJpegTest, EveryJpegFixtureDecodesToItsPixels) { ExpectFixturesDecode(JpegFixtures()); }

TEST_F(PngJpegTest, PngResultFormats) {
  const std::vector<ImageFixture> all = PngFixtures();
  // Each pitch is width times bytes per pixel, with no padding. "png palette 1-bit" is 10 pixels
  // wide and unpacks to one index byte each, giving 10. "png rgba 16-bit" is 3 pixels of 4 bytes,
  // giving 12, because its 16-bit samples come out as 8-bit ones. argb8 is true for exactly the
  // cases that carry alpha, either as a channel or through tRNS.
  struct Case {
    const char* name;
    int bytesPerPixel;
    int pitch;  // the decoded row size, not rounded
    bool argb8;
  } cases[] = {
      {"png rgb", 3, 9, false},
      {"png rgba", 4, 16, true},
      {"png rgba 16-bit", 4, 12, true},
      {"png palette", 1, 5, false},
      {"png palette with tRNS", 4, 20, true},
      {"png palette 1-bit", 1, 10, false},
      {"png grey", 1, 4, false},
      {"png grey 16-bit", 1, 3, false},
      {"png grey 1-bit", 1, 10, false},
      {"png grey with alpha", 4, 16, true},
      {"png grey with tRNS", 4, 16, true},
      {"png rgb interlaced", 3, 27, false},
  };
  for (const Case& c : cases) {
    // The lambda captures the loop's case by reference, so each call checks the image against the
    // case being walked.
    CheckLoadedFixture(all, c.name, [&](const BaseImageRecord& image) {
      EXPECT_EQ(c.bytesPerPixel, image.format.bytesPerPixel);
      EXPECT_EQ(c.pitch, image.pitch);
      EXPECT_EQ(c.argb8, IsExactARGB8Format(&image.format) != 0);
    });
  }
}

TEST_F(PngJpegTest, PngPalettesAndByteOrder) {
  const std::vector<ImageFixture> all = PngFixtures();
  BaseImageRecord image;
  // 1-bit palette: indices 0 and 1, entries past the second zero.
  ASSERT_EQ(0, LoadFromMemory(FixtureNamed(all, "png palette 1-bit").data, &image));
  const uint8_t* p = reinterpret_cast<const uint8_t*>(image.pixels);
  // (x * 3) % 2 is 0 for even x and 1 for odd x, so the ten unpacked index bytes must alternate 0,
  // 1, 0, 1.
  for (int x = 0; x < 10; x++) EXPECT_EQ((x * 3) % 2, p[x]) << x;
  // Entry 1 is (255, 255, 0), stored blue, green, red, alpha 0.
  EXPECT_EQ(0, image.format.palette[1][0]);
  EXPECT_EQ(255, image.format.palette[1][2]);
  EXPECT_EQ(0, image.format.palette[1][3]);
  // Each remaining entry is read as one 32-bit word, so all four of its bytes must be zero.
  for (int i = 2; i < 256; i++) EXPECT_EQ(0u, *reinterpret_cast<const uint32_t*>(image.format.palette[i])) << i;
  ReleaseBaseImage(&image);

  // Grey comes with the grey ramp.
  ASSERT_EQ(0, LoadFromMemory(FixtureNamed(all, "png grey").data, &image));
  // Entry 77 of the ramp has 77 in its green byte.
  EXPECT_EQ(77, image.format.palette[77][1]);
  ReleaseBaseImage(&image);

  // 16-bit RGBA: bytes blue, green, red, alpha of the high bytes.
  const ImageFixture& deep = FixtureNamed(all, "png rgba 16-bit");
  ASSERT_EQ(0, LoadFromMemory(deep.data, &image));
  const Rgba& e = deep.expected.At(1, 1);
  // This is pixel (1, 1): one pitch skips row 0, and 4 more bytes skip pixel 0 at four bytes per
  // pixel.
  const uint8_t* q = reinterpret_cast<const uint8_t*>(image.pixels) + image.pitch + 4;
  EXPECT_EQ(e.b, q[0]);
  EXPECT_EQ(e.g, q[1]);
  EXPECT_EQ(e.r, q[2]);
  EXPECT_EQ(e.a, q[3]);
  ReleaseBaseImage(&image);
}

// The PNG with a chunk's CRC recomputed after a change.
void FixCrc(Bytes& png, size_t chunkStart) {
  // The length is the chunk's first four bytes read big-endian; for IHDR at offset 8 it is 13.
  const uint32_t length = (static_cast<uint32_t>(png[chunkStart]) << 24) |
                          (static_cast<uint32_t>(png[chunkStart + 1]) << 16) |
                          (static_cast<uint32_t>(png[chunkStart + 2]) << 8) | png[chunkStart + 3];
  // The CRC covers the four type bytes and the body, that is length + 4 bytes from chunkStart + 4;
  // for IHDR these are bytes 12 to 28.
  const uint32_t crc = static_cast<uint32_t>(crc32(0, &png[chunkStart + 4], length + 4));
  // The CRC is written big-endian straight after the body, at chunkStart + 8 + length, which for
  // IHDR is bytes 29 to 32.
  for (int i = 0; i < 4; i++) png[chunkStart + 8 + length + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
}

TEST_F(PngJpegTest, DamagedPngsAreRefusedAndTheStreamStaysUsable) {
  const Bytes good = FixtureNamed(PngFixtures(), "png rgb interlaced").data;
  NamedBytes cases;
  Bytes cut(good.begin(), good.begin() + (good.size() - 30));  // inside the image data
  cases.push_back({"cut in the image data", cut});
  Bytes crc = good;
  // Byte 20 is the first byte of IHDR's height, so the stored CRC no longer matches; of these
  // cases, only this one leaves the CRC stale.
  crc[20] ^= 1;  // IHDR body without a new CRC
  cases.push_back({"IHDR CRC", crc});
  Bytes wide = good;
  // Bytes 16 to 19 are IHDR's width, big-endian, so these four bytes give 0x00004001.
  wide[16] = 0;
  wide[17] = 0;
  wide[18] = 0x40;
  wide[19] = 0x01;  // 16385
  FixCrc(wide, 8);
  cases.push_back({"16385 wide", wide});
  Bytes zero = good;
  // Bytes 20 to 23 are IHDR's height, so all four set to zero give height 0.
  zero[20] = zero[21] = zero[22] = zero[23] = 0;
  FixCrc(zero, 8);
  cases.push_back({"zero high", zero});
  Bytes depth = good;
  depth[24] = 3;  // RGB at 3 bits
  FixCrc(depth, 8);
  cases.push_back({"bad depth", depth});
  for (const auto& c : cases) ASSERT_LE(8u, c.second.size()) << c.first;  // the signature reads again
  ExpectLoaderRefuses(LoadPngImage, cases);
}

// Offset of the first frame header (SOF0 or SOF2).
size_t FindFrameHeader(const Bytes& jpeg) {
  // Scans each adjacent byte pair for 0xFF followed by a baseline or progressive frame marker.
  // Returning 0 for none is unambiguous, since offset 0 of a JPEG holds the start-of-image marker
  // instead.
  for (size_t i = 0; i + 1 < jpeg.size(); i++)
    if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) return i;
  return 0;
}

TEST_F(PngJpegTest, JpegResultFormats) {
  const std::vector<ImageFixture> all = JpegFixtures();
  BaseImageRecord image;
  ASSERT_EQ(0, LoadFromMemory(FixtureNamed(all, "jpeg colour").data, &image));
  EXPECT_EQ(3, image.format.bytesPerPixel);
  EXPECT_EQ(0xff0000u, image.format.redMask);
  // 32 pixels wide at three bytes each, unpadded.
  EXPECT_EQ(96, image.pitch);
  ReleaseBaseImage(&image);
  ASSERT_EQ(0, LoadFromMemory(FixtureNamed(all, "jpeg grey").data, &image));
  EXPECT_EQ(1, image.format.bytesPerPixel);
  // The image is 16 pixels wide at one byte each. Byte 2 of grey entry 200, the red byte in the
  // blue, green, red order the PNG test shows, holds 200.
  EXPECT_EQ(16, image.pitch);
  EXPECT_EQ(200, image.format.palette[200][2]);
  ReleaseBaseImage(&image);
}

TEST_F(PngJpegTest, JpegsTheLoaderCannotTakeAreRefused) {
  const Bytes good = FixtureNamed(JpegFixtures(), "jpeg colour").data;
  // sof is the offset of the marker's 0xFF. Next come two marker bytes, two length bytes and a
  // precision byte, then the height at sof + 5 and the width at sof + 7, both big-endian.
  const size_t sof = FindFrameHeader(good);
  ASSERT_NE(0u, sof);
  NamedBytes cases;
  cases.push_back({"empty", Bytes()});
  // Dropping one byte leaves the file starting with the second byte of the start-of-image marker.
  cases.push_back({"first byte not 0xFF", Bytes(good.begin() + 1, good.end())});
  cases.push_back({"only the start marker", Bytes(good.begin(), good.begin() + 2)});
  // Everything before the frame header, with the header itself left out.
  cases.push_back({"cut before the frame", Bytes(good.begin(), good.begin() + sof)});
  Bytes high = good;
  high[sof + 5] = 0x40;
  high[sof + 6] = 0x01;  // 16385
  cases.push_back({"16385 high", high});
  Bytes zeroWide = good;
  zeroWide[sof + 7] = zeroWide[sof + 8] = 0;
  cases.push_back({"zero wide", zeroWide});
  // 16 by 16 pixels of four bytes each, all 0x80.
  Bytes cmyk(16 * 16 * 4, 0x80);
  cases.push_back({"CMYK", BuildJpeg(16, 16, 4, cmyk, 90, false)});
  ExpectLoaderRefuses(LoadJpegImage, cases);
}

TEST_F(PngJpegTest, JpegCutInsideItsScanStillDecodes) {
  // A baseline image cut half way: the top rows keep their colours.
  const std::vector<ImageFixture> all = JpegFixtures();
  const ImageFixture& f = FixtureNamed(all, "jpeg colour");
  size_t scan = 0;
  // The loop stops at the first 0xFF 0xDA pair, the start of scan, because scan becomes nonzero.
  for (size_t i = 0; i + 1 < f.data.size() && scan == 0; i++)
    if (f.data[i] == 0xFF && f.data[i + 1] == 0xDA) scan = i;
  ASSERT_NE(0u, scan);
  // Keeps every header and half of the bytes from the scan marker on. With the scan at 600 in a
  // 1000-byte file, the cut would keep 800 bytes.
  Bytes cut(f.data.begin(), f.data.begin() + scan + (f.data.size() - scan) / 2);
  BaseImageRecord image;
  ASSERT_EQ(0, LoadFromMemory(cut, &image));
  EXPECT_EQ(32, image.width);
  EXPECT_EQ(16, image.height);
  int r, g, b;
  ASSERT_EQ(0, GetBaseImagePixelRGBA(&image, 3, 3, &r, &g, &b, nullptr));
  // A tolerance of 6 allows for JPEG's lossy rounding against the fixture's source colours.
  EXPECT_NEAR(f.expected.At(3, 3).r, r, 6);
  EXPECT_NEAR(f.expected.At(3, 3).g, g, 6);
  EXPECT_TRUE(PixelsMatch(&image, DecodeJpegReference(cut), false, 0));
  ReleaseBaseImage(&image);
}

// Gathers the variable arguments into a va_list for FormatWideLogText and returns its result,
// calling va_end before returning.
int FormatWide(wchar_t* buffer, int size, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = FormatWideLogText(buffer, size, format, args);
  va_end(args);
  return result;
}

TEST_F(PngJpegTest, WideLogTextFormatsIntoTheBuffer) {
  wchar_t buffer[16];
  // 6 is the number of characters written, "42-abc", without the terminator.
  EXPECT_EQ(6, FormatWide(buffer, 16, L"%d-%ls", 42, L"abc"));
  EXPECT_EQ(0, wcscmp(buffer, L"42-abc"));
  // A 4-element buffer takes three digits of 123456 and the terminating zero, so the output is cut
  // to length 3.
  FormatWide(buffer, 4, L"%d", 123456);
  EXPECT_EQ(3u, wcslen(buffer));
}

}  // namespace
