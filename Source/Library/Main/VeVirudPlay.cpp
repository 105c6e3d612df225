// Sound handles: records and their play buffers, loading sound files (at
// once or as an asynchronous loading job), playing, stopping, querying, and
// the pause and resume of all sounds.
// Threads: public calls on the main thread; loading jobs on the loading
// workers; pause/resume and stream-list changes under the sound lock.
#include <string.h>

#include "DaDode.h"
#include "DiDAridIrer.h"
#include "RaRadara.h"
#include "RaRadaraLog.h"
#include "VeRavoroString.h"
#include "VeVirud.h"
#include "ZiDezaru.h"

namespace {
const char LOG_STREAM_BUFFER_CREATE[] = "ストリーム風サウンドバッファの作成に失敗しました";
const char LOG_DS_BUFFER_CREATE[] = "DirectSoundBuffer の作成に失敗しました";
const char LOG_FILE_OPEN[] = "右記のファイルのオープンに失敗しました：%s";
const char LOG_FILE_ALLOC[] = "右記のファイルのロードに必要なメモリの確保に失敗しました：%s";
const char LOG_SOUND_FILE_LOAD_1[] = "右記の音声ファイルのロードに失敗しました_1：%s";
const char LOG_SOUND_FILE_LOAD_2[] = "右記の音声ファイルのロードに失敗しました_2：%s";
const char LOG_PCM_CONVERT[] = "音声ファイルのＰＣＭへの変換に失敗しました";
const char LOG_SOUND_FILE_ALLOC[] = "音声ファイルを格納するメモリ領域の確保に失敗しました";
const char LOG_REFCOUNT_ALLOC[] = "サウンドデータの参照数を保存するメモリ領域の確保に失敗しました";
const char LOG_TRANSFER_1[] = "サウンドデータの転送に失敗しました_1";
const char LOG_TRANSFER_2[] = "サウンドデータの転送に失敗しました_2";
}  // namespace

int IsASyncLoadEnabled();

namespace {
LockRecord* SoundLock() { return &HandleManagers[HANDLETYPE_SOUND].lock; }
int HasSoundOutput() { return GetSoundOutputKind() != SOUND_OUTPUT_NONE; }
}  // namespace

// Returns null while the record's asyncLoadCount is non-zero, so every public call on a handle
// whose loading job has not finished fails with -1.
SoundRecord* GetSoundRecord(int handle) {
  if (!HandleManagers[HANDLETYPE_SOUND].initialized) return nullptr;
  HandleRecordHeader* record = GetHandleRecordOfType(handle, HANDLETYPE_SOUND);
  if (record == nullptr || record->asyncLoadCount != 0) return nullptr;
  return reinterpret_cast<SoundRecord*>(record);
}

// A handle being filled by its own loading job counts as valid there.
namespace {
// GetSoundRecord refuses a record with a pending asyncLoadCount; a loading job passes fromJob so
// it can fill its own handle before LoadSoundFileJob calls SubHandleAsyncCount.
SoundRecord* GetSoundRecordFor(int handle, int fromJob) {
  if (!fromJob) return GetSoundRecord(handle);
  if (!HandleManagers[HANDLETYPE_SOUND].initialized) return nullptr;
  return reinterpret_cast<SoundRecord*>(GetHandleRecordOfType(handle, HANDLETYPE_SOUND));
}
}  // namespace

// Volumes, pan and frequency start at 0. For frequency, 0 means the buffer's own rate (see
// ApplyNextPlaySettings). The stream's sharedWith and currentUser use -1, the same no-handle value
// used for handles elsewhere here.
int InitSoundHandleRecord(HandleRecordHeader* record) {
  SoundRecord* sound = reinterpret_cast<SoundRecord*>(record);
  sound->currentBuffer = 0;
  for (int i = 0; i < SOUND_CHANNEL_VOLUME_COUNT; i++) sound->volume[i] = 0;
  sound->pan = 0;
  sound->frequency = 0;
  sound->position3D = Vector3{0.0f, 0.0f, 0.0f};
  sound->velocity3D = Vector3{0.0f, 0.0f, 0.0f};
  sound->radius3D = SOUND_3D_DEFAULT_RADIUS;
  sound->stream.sharedWith = -1;
  sound->stream.currentUser = -1;
  sound->stream.writeOffset = -800;
  GetReverbPresetParameters(&sound->reverb, 0);
  return 0;
}

