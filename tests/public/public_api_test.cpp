// The library as a program meets it: only RiDov.h, on the harness's
// display. Each group's main road through public calls, checked by the
// results and by the presented frame read back from the screen; then what
// a deleted handle and bad arguments give. Built twice: on Direct3D, and
// with PUBLIC_TEST_SOFTWARE in software mode (SetUseHardwareRendering(0)).
#include "RiDov.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "ScreenFrame.h"

namespace {

using public_test::Distance;
using public_test::Put16;
using public_test::Put32;
using public_test::TimeScale;

#ifdef PUBLIC_TEST_SOFTWARE
// The software build passes 0 to SetUseHardwareRendering, and several tests compare results
// against this value or branch on it (no alpha test, no vertex lists, no mix blend graphic, no
// shadow maps).
constexpr int kHardware = 0;
#else
constexpr int kHardware = 1;
#endif
// The 640 x 480 screen set in PublicEnvironment; every Frame read back has this size, and the
// camera test takes its centre and aspect ratio from it.
constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr double kPi = 3.14159265358979323846;

// Appends the process id and the name to the temp folder, so two processes running at once write
// different files. GetTempPathA's result ends in a backslash, so no separator is added: "tone.wav"
// becomes "<temp>ridov_public_<pid>_tone.wav".
std::string TempPath(const char* name) {
  char folder[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, folder);
  return std::string(folder) + "ridov_public_" + std::to_string(GetCurrentProcessId()) + "_" + name;
}

// The ASSERT returns from this helper only, not from the calling test, which goes on and then
// fails at its load.
void WriteFile(const std::string& path, const std::vector<unsigned char>& bytes) {
  FILE* file = fopen(path.c_str(), "wb");
  ASSERT_NE(nullptr, file);
  fwrite(bytes.data(), 1, bytes.size(), file);
  fclose(file);
}


// The test picture: 32 x 16, each pixel a colour of its own (steps of 8).
unsigned int PicturePixel(int x, int y) {
  // Red is x*8 (0..248), green is y*16 (0..240) and blue is 255 - x*8, so red fixes x and green
  // fixes y across 32 x 16. For example, (3,2) gives 0x1820E7. The top byte is 0, so a caller
  // wanting an opaque alpha must OR it in.
  return static_cast<unsigned int>(x * 8) << 16 | static_cast<unsigned int>(y * 16) << 8 |
         static_cast<unsigned int>(255 - x * 8);
}
constexpr int kPictureWidth = 32;
constexpr int kPictureHeight = 16;

// A graphic with alpha from a pixel function (0xAARRGGBB).
int GraphFromPixels(int width, int height, unsigned int (*pixel)(int, int)) {
  // Returns -1 if the base image can't be made. Otherwise it releases the base image after
  // MakeGraphFromBaseImages and returns that call's result, negative or not.
  BaseImageRecord image = {};
  if (CreateBaseImageARGB8(width, height, &image) != 0) return -1;
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++) {
      const unsigned int p = pixel(x, y);
      // p >> 24 needs no mask: an unsigned shift by 24 leaves only the alpha byte.
      SetBaseImagePixelRGBA(&image, x, y, (p >> 16) & 255, (p >> 8) & 255, p & 255, p >> 24);
    }
  const int graphic = MakeGraphFromBaseImages(&image, nullptr, 0);
  ReleaseBaseImage(&image);
  return graphic;
}


// A mono 16-bit PCM WAV of a tone.
std::vector<unsigned char> ToneWav(int rate, int samples) {
  // A 44-byte header followed by the samples. The RIFF size counts the 36 header bytes after that
  // field plus the data: 6615 samples give 13230 data bytes and a RIFF size of 13266.
  std::vector<unsigned char> out = {'R', 'I', 'F', 'F'};
  Put32(&out, 36 + samples * 2);
  for (char c : std::string("WAVEfmt ")) out.push_back(static_cast<unsigned char>(c));
  Put32(&out, 16);
  // Format 1 (PCM) and 1 channel.
  Put16(&out, 1);
  Put16(&out, 1);
  Put32(&out, rate);
  // Byte rate is rate * 2, block align is 2 and bits per sample is 16: one 2-byte sample per
  // frame.
  Put32(&out, rate * 2);
  Put16(&out, 2);
  Put16(&out, 16);
  for (char c : std::string("data")) out.push_back(static_cast<unsigned char>(c));
  Put32(&out, samples * 2);
  for (int i = 0; i < samples; i++)
    Put16(&out, static_cast<unsigned int>(static_cast<int>(8000.0 * sin(i * 2.0 * kPi * 440.0 / rate))) & 0xFFFF);
  return out;
}

// Switches to the back buffer first, because some tests leave a graphic as the draw target. The
// ASSERT returns from this helper only.
void ClearToBlack() {
  SetDrawTarget(DRAW_TARGET_BACK_BUFFER);
  SetBackgroundColor(0, 0, 0);
  ASSERT_EQ(0, ClearDrawTarget(nullptr));
}

// Starts the library once for the whole run. The hardware choice and screen mode are set before
// LibraryStartUp, since QueriesAnswerWhatWasSet shows SetUseHardwareRendering refused afterwards.
// The log file is turned off, so nothing is written to disk.
class PublicEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    SetLogFileEnabled(0);
    ASSERT_EQ(0, SetUseHardwareRendering(kHardware));
    ASSERT_EQ(0, ChangeWindowMode(1));
    ASSERT_EQ(0, SetScreenMode(kWidth, kHeight, 32, 0));
    SetTitleText("RiDov public test");
    SetAlwaysRunFlag(1);
    ASSERT_EQ(0, LibraryStartUp());
    SetDrawTarget(DRAW_TARGET_BACK_BUFFER);
  }
  void TearDown() override { EXPECT_EQ(0, LibraryShutDown()); }
};

