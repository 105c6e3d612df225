// The image loader table and base-image loading: loader order and rewinds,
// refusals, files and memory, mirroring, key colour and premultiplied
// alpha, bitmap output, the colour-plus-alpha pair and raw "BGRA" files.
#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "DaDode.h"
#include "LogCapture.h"
#include "ReReziRader.h"
#include "TestFiles.h"
#include "ZiDezaru.h"
#include "image_fixtures.h"

using namespace imgfix;
using test_support::LogCapture;
using test_support::WriteFileBytes;

namespace {

// Restores the load switches, checks that nothing stays allocated and
// gives each test a folder with the log in it.
class ImageLoadTest : public ImageAllocTest {
 protected:
  void SetUp() override {
    savedPremultiply_ = UsePremultipliedAlphaOnLoad;
    savedKeyToAlpha_ = KeyColourToAlpha;
    savedKey_ = LoadKeyColour;
    // The capture is built before ImageAllocTest::SetUp runs, so its blocks are already in place
    // when that base class begins watching allocations.
    log_.reset(new LogCapture("imgload"));
    ImageAllocTest::SetUp();  // the log's own blocks stay until after the check
  }
  // TearDown undoes SetUp in reverse: the base class checks allocations while the log still
  // exists, then the switches go back, then the log is released.
  void TearDown() override {
    ImageAllocTest::TearDown();
    UsePremultipliedAlphaOnLoad = savedPremultiply_;
    KeyColourToAlpha = savedKeyToAlpha_;
    LoadKeyColour = savedKey_;
    log_.reset();
  }
  // Joins with a backslash, so each named file lands inside the capture's own folder.
  std::string Path(const char* name) const { return log_->Folder() + "\\" + name; }
  std::string LogText() const { return log_->Text(); }

