// Graphics on the real device (Wine over Mesa, the harness's Xvfb): the
// game's sprite sheet loaded into tiles that read back equal to the file,
// tile counts, refused tile grids, mirrored loads, the repeated edge texel,
// the shared texture's last release; mip chains and block images read only
// within the caller's buffer; block-compressed sheets cut on and off their
// blocks drawn the same after a device rebuild; a refill that fails logged
// with its handle; a refused refill call, a view without source and a whole
// refill that fails, none of which keeps a sheet's other tiles from coming
// back.
#include <windows.h>

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "RiDov.h"
#include "ReReziRader.h"
#include "VeRavoro.h"
#include "VuViderezaDevice.h"
#include "DiDAridIrer.h"
#include "VuViderezaGraph.h"
#include "VuViderezaRebuild.h"
#include "RaRadaraServices.h"
#include "DxtBlocks.h"
#include "FrameReadback.h"
#include "GuardedBytes.h"
#include "ScreenFrame.h"
#include "WindowFixture.h"
#include "image_fixtures.h"
#include "ZeZezuDozThread.h"


namespace {

std::string SheetPath() {
  char full[MAX_PATH];
  std::string path = std::string(QUINSEL_DATA_DIR) + "/img/player/thiko.png";
  return GetFullPathNameA(path.c_str(), MAX_PATH, full, nullptr) ? std::string(full) : path;
}

// Graphics beyond those alive after start-up (the filters keep work targets).
int StartGraphCount = 0;
int GraphCount() { return HandleManagers[HANDLETYPE_GRAPH].count - StartGraphCount; }

// What a file pixel becomes in a texture: the transparent colour (black)
// gets alpha 0.
uint32_t Expected(uint32_t filePixel) { return (filePixel & 0xffffff) == 0 ? 0 : filePixel; }

class GraphDisplayTest : public test_support::DeviceWindowTest {
 protected:
  void SetUp() override {
    DeviceWindowTest::SetUp();
    ASSERT_EQ(0, LibraryStartUp()) << log_.Text();
    ASSERT_EQ(1, DeviceLayer.hardware);
    StartGraphCount = HandleManagers[HANDLETYPE_GRAPH].count;
    ASSERT_EQ(0, LoadImageToBaseImage(SheetPath().c_str(), nullptr, 0, 0, &file_, 0)) << SheetPath();
    ASSERT_EQ(220, file_.width);
    ASSERT_EQ(320, file_.height);
  }
  void TearDown() override {
    ReleaseBaseImage(&file_);
    DeviceWindowTest::TearDown();
  }
  // Tile i read back against the file's cell; mirror: each tile left-right.
  void ExpectTileEqualsFile(int handle, int i, int mirror) {
    BaseImageRecord read;
    ASSERT_EQ(0, ReadGraphToBaseImage(handle, &read)) << i;
    ASSERT_EQ(55, read.width);
    ASSERT_EQ(80, read.height);
    int wrong = 0;
    for (int y = 0; y < 80; y++)
      for (int x = 0; x < 55; x++) {
        const int fx = i % 4 * 55 + (mirror ? 54 - x : x), fy = i / 4 * 80 + y;
        if (GetBaseImagePixelARGB8(&read, x, y) != Expected(GetBaseImagePixelARGB8(&file_, fx, fy))) wrong++;
      }
    EXPECT_EQ(0, wrong) << "tile " << i;
    ReleaseBaseImage(&read);
  }
  BaseImageRecord file_{};
};

TEST_F(GraphDisplayTest, SheetLoadsAsSixteenTilesEqualToTheFile) {
  int handles[16];
  ASSERT_EQ(0, LoadImageDivided(SheetPath().c_str(), 16, 4, 4, 55, 80, handles, 1)) << log_.Text();
  EXPECT_EQ(16, GraphCount());  // the whole-image handle is gone
  int opaque = 0;
  for (int y = 0; y < 320; y++)
    for (int x = 0; x < 220; x++) opaque += (GetBaseImagePixelARGB8(&file_, x, y) >> 24) == 255;
  EXPECT_GT(opaque, 1000);  // the sheet draws something
  for (int i = 0; i < 16; i++) {
    EXPECT_EQ(1, IsGraphicHandleValid(handles[i]));
    int w = 0, h = 0;
    EXPECT_EQ(0, GetGraphicSize(handles[i], &w, &h));
    EXPECT_EQ(55, w);
    EXPECT_EQ(80, h);
    ExpectTileEqualsFile(handles[i], i, 0);
  }
  for (int i = 0; i < 16; i++) EXPECT_EQ(0, DeleteGraphicHandle(handles[i]));
  EXPECT_EQ(0, GraphCount());
}

TEST_F(GraphDisplayTest, TileCountsAndRefusedGrids) {
  int handles[16];
  ASSERT_EQ(0, LoadImageDivided(SheetPath().c_str(), 5, 4, 4, 55, 80, handles, 1));
  EXPECT_EQ(5, GraphCount());
  for (int i = 0; i < 5; i++) ExpectTileEqualsFile(handles[i], i, 0);
  for (int i = 0; i < 5; i++) DeleteGraphicHandle(handles[i]);
  // The fourth column of 100-wide tiles starts at x = 300, outside the image.
  EXPECT_EQ(-1, LoadImageDivided(SheetPath().c_str(), 16, 4, 4, 100, 100, handles, 1));
  EXPECT_TRUE(log_.Has("グラフィックの分割に失敗しました in CreateDivGraphFromGraphImage")) << log_.Text();
  EXPECT_EQ(0, GraphCount());
  for (int i = 0; i < 16; i++) EXPECT_EQ(-1, handles[i]);
  EXPECT_EQ(-1, LoadImageDivided("no_such_sheet.png", 4, 2, 2, 10, 10, handles, 1));
  EXPECT_TRUE(log_.Has("のロードに失敗しました"));
  EXPECT_EQ(0, GraphCount());
  EXPECT_EQ(-1, LoadImageDivided(SheetPath().c_str(), 0, 4, 4, 55, 80, handles, 1));
  EXPECT_EQ(-1, GetGraphicSize(-3, nullptr, nullptr));
  int w = 0, h = 0;
  EXPECT_EQ(0, GetGraphicSize(-2, &w, &h));
  EXPECT_EQ(640, w);
  EXPECT_EQ(480, h);
}

TEST_F(GraphDisplayTest, MirrorLoadMirrorsEachTileInPlace) {
  int handles[16];
  GraphLoadSettings settings;
  SnapshotGraphLoadSettings(&settings);
  ASSERT_EQ(0, LoadDividedGraphWithSettings(&settings, 0, SheetPath().c_str(), {16, 4, 4, 55, 80}, handles, 0, 1, 0));
  for (int i = 0; i < 16; i++) ExpectTileEqualsFile(handles[i], i, 1);
  for (int i = 0; i < 16; i++) DeleteGraphicHandle(handles[i]);
}

TEST_F(GraphDisplayTest, EdgeTexelRepeatedAndSharedTextureFreedAtLastTile) {
  int handles[16];
  ASSERT_EQ(0, LoadImageDivided(SheetPath().c_str(), 16, 4, 4, 55, 80, handles, 1));
  GraphicHandleRecord* record = GetGraphicRecord(handles[0], 0);
  ASSERT_NE(nullptr, record);
  ASSERT_EQ(1, record->image->textureCount);
  GraphTextureEntry& e = record->image->textures[0];
  EXPECT_EQ(256, e.allocWidth);
  EXPECT_EQ(512, e.allocHeight);
  IDirect3DTexture9* texture = e.texture;
  ASSERT_NE(nullptr, texture);
  D3DLOCKED_RECT locked;
  ASSERT_EQ(D3D_OK, LockTextureRect(texture, 0, &locked, nullptr, D3DLOCK_READONLY));
  int wrong = 0;
  auto at = [&](int x, int y) {
    return reinterpret_cast<const uint32_t*>(static_cast<const unsigned char*>(locked.pBits) + y * locked.Pitch)[x];
  };
  for (int y = 0; y < 320; y++) wrong += at(220, y) != at(219, y);
  for (int x = 0; x <= 220; x++) wrong += at(x, 320) != at(x, 319);
  UnlockTextureRect(texture, 0);
  EXPECT_EQ(0, wrong);
  // The texture lives while any tile shares it.
  texture->AddRef();
  for (int i = 0; i < 15; i++) DeleteGraphicHandle(handles[i]);
  // Ours, the descriptor's and its level-0 surface's.
  EXPECT_EQ(3u, texture->AddRef() - 1);
  texture->Release();
  DeleteGraphicHandle(handles[15]);
  EXPECT_EQ(0u, texture->Release());
}

}  // namespace

