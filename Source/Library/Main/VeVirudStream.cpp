// Stream sounds: a one-second ring play buffer refilled from up to three
// converter sources (repeat counts, loop points, silence after the end),
// optionally shared between stream sounds of one format.
// Threads: every change of stream state happens under the sound lock; the
// sound thread (or the message pump) refills every 10 ms.
#include <string.h>

#include "RaRadaraLog.h"
#include "VeRavoroString.h"
#include "VeVirud.h"
#include "ZiDezaru.h"

namespace {
const char LOG_NOT_STREAM_SOUND[] = "ストリーム風サウンドではないサウンドデータが渡されました in AddSreamSound";
const char LOG_ADD_WHILE_PLAYING[] = "既に再生中のストリームサウンドデータにデータを追加しようとしました";
const char LOG_STREAM_TABLE_FULL[] = "ストリーム風サウンドの制御データ領域がいっぱいです";
const char LOG_SOUND_OPEN[] = "音声データのオープンに失敗しました";
const char LOG_SOUND_CONVERT[] = "音声データの変換に失敗しました";
const char LOG_SOUND_READ[] = "音声データの読み込みに失敗しました";
const char LOG_FORMAT_MISMATCH[] = "フォーマットの違う音声データは同時に使うことは出来ません";
const char LOG_WAV_LOAD[] = "右記のＷＡＶファイルのロードに失敗しました：%s ";
const char LOG_WAV_SETUP[] = "右記のＷＡＶファイルのセットアップに失敗しました：%s ";
const char LOG_WAV_IMAGE_HANDLE[] = "ＷＡＶファイルのストリームイメージハンドルの作成に失敗しました ";
const char LOG_WAV_IMAGE_SETUP[] = "ＷＡＶファイルのストリームイメージのセットアップに失敗しました ";

// The one lock of the sound handle manager; every stream-state change in this file happens between
// an ENTER_LOCK and a LeaveLock on it.
LockRecord* SoundLock() { return &HandleManagers[HANDLETYPE_SOUND].lock; }

// Returns null if the sound manager is not initialized, if the handle is not a sound, or if an
// async load is still pending on it. Callers running inside that load job pass fromJob nonzero to
// get past the pending check.
SoundRecord* StreamRecordFor(int handle, int fromJob) {
  if (!HandleManagers[HANDLETYPE_SOUND].initialized) return nullptr;
  HandleRecordHeader* record = GetHandleRecordOfType(handle, HANDLETYPE_SOUND);
  if (record == nullptr || (!fromJob && record->asyncLoadCount != 0)) return nullptr;
  return reinterpret_cast<SoundRecord*>(record);
}

// Rounds down to whole blocks, e.g. 1000 bytes with align 6 give 996; an align of 0 or less leaves
// the bytes as they are.
int WholeBlocks(int bytes, int align) { return align > 0 ? bytes / align * align : bytes; }

// One second of data rounded up to whole blocks; this is the ring length for every write and
// cursor offset. Example: 1000 bytes a second with nBlockAlign 6 gives 1002; 44100 Hz 16-bit
// stereo gives 176400. The average rate is masked to 24 bits so the int stays positive, and a
// block align of 0 counts as 1.
int StreamRingSize(const WAVEFORMATEX* format) {
  int align = format->nBlockAlign ? format->nBlockAlign : 1;
  int bytes = static_cast<int>(format->nAvgBytesPerSec & 0xFFFFFF);
  return (bytes + align - 1) / align * align;
}

// The sound whose buffer a stream plays through.
SoundRecord* BufferOwner(SoundRecord* sound) {
  // A sharedWith of -1 means the sound plays through its own buffer. Otherwise it holds the
  // owner's handle, looked up with fromJob set so a pending load does not hide the owner. The
  // result is null if that handle no longer resolves.
  if (sound->stream.sharedWith == -1) return sound;
  return StreamRecordFor(sound->stream.sharedWith, 1);
}

// Reads a whole stream into a new block.
void* ReadWholeStream(const StreamData* stream, int* size) {
  // Seeking to the end and calling Tell gives the length; the stream is rewound afterwards so the
  // read starts at byte 0.
  stream->functions.Seek(stream->handle, 0, FILE_STREAM_SEEK_END);
  int64_t length = stream->functions.Tell(stream->handle);
  stream->functions.Seek(stream->handle, 0, FILE_STREAM_SEEK_SET);
  // Empty streams and streams of 0x7FFFFFFF bytes or more give null.
  if (length <= 0 || length >= 0x7FFFFFFF) return nullptr;
  void* block = MEM_ALLOC(static_cast<size_t>(length));
  if (block == nullptr) return nullptr;
  *size = static_cast<int>(stream->functions.Read(block, 1, static_cast<size_t>(length), stream->handle));
  return block;
}

// A RIFF WAVE image of PCM: 44-byte header and the data.
void* BuildPcmWaveImage(const WAVEFORMATEX* format, const void* pcm, int size, int* imageSize) {
  // The header takes 44 bytes: the 12-byte RIFF head, a 24-byte fmt chunk and the 8-byte data
  // chunk head.
  unsigned char* image = static_cast<unsigned char*>(MEM_ALLOC(static_cast<size_t>(size) + 44));
  if (image == nullptr) return nullptr;
  auto put32 = [&](int at, uint32_t v) { memcpy(image + at, &v, 4); };
  auto put16 = [&](int at, uint16_t v) { memcpy(image + at, &v, 2); };
  memcpy(image, "RIFF", 4);
  // The RIFF size counts everything after its own 8 bytes: 36 header bytes plus the data.
  put32(4, static_cast<uint32_t>(size + 36));
  memcpy(image + 8, "WAVEfmt ", 8);
  // The fmt chunk is 16 bytes with the tag set to PCM, whatever tag the given format has.
  put32(16, 16);
  put16(20, WAVE_FORMAT_PCM);
  put16(22, format->nChannels);
  put32(24, format->nSamplesPerSec);
  put32(28, format->nAvgBytesPerSec);
  put16(32, format->nBlockAlign);
  put16(34, format->wBitsPerSample);
  memcpy(image + 36, "data", 4);
  put32(40, static_cast<uint32_t>(size));
  memcpy(image + 44, pcm, size);
  *imageSize = size + 44;
  return image;
}

// Undoes OpenImageSource or BeginSoundConversion. The pointers are cleared, so a second release
// does not free the memory stream or image again.
void ReleaseSource(StreamSoundSource* source) {
  if (source->conversion.valid) EndSoundConversion(&source->conversion);
  if (source->memoryStream) CloseMemoryStream(source->memoryStream);
  source->memoryStream = nullptr;
  if (source->image) MemFree(source->image);
  source->image = nullptr;
}

// Opens a converter on a copy of the bytes in memory.
int OpenImageSource(const SoundLoadSettings* settings, StreamSoundSource* source, void* image, int size) {
  // The image belongs to the source from here on, before anything can fail. Failure paths
  // therefore free the image themselves only while source->image is still null; otherwise
  // ReleaseSource frees it.
  source->image = image;
  source->imageSize = size;
  source->memoryStream = CreateMemoryStream(image, static_cast<uint32_t>(size));
  if (source->memoryStream == nullptr) return -1;
  // The converter reads through the memory stream's table, so the memory stream must live as long
  // as the source.
  source->stream.functions = *GetMemoryStreamTable();
  source->stream.handle = reinterpret_cast<StreamHandle>(source->memoryStream);
  // Returns BeginSoundConversion's result, which callers treat as success only when it is 0.
  return BeginSoundConversion(&source->conversion, &source->stream, settings->disableMask, settings->oggBytesPerSample,
                              settings->oggVariant);
}
}  // namespace

