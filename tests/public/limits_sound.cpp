// Sound loads next to the int limits through RiDov.h alone: a float WAVE
// file whose frames are wider than their floats, so that one second of them
// (the converter's read buffer) passes an int of bytes; an MP3 whose PCM
// passes an int of bytes.
#include <windows.h>

#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "Limits.h"
#include "RiDov.h"
#include "SilentMp3.h"

namespace limits_test {
namespace {

void Put16(std::vector<unsigned char>* b, size_t at, uint32_t v) {
  (*b)[at] = static_cast<unsigned char>(v);
  (*b)[at + 1] = static_cast<unsigned char>(v >> 8);
}
void Put32(std::vector<unsigned char>* b, size_t at, uint32_t v) {
  Put16(b, at, v & 0xFFFF);
  Put16(b, at + 2, v >> 16);
}

// A stereo float WAVE of `frames` frames of `align` bytes, each frame's
// first 8 bytes its two floats.
std::vector<unsigned char> FloatWave(uint32_t rate, uint32_t align, int frames) {
  const uint32_t dataSize = align * static_cast<uint32_t>(frames);
  std::vector<unsigned char> b(44 + dataSize, 0);
  memcpy(&b[0], "RIFF", 4);
  Put32(&b, 4, 36 + dataSize);
  memcpy(&b[8], "WAVEfmt ", 8);
  Put32(&b, 16, 16);
  Put16(&b, 20, 3);  // IEEE float
  Put16(&b, 22, 2);
  Put32(&b, 24, rate);
  Put32(&b, 28, rate * 8);
  Put16(&b, 32, align);
  Put16(&b, 34, 32);
  memcpy(&b[36], "data", 4);
  Put32(&b, 40, dataSize);
  for (int f = 0; f < frames; f++) {
    const float values[2] = {0.25f, -0.25f};
    memcpy(&b[44 + static_cast<size_t>(f) * align], values, 8);
  }
  return b;
}

std::string WriteTempFile(const char* name, const std::vector<unsigned char>& bytes) {
  const std::string path = TempFolder() + "\\" + name;
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) return std::string();
  fwrite(bytes.data(), 1, bytes.size(), file);
  fclose(file);
  return path;
}

// 199572 Hz x 21521 bytes is 2^32 + 21716 bytes a second and 200000 x
// 65535 three times 2^32 and more: refused with a line (the wrapped product
// made a buffer of one frame, or of a few thousand). A second that fits is
// read as it always was.
TEST(LimitsSound, FloatWaveSecondPastAnIntIsRefused) {
  const struct {
    uint32_t rate, align;
    int frames;
    int loads;
  } rows[] = {{199572, 21521, 3, 0}, {200000, 65535, 2, 0}, {22050, 8, 2205, 1}, {1000, 65535, 4, 1}};
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.rate << " Hz x " << row.align << " bytes");
    const std::string path = WriteTempFile("float.wav", FloatWave(row.rate, row.align, row.frames));
    ASSERT_FALSE(path.empty());
    const size_t logged = LogText().size();
    const int sound = LoadSoundFile(path.c_str(), 1, -1);
    if (row.loads) {
      ASSERT_GE(sound, 0) << LogText().substr(logged);
      EXPECT_EQ(GetSoundTotalSamples(sound), row.frames);
      EXPECT_EQ(DeleteHandle(sound), 0);
    } else {
      EXPECT_EQ(sound, -1);
      EXPECT_NE(LogText().find("浮動小数点ＷＡＶＥの１秒分のデータが大きすぎます", logged), std::string::npos)
          << LogText().substr(logged);
    }
    DeleteFileA(path.c_str());
  }
}

// 470,000 silent MP3 frames are 3 h 8 min at 48 kHz stereo, 2,165,760,000
// bytes of PCM: past an int, so a whole decode was refused for its size and
// the load failed. Longer than 180 s, it streams without one, and plays
// past its ring's first second.
TEST(LimitsSound, SoundDecodingPastAnIntOfBytesLoadsAndPlays) {
  const int frames = 470000;
  const std::string path = WriteTempFile("long.mp3", test_support::SilentMp3(frames));
  ASSERT_FALSE(path.empty());
  const size_t logged = LogText().size();
  const int sound = LoadSoundFile(path.c_str(), 1, -1);
  ASSERT_GE(sound, 0) << LogText().substr(logged);
  EXPECT_EQ(GetSoundTotalSamples(sound), frames * test_support::SILENT_MP3_FRAME_SAMPLES);
  EXPECT_EQ(GetSoundTotalTime(sound), 11280000);
  ASSERT_EQ(0, PlaySoundHandle(sound, PLAY_TYPE_BACK, 1));
  const DWORD until = GetTickCount() + 1500;
  while (GetTickCount() < until) {
    PumpWindowMessages();
    Sleep(20);
  }
  EXPECT_EQ(1, IsSoundHandlePlaying(sound));
  EXPECT_GT(GetSoundPlayPosition(sound), 0);
  EXPECT_EQ(0, StopSoundHandle(sound));
  EXPECT_EQ(0, IsSoundHandlePlaying(sound));
  EXPECT_EQ(0, DeleteHandle(sound));
  DeleteFileA(path.c_str());
}

}  // namespace
}  // namespace limits_test