namespace {

int DecodeCount = 0;
int CountingLoader(ImageLoadStream*, BaseImageRecord*) {
  DecodeCount++;
  return -1;  // the built-in loaders decode
}

TEST_F(GraphDisplayTest, RestoreRefillsTilesDecodingTheSheetOnce) {
  int handles[16];
  ASSERT_EQ(0, LoadImageDivided(SheetPath().c_str(), 16, 4, 4, 55, 80, handles, 1));
  // A second sheet from a copy that is gone before the restore.
  char folder[MAX_PATH], copy[MAX_PATH];
  GetTempPathA(MAX_PATH, folder);
  snprintf(copy, sizeof copy, "%sgraph_restore_%lu.png", folder, GetCurrentProcessId());
  ASSERT_TRUE(CopyFileA(SheetPath().c_str(), copy, FALSE));
  int gone[2];
  ASSERT_EQ(0, LoadImageDivided(copy, 2, 2, 1, 55, 80, gone, 1));
  ASSERT_TRUE(DeleteFileA(copy));
  int after[16];
  ASSERT_EQ(0, LoadImageDivided(SheetPath().c_str(), 16, 4, 4, 55, 80, after, 1));
  // Device objects gone and made again empty, as a rebuild does.
  ASSERT_EQ(0, ReleaseAllGraphTextures());
  ASSERT_EQ(0, CreateAllGraphTextures());
  ASSERT_EQ(0, AddUserImageLoader(CountingLoader));
  DecodeCount = 0;
  ASSERT_EQ(0, RestoreGraphicsResources());
  EXPECT_TRUE(log_.Has("ファイル:")) << log_.Text();
  EXPECT_TRUE(log_.Has("がロードできませんでした"));
  EXPECT_TRUE(log_.Has("グラフィックの復帰が完了しました"));
  EXPECT_EQ(2, DecodeCount);  // once per run of the sheet's tiles; the missing copy never opens
  for (int i = 0; i < 16; i++) {
    ExpectTileEqualsFile(handles[i], i, 0);
    ExpectTileEqualsFile(after[i], i, 0);
  }
  BaseImageRecord empty;
  ASSERT_EQ(0, ReadGraphToBaseImage(gone[0], &empty));
  EXPECT_EQ(0u, GetBaseImagePixelARGB8(&empty, 20, 40));
  ReleaseBaseImage(&empty);
}

}  // namespace

namespace {

TEST_F(GraphDisplayTest, TilesReadBackIdenticalAfterADeviceRebuild) {
  int handles[16];
  ASSERT_EQ(0, LoadImageDivided(SheetPath().c_str(), 16, 4, 4, 55, 80, handles, 1));
  ASSERT_EQ(0, RebuildGraphicsDeviceKeepMode());
  ASSERT_EQ(1, HasDirect3DDevice());
  EXPECT_TRUE(log_.Has("グラフィックの復帰が完了しました")) << log_.Text();
  for (int i = 0; i < 16; i++) ExpectTileEqualsFile(handles[i], i, 0);
  for (int i = 0; i < 16; i++) DeleteGraphicHandle(handles[i]);
}

}  // namespace

namespace {

// Waits for the loading jobs, serving the main-thread requests they post.
bool WaitForJobs() {
  for (int i = 0; i < 5000 && GetASyncJobCount() > 0; i++) {
    ServeMainThreadRequests();
    Sleep(1);
  }
  return GetASyncJobCount() == 0;
}

TEST_F(GraphDisplayTest, AnAsynchronousLoadReturnsPendingTilesThatBecomeTheFile) {
  SetASyncLoadEnabled(1);
  int handles[16];
  const int result = LoadImageDivided(SheetPath().c_str(), 16, 4, 4, 55, 80, handles, 1);
  SetASyncLoadEnabled(0);
  ASSERT_EQ(0, result);
  int w = 0, h = 0;
  EXPECT_EQ(0, GetGraphicSize(handles[3], &w, &h)) << "a pending tile has a handle";
  // Its device calls wait for this thread, so the job cannot have ended.
  EXPECT_EQ(0, IsGraphicHandleValid(handles[3])) << "but is not ready for drawing";
  ASSERT_TRUE(WaitForJobs());
  EXPECT_EQ(16, GraphCount()) << "the whole-image handle is gone";
  for (int i = 0; i < 16; i++) {
    ASSERT_EQ(1, IsGraphicHandleValid(handles[i]));
    ExpectTileEqualsFile(handles[i], i, 0);
  }
}

TEST_F(GraphDisplayTest, AnAsynchronousLoadOfAMissingFileDeletesItsTiles) {
  SetASyncLoadEnabled(1);
  int handles[4];
  const int result = LoadImageDivided("no_such_sheet.png", 4, 2, 2, 10, 10, handles, 1);
  SetASyncLoadEnabled(0);
  ASSERT_EQ(0, result);
  ASSERT_TRUE(WaitForJobs());
  EXPECT_EQ(0, GraphCount());
  EXPECT_TRUE(log_.Has("のロードに失敗しました")) << log_.Text();
}

TEST_F(GraphDisplayTest, ARebuildWaitsForAQueuedLoad) {
  SetASyncLoadEnabled(1);
  int handles[16];
  ASSERT_EQ(0, LoadImageDivided(SheetPath().c_str(), 16, 4, 4, 55, 80, handles, 1));
  const int blank = MakeBlankGraph(32, 32, 1, 1);
  SetASyncLoadEnabled(0);
  ASSERT_GT(blank, 0);
  ASSERT_EQ(0, RebuildGraphicsDeviceKeepMode());
  EXPECT_EQ(0, GetASyncJobCount());
  for (int i = 0; i < 16; i++) ExpectTileEqualsFile(handles[i], i, 0);
  BaseImageRecord read;
  ASSERT_EQ(0, ReadGraphToBaseImage(blank, &read));
  EXPECT_EQ(0u, GetBaseImagePixelARGB8(&read, 5, 5));
  ReleaseBaseImage(&read);
}

TEST_F(GraphDisplayTest, EdgeFillGivesTransparentNeighboursTheColorAtAlphaZero) {
  BaseImageRecord image;
  ASSERT_EQ(0, CreateBaseImageARGB8(5, 4, &image));
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 5; x++) SetBaseImagePixelRGBA(&image, x, y, 0, 0, 0, 255);  // the key colour
  SetBaseImagePixelRGBA(&image, 1, 1, 200, 10, 20, 255);
  SetBaseImagePixelRGBA(&image, 3, 2, 5, 100, 250, 255);
  GraphCreateSettings settings;
  GetGraphCreateSettings(&settings);
  settings.fillTransparentEdges = 1;
  const int handle = AllocGraphicHandle();
  ASSERT_EQ(0, CreateGraphFromBaseImages(&settings, handle, &image, nullptr, 0, 0));
  BaseImageRecord read;
  ASSERT_EQ(0, ReadGraphToBaseImage(handle, &read));
  // Expected: raster order, each drawn pixel writing its four transparent
  // neighbours (later writes win); drawn pixels unchanged.
  uint32_t expected[4][5] = {};
  const int drawn[2][2] = {{1, 1}, {3, 2}};
  for (const auto& d : drawn) {
    const uint32_t color = GetBaseImagePixelARGB8(&image, d[0], d[1]) & 0xffffff;
    const int steps[4][2] = {{-1, 0}, {0, -1}, {1, 0}, {0, 1}};
    for (const auto& s : steps) {
      const int x = d[0] + s[0], y = d[1] + s[1];
      if (x >= 0 && y >= 0 && x < 5 && y < 4 && (GetBaseImagePixelARGB8(&image, x, y) & 0xffffff) == 0)
        expected[y][x] = color;
    }
  }
  for (const auto& d : drawn) expected[d[1]][d[0]] = GetBaseImagePixelARGB8(&image, d[0], d[1]);
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 5; x++) EXPECT_EQ(expected[y][x], GetBaseImagePixelARGB8(&read, x, y)) << x << "," << y;
  ReleaseBaseImage(&read);
  ReleaseBaseImage(&image);
}

}  // namespace

