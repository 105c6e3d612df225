// The device and window layer's calls with positions, sizes, indices and
// counts next to the int limits: buffer writes whose start plus count pass
// the largest int, buffer, shadow-map and screen sizes whose bytes or
// sides do not fit, draw-target indices and texture stages, display-mode
// indices, pad numbers and key-input lengths. Each is refused with its
// documented result; what was there and can be read through the header
// stays (the draw target, a line editor's text, the screen mode), and the
// screen still shows the frame drawn after them. A buffer's contents have
// no reader in the header: the buffer handles' own test
// (buffer_fake_test.cpp) reads them back after the same refused writes.
#include <windows.h>

#include <gtest/gtest.h>

#include <limits.h>
#include <string.h>

#include <vector>

#include "Limits.h"
#include "RiDov.h"
#include "ScreenFrame.h"

namespace limits_test {
namespace {

constexpr int kMax = INT_MAX;
constexpr int kMin = INT_MIN;

// Writes whose start plus count pass the largest int are refused; the last
// element still takes a write.
TEST(DeviceLimits, BufferWritesPastTheLargestIntAreRefused) {
  const int vertices = CreateVertexBufferHandle(32, 8);
  const int indices = CreateIndexBufferHandle(8, INDEX_TYPE_32BIT);
  ASSERT_GE(vertices, 0);
  ASSERT_GE(indices, 0);
  std::vector<unsigned char> data(64 * 32, 0x5A);
  const int ranges[][2] = {{kMax, 1}, {1, kMax}, {kMax, kMax}, {8, 1}, {7, 2}, {kMin, 1}, {0, kMin}, {kMax - 7, 8}};
  for (const auto& r : ranges) {
    SCOPED_TRACE(::testing::Message() << r[0] << " + " << r[1]);
    EXPECT_EQ(-1, SetVertexBufferData(r[0], data.data(), r[1], vertices));
    EXPECT_EQ(-1, SetIndexBufferData(r[0], data.data(), r[1], indices));
  }
  EXPECT_EQ(0, SetVertexBufferData(7, data.data(), 1, vertices));
  EXPECT_EQ(0, SetIndexBufferData(7, data.data(), 1, indices));
  EXPECT_EQ(0, DeleteVertexBufferHandle(vertices));
  EXPECT_EQ(0, DeleteIndexBufferHandle(indices));
}

// Sizes whose bytes pass 2^31 (and the ones below 1) make no handle and
// say so in the log.
TEST(DeviceLimits, BufferAndShadowMapSizesPastTheLimitsAreRefused) {
  const int sizes[][2] = {{kMax, 2}, {2, kMax}, {0x10000, 0x8000}, {kMax, kMax}, {kMin, 1}, {1, kMin}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(::testing::Message() << s[0] << " x " << s[1]);
    long before = LogSize();
    EXPECT_EQ(-1, CreateVertexBufferHandle(s[0], s[1]));
    EXPECT_GT(LogSize(), before);
    before = LogSize();
    EXPECT_EQ(-1, MakeShadowMap(s[0], s[1], 32, 1));
    EXPECT_GT(LogSize(), before);
  }
  for (const int count : {kMax, kMax / 2 + 1, kMax / 4 + 1, kMin}) {
    EXPECT_EQ(-1, CreateIndexBufferHandle(count, INDEX_TYPE_16BIT)) << count;
    EXPECT_EQ(-1, CreateIndexBufferHandle(count, INDEX_TYPE_32BIT)) << count;
  }
}

// Indices of the draw-target, texture-stage, display-mode, pad and
// key-input calls at the int limits name nothing.
TEST(DeviceLimits, IndicesAtTheIntLimitsNameNothing) {
  IsKeyDown(KEYCODE_ESCAPE);  // input started, as in a frame loop
  for (const int index : {kMin, kMin + 1, -1, kMax - 1, kMax}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(-1, SetDrawTargetOfIndex(index, DRAW_TARGET_BACK_BUFFER, 0));
    EXPECT_EQ(-1, SetShaderDrawTexture(index, -1));
    const DisplayModeEntry mode = GetDisplayModeEntry(index);
    EXPECT_EQ(-1, mode.width);
    EXPECT_EQ(-1, mode.refreshRate);
    char name[260];
    EXPECT_EQ(-1, GetPadName(index, name, name));
    EXPECT_EQ(-1, StartPadVibration(index, 5000, kMax));
    EXPECT_EQ(-1, StopPadVibration(index));
    EXPECT_EQ(-1, CheckKeyInput(index));
  }
  // A surface of index 0 outside the six faces is refused; the draw target stays.
  ASSERT_EQ(0, SetDrawTarget(DRAW_TARGET_BACK_BUFFER));
  EXPECT_EQ(-1, SetDrawTargetOfIndex(0, DRAW_TARGET_FRONT_SCREEN, kMax));
  EXPECT_EQ(-1, SetDrawTargetOfIndex(0, DRAW_TARGET_FRONT_SCREEN, kMin));
  EXPECT_EQ(DRAW_TARGET_BACK_BUFFER, GetDrawTarget());
  for (const int size : {kMax, kMax - 1, kMin}) {
    EXPECT_EQ(0, IsDisplayModeAvailable(size, size, 32)) << size;
    EXPECT_EQ(0, IsDisplayModeAvailable(size, kHeight, 16)) << size;
  }
}

// Line editors: a maximum length past 65536 is refused with a log line; the
// text getter with a buffer of the int limits copies nothing past it.
TEST(DeviceLimits, KeyInputLengthsAtTheIntLimits) {
  for (const int length : {kMax, 65537, 0, kMin}) {
    const long before = LogSize();
    EXPECT_EQ(-1, MakeKeyInput(length, 1, 0, 0)) << length;
    EXPECT_GT(LogSize(), before) << length;
  }
  const int input = MakeKeyInput(8, 1, 0, 0);
  ASSERT_GE(input, 0);
  ASSERT_EQ(0, SetKeyInputString(input, "abcdefghijk"));
  char text[16];
  memset(text, 'x', sizeof text);
  EXPECT_EQ(-1, GetKeyInputString(input, text, kMin));
  EXPECT_EQ(-1, GetKeyInputString(input, text, 0));
  EXPECT_EQ('x', text[0]);
  EXPECT_EQ(3, GetKeyInputString(input, text, 4));
  EXPECT_STREQ("abc", text);
  EXPECT_EQ(8, GetKeyInputString(input, text, kMax));
  EXPECT_STREQ("abcdefgh", text);
  EXPECT_EQ(8, GetKeyInputCursorPosition(input));
  EXPECT_EQ(0, DeleteKeyInputHandle(input));
}

// Screen sizes at the int limits leave the mode as it was, and the next
// frame shows on the screen.
TEST(DeviceLimits, ScreenSizesAtTheIntLimitsKeepTheScreen) {
  const int sizes[][2] = {{kMax, kHeight}, {kWidth, kMax}, {kMax, kMax}, {kMin, kHeight}, {kWidth, kMin}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(::testing::Message() << s[0] << " x " << s[1]);
    EXPECT_EQ(-1, SetScreenMode(s[0], s[1], kBits, 0));
    EXPECT_EQ(-1, ChangeScreenMode(s[0], s[1], -1, 1, -1));
    int width = 0, height = 0, bits = 0;
    EXPECT_EQ(0, GetScreenModeSize(&width, &height, &bits));
    EXPECT_EQ(kWidth, width);
    EXPECT_EQ(kHeight, height);
    EXPECT_EQ(kBits, bits);
  }
  ASSERT_EQ(0, SetDrawTarget(DRAW_TARGET_BACK_BUFFER));
  ASSERT_EQ(0, SetBackgroundColor(0, 0, 0));
  ASSERT_EQ(0, ClearDrawTarget(nullptr));
  ASSERT_EQ(0, DrawRectShape(40, 30, 80, 60, MakeColorValue(255, 255, 255), 1));
  const public_test::Frame frame(kWidth, kHeight);
  EXPECT_LE(public_test::Distance(0xFFFFFF, frame.At(50, 40)), 8);
  EXPECT_LE(public_test::Distance(0x000000, frame.At(100, 100)), 8);
}

}  // namespace
}  // namespace limits_test
