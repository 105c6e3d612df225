// Draw calls with positions, sizes and counts next to the int limits, read
// back from the screen: image draws (at, turned, stretched, a rectangle,
// rotated, about a point, quads), boxes, circles and rings, triangles and
// text. A draw wholly off the screen gives 0 and leaves every pixel; one
// that reaches the screen draws exactly its own pixels there.
#include <windows.h>

#include <gtest/gtest.h>
#include <limits.h>
#include <string.h>

#include <limits>
#include <string>
#include <vector>

#include "GuardedBytes.h"
#include "Limits.h"
#include "RiDov.h"
#include "ScreenFrame.h"

namespace limits_test {
namespace {

using public_test::Distance;
using public_test::Frame;

constexpr int kSide = 64;
constexpr unsigned int kPicture = 0xF8C828;  // exact in 5-6-5
constexpr int kMaxLevel = 8;                 // a channel within this of black is unchanged

// A pixel the draw changed (the background is black; the frame's marker
// pixel in the bottom-right corner is left out).
bool Drawn(const Frame& frame, int x, int y) {
  if (x == kWidth - 1 && y == kHeight - 1) return false;
  return Distance(frame.At(x, y), 0) > kMaxLevel;
}

// The changed pixels that the rule does not allow, as text (empty: none),
// and how many pixels the rule's `needed` test wanted but were not drawn.
template <class Allowed, class Needed>
std::string Mismatches(const Frame& frame, Allowed&& allowed, Needed&& needed) {
  std::string text;
  int wrong = 0, missing = 0;
  for (int y = 0; y < kHeight; y++)
    for (int x = 0; x < kWidth; x++) {
      if (x == kWidth - 1 && y == kHeight - 1) continue;
      const bool drawn = Drawn(frame, x, y);
      if (drawn && !allowed(x, y) && wrong++ < 4)
        text += " drawn (" + std::to_string(x) + "," + std::to_string(y) + ")";
      if (!drawn && needed(x, y) && missing++ < 4)
        text += " missing (" + std::to_string(x) + "," + std::to_string(y) + ")";
    }
  if (wrong + missing > 0) text += " [" + std::to_string(wrong) + " drawn, " + std::to_string(missing) + " missing]";
  return text;
}

class LimitsDraw : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::vector<unsigned char> bytes = public_test::Bmp24(kSide, kSide, [](int, int) { return kPicture; });
    Picture = MakeGraphFromMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, 0, 1);
    Font = CreateFontToHandle(nullptr, 16, -1, -1, -1, -1, 0, -1);
  }
  static void TearDownTestSuite() {
    DeleteHandle(Picture);
    DeleteHandle(Font);
  }
  void SetUp() override {
    ASSERT_GE(Picture, 0);
    ASSERT_GE(Font, 0);
    ClearScreen();
  }
  static void ClearScreen() {
    SetDrawTarget(DRAW_TARGET_BACK_BUFFER);
    SetClipRect(0, 0, kWidth, kHeight);
    SetBlendMode(BLEND_MODE_NONE, 0);
    SetDrawTint(255, 255, 255);
    ClearDrawTarget(nullptr);
  }

  static int Picture, Font;
};
int LimitsDraw::Picture = -1;
int LimitsDraw::Font = -1;

// Draws wholly off the screen: 0, and nothing drawn.
struct OffScreenDraw {
  const char* what;
  int (*draw)(int picture, int font);
};