  int savedPremultiply_, savedKeyToAlpha_, savedKey_;
  std::unique_ptr<LogCapture> log_;
};

// User loaders that note where the stream stood when they were called.
std::vector<int64_t> UserLoaderPositions;
// Returns 5, a nonzero value, so the core treats it as a refusal. Reading up to ten bytes moves
// the stream, and the 0x77 fill spoils the record, so later loaders only succeed if the core
// rewinds the stream and does not rely on the record.
int ConsumingRefuser(ImageLoadStream* stream, BaseImageRecord* image) {
  UserLoaderPositions.push_back(ImageStreamTell(stream));
  uint8_t skip[10];
  stream->functions.Read(skip, 1, sizeof(skip), stream->handle);
  memset(image, 0x77, sizeof(*image));  // a refusing loader may leave litter
  return 5;
}
// Accepts any input and makes a 1 x 1 ARGB8 image whose single pixel reads back as 0x11223344. It
// returns -1 only if the image cannot be created.
int OnePixelLoader(ImageLoadStream* stream, BaseImageRecord* image) {
  UserLoaderPositions.push_back(ImageStreamTell(stream));
  if (CreateBaseImageARGB8(1, 1, image) != 0) return -1;
  *reinterpret_cast<uint32_t*>(image->pixels) = 0x11223344;
  return 0;
}

TEST_F(ImageLoadTest, DataNoLoaderTakesIsRefusedWithALogLine) {
  // Sixty-four bytes of 0x55 match no format in the table.
  const Bytes garbage(64, 0x55);
  BaseImageRecord image;
  // The record is first filled with 0x33 so the next check shows that a failed load zeroes every
  // byte of it.
  memset(&image, 0x33, sizeof(image));
  EXPECT_EQ(-1, LoadFromMemory(garbage, &image));
  BaseImageRecord empty;
  memset(&empty, 0, sizeof(empty));
  EXPECT_EQ(0, memcmp(&empty, &image, sizeof(image)));
  EXPECT_NE(std::string::npos,
            LogText().find("メモリ上の画像データを読み込めませんでした、対応していない形式か壊れています"));

  EXPECT_EQ(-1, LoadFromMemory(Bytes(), &image));
  // A missing file is refused too, and the log line names the file.
  EXPECT_EQ(-1, LoadImageToBaseImage(Path("missing.png").c_str(), nullptr, 0, 0, &image, 0));
  EXPECT_NE(std::string::npos, LogText().find("missing.png を開けませんでした"));
}

TEST_F(ImageLoadTest, UserLoadersRunFirstAndEveryLoaderStartsAtZero) {
  // The DDS loader is the last of the table: it can only decode the file if
  // the stream was rewound after each loader before it.
  const std::vector<ImageFixture> dds = DdsFixtures();
  const ImageFixture& fixture = FixtureNamed(dds, "dds format number 21");
  ImageLoadSettings settings;
  // The settings start as a copy of the current globals. Only the user loader slots are then
  // replaced.
  SnapshotImageLoadSettings(&settings);
  settings.userLoaderCount = 2;
  settings.userLoaders[0] = ConsumingRefuser;
  settings.userLoaders[1] = ConsumingRefuser;
  UserLoaderPositions.clear();
  BaseImageRecord image;
  ASSERT_EQ(0, LoadBaseImageCore(&settings, nullptr, fixture.data.data(), static_cast<int>(fixture.data.size()), 1, 0,
                                 0, &image, nullptr, nullptr));
  // Both refusers saw position 0 although the first had read up to ten bytes, so the stream was
  // rewound between them. The DDS result that follows shows the rewinds went on through the
  // built-in loaders.
  EXPECT_EQ((std::vector<int64_t>{0, 0}), UserLoaderPositions);
  // The 0x77 litter left by both refusers does not reach the decoded image.
  EXPECT_TRUE(PixelsMatch(&image, fixture.expected, true, 0));
  ReleaseBaseImage(&image);

  // A user loader that accepts wins over the built-in PNG loader.
  const std::vector<ImageFixture> png = PngFixtures();
  const Bytes& data = FixtureNamed(png, "png rgb").data;
  // The first slot still refuses and the second now accepts, so the built-in loaders are never
  // reached.
  settings.userLoaders[1] = OnePixelLoader;
  UserLoaderPositions.clear();
  ASSERT_EQ(0, LoadBaseImageCore(&settings, nullptr, data.data(), static_cast<int>(data.size()), 1, 0, 0, &image,
                                 nullptr, nullptr));
  // The accepting loader also starts at 0, after the first refuser's read.
  EXPECT_EQ((std::vector<int64_t>{0, 0}), UserLoaderPositions);
  // A width of 1 shows the one-pixel loader's image was kept rather than the PNG's.
  EXPECT_EQ(1, image.width);
  EXPECT_EQ(0x11223344u, GetBaseImagePixelARGB8(&image, 0, 0));
  ReleaseBaseImage(&image);
}

TEST_F(ImageLoadTest, RegisteredUserLoaderIsInTheSnapshot) {
  const int savedCount = UserImageLoaderCount;
  // Registers the loader globally, so LoadFromMemory picks it up through its settings snapshot.
  ASSERT_EQ(0, AddUserImageLoader(OnePixelLoader));
  BaseImageRecord image;
  UserLoaderPositions.clear();
  EXPECT_EQ(0, LoadFromMemory(Bytes(8, 0), &image));
  // Exactly one entry means the registered loader ran once and accepted the eight zero bytes.
  EXPECT_EQ(1u, UserLoaderPositions.size());
  ReleaseBaseImage(&image);
  // Putting the count back removes the added loader from the table for later tests.
  UserImageLoaderCount = savedCount;
}

TEST_F(ImageLoadTest, RefusingLoadersLeaveTheStreamAtTheStart) {
  // Fixed inputs: nothing at all, the first three bytes of a JPEG, and noise.
  NamedBytes inputs = {{"empty", Bytes()}, {"JPEG start", Bytes{0xFF, 0xD8, 0xFF}}, {"noise", Bytes(64, 0x55)}};
  for (const ImageFixture& f : AllFixtures()) {
    // Cut every format short inside its header or data.
    inputs.push_back(
        {f.name + " cut", Bytes(f.data.begin(), f.data.begin() + (f.data.size() > 20 ? 20 : f.data.size() / 2))});
  }
  // Trace labels in the order of ImageLoaderTable, which ends with a null entry.
  const char* names[] = {"BMP", "JPEG", "PNG", "BGRA", "TGA", "DDS"};
  for (int i = 0; ImageLoaderTable[i] != nullptr; i++) {
    SCOPED_TRACE(names[i]);
    // Each built-in loader is called directly on every input, without the core's loop around it.
    ExpectLoaderRefuses(ImageLoaderTable[i], inputs);
  }
}

TEST_F(ImageLoadTest, PngNamedLikeABitmapLoadsFromAFile) {
  const std::vector<ImageFixture> png = PngFixtures();
  const ImageFixture& fixture = FixtureNamed(png, "png rgba");
  // PNG bytes are written under a .bmp name. The load still succeeds, so the format is found from
  // the content rather than the extension.
  WriteFileBytes(Path("pic.bmp"), fixture.data);
  BaseImageRecord image;
  ASSERT_EQ(0, LoadImageToBaseImage(Path("pic.bmp").c_str(), nullptr, 0, 0, &image, 0));
  EXPECT_TRUE(PixelsMatch(&image, fixture.expected, true, 0));
  ReleaseBaseImage(&image);
}

TEST_F(ImageLoadTest, BgraKeepsTheHighByteOfSixteenBitChannels) {
  Bytes data = {'B', 'G', 'R', 'A'};
  // Header after the magic: the depth code for 16-bit channels, then width 2, then height 1. Eight
  // 16-bit values follow, four channels for each pixel.
  Put32(data, 0x10101010);
  Put32(data, 2);
  Put32(data, 1);
  // Channels are stored in B, G, R, A order. In pixel 0, 0x12ff gives 0x12 and not 0x13, so the
  // high byte is kept without rounding.
  for (uint32_t v : {0x12ffu, 0x3400u, 0xab00u, 0xffffu, 0u, 0x80u, 0xff01u, 0x7f7fu}) Put16(data, v);
  BaseImageRecord image;
  ASSERT_EQ(0, LoadFromMemory(data, &image));
  EXPECT_TRUE(IsExactARGB8Format(&image.format));
  // Two pixels of four bytes each: the output is 8-bit ARGB with no row padding.
  EXPECT_EQ(8, image.pitch);
  // Pixel 0: A 0xffff to ff, R 0xab00 to ab, G 0x3400 to 34, B 0x12ff to 12, which gives
  // 0xffab3412.
  EXPECT_EQ(0xffab3412u, GetBaseImagePixelARGB8(&image, 0, 0));
  // Pixel 1: A 0x7f7f to 7f, R 0xff01 to ff, G 0x80 to 00, B 0 to 00, which gives 0x7fff0000.
  EXPECT_EQ(0x7fff0000u, GetBaseImagePixelARGB8(&image, 1, 0));
  ReleaseBaseImage(&image);

  for (const ImageFixture& f : BgraFixtures()) {
    SCOPED_TRACE(f.name);
    ASSERT_EQ(0, LoadFromMemory(f.data, &image));
    EXPECT_TRUE(PixelsMatch(&image, f.expected, f.hasAlpha, 0));
    ReleaseBaseImage(&image);
  }

  // Another depth code, a missing row or a zero width is refused.
  Bytes other = data;
  // Offset 4 holds the depth code, 8 the width and 12 the height.
  Patch32(other, 4, 0x08080810);
  // Dropping the last byte leaves the one row a byte short.
  Bytes shortData(data.begin(), data.end() - 1);
  Bytes zeroWide = data;
  Patch32(zeroWide, 8, 0);
  for (const Bytes& bad : {other, shortData, zeroWide}) EXPECT_EQ(-1, LoadFromMemory(bad, &image));
}

TEST_F(ImageLoadTest, MirrorFlagReversesEachRow) {
  const std::vector<ImageFixture> bmp = BmpFixtures();
  const ImageFixture& fixture = FixtureNamed(bmp, "bmp24 top-down");
  Picture mirrored = fixture.expected;
  // The expected image is mirrored by hand: column x takes the source pixel at width - 1 - x.
  for (int y = 0; y < mirrored.height; y++)
    for (int x = 0; x < mirrored.width; x++) mirrored.At(x, y) = fixture.expected.At(mirrored.width - 1 - x, y);
  BaseImageRecord image;
  // The third argument is the mirror flag.
  ASSERT_EQ(0, LoadFromMemory(fixture.data, &image, 1));
  EXPECT_TRUE(PixelsMatch(&image, mirrored, false, 0));
  ReleaseBaseImage(&image);

  // Block-compressed images are expanded first.
  const std::vector<ImageFixture> dds = DdsFixtures();
  const ImageFixture& blocks = FixtureNamed(dds, "dxt1 blocks");
  ASSERT_EQ(0, LoadFromMemory(blocks.data, &image, 1));
  // Kind 0 after the load shows the compressed blocks were expanded into plain pixels before the
  // mirroring.
  EXPECT_EQ(0, image.format.kind);
  int r, g, b, a;
  ASSERT_EQ(0, GetBaseImagePixelRGBA(&image, 11, 0, &r, &g, &b, &a));
  EXPECT_EQ(170, r);
  EXPECT_EQ(255, a);
  ReleaseBaseImage(&image);

  // Any flag other than 1 leaves the image as it is.
  ASSERT_EQ(0, LoadFromMemory(fixture.data, &image, 2));
  EXPECT_TRUE(PixelsMatch(&image, fixture.expected, false, 0));
  ReleaseBaseImage(&image);
}

TEST_F(ImageLoadTest, KeyColorBecomesTransparentWhenPremultiplying) {
  const uint32_t row[3] = {0x00ff00, 0x0a141e, 0x00ff00};
  // One top-down row of three 24-bit pixels, with the key colour at both ends.
  const Bytes data = BuildBmp(BmpOf(3, -1, 24, [&](int x, int) { return row[x]; }));
  UsePremultipliedAlphaOnLoad = 1;
  KeyColourToAlpha = 1;
  LoadKeyColour = 0x00ff00;
  BaseImageRecord image;
  ASSERT_EQ(0, LoadFromMemory(data, &image));
  EXPECT_TRUE(IsExactARGB8Format(&image.format));
  // Key-coloured pixels become 0: alpha 0, and colour 0 after premultiplying.
  EXPECT_EQ(0u, GetBaseImagePixelARGB8(&image, 0, 0));
  // Pixels that do not match the key stay opaque with their colour unchanged.
  EXPECT_EQ(0xff0a141eu, GetBaseImagePixelARGB8(&image, 1, 0));
  EXPECT_EQ(0u, GetBaseImagePixelARGB8(&image, 2, 0));
  ReleaseBaseImage(&image);

  // Without the key switch an image without alpha stays as it is.
  KeyColourToAlpha = 0;
  ASSERT_EQ(0, LoadFromMemory(data, &image));
  // Premultiplying alone does not convert an image without alpha: it keeps its three bytes per
  // pixel.
  EXPECT_EQ(3, image.format.bytesPerPixel);
  ReleaseBaseImage(&image);
}

TEST_F(ImageLoadTest, PremultipliesImagesWithAlpha) {
  const std::vector<ImageFixture> tga = TgaFixtures();
  const ImageFixture& fixture = FixtureNamed(tga, "tga2 32-bit top-left");
  UsePremultipliedAlphaOnLoad = 1;
  KeyColourToAlpha = 1;  // not used: the image has alpha
  BaseImageRecord image;
  ASSERT_EQ(0, LoadFromMemory(fixture.data, &image));
  Picture expected = fixture.expected;
  for (Rgba& c : expected.pixels) {
    // Integer division truncates. For example, r 200 with a 128 gives 25600 / 255 = 100, and the
    // loader must match this exactly, since the tolerance is 0.
    c.r = static_cast<uint8_t>(c.r * c.a / 255);
    c.g = static_cast<uint8_t>(c.g * c.a / 255);
    c.b = static_cast<uint8_t>(c.b * c.a / 255);
  }
  EXPECT_TRUE(PixelsMatch(&image, expected, true, 0));
  ReleaseBaseImage(&image);
}

TEST_F(ImageLoadTest, BitmapOutputHandsOutHeaderAndBits) {
  const std::vector<ImageFixture> bmp = BmpFixtures();
  const std::vector<ImageFixture> png = PngFixtures();
  struct Case {
    const ImageFixture* fixture;
    int bitCount;
  } cases[] = {
      {&FixtureNamed(bmp, "bmp24 bottom-up"), 24},  // rows as the image has them
      {&FixtureNamed(png, "png rgba"), 24},         // converted
      {&FixtureNamed(bmp, "bmp8 palette"), 8},      // colour table
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture->name);
    BITMAPINFO* info = nullptr;
    void* bits = nullptr;
    // The output goes to a BITMAPINFO and a separate pixel buffer rather than to a
    // BaseImageRecord.
    ASSERT_EQ(0, LoadBaseImageWithSettings(nullptr, c.fixture->data.data(), static_cast<int>(c.fixture->data.size()), 1,
                                           1, 0, nullptr, &info, &bits));
    ASSERT_NE(nullptr, info);
    ASSERT_NE(nullptr, bits);
    const Picture& e = c.fixture->expected;
    // 40 is the size of a BITMAPINFOHEADER.
    EXPECT_EQ(40u, info->bmiHeader.biSize);
    EXPECT_EQ(e.width, info->bmiHeader.biWidth);
    // A negative height marks top-down rows, whatever the row order of the source.
    EXPECT_EQ(-e.height, info->bmiHeader.biHeight);
    EXPECT_EQ(c.bitCount, info->bmiHeader.biBitCount);
    // Rows are padded to four bytes. For example, width 5 at 24 bits is 15 bytes, padded to 16.
    const int pitch = (e.width * c.bitCount / 8 + 3) / 4 * 4;
    for (int y = 0; y < e.height; y++) {
      for (int x = 0; x < e.width; x++) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(bits) + y * pitch + x * c.bitCount / 8;
        // For 8-bit output, p holds a palette index. RGBQUAD stores blue, green and red in that
        // order, so bgr[0..2] reads the same way as a 24-bit pixel.
        const uint8_t* bgr = c.bitCount == 8 ? &info->bmiColors[*p].rgbBlue : p;
        EXPECT_EQ(e.At(x, y).b, bgr[0]);
        EXPECT_EQ(e.At(x, y).g, bgr[1]);
        EXPECT_EQ(e.At(x, y).r, bgr[2]);
      }
    }
    // The caller owns both blocks. If either were left behind, the fixture's allocation check
    // would fail.
    MemFree(bits);
    MemFree(info);
  }
}

