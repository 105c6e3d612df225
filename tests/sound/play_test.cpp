// Sound output under Wine: the start and its fall-backs, loading, playing,
// streams and the sound thread, checked through the harness's capturing
// ALSA device (RIDOV_SOUND_CAPTURE) where output matters.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "CaptureWav.h"
#include "LogCapture.h"
#include "RaRadaraLog.h"
#include "RaRadaraSystem.h"
#include "SilentMp3.h"
#include "SoundFixtures.h"
#include "TestFiles.h"
#include "TimeScale.h"
#include "DiDAridIrer.h"
#include "VeVirud.h"
#include "ZiDezaru.h"

using namespace sound_test;

namespace {

// ---------------------------------------------------------------------------
// Capture reading.

int ExpectedOutput();

// The capture file; empty when the run has none to trust. Where the kernel
// runs no 32-bit code, Wine's DirectSound mixes on the emulated CPU and
// falls behind real time: its output has gaps.
std::string CapturePath() {
  const char* path = getenv("RIDOV_SOUND_CAPTURE");
  if (!path) return std::string();
  if (getenv("RIDOV_EMULATED_CPU") && ExpectedOutput() == SOUND_OUTPUT_DIRECTSOUND) {
    static bool told = false;
    if (!told) printf("capture checks left out: DirectSound under CPU emulation falls behind real time\n");
    told = true;
    return std::string();
  }
  return std::string("Z:") + path;
}

// The captured output as mono floats with its rate; false without capture.
bool ReadCapture(std::vector<float>* mono, int* rate) {
  std::string path = CapturePath();
  if (path.empty()) return false;
  return test_support::CaptureToMono(test_support::ReadFileBytes(path), mono, rate);
}

// Best normalised tone correlation over windows from `from` on: 1 for a
// pure tone of `frequency`, about 0 for silence or other content.
double ToneScore(const std::vector<float>& x, size_t from, int rate, double frequency, size_t* where = nullptr) {
  const size_t window = 2048;
  double best = 0;
  for (size_t start = from; start + window <= x.size(); start += window / 2) {
    double re = 0, im = 0, energy = 0;
    for (size_t i = 0; i < window; i++) {
      double phase = 2 * M_PI * frequency * i / rate;
      re += x[start + i] * cos(phase);
      im += x[start + i] * sin(phase);
      energy += x[start + i] * x[start + i];
    }
    if (energy < 1e-4 * window) continue;  // silence
    double score = (re * re + im * im) * 2 / window / energy;
    if (score > best) {
      best = score;
      if (where) *where = start;
    }
  }
  return best;
}

size_t CaptureFrames() {
  std::vector<float> mono;
  int rate = 0;
  return ReadCapture(&mono, &rate) ? mono.size() : 0;
}

// ---------------------------------------------------------------------------
// Fixture: log, COM, ACM and sound started for each test.

class SoundPlay : public ::testing::Test {
 protected:
  void SetUp() override {
    log_.reset(new test_support::LogCapture("sound_play"));
    LoadSystemLibraries();
    InitializeCom();
    LoadAcmLibrary();
    folder_ = test_support::NewTempFolder("sound_files");
    ASSERT_EQ(InitializeSound(), 0) << log_->Text();
  }
  void TearDown() override {
    TerminateSound();
    FreeAcmLibrary();
    SoundProcessorCountSource = nullptr;
    SoundSystem.xaudio2Off = 0;
    test_support::RemoveTree(folder_);
    log_.reset();
  }
  std::string WriteWave(const char* name, const Bytes& image) {
    std::string path = folder_ + "\\" + name;
    test_support::WriteFileBytes(path, image);
    return path;
  }
  int LoadTone(const char* name, int seconds10, int channels, int rate, int bits, double frequency, int buffers = 3) {
    int frames = rate * seconds10 / 10;
    Bytes data;
    if (bits == 16) {
      data = ToBytes(Tone16(frames, channels, rate, frequency, 12000));
    } else {
      std::vector<int16_t> tone = Tone16(frames, channels, rate, frequency, 12000);
      for (int16_t v : tone) data.push_back(static_cast<unsigned char>((v >> 8) + 128));
    }
    return LoadSoundFile(WriteWave(name, PcmWave(channels, rate, bits, data)).c_str(), buffers, -1);
  }
  static bool WaitWhilePlaying(int handle, int limitMs) {
    for (int t = 0; t < limitMs; t += 10) {
      if (IsSoundHandlePlaying(handle) != 1) return true;
      Sleep(10);
    }
    return false;
  }
  std::unique_ptr<test_support::LogCapture> log_;
  std::string folder_;
};

// Which output the run expects (RIDOV_EXPECT_OUTPUT: 2.8, 2.7 or ds).
int ExpectedOutput() {
  const char* e = getenv("RIDOV_EXPECT_OUTPUT");
  std::string text = e ? e : "2.8";
  if (text == "2.7") return SOUND_OUTPUT_XAUDIO2_7;
  if (text == "ds") return SOUND_OUTPUT_DIRECTSOUND;
  return SOUND_OUTPUT_XAUDIO2_8;
}

TEST_F(SoundPlay, OutputIsChosenAndLogged) {
  EXPECT_EQ(GetSoundOutputKind(), ExpectedOutput());
  std::string text = log_->Text();
  switch (ExpectedOutput()) {
    case SOUND_OUTPUT_XAUDIO2_8:
      EXPECT_NE(text.find("XAudio2_8.dll を使用します"), std::string::npos) << text;
      EXPECT_NE(text.find("成功 Ver2.8"), std::string::npos);
      EXPECT_NE(text.find("XAudio2 の初期化は正常に終了しました"), std::string::npos);
      break;
    case SOUND_OUTPUT_XAUDIO2_7:
      EXPECT_NE(text.find("成功 Ver2.7"), std::string::npos) << text;
      EXPECT_NE(text.find("XAudio2 の初期化は正常に終了しました"), std::string::npos);
      break;
    default:
      EXPECT_NE(text.find("失敗、X3DAudio、XAudio2は使用しません"), std::string::npos) << text;
      EXPECT_NE(text.find("DirectSound の初期化は正常に終了しました"), std::string::npos);
      break;
  }
  if (ExpectedOutput() != SOUND_OUTPUT_DIRECTSOUND) {
    EXPECT_GT(SoundSystem.channelCount, 0);
  }
  // A second start changes nothing.
  int kind = GetSoundOutputKind();
  EXPECT_EQ(InitializeSound(), -1);
  EXPECT_EQ(GetSoundOutputKind(), kind);
}

TEST_F(SoundPlay, APlayedSoundReachesTheOutput) {
  const struct {
    const char* name;
    int channels, bits;
    double frequency;
  } cases[] = {{"m16.wav", 1, 16, 660}, {"s16.wav", 2, 16, 440}, {"m8.wav", 1, 8, 550}};
  for (const auto& c : cases) {
    size_t before = CaptureFrames();
    int handle = LoadTone(c.name, 6, c.channels, 22050, c.bits, c.frequency);
    ASSERT_GE(handle, 0) << c.name << log_->Text();
    EXPECT_EQ(GetSoundTotalSamples(handle), 22050 * 6 / 10);
    EXPECT_EQ(GetSoundTotalTime(handle), 600);
    ASSERT_EQ(PlaySoundHandle(handle, 1, 1), 0);
    EXPECT_EQ(IsSoundHandlePlaying(handle), 1);
    EXPECT_TRUE(WaitWhilePlaying(handle, 3000)) << c.name;
    EXPECT_EQ(IsSoundHandlePlaying(handle), 0);
    Sleep(150);  // the mixer's own queue
    std::vector<float> capture;
    int rate = 0;
    if (!ReadCapture(&capture, &rate)) continue;  // no capturing device in this run
    EXPECT_GT(ToneScore(capture, before, rate, c.frequency), 0.9) << c.name;
    EXPECT_EQ(DeleteHandle(handle), 0);
  }
}

TEST_F(SoundPlay, PlayTypeZeroWaitsForTheEnd) {
  int handle = LoadTone("wait.wav", 3, 1, 22050, 16, 500);
  ASSERT_GE(handle, 0);
  DWORD start = GetTickCount();
  ASSERT_EQ(PlaySoundHandle(handle, 0, 1), 0);
  // Ended at the mixer: the device's own latency is not waited for.
  EXPECT_GE(GetTickCount() - start, 180u);
  EXPECT_EQ(IsSoundHandlePlaying(handle), 0);
}

TEST_F(SoundPlay, LoopingKeepsPlayingUntilStopped) {
  size_t before = CaptureFrames();
  int handle = LoadTone("loop.wav", 3, 2, 22050, 16, 880);
  ASSERT_GE(handle, 0);
  ASSERT_EQ(PlaySoundHandle(handle, 3, 1), 0);
  Sleep(1000);  // more than three times its length
  EXPECT_EQ(IsSoundHandlePlaying(handle), 1);
  EXPECT_EQ(StopSoundHandle(handle), 0);
  EXPECT_EQ(IsSoundHandlePlaying(handle), 0);
  Sleep(100);
  std::vector<float> capture;
  int rate = 0;
  if (ReadCapture(&capture, &rate)) {
    // The tone covers about a second, not only its own 0.3 s.
    size_t toneWindows = 0;
    for (size_t at = before; at + 2048 <= capture.size(); at += 2048) {
      std::vector<float> part(capture.begin() + at, capture.begin() + at + 2048);
      if (ToneScore(part, 0, rate, 880) > 0.8) toneWindows++;
    }
    EXPECT_GT(toneWindows * 2048, static_cast<size_t>(rate) * 7 / 10);
  }
}

TEST_F(SoundPlay, RoundRobinBuffers) {
  int handle = LoadTone("rr.wav", 20, 1, 22050, 16, 300);
  ASSERT_GE(handle, 0);
  SoundRecord* sound = GetSoundRecord(handle);
  ASSERT_NE(sound, nullptr);
  ASSERT_EQ(sound->bufferCount, 3);
  // Buffers are taken in turn from the one after the current: 1, 2, 0.
  for (int i = 0; i < 3; i++) ASSERT_EQ(PlaySoundHandle(handle, 1, 1), 0);
  EXPECT_EQ(sound->currentBuffer, 0);
  Sleep(300);
  DWORD before = 0;
  GetPlayBufferPosition(&sound->buffers[1], &before, nullptr);
  EXPECT_GT(before, 0u);
  // Without the flag the fourth play leaves the first play's buffer playing on.
  EXPECT_EQ(PlaySoundHandle(handle, 1, 0), 0);
  EXPECT_EQ(sound->currentBuffer, 1);
  DWORD after = 0;
  GetPlayBufferPosition(&sound->buffers[1], &after, nullptr);
  EXPECT_GE(after, before);
  // With the flag the fourth play restarts that buffer from the top.
  EXPECT_EQ(PlaySoundHandle(handle, 1, 1), 0);  // buffer 2
  Sleep(100);
  DWORD others = 0;
  GetPlayBufferPosition(&sound->buffers[0], &others, nullptr);
  ASSERT_EQ(PlaySoundHandle(handle, 1, 1), 0);  // buffer 0 again, from the top
  EXPECT_EQ(sound->currentBuffer, 0);
  DWORD restarted = 0;
  GetPlayBufferPosition(&sound->buffers[0], &restarted, nullptr);
  EXPECT_LT(restarted, others);
  EXPECT_EQ(IsSoundHandlePlaying(handle), 1);
}

TEST_F(SoundPlay, PauseAndResumeOfAll) {
  int music = LoadTone("music.wav", 4, 2, 22050, 16, 440);
  int effect = LoadTone("effect.wav", 1, 1, 22050, 16, 990);
  ASSERT_GE(music, 0);
  ASSERT_GE(effect, 0);
  ASSERT_EQ(PlaySoundHandle(music, 3, 1), 0);
  ASSERT_EQ(PlaySoundHandle(effect, 1, 1), 0);
  ASSERT_TRUE(WaitWhilePlaying(effect, 2000));
  ASSERT_EQ(PauseResumeAllSoundHandles(1), 0);
  EXPECT_EQ(IsSoundHandlePlaying(music), 1);  // paused while playing
  EXPECT_EQ(IsSoundHandlePlaying(effect), 0);
  SoundRecord* record = GetSoundRecord(music);
  for (int i = 0; i < record->bufferCount; i++) {
    DWORD status = 0;
    GetPlayBufferStatus(&record->buffers[i], &status);
    EXPECT_EQ(status & 1, 0u) << i;
  }
  Sleep(300);
  ASSERT_EQ(PauseResumeAllSoundHandles(0), 0);
  Sleep(1000);  // more than twice the music's length
  EXPECT_EQ(IsSoundHandlePlaying(music), 1);
  EXPECT_EQ(IsSoundHandlePlaying(effect), 0);
}

TEST_F(SoundPlay, StopThenLoopingPlayResumesNearTheStopPoint) {
  int handle = LoadTone("resume.wav", 30, 2, 22050, 16, 440);
  ASSERT_GE(handle, 0);
  DWORD start = GetTickCount();
  ASSERT_EQ(PlaySoundHandle(handle, 3, 1), 0);
  Sleep(800);
  ASSERT_EQ(StopSoundHandle(handle), 0);
  int stopped = GetSoundPlayPosition(handle);
  DWORD played = GetTickCount() - start;
  EXPECT_GT(stopped, 500);
  // The mixer runs ahead of the wall clock by the device's queue.
  EXPECT_LE(stopped, static_cast<int>(played) + 1000);
  DWORD resumedAt = GetTickCount();
  ASSERT_EQ(PlaySoundHandle(handle, 3, 0), 0);
  Sleep(50);
  int resumed = GetSoundPlayPosition(handle);
  EXPECT_GE(resumed, stopped - 50);
  EXPECT_LE(resumed, stopped + static_cast<int>(GetTickCount() - resumedAt) + 400);
}

TEST_F(SoundPlay, BadFilesLogTheirLinesWithoutLeaks) {
  Bytes wave = PcmWave(1, 22050, 16, ToBytes(Tone16(2000, 1, 22050, 440, 8000)));
  std::string garbage = WriteWave("garbage.wav", test_support::RandomBytes(3000, 5));
  std::string truncated = WriteWave("truncated.wav", Bytes(wave.begin(), wave.begin() + 36));
  int before = GetAllocCount();
  EXPECT_EQ(LoadSoundFile(garbage.c_str(), 3, -1), -1);
  EXPECT_EQ(LoadSoundFile(truncated.c_str(), 3, -1), -1);
  EXPECT_EQ(LoadSoundFile((folder_ + "\\missing.wav").c_str(), 3, -1), -1);
  EXPECT_EQ(GetAllocCount(), before);
  std::string text = log_->Text();
  EXPECT_NE(text.find("音声ファイルのＰＣＭへの変換に失敗しました"), std::string::npos) << text;
  EXPECT_NE(text.find("右記の音声ファイルのロードに失敗しました_2：" + garbage), std::string::npos);
  EXPECT_NE(text.find("右記の音声ファイルのロードに失敗しました_2：" + truncated), std::string::npos);
  EXPECT_NE(text.find("右記のファイルのオープンに失敗しました："), std::string::npos);
  EXPECT_NE(text.find("右記の音声ファイルのロードに失敗しました_1："), std::string::npos);
  EXPECT_EQ(HandleManagers[HANDLETYPE_SOUND].count, 0);
}

TEST_F(SoundPlay, MonoSixteenBitPlaysThroughAStereoVoice) {
  if (GetSoundOutputKind() == SOUND_OUTPUT_DIRECTSOUND) GTEST_SKIP() << "XAudio2 only";
  int handle = LoadTone("mono.wav", 2, 1, 22050, 16, 440);
  ASSERT_GE(handle, 0);
  SoundBufferRecord* b = &GetSoundRecord(handle)->buffers[0];
  EXPECT_EQ(b->voiceChannels, 2);
  ASSERT_NE(b->wave->stereo, nullptr);
  const int16_t* mono = reinterpret_cast<const int16_t*>(b->wave->data);
  const int16_t* stereo = reinterpret_cast<const int16_t*>(b->wave->stereo);
  for (int i = 0; i < 4410; i++) {
    ASSERT_EQ(stereo[2 * i], mono[i]);
    ASSERT_EQ(stereo[2 * i + 1], mono[i]);
  }
  // A non-looping buffer stops itself and reads 0 afterwards.
  ASSERT_EQ(PlaySoundHandle(handle, 1, 1), 0);
  EXPECT_TRUE(WaitWhilePlaying(handle, 2000));
  EXPECT_EQ(b->playing, 0);
}

// ---------------------------------------------------------------------------
// Streams.

TEST_F(SoundPlay, StreamSourcesRefusedWithTheirMessages) {
  Bytes a = PcmWave(1, 22050, 16, ToBytes(Tone16(11025, 1, 22050, 440, 8000)));
  Bytes other = PcmWave(2, 22050, 16, ToBytes(Tone16(11025, 2, 22050, 440, 8000)));
  SoundLoadSettings settings;
  GetSoundLoadSettings(&settings);
  int handle = CreateSoundHandle(0);
  ASSERT_GE(handle, 0);
  for (int i = 0; i < 3; i++)
    ASSERT_EQ(AddStreamSoundMemory(&settings, a.data(), static_cast<int>(a.size()), 0, handle, 2, -1, 0), 0) << i;
  EXPECT_EQ(GetSoundTotalSamples(handle), 3 * 11025);
  EXPECT_EQ(AddStreamSoundMemory(&settings, a.data(), static_cast<int>(a.size()), 0, handle, 2, -1, 0), -1);
  EXPECT_TRUE(log_->Has("ストリーム風サウンドの制御データ領域がいっぱいです"));
  int second = CreateSoundHandle(0);
  ASSERT_EQ(AddStreamSoundMemory(&settings, a.data(), static_cast<int>(a.size()), 0, second, 0, -1, 0), 0);
  EXPECT_EQ(AddStreamSoundMemory(&settings, other.data(), static_cast<int>(other.size()), 0, second, 2, -1, 0), -1);
  EXPECT_TRUE(log_->Has("フォーマットの違う音声データは同時に使うことは出来ません"));
  EXPECT_EQ(DeleteHandle(handle), 0);
  EXPECT_EQ(DeleteHandle(second), 0);
}

TEST_F(SoundPlay, ShortStreamEndsOrLoops) {
  Bytes a = PcmWave(1, 22050, 16, ToBytes(Tone16(22050 * 3 / 10, 1, 22050, 770, 9000)));
  SoundLoadSettings settings;
  GetSoundLoadSettings(&settings);
  int handle = CreateSoundHandle(0);
  ASSERT_GE(handle, 0);
  ASSERT_EQ(AddStreamSoundMemory(&settings, a.data(), static_cast<int>(a.size()), 0, handle, 2, -1, 0), 0);
  ASSERT_EQ(PrepareStreamStart(handle, 0), 0);
  size_t before = CaptureFrames();
  ASSERT_EQ(PlaySoundHandle(handle, 1, 1), 0);
  EXPECT_EQ(IsSoundHandlePlaying(handle), 1);
  EXPECT_TRUE(WaitWhilePlaying(handle, 2000)) << "a non-looping stream stops after its end";
  std::vector<float> capture;
  int rate = 0;
  if (ReadCapture(&capture, &rate)) {
    EXPECT_GT(ToneScore(capture, before, rate, 770), 0.9);
  }
  ASSERT_EQ(PlaySoundHandle(handle, 3, 1), 0);
  Sleep(1200);
  EXPECT_EQ(IsSoundHandlePlaying(handle), 1) << "a looping stream goes on";
  int position = GetSoundPlayPosition(handle);
  EXPECT_GE(position, 0);
  EXPECT_LE(position, 900);
  EXPECT_EQ(StopSoundHandle(handle), 0);
  EXPECT_EQ(IsSoundHandlePlaying(handle), 0);
}

TEST_F(SoundPlay, StreamRepeatsLoopPointsAndSources) {
  SoundLoadSettings settings;
  GetSoundLoadSettings(&settings);
  // 0.2 s played twice (repeat count 1), then a second source of 0.2 s.
  Bytes a = PcmWave(1, 22050, 16, ToBytes(Tone16(4410, 1, 22050, 440, 8000)));
  Bytes b = PcmWave(1, 22050, 16, ToBytes(Tone16(4410, 1, 22050, 660, 8000)));
  int handle = CreateSoundHandle(0);
  ASSERT_EQ(AddStreamSoundMemory(&settings, a.data(), static_cast<int>(a.size()), 1, handle, 2, -1, 0), 0);
  ASSERT_EQ(AddStreamSoundMemory(&settings, b.data(), static_cast<int>(b.size()), 0, handle, 0, -1, 0), 0);
  EXPECT_EQ(GetSoundTotalSamples(handle), 8820);
  DWORD start = GetTickCount();
  ASSERT_EQ(PlaySoundHandle(handle, 1, 1), 0);
  ASSERT_TRUE(WaitWhilePlaying(handle, 3000));
  DWORD took = GetTickCount() - start;
  EXPECT_GE(took, 300u);
  EXPECT_LE(took, 1400u);
  // The data ended after 0.6 s of it (bytes into the one-second ring).
  EXPECT_EQ(GetSoundRecord(handle)->stream.endStart, 22050 * 2 * 6 / 10);

  // Endless repeat between loop points: the source never runs past its loop end.
  int looped = CreateSoundHandle(0);
  ASSERT_EQ(AddStreamSoundMemory(&settings, a.data(), static_cast<int>(a.size()), 255, looped, 2, -1, 0), 0);
  ASSERT_EQ(SetStreamSoundLoopSamples(looped, 1000, 3000), 0);
  ASSERT_EQ(PlaySoundHandle(looped, 1, 1), 0);
  SoundRecord* sound = GetSoundRecord(looped);
  for (int i = 0; i < 60; i++) {
    Sleep(10);
    ENTER_LOCK(&HandleManagers[HANDLETYPE_SOUND].lock);
    unsigned int taken = sound->stream.takenBytes;
    LeaveLock(&HandleManagers[HANDLETYPE_SOUND].lock);
    ASSERT_LE(taken, 3000u * 2) << i;
  }
  EXPECT_EQ(IsSoundHandlePlaying(looped), 1) << "repeat count 255 never ends";
  StopSoundHandle(looped);
}

// Ogg sources claiming 2^30 + 1000 frames each (as streams of some hours
// do): a stream's total is each claim whole (a 32-bit byte count wrapped it
// to 1000 frames), and a sum past an int stays at the largest int.
TEST_F(SoundPlay, StreamTotalsOfClaimsPastAnInt) {
  if (FixtureDir().empty()) GTEST_SKIP() << "no sound fixtures";
  const Bytes ogg = test_support::ReadFileBytes(FixturePath("tone.ogg"));
  SoundLoadSettings settings;
  GetSoundLoadSettings(&settings);
  const int64_t kClaim = 0x40000000LL + 1000;
  const int expected[] = {44100, static_cast<int>(kClaim + 44100), 0x7FFFFFFF};
  int handle = CreateSoundHandle(0);
  for (int sources = 1; sources <= 3; sources++) {
    // Each total counts the sources added before with their claims.
    ASSERT_EQ(AddStreamSoundMemory(&settings, ogg.data(), static_cast<int>(ogg.size()), 0, handle, 2, -1, 0), 0)
        << log_->Text();
    EXPECT_EQ(GetSoundTotalSamples(handle), expected[sources - 1]) << sources;
    ASSERT_TRUE(SetOggClaimedFrames(&GetSoundRecord(handle)->stream.sources[sources - 1].conversion, kClaim));
  }
  EXPECT_EQ(DeleteHandle(handle), 0);
}

// A stream resumes where it stopped, from the bytes taken of its source: a
// count past an int (read as a negative sample, which put the converter at
// the file's first byte and played the header) or past 32 bits lies past
// this source's data, so it has nothing more and ends.
TEST_F(SoundPlay, StreamResumesFromTakenBytesPastAnInt) {
  SoundLoadSettings settings;
  GetSoundLoadSettings(&settings);
  const Bytes wave = PcmWave(2, 22050, 16, ToBytes(Tone16(22050 * 2, 2, 22050, 440, 8000)));
  const struct {
    uint64_t taken;
    int ended;
  } rows[] = {{0x80000004u, 1}, {0xFFFFFFFCu, 1}, {0x100000008ull, 1}, {22050 * 4, 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.taken << " bytes taken");
    int handle = CreateSoundHandle(0);
    ASSERT_EQ(AddStreamSoundMemory(&settings, wave.data(), static_cast<int>(wave.size()), 0, handle, 2, -1, 0), 0);
    SoundRecord* sound = GetSoundRecord(handle);
    ENTER_LOCK(&HandleManagers[HANDLETYPE_SOUND].lock);
    sound->stream.takenBytes = row.taken;
    sound->stream.prepared = 0;
    LeaveLock(&HandleManagers[HANDLETYPE_SOUND].lock);
    ASSERT_EQ(PrepareStreamStart(handle, 0), 0);
    EXPECT_EQ(sound->stream.ended, row.ended);
    EXPECT_EQ(DeleteHandle(handle), 0);
  }
}

// Loop points in samples: a loop end whose byte offset passes an int still
// lies past the data, which plays whole (a wrapped offset of 0 or below
// gave the source nothing to play, and the endless loop ended at once).
TEST_F(SoundPlay, StreamLoopEndPastAnIntOfBytes) {
  SoundLoadSettings settings;
  GetSoundLoadSettings(&settings);
  const Bytes wave = PcmWave(2, 22050, 16, ToBytes(Tone16(22050 * 2, 2, 22050, 440, 8000)));
  for (int loopEnd : {0x40000000, 0x20000000, 0x7FFFFFFF, 44100}) {
    SCOPED_TRACE(testing::Message() << "loop end " << loopEnd);
    int handle = CreateSoundHandle(0);
    ASSERT_EQ(AddStreamSoundMemory(&settings, wave.data(), static_cast<int>(wave.size()), 255, handle, 2, -1, 0), 0);
    ASSERT_EQ(SetStreamSoundLoopSamples(handle, 100, loopEnd), 0);
    ASSERT_EQ(PrepareStreamStart(handle, 0), 0);
    SoundRecord* sound = GetSoundRecord(handle);
    EXPECT_EQ(sound->stream.ended, 0);
    EXPECT_GT(sound->stream.takenBytes, 22050u * 4 / 2);
    EXPECT_EQ(DeleteHandle(handle), 0);
  }
}

TEST_F(SoundPlay, StreamsShareABuffer) {
  SoundLoadSettings settings;
  GetSoundLoadSettings(&settings);
  Bytes a = PcmWave(2, 22050, 16, ToBytes(Tone16(22050 * 2, 2, 22050, 440, 8000)));
  Bytes mono = PcmWave(1, 22050, 16, ToBytes(Tone16(22050, 1, 22050, 440, 8000)));
  int owner = CreateSoundHandle(0);
  ASSERT_EQ(AddStreamSoundMemory(&settings, a.data(), static_cast<int>(a.size()), 0, owner, 2, -1, 0), 0);
  int sharer = CreateSoundHandle(0);
  ASSERT_EQ(AddStreamSoundMemory(&settings, a.data(), static_cast<int>(a.size()), 0, sharer, 2, owner, 0), 0);
  EXPECT_EQ(GetSoundRecord(sharer)->stream.sharedWith, owner);
  EXPECT_EQ(GetSoundRecord(sharer)->buffers[0].present, 0);
  EXPECT_EQ(GetSoundRecord(owner)->stream.shareCount, 1);
  int other = CreateSoundHandle(0);  // another format gets its own buffer
  ASSERT_EQ(AddStreamSoundMemory(&settings, mono.data(), static_cast<int>(mono.size()), 0, other, 2, owner, 0), 0);
  EXPECT_EQ(GetSoundRecord(other)->stream.sharedWith, -1);

  ASSERT_EQ(PlaySoundHandle(owner, 3, 1), 0);
  Sleep(200);
  ASSERT_EQ(PlaySoundHandle(sharer, 3, 1), 0);
  EXPECT_EQ(IsSoundHandlePlaying(sharer), 1);
  EXPECT_EQ(IsSoundHandlePlaying(owner), 0) << "the sharer took the buffer over";
  Sleep(1300);
  EXPECT_EQ(IsSoundHandlePlaying(sharer), 1);
  EXPECT_GT(GetSoundPlayPosition(sharer), 1000);
  ASSERT_EQ(DeleteHandle(sharer), 0);
  EXPECT_EQ(GetSoundRecord(owner)->stream.shareCount, 0);
  ASSERT_EQ(PlaySoundHandle(owner, 1, 1), 0);
  EXPECT_EQ(IsSoundHandlePlaying(owner), 1);

  // Deleting the owner while another shares its buffer waits for that one.
  int late = CreateSoundHandle(0);
  ASSERT_EQ(AddStreamSoundMemory(&settings, a.data(), static_cast<int>(a.size()), 0, late, 2, owner, 0), 0);
  ASSERT_EQ(PlaySoundHandle(late, 3, 1), 0);
  EXPECT_EQ(DeleteHandle(owner), 0);
  ASSERT_NE(GetSoundRecord(owner), nullptr) << "kept for its sharer";
  EXPECT_EQ(GetSoundRecord(owner)->stream.deleteWhenUnshared, 1);
  Sleep(300);
  EXPECT_EQ(IsSoundHandlePlaying(late), 1);
  EXPECT_EQ(DeleteHandle(late), 0);
  EXPECT_EQ(GetSoundRecord(owner), nullptr) << "gone with its last sharer";
}

TEST_F(SoundPlay, StreamsFromTheOpenFileAndFromItsImage) {
  std::string path = WriteWave("kinds.wav", PcmWave(2, 22050, 16, ToBytes(Tone16(22050 * 6, 2, 22050, 440, 8000))));
  int before = GetAllocCount();
  for (int kind : {1, 2}) {
    SoundLoadSettings settings;
    GetSoundLoadSettings(&settings);
    settings.loadMethod = kind;
    int handle = LoadSoundFileCore(&settings, path.c_str(), 3, -1, 0, 0);
    ASSERT_GE(handle, 0) << kind;
    SoundRecord* sound = GetSoundRecord(handle);
    EXPECT_EQ(sound->storage, 1);
    EXPECT_EQ(sound->stream.sources[0].closeWithSound, kind == 1 ? 1 : 0) << kind;
    EXPECT_EQ(GetSoundTotalTime(handle), 6000);
    ASSERT_EQ(PlaySoundHandle(handle, 1, 1), 0);
    Sleep(1200);
    EXPECT_EQ(IsSoundHandlePlaying(handle), 1) << kind;
    EXPECT_GT(GetSoundPlayPosition(handle), 800) << kind;
    EXPECT_EQ(DeleteHandle(handle), 0);
  }
  EXPECT_EQ(GetAllocCount(), before) << "sources, converters and files all released";
}

TEST_F(SoundPlay, LongFileStreamsAndLoops) {
  // 181 s of 8 kHz 8-bit mono: decoded whole it would pass 180 s.
  const int rate = 8000, seconds = 181;
  Bytes data(static_cast<size_t>(rate) * seconds);
  for (size_t i = 0; i < data.size(); i++)
    data[i] = static_cast<unsigned char>(128 + lround(60 * sin(2 * M_PI * 400 * static_cast<double>(i) / rate)));
  std::string path = WriteWave("long.wav", PcmWave(1, rate, 8, data));
  int handle = LoadSoundFile(path.c_str(), 3, -1);
  ASSERT_GE(handle, 0) << log_->Text();
  SoundRecord* sound = GetSoundRecord(handle);
  EXPECT_EQ(sound->storage, 1);
  EXPECT_EQ(GetSoundTotalTime(handle), seconds * 1000);
  size_t before = CaptureFrames();
  DWORD start = GetTickCount();
  ASSERT_EQ(PlaySoundHandle(handle, 3, 1), 0);
  Sleep(1500);  // the ring holds one second: it must have been refilled
  EXPECT_EQ(IsSoundHandlePlaying(handle), 1);
  int position = GetSoundPlayPosition(handle);
  EXPECT_GT(position, 1000);
  // Ahead of the wall clock by at most the device's queue: a position running
  // at twice the rate would pass this.
  EXPECT_LE(position, static_cast<int>(GetTickCount() - start) + 1200);
  StopSoundHandle(handle);
  Sleep(100);
  std::vector<float> capture;
  int captureRate = 0;
  if (ReadCapture(&capture, &captureRate)) {
    size_t where = 0;
    EXPECT_GT(ToneScore(capture, before + captureRate, captureRate, 400, &where), 0.8);
  }
  // Looping: the stream wraps from its last source back to the first.
  SeekSoundConversion(&sound->stream.sources[0].conversion, rate * seconds - rate / 2);
  sound->stream.takenBytes = static_cast<unsigned int>(rate * seconds - rate / 2);
  sound->stream.prepared = 0;
  ASSERT_EQ(PlaySoundHandle(handle, 3, 0), 0);
  Sleep(1200);
  EXPECT_EQ(IsSoundHandlePlaying(handle), 1);
  EXPECT_LT(sound->stream.takenBytes, static_cast<unsigned int>(rate * 3));
}

TEST_F(SoundPlay, LengthLimitAndBufferCounts) {
  // Exactly 180 s is decoded into memory.
  const int rate = 8000;
  Bytes data(static_cast<size_t>(rate) * 180, 128);
  int handle = LoadSoundFile(WriteWave("180.wav", PcmWave(1, rate, 8, data)).c_str(), 11, -1);
  ASSERT_GE(handle, 0);
  EXPECT_EQ(GetSoundRecord(handle)->storage, 0);
  EXPECT_EQ(GetSoundRecord(handle)->bufferCount, 10) << "11 buffers are cut to 10";
  EXPECT_EQ(GetSoundTotalTime(handle), 180000);
  DeleteHandle(handle);
  // Called directly, 11 buffers fail.
  Bytes small = PcmWave(1, 22050, 16, ToBytes(Tone16(1000, 1, 22050, 440, 5000)));
  SoundLoadSettings settings;
  GetSoundLoadSettings(&settings);
  int direct = CreateSoundHandle(0);
  EXPECT_EQ(CreateMemorySoundData(&settings, direct, small.data(), static_cast<int>(small.size()), 11, -1, 0), -1);
  EXPECT_EQ(CreateMemorySoundData(&settings, direct, small.data(), static_cast<int>(small.size()), 10, -1, 0), 0);
  DeleteHandle(direct);
}

// A load goes by the converter's length: a sound over 180 s streams with no
// whole decode, its converters producing no more than the stream's first
// fill (three quarters of a second, taken in whole blocks of the converter);
// one of 180 s is decoded whole. Decoding first produced every byte of the
// long ones before they became streams.
TEST_F(SoundPlay, LongSoundsStreamWithoutAWholeDecode) {
  if (FixtureDir().empty()) GTEST_SKIP() << "no sound fixtures";
  const int rate = 8000;
  const std::string wave = WriteWave("long200.wav", PcmWave(1, rate, 8, Bytes(static_cast<size_t>(rate) * 200, 128)));
  const std::string mp3 = WriteWave("long200.mp3", test_support::SilentMp3(8334));  // 200.016 s
  const struct {
    std::string path;
    int storage;
    int milliseconds;
  } rows[] = {
      {wave, 1, 200000},
      {mp3, 1, 200016},
      {FixturePath("long200.ogg"), 1, 200000},
      {FixturePath("long181.ogg"), 1, 181000},
      {FixturePath("long180.ogg"), 0, 180000},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    const int64_t before = GetConvertedSoundByteCount();
    const int handle = LoadSoundFile(row.path.c_str(), 3, -1);
    ASSERT_GE(handle, 0) << log_->Text();
    const int64_t converted = GetConvertedSoundByteCount() - before;
    SoundRecord* sound = GetSoundRecord(handle);
    EXPECT_EQ(sound->storage, row.storage);
    EXPECT_EQ(GetSoundTotalTime(handle), row.milliseconds);
    if (row.storage == 1) {
      const int64_t firstFill = static_cast<int64_t>(sound->format.nAvgBytesPerSec) * 192 / 256;
      EXPECT_GE(converted, firstFill - sound->format.nBlockAlign);
      EXPECT_LE(converted, firstFill + sound->stream.sources[0].conversion.blockSize);
    } else {
      EXPECT_EQ(converted, static_cast<int64_t>(sound->pcmSize));
    }
    EXPECT_EQ(DeleteHandle(handle), 0);
  }
}

TEST_F(SoundPlay, AsynchronousLoads) {
  ASSERT_EQ(InitASyncLoad(GetCurrentThreadId()), 0);
  ASSERT_EQ(StartASyncLoadThreads(4), 0);
  SoundLoadSettings settings;
  GetSoundLoadSettings(&settings);
  std::string path = WriteWave("async.wav", PcmWave(2, 22050, 16, ToBytes(Tone16(22050, 2, 22050, 440, 8000))));
  std::string missing = folder_ + "\\nothing.wav";
  int good = LoadSoundFileCore(&settings, path.c_str(), 3, -1, 1, 0);
  int bad = LoadSoundFileCore(&settings, missing.c_str(), 3, -1, 1, 0);
  ASSERT_GE(good, 0);
  ASSERT_GE(bad, 0) << "a handle comes back at once";
  for (int t = 0; t < 5000 && (IsHandleASyncLoading(good) || GetHandleRecord(bad)); t += 5) {
    ServeMainThreadRequests();
    Sleep(5);
  }
  EXPECT_EQ(GetSoundTotalSamples(good), 22050);
  EXPECT_EQ(PlaySoundHandle(good, 1, 1), 0);
  EXPECT_EQ(GetHandleRecord(bad), nullptr) << "the failed load deleted its handle";
  EXPECT_EQ(PlaySoundHandle(bad, 1, 1), -1);
  EXPECT_TRUE(log_->Has("右記のファイルのオープンに失敗しました：" + missing));
  EXPECT_TRUE(log_->Has("右記の音声ファイルのロードに失敗しました_1：" + missing));
  StopASyncLoadThreads();
  EndASyncLoad();
}

TEST(SoundArithmetic, ReverbFadeAcrossTheClockWrap) {
  const struct {
    int playing, state, start, now, active, stateAfter;
  } table[] = {
      {1, 1, 0, 100, 1, 1},                  // playing: active
      {0, 1, 0, 5000, 1, 2},                 // just stopped: fade begins now
      {0, 2, 1000, 3999, 1, 2},              // 2999 ms into the fade
      {0, 2, 1000, 4000, 0, 0},              // 3000 ms: over
      {0, 2, 0x7FFFFF00, 0x00000100, 1, 2},  // 512 ms across the 31-bit wrap
      {0, 2, 0x7FFFFF00, 0x00000C00, 0, 0},  // 3328 ms across the wrap
      {0, 0, 0, 0, 0, 0},                    // off
  };
  for (const auto& row : table) {
    int state = row.state, start = row.start;
    EXPECT_EQ(UpdateReverbFade(&state, &start, row.playing, row.now), row.active) << row.start << " " << row.now;
    EXPECT_EQ(state, row.stateAfter) << row.start << " " << row.now;
    if (row.state == 1 && !row.playing) {
      EXPECT_EQ(start, row.now);
    }
  }
}

TEST_F(SoundPlay, ReverbPresets) {
  SoundReverbParameters forest;
  if (GetSoundOutputKind() == SOUND_OUTPUT_DIRECTSOUND) {
    EXPECT_EQ(GetReverbPresetParameters(&forest, 0), -1);
    return;
  }
  EXPECT_EQ(GetReverbPresetParameters(nullptr, 29), 0);
  EXPECT_EQ(GetReverbPresetParameters(&forest, 30), -1);
  EXPECT_EQ(GetReverbPresetParameters(&forest, -1), -1);
  ASSERT_EQ(GetReverbPresetParameters(&forest, 0), 0);
  EXPECT_FLOAT_EQ(forest.wetDryMix, 100.0f);
  EXPECT_EQ(forest.reflectionsDelay, 162u);
  EXPECT_EQ(forest.reverbDelay, 84) << "88 ms is held below the 85 ms limit";
  EXPECT_EQ(forest.rearDelay, 5);
  EXPECT_EQ(forest.positionLeft, 6);
  EXPECT_EQ(forest.positionMatrixRight, 27);
  EXPECT_EQ(forest.earlyDiffusion, 11);
  EXPECT_EQ(forest.lateDiffusion, 11);
  EXPECT_EQ(forest.lowEQGain, 8);
  EXPECT_EQ(forest.highEQGain, 7);  // decay HF ratio 0.54
  EXPECT_EQ(forest.lowEQCutoff, 4);
  EXPECT_EQ(forest.highEQCutoff, 6);
  EXPECT_FLOAT_EQ(forest.roomFilterFreq, 5000.0f);
  EXPECT_FLOAT_EQ(forest.roomFilterMain, -10.0f);
  EXPECT_FLOAT_EQ(forest.roomFilterHF, -33.0f);
  EXPECT_FLOAT_EQ(forest.reflectionsGain, -25.6f);
  EXPECT_FLOAT_EQ(forest.reverbGain, -6.13f);
  EXPECT_FLOAT_EQ(forest.decayTime, 1.49f);
  EXPECT_FLOAT_EQ(forest.roomSize, 100.0f);
  SoundReverbParameters cave, paddedCell;
  ASSERT_EQ(GetReverbPresetParameters(&cave, 10), 0);
  EXPECT_EQ(cave.lowEQGain, 8);  // ratio 1.3: index 0
  EXPECT_EQ(cave.highEQGain, 8);
  EXPECT_FLOAT_EQ(cave.decayTime, 2.91f * 1.3f);
  ASSERT_EQ(GetReverbPresetParameters(&paddedCell, 3), 0);
  EXPECT_EQ(paddedCell.reflectionsDelay, 1u);
  // Every sound starts with Forest.
  int handle = LoadTone("reverb.wav", 1, 1, 22050, 16, 440);
  ASSERT_GE(handle, 0);
  EXPECT_EQ(memcmp(&GetSoundRecord(handle)->reverb, &forest, sizeof(forest)), 0);
}

// ---------------------------------------------------------------------------
// The sound thread.

TEST_F(SoundPlay, TerminateWaitsForTheSoundThread) {
  ASSERT_NE(SoundSystem.thread, nullptr);
  // A closed window leaves its quit message behind; the end still waits.
  HWND window = CreateWindowA("STATIC", "sound", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  if (window) DestroyWindow(window);
  PostQuitMessage(0);
  ASSERT_EQ(TerminateSound(), 0);
  EXPECT_EQ(SoundSystem.threadStop, 2);
  EXPECT_EQ(SoundSystem.thread, nullptr);
  EXPECT_EQ(TerminateSound(), -1);
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
  }
}

TEST_F(SoundPlay, OneProcessorRunsNoThread) {
  ASSERT_EQ(TerminateSound(), 0);
  SoundProcessorCountSource = []() { return 1; };
  ASSERT_EQ(InitializeSound(), 0);
  EXPECT_EQ(SoundSystem.thread, nullptr);
  // Streams are then fed by the upkeep calls of the message pump.
  Bytes a = PcmWave(1, 22050, 16, ToBytes(Tone16(22050 * 4, 1, 22050, 440, 8000)));
  SoundLoadSettings settings;
  GetSoundLoadSettings(&settings);
  int handle = CreateSoundHandle(0);
  ASSERT_EQ(AddStreamSoundMemory(&settings, a.data(), static_cast<int>(a.size()), 0, handle, 2, -1, 0), 0);
  ASSERT_EQ(PlaySoundHandle(handle, 1, 1), 0);
  DWORD begin = GetTickCount();
  while (GetTickCount() - begin < 1500) {
    ProcessAllStreamSounds();
    DeleteStoppedAutoDeleteSounds();
    UpdateSoundStopWaitList();
    Sleep(10);
  }
  EXPECT_EQ(IsSoundHandlePlaying(handle), 1);
  EXPECT_GT(GetSoundPlayPosition(handle), 1000);
  DWORD start = GetTickCount();
  ASSERT_EQ(TerminateSound(), 0);
  EXPECT_LT(GetTickCount() - start, 1000u);
}

// ---------------------------------------------------------------------------
// Pure arithmetic.

TEST(SoundArithmetic, DirectSoundVolumeAndPan) {
  const struct {
    int left, right, pan, volume, dsPan;
  } table[] = {
      {0, 0, 0, 0, 0},         {0, 0, -10000, 0, -10000},                                // right side silent
      {0, 0, 10000, 0, 10000}, {-2000, -2000, 0, -2000, 0}, {0, -5000, 0, 0, -5000},     // L 10000, R 5000
      {-5000, 0, 0, 0, 5000},  {0, 0, -2500, 0, -2500},     {-20000, 500, 0, 0, 10000},  // clamped to -10000 and 0
  };
  for (const auto& row : table) {
    int volume = 1, pan = 1;
    ComputeDirectSoundVolumePan(row.left, row.right, row.pan, &volume, &pan);
    EXPECT_EQ(volume, row.volume) << row.left << " " << row.right << " " << row.pan;
    EXPECT_EQ(pan, row.dsPan) << row.left << " " << row.right << " " << row.pan;
  }
}

TEST(SoundArithmetic, XAudio2Gains) {
  int volumes[8] = {0, -2000, -10000, 0, 0, 0, 0, 0};
  float gains[8];
  ComputeXAudio2ChannelGains(volumes, 0, 2, gains);
  EXPECT_FLOAT_EQ(gains[0], 1.0f);
  EXPECT_NEAR(gains[1], 0.1f, 1e-6);
  EXPECT_NEAR(gains[2], 1e-5f, 1e-9);
  int flat[8] = {0};
  ComputeXAudio2ChannelGains(flat, -4000, 2, gains);
  EXPECT_FLOAT_EQ(gains[0], 1.0f);
  EXPECT_NEAR(gains[1], 0.01f, 1e-6);
  ComputeXAudio2ChannelGains(flat, 2000, 2, gains);
  EXPECT_NEAR(gains[0], 0.1f, 1e-6);
  EXPECT_FLOAT_EQ(gains[1], 1.0f);
  ComputeXAudio2ChannelGains(flat, 2000, 6, gains);  // no pan past two channels
  EXPECT_FLOAT_EQ(gains[0], 1.0f);
}

TEST(SoundArithmetic, PositionsAcrossLargeSampleCounts) {
  const uint64_t big = (1ULL << 40) + 12345;
  EXPECT_EQ(SamplesToMilliseconds(big, 44100), big * 1000 / 44100);
  EXPECT_EQ(SamplesToMilliseconds(0xFFFFFFFFFFFFULL, 48000), 0xFFFFFFFFFFFFULL / 48);
  EXPECT_EQ(SamplesToMilliseconds(44100, 44100), 1000u);
  EXPECT_EQ(SamplesToMilliseconds(5, 0), 0u);
}

TEST(SoundArithmetic, StreamRefillAmounts) {
  const int bps = 88200, align = 4, ring = 88200;  // 16-bit stereo 22050 Hz, a one-second ring
  const struct {
    int playing, write, safe, cursor, expected;
  } table[] = {
      {0, -800, -1, 0, 66148},         // first fill: 0.75 s in whole blocks
      {0, 66148, 0, 0, 0},             // filled and not playing: nothing
      {1, 66148, 0, 0, 11024},         // 0.75 s ahead: one eighth of a second
      {1, 66148, 0, 40000, 7060},      // 151/512 s ahead: (192 - 151) / 512 s
      {1, 66148, 0, 66000, 33072},     // 148 bytes ahead: 192 / 512 s
      {1, 66148, 0, 70000, -1},        // past the write offset: refused
      {1, 10000, 76948, 5000, 28076},  // across the ring's wrap: 29/512 s ahead
      {1, 10000, 76948, 50000, -1},    // outside [safe, write) across the wrap
  };
  for (const auto& row : table) {
    EXPECT_EQ(ComputeStreamRefillBytes(row.playing, row.write, row.safe, row.cursor, ring, bps, align), row.expected)
        << row.write << " " << row.cursor;
  }
}

}  // namespace

