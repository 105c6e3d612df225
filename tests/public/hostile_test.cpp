// Hostile arguments through RiDov.h alone: damaged shader code, sizes whose
// bytes do not fit, a tile grid past an int or more tiles than can live, a
// font buffer without room, and screen sizes no screen can have. Each call
// is refused with its documented result and a log line, and the program
// goes on drawing. Built twice: on Direct3D, and with PUBLIC_TEST_SOFTWARE
// in software mode.
#include "RiDov.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <limits.h>
#include <stdio.h>

#include <functional>
#include <string>
#include <vector>

namespace {

#ifdef PUBLIC_TEST_SOFTWARE
constexpr int kHardware = 0;
#else
constexpr int kHardware = 1;
#endif
constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kHuge = 1 << 30;

std::string TempFolder() {
  char folder[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, folder);
  return std::string(folder) + "ridov_hostile_" + std::to_string(GetCurrentProcessId());
}

std::string LogPath() { return TempFolder() + "\\Log.txt"; }

long LogSize() {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(LogPath().c_str(), GetFileExInfoStandard, &data)) return -1;
  return static_cast<long>(data.nFileSizeLow);
}

// A 32 x 16 24-bit BMP, two 16 x 16 tiles side by side.
std::string WriteTileSheet() {
  const int width = 32, height = 16, rowBytes = width * 3;
  std::vector<unsigned char> out = {'B', 'M'};
  auto put = [&out](unsigned int v, int bytes) {
    for (int i = 0; i < bytes; i++) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
  };
  put(54 + rowBytes * height, 4);
  put(0, 4);
  put(54, 4);
  put(40, 4);
  put(width, 4);
  put(height, 4);
  put(1, 2);
  put(24, 2);
  put(0, 4);
  put(rowBytes * height, 4);
  put(0, 16);
  for (int i = 0; i < rowBytes * height; i++) out.push_back(static_cast<unsigned char>(i * 7));
  const std::string path = TempFolder() + "\\sheet.bmp";
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) return path;
  fwrite(out.data(), 1, out.size(), file);
  fclose(file);
  return path;
}

// Compiled shader code: ps_2_0 "mov oC0, c0" and vs_2_0 "dcl_position v0;
// mov oPos, v0", each with its end token.
const DWORD kPixelShader[] = {0xFFFF0200, 0x02000001, 0x800F0800, 0xA0E40000, 0x0000FFFF};
const DWORD kVertexShader[] = {0xFFFE0200, 0x0200001F, 0x80000000, 0x900F0000,
                               0x02000001, 0xC00F0000, 0x90E40000, 0x0000FFFF};
// A version token and an instruction, no end token; a comment claiming
// 32,767 words.
const DWORD kPixelNoEnd[] = {0xFFFF0200, 0x02000001, 0x800F0800, 0xA0E40000};
const DWORD kVertexNoEnd[] = {0xFFFE0200, 0x02000001, 0xC00F0000, 0x90E40000};
const DWORD kPixelLongComment[] = {0xFFFF0200, 0x7FFFFFFE, 0x0000FFFF};
const DWORD kVertexLongComment[] = {0xFFFE0200, 0x7FFFFFFE, 0x0000FFFF};

class PublicHostileEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    CreateDirectoryA(TempFolder().c_str(), nullptr);
    ASSERT_EQ(0, SetLogFileEnabled(1));
    ASSERT_EQ(0, SetLogFolder(TempFolder().c_str()));
    ASSERT_EQ(0, SetUseHardwareRendering(kHardware));
    ASSERT_EQ(0, ChangeWindowMode(1));
    ASSERT_EQ(0, SetScreenMode(kWidth, kHeight, 32, 0));
    SetTitleText("RiDov hostile test");
    SetAlwaysRunFlag(1);
    ASSERT_EQ(0, LibraryStartUp());
    SetDrawTarget(DRAW_TARGET_BACK_BUFFER);
  }
  void TearDown() override {
    EXPECT_EQ(0, LibraryShutDown());
    DeleteFileA(LogPath().c_str());
    DeleteFileA((TempFolder() + "\\sheet.bmp").c_str());
    RemoveDirectoryA(TempFolder().c_str());
  }
};

