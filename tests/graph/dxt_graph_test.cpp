// Block-compressed DDS pictures (DXT1, DXT3, DXT5; square and not, with and
// without a mip chain, sides that are not whole blocks down to 1 x 1) made
// into graphics on the roads a program takes: a file, the file's bytes, a
// plain colour file without alpha with a block-compressed alpha file, a base
// image of the program's own, a file loaded on the loading threads, and (on
// Direct3D) a file split over textures of 32 x 32. Each is drawn
// alpha-blended at its own size and read back from the window against the
// blocks decoded by the test (DxtBlocks.h). The program's base image keeps
// its record and bytes and is released by the program; no memory block is
// left. Built three times: on Direct3D (a windowed device takes the
// desktop's 32 bits), and in software on a 16- and a 32-bit screen
// (DXT_TEST_SOFTWARE, DXT_TEST_BITS).
#include <windows.h>

#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "DiDAridIrer.h"
#include "DxtBlocks.h"
#include "LogCapture.h"
#include "RiDov.h"
#include "ScreenFrame.h"
#include "TestFiles.h"
#include "VuViderezaGraph.h"
#include "ZiDezaru.h"
#include "image_fixtures.h"

namespace {

#ifdef DXT_TEST_SOFTWARE
constexpr int kHardware = 0;
#else
constexpr int kHardware = 1;
#endif
#ifdef DXT_TEST_BITS
constexpr int kBits = DXT_TEST_BITS;
#else
constexpr int kBits = 32;
#endif
constexpr int kWidth = 640, kHeight = 480, kGap = 4;
constexpr unsigned int kBackground = 0x2850A0;  // exact in 5-6-5
// A 5-6-5 screen truncates a channel by up to 8 levels, and a 16-bit
// road may truncate the texel before it blends it; the device's own block
// decoding may round a level or two apart from ours.
constexpr int kTolerance = kBits == 16 ? 16 : 4;

test_support::LogCapture* Log = nullptr;

class DxtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    Log = new test_support::LogCapture("dxt_graph");
    ASSERT_EQ(0, SetUseHardwareRendering(kHardware));
    ASSERT_EQ(0, ChangeWindowMode(1));
    ASSERT_EQ(0, SetScreenMode(kWidth, kHeight, kBits, 0));
    SetTitleText("RiDov DXT test");
    SetAlwaysRunFlag(1);
    ASSERT_EQ(0, LibraryStartUp()) << Log->Text();
    ASSERT_EQ(kBits, GetColorBitDepth());
    ASSERT_EQ(kHardware, GetUseHardwareRendering());
    SetDrawTarget(DRAW_TARGET_BACK_BUFFER);
  }
  void TearDown() override {
    EXPECT_EQ(0, LibraryShutDown());
    delete Log;
  }
};

// A picture of random blocks (MakeRandomDds).
struct Picture {
  const char* name;
  int kind;  // 1, 3 or 5
  int width, height, mips;
  // Direct3D: the textures the splitter gives are filled whole by blocks
  // (sides of powers of two; with textures of 32 at most, also 48 = 32 + 16).
  bool fillsTextures, fillsSmallTextures;
};

using test_support::Over;
using test_support::Texel;

struct Made : test_support::RandomDds {
  imgfix::Bytes plainFile;  // level 0's colours as 32-bit pixels without alpha
};

Made MakeDds(const Picture& p, uint32_t seed) {
  Made made;
  static_cast<test_support::RandomDds&>(made) = test_support::MakeRandomDds(p.kind, p.width, p.height, p.mips, seed);
  imgfix::DdsLayout plain = imgfix::DdsOf(p.width, p.height, 22);  // X8R8G8B8
  for (const Texel& t : made.texels)
    plain.data.insert(plain.data.end(), {static_cast<uint8_t>(t.b), static_cast<uint8_t>(t.g),
                                         static_cast<uint8_t>(t.r), static_cast<uint8_t>(0)});
  made.plainFile = imgfix::BuildDds(plain);
  return made;
}

bool WaitForJobs() {
  for (int i = 0; i < 20000 && GetASyncJobCount() > 0; i++) {
    ServeMainThreadRequests();
    Sleep(1);
  }
  return GetASyncJobCount() == 0;
}

