// Sound start and end under Wine: the end completes an open capture file,
// and output mode 1 starts DirectSound through a DirectMusic performance,
// with its fall-back and failures, and plays music handles as segments.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <dmusici.h>

#include <memory>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "RaRadaraLog.h"
#include "RaRadaraSystem.h"
#include "RiDov.h"
#include "SoundFixtures.h"
#include "TestFiles.h"
#include "VeVirud.h"
#include "ZiDezaru.h"

using namespace sound_test;

namespace {

// Reads four bytes at `at` as a little-endian unsigned value, matching the RIFF fields checked
// below. The top byte is widened to uint32_t before its shift by 24, so a byte of 0x80 or more
// cannot shift into the sign bit of a promoted int. For example, bytes 0x96, 0x17, 0, 0 give
// 0x1796, which is 6038.
uint32_t U32(const Bytes& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// Fixture shared by the sound start and end tests. SetUp and TearDown bracket each test so that
// the global sound state these tests change (output mode, xaudio2Off, the CoCreateInstance hook)
// starts fresh every time.
class SoundEnd : public ::testing::Test {
 protected:
  // The log capture is made first so lines logged while the libraries load are caught. realCreate_
  // is read only after LoadSystemLibraries has filled CoCreateInstanceFunc, so tests that swap the
  // hook can put the platform one back.
  void SetUp() override {
    log_.reset(new test_support::LogCapture("sound_end"));
    LoadSystemLibraries();
    InitializeCom();
    LoadAcmLibrary();
    realCreate_ = SystemLibs.CoCreateInstanceFunc;
    folder_ = test_support::NewTempFolder("sound_end");
  }
  // Ends whatever the test left running. TerminateSound and WriteWaveFile return -1 when nothing
  // is up, and that result is ignored here. Restoring the create hook, mode XAudio2 and xaudio2Off
  // = 0 keeps a later test from starting in mode 1 or with a refusing create. The log capture is
  // dropped last so teardown lines still go to it.
  void TearDown() override {
    TerminateSound();
    WriteWaveFile();
    FreeAcmLibrary();
    SystemLibs.CoCreateInstanceFunc = realCreate_;
    SetSoundOutputMode(SOUND_OUTPUT_MODE_XAUDIO2);
    SoundSystem.xaudio2Off = 0;
    test_support::RemoveTree(folder_);
    log_.reset();
  }
  // A one-second tone loaded as a sound; the handle.
  int LoadTone() {
    // Writes 44100 stereo 16-bit frames at 44100 Hz (one second, 44100 x 4 = 176400 data bytes) as
    // a PCM wave in the temp folder and loads it. The result is the handle, or -1 when loading
    // fails, which callers assert against.
    std::string path = folder_ + "\\tone.wav";
    test_support::WriteFileBytes(path, PcmWave(2, 44100, 16, ToBytes(Tone16(44100, 2, 44100, 440, 9000))));
    return LoadSoundFile(path.c_str(), 1, -1);
  }

  // Recreated in every SetUp, so the Has checks only see lines from the current test.
  std::unique_ptr<test_support::LogCapture> log_;
  std::string folder_;
  // The platform CoCreateInstance pointer, kept to undo RefusingCreate and to seed RealCreate.
  decltype(SystemLibs.CoCreateInstanceFunc) realCreate_ = nullptr;
};

// 1500 stereo 16-bit frames are 1500 x 4 = 6000 data bytes behind a 46-byte header. That gives a
// RIFF size of 6046 - 8 = 6038 and a data size of 6000. TerminateSound alone must complete and
// close the capture.
TEST_F(SoundEnd, EndingSoundCompletesAnOpenCaptureFile) {
  ASSERT_EQ(InitializeSound(), 0) << log_->Text();
  const std::string path = folder_ + "\\capture.wav";
  ASSERT_EQ(OpenWaveCaptureFile(path.c_str()), 0);
  std::vector<int16_t> frames = Tone16(1500, 2, 44100, 440, 9000);
  ASSERT_EQ(AddWaveCaptureFrames(frames.data(), 1500), 0);

  ASSERT_EQ(TerminateSound(), 0);
  // The file is read before the WriteWaveFile call below, so its bytes are what the termination
  // wrote.
  Bytes b = test_support::ReadFileBytes(path);
  EXPECT_EQ(WriteWaveFile(), -1) << "the end closed the capture";
  // The 46 bytes are 12 for RIFF and WAVE, 8 + 18 for the fmt chunk, and 8 for the data chunk
  // header, which puts "data" at offset 38 and its size at 42.
  ASSERT_EQ(b.size(), 46u + 6000u);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
  EXPECT_EQ(U32(b, 4), b.size() - 8) << "RIFF size against the file";
  EXPECT_EQ(std::string(b.begin() + 38, b.begin() + 42), "data");
  EXPECT_EQ(U32(b, 42), b.size() - 46) << "data size against the samples written";
  EXPECT_EQ(ToSamples(Bytes(b.begin() + 46, b.end())), frames);
}

// Only modes 0 (XAudio2) and 1 (DirectMusic) are accepted, so 2 and -1 are refused. Any mode
// change is refused while sound is initialized, and the stored mode stays as it was; after
// termination the same call succeeds.
TEST_F(SoundEnd, OutputModeIsSetOnlyWhileSoundIsDown) {
  EXPECT_EQ(SetSoundOutputMode(2), -1);
  EXPECT_EQ(SetSoundOutputMode(-1), -1);
  ASSERT_EQ(InitializeSound(), 0) << log_->Text();
  EXPECT_EQ(SetSoundOutputMode(SOUND_OUTPUT_MODE_DIRECTMUSIC), -1);
  EXPECT_EQ(SoundSystem.outputMode, SOUND_OUTPUT_MODE_XAUDIO2);
  ASSERT_EQ(TerminateSound(), 0);
  EXPECT_EQ(SetSoundOutputMode(SOUND_OUTPUT_MODE_DIRECTMUSIC), 0);
}

// In mode 1 the start makes a DirectMusic loader and performance, and sounds go out through
// DirectSound. xaudio2Off becomes 1, and the log shows no XAudio2 attempt. Termination clears both
// pointers and leaves no output.
TEST_F(SoundEnd, DirectMusicModeMakesTheDirectSoundOutput) {
  ASSERT_EQ(SetSoundOutputMode(SOUND_OUTPUT_MODE_DIRECTMUSIC), 0);
  ASSERT_EQ(InitializeSound(), 0) << log_->Text();
  EXPECT_EQ(GetSoundOutputKind(), SOUND_OUTPUT_DIRECTSOUND);
  EXPECT_NE(SoundSystem.musicLoader, nullptr);
  EXPECT_NE(SoundSystem.musicPerformance, nullptr);
  EXPECT_EQ(SoundSystem.xaudio2Off, 1);
  // Each log expectation prints the full captured text when it fails.
  const std::string text = log_->Text();
  EXPECT_TRUE(log_->Has("DirectSound8 の初期化を行います")) << text;
  EXPECT_TRUE(log_->Has("Device0:")) << "the ports are listed\n" << text;
  EXPECT_TRUE(log_->Has("DirectSound の初期化は正常に終了しました")) << text;
  EXPECT_FALSE(log_->Has("XAudio2 の初期化を行います")) << "no XAudio2 attempt";

  // Sounds play on the performance's DirectSound.
  const int sound = LoadTone();
  ASSERT_NE(sound, -1) << log_->Text();
  // Right after the play call, the handle reports 1 for playing.
  ASSERT_EQ(PlaySoundHandle(sound, 1, 1), 0);
  EXPECT_EQ(IsSoundHandlePlaying(sound), 1);

  ASSERT_EQ(TerminateSound(), 0);
  EXPECT_EQ(SoundSystem.musicPerformance, nullptr);
  EXPECT_EQ(SoundSystem.musicLoader, nullptr);
  EXPECT_EQ(GetSoundOutputKind(), SOUND_OUTPUT_NONE);
}

// CoCreateInstance refusing one class.
const GUID* RefusedClass = nullptr;
// A file-scope pointer, because RefusingCreate must be a plain WINAPI function and cannot capture
// the fixture's realCreate_. The test assigns it before installing the hook.
HRESULT(WINAPI* RealCreate)(REFCLSID, IUnknown*, DWORD, REFIID, void**) = nullptr;
// For the one class RefusedClass points at, it clears *object and returns REGDB_E_CLASSNOTREG, as
// for an unregistered class. Every other class goes to RealCreate. Both pointers must be set
// before this is installed as CoCreateInstanceFunc.
HRESULT WINAPI RefusingCreate(REFCLSID classId, IUnknown* outer, DWORD context, REFIID interfaceId, void** object) {
  if (IsEqualGUID(classId, *RefusedClass)) {
    *object = nullptr;
    return REGDB_E_CLASSNOTREG;
  }
  return RealCreate(classId, outer, context, interfaceId, object);
}

// A refused loader makes the start fall back to plain DirectSound: it returns 0 and switches the
// mode to 0. A refused performance or DirectMusic object fails the start with -1, leaves
// initialized at 0, and makes TerminateSound return -1. In all three cases both music pointers end
// null and the allocation count returns to its value before the start.
TEST_F(SoundEnd, DirectMusicFailuresFallBackOrEndTheStart) {
  const struct {
    const GUID* refused;
    int result;
    const char* logged;
  } cases[] = {
      {&CLSID_DirectMusicLoader, 0, "前バージョンでの初期化処理に移ります"},
      {&CLSID_DirectMusicPerformance, -1, "DirectMusicPerformance オブジェクトの作成に失敗しました"},
      {&CLSID_DirectMusic, -1, "DirectMusic オブジェクトの取得に失敗しました"},
  };
  RealCreate = realCreate_;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logged);
    // Set on every pass, because the fall-back case leaves the mode at 0.
    ASSERT_EQ(SetSoundOutputMode(SOUND_OUTPUT_MODE_DIRECTMUSIC), 0);
    RefusedClass = c.refused;
    // The refusing hook is in place only around InitializeSound, so termination and the next case
    // use the real create.
    SystemLibs.CoCreateInstanceFunc = RefusingCreate;
    // Taken before the start, so every block the failed or fallen-back start made must be freed by
    // the end of the pass.
    const int blocks = GetAllocCount();
    EXPECT_EQ(InitializeSound(), c.result);
    SystemLibs.CoCreateInstanceFunc = realCreate_;
    EXPECT_TRUE(log_->Has(c.logged)) << log_->Text();
    EXPECT_EQ(SoundSystem.musicLoader, nullptr);
    EXPECT_EQ(SoundSystem.musicPerformance, nullptr);
    if (c.result == 0) {
      // The plain DirectSound start, in mode 0 from now on.
      EXPECT_EQ(GetSoundOutputKind(), SOUND_OUTPUT_DIRECTSOUND);
      EXPECT_EQ(SoundSystem.outputMode, SOUND_OUTPUT_MODE_XAUDIO2);
      EXPECT_NE(SoundSystem.primaryBuffer, nullptr);
      EXPECT_EQ(TerminateSound(), 0);
    } else {
      EXPECT_EQ(GetSoundOutputKind(), SOUND_OUTPUT_NONE) << "nothing left started";
      EXPECT_EQ(SoundSystem.initialized, 0);
      EXPECT_EQ(TerminateSound(), -1);
    }
    EXPECT_EQ(GetAllocCount(), blocks);
    // A mode-1 start sets xaudio2Off to 1, as the test above shows, so it is cleared before the
    // next case.
    SoundSystem.xaudio2Off = 0;
  }
}