// Each query must echo what PublicEnvironment set before start-up.
TEST(PublicScreen, QueriesAnswerWhatWasSet) {
  int width = 0, height = 0, bits = 0;
  EXPECT_EQ(0, GetScreenModeSize(&width, &height, &bits));
  EXPECT_EQ(kWidth, width);
  EXPECT_EQ(kHeight, height);
  EXPECT_EQ(32, bits);
  EXPECT_EQ(32, GetColorBitDepth());
  EXPECT_EQ(1, IsWindowedMode());
  EXPECT_EQ(0, IsFullScreenMode());
  EXPECT_EQ(kHardware, GetUseHardwareRendering());
  EXPECT_EQ(1, GetRunAlwaysFlag());
  EXPECT_NE(nullptr, GetMainWindowHandle());
  // Set before start-up only.
  EXPECT_EQ(-1, SetUseHardwareRendering(1 - kHardware));
  // The refused call leaves the setting unchanged.
  EXPECT_EQ(kHardware, GetUseHardwareRendering());

  const int modes = GetDisplayModeCount();
  ASSERT_GE(modes, 0);
  // -1 and one past the last mode are both out of range, and each field of the entry comes back
  // -1.
  for (int index : {-1, modes}) {
    const DisplayModeEntry none = GetDisplayModeEntry(index);
    EXPECT_EQ(-1, none.width);
    EXPECT_EQ(-1, none.height);
    EXPECT_EQ(-1, none.colorBits);
    EXPECT_EQ(-1, none.refreshRate);
  }
  if (modes > 0) {
    const DisplayModeEntry first = GetDisplayModeEntry(0);
    // Whatever mode the list gives first must also be reported available.
    EXPECT_EQ(1, IsDisplayModeAvailable(first.width, first.height, first.colorBits));
  }
  EXPECT_EQ(0, IsDisplayModeAvailable(12345, 7, 32));

  EXPECT_EQ(0, SetDrawTarget(DRAW_TARGET_BACK_BUFFER));
  EXPECT_EQ(DRAW_TARGET_BACK_BUFFER, GetDrawTarget());
  EXPECT_EQ(0, SetSamplingMode(SAMPLING_BILINEAR));
  EXPECT_EQ(SAMPLING_BILINEAR, GetSamplingMode());
  EXPECT_EQ(0, SetSamplingMode(SAMPLING_NEAREST));
  // The millisecond count may be 0 this early, but the microsecond count is expected to be
  // positive.
  EXPECT_GE(GetMillisecondCount(), 0);
  EXPECT_GT(GetMicrosecondCount(), 0);
}

TEST(PublicGraphics, LoadedDrawnStretchedTurnedDeleted) {
  const std::string path = TempPath("picture.bmp");
  // Written as a 24-bit BMP, so the file has no alpha.
  WriteFile(path, public_test::Bmp24(kPictureWidth, kPictureHeight, PicturePixel));
  const int graphic = LoadImageGraph(path.c_str());
  ASSERT_GE(graphic, 0);
  int width = 0, height = 0;
  EXPECT_EQ(0, GetGraphicSize(graphic, &width, &height));
  EXPECT_EQ(kPictureWidth, width);
  EXPECT_EQ(kPictureHeight, height);
  EXPECT_EQ(1, IsGraphicHandleValid(graphic));

  ClearToBlack();
  // BLEND_MODE_NONE and nearest sampling make each drawn pixel equal a source pixel, which is what
  // the within-2 checks below rely on.
  SetBlendMode(BLEND_MODE_NONE, 0);
  SetSamplingMode(SAMPLING_NEAREST);
  EXPECT_EQ(0, DrawImageAt(0, 0, graphic, 0));
  EXPECT_EQ(0, DrawImageStretched(0, 100, kPictureWidth * 2, 100 + kPictureHeight * 2, graphic, 0));
  // The check at 395 expects the picture mirrored left to right at (100,0): source column x lands
  // on 100 + 31 - x.
  EXPECT_EQ(0, DrawImageTurned(100, 0, graphic, 0));
  // Half a turn about the picture's centre.
  EXPECT_EQ(0, DrawImageRotated(200 + kPictureWidth / 2.0f, kPictureHeight / 2.0f, 1.0, kPi, graphic, 0, 0));
  // A quarter turn, clockwise on the screen, about (400, 16): the picture
  // stands 16 wide and 32 tall, its top row down the right-hand column.
  EXPECT_EQ(0, DrawImageRotated(400.0f, kPictureWidth / 2.0f, 1.0, kPi / 2, graphic, 0, 0));
  // Read once, after all five draws, so a single read-back covers them.
  const public_test::Frame frame(kWidth, kHeight);
  int wrong = 0;
  std::string first;
  // Counts every pixel more than 2 away from the expected colour, but keeps the text of the first
  // one only: wrong++ == 0 is true just once.
  auto check = [&](const char* what, int x, int y, unsigned int want) {
    const unsigned int got = frame.At(x, y);
    if (Distance(got, want) > 2 && wrong++ == 0) {
      char text[128];
      snprintf(text, sizeof text, "%s at (%d,%d): %06X, want %06X", what, x, y, got, want);
      first = text;
    }
  };
  for (int y = 0; y < kPictureHeight; y++)
    for (int x = 0; x < kPictureWidth; x++) {
      const unsigned int want = PicturePixel(x, y);
      check("plain", x, y, want);
      for (int dy = 0; dy < 2; dy++)
        for (int dx = 0; dx < 2; dx++) check("stretched", 2 * x + dx, 100 + 2 * y + dy, want);
      check("turned", 100 + kPictureWidth - 1 - x, y, want);
      // Half a turn: (x,y) lands on (231 - x, 15 - y).
      check("half turn", 200 + kPictureWidth - 1 - x, kPictureHeight - 1 - y, want);
      // Quarter turn: (x,y) lands on (407 - y, x). Row 0 fills column 407 and row 15 fills column
      // 392, so the 16-wide image is centred on 400 and rows 0..31 on 16.
      check("quarter turn", 400 + kPictureHeight / 2 - 1 - y, x, want);
    }
  EXPECT_EQ(0, wrong) << first;

  // Starts at -1, so the 0 read next proves the call wrote the flag, and the 1 after deletion
  // proves the delete set it.
  int lost = -1;
  EXPECT_EQ(0, SetGraphicLostFlagPointer(graphic, &lost));
  EXPECT_EQ(0, lost);
  EXPECT_EQ(0, DeleteGraphicHandle(graphic));
  EXPECT_EQ(1, lost);
  // The stale handle.
  EXPECT_EQ(0, IsGraphicHandleValid(graphic));
  EXPECT_EQ(-1, GetGraphicSize(graphic, &width, &height));
  EXPECT_EQ(-1, GetGraphTextureSize(graphic, &width, &height));
  EXPECT_EQ(-1, DrawImageAt(0, 0, graphic, 0));
  EXPECT_EQ(-1, DrawImageStretched(0, 0, 10, 10, graphic, 0));
  EXPECT_EQ(-1, DrawImageTurned(0, 0, graphic, 0));
  EXPECT_EQ(-1, DrawImageRotated(10, 10, 1.0, 0.0, graphic, 0, 0));
  EXPECT_EQ(-1, CreateDerivedGraph(0, 0, 4, 4, graphic));
  EXPECT_EQ(-1, SetGraphicLostFlagPointer(graphic, &lost));
  EXPECT_EQ(-1, DeleteGraphicHandle(graphic));
  // The generic delete refuses the stale handle too.
  EXPECT_EQ(-1, DeleteHandle(graphic));
  // Bad arguments.
  EXPECT_EQ(-1, LoadImageGraph(TempPath("missing.bmp").c_str()));
  EXPECT_EQ(-1, DrawImageAt(0, 0, -1, 0));
  DeleteFileA(path.c_str());
}