int ReleaseSoundHandleRecord(HandleRecordHeader* record) {
  SoundRecord* sound = reinterpret_cast<SoundRecord*>(record);
  const SoundStorageCalls* calls = GetSoundStorageCalls(sound);
  // Playback is stopped through the storage calls before the record is unlinked from any list, and
  // calls->release frees buffers and PCM last.
  calls->stopForRelease(sound);
  if (sound->onDeleteList) {
    HandleListRemove(&sound->deleteNode);
    sound->onDeleteList = 0;
  }
  // The 3D list is shared with other handles, so removal happens under the sound lock, matching
  // how CreateSoundHandle added the record.
  if (sound->is3D) {
    ENTER_LOCK(SoundLock());
    HandleListRemove(&sound->node3D);
    LeaveLock(SoundLock());
  }
  RemoveFromPlaying3DList(sound);
  return calls->release(sound);
}

// is3D is normalised to 0 or 1. A 3D sound is pushed on the front of sound3DHead under the sound
// lock, so the list always holds every live 3D handle.
int CreateSoundHandle(int is3D) {
  int handle = CreateHandle(HANDLETYPE_SOUND, -1);
  if (handle == -1) return -1;
  SoundRecord* sound = reinterpret_cast<SoundRecord*>(GetHandleRecordOfType(handle, HANDLETYPE_SOUND));
  if (sound == nullptr) return -1;
  sound->is3D = is3D ? 1 : 0;
  if (sound->is3D) {
    ENTER_LOCK(SoundLock());
    HandleListAddFront(&SoundSystem.sound3DHead, &sound->node3D, handle, sound);
    LeaveLock(SoundLock());
  }
  return handle;
}

namespace {
// The caller's flags are ORed with DSBCAPS_LOCSOFTWARE when SoundSystem.softwareBuffer is set, or
// with DSBCAPS_STATIC otherwise.
void FillDescription(DSBUFFERDESC* description, WAVEFORMATEX* format, unsigned int bytes, DWORD flags) {
  memset(description, 0, sizeof(*description));
  description->dwSize = sizeof(*description);
  description->dwFlags = flags | (SoundSystem.softwareBuffer ? DSBCAPS_LOCSOFTWARE : DSBCAPS_STATIC);
  description->dwBufferBytes = bytes;
  description->lpwfxFormat = format;
}
}  // namespace