// Appends a source to the stream of a handle. Kind 0 converts the whole input to PCM now and keeps
// it as a WAVE image. Kind 1 converts straight from the caller's stream while playing and sets
// *keepStream to 1, so the caller must leave that stream open. Any other kind copies the raw bytes
// into memory and converts them while playing. The first source fixes the format and gets or
// shares a buffer. Returns 0 or -1.
int AddSreamSound(const SoundLoadSettings* settings, const StreamData* stream, int repeatCount, int handle,
                  int sourceKind, int* keepStream, int sharedHandle, int fromJob) {
  // Reset first so that every failure path reports 0.
  if (keepStream) *keepStream = 0;
  SoundRecord* sound = StreamRecordFor(handle, fromJob);
  if (sound == nullptr) return -1;
  StreamSoundState* s = &sound->stream;
  // These checks apply only to later sources; the first add on a fresh record skips them.
  if (s->sourceCount > 0) {
    if (sound->storage != SOUND_STORAGE_STREAM) {
      LogPrintf(LOG_NOT_STREAM_SOUND);
      return -1;
    }
    if (IsSoundHandlePlaying(handle) == 1) {
      LogPrintf(LOG_ADD_WHILE_PLAYING);
      return -1;
    }
    if (s->sourceCount >= STREAM_SOURCE_MAX) {
      LogPrintf(LOG_STREAM_TABLE_FULL);
      return -1;
    }
  }
  // The slot at sourceCount is filled, but the count grows only after every check passes. A
  // failure leaves the count unchanged, and the slot is reused by the next add.
  StreamSoundSource* source = &s->sources[s->sourceCount];
  memset(source, 0, sizeof(*source));
  source->kind = sourceKind;
  // A value of -1 means no loop: the refill caps reads only when loopEnd >= 0, and an endless
  // repeat with a negative loopStart restarts at sample 0.
  source->loopStart = -1;
  source->loopEnd = -1;
  // The caller's stream is rewound so each kind reads from its first byte.
  stream->functions.Seek(stream->handle, 0, FILE_STREAM_SEEK_SET);

  if (sourceKind == 0) {
    int size = 0;
    void* file = ReadWholeStream(stream, &size);
    if (file == nullptr) {
      LogPrintf(LOG_SOUND_OPEN);
      return -1;
    }
    // This memory stream serves only the one-time full conversion and is closed again before the
    // image is built.
    MemoryStream* memory = CreateMemoryStream(file, static_cast<uint32_t>(size));
    StreamData data = {*GetMemoryStreamTable(), reinterpret_cast<StreamHandle>(memory)};
    SoundConversion whole;
    void* pcm = nullptr;
    int pcmSize = 0;
    WAVEFORMATEX format;
    // The && makes sure a conversion is begun only over a memory stream that exists;
    // EndSoundConversion then runs only when it was begun.
    int ok = memory && BeginSoundConversion(&whole, &data, settings->disableMask, settings->oggBytesPerSample,
                                            settings->oggVariant) == 0;
    if (ok) {
      ok = ConvertWholeSound(&whole, &format, &pcm, &pcmSize) == 0;
      EndSoundConversion(&whole);
    }
    if (memory) CloseMemoryStream(memory);
    MemFree(file);
    if (!ok) {
      LogPrintf(LOG_SOUND_CONVERT);
      return -1;
    }
    int imageSize = 0;
    // The decoded PCM is wrapped in a WAVE image. OpenImageSource starts a new converter over it,
    // so playback only reads PCM.
    void* image = BuildPcmWaveImage(&format, pcm, pcmSize, &imageSize);
    MemFree(pcm);
    if (image == nullptr || OpenImageSource(settings, source, image, imageSize) != 0) {
      // The image is freed here only if ownership never passed to the source; otherwise
      // ReleaseSource frees it.
      if (image && source->image == nullptr) MemFree(image);
      ReleaseSource(source);
      LogPrintf(LOG_SOUND_CONVERT);
      return -1;
    }
  } else if (sourceKind == 1) {
    // The source keeps a copy of the StreamData, but the handle inside is still the caller's.
    source->stream = *stream;
    if (BeginSoundConversion(&source->conversion, &source->stream, settings->disableMask, settings->oggBytesPerSample,
                             settings->oggVariant) != 0) {
      LogPrintf(LOG_SOUND_READ);
      return -1;
    }
    if (keepStream) *keepStream = 1;
  } else {
    // The bytes, compressed or not, are copied whole into memory and decoded during refills.
    int size = 0;
    void* image = ReadWholeStream(stream, &size);
    if (image == nullptr || OpenImageSource(settings, source, image, size) != 0) {
      if (image && source->image == nullptr) MemFree(image);
      ReleaseSource(source);
      LogPrintf(LOG_SOUND_READ);
      return -1;
    }
  }

  WAVEFORMATEX format;
  // The format the converter outputs, which is the format that is played.
  GetConvertedWaveFormat(&source->conversion, &format);
  if (s->sourceCount > 0) {
    // Compares the 18 bytes of WAVEFORMATEX up to and including cbSize. Every source of one stream
    // must match exactly.
    if (memcmp(&format, &sound->format, 18) != 0) {
      ReleaseSource(source);
      LogPrintf(LOG_FORMAT_MISMATCH);
      return -1;
    }
  } else {
    memcpy(&sound->format, &format, 18);
    sound->frequency = static_cast<int>(format.nSamplesPerSec);
    // The target is looked up without fromJob, so a sound still loading asynchronously is never
    // shared. The target must be a stream that owns its buffer, has buffers and has the same
    // format; otherwise the sound gets a buffer of its own.
    SoundRecord* shared = sharedHandle != -1 ? StreamRecordFor(sharedHandle, 0) : nullptr;
    if (shared && shared->storage == SOUND_STORAGE_STREAM && shared->stream.sharedWith == -1 &&
        shared->bufferCount > 0 && memcmp(&shared->format, &format, 18) == 0) {
      sound->storage = SOUND_STORAGE_STREAM;
      // No buffer is created here. bufferCount is 1, but BufferOwner sends every buffer access to
      // the owner's buffers[0].
      sound->bufferCount = 1;
      ENTER_LOCK(SoundLock());
      HandleListAddFront(&SoundSystem.streamHead, &s->node, handle, sound);
      s->sharedWith = sharedHandle;
      // shareCount keeps the owner's release deferred until its last sharer is released.
      shared->stream.shareCount++;
      LeaveLock(SoundLock());
    } else {
      if (SetupSoundBuffers(&format, 0, 1, 1, handle, fromJob, -1) != 0) {
        ReleaseSource(source);
        return -1;
      }
      s->sharedWith = -1;
    }
  }
  // A repeat count of 255 means repeat forever.
  source->repeatCount = repeatCount;
  s->sourceCount++;
  // Each source's claim may pass an int; the sum stays at the largest int.
  int64_t total = 0;
  int align = sound->format.nBlockAlign ? sound->format.nBlockAlign : 1;
  // Converted sizes are in bytes and are divided by the block align to give samples. Example:
  // sources of 176400 and 88200 bytes with align 4 give 44100 + 22050 = 66150 samples.
  for (int i = 0; i < s->sourceCount; i++) total += GetConvertedSoundSize(&s->sources[i].conversion) / align;
  s->totalSamples = SaturateToInt(total);
  return 0;
}