TEST(PublicGraphics, BaseImagesDerivedGraphsAndTargetCopies) {
  BaseImageRecord image = {};
  ASSERT_EQ(0, CreateBaseImageARGB8(8, 8, &image));
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++) ASSERT_EQ(0, SetBaseImagePixelRGBA(&image, x, y, x * 32, y * 32, 128, 255));
  int r = 0, g = 0, b = 0, a = 0;
  EXPECT_EQ(0, GetBaseImagePixelRGBA(&image, 5, 3, &r, &g, &b, &a));
  EXPECT_EQ(160, r);
  EXPECT_EQ(96, g);
  EXPECT_EQ(128, b);
  EXPECT_EQ(255, a);
  // x = 8 is one past the 8-wide image, and y = -1 is above it.
  EXPECT_EQ(-1, GetBaseImagePixelRGBA(&image, 8, 0, &r, &g, &b, &a));
  EXPECT_EQ(-1, SetBaseImagePixelRGBA(&image, 0, -1, 0, 0, 0, 0));
  const int graphic = MakeGraphFromBaseImages(&image, nullptr, 0);
  ASSERT_GE(graphic, 0);
  // The derived graph and every drawn check below come after this release.
  EXPECT_EQ(0, ReleaseBaseImage(&image));

  // The right half as a graphic of its own.
  const int half = CreateDerivedGraph(4, 0, 4, 8, graphic);
  // Starts at column 4, so derived pixel (x,y) has red (x+4)*32. For example, (0,1) is 0x802080.
  ASSERT_GE(half, 0);
  int width = 0, height = 0;
  EXPECT_EQ(0, GetGraphicSize(half, &width, &height));
  EXPECT_EQ(4, width);
  EXPECT_EQ(8, height);

  ClearToBlack();
  EXPECT_EQ(0, DrawImageAt(0, 0, half, 0));
  {
    const public_test::Frame frame(kWidth, kHeight);
    for (int y = 0; y < 8; y++)
      for (int x = 0; x < 4; x++) {
        const unsigned int want = static_cast<unsigned int>((x + 4) * 32) << 16 |
                                  static_cast<unsigned int>(y * 32) << 8 | 128;
        EXPECT_LE(Distance(frame.At(x, y), want), 2) << "derived " << x << "," << y;
      }
  }
  // Drawn into a drawable graphic through the draw-target switch, copied
  // from there into another graphic, and that drawn on the screen.
  const int target = MakeBlankGraph(16, 16, 1, 0);
  // 4 x 8, the size of the rectangle copied at 472.
  const int copy = MakeBlankGraph(4, 8, 0, 0);
  ASSERT_GE(target, 0);
  ASSERT_GE(copy, 0);
  // Draws go into the target until ClearToBlack switches back to the back buffer.
  ASSERT_EQ(0, SetDrawTarget(target));
  EXPECT_EQ(target, GetDrawTarget());
  SetBackgroundColor(0, 0, 0);
  ClearDrawTarget(nullptr);
  SetBlendMode(BLEND_MODE_NONE, 0);
  EXPECT_EQ(0, DrawImageAt(2, 2, half, 0));
  // (2,2) to (6,10) is 4 wide and 8 tall: exactly where half was drawn, and exactly the copy's
  // size.
  EXPECT_EQ(0, CopyDrawTargetRectToGraph(2, 2, 6, 10, copy));
  ClearToBlack();
  // The target sits at (20,0), so half's pixels appear at (22+x, 2+y). The copy starts at half's
  // first pixel, so it sits at (50+x, y).
  EXPECT_EQ(0, DrawImageAt(20, 0, target, 0));
  EXPECT_EQ(0, DrawImageAt(50, 0, copy, 0));
  const public_test::Frame frame(kWidth, kHeight);
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 4; x++) {
      const unsigned int want = static_cast<unsigned int>((x + 4) * 32) << 16 | static_cast<unsigned int>(y * 32) << 8 |
                                128;
      EXPECT_LE(Distance(frame.At(22 + x, 2 + y), want), 2) << "drawn into a graphic " << x << "," << y;
      EXPECT_LE(Distance(frame.At(50 + x, y), want), 2) << "copied from the target " << x << "," << y;
    }
  // This corner of the target was cleared and not drawn over, so it must be black.
  EXPECT_EQ(0u, frame.At(20, 0));

  // A copy of the wrong size is refused.
  EXPECT_EQ(-1, CopyDrawTargetRectToGraph(0, 0, 5, 5, copy));
  // Once half is deleted it is stale. Setting the deleted target is refused, and the back buffer
  // is then restored for later tests.
  for (int handle : {copy, target, half, graphic}) EXPECT_EQ(0, DeleteGraphicHandle(handle));
  EXPECT_EQ(-1, DrawImageAt(0, 0, half, 0));
  EXPECT_EQ(-1, SetDrawTarget(target));
  SetDrawTarget(DRAW_TARGET_BACK_BUFFER);
}