const OffScreenDraw kOffScreenDraws[] = {
    {"image at x next to INT_MAX", [](int g, int) { return DrawImageAt(INT_MAX - 10, 20, g, 0); }},
    {"image at y next to INT_MAX", [](int g, int) { return DrawImageAt(20, INT_MAX - 10, g, 0); }},
    {"image at x next to INT_MIN", [](int g, int) { return DrawImageAt(INT_MIN + 10, 20, g, 0); }},
    {"image at a float x past INT_MAX", [](int g, int) { return DrawImageAtF(3.0e9f, 20.0f, g, 0); }},
    {"image at a float y past INT_MIN", [](int g, int) { return DrawImageAtF(20.0f, -3.0e9f, g, 0); }},
    {"turned image at x next to INT_MAX", [](int g, int) { return DrawImageTurned(INT_MAX - 10, 20, g, 0); }},
    {"turned image at y next to INT_MAX", [](int g, int) { return DrawImageTurned(20, INT_MAX - 10, g, 0); }},
    {"stretched to INT_MAX", [](int g, int) { return DrawImageStretched(INT_MAX - 10, 20, INT_MAX, 84, g, 0); }},
    {"stretched between floats past INT_MAX",
     [](int g, int) { return DrawImageStretchedF(3.0e9f, 20.0f, 4.0e9f, 84.0f, g, 0); }},
    {"rectangle at x next to INT_MAX",
     [](int g, int) { return DrawImageRect(INT_MAX - 10, 20, 0, 0, kSide, kSide, g, 0, 0); }},
    {"turned rectangle at y next to INT_MAX",
     [](int g, int) { return DrawImageRect(20, INT_MAX - 10, 0, 0, kSide, kSide, g, 0, 1); }},
    {"rectangle whose source x puts the picture past INT_MAX",
     [](int g, int) { return DrawImageRect(20, 20, INT_MIN + 5, 0, kSide, kSide, g, 0, 0); }},
    {"turned rectangle whose source x and width put the picture past INT_MAX",
     [](int g, int) { return DrawImageRect(20, 20, INT_MAX, 0, INT_MAX - 100, kSide, g, 0, 1); }},
    {"rotated at a float x past INT_MAX",
     [](int g, int) { return DrawImageRotated(3.0e9f, 20.0f, 1.0, 0.5, g, 0, 0); }},
    {"about a point past INT_MAX",
     [](int g, int) { return DrawImageRotatedAbout(INT_MAX, 20, -10, 0, 1.0, 0.0, g, 0, 0); }},
    {"turned about a point past INT_MAX",
     [](int g, int) { return DrawImageRotatedAbout(INT_MAX, 20, -10, 0, 1.0, 0.0, g, 0, 1); }},
    {"scaled about a point past INT_MIN",
     [](int g, int) { return DrawImageRotatedScaledXY(20, INT_MIN, 0, 10, 1.0, 1.0, 0.0, g, 0, 0); }},
    {"quad past INT_MAX",
     [](int g, int) { return DrawImageQuad(3.0e9f, 0.0f, 4.0e9f, 0.0f, 4.0e9f, 64.0f, 3.0e9f, 64.0f, g, 0); }},
    {"box outline on row INT_MAX",
     [](int, int) { return DrawRectShape(10, INT_MAX, 100, INT_MAX, MakeColorValue(255, 255, 255), 0); }},
    {"box outline on row INT_MIN",
     [](int, int) { return DrawRectShape(10, INT_MIN, 100, INT_MIN, MakeColorValue(255, 255, 255), 0); }},
    {"box outline on column INT_MAX",
     [](int, int) { return DrawRectShape(INT_MAX, 10, INT_MAX, 20, MakeColorValue(255, 255, 255), 0); }},
    {"box outline on column INT_MIN",
     [](int, int) { return DrawRectShape(INT_MIN, 10, INT_MIN, 20, MakeColorValue(255, 255, 255), 0); }},
    {"filled box next to INT_MAX",
     [](int, int) { return DrawRectShape(INT_MAX - 5, 10, INT_MAX, 20, MakeColorValue(255, 255, 255), 1); }},
    {"circle outline at x next to INT_MAX",
     [](int, int) { return DrawCircleShape(INT_MAX - 2, 120, 10, MakeColorValue(255, 255, 255), 0, 1); }},
    {"disc at x next to INT_MAX",
     [](int, int) { return DrawCircleShape(INT_MAX - 2, 120, 10, MakeColorValue(255, 255, 255), 1, 1); }},
    {"disc at y next to INT_MIN",
     [](int, int) { return DrawCircleShape(160, INT_MIN + 2, 10, MakeColorValue(255, 255, 255), 1, 1); }},
    {"ring at x next to INT_MAX",
     [](int, int) { return DrawCircleShape(INT_MAX - 2, 120, 10, MakeColorValue(255, 255, 255), 1, 4); }},
    {"ring at x next to INT_MIN",
     [](int, int) { return DrawCircleShape(INT_MIN + 2, 120, 10, MakeColorValue(255, 255, 255), 1, 4); }},
    {"ring at y next to INT_MAX",
     [](int, int) { return DrawCircleShape(160, INT_MAX - 2, 10, MakeColorValue(255, 255, 255), 1, 4); }},
    {"triangle next to INT_MAX",
     [](int, int) {
       return DrawTriangleShape(INT_MAX - 10, 10, INT_MAX, 10, INT_MAX, 20, MakeColorValue(255, 255, 255), 1);
     }},
    {"triangle outline next to INT_MIN",
     [](int, int) {
       return DrawTriangleShape(INT_MIN, 10, INT_MIN + 10, 10, INT_MIN, 20, MakeColorValue(255, 255, 255), 0);
     }},
    {"text at x next to INT_MAX",
     [](int, int f) { return DrawTextWithFont(INT_MAX - 3, 10, "AB", MakeColorValue(255, 255, 255), f, 0, 0); }},
    {"text at y next to INT_MIN",
     [](int, int f) { return DrawTextWithFont(10, INT_MIN + 3, "AB", MakeColorValue(255, 255, 255), f, 0, 0); }},
    {"vertical text at y next to INT_MAX",
     [](int, int f) { return DrawTextWithFont(10, INT_MAX - 3, "AB", MakeColorValue(255, 255, 255), f, 0, 1); }},
};