// Opens the file, adds it as a source, then decides who closes it. A kept stream (kind 1) is
// marked closeWithSound so the sound's release closes it. For other kinds the data is already in
// memory, so the file is closed at once.
int AddStreamSoundFile(const SoundLoadSettings* settings, const char* path, int repeatCount, int handle, int sourceKind,
                       int sharedHandle, int fromJob) {
  StreamHandle file = FileStreamOpen(path, 0, 1, 0);
  if (file == 0) {
    LogPrintf(LOG_WAV_LOAD, path);
    return -1;
  }
  StreamData stream = {*GetFileStreamTable(), file};
  int keep = 0;
  if (AddSreamSound(settings, &stream, repeatCount, handle, sourceKind, &keep, sharedHandle, fromJob) != 0) {
    FileStreamClose(file);
    LogPrintf(LOG_WAV_SETUP, path);
    return -1;
  }
  if (keep) {
    // The add succeeded, so the newest slot, sourceCount - 1, holds this file's source.
    SoundRecord* sound = StreamRecordFor(handle, fromJob);
    sound->stream.sources[sound->stream.sourceCount - 1].closeWithSound = 1;
  } else {
    FileStreamClose(file);
  }
  return 0;
}

int AddStreamSoundMemory(const SoundLoadSettings* settings, const void* image, int size, int repeatCount, int handle,
                         int sourceKind, int sharedHandle, int fromJob) {
  // Kind 3 is treated as kind 2.
  if (sourceKind == 3) sourceKind = 2;
  MemoryStream* memory = CreateMemoryStream(image, static_cast<uint32_t>(size));
  if (memory == nullptr) {
    LogPrintf(LOG_WAV_IMAGE_HANDLE);
    return -1;
  }
  StreamData stream = {*GetMemoryStreamTable(), reinterpret_cast<StreamHandle>(memory)};
  int keep = 0;
  if (AddSreamSound(settings, &stream, repeatCount, handle, sourceKind, &keep, sharedHandle, fromJob) != 0) {
    CloseMemoryStream(memory);
    LogPrintf(LOG_WAV_IMAGE_SETUP);
    return -1;
  }
  if (keep) {
    SoundRecord* sound = StreamRecordFor(handle, fromJob);
    sound->stream.sources[sound->stream.sourceCount - 1].closeWithSound = 1;
  } else {
    CloseMemoryStream(memory);
  }
  return 0;
}