TEST(PublicDrawing, AlphaTestAndShapesOnADraw) {
  // Columns of alpha 0, 64, 128, 192 and 255 (two pixels each), all green.
  BaseImageRecord image = {};
  ASSERT_EQ(0, CreateBaseImageARGB8(10, 4, &image));
  const int alphas[5] = {0, 64, 128, 192, 255};
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 10; x++) SetBaseImagePixelRGBA(&image, x, y, 0, 255, 0, alphas[x / 2]);
  const int graphic = MakeGraphFromBaseImages(&image, nullptr, 0);
  ReleaseBaseImage(&image);
  ASSERT_GE(graphic, 0);

  ClearToBlack();
  const unsigned int blue = MakeColorValue(0, 0, 255);
  int r = 0, g = 0, b = 0;
  EXPECT_EQ(0, SplitColorValue(blue, &r, &g, &b));
  EXPECT_EQ(0, r);
  EXPECT_EQ(0, g);
  EXPECT_EQ(255, b);
  // A filled blue rectangle behind the graphic. The checks at 530 and 531 expect (39,19) blue and
  // (40,20) black.
  EXPECT_EQ(0, DrawRectShape(0, 0, 40, 20, blue, 1));
  SetBlendMode(BLEND_MODE_NONE, 0);
  // Only alphas strictly above 128 pass: 192 and 255 draw green, while 0, 64 and 128 leave the
  // blue (see the > 128 at 526).
  EXPECT_EQ(0, SetAlphaTestModeAndRef(ALPHA_TEST_GREATER, 128));
  EXPECT_EQ(0, DrawImageAt(5, 5, graphic, 1));
  EXPECT_EQ(0, SetAlphaTestModeAndRef(ALPHA_TEST_AUTO, 0));
  // Fog is for 3-D drawing: a 2-D draw with fog on is the same.
  EXPECT_EQ(0, SetFogEnable(FOG_LINEAR));
  EXPECT_EQ(0, SetFogColor(255, 0, 0));
  EXPECT_EQ(0, SetFogRange(0.0f, 1.0f));
  // Drawn at (25,5). Its alpha-255 column is checked at 529 for plain green, not the red fog
  // colour.
  EXPECT_EQ(0, DrawImageAt(25, 5, graphic, 1));
  SetFogEnable(FOG_NONE);
  const public_test::Frame frame(kWidth, kHeight);
  // The software renderer has no alpha test: there the alpha blends.
  for (int column = 0; column < 5 && kHardware; column++) {
    const unsigned int want = alphas[column] > 128 ? 0x00FF00u : 0x0000FFu;
    // The left pixel of each two-pixel column, on row 6 inside the image.
    EXPECT_LE(Distance(frame.At(5 + column * 2, 6), want), 2) << "alpha " << alphas[column];
  }
  EXPECT_LE(Distance(frame.At(25 + 9, 6), 0x00FF00u), 2) << "drawn with fog on";
  EXPECT_LE(Distance(frame.At(39, 19), 0x0000FFu), 2);
  EXPECT_LE(Distance(frame.At(40, 20), 0), 2);
  EXPECT_EQ(0, DeleteGraphicHandle(graphic));
}