TEST_F(ImageLoadTest, PairLoadsTheSeparateAlphaImage) {
  const std::vector<ImageFixture> png = PngFixtures();
  const ImageFixture& color = FixtureNamed(png, "png rgb");
  const ImageFixture& alpha = FixtureNamed(png, "png grey");
  WriteFileBytes(Path("chara.png"), color.data);
  // The alpha file is found from the colour file's name with _a before the extension.
  WriteFileBytes(Path("chara_a.png"), alpha.data);
  WriteFileBytes(Path("lone.png"), color.data);
  BaseImageRecord image, alphaImage;
  BaseImageRecord empty;
  memset(&empty, 0, sizeof(empty));

  ASSERT_EQ(0, LoadBaseImagePairWithSettings(Path("chara.png").c_str(), nullptr, 0, 0, nullptr, 0, 0, &image,
                                             &alphaImage, 0));
  EXPECT_TRUE(PixelsMatch(&image, color.expected, false, 0));
  EXPECT_TRUE(PixelsMatch(&alphaImage, alpha.expected, false, 0));
  ReleaseBaseImage(&image);
  ReleaseBaseImage(&alphaImage);

  // No alpha file: 1, the colour image stays; no log line for the absence.
  StartLog();
  ASSERT_EQ(
      1, LoadBaseImagePairWithSettings(Path("lone.png").c_str(), nullptr, 0, 0, nullptr, 0, 0, &image, &alphaImage, 0));
  EXPECT_TRUE(PixelsMatch(&image, color.expected, false, 0));
  // When there is no alpha file, the alpha record is zeroed, not left as garbage.
  EXPECT_EQ(0, memcmp(&empty, &alphaImage, sizeof(empty)));
  EXPECT_EQ(std::string::npos, LogText().find("lone_a.png"));
  ReleaseBaseImage(&image);

  // Alpha bytes from memory; undecodable alpha bytes give 1; other modes 1.
  ASSERT_EQ(0, LoadBaseImagePairWithSettings(nullptr, color.data.data(), static_cast<int>(color.data.size()), 1,
                                             alpha.data.data(), static_cast<int>(alpha.data.size()), 1, &image,
                                             &alphaImage, 0));
  EXPECT_TRUE(PixelsMatch(&alphaImage, alpha.expected, false, 0));
  ReleaseBaseImage(&image);
  ReleaseBaseImage(&alphaImage);
  const Bytes junk(40, 0x55);
  EXPECT_EQ(1, LoadBaseImagePairWithSettings(nullptr, color.data.data(), static_cast<int>(color.data.size()), 1,
                                             junk.data(), static_cast<int>(junk.size()), 1, &image, &alphaImage, 0));
  // When the alpha bytes fail to decode, the alpha record is zeroed while the colour image stays
  // loaded, so only the colour image needs releasing.
  EXPECT_EQ(0, memcmp(&empty, &alphaImage, sizeof(empty)));
  ReleaseBaseImage(&image);
  EXPECT_EQ(1, LoadBaseImagePairWithSettings(Path("chara.png").c_str(), nullptr, 0, 0, nullptr, 0, 2, &image,
                                             &alphaImage, 0));
  ReleaseBaseImage(&image);

  // The colour image failing fails the pair.
  EXPECT_EQ(-1, LoadBaseImagePairWithSettings(nullptr, junk.data(), static_cast<int>(junk.size()), 1, alpha.data.data(),
                                              static_cast<int>(alpha.data.size()), 1, &image, &alphaImage, 0));
  // Neither record needs releasing when the colour image fails.
  EXPECT_EQ(0, memcmp(&empty, &image, sizeof(empty)));
  EXPECT_EQ(0, memcmp(&empty, &alphaImage, sizeof(empty)));
}

TEST_F(ImageLoadTest, KeyColorTurnsAPaletteImageIntoArgb8) {
  // Index 0 is the key colour; the palette image is remade as ARGB8 first.
  BmpLayout layout = BmpOf(3, -1, 8, [](int x, int) { return static_cast<uint32_t>(x == 1 ? 1 : 0); });
  // The colour table: entry 0 is the key colour and entry 1 is 0x102030.
  layout.afterHeader = {0x00ff00, 0x102030};
  UsePremultipliedAlphaOnLoad = 1;
  KeyColourToAlpha = 1;
  LoadKeyColour = 0x00ff00;
  BaseImageRecord image;
  ASSERT_EQ(0, LoadFromMemory(BuildBmp(layout), &image));
  EXPECT_TRUE(IsExactARGB8Format(&image.format));
  EXPECT_EQ(0u, GetBaseImagePixelARGB8(&image, 0, 0));
  // The palette colour is copied into the ARGB8 pixel at full alpha.
  EXPECT_EQ(0xff102030u, GetBaseImagePixelARGB8(&image, 1, 0));
  EXPECT_EQ(0u, GetBaseImagePixelARGB8(&image, 2, 0));
  ReleaseBaseImage(&image);
}

}  // namespace
