// Graphics in software mode (memory images instead of textures), headless
// against the fake device table: the sheet's tiles are views of one memory
// image equal to the file, blank graphics, the transparent value in the
// pixels' own form, the palette image's transparent index, read-back of a
// rectangle, copies from the software screen (a point next to INT_MAX
// refused), transfers whose destination lies far outside, and the shared
// image freed with the last tile.
#include <windows.h>
#include <string.h>

#include <gtest/gtest.h>

#include <limits.h>

#include <algorithm>
#include <string>
#include <vector>

#include "FakeGraphicsFixture.h"
#include "RaRadara.h"
#include "ReReziRader.h"
#include "RiDov.h"
#include "VeRavoro.h"
#include "VuViderezaDevice.h"
#include "VuViderezaGraph.h"
#include "VuViderezaGraphView.h"
#include "VuViderezaGraphics.h"
#include "VuViderezaGraphicsSoftware.h"
#include "ZiDezaru.h"
#include "ViewTransfer.h"

using test_support::FakeGraphicsFixture;

namespace {

std::string SheetPath() {
  char full[MAX_PATH];
  std::string path = std::string(QUINSEL_DATA_DIR) + "/img/player/thiko.png";
  return GetFullPathNameA(path.c_str(), MAX_PATH, full, nullptr) ? std::string(full) : path;
}

class GraphSoftwareTest : public FakeGraphicsFixture<> {
 protected:
  GraphSoftwareTest() : FakeGraphicsFixture("RIDOV_GRAPH_SOFTWARE_FOLDER", "graph_software", {320, 240, 32}) {}
  void SetUp() override {
    Screen.software = 1;
    ASSERT_NO_FATAL_FAILURE(StartGraphics());
    ASSERT_EQ(0, DeviceLayer.hardware);
    blocks_ = GetAllocCount();
  }
  void TearDown() override {
    FakeGraphicsFixture::TearDown();
    Screen.software = 0;
  }
  int blocks_ = 0;
};

TEST_F(GraphSoftwareTest, TheSheetsTilesAreViewsEqualToTheFile) {
  BaseImageRecord file;
  ASSERT_EQ(0, LoadImageToBaseImage(SheetPath().c_str(), nullptr, 0, 0, &file, 0));
  int tiles[16];
  ASSERT_EQ(0, LoadImageDivided(SheetPath().c_str(), 16, 4, 4, 55, 80, tiles, 1)) << log_.Text();
  for (int i = 0; i < 16; i++) {
    GraphicHandleRecord* record = GetGraphicRecord(tiles[i], 0);
    ASSERT_NE(nullptr, record);
    EXPECT_EQ(1, IsValidMemImg(&record->softImage));
    EXPECT_EQ(0, record->pieceCount);
    BaseImageRecord read;
    ASSERT_EQ(0, ReadGraphToBaseImage(tiles[i], &read));
    int wrong = 0;
    for (int y = 0; y < 80; y++)
      for (int x = 0; x < 55; x++)
        wrong += (GetBaseImagePixelARGB8(&read, x, y) & 0xffffff) !=
                 (GetBaseImagePixelARGB8(&file, i % 4 * 55 + x, i / 4 * 80 + y) & 0xffffff);
    EXPECT_EQ(0, wrong) << "tile " << i;
    ReleaseBaseImage(&read);
  }
  // A rectangle of one tile.
  const RECT part = {50, 70, 55, 80};
  BaseImageRecord read;
  ASSERT_EQ(0, ReadGraphToBaseImage(tiles[5], &read, &part));
  EXPECT_EQ(5, read.width);
  EXPECT_EQ(GetBaseImagePixelARGB8(&file, 55 + 52, 80 + 75) & 0xffffff, GetBaseImagePixelARGB8(&read, 2, 5) & 0xffffff);
  ReleaseBaseImage(&read);
  ReleaseBaseImage(&file);
  for (int i = 0; i < 16; i++) ASSERT_EQ(0, DeleteGraphicHandle(tiles[i]));
  EXPECT_EQ(blocks_, GetAllocCount()) << "the shared image goes with the last tile";
}

TEST_F(GraphSoftwareTest, BlankGraphicsAreClearedMemoryImages) {
  // Blocks of the pixel block's size left full of bits, for the allocator
  // to hand out again.
  for (int i = 0; i < 8; i++) {
    void* used = MEM_ALLOC(40 * 30 * 4);
    ASSERT_NE(nullptr, used);
    memset(used, 0xA5, 40 * 30 * 4);
    MemFree(used);
  }
  const int handle = MakeBlankGraph(40, 30, 1, 1);
  ASSERT_GT(handle, 0) << log_.Text();
  BaseImageRecord read;
  ASSERT_EQ(0, ReadGraphToBaseImage(handle, &read));
  int other = 0;
  for (int y = 0; y < 30; y++)
    for (int x = 0; x < 40; x++) other += GetBaseImagePixelARGB8(&read, x, y) != 0;
  EXPECT_EQ(0, other);
  ReleaseBaseImage(&read);
  EXPECT_EQ(-1, MakeBlankGraph(0, 30, 0, 0));
}

// On a 32-bit screen a picture's pixels carry the spare byte, and so do
// its transparent value and a blank graphic's black: the key colour
// matches both.
TEST_F(GraphSoftwareTest, TheTransparentValueCarriesTheSpareByteOfThePixels) {
  GraphCreateSettings settings;
  GetGraphCreateSettings(&settings);
  ASSERT_EQ(0, settings.transparentColor) << "black";
  BaseImageRecord image;
  ASSERT_EQ(0, CreateBaseImageXRGB8(4, 2, &image));
  memset(image.pixels, 0, static_cast<size_t>(image.pitch) * 2);  // black, fourth byte 0
  const int picture = MakeGraphFromBaseImages(&image, nullptr, 1);
  ReleaseBaseImage(&image);
  const int blank = MakeBlankGraph(4, 2, 0, 0);
  for (int handle : {picture, blank}) {
    ASSERT_GT(handle, 0) << log_.Text();
    const MEMIMG& m = GetGraphicRecord(handle, 0)->softImage;
    ASSERT_EQ(MEMIMG_COLOR_32, m.header->colorType);
    EXPECT_EQ(0xFF000000u, m.header->transparentColor);
    uint32_t pixel;
    memcpy(&pixel, m.pixels, 4);
    EXPECT_EQ(m.header->transparentColor, pixel) << handle;
    DeleteGraphicHandle(handle);
  }
}

// A palette image's transparent index: the first entry equal to the key colour, else none.
struct PaletteCase {
  uint32_t entries[3];
  uint32_t expectedIndex;
};

TEST_F(GraphSoftwareTest, APaletteImageIsTransparentOnlyAtAnEntryEqualToTheKey) {
  const PaletteCase cases[] = {{{0x102030, 0x000000, 0x000000}, 1u},
                               {{0x102030, 0x405060, 0x708090}, 0xffffffffu},
                               {{0x000000, 0x102030, 0x000000}, 0u}};
  for (const PaletteCase& c : cases) {
    ColorFormatRecord format;
    MakeColorFormatPal8(&format);
    memset(format.palette, 0, sizeof format.palette);
    for (int i = 0; i < 256; i++) format.palette[i][0] = format.palette[i][1] = format.palette[i][2] = 0xEE;
    for (int i = 0; i < 3; i++) {
      format.palette[i][0] = static_cast<uint8_t>(c.entries[i]);
      format.palette[i][1] = static_cast<uint8_t>(c.entries[i] >> 8);
      format.palette[i][2] = static_cast<uint8_t>(c.entries[i] >> 16);
    }
    BaseImageRecord image;
    ASSERT_EQ(0, CreateBaseImageWithFormat(4, 2, &format, &image));
    memset(image.pixels, 1, static_cast<size_t>(image.pitch) * 2);
    GraphCreateSettings settings;
    GetGraphCreateSettings(&settings);
    const int handle = AllocGraphicHandle();
    ASSERT_EQ(0, CreateGraphFromBaseImages(&settings, handle, &image, nullptr, 0, 0));
    GraphicHandleRecord* record = GetGraphicRecord(handle, 0);
    ASSERT_NE(nullptr, record);
    ASSERT_EQ(1, record->image->softImage.header->palettised);
    EXPECT_EQ(c.expectedIndex, record->image->softImage.header->transparentColor) << std::hex << c.entries[0];
    DeleteGraphicHandle(handle);
    ReleaseBaseImage(&image);
  }
}

TEST_F(GraphSoftwareTest, TheScreenCopiesIntoAGraphicAndABadRectangleFails) {
  FillMemImgRectRaw(&SoftwareScreenImage, nullptr, 0x00336699);
  const int target = MakeBlankGraph(16, 8, 0, 0);
  ASSERT_GT(target, 0);
  ASSERT_EQ(0, CopyScreenRectToGraph(-2, 0, {10, 10, 26, 18}, 0, 0, target));
  BaseImageRecord read;
  ASSERT_EQ(0, ReadGraphToBaseImage(target, &read));
  EXPECT_EQ(0x336699u, GetBaseImagePixelARGB8(&read, 15, 7) & 0xffffff);
  ReleaseBaseImage(&read);
  EXPECT_EQ(-1, CopyScreenRectToGraph(-2, 0, {310, 0, 330, 8}, 0, 0, target)) << "beyond the screen";
  EXPECT_EQ(-1, CopyScreenRectToGraph(-2, 0, {0, 0, 16, 8}, 1, 0, target)) << "does not fit the target";
}

// A copy whose far edge in the target (the point plus the rectangle's size)
// passes INT_MAX is refused before a pixel is written. The target's pixels
// are for this test a block of its own with 4 KiB of guard bytes on either
// side (a wrapped point lands a few hundred bytes before the pixels): the
// pixels and the guard bytes keep what they held. The same copy to (0, 0)
// does write the pixels.
TEST_F(GraphSoftwareTest, AScreenCopyToAPointNextToIntMaxIsRefused) {
  FillMemImgRectRaw(&SoftwareScreenImage, nullptr, 0x00336699);
  const int target = MakeBlankGraph(16, 8, 0, 0);
  ASSERT_GT(target, 0);
  MEMIMG& image = GetGraphicRecord(target, 0)->softImage;
  const size_t pixelBytes = static_cast<size_t>(image.header->pitch) * 8, guard = 4096;
  std::vector<uint8_t> block(guard + pixelBytes + guard);
  for (size_t i = 0; i < block.size(); i++) block[i] = static_cast<uint8_t>(i * 13 + 5);
  const std::vector<uint8_t> held = block;
  uint8_t* const own = image.pixels;
  image.pixels = block.data() + guard;
  const int points[][2] = {{INT_MAX - 8, 0}, {0, INT_MAX - 4}, {INT_MAX, INT_MAX}, {INT_MAX - 15, INT_MAX - 7}};
  for (const auto& p : points) {
    EXPECT_EQ(-1, CopyScreenRectToGraph(-2, 0, {10, 10, 26, 18}, p[0], p[1], target)) << p[0] << ", " << p[1];
    EXPECT_TRUE(held == block) << p[0] << ", " << p[1];
  }
  EXPECT_TRUE(log_.Has("コピー先の座標が大きすぎます"));
  EXPECT_EQ(0, CopyScreenRectToGraph(-2, 0, {10, 10, 26, 18}, 0, 0, target));
  EXPECT_TRUE(std::equal(held.begin(), held.begin() + guard, block.begin())) << "the guard before the pixels";
  EXPECT_TRUE(std::equal(held.end() - guard, held.end(), block.end() - guard)) << "the guard after them";
  EXPECT_FALSE(std::equal(held.begin() + guard, held.end() - guard, block.begin() + guard)) << "the pixels";
  image.pixels = own;
  DeleteGraphicHandle(target);
}

// Image-file bytes kept for the restore whose sizes with the block's record
// pass the int range (a 32-bit sum wrapped to a few bytes, which the copies
// then wrote past) are refused with a log line and no block; sizes that fit
// are kept.
TEST_F(GraphSoftwareTest, SourceBytesWhoseBlockPassesTheIntRangeAreNotKept) {
  const int graphic = MakeBlankGraph(4, 4, 0, 0);
  ASSERT_GT(graphic, 0);
  const unsigned char bytes[16] = {1, 2, 3};
  const int sizes[][2] = {{INT_MAX, INT_MAX}, {INT_MAX, 1}, {INT_MAX - 2, 0}, {0x40000000, 0x40000000}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(::testing::Message() << s[0] << " + " << s[1]);
    const size_t logged = log_.Text().size();
    EXPECT_EQ(-1, RememberGraphicSourceBytes(graphic, bytes, s[0], bytes, s[1], 0, 0));
    EXPECT_EQ(nullptr, GetGraphicRecord(graphic, 0)->sourceBlock);
    EXPECT_NE(std::string::npos, log_.Text().find("転送する画像データが大きすぎます", logged))
        << log_.Text().substr(logged);
  }
  ASSERT_EQ(0, RememberGraphicSourceBytes(graphic, bytes, 16, bytes, 3, 0, 0));
  const GraphSourceBlock* block = static_cast<const GraphSourceBlock*>(GetGraphicRecord(graphic, 0)->sourceBlock);
  ASSERT_NE(nullptr, block);
  EXPECT_EQ(16, block->size);
  EXPECT_EQ(3, block->alphaSize);
  EXPECT_EQ(0, memcmp(block->bytes, bytes, 16));
  DeleteGraphicHandle(graphic);
}

// A transfer's destination: where it lies partly on the graphic (a view in
// its shared image, the source clipped on the left) exactly the overlapping
// pixels are written; where it lies far outside, next to the int limits or
// past them once the source's clipped edge moves it, nothing is, and the
// transfer gives 0.
TEST_F(GraphSoftwareTest, ATransferWritesOnlyWhereItsDestinationMeetsTheGraphic) {
  const int whole = MakeBlankGraph(32, 32, 0, 0);
  ASSERT_GT(whole, 0);
  const int view = CreateDerivedGraph(8, 8, 16, 16, whole);
  ASSERT_GT(view, 0);
  BaseImageRecord image;
  ASSERT_EQ(0, test_support::MakeViewTransferImage(&image));
  for (const test_support::ViewTransferCase& c : test_support::kViewTransferCases) {
    SCOPED_TRACE(::testing::Message() << c.src.left << ", " << c.src.top << " -> " << c.destX << ", " << c.destY);
    FillMemImgRectRaw(&GetGraphicRecord(whole, 0)->image->softImage, nullptr, 0xFF000000u);
    EXPECT_EQ(0, TransferImageToGraphTexture({&image, nullptr, view, &c.src, c.destX, c.destY, 0, 0}, 0));
    int written = -1, wrong = -1;
    ASSERT_EQ(0, test_support::CountViewTransfer(whole, image, c, &written, &wrong));
    EXPECT_EQ(c.written, written);
    EXPECT_EQ(0, wrong);
  }
  ReleaseBaseImage(&image);
  DeleteGraphicHandle(view);
  DeleteGraphicHandle(whole);
}

}  // namespace