namespace {

std::string ReadWholeFile(const std::string& path) {
  std::string bytes;
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return bytes;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
  fclose(f);
  return bytes;
}

// The whole sheet read back against the file.
int WrongSheetPixels(int handle, const BaseImageRecord& file) {
  BaseImageRecord read;
  if (ReadGraphToBaseImage(handle, &read) != 0) return -1;
  int wrong = 0;
  for (int y = 0; y < 320; y++)
    for (int x = 0; x < 220; x++)
      wrong += GetBaseImagePixelARGB8(&read, x, y) != Expected(GetBaseImagePixelARGB8(&file, x, y));
  ReleaseBaseImage(&read);
  return wrong;
}

TEST_F(GraphDisplayTest, OneGraphicFromAFileAndRefusedFiles) {
  const int handle = LoadImageGraph(SheetPath().c_str());
  ASSERT_GT(handle, 0) << log_.Text();
  EXPECT_EQ(0, WrongSheetPixels(handle, file_));
  EXPECT_EQ(1, GraphCount());
  EXPECT_EQ(-1, LoadImageGraph("no_such_picture.png"));
  EXPECT_TRUE(log_.Has("がありません")) << log_.Text();
  char folder[MAX_PATH], damaged[MAX_PATH];
  GetTempPathA(MAX_PATH, folder);
  snprintf(damaged, sizeof damaged, "%sgraph_damaged_%lu.png", folder, GetCurrentProcessId());
  FILE* f = fopen(damaged, "wb");
  ASSERT_NE(nullptr, f);
  fputs("\x89PNG\r\n\x1a\nthis is no image at all", f);
  fclose(f);
  EXPECT_EQ(-1, LoadImageGraph(damaged));
  EXPECT_TRUE(log_.Has("右記のグラフィックファイルのロードに失敗しました")) << log_.Text();
  DeleteFileA(damaged);
  EXPECT_EQ(1, GraphCount()) << "refused loads leave no handle";
  ASSERT_EQ(0, DeleteGraphicHandle(handle));
  BaseImageRecord read;
  EXPECT_EQ(-1, ReadGraphToBaseImage(handle, &read)) << "a stale handle";
  EXPECT_EQ(-1, GetGraphicSize(handle, nullptr, nullptr));
}

TEST_F(GraphDisplayTest, AGraphicFromImageBytesKeepsACopyForTheRestore) {
  std::string* bytes = new std::string(ReadWholeFile(SheetPath()));
  ASSERT_GT(bytes->size(), 100u);
  GraphCreateSettings settings;
  GetGraphCreateSettings(&settings);
  const int handle = CreateGraphFromMemoryWithSettings({&settings, 0, -1, 1, 0, 0}, bytes->data(),
                                                       static_cast<int>(bytes->size()), nullptr, 0);
  delete bytes;  // the graphic keeps its own copy
  ASSERT_GT(handle, 0) << log_.Text();
  EXPECT_EQ(0, WrongSheetPixels(handle, file_));
  ASSERT_EQ(0, RebuildGraphicsDeviceKeepMode());
  EXPECT_EQ(0, WrongSheetPixels(handle, file_)) << "restored from the kept bytes";
  EXPECT_FALSE(log_.Has("メモリからの画像データのローができませんでした"));
  const int before = HandleManagers[HANDLETYPE_GRAPH].count;  // internal graphics went with the rebuild
  const char junk[16] = "not an image";
  EXPECT_EQ(-1, CreateGraphFromMemoryWithSettings({&settings, 0, -1, 1, 0, 0}, junk, sizeof junk, nullptr, 0));
  EXPECT_EQ(before, HandleManagers[HANDLETYPE_GRAPH].count) << "a refused load leaves no handle";
}

TEST_F(GraphDisplayTest, ARefillNeedsTheSameSizeAndKeepsTheHandle) {
  GraphCreateSettings settings;
  GetGraphCreateSettings(&settings);
  const int handle = CreateGraphFromBaseImageWithSettings({&settings, 0, -1, 1, 0, 0}, &file_, nullptr, 0);
  ASSERT_GT(handle, 0);
  BaseImageRecord other;
  ASSERT_EQ(0, CreateBaseImageARGB8(220, 320, &other));
  for (int y = 0; y < 320; y++)
    for (int x = 0; x < 220; x++) SetBaseImagePixelRGBA(&other, x, y, 10, 200, 30, 255);
  ASSERT_EQ(0, CreateGraphFromBaseImageWithSettings({&settings, 1, handle, 1, 0, 0}, &other, nullptr, 0));
  BaseImageRecord read;
  ASSERT_EQ(0, ReadGraphToBaseImage(handle, &read));
  EXPECT_EQ(0xFF0AC81Eu, GetBaseImagePixelARGB8(&read, 100, 100));
  ReleaseBaseImage(&read);
  ReleaseBaseImage(&other);
  BaseImageRecord small;
  ASSERT_EQ(0, CreateBaseImageARGB8(10, 10, &small));
  EXPECT_EQ(-1, CreateGraphFromBaseImageWithSettings({&settings, 1, handle, 1, 0, 0}, &small, nullptr, 0));
  EXPECT_EQ(1, IsGraphicHandleValid(handle)) << "a refused refill leaves the graphic";
  ReleaseBaseImage(&small);
  // The base-image copy survives a rebuild.
  ASSERT_EQ(0, RebuildGraphicsDeviceKeepMode());
  ASSERT_EQ(0, ReadGraphToBaseImage(handle, &read));
  EXPECT_EQ(0xFF0AC81Eu, GetBaseImagePixelARGB8(&read, 100, 100));
  ReleaseBaseImage(&read);
}

}  // namespace

namespace {

// The file's pixels as a top-down 32-bit GDI bitmap (no alpha: the fourth
// byte is unused) with red and blue swapped when asked.
struct SheetBitmap {
  BITMAPINFO info{};
  std::string bits;
  SheetBitmap(const BaseImageRecord& file, bool swap) {
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = file.width;
    info.bmiHeader.biHeight = -file.height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    bits.resize(static_cast<size_t>(file.width) * file.height * 4);
    uint32_t* out = reinterpret_cast<uint32_t*>(&bits[0]);
    for (int y = 0; y < file.height; y++)
      for (int x = 0; x < file.width; x++) out[y * file.width + x] = Color(file, x, y, swap);
  }
  // The colour the bitmap holds for a file pixel.
  static uint32_t Color(const BaseImageRecord& file, int x, int y, bool swap) {
    const uint32_t p = GetBaseImagePixelARGB8(&file, x, y) & 0xffffff;
    return swap ? (p & 0x00ff00) | (p >> 16) | (p & 0xff) << 16 : p;
  }
};

// A bitmap's pixel as a graphic shows it: the transparent colour (black)
// clear, any other colour opaque.
uint32_t ExpectedFromBitmap(uint32_t color) { return color == 0 ? 0 : color | 0xff000000u; }

// Pixels of rectangle (x, y, w, h) of a graphic that differ from the
// expectation at the same place of the source (fx, fy the source's origin).
template <typename F>
int WrongPixels(int handle, int w, int h, int fx, int fy, F expected) {
  BaseImageRecord read;
  if (ReadGraphToBaseImage(handle, &read) != 0) return -1;
  int wrong = 0;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) wrong += GetBaseImagePixelARGB8(&read, x, y) != expected(fx + x, fy + y);
  ReleaseBaseImage(&read);
  return wrong;
}

// Writes the bitmap's colours as a 24-bit BMP file (rows bottom-up).
bool WriteBmp(const std::string& path, const SheetBitmap& bitmap) {
  const int width = bitmap.info.bmiHeader.biWidth, height = -bitmap.info.bmiHeader.biHeight;
  const int pitch = (width * 3 + 3) / 4 * 4;
  std::string rows(static_cast<size_t>(pitch) * height, '\0');
  const uint32_t* colors = reinterpret_cast<const uint32_t*>(bitmap.bits.data());
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++) {
      const uint32_t c = colors[y * width + x];
      char* at = &rows[static_cast<size_t>(height - 1 - y) * pitch + x * 3];
      at[0] = static_cast<char>(c & 0xff);
      at[1] = static_cast<char>(c >> 8 & 0xff);
      at[2] = static_cast<char>(c >> 16 & 0xff);
    }
  BITMAPINFOHEADER info = bitmap.info.bmiHeader;
  info.biBitCount = 24;
  info.biHeight = height;
  BITMAPFILEHEADER head{};
  head.bfType = 0x4D42;
  head.bfOffBits = sizeof head + sizeof info;
  head.bfSize = static_cast<DWORD>(head.bfOffBits + rows.size());
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  fwrite(&head, sizeof head, 1, f);
  fwrite(&info, sizeof info, 1, f);
  fwrite(rows.data(), 1, rows.size(), f);
  return fclose(f) == 0;
}

std::string TempName(const char* name) {
  char folder[MAX_PATH];
  GetTempPathA(MAX_PATH, folder);
  return std::string(folder) + name + std::to_string(GetCurrentProcessId()) + ".bmp";
}