// Vertex lists of the header's 28-byte vertices, an untextured quad of one
// colour and the test picture one texel a pixel: Direct3D draws them; the
// software renderer has no vertex lists and refuses them (-1), drawing
// nothing.
TEST(PublicDrawing, VertexListsDrawOnDirect3DAndAreRefusedInSoftware) {
  // PicturePixel has no alpha byte, so it is made opaque here.
  const int graphic = GraphFromPixels(kPictureWidth, kPictureHeight,
                                      [](int x, int y) { return 0xFF000000u | PicturePixel(x, y); });
  ASSERT_GE(graphic, 0);
  struct Vertex {
    float x, y, z, rhw;
    unsigned int color;
    float u, v;
  };
  // Four floats, one unsigned int and two floats make 28 bytes. The array is handed over as it is,
  // so the layout must match.
  static_assert(sizeof(Vertex) == 28, "the header's vertex");
  struct Case {
    const char* what;
    int graphic;
    int left, top;
    unsigned int color;
  };
  // The untextured quad is drawn in its own colour. The textured one is white, and the test
  // expects it to show the picture's pixels unchanged.
  const Case cases[] = {{"untextured", DRAW_WITHOUT_GRAPHIC, 10, 40, 0xFF30A0E0u},
                        {"textured", graphic, 60, 40, 0xFFFFFFFFu}};
  ClearToBlack();
  SetBlendMode(BLEND_MODE_NONE, 0);
  SetSamplingMode(SAMPLING_NEAREST);
  for (const Case& c : cases) {
    // Corners on the pixel edges of the picture's rectangle at (left, top).
    const float l = c.left - 0.5f, t = c.top - 0.5f, r = l + kPictureWidth, b = t + kPictureHeight;
    // Strip order: top-left, top-right, bottom-left, bottom-right.
    const Vertex strip[4] = {{l, t, 0, 1, c.color, 0, 0},
                             {r, t, 0, 1, c.color, 1, 0},
                             {l, b, 0, 1, c.color, 0, 1},
                             {r, b, 0, 1, c.color, 1, 1}};
    EXPECT_EQ(kHardware ? 0 : -1, DrawVertexPrimitive2D(strip, 4, PRIMITIVE_TRIANGLE_STRIP, c.graphic, 0)) << c.what;
  }
  const public_test::Frame frame(kWidth, kHeight);
  for (const Case& c : cases) {
    int wrong = 0;
    std::string first;
    // The rectangle and a ring of one pixel around it.
    for (int y = -1; y <= kPictureHeight; y++)
      for (int x = -1; x <= kPictureWidth; x++) {
        // In software nothing is drawn, so both the inside and the ring must stay black.
        const bool inside = x >= 0 && y >= 0 && x < kPictureWidth && y < kPictureHeight;
        // The colour's alpha byte is dropped to compare with the frame's RGB.
        const unsigned int drawn = c.graphic == DRAW_WITHOUT_GRAPHIC ? c.color & 0xFFFFFF : PicturePixel(x, y);
        const unsigned int want = kHardware && inside ? drawn : 0u;
        const unsigned int got = frame.At(c.left + x, c.top + y);
        if (Distance(got, want) > 2 && wrong++ == 0) {
          char text[96];
          snprintf(text, sizeof text, " at (%d,%d): %06X, want %06X", x, y, got, want);
          first = text;
        }
      }
    EXPECT_EQ(0, wrong) << c.what << first;
  }
  EXPECT_EQ(0, DeleteGraphicHandle(graphic));
}

// A blend graphic of the mix kind at ratio 128: Direct3D mixes it into the
// image draws, source + (blend - source) x 128 / 255. The software renderer
// refuses the kind (-1) and keeps the blend graphic it had: none (the
// picture drawn as it is), or one of the alpha kind, which weights the
// draw by its alpha a, source x a / 256 over the black screen.
unsigned int MixSprite(int x, int y) {
  // Red x*12 (0..180), green y*12 and blue 200, opaque.
  return 0xFF000000u | static_cast<unsigned int>(x * 12) << 16 | static_cast<unsigned int>(y * 12) << 8 | 200;
}
unsigned int MixBlend(int x, int y) {
  // Red 240 - x*8 (240..120), green 30 + y*10 (30..180) and blue 20, opaque.
  return 0xFF000000u | static_cast<unsigned int>(240 - x * 8) << 16 | static_cast<unsigned int>(30 + y * 10) << 8 | 20;
}
// Grey with alpha 40 + x*8 + y, from 40 at (0,0) to 175 at (15,15).
unsigned int AlphaBlend(int x, int y) { return static_cast<unsigned int>(40 + x * 8 + y) << 24 | 0x808080u; }

TEST(PublicDrawing, MixBlendGraphOnDirect3DAndRefusedInSoftware) {
  constexpr int kSide = 16;
  const int sprite = GraphFromPixels(kSide, kSide, MixSprite), mix = GraphFromPixels(kSide, kSide, MixBlend);
  const int alpha = GraphFromPixels(kSide, kSide, AlphaBlend);
  ASSERT_GE(sprite, 0);
  ASSERT_GE(mix, 0);
  ASSERT_GE(alpha, 0);
  struct Case {
    const char* what;
    int before;  // the blend graphic of the alpha kind set first, or -1
  };
  const Case cases[] = {{"nothing set before", -1}, {"after an alpha-kind blend graphic", alpha}};
  // The mix kind is given its ratio through this one-element array.
  const int ratio[1] = {128};
  for (const Case& c : cases) {
    ClearToBlack();
    SetBlendMode(BLEND_MODE_NONE, 255);
    // -1 clears the blend graphic. The second case sets the alpha-kind one first, which the
    // software build keeps after refusing the mix.
    ASSERT_EQ(0, SetBlendGraph(c.before, BLEND_GRAPH_ALPHA, nullptr)) << c.what;
    EXPECT_EQ(kHardware ? 0 : -1, SetBlendGraph(mix, BLEND_GRAPH_MIX, ratio)) << c.what;
    EXPECT_EQ(0, DrawImageAt(0, 0, sprite, 0)) << c.what;
    // Cleared before the next case and the later tests draw.
    EXPECT_EQ(0, SetBlendGraph(-1, 0, nullptr));
    const public_test::Frame frame(kWidth, kHeight);
    int wrong = 0;
    std::string first;
    for (int y = 0; y < kSide; y++)
      for (int x = 0; x < kSide; x++) {
        unsigned int want = 0;
        // Shifts 0, 8 and 16 are blue, green and red.
        for (int shift = 0; shift < 24; shift += 8) {
          const int s = (MixSprite(x, y) >> shift) & 255, m = (MixBlend(x, y) >> shift) & 255;
          const int a = static_cast<int>(AlphaBlend(x, y) >> 24);
          // At (0,0) on Direct3D, red gives 0 + 240 * 128 / 255 = 120.47, which rounds to 120. In
          // software after the alpha kind, blue gives 200 * 40 >> 8 = 31.
          const int v = kHardware       ? static_cast<int>(lround(s + (m - s) * 128 / 255.0))
                        : c.before >= 0 ? s * a >> 8
                                        : s;
          want |= static_cast<unsigned int>(v) << shift;
        }
        const unsigned int got = frame.At(x, y);
        if (Distance(got, want) > 2 && wrong++ == 0) {
          char text[96];
          snprintf(text, sizeof text, " at (%d,%d): %06X, want %06X", x, y, got, want);
          first = text;
        }
      }
    EXPECT_EQ(0, wrong) << c.what << first;
  }
  for (int handle : {sprite, mix, alpha}) EXPECT_EQ(0, DeleteGraphicHandle(handle));
}