namespace {

// A format-0 MIDI file: one track, a quarter note of middle C.
Bytes TinyMidi() {
  Bytes track = {0x00, 0x90, 0x3C, 0x40, 0x60, 0x80, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00};
  Bytes file = {'M', 'T', 'h',  'd', 0,   0,   0,   6, 0, 0, 0,
                1,   0,   0x60, 'M', 'T', 'r', 'k', 0, 0, 0, static_cast<unsigned char>(track.size())};
  for (unsigned char byte : track) file.push_back(byte);
  return file;
}

// MIDI through MCI. Wine's sequencer needs a MIDI output; the harness has
// none, so the play normally fails and the failure path is what is checked
// (a machine with an output checks the playing path instead).
TEST_F(SoundPlay, MidiMusicPlaysOrFailsCleanly) {
  EXPECT_EQ(IsMusicHandlePlaying(12345), -1);
  EXPECT_EQ(PlayMusicHandle(12345, 0), -1);
  EXPECT_EQ(LoadMusicMemory(nullptr, 10), -1);
  std::string path = WriteWave("tune.mid", TinyMidi());
  int before = GetAllocCount();
  int music = LoadMusicFile(path.c_str());
  ASSERT_NE(music, -1);
  EXPECT_EQ(IsMusicHandlePlaying(music), 0);
  int played = PlayMusicHandle(music, 1);
  if (played != 0) {
    EXPECT_NE(log_->Text().find("MCI"), std::string::npos) << log_->Text();
    EXPECT_EQ(IsMusicHandlePlaying(music), 0);
    EXPECT_EQ(SoundSystem.midi.tempFile, 0);  // the temporary file is gone
    EXPECT_EQ(SoundSystem.midi.deviceId, 0u);
  } else {
    std::string temp = SoundSystem.midi.tempPath;
    EXPECT_EQ(IsMusicHandlePlaying(music), 1);
    HandleMidiPlayEnd();  // looping: starts again
    EXPECT_EQ(IsMusicHandlePlaying(music), 1);
    EXPECT_EQ(StopMusicHandle(music), 0);
    EXPECT_EQ(IsMusicHandlePlaying(music), 0);
    EXPECT_EQ(GetFileAttributesA(temp.c_str()), INVALID_FILE_ATTRIBUTES);
    // Not looping: the end closes the device.
    ASSERT_EQ(PlayMusicHandle(music, 0), 0);
    HandleMidiPlayEnd();
    EXPECT_EQ(IsMusicHandlePlaying(music), 0);
    EXPECT_EQ(SoundSystem.midi.deviceId, 0u);
    StopMusicHandle(music);
  }
  EXPECT_EQ(DeleteHandle(music), 0);
  EXPECT_EQ(IsMusicHandlePlaying(music), -1);
  EXPECT_EQ(GetAllocCount(), before);
}

}  // namespace