// Graphics from image bytes and from GDI bitmaps, single and divided, read
// back equal to their source; each keeps a copy that a rebuild refills from.
TEST_F(GraphDisplayTest, GraphicsFromBytesAndBitmapsReadBackEqualToTheirSource) {
  const std::string bytes = ReadWholeFile(SheetPath());
  ASSERT_GT(bytes.size(), 100u);
  const SheetBitmap bitmap(file_, false);
  const auto fromFile = [&](int x, int y) { return Expected(GetBaseImagePixelARGB8(&file_, x, y)); };
  const auto fromBitmap = [&](int x, int y) { return ExpectedFromBitmap(SheetBitmap::Color(file_, x, y, false)); };
  const int single[2] = {MakeGraphFromMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, 0, 1),
                         MakeGraphFromBitmap(&bitmap.info, bitmap.bits.data(), nullptr, nullptr, 1)};
  int tiles[2][16];
  ASSERT_EQ(0, LoadImageDividedFromMemory(bytes.data(), static_cast<int>(bytes.size()), 16, 4, 4, 55, 80, tiles[0], 1));
  ASSERT_EQ(0, LoadImageDividedFromBitmap(&bitmap.info, bitmap.bits.data(), 16, 4, 4, 55, 80, tiles[1], 1));
  ASSERT_GT(single[0], 0) << log_.Text();
  ASSERT_GT(single[1], 0) << log_.Text();
  EXPECT_EQ(2 + 32, GraphCount()) << "the whole-image handles are gone";
  for (int pass = 0; pass < 2; pass++) {
    SCOPED_TRACE(pass == 0 ? "made" : "after a rebuild");
    EXPECT_EQ(0, WrongPixels(single[0], 220, 320, 0, 0, fromFile));
    EXPECT_EQ(0, WrongPixels(single[1], 220, 320, 0, 0, fromBitmap));
    for (int i = 0; i < 16; i++) {
      EXPECT_EQ(0, WrongPixels(tiles[0][i], 55, 80, i % 4 * 55, i / 4 * 80, fromFile)) << "tile " << i;
      EXPECT_EQ(0, WrongPixels(tiles[1][i], 55, 80, i % 4 * 55, i / 4 * 80, fromBitmap)) << "tile " << i;
    }
    if (pass == 0) {
      ASSERT_EQ(0, RebuildGraphicsDeviceKeepMode());
    }
  }
  EXPECT_FALSE(log_.Has("メモリからの画像データのローができませんでした")) << log_.Text();
  // A bitmap refills a graphic of its size in place; a smaller one is refused.
  const SheetBitmap swapped(file_, true);
  ASSERT_EQ(0, ReloadGraphFromBitmap(single[0], &swapped.info, swapped.bits.data(), nullptr, nullptr, 1));
  EXPECT_EQ(0, WrongPixels(single[0], 220, 320, 0, 0,
                           [&](int x, int y) { return ExpectedFromBitmap(SheetBitmap::Color(file_, x, y, true)); }));
  ASSERT_EQ(0, ReloadGraphFromMemory(single[0], bytes.data(), static_cast<int>(bytes.size()), nullptr, 0, 1));
  EXPECT_EQ(0, WrongPixels(single[0], 220, 320, 0, 0, fromFile));
  BITMAPINFO small = bitmap.info;
  small.bmiHeader.biWidth = 10;
  small.bmiHeader.biHeight = -10;
  EXPECT_EQ(-1, ReloadGraphFromBitmap(single[0], &small, bitmap.bits.data(), nullptr, nullptr, 1));
  EXPECT_EQ(1, IsGraphicHandleValid(single[0]));
  const int before = GraphCount();
  EXPECT_EQ(-1, MakeGraphFromMemory("junk", 4, nullptr, 0, 1));
  int refused[4];
  EXPECT_EQ(-1, LoadImageDividedFromBitmap(&small, bitmap.bits.data(), 4, 2, 2, 55, 80, refused, 1));
  EXPECT_EQ(-1, refused[0]);
  EXPECT_EQ(before, GraphCount()) << "refused loads leave no handle";
}

// Refilling tiles: each tile takes its grid cell of the new image, whether
// the tiles share one texture (one transfer) or come from several loads
// (one rectangle each); a file that does not cover the grid is refused.
TEST_F(GraphDisplayTest, ReloadImageDividedRefillsTheTilesInPlace) {
  const SheetBitmap swapped(file_, true);
  const std::string path = TempName("graph_reload_");
  ASSERT_TRUE(WriteBmp(path, swapped));
  const auto fromSwapped = [&](int x, int y) { return ExpectedFromBitmap(SheetBitmap::Color(file_, x, y, true)); };
  const auto fromFile = [&](int x, int y) { return Expected(GetBaseImagePixelARGB8(&file_, x, y)); };
  int first[16], second[16];
  ASSERT_EQ(0, LoadImageDivided(SheetPath().c_str(), 16, 4, 4, 55, 80, first, 1));
  ASSERT_EQ(0, LoadImageDivided(SheetPath().c_str(), 16, 4, 4, 55, 80, second, 1));
  ASSERT_EQ(0, ReloadImageDivided(path.c_str(), 16, 4, 4, 55, 80, first, 1)) << log_.Text();
  for (int i = 0; i < 16; i++)
    EXPECT_EQ(0, WrongPixels(first[i], 55, 80, i % 4 * 55, i / 4 * 80, fromSwapped)) << "shared tile " << i;
  // Half of one sheet's tiles and half of the other's.
  int mixed[16];
  for (int i = 0; i < 16; i++) mixed[i] = i < 8 ? first[i] : second[i];
  ASSERT_EQ(0, ReloadImageDivided(SheetPath().c_str(), 16, 4, 4, 55, 80, mixed, 1));
  for (int i = 0; i < 16; i++) {
    EXPECT_EQ(0, WrongPixels(mixed[i], 55, 80, i % 4 * 55, i / 4 * 80, fromFile)) << "mixed tile " << i;
    if (i >= 8) {
      EXPECT_EQ(0, WrongPixels(first[i], 55, 80, i % 4 * 55, i / 4 * 80, fromSwapped)) << "tile " << i << " untouched";
    }
  }
  // The refilled tiles come back from their new source after a rebuild.
  ASSERT_EQ(0, RebuildGraphicsDeviceKeepMode());
  EXPECT_EQ(0, WrongPixels(mixed[0], 55, 80, 0, 0, fromFile));
  EXPECT_EQ(0, WrongPixels(first[15], 55, 80, 165, 240, fromSwapped));
  EXPECT_EQ(-1, ReloadImageDivided(path.c_str(), 16, 4, 4, 56, 80, first, 1)) << "a grid wider than the image";
  EXPECT_EQ(-1, ReloadImageDivided("no_such_sheet.png", 16, 4, 4, 55, 80, first, 1));
  EXPECT_EQ(32, GraphCount()) << "refused refills leave the tiles";
  EXPECT_EQ(0, WrongPixels(first[15], 55, 80, 165, 240, fromSwapped));
  DeleteFileA(path.c_str());
}

// An asynchronous load from base images works on copies of the caller's
// records: the caller's record may go as soon as the call returns.
TEST_F(GraphDisplayTest, AnAsynchronousLoadFromBaseImagesCopiesTheCallersRecords) {
  GraphCreateSettings settings;
  GetGraphCreateSettings(&settings);
  BaseImageRecord* record = new BaseImageRecord(file_);
  const int handle = CreateGraphFromBaseImageWithSettings({&settings, 0, -1, 1, 0, 1}, record, nullptr, 0);
  memset(record, 0, sizeof *record);
  delete record;
  ASSERT_GT(handle, 0);
  EXPECT_EQ(0, IsGraphicHandleValid(handle)) << "pending until the job ends";
  ASSERT_TRUE(WaitForJobs());
  ASSERT_EQ(1, IsGraphicHandleValid(handle)) << log_.Text();
  EXPECT_EQ(0, WrongSheetPixels(handle, file_));
  // Tiles from a bitmap by a job: the header and the handle array may go
  // at once (the bits stay until the load ends).
  const SheetBitmap swapped(file_, true);
  SetASyncLoadEnabled(1);
  BITMAPINFO* info = new BITMAPINFO(swapped.info);
  int* handles = new int[4];
  const int result = LoadImageDividedFromBitmap(info, swapped.bits.data(), 4, 2, 2, 55, 80, handles, 1);
  SetASyncLoadEnabled(0);
  int tiles[4];
  memcpy(tiles, handles, sizeof tiles);
  memset(info, 0, sizeof *info);
  delete info;
  memset(handles, 0xff, 4 * sizeof(int));
  delete[] handles;
  ASSERT_EQ(0, result);
  ASSERT_TRUE(WaitForJobs());
  for (int i = 0; i < 4; i++) {
    ASSERT_EQ(1, IsGraphicHandleValid(tiles[i])) << log_.Text();
    EXPECT_EQ(0, WrongPixels(tiles[i], 55, 80, i % 2 * 55, i / 2 * 80,
                             [&](int x, int y) { return ExpectedFromBitmap(SheetBitmap::Color(file_, x, y, true)); }))
        << "tile " << i;
  }
}

// With the restore switch set, graphics keep no source: a device loss
// leaves them empty. Graphics made after it is set back keep theirs.
TEST_F(GraphDisplayTest, WithTheRestoreSwitchSetGraphicsComeBackEmpty) {
  const std::string bytes = ReadWholeFile(SheetPath());
  ASSERT_EQ(0, SetRememberGraphSource(0));
  int forgotten[16];
  ASSERT_EQ(0, LoadImageDivided(SheetPath().c_str(), 16, 4, 4, 55, 80, forgotten, 1));
  const int single = MakeGraphFromMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, 0, 1);
  ASSERT_EQ(0, SetRememberGraphSource(1));
  int kept[16];
  ASSERT_EQ(0, LoadImageDivided(SheetPath().c_str(), 16, 4, 4, 55, 80, kept, 1));
  ASSERT_GT(single, 0);
  EXPECT_EQ(nullptr, GetGraphicRecord(single, 0)->sourceBlock);
  for (int i = 0; i < 16; i++) {
    EXPECT_EQ(nullptr, GetGraphicRecord(forgotten[i], 0)->sourceBlock) << i;
    EXPECT_NE(nullptr, GetGraphicRecord(kept[i], 0)->sourceBlock) << i;
  }
  EXPECT_EQ(0, WrongSheetPixels(single, file_)) << "drawn as usual until the loss";
  ASSERT_EQ(0, RebuildGraphicsDeviceKeepMode());
  const auto empty = [](int, int) { return 0u; };
  EXPECT_EQ(0, WrongPixels(single, 220, 320, 0, 0, empty));
  EXPECT_EQ(0, WrongPixels(forgotten[5], 55, 80, 0, 0, empty));
  ExpectTileEqualsFile(kept[5], 5, 0);
}

}  // namespace