// Sets the loop points of the most recently added source, so it must be called after that source
// is added. The values are in samples; the refill multiplies them by the block align.
int SetStreamSoundLoopSamples(int handle, int loopStart, int loopEnd) {
  SoundRecord* sound = StreamRecordFor(handle, 0);
  if (sound == nullptr || sound->storage != SOUND_STORAGE_STREAM || sound->stream.sourceCount == 0) return -1;
  StreamSoundSource* source = &sound->stream.sources[sound->stream.sourceCount - 1];
  source->loopStart = loopStart;
  source->loopEnd = loopEnd;
  return 0;
}

// ---------------------------------------------------------------------------
// Refill.

namespace {
// True when value lies on the half-open arc [start, end) going forward around a ring of the given
// size. Example: ring 100, start 90, end 10 gives span 20; value 95 gives offset 5, so true, while
// value 50 gives offset 60, so false. When start equals end the span is 0, so the result is always
// false.
int InRing(int value, int start, int end, int ring) {
  if (ring <= 0) return 0;
  int span = ((end - start) % ring + ring) % ring;
  int offset = ((value - start) % ring + ring) % ring;
  return offset < span;
}
}  // namespace

// Bytes to write next. When stopped, the first fill (writeOffset -800) gets 192/256 of a second,
// and any other state gets 0. When playing, -1 is returned if the cursor is not within [safeStart,
// writeOffset); otherwise 1/8 second is written. If less than 192/512 second is queued ahead of
// the cursor, enough is written to bring it back to that level.
int ComputeStreamRefillBytes(int playing, int writeOffset, int safeStart, int playCursor, int ringSize,
                             int bytesPerSecond, int blockAlign) {
  // Example: 176400 bytes a second with align 4 gives 132300 bytes for the first fill.
  if (!playing) return writeOffset == -800 ? WholeBlocks(bytesPerSecond * 192 / 256, blockAlign) : 0;
  int amount = WholeBlocks(bytesPerSecond / 8, blockAlign);
  if (!InRing(playCursor, safeStart, writeOffset, ringSize)) return -1;
  int distance = ((writeOffset - playCursor) % ringSize + ringSize) % ringSize;
  // The distance is measured in 1/512ths of a second. Example: 22050 bytes ahead at 176400 bytes a
  // second gives 64, so the amount is 128 * 176400 / 512 = 44100 bytes.
  int distance512 = static_cast<int>(static_cast<int64_t>(distance) * 512 / bytesPerSecond);
  if (distance512 < 192)
    amount = WholeBlocks(static_cast<int>(static_cast<int64_t>(192 - distance512) * bytesPerSecond / 512), blockAlign);
  return amount;
}