TEST_F(LimitsDraw, DrawsWhollyOffTheScreenLeaveEveryPixel) {
  for (const OffScreenDraw& c : kOffScreenDraws) {
    ClearScreen();
    EXPECT_EQ(0, c.draw(Picture, Font)) << c.what;
    const Frame frame(kWidth, kHeight);
    EXPECT_EQ("", Mismatches(
                      frame, [](int, int) { return false; }, [](int, int) { return false; }))
        << c.what;
  }
}

// Shapes that reach the screen from past the limits: exactly their pixels
// on it. `allowed` and `needed` are the same set but for the rings (whose
// arc is a band).
struct ReachingShape {
  const char* what;
  int (*draw)();
  bool (*allowed)(int x, int y);
  bool (*needed)(int x, int y);
};

const ReachingShape kReachingShapes[] = {
    {"box outline from (10, 10) to the far corner",
     [] { return DrawRectShape(10, 10, INT_MAX, INT_MAX, MakeColorValue(255, 255, 255), 0); },
     [](int x, int y) { return (y == 10 && x >= 10) || (x == 10 && y >= 10); },
     [](int x, int y) { return (y == 10 && x >= 10) || (x == 10 && y >= 10); }},
    {"box outline from the near corner to (100, 50)",
     [] { return DrawRectShape(INT_MIN, INT_MIN, 100, 50, MakeColorValue(255, 255, 255), 0); },
     [](int x, int y) { return (x == 99 && y < 50) || (y == 49 && x < 100); },
     [](int x, int y) { return (x == 99 && y < 50) || (y == 49 && x < 100); }},
    {"box outline from column INT_MIN to INT_MAX",
     [] { return DrawRectShape(INT_MIN, 20, INT_MAX, 30, MakeColorValue(255, 255, 255), 0); },
     [](int, int y) { return y == 20 || y == 29; }, [](int, int y) { return y == 20 || y == 29; }},
    // Centre and radius put the far side of the ring 2^21 + 300 pixels
    // left of the screen and its near side on column 97..100.
    {"ring from a centre a million pixels left",
     [] { return DrawCircleShape(-1081219, 120, 1081317, MakeColorValue(255, 255, 255), 1, 4); },
     [](int x, int) { return x >= 90 && x <= 110; }, [](int x, int y) { return y == 120 && x == 99; }},
};

TEST_F(LimitsDraw, ShapesFromPastTheLimitsDrawTheirPixelsOnTheScreen) {
  for (const ReachingShape& c : kReachingShapes) {
    ClearScreen();
    EXPECT_EQ(0, c.draw()) << c.what;
    const Frame frame(kWidth, kHeight);
    EXPECT_EQ("", Mismatches(frame, c.allowed, c.needed)) << c.what;
  }
}

// A font's spacing next to INT_MAX: the width is held at INT_MAX, not a
// sum of advance and spacing wrapped to a negative width.
TEST_F(LimitsDraw, TextWidthWithSpacingNextToTheLimits) {
  ASSERT_EQ(0, SetFontCharSpacing(INT_MAX, Font));
  EXPECT_EQ(INT_MAX, MeasureTextWidth("A", -1, Font, 0));
  EXPECT_EQ(INT_MAX, MeasureTextWidth("AB", -1, Font, 0));
  EXPECT_EQ(INT_MAX, MeasureTextWidth("AB", -1, Font, 1));
  ASSERT_EQ(0, SetFontCharSpacing(INT_MIN, Font));
  EXPECT_EQ(INT_MIN, MeasureTextWidth("AB", -1, Font, 0));
  ASSERT_EQ(0, SetFontCharSpacing(0, Font));
  EXPECT_GT(MeasureTextWidth("AB", -1, Font, 0), 0);
}