namespace {

// A picture with no black pixel (black is the transparent colour), opaque.
uint32_t Opaque(int x, int y, int seed) {
  return 0xff000000u | static_cast<uint32_t>((x * 29 + seed) % 200 + 40) << 16 |
         static_cast<uint32_t>((y * 41 + seed * 3) % 200 + 40) << 8 | static_cast<uint32_t>((x + y) * 13 % 200 + 40);
}

// The raw "BGRA" file of an 8-bit w x h picture.
std::string BgraFile(int width, int height, int seed) {
  std::string bytes = "BGRA";
  const auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; i++) bytes.push_back(static_cast<char>(v >> (8 * i)));
  };
  put32(0x08080808);
  put32(static_cast<uint32_t>(width));
  put32(static_cast<uint32_t>(height));
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++) put32(Opaque(x, y, seed));
  return bytes;
}

bool WriteFileBytes(const std::string& path, const std::string& bytes) {
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return fclose(file) == 0 && written;
}

// Device objects gone and made again empty, then every graphic refilled.
void LoseAndRestore() {
  ASSERT_EQ(0, ReleaseAllGraphTextures());
  ASSERT_EQ(0, CreateAllGraphTextures());
  ASSERT_EQ(0, RestoreGraphicsResources());
}

// Render-target graphics take images through a system-memory surface: one
// texture, and one cut into several textures.
TEST_F(GraphDisplayTest, ImagesAreWrittenIntoDrawableGraphics) {
  struct Case {
    int width, height, maxSide, several;
  } cases[] = {{40, 24, 0, 0}, {40, 24, 16, 1}};
  GraphCreateSettings saved;
  GetGraphCreateSettings(&saved);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.several);
    GraphCreateSettings settings = saved;
    settings.maxTextureSide = c.maxSide;
    SetGraphCreateSettings(&settings);
    const int target = MakeBlankGraph(c.width, c.height, 1, 1);
    SetGraphCreateSettings(&saved);
    ASSERT_GT(target, 0) << log_.Text();
    EXPECT_EQ(c.several != 0, GetGraphicRecord(target, 0)->image->textureCount > 1);
    const std::string bytes = BgraFile(c.width, c.height, c.several);
    ASSERT_EQ(0, ReloadGraphFromMemory(target, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0, 1))
        << log_.Text();
    const auto picture = [&](int x, int y) { return Opaque(x, y, c.several); };
    EXPECT_EQ(0, WrongPixels(target, c.width, c.height, 0, 0, picture));
    EXPECT_FALSE(log_.Has("テクスチャのロックに失敗しました"));
    // A copy out of a render target into it takes the same road.
    const int source = MakeBlankGraph(c.width, c.height, 1, 1);
    const std::string other = BgraFile(c.width, c.height, 7);
    ASSERT_EQ(0, ReloadGraphFromMemory(source, other.data(), static_cast<int>(other.size()), nullptr, 0, 1));
    ASSERT_EQ(0, SetDrawTarget(source));
    const int copied = CopyDrawTargetRectToGraph(0, 0, c.width, c.height, target);
    SetDrawTarget(-2);
    EXPECT_EQ(0, copied) << log_.Text();
    EXPECT_EQ(0, WrongPixels(target, c.width, c.height, 0, 0, [](int x, int y) { return Opaque(x, y, 7); }));
    DeleteGraphicHandle(source);
    DeleteGraphicHandle(target);
  }
}

// A sheet made narrower on disk between the load and the loss: each tile
// takes what the new picture holds of its rectangle, and nothing past it.
TEST_F(GraphDisplayTest, ARestoreReadsNothingOutsideAChangedPicture) {
  char folder[MAX_PATH];
  GetTempPathA(MAX_PATH, folder);
  const std::string path = std::string(folder) + "graph_changed_" + std::to_string(GetCurrentProcessId()) + ".bgra";
  ASSERT_TRUE(WriteFileBytes(path, BgraFile(64, 32, 1)));
  int tiles[2];
  ASSERT_EQ(0, LoadImageDivided(path.c_str(), 2, 2, 1, 32, 32, tiles, 1)) << log_.Text();
  const auto first = [](int x, int y) { return Opaque(x, y, 1); };
  ASSERT_EQ(0, WrongPixels(tiles[1], 32, 32, 32, 0, first));
  ASSERT_TRUE(WriteFileBytes(path, BgraFile(40, 32, 2)));
  ASSERT_NO_FATAL_FAILURE(LoseAndRestore());
  DeleteFileA(path.c_str());
  // The last column written is repeated once into the texture beside it.
  const auto second = [](int x, int y) { return x <= 40 ? Opaque(x < 40 ? x : 39, y, 2) : 0u; };
  EXPECT_EQ(0, WrongPixels(tiles[0], 32, 32, 0, 0, second));
  EXPECT_EQ(0, WrongPixels(tiles[1], 32, 32, 32, 0, second)) << "8 columns of the new picture, then empty";
}

// A whole image written at a point of a graphic comes back there after a
// device loss.
TEST_F(GraphDisplayTest, AnImageWrittenAtAPointIsRestoredAtThatPoint) {
  const int graphic = MakeBlankGraph(16, 16, 0, 1);
  ASSERT_GT(graphic, 0);
  BaseImageRecord image;
  ASSERT_EQ(0, CreateBaseImageARGB8(8, 8, &image));
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++) {
      const uint32_t p = Opaque(x, y, 3);
      SetBaseImagePixelRGBA(&image, x, y, p >> 16 & 255, p >> 8 & 255, p & 255, 255);
    }
  ASSERT_EQ(0, CreateGraphicFromBaseImage(&image, nullptr, graphic, 4, 6));
  ReleaseBaseImage(&image);  // the graphic keeps a copy
  // The image's last column and row are repeated once beside it.
  const auto placed = [](int x, int y) {
    const int ix = x - 4, iy = y - 6;
    return ix >= 0 && iy >= 0 && ix <= 8 && iy <= 8 ? Opaque(ix < 8 ? ix : 7, iy < 8 ? iy : 7, 3) : 0u;
  };
  EXPECT_EQ(0, WrongPixels(graphic, 16, 16, 0, 0, placed));
  ASSERT_NO_FATAL_FAILURE(LoseAndRestore());
  EXPECT_EQ(0, WrongPixels(graphic, 16, 16, 0, 0, placed));
  DeleteGraphicHandle(graphic);
}

// An ARGB8 image that carries its own levels, each one colour that no
// halving of level 0 gives: the texture's levels are those colours.
TEST_F(GraphDisplayTest, AnImageWithItsOwnMipLevelsGivesThemToTheTexture) {
  const uint32_t colors[4] = {0xff2040c0u, 0xffc02040u, 0xff40c020u, 0xff808080u};
  std::vector<uint32_t> pixels(86, 0);  // 64 + 16 + 4 + 1 texels, and the data-size rule's spare word
  for (int level = 0, at = 0, side = 8; level < 4; at += side * side, side /= 2, level++)
    for (int i = 0; i < side * side; i++) pixels[at + i] = colors[level];
  BaseImageRecord image;
  memset(&image, 0, sizeof image);
  MakeColorFormatARGB8(&image.format);
  image.width = image.height = 8;
  image.pitch = 32;
  image.pixels = pixels.data();
  image.mipLevelCount = 4;
  const int graphic = MakeGraphFromBaseImages(&image, nullptr, 1);
  ASSERT_GT(graphic, 0) << log_.Text();
  GraphImageDescriptor* desc = GetGraphicRecord(graphic, 0)->image;
  ASSERT_EQ(4, desc->mipCount);
  for (int level = 0; level < 4; level++) {
    D3DLOCKED_RECT locked;
    ASSERT_EQ(D3D_OK, LockTextureRect(desc->textures[0].texture, level, &locked, nullptr, D3DLOCK_READONLY)) << level;
    const int side = 8 >> level;
    int wrong = 0;
    for (int y = 0; y < side; y++)
      for (int x = 0; x < side; x++)
        wrong += reinterpret_cast<const uint32_t*>(static_cast<const char*>(locked.pBits) + y * locked.Pitch)[x] !=
                 colors[level];
    UnlockTextureRect(desc->textures[0].texture, level);
    EXPECT_EQ(0, wrong) << "level " << level;
  }
  DeleteGraphicHandle(graphic);
}