namespace {

TEST_F(SoundPlay, SoftSoundSamplesReadBackClamped) {
  EXPECT_EQ(MakeSoftSound(3, 16, 44100, 10), -1);
  EXPECT_EQ(MakeSoftSound(2, 12, 44100, 10), -1);
  EXPECT_EQ(MakeSoftSound(2, 16, 44100, 0), -1);
  const struct {
    int channels, bits;
    int in1, in2, out1, out2;
  } rows[] = {
      {2, 16, 1000, -2000, 1000, -2000},
      {2, 16, 40000, -40000, 32767, -32768},
      {1, 16, -5, 77, -5, 0},
      {2, 8, 300, -4, 255, 0},
      {1, 8, 200, 9, 200, 0},
  };
  for (const auto& row : rows) {
    int handle = MakeSoftSound(row.channels, row.bits, 22050, 100);
    ASSERT_NE(handle, -1);
    EXPECT_EQ(GetSoftSoundSampleCount(handle), 100);
    int a = -1, b = -1;
    ASSERT_EQ(ReadSoftSoundSample(handle, 0, &a, &b), 0);
    EXPECT_EQ(a, row.bits == 8 ? 128 : 0);  // made silent
    ASSERT_EQ(WriteSoftSoundSample(handle, 99, row.in1, row.in2), 0);
    ASSERT_EQ(ReadSoftSoundSample(handle, 99, &a, &b), 0);
    EXPECT_EQ(a, row.out1) << row.channels << " " << row.bits;
    EXPECT_EQ(b, row.out2) << row.channels << " " << row.bits;
    EXPECT_EQ(WriteSoftSoundSample(handle, 100, 0, 0), -1);
    EXPECT_EQ(ReadSoftSoundSample(handle, -1, &a, &b), -1);
    EXPECT_EQ(StartSoftSoundPlayer(handle), -1);  // not a player
    EXPECT_EQ(DeleteHandle(handle), 0);
  }
}

TEST_F(SoundPlay, SoftSoundPlayerReachesTheOutput) {
  size_t before = CaptureFrames();
  const int rate = 44100, frames = rate / 2;
  int samples = MakeSoftSound(2, 16, rate, frames);
  ASSERT_NE(samples, -1);
  std::vector<int16_t> tone = Tone16(frames, 2, rate, 770, 12000);
  for (int i = 0; i < frames; i++) ASSERT_EQ(WriteSoftSoundSample(samples, i, tone[2 * i], tone[2 * i + 1]), 0);
  int player = MakeSoftSoundPlayer(2, 16, rate);
  ASSERT_NE(player, -1) << log_->Text();
  int mono = MakeSoftSound(1, 16, rate, 10);
  EXPECT_EQ(AddSoftSoundPlayerData(player, mono), -1);  // another format
  ASSERT_EQ(AddSoftSoundPlayerData(player, samples), 0);
  ASSERT_EQ(AddSoftSoundPlayerData(player, samples), 0);  // one second in all
  ASSERT_EQ(StartSoftSoundPlayer(player), 0);
  EXPECT_EQ(IsSoftSoundPlayerPlayedOut(player), 0);
  // Pausing stops it and resuming plays on.
  Sleep(200);
  EXPECT_EQ(PauseResumeAllSoftSoundPlayers(1), 0);
  EXPECT_EQ(IsSoftSoundPlayerPlayedOut(player), 0);
  Sleep(100);
  EXPECT_EQ(PauseResumeAllSoftSoundPlayers(0), 0);
  DWORD start = GetTickCount();
  const DWORD limit = 4000 * test_support::TimeScale();
  while (IsSoftSoundPlayerPlayedOut(player) != 1 && GetTickCount() - start < limit) Sleep(20);
  EXPECT_EQ(IsSoftSoundPlayerPlayedOut(player), 1);
  EXPECT_EQ(StopSoftSoundPlayer(player), 0);
  Sleep(150);
  std::vector<float> capture;
  int captureRate = 0;
  if (ReadCapture(&capture, &captureRate)) {
    EXPECT_GT(ToneScore(capture, before, captureRate, 770), 0.9);
  }
  EXPECT_EQ(DeleteHandle(player), 0);
  EXPECT_EQ(DeleteHandle(samples), 0);
  EXPECT_EQ(DeleteHandle(mono), 0);
}

}  // namespace