namespace {
// Adds the forward distance between two cursor readings modulo the ring, so a wrap is counted
// right. Example: ring 176400, last 170000 and now 1000 adds 7400. If the cursor moved a whole
// ring or more between calls, only the remainder is counted.
void UpdatePlayedBytes(SoundRecord* sound, SoundBufferRecord* b, int ring) {
  StreamSoundState* s = &sound->stream;
  DWORD play = 0;
  if (!b->present || GetPlayBufferPosition(b, &play, nullptr) != 0) return;
  int cursor = static_cast<int>(play);
  if (s->lastPlayCursor >= 0 && ring > 0) s->playedBytes += ((cursor - s->lastPlayCursor) % ring + ring) % ring;
  s->lastPlayCursor = cursor;
}

// Back to the first source with counters cleared. Clearing prepared makes refills do nothing until
// PrepareStreamStart runs again.
void ResetStreamToStart(StreamSoundState* s) {
  s->currentSource = 0;
  s->takenBytes = 0;
  s->playedBytes = 0;
  s->prepared = 0;
  s->ended = 0;
  for (int i = 0; i < s->sourceCount; i++) s->sources[i].playCount = 0;
}

// Fills one locked region from the sources; returns the bytes of data and
// silence written; sets the ended state when the data runs out.
int FillFromSources(SoundRecord* sound, unsigned char* out, int size, int* silenceBudget, int* endAt) {
  StreamSoundState* s = &sound->stream;
  *endAt = -1;
  int align = sound->format.nBlockAlign ? sound->format.nBlockAlign : 1;
  int written = 0;
  int idle = 0;
  while (size > 0) {
    if (s->ended) {
      // After the end, silence is written only up to the budget, which is shared by both regions
      // of one lock. When it runs out the loop stops, and fewer bytes than the size are returned.
      int n = size < *silenceBudget ? size : *silenceBudget;
      if (n <= 0) break;
      // 8-bit samples get 0x7F, all other sample sizes get zero bytes.
      memset(out, sound->format.wBitsPerSample == 8 ? 0x7F : 0, n);
      *silenceBudget -= n;
      out += n;
      size -= n;
      written += n;
      continue;
    }
    StreamSoundSource* source = &s->sources[s->currentSource];
    int want = size;
    if (source->loopEnd >= 0) {
      // loopEnd is in samples. Example: loopEnd 1000 with align 4 and takenBytes 3000 leaves 1000
      // bytes to read. At or past the loop end the amount wanted is 0, and the source is treated
      // as run dry.
      const int64_t limit = static_cast<int64_t>(source->loopEnd) * align - static_cast<int64_t>(s->takenBytes);
      if (limit < want) want = limit > 0 ? static_cast<int>(limit) : 0;
    }
    int n = want > 0 ? ConvertSoundBlock(&source->conversion, out, want) : 0;
    if (n > 0) {
      out += n;
      size -= n;
      written += n;
      s->takenBytes += n;
      idle = 0;
      continue;
    }
    // The source gave nothing more: repeat, next source, start over or end.
    if (++idle > 2 * STREAM_SOURCE_MAX + 2) {
      s->ended = 1;
      *endAt = written;
      continue;
    }
    // An endless repeat seeks back to the loop start (sample 0 if none) and sets takenBytes to
    // match, so the loop-end cap keeps working.
    if (source->repeatCount == 255) {
      int start = source->loopStart >= 0 ? source->loopStart : 0;
      SeekSoundConversion(&source->conversion, start);
      s->takenBytes = static_cast<uint64_t>(start) * static_cast<uint64_t>(align);
      continue;
    }
    source->playCount++;
    // playCount counts finished plays. A repeat count of 0 plays the source once, and 2 plays it
    // three times.
    if (source->playCount <= source->repeatCount) {
      SeekSoundConversion(&source->conversion, 0);
      s->takenBytes = 0;
      continue;
    }
    source->playCount = 0;
    s->currentSource++;
    s->takenBytes = 0;
    // After the last source it wraps to the first. Play type 3 keeps going; any other type ends,
    // and endAt records where in this region the data stopped.
    if (s->currentSource >= s->sourceCount) {
      s->currentSource = 0;
      if (s->playType != 3) {
        s->ended = 1;
        *endAt = written;
      }
    }
    SeekSoundConversion(&s->sources[s->currentSource].conversion, 0);
  }
  return written;
}
}  // namespace

