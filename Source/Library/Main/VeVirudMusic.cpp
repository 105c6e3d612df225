// Music handles (type 5): MIDI data kept in the record and played through
// the MCI sequencer from a temporary file; the end notification restarts a
// looping piece or closes the device. In output mode 1 the data becomes a
// DirectMusic segment downloaded to the performance, which plays it; the
// message pump follows its play state.
// Threads: main thread (MCI notifications arrive at the main window).
// Platform: mciSendCommandA (MCI_OPEN, MCI_PLAY, MCI_CLOSE), GetTempPathA,
// GetTempFileNameA, CreateFileA, WriteFile, DeleteFileA; the DirectMusic
// loader (GetObject from memory, ReleaseObjectByUnknown), segment (SetParam,
// SetRepeats, Download, Unload) and performance (PlaySegmentEx, Stop,
// IsPlaying).
#include <windows.h>
#include <mmsystem.h>
#include <dmusici.h>
#include <string.h>

#include "RaRadara.h"
#include "RaRadaraLog.h"
#include "VeVirud.h"
#include "ZiDezaru.h"

namespace {

const char LOG_MUSIC_ALLOC[] = "ミュージックデータを格納するメモリの確保に失敗しました";
const char LOG_MIDI_TEMP[] = "MIDI再生用の一時ファイルの作成に失敗しました";
const char LOG_MIDI_OPEN[] = "MCIシーケンサーのオープンに失敗しました (エラー %u)";
const char LOG_MIDI_PLAY[] = "MIDIの再生に失敗しました (エラー %u)";
const char LOG_SEGMENT_LOAD[] = "DirectMusic セグメントの作成に失敗しました (エラー %x)";
const char LOG_SEGMENT_DOWNLOAD[] = "DirectMusic セグメントの楽器のダウンロードに失敗しました (エラー %x)";
const char LOG_SEGMENT_PLAY[] = "DirectMusic セグメントの再生に失敗しました (エラー %x)";

enum { MUSIC_MARK = 255, STOP_PUMP_PASSES = 5 };

MusicRecord* GetMusicRecord(int handle) {
  if (!HandleManagers[HANDLETYPE_MUSIC].initialized) return nullptr;
  return reinterpret_cast<MusicRecord*>(GetHandleRecordOfType(handle, HANDLETYPE_MUSIC));
}

void DeleteTempMidiFile() {
  MidiPlayState* m = &SoundSystem.midi;
  if (!m->tempFile) return;
  DeleteFileA(m->tempPath);
  m->tempFile = 0;
  m->tempPath[0] = '\0';
}

int WriteTempMidiFile(const MusicRecord* music) {
  MidiPlayState* m = &SoundSystem.midi;
  char folder[MAX_PATH];
  DWORD length = GetTempPathA(sizeof(folder), folder);
  if (length == 0 || length >= sizeof(folder) || GetTempFileNameA(folder, "mid", 0, m->tempPath) == 0) return -1;
  m->tempFile = 1;
  HANDLE file = CreateFileA(m->tempPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    DeleteTempMidiFile();
    return -1;
  }
  DWORD written = 0;
  BOOL ok = WriteFile(file, music->midiData, music->midiSize, &written, nullptr);
  CloseHandle(file);
  if (!ok || written != music->midiSize) {
    DeleteTempMidiFile();
    return -1;
  }
  return 0;
}

MCIERROR PlayFromStart() {
  MCI_PLAY_PARMS play;
  memset(&play, 0, sizeof(play));
  play.dwCallback = reinterpret_cast<DWORD_PTR>(GetMainWindowHandle());
  play.dwFrom = 0;
  return mciSendCommandA(SoundSystem.midi.deviceId, MCI_PLAY, MCI_NOTIFY | MCI_FROM,
                         reinterpret_cast<DWORD_PTR>(&play));
}

void CloseMidiDevice() {
  MidiPlayState* m = &SoundSystem.midi;
  if (m->deviceId != 0) mciSendCommandA(m->deviceId, MCI_CLOSE, 0, 0);
  m->deviceId = 0;
  m->playing = 0;
}

// The library's own music when it is held as a sound handle (kind 1).
int LibraryMusicSound() {
  return SoundSystem.libraryMusicHandle > 0 && SoundSystem.libraryMusicKind == 1 ? SoundSystem.libraryMusicHandle : -1;
}

// Output mode 1: the MIDI data as a segment of the loader, with its
// instruments downloaded to the performance. 0, or -1 with a log line.
int LoadMusicSegment(MusicRecord* music) {
  DMUS_OBJECTDESC description;
  memset(&description, 0, sizeof(description));
  description.dwSize = sizeof(description);
  description.dwValidData = DMUS_OBJ_CLASS | DMUS_OBJ_MEMORY;
  description.guidClass = CLSID_DirectMusicSegment;
  description.pbMemData = static_cast<LPBYTE>(music->midiData);
  description.llMemLength = music->midiSize;
  IDirectMusicSegment8* segment = nullptr;
  HRESULT hr = SoundSystem.musicLoader->GetObject(&description, IID_IDirectMusicSegment8,
                                                  reinterpret_cast<void**>(&segment));
  if (FAILED(hr) || segment == nullptr) {
    LogPrintf(LOG_SEGMENT_LOAD, static_cast<unsigned int>(hr));
    return -1;
  }
  // A standard MIDI file plays with the General MIDI instruments.
  segment->SetParam(GUID_StandardMIDIFile, 0xFFFFFFFF, 0, 0, nullptr);
  hr = segment->Download(SoundSystem.musicPerformance);
  if (FAILED(hr)) {
    LogPrintf(LOG_SEGMENT_DOWNLOAD, static_cast<unsigned int>(hr));
    SoundSystem.musicLoader->ReleaseObjectByUnknown(segment);
    segment->Release();
    return -1;
  }
  music->segment = segment;
  return 0;
}

void StopMusicRecord(MusicRecord* music, int handle);

void ReleaseMusicSegment(MusicRecord* music) {
  IDirectMusicSegment8* segment = music->segment;
  if (segment == nullptr) return;
  if (SoundSystem.musicPerformance != nullptr) segment->Unload(SoundSystem.musicPerformance);
  if (SoundSystem.musicLoader != nullptr) SoundSystem.musicLoader->ReleaseObjectByUnknown(segment);
  segment->Release();
  music->segment = nullptr;
}

}  // namespace