namespace {

// X3DAudio through the library's records: a mono source on the listener's
// right and one on the left give mirrored output matrices, the right one
// louder in the right channel.
TEST_F(SoundPlay, X3DAudioMatricesOfLeftAndRightMirror) {
  if (SoundSystem.X3DAudioCalculateFunc == nullptr) GTEST_SKIP() << "no X3DAudio in this run";
  ASSERT_GE(SoundSystem.channelCount, 2);
  ResetSound3DListener(&SoundSystem.listener);
  SoundBufferRecord b;
  memset(&b, 0, sizeof(b));
  InitPlayBuffer3D(&b, nullptr);
  const int outputs = SoundSystem.channelCount;
  float right[X3D_MATRIX_MAX], left[X3D_MATRIX_MAX];
  float doppler = 0;
  b.emitter.position = Vector3{3, 0, 1};
  ASSERT_EQ(ComputeX3DAudioMatrix(&b.emitter, 1, outputs, right, &doppler, nullptr), 0);
  EXPECT_NEAR(doppler, 1.0f, 1e-4f);  // nothing moves
  b.emitter.position = Vector3{-3, 0, 1};
  ASSERT_EQ(ComputeX3DAudioMatrix(&b.emitter, 1, outputs, left, nullptr, nullptr), 0);
  EXPECT_GT(right[1], right[0]);
  EXPECT_NEAR(right[0], left[1], 1e-4f);
  EXPECT_NEAR(right[1], left[0], 1e-4f);
  EXPECT_EQ(ComputeX3DAudioMatrix(&b.emitter, 9, outputs, left, nullptr, nullptr), -1);
}

// A 3-D sound on XAudio2: its buffers send to the mastering voice and to a
// reverb submix voice; after a move the two low-pass filters are
// 2 sin(pi/6 c) of X3DAudio's coefficients, the reverb send is the reverb
// level everywhere, and the reverb effect is on while the sound plays.
TEST_F(SoundPlay, ThreeDReverbSendAndLowPassFilters) {
  if (SoundSystem.X3DAudioCalculateFunc == nullptr) GTEST_SKIP() << "no X3DAudio in this run";
  // The formula by hand: c = 1 gives 1.0, c = 0.5 gives 2 sin(pi/12), c = 0 gives 0.
  EXPECT_NEAR(LowPassFrequencyFromCoefficient(1.0f), 1.0f, 1e-6f);
  EXPECT_NEAR(LowPassFrequencyFromCoefficient(0.5f), 0.51763809f, 1e-6f);
  EXPECT_NEAR(LowPassFrequencyFromCoefficient(0.0f), 0.0f, 1e-6f);
  ResetSound3DListener(&SoundSystem.listener);
  SoundLoadSettings settings;
  GetSoundLoadSettings(&settings);
  settings.is3D = 1;
  std::string path = WriteWave("three_d.wav", PcmWave(1, 22050, 16, ToBytes(Tone16(22050, 1, 22050, 440, 8000))));
  int handle = LoadSoundFileCore(&settings, path.c_str(), 1, -1, 0, 0);
  ASSERT_GE(handle, 0) << log_->Text();
  SoundBufferRecord* b = &GetSoundRecord(handle)->buffers[0];
  ASSERT_NE(b->voice, nullptr);
  ASSERT_NE(b->submix, nullptr) << "no reverb submix voice";
  Vector3 where = {4.0f, 0.0f, 3.0f};
  EXPECT_EQ(SetSoundHandle3DPosition(handle, &where), 0);
  ASSERT_EQ(PlaySoundHandle(handle, 3, 1), 0);  // looping
  EXPECT_EQ(b->reverbState, 1);
  BOOL on = FALSE;
  b->submix->GetEffectState(0, &on);
  EXPECT_TRUE(on);
  EXPECT_EQ(UpdatePlayBuffer3D(b), 0);  // not dirty: nothing
  b->emitter.dirty = 1;
  ASSERT_EQ(UpdatePlayBuffer3D(b), 0);
  float matrix[X3D_MATRIX_MAX], reverb = -1, lpfDirect = -1, lpfReverb = -1;
  ASSERT_EQ(ComputeX3DAudioMatrix(&b->emitter, b->voiceChannels, SoundSystem.channelCount, matrix, nullptr, &reverb,
                                  &lpfDirect, &lpfReverb),
            0);
  // By hand, at distance 5 of radius 14 (0.357 of the curve distance): the
  // default direct low-pass curve (0, 1), (1, 0.75); the default reverb
  // low-pass 0.75; the reverb curve (0, 0.5), (0.75, 1), (1, 0).
  const float t = 5.0f / 14.0f;
  EXPECT_NEAR(lpfDirect, 1.0f - 0.25f * t, 1e-5f);
  EXPECT_NEAR(lpfReverb, 0.75f, 1e-5f);
  EXPECT_NEAR(reverb, 0.5f + 0.5f * t / 0.75f, 1e-5f);
  IXAudio2MasteringVoice* master = SoundSystem.master28 ? SoundSystem.master28 : SoundSystem.master27;
  XAUDIO2_FILTER_PARAMETERS direct = {}, toReverb = {};
  b->voice->GetOutputFilterParameters(master, &direct);
  b->voice->GetOutputFilterParameters(b->submix, &toReverb);
  EXPECT_EQ(direct.Type, LowPassFilter);
  EXPECT_NEAR(direct.Frequency, 2.0f * sinf(3.14159265f / 6.0f * (1.0f - 0.25f * t)), 1e-5f);
  EXPECT_NEAR(direct.OneOverQ, 1.0f, 1e-6f);
  EXPECT_NEAR(toReverb.Frequency, 2.0f * sinf(3.14159265f / 6.0f * 0.75f), 1e-5f);
  EXPECT_NEAR(toReverb.OneOverQ, 1.0f, 1e-6f);
  float send[X3D_MATRIX_MAX] = {};
  const UINT32 channels = static_cast<UINT32>(b->voiceChannels);
  b->voice->GetOutputMatrix(b->submix, channels, channels, send);
  for (UINT32 i = 0; i < channels * channels; i++) EXPECT_NEAR(send[i], 0.5f + 0.5f * t / 0.75f, 1e-5f) << i;
  // Stopped without its reverb: the effect fades for 3000 ms on the
  // playing-3-D list, then is disabled and the sound leaves the list.
  SoundRecord* sound = GetSoundRecord(handle);
  EXPECT_EQ(sound->onPlaying3DList, 1);
  ASSERT_EQ(StopPlayBuffer(b, 0), 0);
  UpdateSoundStopWaitList();
  EXPECT_EQ(b->reverbState, 2);
  EXPECT_EQ(sound->onPlaying3DList, 1);
  b->submix->GetEffectState(0, &on);
  EXPECT_TRUE(on);
  b->reverbStartTime = (GetMillisecondCount() - 3001) & 0x7FFFFFFF;  // as if 3 s went by
  UpdateSoundStopWaitList();
  EXPECT_EQ(b->reverbState, 0);
  EXPECT_EQ(sound->onPlaying3DList, 0);
  b->submix->GetEffectState(0, &on);
  EXPECT_FALSE(on);
  // Stopping with the reverb turns the effect off at once.
  ASSERT_EQ(PlayPlayBuffer(b, 1), 0);
  ASSERT_EQ(StopPlayBuffer(b, 1), 0);
  b->submix->GetEffectState(0, &on);
  EXPECT_FALSE(on);
  EXPECT_EQ(DeleteHandle(handle), 0);
}

}  // namespace