TEST(PublicFonts, MadeMeasuredDrawnDeleted) {
  // A 20-pixel font; the test reads its size back at 654 and 658.
  const int font = CreateFontToHandle(nullptr, 20, -1, FONT_TYPE_NORMAL, CHAR_SET_DEFAULT, -1, 0, -1);
  ASSERT_GE(font, 0);
  EXPECT_EQ(1, IsFontHandleValid(font));
  EXPECT_EQ(20, GetFontHandleSize(font));
  char name[256] = {};
  int size = 0, thickness = 0;
  EXPECT_EQ(0, GetFontHandleInfo(name, &size, &thickness, font));
  EXPECT_EQ(20, size);
  const int one = MeasureTextWidth("W", 1, font, 0);
  EXPECT_GT(one, 0);
  EXPECT_EQ(4 * one, MeasureTextWidth("WWWW", 4, font, 0));
  EXPECT_EQ(0, SetFontCharSpacing(3, font));
  // The spacing is added once per character, last included: 4 * 3.
  EXPECT_EQ(4 * one + 4 * 3, MeasureTextWidth("WWWW", 4, font, 0));
  // Reset to 0 before drawing, so the box at 673 can use 4 * one.
  EXPECT_EQ(0, SetFontCharSpacing(0, font));

  ClearToBlack();
  EXPECT_EQ(0, DrawTextWithFont(10, 10, "WWWW", MakeColorValue(255, 255, 255), font, 0, 0));
  const public_test::Frame frame(kWidth, kHeight);
  int lit = 0, outside = 0;
  for (int y = 0; y < 60; y++)
    for (int x = 0; x < 200; x++) {
      if (frame.At(x, y) == 0) continue;
      // Any lit pixel outside 4 * one wide and 2 * size tall from (10,10) counts as stray. lit >
      // 20 asks for some glyph pixels inside.
      const bool inBox = x >= 10 && x < 10 + 4 * one && y >= 10 && y < 10 + 2 * size;
      if (inBox) lit++;
      else outside++;
    }
  EXPECT_GT(lit, 20);
  EXPECT_EQ(0, outside);

  int lost = -1;
  EXPECT_EQ(0, SetFontLostFlagPointer(font, &lost));
  EXPECT_EQ(0, DeleteHandle(font));
  EXPECT_EQ(1, lost);
  EXPECT_EQ(0, IsFontHandleValid(font));
  EXPECT_EQ(-1, GetFontHandleSize(font));
  EXPECT_EQ(-1, GetFontHandleInfo(name, &size, &thickness, font));
  EXPECT_EQ(-1, MeasureTextWidth("W", 1, font, 0));
  EXPECT_EQ(-1, DrawTextWithFont(0, 0, "W", 0, font, 0, 0));
  EXPECT_EQ(-1, SetFontCharSpacing(1, font));
  EXPECT_EQ(-1, DeleteHandle(font));
  EXPECT_GE(GetDefaultFontHandle(), 0);
  EXPECT_GT(EnumFontFaces(nullptr, 0, nullptr, CHAR_SET_DEFAULT), 0);
}