// Tops up the ring ahead of the play cursor, or stops the buffer once the stream has ended and the
// data written before the end has played. It returns 0 without doing anything when the sound has
// no buffer, is not prepared, or another sharer is using the shared buffer. Returns -1 when the
// cursor is outside the safe window or locking fails.
int RefillStreamSound(int handle, int fromJob) {
  SoundRecord* sound = StreamRecordFor(handle, fromJob);
  if (sound == nullptr) return -1;
  ENTER_LOCK(SoundLock());
  StreamSoundState* s = &sound->stream;
  SoundRecord* owner = BufferOwner(sound);
  if (sound->storage != SOUND_STORAGE_STREAM || owner == nullptr || !owner->buffers[0].present || !s->prepared ||
      (owner != sound && owner->stream.currentUser != handle)) {
    LeaveLock(SoundLock());
    return 0;
  }
  SoundBufferRecord* b = &owner->buffers[0];
  // Sharers have the same 18-byte format as their owner, so this ring size matches the owner's
  // buffer.
  int ring = StreamRingSize(&sound->format);
  int bps = static_cast<int>(sound->format.nAvgBytesPerSec);
  int align = sound->format.nBlockAlign ? sound->format.nBlockAlign : 1;
  DWORD status = 0;
  GetPlayBufferStatus(b, &status);
  int playing = (status & DSBSTATUS_PLAYING) != 0;
  if (playing) UpdatePlayedBytes(sound, b, ring);
  DWORD cursor = 0;
  GetPlayBufferPosition(b, &cursor, nullptr);
  int P = static_cast<int>(cursor);

  // Once ended, endStart is the ring offset where real data stops. When the cursor enters
  // [endStart, writeOffset), only silence is left, so the buffer is stopped and the stream reset
  // so the next play starts from the top.
  if (s->ended && playing && s->endStart >= 0 && s->endStart != s->writeOffset &&
      InRing(P, s->endStart, s->writeOffset, ring)) {
    StopPlayBuffer(b, 1);
    sound->paused[0] = 0;
    sound->wasPlaying[0] = 0;
    ResetStreamToStart(s);
    LeaveLock(SoundLock());
    return 0;
  }

  int amount = ComputeStreamRefillBytes(playing, s->writeOffset, s->safeStart, P, ring, bps, align);
  if (amount <= 0) {
    LeaveLock(SoundLock());
    return amount < 0 ? -1 : 0;
  }
  // The first fill writes from offset 0, where PrepareStreamStart put the play cursor.
  int first = s->writeOffset == -800;
  int at = first ? 0 : s->writeOffset;
  void* r1 = nullptr;
  void* r2 = nullptr;
  DWORD s1 = 0, s2 = 0;
  // When the span passes the end of the ring, the lock gives two regions; the second starts at
  // offset 0.
  if (LockPlayBuffer(b, static_cast<unsigned int>(at), static_cast<unsigned int>(amount), &r1, &s1, &r2, &s2) != 0) {
    LeaveLock(SoundLock());
    return -1;
  }
  // Once the stream has ended, each refill can add up to 1/8 second of silence, e.g. 22048 bytes
  // at 176400 bytes a second with align 4.
  int silence = WholeBlocks(bps / 8, align);
  int endAt = -1;
  int written = FillFromSources(sound, static_cast<unsigned char*>(r1), static_cast<int>(s1), &silence, &endAt);
  if (endAt >= 0) s->endStart = (at + endAt) % ring;
  // The second region is filled only when the first was filled completely, so the written bytes
  // stay contiguous in the ring.
  if (written == static_cast<int>(s1) && r2) {
    int more = FillFromSources(sound, static_cast<unsigned char*>(r2), static_cast<int>(s2), &silence, &endAt);
    if (endAt >= 0) s->endStart = (at + written + endAt) % ring;
    written += more;
  }
  UnlockPlayBuffer(b, r1, s1, r2, s2);
  if (first) {
    s->writeOffset = written % ring;
    s->safeStart = 0;
  } else {
    s->writeOffset = (at + written) % ring;
    // The safe window starts 3/4 second behind the write offset, rounded up to whole blocks.
    // Example: 176400 bytes a second, align 4 and ring 176400 give back = 132300; a writeOffset of
    // 10000 gives safeStart 54100.
    int back = (bps * 3 / 4 + align - 1) / align * align;
    s->safeStart = ((s->writeOffset - back) % ring + ring) % ring;
  }
  // endStop keeps the write offset reached by the fill that ended or followed the end.
  if (s->ended) s->endStop = s->writeOffset;
  LeaveLock(SoundLock());
  return 0;
}