namespace {

using test_support::GuardedBytes;

// A side of mip level k: halved k times, never below 1.
int LevelSide(int side, int level) { return side >> level > 0 ? side >> level : 1; }

// Each level of the graphic's texture holds its one colour over its sides.
void ExpectLevelColors(int graphic, int width, int height, const std::vector<uint32_t>& colors) {
  GraphImageDescriptor* desc = GetGraphicRecord(graphic, 0)->image;
  ASSERT_EQ(static_cast<int>(colors.size()), desc->mipCount);
  for (int level = 0; level < desc->mipCount; level++) {
    D3DLOCKED_RECT locked;
    ASSERT_EQ(D3D_OK, LockTextureRect(desc->textures[0].texture, level, &locked, nullptr, D3DLOCK_READONLY)) << level;
    const int w = LevelSide(width, level), h = LevelSide(height, level);
    int wrong = 0;
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
        wrong += reinterpret_cast<const uint32_t*>(static_cast<const char*>(locked.pBits) + y * locked.Pitch)[x] !=
                 colors[level];
    UnlockTextureRect(desc->textures[0].texture, level);
    EXPECT_EQ(0, wrong) << "level " << level << ", " << w << " x " << h;
  }
}

// A chain of one colour per level, each level its own size, packed tightly.
struct ChainCase {
  int width, height;
  std::vector<uint32_t> colors;
  int Levels() const { return static_cast<int>(colors.size()); }
  int LevelTexels(int level) const { return LevelSide(width, level) * LevelSide(height, level); }
  size_t Texels() const {
    size_t texels = 0;
    for (int level = 0; level < Levels(); level++) texels += LevelTexels(level);
    return texels;
  }
  void Fill(uint32_t* at) const {
    for (int level = 0; level < Levels(); level++)
      for (int i = 0; i < LevelTexels(level); i++) *at++ = colors[level];
  }
};

// Squares, and chains whose short side reaches 1 before the long one.
const ChainCase kChains[] = {
    {8, 8, {0xff2040c0u, 0xffc02040u, 0xff40c020u, 0xff808080u}},
    {4, 4, {0xff102030u, 0xff405060u, 0xff708090u}},
    {2, 2, {0xffa0b0c0u, 0xff0a0b0cu}},
    {4, 2, {0xff112233u, 0xff445566u, 0xff778899u}},
    {256,
     2,
     {0xff800000u, 0xff008000u, 0xff000080u, 0xff808000u, 0xff800080u, 0xff008080u, 0xff404040u, 0xffc0c0c0u,
      0xffff8000u}},
};

}  // namespace

// A caller's chain packed tightly (levels of 1 x 1 take their 4 bytes, not
// the data-size rule's 8) in a buffer that ends at a page nothing may read:
// made into a graphic, written into a live one and restored after a device
// rebuild from the kept copy, every level holds its colour.
TEST_F(GraphDisplayTest, ATightlyPackedMipChainIsReadOnlyWithinItsBuffer) {
  for (const ChainCase& c : kChains) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    GuardedBytes buffer(c.Texels() * 4);
    ASSERT_NE(nullptr, buffer.Words());
    c.Fill(buffer.Words());
    BaseImageRecord image;
    memset(&image, 0, sizeof image);
    MakeColorFormatARGB8(&image.format);
    image.width = c.width;
    image.height = c.height;
    image.pitch = 4 * c.width;
    image.pixels = buffer.Words();
    image.mipLevelCount = c.Levels();
    const int graphic = MakeGraphFromBaseImages(&image, nullptr, 1);
    ASSERT_GT(graphic, 0) << log_.Text();
    ExpectLevelColors(graphic, c.width, c.height, c.colors);
    ASSERT_EQ(0, CreateGraphicFromBaseImage(&image, nullptr, graphic, 0, 0));
    ExpectLevelColors(graphic, c.width, c.height, c.colors);
    ASSERT_EQ(0, RebuildGraphicsDeviceKeepMode());
    ExpectLevelColors(graphic, c.width, c.height, c.colors);
    DeleteGraphicHandle(graphic);
  }
}

// A caller's count of levels beyond the full chain is taken as the full
// chain: nothing is read past the tightly packed chain (the buffer ends at
// a page nothing may read), and the texture has the full chain's levels,
// each its colour, also after a rebuild from the kept copy; the caller's
// pixels are left as they were.
TEST_F(GraphDisplayTest, ALevelCountBeyondTheFullChainIsTakenAsTheFullChain) {
  const struct {
    const ChainCase& chain;
    int count;
  } cases[] = {{kChains[0], 5}, {kChains[0], 40}, {kChains[3], 4}, {kChains[3], 1000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.chain.width) + " x " + std::to_string(c.chain.height) + ", count " +
                 std::to_string(c.count));
    GuardedBytes buffer(c.chain.Texels() * 4);
    ASSERT_NE(nullptr, buffer.Words());
    c.chain.Fill(buffer.Words());
    BaseImageRecord image;
    memset(&image, 0, sizeof image);
    MakeColorFormatARGB8(&image.format);
    image.width = c.chain.width;
    image.height = c.chain.height;
    image.pitch = 4 * c.chain.width;
    image.pixels = buffer.Words();
    image.mipLevelCount = c.count;
    const std::vector<uint32_t> given(buffer.Words(), buffer.Words() + c.chain.Texels());
    const int graphic = MakeGraphFromBaseImages(&image, nullptr, 1);
    ASSERT_GT(graphic, 0) << log_.Text();
    ExpectLevelColors(graphic, c.chain.width, c.chain.height, c.chain.colors);
    ASSERT_EQ(0, RebuildGraphicsDeviceKeepMode());
    ExpectLevelColors(graphic, c.chain.width, c.chain.height, c.chain.colors);
    EXPECT_TRUE(std::equal(given.begin(), given.end(), buffer.Words())) << "the caller's pixels are left as they were";
    DeleteGraphicHandle(graphic);
  }
}

// A block image's rows are its whole blocks, whatever pitch its record
// gives: a DXT1 8 x 8 image of two block rows (32 bytes, at the end of a
// buffer nothing may read past) with pitch 32 goes into its texture block
// for block, at the first transfer and after a rebuild from the kept copy.
TEST_F(GraphDisplayTest, ABlockImagesRowsAreItsWholeBlocksWhateverItsPitch) {
  if (GetTextureColorFormat(6)->kind != 1) GTEST_SKIP() << "no DXT1 textures";
  GuardedBytes buffer(32);
  ASSERT_NE(nullptr, buffer.Words());
  uint8_t* blocks = reinterpret_cast<uint8_t*>(buffer.Words());
  for (int i = 0; i < 32; i++) blocks[i] = static_cast<uint8_t>(i * 37 + 11);
  const std::vector<uint8_t> expected(blocks, blocks + 32);
  BaseImageRecord image;
  memset(&image, 0, sizeof image);
  image.format = *GetColorFormatForPixelFormat(6);
  image.width = image.height = 8;
  image.pitch = 32;
  image.pixels = blocks;
  const int graphic = MakeGraphFromBaseImages(&image, nullptr, 1);
  ASSERT_GT(graphic, 0) << log_.Text();
  auto textureBlocks = [&]() {
    GraphImageDescriptor* desc = GetGraphicRecord(graphic, 0)->image;
    std::vector<uint8_t> out;
    D3DLOCKED_RECT locked;
    if (desc->pixelFormat != 6 ||
        LockTextureRect(desc->textures[0].texture, 0, &locked, nullptr, D3DLOCK_READONLY) != D3D_OK)
      return out;
    for (int row = 0; row < 2; row++) {
      const uint8_t* p = static_cast<const uint8_t*>(locked.pBits) + row * locked.Pitch;
      out.insert(out.end(), p, p + 16);
    }
    UnlockTextureRect(desc->textures[0].texture, 0);
    return out;
  };
  EXPECT_EQ(expected, textureBlocks());
  ASSERT_EQ(0, RebuildGraphicsDeviceKeepMode());
  EXPECT_EQ(expected, textureBlocks()) << "after the rebuild";
  DeleteGraphicHandle(graphic);
}