int InitMusicHandleRecord(HandleRecordHeader* record) {
  reinterpret_cast<MusicRecord*>(record)->mark = MUSIC_MARK;
  return 0;
}

int ReleaseMusicHandleRecord(HandleRecordHeader* record) {
  MusicRecord* music = reinterpret_cast<MusicRecord*>(record);
  if (music->playing || (SoundSystem.midi.handle == record->handle && SoundSystem.midi.handle != -1)) {
    StopMusicRecord(music, record->handle);
  }
  ReleaseMusicSegment(music);
  if (music->midiData != nullptr) {
    memset(music->midiData, 0, music->midiSize);
    MemFree(music->midiData);
  }
  music->midiData = nullptr;
  music->midiSize = 0;
  return 0;
}

int LoadMusicMemory(const void* data, int size) {
  if (data == nullptr || size <= 0) return -1;
  int handle = CreateHandle(HANDLETYPE_MUSIC, -1);
  if (handle == -1) return -1;
  MusicRecord* music = GetMusicRecord(handle);
  music->midiData = MEM_ALLOC(static_cast<size_t>(size));
  if (music->midiData == nullptr) {
    LogPrintf(LOG_MUSIC_ALLOC);
    DeleteHandle(handle);
    return -1;
  }
  memcpy(music->midiData, data, static_cast<size_t>(size));
  music->midiSize = static_cast<unsigned int>(size);
  if (SoundSystem.musicPerformance != nullptr && SoundSystem.musicLoader != nullptr && LoadMusicSegment(music) != 0) {
    DeleteHandle(handle);
    return -1;
  }
  return handle;
}

int LoadMusicFile(const char* path) {
  void* data = nullptr;
  int size = 0;
  if (LoadWholeFile(path, &data, &size) != 0) return -1;
  int handle = LoadMusicMemory(data, size);
  MemFree(data);
  return handle;
}

