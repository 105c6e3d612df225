// A 3-D sound as a program plays it over RiDov.h alone, heard in the output
// the harness captures (RIDOV_SOUND_CAPTURE): a 0.4 s tone loaded as a 3-D
// sound with three play buffers is played three times 2 s apart (near
// the listener, far from it, near again), then a plain tone once. Each play
// is heard once, about as long as the sound, with silence between; the near
// plays are louder than the far one; the plain tone sounds alone. Built for
// the default output and for output mode 1 (RIDOV_SOUND_OUTPUT_MODE=1); the
// start-up's log shows that each run plays on its own output (XAudio2, and
// DirectSound), not on a fallback.
#include "RiDov.h"

#include "CaptureWav.h"
#include "TestFiles.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kToneSeconds = 0.4;
constexpr double kTone3D = 500, kTonePlain = 1500;

typedef std::vector<unsigned char> Bytes;

void Put16(Bytes* b, int v) {
  b->push_back(static_cast<unsigned char>(v & 0xFF));
  b->push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
}
void Put32(Bytes* b, unsigned int v) {
  Put16(b, static_cast<int>(v & 0xFFFF));
  Put16(b, static_cast<int>(v >> 16));
}

// A 16-bit WAV file of a tone, every channel alike; its path.
std::string WriteTone(const char* name, double frequency, int channels, int rate) {
  char folder[MAX_PATH];
  GetTempPathA(sizeof(folder), folder);
  std::string path = std::string(folder) + name;
  const int frames = static_cast<int>(rate * kToneSeconds);
  const int bytes = frames * channels * 2;
  Bytes file;
  file.insert(file.end(), {'R', 'I', 'F', 'F'});
  Put32(&file, 36 + bytes);
  file.insert(file.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  Put32(&file, 16);
  Put16(&file, 1);
  Put16(&file, channels);
  Put32(&file, rate);
  Put32(&file, rate * channels * 2);
  Put16(&file, channels * 2);
  Put16(&file, 16);
  file.insert(file.end(), {'d', 'a', 't', 'a'});
  Put32(&file, bytes);
  for (int i = 0; i < frames; i++) {
    const int v = static_cast<int>(lround(16000 * sin(2 * kPi * frequency * i / rate)));
    for (int c = 0; c < channels; c++) Put16(&file, v);
  }
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return std::string();
  size_t written = fwrite(file.data(), 1, file.size(), f);
  fclose(f);
  return written == file.size() ? path : std::string();
}

// The capture as mono floats (channels averaged) and its rate; false when
// the file is missing or not a WAV the file plug-in writes.
bool ReadCapture(const std::string& path, std::vector<float>* mono, int* rate) {
  return test_support::CaptureToMono(test_support::ReadFileBytes(path), mono, rate);
}

// Amplitude of one frequency in each 20 ms window of the capture.
std::vector<double> ToneLevels(const std::vector<float>& x, int rate, double frequency) {
  const size_t window = static_cast<size_t>(rate / 50);
  std::vector<double> levels;
  for (size_t start = 0; start + window <= x.size(); start += window) {
    double re = 0, im = 0;
    for (size_t i = 0; i < window; i++) {
      const double phase = 2 * kPi * frequency * i / rate;
      re += x[start + i] * cos(phase);
      im += x[start + i] * sin(phase);
    }
    levels.push_back(2 * sqrt(re * re + im * im) / window);
  }
  return levels;
}

// A run of windows where a tone is heard; pauses shorter than half a second
// (DirectSound's mixer falls behind under emulation and spreads a play out)
// stay inside one burst.
// A window partly filled with the tone reads that part of its amplitude, so
// the sum of the levels over the burst's peak is the time the tone sounded.
struct Burst {
  size_t first, last;  // windows
  double peak;         // amplitude of the fullest window
  double sum;          // of the windows' amplitudes
};

std::vector<Burst> FindBursts(const std::vector<double>& levels, double threshold) {
  const size_t bridge = 25;  // windows of 20 ms
  std::vector<Burst> bursts;
  for (size_t i = 0; i < levels.size(); i++) {
    if (levels[i] < threshold) continue;
    if (bursts.empty() || i - bursts.back().last > bridge) bursts.push_back(Burst{i, i, 0, 0});
    Burst& b = bursts.back();
    b.last = i;
    b.peak = levels[i] > b.peak ? levels[i] : b.peak;
    b.sum += levels[i];
  }
  return bursts;
}

double Seconds(double windows) { return windows * 0.02; }
double Heard(const Burst& b) { return Seconds(b.sum / b.peak); }

// Pumps the window for the given time.
void RunFor(int milliseconds) {
  const int start = GetMillisecondCount();
  while (((GetMillisecondCount() - start) & 0x7FFFFFFF) < milliseconds) {
    if (PumpWindowMessages() != 0) return;
    Sleep(10);
  }
}

TEST(Sound3DListening, EachPlayIsHeardOnceForItsLengthLouderNear) {
  const char* capture = getenv("RIDOV_SOUND_CAPTURE");
  if (capture == nullptr) GTEST_SKIP() << "no capturing sound device in this run";
  const std::string tone = WriteTone("ridov_listen_3d.wav", kTone3D, 1, 22050);
  const std::string plain = WriteTone("ridov_listen_plain.wav", kTonePlain, 1, 22050);
  ASSERT_FALSE(tone.empty());
  ASSERT_FALSE(plain.empty());
  const std::string capturePath = std::string("Z:") + capture;
  DeleteFileA(capturePath.c_str());
  const char* mode = getenv("RIDOV_SOUND_OUTPUT_MODE");

  // The log tells which output the start-up chose.
  const std::string logFolder = test_support::NewTempFolder("listen_3d");
  ASSERT_EQ(SetLogFileEnabled(1), 0);
  ASSERT_EQ(SetLogFolder(logFolder.c_str()), 0);
  ASSERT_EQ(ChangeWindowMode(1), 0);
  SetScreenMode(320, 240, 32, 0);
  SetAlwaysRunFlag(1);
  ASSERT_EQ(SetSoundOutputMode(mode ? atoi(mode) : 0), 0);
  ASSERT_EQ(LibraryStartUp(), 0);
  ASSERT_EQ(SetCreate3DSoundFlag(1), 0);
  const int sound = LoadSoundFile(tone.c_str(), 3, -1);
  ASSERT_EQ(SetCreate3DSoundFlag(0), 0);
  const int once = LoadSoundFile(plain.c_str(), 1, -1);
  ASSERT_NE(sound, -1);
  ASSERT_NE(once, -1);
  // The listener stays at the origin facing +z; the sound is 2 units in
  // front of it, one play 10 units away (radius 14 for both).
  const Vector3 close = {0.0f, 0.0f, 2.0f}, away = {0.0f, 0.0f, 10.0f};
  ASSERT_EQ(SetSoundHandle3DPosition(sound, &close), 0);
  RunFor(300);
  for (int play = 0; play < 3; play++) {
    if (play == 1) {
      ASSERT_EQ(SetNextPlaySoundHandle3DPosition(sound, &away), 0);
    }
    ASSERT_EQ(PlaySoundHandle(sound, PLAY_TYPE_BACK, 1), 0);
    RunFor(2000);
    EXPECT_EQ(IsSoundHandlePlaying(sound), 0) << "play " << play << " still sounds after 2 s";
  }
  ASSERT_EQ(PlaySoundHandle(once, PLAY_TYPE_BACK, 1), 0);
  RunFor(2000);
  EXPECT_EQ(DeleteHandle(sound), 0);
  EXPECT_EQ(DeleteHandle(once), 0);
  // The shut-down closes the capture file.
  ASSERT_EQ(LibraryShutDown(), 0);
  DeleteFileA(tone.c_str());
  DeleteFileA(plain.c_str());
  const std::string log = test_support::ReadFileText(logFolder + "\\Log.txt");
  test_support::RemoveTree(logFolder);
  const bool onXAudio2 = log.find("XAudio2 の初期化は正常に終了しました") != std::string::npos;
  const bool onDirectSound = log.find("DirectSound の初期化は正常に終了しました") != std::string::npos;
  if (mode != nullptr && atoi(mode) == 1) {
    EXPECT_TRUE(onDirectSound && !onXAudio2) << "output mode 1 plays on DirectSound\n" << log;
  } else {
    EXPECT_TRUE(onXAudio2 && !onDirectSound) << "the default output plays on XAudio2\n" << log;
  }

  std::vector<float> mono;
  int rate = 0;
  ASSERT_TRUE(ReadCapture(capturePath, &mono, &rate)) << capture;
  const std::vector<double> levels3D = ToneLevels(mono, rate, kTone3D);
  const std::vector<double> levelsPlain = ToneLevels(mono, rate, kTonePlain);
  double peak = 0, peakPlain = 0;
  for (double v : levels3D) peak = v > peak ? v : peak;
  for (double v : levelsPlain) peakPlain = v > peakPlain ? v : peakPlain;
  ASSERT_GT(peak, 0.01) << "the 3-D tone is not heard at all";
  // The far play is about a third of the near ones: a tenth of the peak
  // still hears it.
  const std::vector<Burst> bursts = FindBursts(levels3D, peak / 10);
  std::string seen;
  for (const Burst& b : bursts) {
    char line[96];
    snprintf(line, sizeof(line), "[%.2f s, %.2f s] heard %.2f s, peak %.4f\n", Seconds(b.first), Seconds(b.last + 1),
             Heard(b), b.peak);
    seen += line;
  }
  printf("3-D tone bursts:\n%s", seen.c_str());
  ASSERT_EQ(bursts.size(), 3u) << "one burst per play\n" << seen;
  for (const Burst& b : bursts) {
    // The whole sound, and no more than its reverb's short tail.
    EXPECT_GE(Heard(b), 0.3) << seen;
    EXPECT_LE(Heard(b), 0.75) << "heard longer than the sound\n" << seen;
  }
  EXPECT_GT(bursts[0].peak, 1.5 * bursts[1].peak) << "near louder than far\n" << seen;
  EXPECT_GT(bursts[2].peak, 1.5 * bursts[1].peak) << "near louder than far\n" << seen;

  // The plain tone: one burst after the last 3-D one, with no 3-D tone over it.
  ASSERT_GT(peakPlain, 0.01) << "the plain tone is not heard";
  const std::vector<Burst> plainBursts = FindBursts(levelsPlain, peakPlain / 10);
  ASSERT_EQ(plainBursts.size(), 1u);
  EXPECT_GT(plainBursts[0].first, bursts[2].last);
  for (size_t i = plainBursts[0].first; i <= plainBursts[0].last; i++) {
    EXPECT_LT(levels3D[i], peak / 10) << "the 3-D tone over the plain one at " << Seconds(i) << " s";
  }
}

}  // namespace