struct HostileCase {
  const char* name;
  std::function<int()> call;
  int expected;
};

// Each case gives its result and writes to the log; afterwards the screen
// keeps its mode and the library still makes, draws and presents.
TEST(PublicHostile, RefusedWithALogLineAndTheProgramGoesOn) {
  const std::string sheet = WriteTileSheet();
  int tiles[2] = {-1, -1};
  ASSERT_EQ(0, LoadImageDivided(sheet.c_str(), 2, 2, 1, 16, 16, tiles, 0));
  int untouched[2] = {7, 7};
  char faces[2][64] = {};

  const HostileCase cases[] = {
      {"pixel shader without an end token", [] { return LoadPixelShaderFromMemory(kPixelNoEnd, sizeof kPixelNoEnd); },
       -1},
      {"vertex shader without an end token",
       [] { return LoadVertexShaderFromMemory(kVertexNoEnd, sizeof kVertexNoEnd); }, -1},
      {"pixel shader comment of 32767 words",
       [] { return LoadPixelShaderFromMemory(kPixelLongComment, sizeof kPixelLongComment); }, -1},
      {"vertex shader comment of 32767 words",
       [] { return LoadVertexShaderFromMemory(kVertexLongComment, sizeof kVertexLongComment); }, -1},
      {"pixel shader cut after 8 bytes", [] { return LoadPixelShaderFromMemory(kPixelShader, 8); }, -1},
      {"vertex shader cut after 8 bytes", [] { return LoadVertexShaderFromMemory(kVertexShader, 8); }, -1},
      {"pixel shader of half its size", [] { return LoadPixelShaderFromMemory(kPixelShader, sizeof kPixelShader / 2); },
       -1},
      {"vertex shader of half its size",
       [] { return LoadVertexShaderFromMemory(kVertexShader, sizeof kVertexShader / 2); }, -1},
      {"vertex code as a pixel shader", [] { return LoadPixelShaderFromMemory(kVertexShader, sizeof kVertexShader); },
       -1},
      {"blank graphic 2^30 wide", [] { return MakeBlankGraph(kHuge, 16, 0, 0); }, -1},
      {"blank graphic 2^30 high", [] { return MakeBlankGraph(16, kHuge, 0, 1); }, -1},
      {"drawable graphic 2^30 wide", [] { return MakeBlankGraph(kHuge, 16, 1, 0); }, -1},
      {"drawable graphic 2^30 high", [] { return MakeBlankGraph(16, kHuge, 1, 1); }, -1},
      {"cube graphic of side 2^30", [] { return MakeBlankCubeGraph(kHuge, 0); }, -1},
      {"screen 2^30 wide", [] { return SetScreenMode(kHuge, kHeight, 32, 0); }, -1},
      {"screen 2^30 high", [] { return SetScreenMode(kWidth, kHuge, 32, 0); }, -1},
      {"screen changed to 2^30 wide", [] { return ChangeScreenMode(kHuge, -1, -1, 0, -1); }, -1},
      {"screen changed to 2^30 high", [] { return ChangeScreenMode(-1, kHuge, -1, 0, -1); }, -1},
      {"screen changed to INT_MIN wide", [] { return ChangeScreenMode(INT_MIN, -1, -1, 0, -1); }, -1},
      {"screen changed to INT_MIN high", [] { return ChangeScreenMode(-1, INT_MIN, -1, 0, -1); }, -1},
      {"tiles reloaded 2^30 wide", [&] { return ReloadImageDivided(sheet.c_str(), 2, 2, 1, kHuge, 16, tiles, 0); }, -1},
      {"one tile reloaded 2^30 wide", [&] { return ReloadImageDivided(sheet.c_str(), 1, 1, 1, kHuge, 16, tiles, 0); },
       -1},
      {"tiles reloaded past the grid", [&] { return ReloadImageDivided(sheet.c_str(), 2, 1, 1, 16, 16, tiles, 0); },
       -1},
      // More tiles than graphics can live: refused before the array is touched.
      {"tiles counted past the graphics that can live",
       [&] { return LoadImageDivided(sheet.c_str(), 0x40000001, 1, 1, 16, 16, untouched, 0); }, -1},
      {"font faces into a buffer of 0", [&] { return EnumFontFaces(faces[0], 0, nullptr, CHAR_SET_DEFAULT); }, -1},
      {"font faces into a buffer of -1", [&] { return EnumFontFaces(faces[0], -1, nullptr, CHAR_SET_DEFAULT); }, -1},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.name);
    const long before = LogSize();
    EXPECT_EQ(c.expected, c.call());
    EXPECT_GT(LogSize(), before);
    int width = 0, height = 0, bits = 0;
    EXPECT_EQ(0, GetScreenModeSize(&width, &height, &bits));
    EXPECT_EQ(kWidth, width);
    EXPECT_EQ(kHeight, height);
  }
  EXPECT_EQ(7, untouched[0]);
  EXPECT_EQ(7, untouched[1]);
  // The untouched second entry shows the refused enumerations wrote nothing.
  EXPECT_EQ('\0', faces[1][0]);
  EXPECT_EQ(1, EnumFontFaces(faces[0], 1, nullptr, CHAR_SET_DEFAULT));
  EXPECT_EQ('\0', faces[1][0]);

  // Sound code still loads where shaders run; a shader of one kind is no
  // current shader of the other. The tiles still reload.
  const int pixel = LoadPixelShaderFromMemory(kPixelShader, sizeof kPixelShader);
  const int vertex = LoadVertexShaderFromMemory(kVertexShader, sizeof kVertexShader);
  if (kHardware && GetShaderModelLevel() >= 200) {
    EXPECT_GE(pixel, 0);
    EXPECT_GE(vertex, 0);
  }
  if (vertex >= 0) {
    EXPECT_EQ(-1, SetCurrentPixelShaderHandle(vertex));
    EXPECT_EQ(0, SetCurrentVertexShaderHandle(vertex));
    EXPECT_EQ(0, SetCurrentVertexShaderHandle(-1));
    EXPECT_EQ(0, DeleteHandle(vertex));
  }
  if (pixel >= 0) {
    EXPECT_EQ(-1, SetCurrentVertexShaderHandle(pixel));
    EXPECT_EQ(0, DeleteHandle(pixel));
  }
  EXPECT_EQ(0, ReloadImageDivided(sheet.c_str(), 2, 2, 1, 16, 16, tiles, 0));

  // Handles of another kind where the call documents them: the two deletes
  // take a handle of any type, and a shadow map answers its size.
  const int font = CreateFontToHandle(nullptr, 12, -1, -1, -1, -1, 0, -1);
  ASSERT_GE(font, 0);
  EXPECT_EQ(0, DeleteGraphicHandle(font));
  EXPECT_EQ(0, IsFontHandleValid(font));
  const int spare = MakeBlankGraph(8, 8, 0, 0);
  ASSERT_GE(spare, 0);
  EXPECT_EQ(0, CloseReadFile(spare));
  EXPECT_EQ(0, IsGraphicHandleValid(spare));
  const int map = MakeShadowMap(64, 32, 16, 0);
  if (kHardware) {
    ASSERT_GE(map, 0);
    int width = 0, height = 0;
    EXPECT_EQ(0, GetGraphicSize(map, &width, &height));
    EXPECT_EQ(64, width);
    EXPECT_EQ(32, height);
    EXPECT_EQ(0, DeleteShadowMap(map));
  }

  const int graphic = MakeBlankGraph(16, 16, 1, 0);
  ASSERT_GE(graphic, 0);
  EXPECT_EQ(0, SetDrawTarget(DRAW_TARGET_BACK_BUFFER));
  EXPECT_EQ(0, ClearDrawTarget(nullptr));
  EXPECT_EQ(0, DrawImageAt(0, 0, tiles[1], 0));
  EXPECT_EQ(0, PresentBackBuffer());
  EXPECT_EQ(0, DeleteGraphicHandle(graphic));
  EXPECT_EQ(0, DeleteGraphicHandle(tiles[0]));
  EXPECT_EQ(0, DeleteGraphicHandle(tiles[1]));
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new PublicHostileEnvironment);
  return RUN_ALL_TESTS();
}