enum Road {
  FROM_FILE,
  FROM_BYTES,
  FROM_BYTES_WITH_ALPHA,
  FROM_BASE_IMAGE,
  FROM_FILE_ON_WORKERS,
  FROM_FILE_IN_SMALL_TEXTURES,
  ROAD_COUNT
};
const char* const kRoadNames[ROAD_COUNT] = {
    "LoadImageGraph",
    "MakeGraphFromMemory",
    "MakeGraphFromMemory, a plain colour file with a block-compressed alpha file",
    "MakeGraphFromBaseImages",
    "LoadImageGraph on the loading threads",
    "LoadImageGraph into textures of 32 x 32"};

// The graphic made on one road; the program's base image (that road) is
// checked to keep its record and bytes and released here. The alpha file is
// another block-compressed picture of the size; its colour file is the plain
// one without alpha (an alpha image serves only pictures without alpha).
int MakeOnRoad(Road road, const Made& made, const Made& alpha, const std::string& path) {
  switch (road) {
    case FROM_FILE: return LoadImageGraph(path.c_str());
    case FROM_BYTES: return MakeGraphFromMemory(made.file.data(), static_cast<int>(made.file.size()), nullptr, 0, 1);
    case FROM_BYTES_WITH_ALPHA:
      return MakeGraphFromMemory(made.plainFile.data(), static_cast<int>(made.plainFile.size()), alpha.file.data(),
                                 static_cast<int>(alpha.file.size()), 1);
    case FROM_BASE_IMAGE: {
      BaseImageRecord image = {};
      if (LoadImageToBaseImage(nullptr, made.file.data(), static_cast<int>(made.file.size()), 1, &image, 0) != 0)
        return -1;
      EXPECT_NE(0, image.format.kind) << "the loader keeps the blocks";
      const size_t bytes = made.file.size() - 128;  // header and magic
      const std::vector<uint8_t> before(static_cast<uint8_t*>(image.pixels),
                                        static_cast<uint8_t*>(image.pixels) + bytes);
      unsigned char record[sizeof image];
      memcpy(record, &image, sizeof image);
      const int graphic = MakeGraphFromBaseImages(&image, nullptr, 1);
      EXPECT_EQ(0, memcmp(record, &image, sizeof image)) << "the program's record keeps its format, size and block";
      EXPECT_EQ(0, memcmp(before.data(), image.pixels, bytes)) << "the program's image keeps its bytes";
      EXPECT_EQ(0, ReleaseBaseImage(&image));
      return graphic;
    }
    case FROM_FILE_ON_WORKERS: {
      SetASyncLoadEnabled(1);
      const int graphic = LoadImageGraph(path.c_str());
      SetASyncLoadEnabled(0);
      EXPECT_TRUE(WaitForJobs());
      return graphic;
    }
    case FROM_FILE_IN_SMALL_TEXTURES: {
      GraphCreateSettings saved, small;
      GetGraphCreateSettings(&saved);
      small = saved;
      small.maxTextureSide = 32;
      SetGraphCreateSettings(&small);
      const int graphic = LoadImageGraph(path.c_str());
      SetGraphCreateSettings(&saved);
      return graphic;
    }
    default: return -1;
  }
}