TEST(PublicSound, PlayedToItsEndAndDeleted) {
  constexpr int kRate = 22050;
  // 22050 * 3 / 10 = 6615 samples, which GetSoundTotalTime reports as 300.
  constexpr int kSamples = kRate * 3 / 10;  // 300 ms
  const std::string path = TempPath("tone.wav");
  WriteFile(path, ToneWav(kRate, kSamples));
  const int sound = LoadSoundFile(path.c_str(), 1, -1);
  ASSERT_GE(sound, 0);
  EXPECT_EQ(kSamples, GetSoundTotalSamples(sound));
  EXPECT_EQ(300, GetSoundTotalTime(sound));
  EXPECT_EQ(0, IsSoundHandlePlaying(sound));
  ASSERT_EQ(0, PlaySoundHandle(sound, PLAY_TYPE_BACK, 1));
  EXPECT_EQ(1, IsSoundHandlePlaying(sound));
  // Reported in the same units as the 300 total, so it must fall within it.
  const int position = GetSoundPlayPosition(sound);
  EXPECT_GE(position, 0);
  EXPECT_LE(position, 300);
  // Waits up to 3000 times the harness's TimeScale for the tone to end, pumping window messages
  // every 20 ticks.
  const DWORD limit = GetTickCount() + 3000 * TimeScale();
  while (IsSoundHandlePlaying(sound) == 1 && GetTickCount() < limit) {
    PumpWindowMessages();
    Sleep(20);
  }
  EXPECT_EQ(0, IsSoundHandlePlaying(sound));
  // Stopping a sound that has already ended still returns 0.
  EXPECT_EQ(0, StopSoundHandle(sound));

  EXPECT_EQ(0, DeleteHandle(sound));
  EXPECT_EQ(-1, IsSoundHandlePlaying(sound));
  EXPECT_EQ(-1, GetSoundPlayPosition(sound));
  EXPECT_EQ(-1, GetSoundTotalSamples(sound));
  EXPECT_EQ(-1, GetSoundTotalTime(sound));
  EXPECT_EQ(-1, PlaySoundHandle(sound, PLAY_TYPE_BACK, 1));
  EXPECT_EQ(-1, StopSoundHandle(sound));
  EXPECT_EQ(-1, DeleteHandle(sound));
  EXPECT_EQ(-1, LoadSoundFile(TempPath("missing.wav").c_str(), 1, -1));
  DeleteFileA(path.c_str());

  // Soft sounds: samples written and read back, then the stale handle.
  const int soft = MakeSoftSound(1, 16, kRate, 100);
  ASSERT_GE(soft, 0);
  EXPECT_EQ(100, GetSoftSoundSampleCount(soft));
  EXPECT_EQ(0, WriteSoftSoundSample(soft, 42, -1234, 0));
  int left = 0, right = 0;
  EXPECT_EQ(0, ReadSoftSoundSample(soft, 42, &left, &right));
  EXPECT_EQ(-1234, left);
  EXPECT_EQ(-1, WriteSoftSoundSample(soft, 100, 0, 0));
  EXPECT_EQ(0, DeleteHandle(soft));
  EXPECT_EQ(-1, GetSoftSoundSampleCount(soft));
  // Music: a missing file and a bad handle.
  EXPECT_EQ(-1, LoadMusicFile(TempPath("missing.mid").c_str()));
  EXPECT_EQ(-1, IsMusicHandlePlaying(-1));
}

TEST(PublicCamera, ScreenPointsBackIntoTheWorldAsTheMathsSays) {
  const float fov = static_cast<float>(kPi / 3.0);
  const float zNear = 2.0f, zFar = 200.0f;
  // The camera sits at (1,2,-10) looking along +z, with y up.
  ASSERT_EQ(0, SetCameraPositionAndTarget(1.0f, 2.0f, -10.0f, 1.0f, 2.0f, 0.0f, 0.0f, 1.0f, 0.0f));
  ASSERT_EQ(0, SetPerspectiveFov(fov));
  ASSERT_EQ(0, SetProjectionNearFar(zNear, zFar));
  ASSERT_EQ(0, SetProjectionCenter(kWidth / 2.0f, kHeight / 2.0f));
  // The screen's centre lies on the camera's line of sight: depth 0 on the
  // near plane, 1 on the far plane.
  Vector3 p = {};
  // Depth 0 is the near plane, 2 in front of the camera: (1, 2, -8).
  TransformByInverseCombined(&p, kWidth / 2.0f, kHeight / 2.0f, 0.0f);
  EXPECT_NEAR(1.0f, p.x, 1e-3f);
  EXPECT_NEAR(2.0f, p.y, 1e-3f);
  EXPECT_NEAR(-10.0f + zNear, p.z, 1e-3f);
  TransformByInverseCombined(&p, kWidth / 2.0f, kHeight / 2.0f, 1.0f);
  // 190 on the far plane, checked to a looser tolerance than the near-plane points.
  EXPECT_NEAR(-10.0f + zFar, p.z, 0.05f);
  // The top-right corner on the near plane: the half heights of the field
  // of view, the width by the screen's aspect.
  const float halfHeight = zNear * tanf(fov / 2.0f);
  const float halfWidth = halfHeight * kWidth / kHeight;
  // Screen (640,0) is the top right. Screen y grows downward, so world y grows: about (2.5396,
  // 3.1547, -8).
  TransformByInverseCombined(&p, static_cast<float>(kWidth), 0.0f, 0.0f);
  EXPECT_NEAR(1.0f + halfWidth, p.x, 1e-3f);
  EXPECT_NEAR(2.0f + halfHeight, p.y, 1e-3f);
  EXPECT_NEAR(-10.0f + zNear, p.z, 1e-3f);
  // Moving the camera moves the point with it.
  ASSERT_EQ(0, SetCameraPositionAndTarget(4.0f, 2.0f, -10.0f, 4.0f, 2.0f, 0.0f, 0.0f, 1.0f, 0.0f));
  TransformByInverseCombined(&p, static_cast<float>(kWidth), 0.0f, 0.0f);
  EXPECT_NEAR(4.0f + halfWidth, p.x, 1e-3f);
  // Lights: made, deleted, then stale.
  const int light = CreateDirectionalLight(0.0f, -1.0f, 1.0f);
  ASSERT_GE(light, 0);
  EXPECT_EQ(0, SetUseLighting(1));
  EXPECT_EQ(0, DeleteLightHandle(light));
  EXPECT_EQ(-1, DeleteLightHandle(light));
  EXPECT_EQ(0, DeleteAllLightsExceptStandard());
}