namespace {

std::string TempDdsName(const char* name) {
  char folder[MAX_PATH];
  GetTempPathA(MAX_PATH, folder);
  return std::string(folder) + name + std::to_string(GetCurrentProcessId()) + ".dds";
}

std::string AsString(const imgfix::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Sheets of square tiles drawn alpha-blended over a background colour and
// read back from the back buffer: each sheet in a column of its own, its
// tiles 2 pixels apart, row by row.
struct TileSheets {
  static constexpr unsigned int kBackground = 0x2850A0;
  int column = 48;  // from one sheet's column to the next
  struct Sheet {
    int across, cell;
    const int* tiles;  // across x across handles
  };
  std::vector<Sheet> sheets;

  void Place(int sheet, int i, int* x, int* y) const {
    const Sheet& s = sheets[sheet];
    *x = 8 + sheet * column + i % s.across * (s.cell + 2);
    *y = 8 + i / s.across * (s.cell + 2);
  }
  std::vector<uint32_t> Draw() const {
    SetDrawTarget(DRAW_TARGET_BACK_BUFFER);
    SetBackgroundColor(kBackground >> 16, kBackground >> 8 & 255, kBackground & 255);
    ClearDrawTarget(nullptr);
    SetBlendMode(BLEND_MODE_ALPHA, 255);
    SetSamplingMode(SAMPLING_NEAREST);
    for (int c = 0; c < static_cast<int>(sheets.size()); c++)
      for (int i = 0; i < sheets[c].across * sheets[c].across; i++) {
        int x, y;
        Place(c, i, &x, &y);
        EXPECT_EQ(0, DrawImageAt(x, y, sheets[c].tiles[i], 1));
      }
    SetBlendMode(BLEND_MODE_NONE, 0);
    return ReadBackBufferFrame(640, 480);
  }
  // The frames drawn before and after a device rebuild.
  void DrawAroundARebuild(std::vector<uint32_t>* before, std::vector<uint32_t>* after) const {
    *before = Draw();
    ASSERT_EQ(0, RebuildGraphicsDeviceKeepMode());
    ASSERT_EQ(1, HasDirect3DDevice());
    *after = Draw();
  }
  // Pixels of a sheet's tiles in the frame further than `tolerance` from
  // want(x, y in the sheet, index in the frame) (0xRRGGBB); the first one
  // is described in `first` when that is empty.
  template <typename F>
  int Wrong(int sheet, const std::vector<uint32_t>& frame, int tolerance, F want, const char* what,
            std::string* first) const {
    const Sheet& s = sheets[sheet];
    int wrong = 0;
    for (int i = 0; i < s.across * s.across; i++) {
      int left, top;
      Place(sheet, i, &left, &top);
      for (int y = 0; y < s.cell; y++)
        for (int x = 0; x < s.cell; x++) {
          const size_t at = static_cast<size_t>(top + y) * 640 + left + x;
          const unsigned int w = want(i % s.across * s.cell + x, i / s.across * s.cell + y, at), got = frame[at];
          if (public_test::Distance(got, w) > tolerance && wrong++ == 0 && first->empty()) {
            char text[112];
            snprintf(text, sizeof text, "tile %d (%d,%d) %s: %06X, want %06X", i, x, y, what, got, w);
            *first = text;
          }
        }
    }
    return wrong;
  }
};

}  // namespace

// Block-compressed sheets of 32 x 32 cut into tiles on their 4 x 4 blocks
// (16 x 16) and off them (10 x 10), loaded from a file and from its bytes:
// every tile, drawn alpha-blended, shows its cell of the blocks as decoded
// here, before a device rebuild and the same after it.
TEST_F(GraphDisplayTest, BlockSheetTilesOnAndOffTheBlocksComeBackAfterADeviceRebuild) {
  if (GetTextureColorFormat(6)->kind != 1 || GetTextureColorFormat(10)->kind != 5) GTEST_SKIP() << "no DXT textures";
  struct Case {
    int kind, cell;
    bool fromBytes;
  };
  const Case cases[] = {{1, 16, false}, {1, 10, false}, {5, 16, false}, {5, 10, false},
                        {1, 16, true},  {1, 10, true},  {5, 16, true},  {5, 10, true}};
  const int count = static_cast<int>(sizeof cases / sizeof cases[0]);
  const int kSheet = 32, kTolerance = 4;  // the device's block decoding may round apart
  struct Sheet {
    std::string name, path;
    test_support::RandomDds dds;
    int across = 0;
    int tiles[9] = {};
  };
  std::vector<Sheet> sheets(count);
  for (int c = 0; c < count; c++) {
    Sheet& s = sheets[c];
    const Case& k = cases[c];
    s.name = std::string(k.kind == 1 ? "DXT1" : "DXT5") + ", " + std::to_string(k.cell) + " x " +
             std::to_string(k.cell) + " tiles from " + (k.fromBytes ? "its bytes" : "a file");
    s.dds = test_support::MakeRandomDds(k.kind, kSheet, kSheet, 0, 300u + static_cast<uint32_t>(c));
    s.across = kSheet / k.cell;
    const int tiles = s.across * s.across;
    if (k.fromBytes) {
      ASSERT_EQ(0, LoadImageDividedFromMemory(s.dds.file.data(), static_cast<int>(s.dds.file.size()), tiles, s.across,
                                              s.across, k.cell, k.cell, s.tiles, 1))
          << s.name << "\n"
          << log_.Text();
    } else {
      s.path = TempDdsName(("graph_dxt_sheet" + std::to_string(c) + "_").c_str());
      ASSERT_TRUE(WriteFileBytes(s.path, AsString(s.dds.file)));
      ASSERT_EQ(0, LoadImageDivided(s.path.c_str(), tiles, s.across, s.across, k.cell, k.cell, s.tiles, 1))
          << s.name << "\n"
          << log_.Text();
    }
    ASSERT_EQ(5 + k.kind, GetGraphicRecord(s.tiles[0], 0)->image->pixelFormat) << s.name << ": blocks in the texture";
  }
  TileSheets drawn;
  for (int c = 0; c < count; c++) drawn.sheets.push_back({sheets[c].across, cases[c].cell, sheets[c].tiles});
  std::vector<uint32_t> before, after;
  ASSERT_NO_FATAL_FAILURE(drawn.DrawAroundARebuild(&before, &after));
  for (int c = 0; c < count; c++) {
    const Sheet& s = sheets[c];
    const auto texel = [&](int x, int y, size_t) {
      return test_support::Over(s.dds.texels[y * kSheet + x], TileSheets::kBackground);
    };
    std::string first;
    EXPECT_EQ(0, drawn.Wrong(c, before, kTolerance, texel, "before", &first))
        << s.name << ", drawn before the rebuild: " << first;
    EXPECT_EQ(0, drawn.Wrong(c, after, kTolerance, texel, "after", &first))
        << s.name << ", drawn after the rebuild: " << first;
    EXPECT_EQ(0, drawn.Wrong(
                     c, after, 0, [&](int, int, size_t at) { return before[at]; }, "changed", &first))
        << s.name << ": pixels the rebuild changed";
    if (!s.path.empty()) DeleteFileA(s.path.c_str());
  }
  EXPECT_FALSE(log_.Has("DXTフォーマットのテクスチャに標準形式のイメージを転送することはできません")) << log_.Text();
}

// A refill that fails is logged with the graphic's handle and the walk goes
// on: a block sheet whose file became a plain picture of its size cannot go
// into its block texture; a graphic made after it still comes back.
TEST_F(GraphDisplayTest, ARefillThatFailsIsLoggedWithItsHandleAndTheRestoreGoesOn) {
  if (GetTextureColorFormat(10)->kind != 5) GTEST_SKIP() << "no DXT5 textures";
  const std::string path = TempDdsName("graph_dxt_changed_");
  ASSERT_TRUE(WriteFileBytes(path, AsString(test_support::MakeRandomDds(5, 32, 32, 0, 900u).file)));
  const int sheet = LoadImageGraph(path.c_str());
  ASSERT_GT(sheet, 0) << log_.Text();
  ASSERT_EQ(10, GetGraphicRecord(sheet, 0)->image->pixelFormat);
  const std::string next = BgraFile(16, 16, 4);
  const int later = MakeGraphFromMemory(next.data(), static_cast<int>(next.size()), nullptr, 0, 1);
  ASSERT_GT(later, 0) << log_.Text();
  ASSERT_GT(HANDLE_INDEX_OF(later), HANDLE_INDEX_OF(sheet)) << "the walk meets it after the sheet";
  ASSERT_TRUE(WriteFileBytes(path, BgraFile(32, 32, 3)));
  ASSERT_NO_FATAL_FAILURE(LoseAndRestore());
  DeleteFileA(path.c_str());
  char line[128];
  snprintf(line, sizeof line, "グラフィックハンドル( 0x%08x )の画像を復帰できませんでした", sheet);
  EXPECT_TRUE(log_.Has(line)) << log_.Text();
  EXPECT_TRUE(log_.Has("グラフィックの復帰が完了しました"));
  EXPECT_EQ(0, WrongPixels(later, 16, 16, 0, 0, [](int x, int y) { return Opaque(x, y, 4); }));
}

// The restore's edge cases, each through a device rebuild with every tile
// of its sheet drawn before and after it and read back:
// - a refill call that is refused (ReloadGraphFromMemory of one tile with
//   a cube of its size, or of one tile of a block sheet cut off its blocks
//   with a plain picture; ReloadImageDivided of the tiles in another grid
//   from a plain picture) leaves the tiles' source points and source as
//   they were, so the sheet comes back whole, each tile showing its cell;
// - a view made while no sources were kept shares the tiles' image and has
//   no source: the sheet still comes back whole.
TEST_F(GraphDisplayTest, RefusedRefillsAndViewsWithoutSourceLeaveTheWholeSheetToComeBack) {
  if (GetTextureColorFormat(6)->kind != 1) GTEST_SKIP() << "no DXT1 textures";
  enum { RELOAD_TILE, RELOAD_GRID, VIEW_WITHOUT_SOURCE };
  struct Case {
    const char* what;
    int kind;  // 0 a plain picture, 1 DXT1
    int side, cell, disturbance, tile;
  };
  const Case cases[] = {
      {"plain sheet, one tile refilled from a cube", 0, 40, 10, RELOAD_TILE, 5},
      {"block sheet off its blocks, one tile refilled from a plain picture", 1, 32, 10, RELOAD_TILE, 4},
      {"block sheet on its blocks, the tiles refilled in another grid", 1, 32, 16, RELOAD_GRID, 0},
      {"block sheet off its blocks, a view without source", 1, 32, 10, VIEW_WITHOUT_SOURCE, 4},
  };
  const int count = static_cast<int>(sizeof cases / sizeof cases[0]);
  const int kTolerance = 4;
  const unsigned int kBackground = TileSheets::kBackground;
  struct Sheet {
    std::string path;
    std::vector<unsigned int> drawn;  // each texel over the background, 0xRRGGBB
    int across = 0;
    int tiles[16] = {};
  };
  std::vector<Sheet> sheets(count);
  std::vector<std::string> others;
  for (int c = 0; c < count; c++) {
    const Case& k = cases[c];
    SCOPED_TRACE(k.what);
    Sheet& s = sheets[c];
    s.across = k.side / k.cell;
    s.path = TempDdsName(("graph_restore_edge" + std::to_string(c) + "_").c_str());
    std::string file;
    if (k.kind == 0) {
      file = BgraFile(k.side, k.side, 20 + c);
      for (int y = 0; y < k.side; y++)
        for (int x = 0; x < k.side; x++) s.drawn.push_back(Opaque(x, y, 20 + c) & 0xffffff);
    } else {
      const test_support::RandomDds dds = test_support::MakeRandomDds(1, k.side, k.side, 0, 500u + c);
      file = AsString(dds.file);
      for (const test_support::Texel& t : dds.texels) s.drawn.push_back(test_support::Over(t, kBackground));
    }
    ASSERT_TRUE(WriteFileBytes(s.path, file));
    const int tiles = s.across * s.across;
    ASSERT_EQ(0, LoadImageDivided(s.path.c_str(), tiles, s.across, s.across, k.cell, k.cell, s.tiles, 1))
        << log_.Text();
    if (k.kind == 1) ASSERT_EQ(6, GetGraphicRecord(s.tiles[0], 0)->image->pixelFormat) << "blocks in the texture";
    if (k.disturbance == RELOAD_TILE) {
      std::string bytes;
      // A plain cube whose faces have the tile's size, or a plain picture.
      if (k.kind == 0) bytes = AsString(imgfix::PlainCubeDds(k.cell));
      else bytes = BgraFile(k.cell, k.cell, 9);
      EXPECT_EQ(-1,
                ReloadGraphFromMemory(s.tiles[k.tile], bytes.data(), static_cast<int>(bytes.size()), nullptr, 0, 1));
    } else if (k.disturbance == RELOAD_GRID) {
      const std::string other = TempDdsName("graph_restore_grid_");
      others.push_back(other);
      ASSERT_TRUE(WriteFileBytes(other, BgraFile(4 * k.cell, k.cell, 11)));
      EXPECT_EQ(-1, ReloadImageDivided(other.c_str(), tiles, tiles, 1, k.cell, k.cell, s.tiles, 1));
    } else {
      ASSERT_EQ(0, SetRememberGraphSource(0));
      const int view = CreateDerivedGraph(0, 0, k.cell, k.cell, s.tiles[k.tile]);
      ASSERT_EQ(0, SetRememberGraphSource(1));
      ASSERT_GT(view, 0);
      ASSERT_EQ(nullptr, GetGraphicRecord(view, 0)->sourceBlock);
    }
  }
  TileSheets drawn;
  drawn.column = 56;
  for (int c = 0; c < count; c++) drawn.sheets.push_back({sheets[c].across, cases[c].cell, sheets[c].tiles});
  std::vector<uint32_t> before, after;
  ASSERT_NO_FATAL_FAILURE(drawn.DrawAroundARebuild(&before, &after));
  for (int c = 0; c < count; c++) {
    const auto texel = [&](int x, int y, size_t) {
      return sheets[c].drawn[static_cast<size_t>(y) * cases[c].side + x];
    };
    std::string first;
    EXPECT_EQ(0, drawn.Wrong(c, before, kTolerance, texel, "before", &first))
        << cases[c].what << ", drawn before the rebuild: " << first;
    EXPECT_EQ(0, drawn.Wrong(c, after, kTolerance, texel, "after", &first))
        << cases[c].what << ", drawn after the rebuild: " << first;
    DeleteFileA(sheets[c].path.c_str());
  }
  for (const std::string& other : others) DeleteFileA(other.c_str());
}

// A whole refill that fails is tried tile by tile: a block sheet of 16 x 16
// tiles whose file became a 30 x 30 block picture cannot be refilled whole
// (its right and bottom blocks are cut), but its first tile lies on whole
// blocks of the new picture and comes back as them; each other tile is
// logged with its handle.
TEST_F(GraphDisplayTest, AWholeRefillThatFailsIsTriedTileByTile) {
  if (GetTextureColorFormat(6)->kind != 1) GTEST_SKIP() << "no DXT1 textures";
  const std::string path = TempDdsName("graph_whole_fails_");
  ASSERT_TRUE(WriteFileBytes(path, AsString(test_support::MakeRandomDds(1, 32, 32, 0, 610u).file)));
  int tiles[4];
  ASSERT_EQ(0, LoadImageDivided(path.c_str(), 4, 2, 2, 16, 16, tiles, 1)) << log_.Text();
  ASSERT_EQ(6, GetGraphicRecord(tiles[0], 0)->image->pixelFormat);
  const test_support::RandomDds changed = test_support::MakeRandomDds(1, 30, 30, 0, 611u);
  ASSERT_TRUE(WriteFileBytes(path, AsString(changed.file)));
  ASSERT_EQ(0, RebuildGraphicsDeviceKeepMode());
  DeleteFileA(path.c_str());
  for (int i = 1; i < 4; i++) {
    char line[128];
    snprintf(line, sizeof line, "グラフィックハンドル( 0x%08x )の画像を復帰できませんでした", tiles[i]);
    EXPECT_TRUE(log_.Has(line)) << "tile " << i << "\n" << log_.Text();
  }
  char first[128];
  snprintf(first, sizeof first, "グラフィックハンドル( 0x%08x )の画像を復帰できませんでした", tiles[0]);
  EXPECT_FALSE(log_.Has(first)) << log_.Text();
  const unsigned int kBackground = TileSheets::kBackground;
  SetDrawTarget(DRAW_TARGET_BACK_BUFFER);
  SetBackgroundColor(kBackground >> 16, kBackground >> 8 & 255, kBackground & 255);
  ClearDrawTarget(nullptr);
  SetBlendMode(BLEND_MODE_ALPHA, 255);
  SetSamplingMode(SAMPLING_NEAREST);
  EXPECT_EQ(0, DrawImageAt(8, 8, tiles[0], 1));
  SetBlendMode(BLEND_MODE_NONE, 0);
  const std::vector<uint32_t> frame = ReadBackBufferFrame(640, 480);
  int wrong = 0;
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++)
      wrong += public_test::Distance(frame[static_cast<size_t>(8 + y) * 640 + 8 + x],
                                     test_support::Over(changed.texels[y * 30 + x], kBackground)) > 4;
  EXPECT_EQ(0, wrong) << "the first tile shows the new picture's blocks";
  for (int tile : tiles) DeleteGraphicHandle(tile);
}