TEST(DxtGraphics, EveryRoadDrawsTheDecodedBlocksAndLeavesNothingBehind) {
  // Sides that are not whole blocks end in blocks stored whole, of which
  // only the part inside the picture is drawn.
  const Picture pictures[] = {
      {"DXT1 64 x 48", 1, 64, 48, 0, false, true},
      {"DXT3 64 x 64, 7 levels", 3, 64, 64, 7, true, true},
      {"DXT5 64 x 48, 7 levels", 5, 64, 48, 7, false, true},
      {"DXT1 32 x 32, 6 levels", 1, 32, 32, 6, true, true},
      {"DXT5 12 x 20", 5, 12, 20, 0, false, false},
      {"DXT1 30 x 18", 1, 30, 18, 0, false, false},
      {"DXT5 10 x 10", 5, 10, 10, 0, false, false},
      {"DXT3 6 x 5, 3 levels", 3, 6, 5, 3, false, false},
      {"DXT1 3 x 3", 1, 3, 3, 0, false, false},
      {"DXT3 2 x 2", 3, 2, 2, 0, false, false},
      {"DXT5 1 x 1", 5, 1, 1, 0, false, false},
  };
  const std::string folder = test_support::NewTempFolder("dxt_graph");
  std::vector<Made> made, alphas;
  std::vector<std::string> paths;
  for (size_t i = 0; i < sizeof pictures / sizeof pictures[0]; i++) {
    made.push_back(MakeDds(pictures[i], 77u + static_cast<uint32_t>(i)));
    alphas.push_back(MakeDds(pictures[i], 1077u + static_cast<uint32_t>(i)));
    paths.push_back(folder + "\\picture" + std::to_string(i) + ".dds");
    test_support::WriteFileBytes(paths.back(), made.back().file);
  }
  const int blocks = GetAllocCount();
  SetBackgroundColor(kBackground >> 16, kBackground >> 8 & 255, kBackground & 255);
  ASSERT_EQ(0, ClearDrawTarget(nullptr));
  SetBlendMode(BLEND_MODE_ALPHA, 255);
  SetSamplingMode(SAMPLING_NEAREST);
  struct Drawn {
    int picture, road, left, top;
  };
  std::vector<Drawn> drawn;
  std::vector<int> graphics;
  // Laid out left to right in rows as high as their highest picture.
  int left = kGap, top = kGap, rowHeight = 0;
  for (size_t i = 0; i < made.size(); i++)
    for (int road = 0; road < ROAD_COUNT; road++) {
      const int graphic = MakeOnRoad(static_cast<Road>(road), made[i], alphas[i], paths[i]);
      ASSERT_GE(graphic, 0) << pictures[i].name << " on " << kRoadNames[road] << "\n" << Log->Text();
      int w = 0, h = 0;
      EXPECT_EQ(0, GetGraphicSize(graphic, &w, &h));
      EXPECT_EQ(pictures[i].width, w);
      EXPECT_EQ(pictures[i].height, h);
      if (kHardware) {
        // Blocks stay blocks in textures they fill whole; any other picture
        // goes into plain textures.
        const int blockIndex = 5 + pictures[i].kind;
        const bool deviceBlocks = GetTextureColorFormat(blockIndex)->kind != 0;
        // The road with an alpha file has a plain colour file.
        const bool fills = road == FROM_BYTES_WITH_ALPHA         ? false
                           : road == FROM_FILE_IN_SMALL_TEXTURES ? pictures[i].fillsSmallTextures
                                                                 : pictures[i].fillsTextures;
        EXPECT_EQ(deviceBlocks && fills, GetGraphicRecord(graphic, 0)->image->pixelFormat == blockIndex)
            << pictures[i].name << " on " << kRoadNames[road];
      }
      const Picture& p = pictures[i];
      if (left + p.width > kWidth) left = kGap, top += rowHeight + kGap, rowHeight = 0;
      ASSERT_LE(top + p.height, kHeight);
      EXPECT_EQ(0, DrawImageAt(left, top, graphic, 1)) << pictures[i].name << " on " << kRoadNames[road];
      drawn.push_back({static_cast<int>(i), road, left, top});
      graphics.push_back(graphic);
      left += p.width + kGap;
      rowHeight = p.height > rowHeight ? p.height : rowHeight;
    }
  SetBlendMode(BLEND_MODE_NONE, 0);
  const public_test::Frame frame(kWidth, kHeight);
  for (const Drawn& d : drawn) {
    const Picture& p = pictures[d.picture];
    int wrong = 0;
    std::string first;
    for (int y = 0; y < p.height; y++)
      for (int x = 0; x < p.width; x++) {
        const size_t at = static_cast<size_t>(y) * p.width + x;
        Texel texel = made[d.picture].texels[at];
        // The plain colour file's texel at the alpha file's red.
        if (d.road == FROM_BYTES_WITH_ALPHA) texel.a = alphas[d.picture].texels[at].r;
        const unsigned int want = Over(texel, kBackground);
        const unsigned int got = frame.At(d.left + x, d.top + y);
        if (public_test::Distance(got, want) > kTolerance && wrong++ == 0) {
          char text[96];
          snprintf(text, sizeof text, "(%d,%d): %06X, want %06X", x, y, got, want);
          first = text;
        }
      }
    EXPECT_EQ(0, wrong) << p.name << " on " << kRoadNames[d.road] << ": " << first;
  }
  for (int graphic : graphics) EXPECT_EQ(0, DeleteGraphicHandle(graphic));
  EXPECT_EQ(blocks, GetAllocCount()) << "blocks left after the graphics were deleted";
  test_support::RemoveTree(folder);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new DxtEnvironment);
  return RUN_ALL_TESTS();
}