namespace {

// DirectSound's volume and pan of a 3-D buffer by hand: both side gains
// times the 3-D volume, the side away from the source times 1 - |pan|, in
// hundredths of a decibel, then the left and right volumes as one volume
// and pan.
void ExpectedDirectSound3D(float volume3D, float pan3D, int* volume, int* pan) {
  double left = volume3D * (pan3D > 0 ? 1.0 - pan3D : 1.0);
  double right = volume3D * (pan3D < 0 ? 1.0 + pan3D : 1.0);
  int l = static_cast<int>(lround(2000.0 * log10(left))) + 10000;
  int r = static_cast<int>(lround(2000.0 * log10(right))) + 10000;
  *volume = (l > r ? l : r) - 10000;
  *pan = l > r ? 10000 * r / l - 10000 : (l < r ? 10000 - 10000 * l / r : 0);
}

// A 3-D sound as a program makes it through the public header: loaded
// while the 3-D flag is set, placed, given a radius, played. Each play
// buffer takes the sound's position (or the next play's) at its play; its
// level follows the listener: on DirectSound the distance, cone and pan
// arithmetic (a source at pan 0.8 about 14 dB softer on the far side), on
// XAudio2 X3DAudio's matrix for a mono voice.
TEST_F(SoundPlay, ThreeDSoundPlacedThroughTheHeader) {
  ResetSound3DListener(&SoundSystem.listener);
  const int plain = LoadTone("plain.wav", 10, 1, 22050, 16, 440, 1);
  ASSERT_NE(plain, -1) << log_->Text();
  Vector3 right = {4.0f, 0.0f, 3.0f}, left = {-4.0f, 0.0f, 3.0f}, ahead = {0.0f, 0.0f, 5.0f};
  EXPECT_EQ(SetSoundHandle3DPosition(plain, &right), -1);
  EXPECT_TRUE(log_->Has("３Ｄサウンドではないサウンドハンドルが渡されました")) << log_->Text();

  ASSERT_EQ(SetCreate3DSoundFlag(1), 0);
  const int handle = LoadTone("placed.wav", 10, 1, 22050, 16, 440, 2);
  ASSERT_EQ(SetCreate3DSoundFlag(0), 0);
  ASSERT_NE(handle, -1) << log_->Text();
  SoundRecord* sound = GetSoundRecord(handle);
  ASSERT_EQ(sound->is3D, 1);
  EXPECT_FLOAT_EQ(sound->radius3D, 14.0f);
  EXPECT_EQ(SoundSystem.sound3DHead.next->data, handle) << "on the 3-D sound list";
  EXPECT_EQ(SetSoundHandle3DRadius(handle, 0.0f), -1);
  EXPECT_EQ(SetSoundHandle3DPosition(handle, nullptr), -1);
  EXPECT_EQ(SetSoundHandle3DPosition(handle, &right), 0);
  EXPECT_EQ(SetSoundHandle3DRadius(handle, 10.0f), 0);
  Vector3 moving = {1.0f, 0.0f, 0.0f};
  EXPECT_EQ(SetSoundHandle3DVelocity(handle, &moving), 0);

  // Right, then left for one play only, then right again.
  const struct {
    const Vector3* next;
    float x;
    float pan;
  } plays[] = {{nullptr, 4.0f, 0.8f}, {&left, -4.0f, -0.8f}, {nullptr, 4.0f, 0.8f}};
  for (const auto& play : plays) {
    SCOPED_TRACE(play.x);
    if (play.next) {
      ASSERT_EQ(SetNextPlaySoundHandle3DPosition(handle, play.next), 0);
    }
    ASSERT_EQ(PlaySoundHandle(handle, 3, 1), 0);
    SoundBufferRecord* b = &sound->buffers[sound->currentBuffer];
    EXPECT_FLOAT_EQ(b->emitter.position.x, play.x);
    EXPECT_FLOAT_EQ(b->emitter.radius, 10.0f);
    EXPECT_FLOAT_EQ(b->emitter.velocity.x, 1.0f);
    if (b->dsBuffer != nullptr) {
      // Distance 5 of 10 straight inside the cone: 0.5, pan +-0.8.
      int volume = 1, pan = 1, expectedVolume = 0, expectedPan = 0;
      ExpectedDirectSound3D(0.5f, play.pan, &expectedVolume, &expectedPan);
      ASSERT_EQ(b->dsBuffer->GetVolume(reinterpret_cast<LONG*>(&volume)), DS_OK);
      ASSERT_EQ(b->dsBuffer->GetPan(reinterpret_cast<LONG*>(&pan)), DS_OK);
      EXPECT_EQ(volume, expectedVolume);
      EXPECT_EQ(pan, expectedPan);
      EXPECT_NEAR(abs(pan), 1488, 2) << "the far side about 14 dB down";
    } else {
      ASSERT_NE(b->voice, nullptr);
      EXPECT_EQ(b->voiceChannels, 1) << "a 3-D voice stays mono";
      // The sound's own level (0, unchanged) on every buffer: the distance is in the matrix.
      float gain = 0;
      b->voice->GetChannelVolumes(1, &gain);
      EXPECT_NEAR(gain, 1.0f, 1e-5f);
      if (SoundSystem.X3DAudioCalculateFunc == nullptr) continue;
      IXAudio2MasteringVoice* master = SoundSystem.master28 ? SoundSystem.master28 : SoundSystem.master27;
      const UINT32 outputs = static_cast<UINT32>(SoundSystem.channelCount);
      float got[X3D_MATRIX_MAX] = {}, expected[X3D_MATRIX_MAX];
      b->voice->GetOutputMatrix(master, 1, outputs, got);
      Sound3DEmitter e = {};
      e.position = Vector3{play.x, 0.0f, 3.0f};
      e.velocity = moving;
      e.radius = 10.0f;
      ASSERT_EQ(ComputeX3DAudioMatrix(&e, 1, static_cast<int>(outputs), expected, nullptr, nullptr), 0);
      for (UINT32 i = 0; i < outputs; i++) EXPECT_NEAR(got[i], expected[i], 1e-5f) << i;
      ASSERT_GE(outputs, 2u);
      EXPECT_EQ(got[1] > got[0], play.x > 0) << "louder on the source's side";
    }
  }
  EXPECT_FLOAT_EQ(sound->position3D.x, 4.0f) << "the kept position is unchanged";

  // Moved while it plays: the playing buffer follows at once.
  SoundBufferRecord* b = &sound->buffers[sound->currentBuffer];
  ASSERT_EQ(SetSoundHandle3DPosition(handle, &ahead), 0);
  EXPECT_NEAR(b->emitter.pan, 0.0f, 1e-6f);
  // X3DAudio's result is in the voice's matrix; the library's own arithmetic gives 0.5.
  const bool x3dAudio = b->dsBuffer == nullptr && SoundSystem.X3DAudioCalculateFunc != nullptr;
  EXPECT_NEAR(b->emitter.volume, x3dAudio ? 1.0f : 0.5f, 1e-6f);
  if (b->dsBuffer != nullptr) {
    int volume = 1, pan = 1;
    b->dsBuffer->GetVolume(reinterpret_cast<LONG*>(&volume));
    b->dsBuffer->GetPan(reinterpret_cast<LONG*>(&pan));
    EXPECT_EQ(volume, -602);
    EXPECT_EQ(pan, 0);
  }
  EXPECT_EQ(DeleteHandle(handle), 0);
  EXPECT_EQ(SoundSystem.sound3DHead.next->next, nullptr) << "the 3-D sound list is empty again";
  EXPECT_EQ(DeleteHandle(plain), 0);
}

}  // namespace