// A DDS file of ARGB8 pixels with its mip chain, each level its own size as
// the tools that write such files lay it out: loaded from its bytes, every
// level of the texture holds its colour, also after a device rebuild (the
// graphic decodes its kept copy of the bytes again).
TEST_F(GraphDisplayTest, ADdsFileWithAMipChainGivesEveryLevelItsTexels) {
  GraphCreateSettings settings;
  GetGraphCreateSettings(&settings);
  for (const ChainCase& c : kChains) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    imgfix::DdsLayout layout = imgfix::DdsOf(static_cast<uint32_t>(c.width), static_cast<uint32_t>(c.height), 21);
    imgfix::SetMipLevels(layout, static_cast<uint32_t>(c.Levels()));  // format 21: A8R8G8B8
    layout.data.resize(c.Texels() * 4);
    c.Fill(reinterpret_cast<uint32_t*>(layout.data.data()));
    const imgfix::Bytes file = imgfix::BuildDds(layout);
    const int graphic = CreateGraphFromMemoryWithSettings({&settings, 0, -1, 1, 0, 0}, file.data(),
                                                          static_cast<int>(file.size()), nullptr, 0);
    ASSERT_GT(graphic, 0) << log_.Text();
    ExpectLevelColors(graphic, c.width, c.height, c.colors);
    ASSERT_EQ(0, RebuildGraphicsDeviceKeepMode());
    ExpectLevelColors(graphic, c.width, c.height, c.colors);
    DeleteGraphicHandle(graphic);
  }
}

// The loaders an asynchronous load decodes with are those at the call: the
// workers cannot take the job (the queue's lock is held) until the list has
// changed.
TEST_F(GraphDisplayTest, AnAsynchronousLoadDecodesWithTheLoadersOfTheCall) {
  const int savedCount = UserImageLoaderCount;
  ImageLoaderFunc saved[USER_IMAGE_LOADER_MAX];
  memcpy(saved, UserImageLoaders, sizeof saved);
  UserImageLoaderCount = 0;
  ASSERT_EQ(0, AddUserImageLoader(CountingLoader));
  DecodeCount = 0;
  SetASyncLoadEnabled(1);
  int handles[16];
  ENTER_LOCK(&ASyncLoad.lock);
  const int result = LoadImageDivided(SheetPath().c_str(), 16, 4, 4, 55, 80, handles, 1);
  UserImageLoaderCount = 0;
  LeaveLock(&ASyncLoad.lock);
  SetASyncLoadEnabled(0);
  ASSERT_EQ(0, result);
  ASSERT_TRUE(WaitForJobs());
  memcpy(UserImageLoaders, saved, sizeof saved);
  UserImageLoaderCount = savedCount;
  EXPECT_EQ(1, DecodeCount) << "the counting loader was in the list at the call";
  for (int i = 0; i < 16; i++) ExpectTileEqualsFile(handles[i], i, 0);
}

}  // namespace