// Gets a stopped, unprepared stream ready to start from the buffer's beginning. It sets the cursor
// to 0, seeks the current source to where it stopped, and marks the next fill as the first one.
// Then it writes that first fill.
int PrepareStreamStart(int handle, int fromJob) {
  SoundRecord* sound = StreamRecordFor(handle, fromJob);
  if (sound == nullptr || sound->storage != SOUND_STORAGE_STREAM) return -1;
  SoundRecord* owner = BufferOwner(sound);
  if (owner == nullptr || !owner->buffers[0].present) return -1;
  StreamSoundState* s = &sound->stream;
  DWORD status = 0;
  GetPlayBufferStatus(&owner->buffers[0], &status);
  // Does nothing if the buffer is already playing or the stream is already prepared.
  if ((status & DSBSTATUS_PLAYING) || s->prepared) return 0;
  ENTER_LOCK(SoundLock());
  SetPlayBufferPosition(&owner->buffers[0], 0);
  int align = sound->format.nBlockAlign ? sound->format.nBlockAlign : 1;
  if (s->sourceCount > 0) {
    StreamSoundSource* source = &s->sources[s->currentSource];
    // Force the seek even when the converter stands within a few bytes.
    SoundConversion* c = &source->conversion;
    // takenBytes divided by the block align resumes the current source at the sample where it
    // stopped. After a reset this sample is 0.
    const int64_t sample = static_cast<int64_t>(s->takenBytes / static_cast<uint64_t>(align));
    if (sample == 0 && c->outputPosition != 0) {
      SeekSoundConversion(c, 0);
    } else {
      SeekSoundConversion(c, sample);
    }
    // Cleared only when restarting the source from sample 0.
    if (sample == 0) c->endFlag = 0;
  }
  // -800 marks the next fill as the first one; both ComputeStreamRefillBytes and RefillStreamSound
  // test for it.
  s->writeOffset = -800;
  s->safeStart = -1;
  // Matches the cursor set to 0 above, so played bytes start counting from there.
  s->lastPlayCursor = 0;
  s->playedBytes = 0;
  s->ended = 0;
  s->prepared = 1;
  LeaveLock(SoundLock());
  // Called after the lock is left; RefillStreamSound takes the lock itself.
  return RefillStreamSound(handle, fromJob);
}

// ---------------------------------------------------------------------------
// Play, stop, query: the calls of stream sounds (`StreamSoundStorage`).