// A stream sound gets one buffer; a memory sound gets up to bufferCount. With sourceHandle, the
// size and format come from that memory sound and every buffer is created from its first buffer.
int SetupSoundBuffers(const WAVEFORMATEX* formatIn, unsigned int byteCount, int storage, int bufferCount, int handle,
                      int fromJob, int sourceHandle) {
  SoundRecord* sound = GetSoundRecordFor(handle, fromJob);
  if (sound == nullptr) return -1;
  SoundRecord* source = nullptr;
  WAVEFORMATEX format;
  memcpy(&format, formatIn, 18);
  format.cbSize = 0;
  if (sourceHandle != -1) {
    source = GetSoundRecord(sourceHandle);
    // Only a memory-storage source has a pcmSize and a first buffer holding the whole sound to
    // copy from.
    if (source == nullptr || source->storage != SOUND_STORAGE_MEMORY) return -1;
    byteCount = source->pcmSize;
    memcpy(&format, &source->format, 18);
  }
  // A zero block size would divide by zero in the rounding below.
  if (format.nBlockAlign == 0) return -1;
  DSBUFFERDESC description;
  if (storage == SOUND_STORAGE_STREAM) {
    // Stream buffer size is nAvgBytesPerSec (low 24 bits) rounded up to whole blocks: 1001 bytes
    // with nBlockAlign 4 gives (1001+3)/4*4 = 1004.
    unsigned int bytes = format.nAvgBytesPerSec & 0xFFFFFF;
    bytes = (bytes + format.nBlockAlign - 1) / format.nBlockAlign * format.nBlockAlign;
    FillDescription(&description, &format, bytes, 0x180E0);
    if (CreatePlayBuffer(&sound->buffers[0], &description, nullptr, sound->is3D) != 0) {
      LogPrintf(LOG_STREAM_BUFFER_CREATE);
      return -1;
    }
    sound->bufferCount = 1;
  } else {
    int made = 0;
    for (int i = 0; i < bufferCount; i++) {
      // Without a source, only buffer 0 is built from a description; buffers 1 and up are created
      // from buffer 0.
      SoundBufferRecord* from = source ? &source->buffers[0] : (i > 0 ? &sound->buffers[0] : nullptr);
      int result;
      if (from) {
        result = CreatePlayBuffer(&sound->buffers[i], nullptr, from, sound->is3D);
      } else {
        FillDescription(&description, &format, byteCount, 0x80E0);
        result = CreatePlayBuffer(&sound->buffers[i], &description, nullptr, sound->is3D);
        // When the first flag set is refused, a second description with other flags is tried
        // before giving up.
        if (result != 0) {
          FillDescription(&description, &format, byteCount, 0xC0);
          result = CreatePlayBuffer(&sound->buffers[i], &description, nullptr, sound->is3D);
        }
      }
      // Failing on buffer 0 fails the whole call. A later failure keeps the buffers already made,
      // so bufferCount can end up smaller than asked.
      if (result != 0) {
        if (i == 0) {
          LogPrintf(LOG_DS_BUFFER_CREATE);
          return -1;
        }
        break;
      }
      made++;
    }
    sound->bufferCount = made;
  }
  sound->storage = storage;
  // Stream sounds join streamHead under the sound lock only after their buffer exists.
  if (storage == SOUND_STORAGE_STREAM) {
    ENTER_LOCK(SoundLock());
    HandleListAddFront(&SoundSystem.streamHead, &sound->stream.node, handle, sound);
    LeaveLock(SoundLock());
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Loading.

void GetSoundLoadSettings(SoundLoadSettings* settings) { *settings = SoundSystem.loadSettings; }

int LoadSoundFile(const char* file, int bufferCount, int sharedStreamHandle) {
  return LoadSoundFileWithBuffers(file, bufferCount, sharedStreamHandle);
}

int LoadSoundFileWithBuffers(const char* file, int bufferCount, int sharedStreamHandle) {
  // The settings are copied now, so a change to SoundSystem.loadSettings after this call does not
  // affect this load, even when it runs later as a job.
  SoundLoadSettings settings = SoundSystem.loadSettings;
  return LoadSoundFileCore(&settings, file, bufferCount, sharedStreamHandle, IsASyncLoadEnabled(), 0);
}

namespace {
// What a loading job needs, copied whole into the job's parameter area.
struct LoadSoundJobParams {
  SoundLoadSettings settings;
  int handle;
  int bufferCount;
  int sharedStreamHandle;
  char path[FILE_PATH_SIZE];
};

// The parameters are copied out of the job area first. The handle's async count is dropped whether
// or not the load worked, then a failed handle is deleted. The job itself always returns 0.
int LoadSoundFileJob(ASyncJob* job) {
  LoadSoundJobParams params;
  memcpy(&params, job->params, sizeof(params));
  int result = LoadSoundIntoHandle(&params.settings, params.path, params.bufferCount, params.sharedStreamHandle,
                                   params.handle, 1);
  SubHandleAsyncCount(params.handle);
  if (result != 0) DeleteHandle(params.handle);
  return 0;
}
}  // namespace

// The handle is created before anything else, so an asynchronous caller gets it back at once. A
// call made from inside a job always loads synchronously, even with async set.
int LoadSoundFileCore(const SoundLoadSettings* settings, const char* file, int bufferCount, int sharedStreamHandle,
                      int async, int fromJob) {
  if (!HasSoundOutput() || file == nullptr) return -1;
  int handle = CreateSoundHandle(settings->is3D);
  if (handle == -1) return -1;
  char fullPath[FILE_PATH_SIZE];
  ASyncJob* job;
  LoadSoundJobParams params;
  // The path is made absolute here, and that full path is what both the direct load and the queued
  // job receive.
  if (ConvertToFullPath(file, fullPath, sizeof(fullPath), nullptr) != 0) goto refuse;
  if (!async || fromJob) {
    if (LoadSoundIntoHandle(settings, fullPath, bufferCount, sharedStreamHandle, handle, fromJob) != 0) goto refuse;
    return handle;
  }
  job = AllocASyncJob(sizeof(LoadSoundJobParams));
  if (job == nullptr) goto refuse;
  // Zeroing first leaves the path bytes after the copied string as zero in the job area.
  memset(&params, 0, sizeof(params));
  params.settings = *settings;
  params.handle = handle;
  params.bufferCount = bufferCount;
  params.sharedStreamHandle = sharedStreamHandle;
  CopyString(params.path, fullPath);
  memcpy(job->params, &params, sizeof(params));
  job->function = LoadSoundFileJob;
  // A job that cannot be queued is freed there.
  if (AddASyncJobForHandle(job, handle) < 0) goto refuse;
  return handle;

// Every failure after CreateSoundHandle comes here, so a failed load never leaves a handle behind.
refuse:
  DeleteHandle(handle);
  return -1;
}

// The length comes from a seek to the end and a tell. Lengths of 0x7FFFFFFF or more are refused so
// the size fits an int, and length 0 still allocates 1 byte so the block is non-null. *size is the
// byte count actually read, and the caller frees the block with MemFree.
int LoadWholeFile(const char* path, void** data, int* size) {
  StreamHandle stream = FileStreamOpen(path, 0, 1, 0);
  if (stream == 0) {
    LogPrintf(LOG_FILE_OPEN, path);
    return -1;
  }
  FileStreamSeek(stream, 0, FILE_STREAM_SEEK_END);
  int64_t length = FileStreamTell(stream);
  FileStreamSeek(stream, 0, FILE_STREAM_SEEK_SET);
  void* block = length >= 0 && length < 0x7FFFFFFF ? MEM_ALLOC(static_cast<size_t>(length ? length : 1)) : nullptr;
  if (block == nullptr) {
    LogPrintf(LOG_FILE_ALLOC, path);
    FileStreamClose(stream);
    return -1;
  }
  size_t got = FileStreamRead(block, 1, static_cast<size_t>(length), stream);
  FileStreamClose(stream);
  *data = block;
  *size = static_cast<int>(got);
  return 0;
}

int LoadSoundIntoHandle(const SoundLoadSettings* settings, const char* fullPath, int bufferCount,
                        int sharedStreamHandle, int handle, int fromJob) {
  if (!HasSoundOutput()) return -1;
  // bufferCount is clamped into 1..SOUND_BUFFER_MAX here, whereas CreateMemorySoundData refuses a
  // count above the maximum.
  if (bufferCount > SOUND_BUFFER_MAX) bufferCount = SOUND_BUFFER_MAX;
  if (bufferCount < 1) bufferCount = 1;
  // Any method other than SOUND_LOAD_DECODE streams from the file: SOUND_LOAD_STREAM_FILE passes
  // source kind 1, and every other method passes 2.
  if (settings->loadMethod != SOUND_LOAD_DECODE) {
    int sourceKind = settings->loadMethod == SOUND_LOAD_STREAM_FILE ? 1 : 2;
    if (AddStreamSoundFile(settings, fullPath, 0, handle, sourceKind, sharedStreamHandle, fromJob) != 0) return -1;
    PrepareStreamStart(handle, fromJob);
    return 0;
  }
  void* image = nullptr;
  int size = 0;
  if (LoadWholeFile(fullPath, &image, &size) != 0) {
    LogPrintf(LOG_SOUND_FILE_LOAD_1, fullPath);
    return -1;
  }
  // The file image is freed here whatever CreateMemorySoundData returns.
  int result = CreateMemorySoundData(settings, handle, image, size, bufferCount, sharedStreamHandle, fromJob);
  if (result != 0) LogPrintf(LOG_SOUND_FILE_LOAD_2, fullPath);
  MemFree(image);
  return result;
}

namespace {
// A converter over a sound image in memory.
struct ImageConversion {
  MemoryStream* memory;
  StreamData stream;
  SoundConversion conversion;
};

// -1 when no converter takes the image.
int BeginImageConversion(const SoundLoadSettings* settings, const void* image, int imageSize, ImageConversion* open) {
  // On converter failure the memory stream is closed here, so EndImageConversion is only called
  // after a 0 return.
  open->memory = CreateMemoryStream(image, static_cast<uint32_t>(imageSize));
  if (open->memory == nullptr) return -1;
  open->stream.functions = *GetMemoryStreamTable();
  open->stream.handle = reinterpret_cast<StreamHandle>(open->memory);
  if (BeginSoundConversion(&open->conversion, &open->stream, settings->disableMask, settings->oggBytesPerSample,
                           settings->oggVariant) != 0) {
    LogPrintf(LOG_PCM_CONVERT);
    CloseMemoryStream(open->memory);
    return -1;
  }
  return 0;
}

// The converter is ended before the memory stream it reads from is closed.
void EndImageConversion(ImageConversion* open) {
  EndSoundConversion(&open->conversion);
  CloseMemoryStream(open->memory);
}

// Whole seconds of a PCM length in a format (0 without a rate).
int64_t PcmSeconds(int64_t bytes, const WAVEFORMATEX* format) {
  // Division truncates: 882000 bytes at 176400 bytes per second gives 5; 880000 gives 4.
  return format->nAvgBytesPerSec ? bytes / static_cast<int64_t>(format->nAvgBytesPerSec) : 0;
}

// Decodes the whole sound of an open converter into PCM of whole frames
// (freed with MemFree). -1 when it cannot be decoded.
int DecodeWholeSound(SoundConversion* conversion, WAVEFORMATEX* format, void** pcm, int* pcmSize) {
  // The PCM is trimmed to whole frames (1003 bytes with nBlockAlign 4 become 1000). An empty
  // result or a zero block size frees the PCM and returns -1 with *pcm null.
  if (ConvertWholeSound(conversion, format, pcm, pcmSize) != 0) {
    LogPrintf(LOG_SOUND_FILE_ALLOC);
    return -1;
  }
  *pcmSize -= *pcmSize % (format->nBlockAlign ? format->nBlockAlign : 1);
  if (*pcmSize <= 0 || format->nBlockAlign == 0) {
    MemFree(*pcm);
    *pcm = nullptr;
    LogPrintf(LOG_PCM_CONVERT);
    return -1;
  }
  return 0;
}
}  // namespace

int CreateMemorySoundData(const SoundLoadSettings* settingsIn, int handle, const void* image, int imageSize,
                          int bufferCount, int sharedStreamHandle, int fromJob) {
  if (!HasSoundOutput() || bufferCount > SOUND_BUFFER_MAX) return -1;
  // A local copy lets loadMethod switch to SOUND_LOAD_STREAM_IMAGE below without changing the
  // caller's settings.
  SoundLoadSettings settings = *settingsIn;
  if (settings.loadMethod == SOUND_LOAD_DECODE) {
    ImageConversion open;
    if (BeginImageConversion(&settings, image, imageSize, &open) != 0) return -1;
    // A sound whose converter gives its length as over the limit streams
    // without being decoded; one without a length is decoded and judged by
    // its PCM.
    WAVEFORMATEX format;
    GetConvertedWaveFormat(&open.conversion, &format);
    const int64_t length = GetConvertedSoundSize(&open.conversion);
    const bool tooLong = length > 0 && PcmSeconds(length, &format) > SOUND_STREAM_SECONDS_LIMIT;
    void* pcm = nullptr;
    int pcmSize = 0;
    const int decoded = tooLong ? 0 : DecodeWholeSound(&open.conversion, &format, &pcm, &pcmSize);
    EndImageConversion(&open);
    if (decoded != 0) return -1;
    // Falls back to streaming from the image when the sound is too long by either measure or the
    // memory buffers cannot be made. Storage 0 is not SOUND_STORAGE_STREAM, so buffers are set up
    // for memory playback.
    if (tooLong || PcmSeconds(pcmSize, &format) > SOUND_STREAM_SECONDS_LIMIT ||
        SetupSoundBuffers(&format, static_cast<unsigned int>(pcmSize), 0, bufferCount, handle, fromJob, -1) != 0) {
      if (pcm != nullptr) MemFree(pcm);
      settings.loadMethod = SOUND_LOAD_STREAM_IMAGE;
    } else {
      SoundRecord* sound = GetSoundRecordFor(handle, fromJob);
      // The PCM's reference count lives in its own block starting at 1; ReleaseMemorySound
      // decrements it and frees both the PCM and the count when it reaches 0.
      int* count = static_cast<int*>(MEM_ALLOC(sizeof(int)));
      if (count == nullptr || sound == nullptr) {
        LogPrintf(LOG_REFCOUNT_ALLOC);
        if (count) MemFree(count);
        MemFree(pcm);
        return -1;
      }
      memcpy(&sound->format, &format, 18);
      sound->format.cbSize = 0;
      sound->pcmSize = static_cast<unsigned int>(pcmSize);
      sound->pcm = pcm;
      sound->frequency = static_cast<int>(format.nSamplesPerSec);
      *count = 1;
      sound->pcmRefCount = count;
      // Each lock may return a second region; the part past s1 is copied there, so the two regions
      // together hold the PCM from byte 0 on.
      for (int i = 0; i < sound->bufferCount; i++) {
        void* r1 = nullptr;
        void* r2 = nullptr;
        DWORD s1 = 0, s2 = 0;
        if (LockPlayBuffer(&sound->buffers[i], 0, sound->pcmSize, &r1, &s1, &r2, &s2) != 0) {
          LogPrintf(LOG_TRANSFER_1);
          return -1;
        }
        memcpy(r1, pcm, s1);
        if (r2) memcpy(r2, static_cast<unsigned char*>(pcm) + s1, s2);
        if (UnlockPlayBuffer(&sound->buffers[i], r1, s1, r2, s2) != 0) {
          LogPrintf(LOG_TRANSFER_2);
          return -1;
        }
        // Buffers sharing one wave data need it written once.
        if (sound->buffers[i].wave) break;
      }
      return 0;
    }
  }
  // Both the decode fallback and non-decode methods end here, streaming from the in-memory image
  // with source kind 2.
  if (AddStreamSoundMemory(&settings, image, imageSize, 0, handle, 2, sharedStreamHandle, fromJob) != 0) return -1;
  PrepareStreamStart(handle, fromJob);
  return 0;
}

// ---------------------------------------------------------------------------
// Playing.

uint64_t SamplesToMilliseconds(uint64_t samples, uint32_t rate) {
  // samples*1000 is formed in 128 bits so large counts cannot overflow: 88200 samples at 44100 Hz
  // give 88200000/44100 = 2000 ms. Rate 0 returns 0, and only the low 64 bits of the quotient are
  // kept.
  if (rate == 0) return 0;
  uint32_t a[2] = {static_cast<uint32_t>(samples), static_cast<uint32_t>(samples >> 32)};
  uint32_t b[2] = {1000, 0};
  uint32_t product[4];
  Multiply64To128(a, b, product);
  uint32_t divisor[2] = {rate, 0};
  uint32_t quotient[2];
  Divide128By64(product, divisor, quotient);
  return static_cast<uint64_t>(quotient[0]) | (static_cast<uint64_t>(quotient[1]) << 32);
}

namespace {
// A failed status query counts as not playing.
int BufferIsPlaying(SoundBufferRecord* b) {
  DWORD status = 0;
  if (GetPlayBufferStatus(b, &status) != 0) return 0;
  return (status & DSBSTATUS_PLAYING) != 0;
}
}  // namespace

// Each pending next value overrides the stored one for this play only and is cleared on use. A
// setter is called only when the buffer's current value differs, so repeated plays with unchanged
// settings make no calls.
void ApplyNextPlaySettings(SoundRecord* sound, SoundBufferRecord* b) {
  for (int i = 0; i < SOUND_CHANNEL_VOLUME_COUNT; i++) {
    int volume = sound->volume[i];
    if (sound->nextVolumeSet[i]) {
      volume = sound->nextVolume[i];
      sound->nextVolumeSet[i] = 0;
    }
    if (b->volume[i] != volume) SetPlayBufferChannelVolume(b, i, volume);
  }
  int pan = sound->pan;
  if (sound->nextPanSet) {
    pan = sound->nextPan;
    sound->nextPanSet = 0;
  }
  // Pan is clamped to -10000..10000 before comparing with the buffer.
  if (pan < -10000) pan = -10000;
  if (pan > 10000) pan = 10000;
  if (b->pan != pan) SetPlayBufferPan(b, pan);
  int frequency = sound->frequency;
  if (sound->nextFrequencySet) {
    frequency = sound->nextFrequency;
    sound->nextFrequencySet = 0;
  }
  // A frequency equal to the buffer's native rate becomes 0, which the buffer records as -1. For
  // example, 44100 on a 44100 Hz buffer makes no call if the buffer already holds -1.
  if (frequency == static_cast<int>(b->format.nSamplesPerSec)) frequency = 0;
  if (b->frequency != (frequency == 0 ? -1 : frequency)) SetPlayBufferFrequency(b, frequency);
  // 3D settings apply only when both the sound and this buffer are 3D.
  if (!sound->is3D || !b->emitter.is3D) return;
  Vector3 position = sound->position3D;
  if (sound->nextPosition3DSet) {
    position = sound->nextPosition3D;
    sound->nextPosition3DSet = 0;
  }
  float radius = sound->radius3D;
  if (sound->nextRadius3DSet) {
    radius = sound->nextRadius3D;
    sound->nextRadius3DSet = 0;
  }
  Vector3 velocity = sound->velocity3D;
  if (sound->nextVelocity3DSet) {
    velocity = sound->nextVelocity3D;
    sound->nextVelocity3DSet = 0;
  }
  SetPlayBuffer3DPosition(b, &position);
  SetPlayBuffer3DRadius(b, radius);
  SetPlayBuffer3DVelocity(b, &velocity);
  // The listener may have moved since the last computation.
  b->emitter.dirty = 1;
  UpdatePlayBuffer3D(b);
}

// Buffers are used round-robin; with bufferCount 3, buffer 2 is followed by 0. Without fromTop,
// the new buffer starts at the position the previous buffer had reached. It returns 1 when the
// next buffer is already playing, so a single-buffer sound keeps playing rather than restarting.
// With fromTop, a busy buffer is stopped and restarted at 0.
int PrepareNextPlayBuffer(SoundRecord* sound, int fromTop) {
  DWORD position = 0;
  GetPlayBufferPosition(&sound->buffers[sound->currentBuffer], &position, nullptr);
  sound->currentBuffer++;
  if (sound->currentBuffer >= sound->bufferCount) sound->currentBuffer = 0;
  SoundBufferRecord* b = &sound->buffers[sound->currentBuffer];
  if (!b->present) return -1;
  if (BufferIsPlaying(b)) {
    if (!fromTop) return 1;
    StopPlayBuffer(b, 0);
  }
  SetPlayBufferPosition(b, fromTop ? 0 : position);
  ApplyNextPlaySettings(sound, b);
  return 0;
}

namespace {
// Polls every millisecond while pumping messages, and stops early when the pump returns non-zero.
void WaitForSoundEnd(int handle) {
  if (PumpWindowMessages() != 0) return;
  while (IsSoundHandlePlaying(handle) == 1) {
    Sleep(1);
    if (PumpWindowMessages() != 0) break;
  }
}
}  // namespace

// Sounds in memory: each play takes the next of the sound's buffers.
namespace {
// playType 3 is passed as the loop flag. A result of 1 from PrepareNextPlayBuffer is passed back
// unplayed.
int PlayMemorySound(SoundRecord* sound, int playType, int fromTop) {
  if (sound->bufferCount <= 0) return -1;
  int prepared = PrepareNextPlayBuffer(sound, fromTop);
  if (prepared != 0) return prepared;
  if (PlayPlayBuffer(&sound->buffers[sound->currentBuffer], playType == 3) != 0) return -1;
  AddToPlaying3DList(sound, sound->header.handle);
  return 0;
}

// All pause state is cleared as buffers are stopped. A failed status query returns -1 and leaves
// the later buffers untouched.
int StopMemorySound(SoundRecord* sound) {
  for (int i = 0; i < sound->bufferCount; i++) {
    SoundBufferRecord* b = &sound->buffers[i];
    sound->paused[i] = 0;
    sound->wasPlaying[i] = 0;
    DWORD status = 0;
    if (GetPlayBufferStatus(b, &status) != 0) return -1;
    if (status & DSBSTATUS_PLAYING) StopPlayBuffer(b, 1);
  }
  return 0;
}

// Every slot up to SOUND_BUFFER_MAX is checked, not just bufferCount; an absent buffer 0 means no
// buffer was ever made.
void StopMemorySoundForRelease(SoundRecord* sound) {
  if (!sound->buffers[0].present) return;
  for (int i = 0; i < SOUND_BUFFER_MAX; i++) {
    if (sound->buffers[i].present) StopPlayBuffer(&sound->buffers[i], 1);
  }
}

// A paused buffer counts as playing if it was playing when paused, so pausing all sounds does not
// make them read as finished.
int IsMemorySoundPlaying(SoundRecord* sound) {
  for (int i = 0; i < sound->bufferCount; i++) {
    if (sound->paused[i]) {
      if (sound->wasPlaying[i]) return 1;
      continue;
    }
    if (BufferIsPlaying(&sound->buffers[i])) return 1;
  }
  return 0;
}

// The byte position of the current buffer becomes frames, then milliseconds: 176400 bytes with
// nBlockAlign 4 at 44100 Hz is 44100 frames, or 1000 ms.
int GetMemorySoundPosition(SoundRecord* sound) {
  DWORD position = 0;
  if (GetPlayBufferPosition(&sound->buffers[sound->currentBuffer], &position, nullptr) != 0) return -1;
  uint64_t samples = position / (sound->format.nBlockAlign ? sound->format.nBlockAlign : 1);
  return static_cast<int>(SamplesToMilliseconds(samples, sound->format.nSamplesPerSec));
}

int GetMemorySoundTotalSamples(SoundRecord* sound) {
  return static_cast<int>(sound->pcmSize / (sound->format.nBlockAlign ? sound->format.nBlockAlign : 1));
}

// Every present buffer slot is released; the PCM is freed only when this handle drops the last
// reference.
int ReleaseMemorySound(SoundRecord* sound) {
  for (int i = 0; i < SOUND_BUFFER_MAX; i++) {
    if (sound->buffers[i].present) ReleasePlayBuffer(&sound->buffers[i]);
  }
  if (sound->pcmRefCount && --*sound->pcmRefCount == 0) {
    MemFree(sound->pcm);
    MemFree(sound->pcmRefCount);
  }
  sound->pcm = nullptr;
  sound->pcmRefCount = nullptr;
  return 0;
}
}  // namespace

const SoundStorageCalls MemorySoundStorage = {
    PlayMemorySound,      StopMemorySound,        StopMemorySoundForRelease,
    IsMemorySoundPlaying, GetMemorySoundPosition, GetMemorySoundTotalSamples,
    ReleaseMemorySound,
};

// Any storage other than SOUND_STORAGE_STREAM dispatches to the memory calls.
const SoundStorageCalls* GetSoundStorageCalls(const SoundRecord* sound) {
  return sound->storage == SOUND_STORAGE_STREAM ? &StreamSoundStorage : &MemorySoundStorage;
}

// While the window is inactive, it waits first. playType 0 blocks until the sound ends, but only
// when play actually started (result 0); a result of 1, where the buffer was busy, returns 0 at
// once.
int PlaySoundHandle(int handle, int playType, int fromTop) {
  if (!HasSoundOutput()) return -1;
  if (!WinSys.active) WaitWhileInactive();
  SoundRecord* sound = GetSoundRecord(handle);
  if (sound == nullptr) return -1;
  int result = GetSoundStorageCalls(sound)->play(sound, playType, fromTop);
  if (result < 0) return -1;
  if (result == 0 && playType == 0) WaitForSoundEnd(handle);
  return 0;
}

int StopSoundHandle(int handle) {
  if (!HasSoundOutput()) return -1;
  SoundRecord* sound = GetSoundRecord(handle);
  if (sound == nullptr) return -1;
  return GetSoundStorageCalls(sound)->stop(sound);
}

int IsSoundHandlePlaying(int handle) {
  if (!HasSoundOutput()) return -1;
  SoundRecord* sound = GetSoundRecord(handle);
  if (sound == nullptr) return -1;
  return GetSoundStorageCalls(sound)->isPlaying(sound);
}

int GetSoundPlayPosition(int handle) {
  if (!HasSoundOutput()) return -1;
  SoundRecord* sound = GetSoundRecord(handle);
  if (sound == nullptr) return -1;
  return GetSoundStorageCalls(sound)->getPosition(sound);
}

int GetSoundTotalSamples(int handle) {
  if (!HasSoundOutput()) return -1;
  SoundRecord* sound = GetSoundRecord(handle);
  if (sound == nullptr) return -1;
  return GetSoundStorageCalls(sound)->getTotalSamples(sound);
}

// Total frames from the storage call are converted to milliseconds using the record's format rate.
int GetSoundTotalTime(int handle) {
  int samples = GetSoundTotalSamples(handle);
  if (samples < 0) return -1;
  SoundRecord* sound = GetSoundRecord(handle);
  return static_cast<int>(SamplesToMilliseconds(static_cast<uint64_t>(samples), sound->format.nSamplesPerSec));
}

// The whole walk runs under the sound lock. Pausing marks each present buffer that has a backend,
// remembers whether it was playing and stops it, and skips buffers already paused so a second
// pause keeps the first state. Resuming restarts only buffers that were playing, with the buffer's
// own loop flag, and clears the mark on every buffer.
int PauseResumeAllSoundHandles(int pause) {
  if (!SoundSystem.initialized || !HasSoundOutput()) return -1;
  HandleManager* manager = &HandleManagers[HANDLETYPE_SOUND];
  ENTER_LOCK(SoundLock());
  if (manager->count > 0) {
    for (int slot = manager->lowestSlot; slot <= manager->highestSlot; slot++) {
      SoundRecord* sound = reinterpret_cast<SoundRecord*>(manager->slots[slot]);
      if (sound == nullptr) continue;
      for (int i = 0; i < SOUND_BUFFER_MAX; i++) {
        SoundBufferRecord* b = &sound->buffers[i];
        if (!b->present || b->backend == nullptr) continue;
        if (pause) {
          if (sound->paused[i]) continue;
          DWORD status = 0;
          if (GetPlayBufferStatus(b, &status) != 0) continue;
          sound->paused[i] = 1;
          if (status & DSBSTATUS_PLAYING) {
            sound->wasPlaying[i] = 1;
            StopPlayBuffer(b, 1);
          } else {
            sound->wasPlaying[i] = 0;
          }
        } else {
          if (sound->paused[i] && sound->wasPlaying[i]) PlayPlayBuffer(b, b->loop);
          sound->paused[i] = 0;
        }
      }
    }
  }
  LeaveLock(SoundLock());
  return 0;
}