// A vertex count whose bytes pass INT_MAX (times 28 bytes: 2^32 + 24) on
// every road: tinted or white, blended or not, with a graphic, none or a
// handle that names none. Each is refused with the count's own line (not
// the software renderer's) before anything else: a work copy of the
// wrapped size would be tinted past its end, and the white road handed the
// count to the device. The list's first three vertices, a triangle over the
// screen's top-left, end where a guard page starts: nothing reads past
// them, and nothing is drawn.
struct VertexListRoad {
  const char* what;
  int tint, blendMode, blendParam;
  int graphic;  // 0: none, 1: the picture, 2: a handle that names nothing
};

const VertexListRoad kVertexListRoads[] = {
    {"tinted, no graphic", 128, BLEND_MODE_NONE, 0, 0},
    {"white, no blend, no graphic", 255, BLEND_MODE_NONE, 0, 0},
    {"white, no blend, the picture", 255, BLEND_MODE_NONE, 0, 1},
    {"white, alpha 255, the picture", 255, BLEND_MODE_ALPHA, 255, 1},
    {"white, alpha 128, no graphic", 255, BLEND_MODE_ALPHA, 128, 0},
    {"white, no blend, a handle that names nothing", 255, BLEND_MODE_NONE, 0, 2},
};

TEST_F(LimitsDraw, VertexCountWhoseBytesPassTheIntRangeIsRefusedOnEveryRoad) {
  const float triangle[3][7] = {{0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f},
                                {200.0f, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f},
                                {0.0f, 200.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f}};
  test_support::GuardedBytes bytes(sizeof triangle);
  ASSERT_NE(nullptr, bytes.Bytes());
  memcpy(bytes.Bytes(), triangle, sizeof triangle);
  for (int i = 0; i < 3; i++) bytes.Words()[i * 7 + 4] = 0xFFFFFFFFu;  // white, opaque
  const int gone = MakeBlankGraph(8, 8, 0, 0);
  ASSERT_GE(gone, 0);
  DeleteGraphicHandle(gone);
  const int count = 0x0924924A;
  for (const VertexListRoad& road : kVertexListRoads) {
    ClearScreen();
    SetDrawTint(road.tint, road.tint, road.tint);
    SetBlendMode(road.blendMode, road.blendParam);
    const int graphic = road.graphic == 0 ? DRAW_WITHOUT_GRAPHIC : road.graphic == 1 ? Picture : gone;
    const long before = LogSize();
    EXPECT_EQ(-1, DrawVertexPrimitive2D(bytes.Bytes(), count, PRIMITIVE_TRIANGLE_LIST, graphic, 0)) << road.what;
    SetDrawTint(255, 255, 255);
    SetBlendMode(BLEND_MODE_NONE, 0);
    const std::string log = LogText().substr(before > 0 ? static_cast<size_t>(before) : 0);
    EXPECT_NE(std::string::npos, log.find("頂点の数が多すぎます( 153391690 )")) << road.what << ": " << log;
    EXPECT_EQ(std::string::npos, log.find("ソフトウエアレンダリングでは頂点リストを描画できません"))
        << road.what << ": " << log;
    const Frame frame(kWidth, kHeight);
    EXPECT_EQ("", Mismatches(
                      frame, [](int, int) { return false; }, [](int, int) { return false; }))
        << road.what;
  }
  // The same three vertices as a list of three: drawn on Direct3D.
  ClearScreen();
  EXPECT_EQ(kHardware ? 0 : -1,
            DrawVertexPrimitive2D(bytes.Bytes(), 3, PRIMITIVE_TRIANGLE_LIST, DRAW_WITHOUT_GRAPHIC, 0));
  const Frame frame(kWidth, kHeight);
  EXPECT_EQ(kHardware != 0, Drawn(frame, 20, 20));
}