namespace {
int StopStreamSound(SoundRecord* sound);

// Starts playback, taking over a shared buffer from whoever uses it. fromTop restarts from the
// first source; otherwise playback resumes where it stopped.
int PlayStreamSound(SoundRecord* sound, int playType, int fromTop) {
  SoundRecord* owner = BufferOwner(sound);
  if (owner == nullptr || !owner->buffers[0].present) return -1;
  int handle = sound->header.handle;
  ENTER_LOCK(SoundLock());
  StreamSoundState* s = &sound->stream;
  // A sharer taking the buffer stops the current user. It also clears its own prepared flag so the
  // buffer is filled again from this sound's own data.
  if (owner != sound && owner->stream.currentUser != handle) {
    SoundRecord* user = StreamRecordFor(owner->stream.currentUser, 1);
    if (user && user != sound) StopStreamSound(user);
    owner->stream.currentUser = handle;
    s->prepared = 0;
  } else if (owner == sound) {
    owner->stream.currentUser = handle;
  }
  SoundBufferRecord* b = &owner->buffers[0];
  DWORD status = 0;
  GetPlayBufferStatus(b, &status);
  // A play that is not from the top on a buffer that is already playing changes nothing.
  if (!fromTop && (status & DSBSTATUS_PLAYING)) {
    LeaveLock(SoundLock());
    return 0;
  }
  // For a sharer, StopStreamSound clears currentUser, so it is set again right after.
  StopStreamSound(sound);
  owner->stream.currentUser = handle;
  // If the stream ended and the play switches between looping (type 3) and not looping, it
  // restarts from the top.
  int loopChanged = (s->playType == 3) != (playType == 3);
  if ((loopChanged && s->ended) || fromTop) ResetStreamToStart(s);
  s->playType = playType;
  PrepareStreamStart(handle, 0);
  ApplyNextPlaySettings(sound, b);
  PlayPlayBuffer(b, 1);
  AddToPlaying3DList(sound, handle);
  LeaveLock(SoundLock());
  return 0;
}

// Acts only when this sound is the buffer's current user. Played bytes are brought up to date
// before stopping, so the position stays right. A sharer gives up the buffer, while the owner
// stays its user. Always returns 0.
int StopStreamSound(SoundRecord* sound) {
  SoundRecord* owner = BufferOwner(sound);
  if (owner == nullptr || !owner->buffers[0].present) return 0;
  ENTER_LOCK(SoundLock());
  SoundBufferRecord* b = &owner->buffers[0];
  int ring = StreamRingSize(&sound->format);
  DWORD status = 0;
  GetPlayBufferStatus(b, &status);
  if (owner->stream.currentUser == sound->header.handle) {
    if (status & DSBSTATUS_PLAYING) UpdatePlayedBytes(sound, b, ring);
    if (owner != sound) owner->stream.currentUser = -1;
    if (status & DSBSTATUS_PLAYING) StopPlayBuffer(b, 1);
    owner->paused[0] = 0;
    owner->wasPlaying[0] = 0;
  }
  LeaveLock(SoundLock());
  return 0;
}

int IsStreamSoundPlaying(SoundRecord* sound) {
  SoundRecord* owner = BufferOwner(sound);
  if (owner == nullptr || !owner->buffers[0].present) return 0;
  if (owner->stream.currentUser != sound->header.handle) return 0;
  // While paused, the state from before the pause is reported.
  if (owner->paused[0]) return owner->wasPlaying[0] ? 1 : 0;
  DWORD status = 0;
  GetPlayBufferStatus(&owner->buffers[0], &status);
  return (status & DSBSTATUS_PLAYING) ? 1 : 0;
}

// Played bytes are counted across repeats and loops, so the sample count is capped at the total.
// Example: 352800 bytes at align 4 gives 88200 samples, which SamplesToMilliseconds converts at
// the format's rate.
int GetStreamSoundPosition(SoundRecord* sound) {
  SoundRecord* owner = BufferOwner(sound);
  if (owner == nullptr || !owner->buffers[0].present) return -1;
  ENTER_LOCK(SoundLock());
  DWORD status = 0;
  GetPlayBufferStatus(&owner->buffers[0], &status);
  if ((status & DSBSTATUS_PLAYING) && owner->stream.currentUser == sound->header.handle)
    UpdatePlayedBytes(sound, &owner->buffers[0], StreamRingSize(&sound->format));
  int align = sound->format.nBlockAlign ? sound->format.nBlockAlign : 1;
  uint64_t samples = sound->stream.playedBytes / static_cast<unsigned int>(align);
  uint64_t total = static_cast<uint64_t>(sound->stream.totalSamples);
  if (samples > total) samples = total;
  LeaveLock(SoundLock());
  return static_cast<int>(SamplesToMilliseconds(samples, sound->format.nSamplesPerSec));
}

// Returns 1 without freeing anything when the record owns a buffer that sharers still use; the
// deletion is deferred. Otherwise it detaches from its owner, frees every source and, for an
// owner, the play buffer, then returns 0.
int ReleaseStreamSoundRecord(SoundRecord* sound) {
  StreamSoundState* s = &sound->stream;
  ENTER_LOCK(SoundLock());
  // Others still play through this buffer: kept until the last of them goes.
  if (s->sharedWith == -1 && s->shareCount > 0) {
    s->deleteWhenUnshared = 1;
    LeaveLock(SoundLock());
    return 1;
  }
  // A sharer lowers the owner's share count. If it was the last sharer and the owner's deletion
  // was deferred, the owner is deleted now, with the lock not held across DeleteHandle.
  if (s->sharedWith != -1) {
    SoundRecord* owner = StreamRecordFor(s->sharedWith, 1);
    if (owner) {
      owner->stream.shareCount--;
      if (owner->stream.currentUser == sound->header.handle) owner->stream.currentUser = -1;
      if (owner->stream.shareCount <= 0 && owner->stream.deleteWhenUnshared && owner != sound) {
        LeaveLock(SoundLock());
        DeleteHandle(owner->header.handle);
        ENTER_LOCK(SoundLock());
      }
    }
  }
  if (s->node.next) HandleListRemove(&s->node);
  for (int i = 0; i < s->sourceCount; i++) {
    StreamSoundSource* source = &s->sources[i];
    if (source->conversion.valid) EndSoundConversion(&source->conversion);
    // Only kept caller streams (kind 1) are closed here; internal memory streams are closed just
    // below.
    if (source->closeWithSound && source->stream.functions.Close && source->memoryStream == nullptr)
      source->stream.functions.Close(source->stream.handle);
    if (source->memoryStream) CloseMemoryStream(source->memoryStream);
    source->memoryStream = nullptr;
    if (source->image) MemFree(source->image);
    source->image = nullptr;
  }
  s->sourceCount = 0;
  // Only an owner has a play buffer to release.
  if (s->sharedWith == -1 && sound->buffers[0].present) ReleasePlayBuffer(&sound->buffers[0]);
  LeaveLock(SoundLock());
  return 0;
}

void StopStreamSoundForRelease(SoundRecord* sound) { StopStreamSound(sound); }
int GetStreamSoundTotalSamples(SoundRecord* sound) { return sound->stream.totalSamples; }
}  // namespace

// The entries bind by position to the fields of SoundStorageCalls, so their order must follow that
// struct.
const SoundStorageCalls StreamSoundStorage = {
    PlayStreamSound,          StopStreamSound,        StopStreamSoundForRelease,
    IsStreamSoundPlaying,     GetStreamSoundPosition, GetStreamSoundTotalSamples,
    ReleaseStreamSoundRecord,
};