int PlayMusicHandle(int handle, int loop) {
  MusicRecord* music = GetMusicRecord(handle);
  if (music == nullptr) return -1;
  // One piece at a time: whatever plays now is stopped first.
  MusicRecord* playing = SoundSystem.midi.handle != -1 ? GetMusicRecord(SoundSystem.midi.handle) : nullptr;
  if (playing != nullptr) StopMusicRecord(playing, SoundSystem.midi.handle);
  MidiPlayState* m = &SoundSystem.midi;
  if (music->segment != nullptr) {
    if (SoundSystem.musicPerformance == nullptr) return -1;
    music->segment->SetRepeats(loop ? DMUS_SEG_REPEAT_INFINITE : 0);
    HRESULT hr = SoundSystem.musicPerformance->PlaySegmentEx(music->segment, nullptr, nullptr, 0, 0, nullptr, nullptr,
                                                             nullptr);
    if (FAILED(hr)) {
      LogPrintf(LOG_SEGMENT_PLAY, static_cast<unsigned int>(hr));
      return -1;
    }
    // Playing until the performance, once seen playing it, says otherwise.
    m->handle = handle;
    music->playing = 1;
    music->seenPlaying = 0;
    return 0;
  }
  if (WriteTempMidiFile(music) != 0) {
    LogPrintf(LOG_MIDI_TEMP);
    return -1;
  }
  MCI_OPEN_PARMSA open;
  memset(&open, 0, sizeof(open));
  open.lpstrDeviceType = "sequencer";
  open.lpstrElementName = m->tempPath;
  MCIERROR error = mciSendCommandA(0, MCI_OPEN, MCI_OPEN_TYPE | MCI_OPEN_ELEMENT, reinterpret_cast<DWORD_PTR>(&open));
  if (error != 0) {
    LogPrintf(LOG_MIDI_OPEN, static_cast<unsigned>(error));
    DeleteTempMidiFile();
    return -1;
  }
  m->deviceId = open.wDeviceID;
  error = PlayFromStart();
  if (error != 0) {
    LogPrintf(LOG_MIDI_PLAY, static_cast<unsigned>(error));
    CloseMidiDevice();
    DeleteTempMidiFile();
    return -1;
  }
  m->loop = loop ? 1 : 0;
  m->playing = 1;
  m->handle = handle;
  music->playing = 1;
  music->seenPlaying = 1;
  return 0;
}

int HandleMidiPlayEnd() {
  MidiPlayState* m = &SoundSystem.midi;
  if (m->loop && m->deviceId != 0) {
    PlayFromStart();
    m->playing = 1;
  } else if (m->playing) {
    CloseMidiDevice();
    MusicRecord* music = m->handle != -1 ? GetMusicRecord(m->handle) : nullptr;
    if (music != nullptr) music->playing = 0;
  }
  return 0;
}

namespace {
void StopMusicRecord(MusicRecord* music, int handle) {
  MidiPlayState* m = &SoundSystem.midi;
  if (music->segment != nullptr) {
    if (SoundSystem.musicPerformance != nullptr) SoundSystem.musicPerformance->Stop(music->segment, nullptr, 0, 0);
    if (m->handle == handle) m->handle = -1;
  } else if (m->handle == handle) {
    m->loop = 0;
    HandleMidiPlayEnd();
    CloseMidiDevice();
    // Let a pending end notification arrive while nothing plays.
    if (GetMainWindowHandle() != nullptr) {
      for (int i = 0; i < STOP_PUMP_PASSES; i++) PumpWindowMessages();
    }
    DeleteTempMidiFile();
    m->handle = -1;
  }
  music->playing = 0;
  music->seenPlaying = 0;
}
}  // namespace

int StopMusicHandle(int handle) {
  const int librarySound = LibraryMusicSound();
  if (librarySound != -1) {
    StopSoundHandle(librarySound);
    DeleteHandle(librarySound);
    SoundSystem.libraryMusicHandle = -1;
    return 0;
  }
  MusicRecord* music = GetMusicRecord(handle);
  if (music == nullptr) return -1;
  StopMusicRecord(music, handle);
  return 0;
}

int IsMusicHandlePlaying(int handle) {
  const int librarySound = LibraryMusicSound();
  if (librarySound != -1) return IsSoundHandlePlaying(librarySound) == 1 ? 1 : 0;
  MusicRecord* music = GetMusicRecord(handle);
  if (music == nullptr) return -1;
  if (music->segment != nullptr) return music->playing ? 1 : 0;
  return SoundSystem.midi.handle == handle && SoundSystem.midi.playing ? 1 : 0;
}

// MCI reports its ends by notification; a DirectMusic segment is asked. A
// segment not yet seen playing (the performance starts it a little later)
// keeps its playing flag until it has been.
int UpdateMusicPlayStates() {
  HandleManager* manager = &HandleManagers[HANDLETYPE_MUSIC];
  if (SoundSystem.musicPerformance == nullptr || !manager->initialized) return -1;
  ENTER_LOCK(&manager->lock);
  if (manager->count > 0) {
    for (int slot = manager->lowestSlot; slot <= manager->highestSlot; slot++) {
      MusicRecord* music = reinterpret_cast<MusicRecord*>(manager->slots[slot]);
      if (music == nullptr || !music->playing || music->segment == nullptr) continue;
      const int plays = SoundSystem.musicPerformance->IsPlaying(music->segment, nullptr) == S_OK ? 1 : 0;
      if (music->seenPlaying) {
        music->playing = plays;
      } else if (plays) {
        music->seenPlaying = 1;
      }
    }
  }
  LeaveLock(&manager->lock);
  return 0;
}
