// A 24-bit picture's transparent colour (black) is left out wherever the
// picture is drawn with the transparency flag: at its own size, stretched
// and turned, read back from the screen. Built three times over RiDov.h
// alone: on Direct3D (32 bits), and in software mode on a 16-bit and on a
// 32-bit screen (KEY_TEST_SOFTWARE, KEY_TEST_BITS).
#include "RiDov.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "ScreenFrame.h"

namespace {

#ifdef KEY_TEST_SOFTWARE
constexpr int kHardware = 0;
#else
constexpr int kHardware = 1;
#endif
#ifdef KEY_TEST_BITS
constexpr int kBits = KEY_TEST_BITS;
#else
constexpr int kBits = 32;
#endif
constexpr int kWidth = 640, kHeight = 480;
constexpr int kSide = 16;
constexpr double kPi = 3.14159265358979323846;
// Both exact in 5-6-5.
constexpr unsigned int kBackground = 0x2850A0, kSprite = 0xF8C828;

// The picture: a sprite colour disc on the transparent colour, with a
// black cross through it.
bool IsKey(int x, int y) {
  const int dx = 2 * x + 1 - kSide, dy = 2 * y + 1 - kSide;
  return dx * dx + dy * dy > kSide * kSide || x == 5 || y == 9;
}


class KeyEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    SetLogFileEnabled(0);
    ASSERT_EQ(0, SetUseHardwareRendering(kHardware));
    ASSERT_EQ(0, ChangeWindowMode(1));
    ASSERT_EQ(0, SetScreenMode(kWidth, kHeight, kBits, 0));
    SetTitleText("RiDov transparent colour test");
    SetAlwaysRunFlag(1);
    ASSERT_EQ(0, LibraryStartUp());
    ASSERT_EQ(kBits, GetColorBitDepth());
    SetDrawTarget(DRAW_TARGET_BACK_BUFFER);
  }
  void TearDown() override { EXPECT_EQ(0, LibraryShutDown()); }
};

// Where picture pixel (x, y) lands for each draw.
struct Placement {
  const char* what;
  int scale;      // each picture pixel covers scale x scale screen pixels
  int left, top;  // of the drawn square
  bool turned;    // a quarter turn clockwise: (x, y) lands at (side - 1 - y, x)
};

// The picture as a 24-bit file, and as a 32-bit base image whose fourth
// byte is 0 (copied as it is where its layout is the image's own).
int GraphicFromFile() {
  const std::vector<unsigned char> bytes = public_test::Bmp24(kSide, kSide,
                                                              [](int x, int y) { return IsKey(x, y) ? 0u : kSprite; });
  return MakeGraphFromMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, 0, 1);
}
int GraphicFromBaseImage() {
  BaseImageRecord image = {};
  if (CreateBaseImageXRGB8(kSide, kSide, &image) != 0) return -1;
  for (int y = 0; y < kSide; y++)
    for (int x = 0; x < kSide; x++) {
      const unsigned int c = IsKey(x, y) ? 0 : kSprite;
      unsigned char* row = static_cast<unsigned char*>(image.pixels) + y * image.pitch;
      memcpy(row + 4 * x, &c, 4);
    }
  const int graphic = MakeGraphFromBaseImages(&image, nullptr, 1);
  ReleaseBaseImage(&image);
  return graphic;
}

TEST(TransparentColor, LeftOutAtOwnSizeStretchedAndTurned) {
  const struct {
    const char* what;
    int (*make)();
  } sources[] = {{"24-bit file", GraphicFromFile}, {"32-bit base image", GraphicFromBaseImage}};
  SetDrawTarget(DRAW_TARGET_BACK_BUFFER);
  SetBackgroundColor(kBackground >> 16, (kBackground >> 8) & 255, kBackground & 255);
  ASSERT_EQ(0, ClearDrawTarget(nullptr));
  SetBlendMode(BLEND_MODE_NONE, 0);
  SetSamplingMode(SAMPLING_NEAREST);
  std::vector<Placement> placements;
  for (int i = 0; i < 2; i++) {
    const int graphic = sources[i].make();
    ASSERT_GE(graphic, 0) << sources[i].what;
    const int top = 20 + 80 * i;
    placements.push_back({"at its own size", 1, 20, top, false});
    placements.push_back({"stretched", 3, 60, top, false});
    placements.push_back({"turned", 1, 120, top, true});
    EXPECT_EQ(0, DrawImageAt(20, top, graphic, 1));
    EXPECT_EQ(0, DrawImageStretched(60, top, 60 + 3 * kSide, top + 3 * kSide, graphic, 1));
    EXPECT_EQ(0, DrawImageRotated(120 + kSide / 2.0f, top + kSide / 2.0f, 1.0, kPi / 2, graphic, 1, 0));
    EXPECT_EQ(0, DeleteGraphicHandle(graphic));
  }
  const public_test::Frame frame(kWidth, kHeight);
  for (size_t i = 0; i < placements.size(); i++) {
    const Placement& p = placements[i];
    int wrong = 0;
    std::string first;
    for (int y = 0; y < kSide; y++)
      for (int x = 0; x < kSide; x++) {
        const unsigned int want = IsKey(x, y) ? kBackground : kSprite;
        const int sx = p.turned ? kSide - 1 - y : x, sy = p.turned ? x : y;
        for (int dy = 0; dy < p.scale; dy++)
          for (int dx = 0; dx < p.scale; dx++) {
            const int px = p.left + sx * p.scale + dx, py = p.top + sy * p.scale + dy;
            const unsigned int got = frame.At(px, py);
            if (public_test::Distance(got, want) > 8 && wrong++ == 0) {
              char text[128];
              snprintf(text, sizeof text, "picture (%d,%d) at (%d,%d): %06X, want %06X", x, y, px, py, got, want);
              first = text;
            }
          }
      }
    EXPECT_EQ(0, wrong) << sources[i / 3].what << ", " << p.what << ": " << first;
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new KeyEnvironment);
  return RUN_ALL_TESTS();
}