#ifndef LIMITS_TEST_SOFTWARE
// A quad whose right side lies past INT_MAX covers rows 0..63 of the whole
// screen on Direct3D; with a blend graphic (no alpha: full weight) it draws
// the same (its corners, truncated to ints for the blend graphic, would
// turn to INT_MIN and mirror the draw off the screen).
TEST_F(LimitsDraw, QuadPastIntMaxWithABlendGraphicDrawsAsWithoutOne) {
  const std::vector<unsigned char> bytes = public_test::Bmp24(kSide, kSide, [](int, int) { return 0x808080u; });
  const int blend = MakeGraphFromMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, 0, 1);
  ASSERT_GE(blend, 0);
  for (int withBlend = 0; withBlend < 2; withBlend++) {
    ClearScreen();
    if (withBlend) ASSERT_EQ(0, SetBlendGraph(blend, BLEND_GRAPH_ALPHA, nullptr));
    EXPECT_EQ(0, DrawImageQuad(0.0f, 0.0f, 3.0e9f, 0.0f, 3.0e9f, 64.0f, 0.0f, 64.0f, Picture, 0));
    if (withBlend) SetBlendGraph(-1, BLEND_GRAPH_ALPHA, nullptr);
    const Frame frame(kWidth, kHeight);
    EXPECT_EQ("", Mismatches(
                      frame, [](int, int y) { return y < kSide; }, [](int, int y) { return y < kSide; }))
        << "blend graphic " << withBlend;
  }
  DeleteHandle(blend);
}
#endif

#ifdef LIMITS_TEST_SOFTWARE
// The software renderer's rotated draw with a centre that is no number or
// infinite, or such an angle or scale: 0 and nothing drawn (the centre was
// cast to 64 bits before its range test). The same draw at (100, 100)
// draws the picture.
TEST_F(LimitsDraw, RotatedDrawsOfNoNumberOrInfinityDrawNothing) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const struct {
    const char* what;
    float x, y;
    double scale, angle;
  } cases[] = {
      {"x no number", nan, 100.0f, 1.0, 0.5},          {"y no number", 100.0f, nan, 1.0, 0.5},
      {"x infinite", inf, 100.0f, 1.0, 0.5},           {"y minus infinite", 100.0f, -inf, 1.0, 0.5},
      {"both no number, upright", nan, nan, 1.0, 0.0}, {"angle no number", 100.0f, 100.0f, 1.0, nan},
      {"angle infinite", 100.0f, 100.0f, 1.0, inf},    {"scale no number", 100.0f, 100.0f, nan, 0.5},
      {"scale infinite", 100.0f, 100.0f, inf, 0.5},
  };
  for (const auto& c : cases) {
    for (int turn = 0; turn < 2; turn++) {
      ClearScreen();
      EXPECT_EQ(0, DrawImageRotated(c.x, c.y, c.scale, c.angle, Picture, 0, turn)) << c.what;
      const Frame frame(kWidth, kHeight);
      EXPECT_EQ("", Mismatches(
                        frame, [](int, int) { return false; }, [](int, int) { return false; }))
          << c.what << ", turn " << turn;
    }
  }
  ClearScreen();
  EXPECT_EQ(0, DrawImageRotated(100.0f, 100.0f, 1.0, 0.5, Picture, 0, 0));
  const Frame frame(kWidth, kHeight);
  EXPECT_TRUE(Drawn(frame, 100, 100));
}

// A picture wider than the software renderer scales, drawn mirrored from
// INT_MAX to a column whose difference from it wraps to the picture's own
// width: refused with the renderer's line (it passed as a draw at the
// picture's own size and drew nothing with 0).
TEST_F(LimitsDraw, WideStretchWhoseWidthWrapsToThePicturesIsRefused) {
  const int wide = 65540;
  const int graphic = MakeBlankGraph(wide, 1, 0, 0);
  ASSERT_GE(graphic, 0);
  const long before = LogSize();
  EXPECT_EQ(-1, DrawImageStretched(INT_MAX, 0, INT_MIN + wide - 1, 1, graphic, 0));
  const std::string log = LogText().substr(before > 0 ? static_cast<size_t>(before) : 0);
  EXPECT_NE(std::string::npos, log.find("65540 x 1 のグラフィックはソフトウエアレンダリングでは拡大縮小描画できません"))
      << log;
  DeleteHandle(graphic);
}
#endif

}  // namespace
}  // namespace limits_test