// ---------------------------------------------------------------------------
// Music in output mode 1: the DirectMusic loader and performance faked (the
// platform here has no MIDI output), each call recorded.

class FakeSegment : public IDirectMusicSegment8 {
 public:
  // Starts at 1, as if the loader had just handed the segment out. AddRef and Release only count
  // and never free, because the segment is a member of FakeMusicLoader.
  LONG refs = 1;
  // An odd start value, so a later SetRepeats(0) is visible as a change.
  DWORD repeats = 12345;
  // Counts only the SetParam calls of type GUID_StandardMIDIFile; other types are accepted and
  // ignored.
  int midiParam = 0;
  // The last object passed to Download; unloadedFrom below likewise holds the last one passed to
  // Unload.
  IUnknown* downloadedTo = nullptr;
  IUnknown* unloadedFrom = nullptr;
  // Refuses every interface and clears *out.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE SetRepeats(DWORD count) override {
    repeats = count;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetParam(REFGUID type, DWORD, DWORD, MUSIC_TIME, void*) override {
    if (IsEqualGUID(type, GUID_StandardMIDIFile)) midiParam++;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Download(IUnknown* to) override {
    downloadedTo = to;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Unload(IUnknown* from) override {
    unloadedFrom = from;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetLength(MUSIC_TIME*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetLength(MUSIC_TIME) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetRepeats(DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDefaultResolution(DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetDefaultResolution(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTrack(REFGUID, DWORD, DWORD, IDirectMusicTrack**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTrackGroup(IDirectMusicTrack*, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE InsertTrack(IDirectMusicTrack*, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveTrack(IDirectMusicTrack*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE InitPlay(struct IDirectMusicSegmentState**, struct IDirectMusicPerformance*,
                                     DWORD) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetGraph(struct IDirectMusicGraph**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetGraph(struct IDirectMusicGraph*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE AddNotificationType(REFGUID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveNotificationType(REFGUID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetParam(REFGUID, DWORD, DWORD, MUSIC_TIME, MUSIC_TIME*, void*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Clone(MUSIC_TIME, MUSIC_TIME, IDirectMusicSegment**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetStartPoint(MUSIC_TIME) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetStartPoint(MUSIC_TIME*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetLoopPoints(MUSIC_TIME, MUSIC_TIME) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetLoopPoints(MUSIC_TIME*, MUSIC_TIME*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetPChannelsUsed(DWORD, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetTrackConfig(REFGUID, DWORD, DWORD, DWORD, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetAudioPathConfig(IUnknown**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Compose(MUSIC_TIME, IDirectMusicSegment*, IDirectMusicSegment*,
                                    IDirectMusicSegment**) override {
    return E_NOTIMPL;
  }
};

// Hands out its single embedded FakeSegment on each accepted GetObject, resetting its count to 1
// each time. AddRef and Release return a constant, because the loader lives on the test's stack.
class FakeMusicLoader : public IDirectMusicLoader8 {
 public:
  FakeSegment segment;
  // Counts every GetObject call, refused ones included.
  int gets = 0;
  // When true, every GetObject fails with DMUS_E_LOADER_FAILEDCREATE.
  bool refuse = false;
  // A copy of the description from the last GetObject call, so the test can check its class and
  // flags.
  DMUS_OBJECTDESC asked = {};
  // The bytes the last accepted request pointed at, copied from pbMemData for llMemLength bytes.
  Bytes memory;
  IUnknown* releasedByUnknown = nullptr;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  // Counts the call, clears *out and copies the description before deciding anything. It refuses
  // when `refuse` is set or the interface is not IID_IDirectMusicSegment8. Otherwise it copies the
  // memory data, resets the segment's count and returns the segment.
  HRESULT STDMETHODCALLTYPE GetObject(LPDMUS_OBJECTDESC description, REFIID interfaceId, LPVOID* out) override {
    gets++;
    *out = nullptr;
    asked = *description;
    if (refuse || !IsEqualGUID(interfaceId, IID_IDirectMusicSegment8)) return DMUS_E_LOADER_FAILEDCREATE;
    memory.assign(description->pbMemData, description->pbMemData + description->llMemLength);
    segment.refs = 1;
    *out = static_cast<IDirectMusicSegment8*>(&segment);
    return S_OK;
  }
  // Only records which object was given back.
  HRESULT STDMETHODCALLTYPE ReleaseObjectByUnknown(IUnknown* object) override {
    releasedByUnknown = object;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetObject(LPDMUS_OBJECTDESC) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetSearchDirectory(REFGUID, WCHAR*, WINBOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ScanDirectory(REFGUID, WCHAR*, WCHAR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CacheObject(IDirectMusicObject*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ReleaseObject(IDirectMusicObject*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ClearCache(REFGUID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnableCache(REFGUID, WINBOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumObject(REFGUID, DWORD, LPDMUS_OBJECTDESC) override { return E_NOTIMPL; }
  void STDMETHODCALLTYPE CollectGarbage() override {}
  HRESULT STDMETHODCALLTYPE LoadObjectFromFile(REFGUID, REFIID, WCHAR*, void**) override { return E_NOTIMPL; }
};

// Records the last segment played and stopped and counts the plays. IsPlaying answers from
// segmentPlays: S_OK when true, S_FALSE otherwise. AddRef and Release return a constant, as for
// the loader.
class FakeMusicPerformance : public IDirectMusicPerformance8 {
 public:
  IUnknown* played = nullptr;
  IDirectMusicSegment* stopped = nullptr;
  int plays = 0;
  // Set by the test before each update, to stand for what the performance currently reports.
  bool segmentPlays = false;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  // Keeps the source and counts the call; every other argument is ignored.
  HRESULT STDMETHODCALLTYPE PlaySegmentEx(IUnknown* source, WCHAR*, IUnknown*, DWORD, __int64,
                                          IDirectMusicSegmentState**, IUnknown*, IUnknown*) override {
    played = source;
    plays++;
    return S_OK;
  }
  // Keeps only the segment passed in.
  HRESULT STDMETHODCALLTYPE Stop(IDirectMusicSegment* segment, IDirectMusicSegmentState*, MUSIC_TIME, DWORD) override {
    stopped = segment;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsPlaying(IDirectMusicSegment*, IDirectMusicSegmentState*) override {
    return segmentPlays ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Init(IDirectMusic**, LPDIRECTSOUND, HWND) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE PlaySegment(IDirectMusicSegment*, DWORD, __int64, IDirectMusicSegmentState**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetSegmentState(IDirectMusicSegmentState**, MUSIC_TIME) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetPrepareTime(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetPrepareTime(DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetBumperLength(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetBumperLength(DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SendPMsg(DMUS_PMSG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE MusicToReferenceTime(MUSIC_TIME, REFERENCE_TIME*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ReferenceToMusicTime(REFERENCE_TIME, MUSIC_TIME*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME*, MUSIC_TIME*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE AllocPMsg(ULONG, DMUS_PMSG**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE FreePMsg(DMUS_PMSG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetGraph(struct IDirectMusicGraph**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetGraph(struct IDirectMusicGraph*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetNotificationHandle(HANDLE, REFERENCE_TIME) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetNotificationPMsg(DMUS_NOTIFICATION_PMSG**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE AddNotificationType(REFGUID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveNotificationType(REFGUID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE AddPort(IDirectMusicPort*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemovePort(IDirectMusicPort*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE AssignPChannelBlock(DWORD, IDirectMusicPort*, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE AssignPChannel(DWORD, IDirectMusicPort*, DWORD, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE PChannelInfo(DWORD, IDirectMusicPort**, DWORD*, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DownloadInstrument(IDirectMusicInstrument*, DWORD, IDirectMusicDownloadedInstrument**,
                                               DMUS_NOTERANGE*, DWORD, IDirectMusicPort**, DWORD*, DWORD*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Invalidate(MUSIC_TIME, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetParam(REFGUID, DWORD, DWORD, MUSIC_TIME, MUSIC_TIME*, void*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetParam(REFGUID, DWORD, DWORD, MUSIC_TIME, void*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetGlobalParam(REFGUID, void*, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetGlobalParam(REFGUID, void*, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetLatencyTime(REFERENCE_TIME*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetQueueTime(REFERENCE_TIME*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE AdjustTime(REFERENCE_TIME) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CloseDown() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetResolvedTime(REFERENCE_TIME, REFERENCE_TIME*, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE MIDIToMusic(BYTE, DMUS_CHORD_KEY*, BYTE, BYTE, WORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE MusicToMIDI(WORD, DMUS_CHORD_KEY*, BYTE, BYTE, BYTE*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE TimeToRhythm(MUSIC_TIME, DMUS_TIMESIGNATURE*, WORD*, BYTE*, BYTE*, short*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE RhythmToTime(WORD, BYTE, BYTE, short, DMUS_TIMESIGNATURE*, MUSIC_TIME*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE InitAudio(IDirectMusic**, IDirectSound**, HWND, DWORD, DWORD, DWORD,
                                      DMUS_AUDIOPARAMS*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE StopEx(IUnknown*, __int64, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ClonePMsg(DMUS_PMSG*, DMUS_PMSG**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateAudioPath(IUnknown*, WINBOOL, IDirectMusicAudioPath**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateStandardAudioPath(DWORD, DWORD, WINBOOL, IDirectMusicAudioPath**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetDefaultAudioPath(IDirectMusicAudioPath*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDefaultAudioPath(IDirectMusicAudioPath**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetParamEx(REFGUID, DWORD, DWORD, DWORD, MUSIC_TIME, MUSIC_TIME*, void*) override {
    return E_NOTIMPL;
  }
};

// First runs the platform's own loader and performance, then swaps in the fakes to check each call
// the music code makes. The real pointers are put back before TerminateSound, so termination
// releases what InitializeSound made and not the stack fakes.
TEST_F(SoundEnd, MusicPlaysAsADirectMusicSegmentInModeOne) {
  ASSERT_EQ(SetSoundOutputMode(SOUND_OUTPUT_MODE_DIRECTMUSIC), 0);
  ASSERT_EQ(InitializeSound(), 0) << log_->Text();
  IDirectMusicLoader8* realLoader = SoundSystem.musicLoader;
  IDirectMusicPerformance8* realPerformance = SoundSystem.musicPerformance;
  ASSERT_NE(realPerformance, nullptr);
  // One note on channel 1 in a format-0 file.
  const Bytes midi = {'M', 'T', 'h', 'd', 0,  0,    0,    6,    0,    0,    0,    1,    0,    0x60, 'M',  'T',  'r',
                      'k', 0,   0,   0,   12, 0x00, 0x90, 0x3C, 0x40, 0x60, 0x80, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00};
  {
    // The platform's own loader and performance: a segment, or a refusal
    // with its log line; nothing is left behind either way.
    const int before = GetAllocCount();
    // Either result is accepted. A refusal must log its line, and a segment must play, stop and
    // delete; in both cases the allocation count must come back.
    const int real = LoadMusicMemory(midi.data(), static_cast<int>(midi.size()));
    if (real == -1) {
      EXPECT_TRUE(log_->Has("DirectMusic セグメント")) << log_->Text();
    } else {
      // Wine's performance takes the segment its loader made and plays it.
      EXPECT_EQ(PlayMusicHandle(real, 0), 0) << log_->Text();
      EXPECT_EQ(StopMusicHandle(real), 0);
      EXPECT_EQ(IsMusicHandlePlaying(real), 0);
      EXPECT_EQ(DeleteHandle(real), 0);
    }
    EXPECT_EQ(GetAllocCount(), before);
  }
  // Stack objects wired into the global SoundSystem; they must be unhooked at the end of the test,
  // before they go out of scope.
  FakeMusicLoader loader;
  FakeMusicPerformance performance;
  SoundSystem.musicLoader = &loader;
  SoundSystem.musicPerformance = &performance;
  FakeSegment* segment = &loader.segment;
  // The baseline is taken after the swap, so the load, plays, deletion and refused load below must
  // net to zero blocks.
  const int blocks = GetAllocCount();

  // Loading makes a segment of the data in memory, downloaded to the performance.
  const int music = LoadMusicMemory(midi.data(), static_cast<int>(midi.size()));
  ASSERT_NE(music, -1) << log_->Text();
  EXPECT_EQ(loader.gets, 1);
  // Both flags are required under the mask, so other flags in dwValidData are allowed.
  EXPECT_TRUE(IsEqualGUID(loader.asked.guidClass, CLSID_DirectMusicSegment));
  EXPECT_EQ(loader.asked.dwValidData & (DMUS_OBJ_CLASS | DMUS_OBJ_MEMORY), DWORD(DMUS_OBJ_CLASS | DMUS_OBJ_MEMORY));
  EXPECT_EQ(loader.memory, midi);
  EXPECT_EQ(segment->midiParam, 1);
  EXPECT_EQ(segment->downloadedTo, static_cast<IUnknown*>(&performance));
  // A freshly loaded handle is not playing.
  EXPECT_EQ(IsMusicHandlePlaying(music), 0);

  // Played looping; the pump's update keeps it playing until the performance
  // has been seen playing it and then reports its end.
  ASSERT_EQ(PlayMusicHandle(music, 1), 0);
  EXPECT_EQ(performance.played, static_cast<IUnknown*>(segment));
  EXPECT_EQ(segment->repeats, DWORD(DMUS_SEG_REPEAT_INFINITE));
  EXPECT_EQ(SoundSystem.midi.deviceId, 0u) << "no MCI device";
  // The handle reports 1 until the performance has been seen playing it. Trace: false keeps 1 (not
  // seen yet), true and true keep 1, false then ends it at 0, and a later true does not revive it.
  const struct {
    bool plays;
    int playing;
  } updates[] = {{false, 1}, {true, 1}, {true, 1}, {false, 0}, {true, 0}};
  for (const auto& u : updates) {
    performance.segmentPlays = u.plays;
    EXPECT_EQ(UpdateMusicPlayStates(), 0);
    EXPECT_EQ(IsMusicHandlePlaying(music), u.playing) << u.plays;
  }

  // Played once, then stopped through the performance.
  ASSERT_EQ(PlayMusicHandle(music, 0), 0);
  EXPECT_EQ(segment->repeats, 0u);
  EXPECT_EQ(IsMusicHandlePlaying(music), 1);
  ASSERT_EQ(StopMusicHandle(music), 0);
  EXPECT_EQ(performance.stopped, static_cast<IDirectMusicSegment*>(segment));
  EXPECT_EQ(IsMusicHandlePlaying(music), 0);

  // The library's own music held as a sound handle: the music calls answer
  // for it, and the stop deletes it.
  const int sound = LoadTone();
  ASSERT_NE(sound, -1) << log_->Text();
  ASSERT_EQ(PlaySoundHandle(sound, 3, 1), 0);
  SoundSystem.libraryMusicHandle = sound;
  SoundSystem.libraryMusicKind = 1;
  EXPECT_EQ(IsMusicHandlePlaying(music), 1);
  performance.stopped = nullptr;
  EXPECT_EQ(StopMusicHandle(music), 0);
  EXPECT_EQ(IsSoundHandlePlaying(sound), -1) << "deleted";
  EXPECT_EQ(SoundSystem.libraryMusicHandle, -1);
  EXPECT_EQ(performance.stopped, nullptr);

  // The library's own music as a music handle: stopped, deleted, and its
  // segment unloaded and given back to the loader.
  EXPECT_EQ(StopLibraryMusic(), 0) << "nothing to stop";
  ASSERT_EQ(PlayMusicHandle(music, 1), 0);
  SoundSystem.libraryMusicHandle = music;
  // Kind 0 marks the library music as a music handle.
  SoundSystem.libraryMusicKind = 0;
  // Stops it through the performance, deletes the handle, unloads the segment from the performance
  // and gives it back to the loader. The count falling from 1 to 0 shows exactly one net Release.
  EXPECT_EQ(StopLibraryMusic(), 0);
  EXPECT_EQ(performance.stopped, static_cast<IDirectMusicSegment*>(segment));
  EXPECT_EQ(IsMusicHandlePlaying(music), -1) << "deleted";
  EXPECT_EQ(segment->unloadedFrom, static_cast<IUnknown*>(&performance));
  EXPECT_EQ(loader.releasedByUnknown, static_cast<IUnknown*>(segment));
  EXPECT_EQ(segment->refs, 0);

  // A loader that cannot make the segment refuses the load.
  loader.refuse = true;
  // The refused GetObject makes the load return -1 with its log line and no handle, and the block
  // count is back at the baseline.
  EXPECT_EQ(LoadMusicMemory(midi.data(), static_cast<int>(midi.size())), -1);
  EXPECT_TRUE(log_->Has("DirectMusic セグメントの作成に失敗しました")) << log_->Text();
  EXPECT_EQ(GetAllocCount(), blocks);

  // Restored before termination, which works on whatever these pointers hold.
  SoundSystem.musicLoader = realLoader;
  SoundSystem.musicPerformance = realPerformance;
  EXPECT_EQ(TerminateSound(), 0);
}

// Through the public calls: the mode set before start-up is the one the
// library's start-up uses, and its shut-down ends the performance.
TEST(SoundOutputModeInLibrary, StartUpUsesTheModeSetBefore) {
  test_support::LogCapture log("sound_end_library");
  ChangeWindowMode(1);
  SetScreenMode(640, 480, 32, 60);
  SetAlwaysRunFlag(1);
  // Set before LibraryStartUp, which starts sound in that mode. While sound runs, a mode change is
  // refused.
  ASSERT_EQ(SetSoundOutputMode(1), 0);
  ASSERT_EQ(LibraryStartUp(), 0) << log.Text();
  EXPECT_EQ(GetSoundOutputKind(), SOUND_OUTPUT_DIRECTSOUND);
  EXPECT_NE(SoundSystem.musicPerformance, nullptr) << log.Text();
  EXPECT_EQ(SetSoundOutputMode(0), -1) << "not while sound runs";
  EXPECT_EQ(LibraryShutDown(), 0);
  EXPECT_EQ(SoundSystem.musicPerformance, nullptr);
  EXPECT_EQ(SoundSystem.musicLoader, nullptr);
  EXPECT_EQ(GetSoundOutputKind(), SOUND_OUTPUT_NONE);
  // Shutdown leaves mode 1 stored, so this call puts mode 0 back for later tests and ignores its
  // result. xaudio2Off is cleared because the mode-1 start set it.
  SetSoundOutputMode(0);
  SoundSystem.xaudio2Off = 0;
}

}  // namespace