TEST(PublicInput, KeysLineEditorsAndClipboard) {
  EXPECT_EQ(0, IsKeyDown(KEYCODE_ESCAPE));
  // 999 is no key here and reads as not pressed.
  EXPECT_EQ(0, IsKeyDown(999));
  char keys[256] = {};
  EXPECT_EQ(0, GetAllKeyStates(keys));
  // One past the pad count names no pad.
  EXPECT_EQ(-1, StopPadVibration(GetPadCount() + 1));
  char out[2] = {};
  EXPECT_EQ(0, GetInputChar(out, 1));

  // At most 8 characters, so the 10-character string is cut to 8 and the cursor sits after the
  // last one.
  const int input = MakeKeyInput(8, 1, 0, 0);
  ASSERT_GE(input, 0);
  EXPECT_EQ(0, SetKeyInputString(input, "abcdefghij"));
  char text[32] = {};
  EXPECT_EQ(8, GetKeyInputString(input, text, sizeof text));
  EXPECT_STREQ("abcdefgh", text);
  EXPECT_EQ(8, GetKeyInputCursorPosition(input));
  EXPECT_EQ(0, CheckKeyInput(input));
  EXPECT_EQ(0, DeleteKeyInputHandle(input));
  EXPECT_EQ(-1, CheckKeyInput(input));
  EXPECT_EQ(-1, GetKeyInputString(input, text, sizeof text));
  EXPECT_EQ(-1, DeleteKeyInputHandle(input));
  // A zero-length editor is refused.
  EXPECT_EQ(-1, MakeKeyInput(0, 1, 0, 0));

  // Replaces whatever was on the system clipboard.
  ASSERT_EQ(0, WriteClipboardText("public clipboard"));
  char clip[64] = {};
  // With no buffer, the call returns at least the 16 characters plus the terminator.
  EXPECT_GE(ReadClipboardText(nullptr, 0), static_cast<int>(strlen("public clipboard") + 1));
  EXPECT_EQ(0, ReadClipboardText(clip, sizeof clip));
  EXPECT_STREQ("public clipboard", clip);
}

TEST(PublicFilters, InvertReadBackAndRefusals) {
  BaseImageRecord image = {};
  // Pixel (x,y) is (200, 40x, 16y). Inverted it becomes (55, 255-40x, 255-16y); for example, (1,2)
  // gives 0x37D7DF.
  ASSERT_EQ(0, CreateBaseImageXRGB8(4, 4, &image));
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 4; x++) SetBaseImagePixelRGBA(&image, x, y, 200, 40 * x, 16 * y, 255);
  const int graphic = MakeGraphFromBaseImages(&image, nullptr, 0);
  ReleaseBaseImage(&image);
  ASSERT_GE(graphic, 0);
  EXPECT_EQ(0, GraphFilterInvert(graphic));
  ClearToBlack();
  SetBlendMode(BLEND_MODE_NONE, 0);
  EXPECT_EQ(0, DrawImageAt(0, 0, graphic, 0));
  const public_test::Frame frame(kWidth, kHeight);
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 4; x++) {
      const unsigned int want = static_cast<unsigned int>(55) << 16 | static_cast<unsigned int>(255 - 40 * x) << 8 |
                                static_cast<unsigned int>(255 - 16 * y);
      EXPECT_LE(Distance(frame.At(x, y), want), 2) << x << "," << y;
    }
  EXPECT_EQ(-1, GraphFilterInvert(-1));
  EXPECT_EQ(0, DeleteGraphicHandle(graphic));
  EXPECT_EQ(-1, GraphFilterInvert(graphic));
  // The mono filter refuses the stale handle as the invert filter does.
  EXPECT_EQ(-1, GraphFilterMono(graphic, 0, 0));
}

TEST(PublicHandles, ShadowMapsBuffersAndSoftImages) {
  // Only the Direct3D build checks the map. In software its result is neither checked nor deleted.
  const int map = MakeShadowMap(64, 32, 16, 0);
  if (kHardware) {
    ASSERT_GE(map, 0);
    int width = 0, height = 0;
    EXPECT_EQ(0, GetShadowMapSize(map, &width, &height));
    EXPECT_EQ(64, width);
    EXPECT_EQ(32, height);
    EXPECT_EQ(0, SetShadowMapBlurCount(map, 50));
    EXPECT_EQ(50, GetShadowMapBlurCount(map));
    EXPECT_EQ(-1, SetShadowMapBlurCount(map, -1));
    EXPECT_EQ(0, DeleteShadowMap(map));
    EXPECT_EQ(-1, GetShadowMapSize(map, &width, &height));
    EXPECT_EQ(-1, GetShadowMapBlurCount(map));
  }
  // No shadow-map draw was begun, so ending one is refused in both builds.
  EXPECT_EQ(-1, EndShadowMapDraw());

  const int soft = MakeSoftImage(8, 4, 1);
  ASSERT_GE(soft, 0);
  // The handle exposes its base image, which has the requested 8 x 4 size, until it is deleted.
  BaseImageRecord* image = GetSoftImageBaseImage(soft);
  ASSERT_NE(nullptr, image);
  EXPECT_EQ(8, image->width);
  EXPECT_EQ(4, image->height);
  EXPECT_EQ(0, DeleteSoftImage(soft));
  EXPECT_EQ(nullptr, GetSoftImageBaseImage(soft));
  EXPECT_EQ(-1, DeleteSoftImage(soft));
  EXPECT_EQ(-1, MakeSoftImage(0, 4, 1));
}

}  // namespace

// Google Test takes ownership of the environment and runs its SetUp before the first test and its
// TearDown after the last.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new PublicEnvironment);
  return RUN_ALL_TESTS();
}
