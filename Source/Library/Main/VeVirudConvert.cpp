// Sound converter: the conversion record, the order in which formats are
// tried, the block buffer and its counters; RIFF WAVE read directly (PCM and
// 32-bit float); RIFF WAVE and MP3 through the Audio Compression Manager;
// Ogg Vorbis is in DeVirERerOgg, MP3 through a DirectShow graph in DeVirERer.
// No lock of its own: one owner drives a record at a time (the stream-sound
// code under the sound lock, or a loader on its own stack).
// Platform: "msacm32.dll" loaded by name (acmFormatSuggest, acmStreamOpen,
// acmStreamClose, acmMetrics, acmStreamPrepareHeader, acmStreamConvert,
// acmStreamUnprepareHeader, acmStreamSize).
#include "VeVirudConvert.h"

#include <string.h>

#include "DeVirERer.h"
#include "DeVirERerOgg.h"
#include "RaRadaraLog.h"
#include "RaRadaraSystem.h"
#include "VeRavoroString.h"
#include "ZiDezaru.h"

// Global state of the ACM library: the module, the entry points and a `loaded` flag. Both ACM open
// paths refuse while `loaded` is 0, and `ReleaseAcmConversion` closes streams only while it is 1.
AcmLibraryState AcmLibrary;

namespace {
// Logged with the source rate and block align when one second of float source data would exceed an
// int of bytes.
const char LOG_FLOAT_SECOND_TOO_LARGE[] = "浮動小数点ＷＡＶＥの１秒分のデータが大きすぎます( %u Hz × %u byte )";
const char LOG_SOUND_TOO_LARGE[] = "変換後の音声データが大きすぎます";

// Pairs each exported name with the `AcmLibrary` field that `LoadSystemLibrary` fills.
// `FreeSystemLibrary` takes the same table, so loading and freeing always agree on the entries.
const SystemEntryPoint AcmEntries[] = {
    {"acmFormatSuggest", &AcmLibrary.acmFormatSuggestFunc},
    {"acmStreamOpen", &AcmLibrary.acmStreamOpenFunc},
    {"acmStreamClose", &AcmLibrary.acmStreamCloseFunc},
    {"acmMetrics", &AcmLibrary.acmMetricsFunc},
    {"acmStreamPrepareHeader", &AcmLibrary.acmStreamPrepareHeaderFunc},
    {"acmStreamConvert", &AcmLibrary.acmStreamConvertFunc},
    {"acmStreamUnprepareHeader", &AcmLibrary.acmStreamUnprepareHeaderFunc},
    {"acmStreamSize", &AcmLibrary.acmStreamSizeFunc},
};
// Derived from the table, so an added entry is loaded, checked and freed with no other change.
enum { ACM_ENTRY_COUNT = sizeof(AcmEntries) / sizeof(AcmEntries[0]) };
}  // namespace

// Returns -1 when already loaded, so a second call does not load the module again. Returns 0 only
// when the module loaded and every entry resolved.
int LoadAcmLibrary() {
  if (AcmLibrary.loaded) return -1;
  if (LoadSystemLibrary("msacm32.dll", &AcmLibrary.module, AcmEntries, ACM_ENTRY_COUNT) != 0) return -1;
  // A load that succeeds but leaves any of the eight pointers null is undone. So `loaded` set to 1
  // means every ACM function this file calls can be called.
  for (int i = 0; i < ACM_ENTRY_COUNT; i++) {
    if (*static_cast<void**>(AcmEntries[i].variable) == nullptr) {
      FreeSystemLibrary(&AcmLibrary.module, AcmEntries, ACM_ENTRY_COUNT);
      return -1;
    }
  }
  AcmLibrary.loaded = 1;
  return 0;
}

// Returns -1 when nothing is loaded. Clearing the flag makes later ACM opens refuse instead of
// calling freed entry points.
int FreeAcmLibrary() {
  if (!AcmLibrary.loaded) return -1;
  FreeSystemLibrary(&AcmLibrary.module, AcmEntries, ACM_ENTRY_COUNT);
  AcmLibrary.loaded = 0;
  return 0;
}

// ---------------------------------------------------------------------------
// Stream helpers.

namespace {
// Running total of bytes produced by every conversion. It is changed and read only with
// interlocked operations, so records driven on different threads can add to it;
// `GetConvertedSoundByteCount` reads it.
volatile LONGLONG ConvertedByteCount;
// Only positive counts are added; a zero or negative result from a failed fill leaves the total as
// it was.
void CountConvertedBytes(int64_t bytes) {
  if (bytes > 0) InterlockedExchangeAdd64(&ConvertedByteCount, bytes);
}

// These wrappers go through the stream's function table with its handle, so the converter works
// over whatever backs the `StreamData` it was begun with.
int64_t StreamTell(SoundConversion* c) { return c->stream.functions.Tell(c->stream.handle); }
int StreamSeek(SoundConversion* c, int64_t offset, int origin) {
  return c->stream.functions.Seek(c->stream.handle, offset, origin);
}
// With an element size of 1 the result is a byte count. It is narrowed to int; callers pass counts
// within int range.
int StreamRead(SoundConversion* c, void* buffer, size_t size, size_t count) {
  return static_cast<int>(c->stream.functions.Read(buffer, size, count, c->stream.handle));
}
int StreamEof(SoundConversion* c) { return c->stream.functions.Eof(c->stream.handle); }

// Reads exactly n bytes; 0, or -1 when fewer came.
int ReadExact(SoundConversion* c, void* buffer, int n) {
  // For example, n = 8 on a stream holding 5 more bytes reads 5, which is not 8, so the result is
  // -1 even though bytes were consumed.
  return StreamRead(c, buffer, 1, static_cast<size_t>(n)) == n ? 0 : -1;
}

// The four id bytes carry no terminator, so they are copied and terminated before being compared
// as a string.
int IdEquals(const unsigned char* bytes, const char* id) {
  char text[5];
  memcpy(text, bytes, 4);
  text[4] = 0;
  return CompareStrings(text, id) == 0;
}

// Reads a little-endian 16-bit word at a byte offset of the format. Offset 18 is the first byte
// after the base `WAVEFORMATEX`, where codec-specific fields start.
uint16_t FormatWord(const WAVEFORMATEX* format, int at) {
  return static_cast<uint16_t>(ReadLE16(reinterpret_cast<const unsigned char*>(format) + at));
}

// The integer sample widths accepted both for playable output and for PCM or extensible sources.
bool IsPcmSampleWidth(int bits) { return bits == 8 || bits == 16 || bits == 24 || bits == 32; }

// ---------------------------------------------------------------------------
// RIFF WAVE header walk.

// Walks RIFF, WAVE, an optional "bext" and the "fmt " chunk; hands out the
// chunk's data in a new block (the caller frees it).
int ReadWaveFormatChunk(SoundConversion* c, unsigned char** chunk, int* chunkSize) {
  // On every failure `*chunk` is left null, so the caller has nothing to free.
  unsigned char header[8];
  *chunk = nullptr;
  // The RIFF size field is read but not used; the form type after it must be "WAVE".
  if (ReadExact(c, header, 8) != 0 || !IdEquals(header, "RIFF")) return -1;
  if (ReadExact(c, header, 4) != 0 || !IdEquals(header, "WAVE")) return -1;
  // Chunks before "fmt " ("bext", "LIST", "JUNK" and the like) are
  // skipped with their pad byte.
  for (;;) {
    // Each chunk header is a four-byte id followed by a little-endian 32-bit size.
    if (ReadExact(c, header, 8) != 0) return -1;
    if (IdEquals(header, "fmt ")) break;
    // A "data" chunk met before any "fmt " means the sound has no format, so the walk is refused.
    if (IdEquals(header, "data")) return -1;
    uint32_t skip = ReadLE32(header + 4);
    // Skips the chunk body and its pad byte: a size of 5 skips 6 bytes.
    StreamSeek(c, static_cast<int64_t>(skip) + (skip & 1), FILE_STREAM_SEEK_CUR);
  }
  uint32_t size = ReadLE32(header + 4);
  // The format chunk must hold at least the 16 base PCM bytes. The 0x100000 ceiling bounds the
  // allocation that a bad size field can demand.
  if (size < 16 || size > 0x100000) return -1;
  unsigned char* data = static_cast<unsigned char*>(MemAlloc(size, "VeVirudConvert", __LINE__));
  if (data == nullptr) return -1;
  // Records where the format data starts and how long it is; `SaturateToInt` keeps a large offset
  // within int.
  c->formatChunkPosition = SaturateToInt(StreamTell(c));
  c->formatChunkSize = static_cast<int>(size);
  // On a short read the block is freed here, and the caller sees -1 with no chunk.
  if (ReadExact(c, data, static_cast<int>(size)) != 0) {
    MemFree(data);
    return -1;
  }
  // An odd-sized format chunk is followed by its pad byte.
  if (size & 1) StreamSeek(c, 1, FILE_STREAM_SEEK_CUR);
  *chunk = data;
  *chunkSize = static_cast<int>(size);
  return 0;
}

// From just after the format chunk: finds "data"; data start and size. A
// size that runs past the end of the stream is cut to what the stream holds.
int FindWaveDataChunk(SoundConversion* c) {
  // Must start just after the format chunk and its pad byte; `ReadWaveFormatChunk` leaves the
  // stream there.
  unsigned char header[8];
  for (;;) {
    // Reaching the end of the stream before a "data" header makes the whole open fail.
    if (StreamEof(c) || ReadExact(c, header, 8) != 0) return -1;
    uint32_t size = ReadLE32(header + 4);
    if (IdEquals(header, "data")) {
      c->dataStart = StreamTell(c);
      // Measures what the stream really holds after the header by seeking to the end and back. A
      // chunk claiming 100000 bytes with 60000 present gets a `dataSize` of 60000.
      StreamSeek(c, 0, FILE_STREAM_SEEK_END);
      const int64_t held = StreamTell(c) - c->dataStart;
      StreamSeek(c, c->dataStart, FILE_STREAM_SEEK_SET);
      int64_t bytes = size;
      // The cap applies only when the measured remainder is not negative.
      if (held >= 0 && bytes > held) bytes = held;
      // An empty data chunk, or one with no bytes behind it, is refused.
      if (bytes <= 0) return -1;
      c->dataSize = bytes;
      return 0;
    }
    // Chunks between "fmt " and "data" are skipped with their pad byte, as in the format walk.
    StreamSeek(c, static_cast<int64_t>(size) + (size & 1), FILE_STREAM_SEEK_CUR);
  }
}

// WAVE_FORMAT_PCM or WAVE_FORMAT_IEEE_FLOAT for an extensible format chunk
// whose sub-format is one of them, else 0.
int ExtensibleSampleTag(const unsigned char* chunk, int size) {
  // The sub-format GUID {0000xxxx-0000-0010-8000-00AA00389B71} at 24.
  static const unsigned char base[14] = {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
  // Needs 40 bytes (18 base plus 22 extension) and a `cbSize` of at least 22. The 14 GUID bytes
  // that follow its leading two-byte tag at 24 must match the fixed pattern.
  if (size < 40 || ReadLE16(chunk + 16) < 22 || memcmp(chunk + 26, base, sizeof(base)) != 0) return 0;
  const int tag = ReadLE16(chunk + 24);
  // Only the two sample types the direct reader converts are returned; any other sub-format gives
  // 0 and the direct open fails.
  return tag == WAVE_FORMAT_PCM || tag == WAVE_FORMAT_IEEE_FLOAT ? tag : 0;
}

// The copied source header lives in the wave member of the area union and means something only for
// a wave-kind record.
WAVEFORMATEX* SourceWaveFormat(SoundConversion* c) {
  return reinterpret_cast<WAVEFORMATEX*>(c->area.wave.sourceFormat);
}
}  // namespace

// Example: 2 channels, 16 bits, 44100 Hz need a block align of 4 and 176400 bytes per second
// exactly; any other pair is refused.
bool IsPlayablePcmFormat(const WAVEFORMATEX* f) {
  if (f->wFormatTag != WAVE_FORMAT_PCM) return false;
  if (f->nChannels == 0 || f->nChannels > SOUND_FORMAT_MAX_CHANNELS) return false;
  if (f->nSamplesPerSec < SOUND_FORMAT_MIN_RATE || f->nSamplesPerSec > SOUND_FORMAT_MAX_RATE) return false;
  if (!IsPcmSampleWidth(f->wBitsPerSample) || f->nBlockAlign != f->nChannels * f->wBitsPerSample / 8) return false;
  // The bytes-per-second check is exact, which is why the openers recompute that field before
  // testing it.
  return f->nAvgBytesPerSec == f->nBlockAlign * f->nSamplesPerSec;
}

// `size` is the allocated size of the format, so every extra field read here lies within it.
bool IsConvertibleSourceFormat(const WAVEFORMATEX* f, int size) {
  if (size < 16) return false;
  const int channels = f->nChannels, align = f->nBlockAlign, bits = f->wBitsPerSample;
  if (channels == 0 || channels > SOUND_FORMAT_MAX_CHANNELS) return false;
  if (f->nSamplesPerSec < SOUND_FORMAT_MIN_RATE || f->nSamplesPerSec > SOUND_FORMAT_MAX_RATE) return false;
  if (align == 0 || f->nAvgBytesPerSec == 0) return false;
  // `cbSize` exists only when the format holds 18 bytes, and the extra bytes it claims must fit
  // inside `size`.
  const int extra = size >= 18 ? f->cbSize : 0;
  if (size >= 18 && 18 + extra > size) return false;
  switch (f->wFormatTag) {
    // The same widths and block align that playable output needs.
    case WAVE_FORMAT_PCM: return IsPcmSampleWidth(bits) && align == channels * bits / 8;
    case WAVE_FORMAT_EXTENSIBLE: {
      // Valid bits and container bits; the container sizes the frame.
      const int valid = FormatWord(f, 18);
      // The valid-bits word at 18 may be smaller than the container: 20 valid bits in a 24-bit
      // container pass, 28 do not.
      return extra >= 22 && IsPcmSampleWidth(bits) && align == channels * bits / 8 && valid > 0 && valid <= bits;
    }
    // Float samples are 32 or 64 bits, with the block align covering every channel.
    case WAVE_FORMAT_IEEE_FLOAT: return (bits == 32 || bits == 64) && align == channels * bits / 8;
    case WAVE_FORMAT_ALAW:
    // A-law and mu-law store one byte per sample per channel.
    case WAVE_FORMAT_MULAW: return bits == 8 && align == channels;
    case WAVE_FORMAT_IMA_ADPCM: {
      // 4 header bytes per channel, then 4-bit samples.
      if (bits != 4 || extra < 2 || align <= 4 * channels) return false;
      // The samples-per-block word at 18 must match the block. Mono with a block align of 256
      // needs (256-4)*2/1+1 = 505.
      return FormatWord(f, 18) == (align - 4 * channels) * 2 / channels + 1;
    }
    case WAVE_FORMAT_ADPCM: {
      // 7 header bytes per channel, then 4-bit samples; a coefficient table.
      if (bits != 4 || extra < 4 || align <= 7 * channels || channels > 2) return false;
      // MS ADPCM holds 7 to 256 coefficient pairs of 4 bytes each after the first 4 extra bytes.
      const int coefficients = FormatWord(f, 20);
      if (coefficients < 7 || coefficients > 256 || extra < 4 + 4 * coefficients) return false;
      // Mono with a block align of 256 needs (256-7)*2/1+2 = 500 samples per block.
      return FormatWord(f, 18) == (align - 7 * channels) * 2 / channels + 2;
    }
    // Other tags are passed on unchecked beyond the common fields.
    default: return true;  // the codec sizes its own frames
  }
}

// Succeeds only for PCM and 32-bit float data (plain or extensible) and then sets the wave kind. A
// source longer than `WAVE_FORMAT_COPY_SIZE` is cut to that size.
int OpenWaveConversion(SoundConversion* c) {
  memset(c->area.raw, 0, sizeof(c->area.raw));
  memset(&c->outputFormat, 0, sizeof(c->outputFormat));
  unsigned char* chunk = nullptr;
  int chunkSize = 0;
  if (ReadWaveFormatChunk(c, &chunk, &chunkSize) != 0) return -1;
  memcpy(c->area.wave.sourceFormat, chunk, chunkSize < WAVE_FORMAT_COPY_SIZE ? chunkSize : WAVE_FORMAT_COPY_SIZE);
  MemFree(chunk);
  WAVEFORMATEX* source = SourceWaveFormat(c);
  // Zero channels, block align or rate is refused before anything divides by them.
  if (source->nChannels == 0 || source->nBlockAlign == 0 || source->nSamplesPerSec == 0) return -1;
  // An extensible format of PCM or float samples is read as its plain tag.
  if (source->wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
    // An extensible chunk is rewritten as its plain tag with `cbSize` 0. `chunkSize` is treated as
    // 16, so the PCM branch derives the sample width from the block align.
    const int tag = ExtensibleSampleTag(c->area.wave.sourceFormat, chunkSize);
    if (tag == 0) return -1;
    source->wFormatTag = static_cast<WORD>(tag);
    source->cbSize = 0;
    chunkSize = 16;
  }
  if (source->wFormatTag == WAVE_FORMAT_PCM) {
    // At most 18 bytes are copied: a 16-byte chunk has no `cbSize`, and larger extras are not
    // wanted in the output.
    memcpy(&c->outputFormat, source, chunkSize < 18 ? chunkSize : 18);
    if (chunkSize == 16) {
      // For a 16-byte chunk the width comes from the block align: 4 bytes over 2 channels gives 16
      // bits, whatever the header's own field says.
      c->outputFormat.wBitsPerSample = static_cast<WORD>(source->nBlockAlign / source->nChannels * 8);
    }
    c->outputFormat.cbSize = 0;
    // The rate and block align decide the bytes per second, not the header.
    c->outputFormat.nAvgBytesPerSec = c->outputFormat.nBlockAlign * c->outputFormat.nSamplesPerSec;
  } else if (source->wFormatTag == WAVE_FORMAT_IEEE_FLOAT) {
    // Every frame holds a 32-bit float for each channel.
    if (source->nChannels > SOUND_FORMAT_MAX_CHANNELS || source->nBlockAlign < source->nChannels * 4) return -1;
    // Float data always becomes 16-bit PCM with the same channels and rate.
    FillPcmWaveFormat(&c->outputFormat, source->nChannels, 16, static_cast<int>(source->nSamplesPerSec));
    if (!IsPlayablePcmFormat(&c->outputFormat)) return -1;
    // One second of whole source frames: never more frames than the
    // output block (one second) holds. A frame wider than its floats can
    // make that second more than an int of bytes.
    const int64_t second = static_cast<int64_t>(source->nSamplesPerSec) * source->nBlockAlign;
    // Example: 48000 Hz with a block align of 8 gives 384000 bytes, which fits. The check keeps a
    // wide frame at a high rate from overflowing the int size.
    if (second > 0x7FFFFFFF) {
      LogPrintf(LOG_FLOAT_SECOND_TOO_LARGE, static_cast<unsigned>(source->nSamplesPerSec),
                static_cast<unsigned>(source->nBlockAlign));
      return -1;
    }
    const int size = static_cast<int>(second);
    // Holds one second of source frames, the same frame count as the one-second output block. For
    // stereo at 48000 Hz that is 384000 float bytes against 192000 output bytes, so
    // `ConvertWaveBlock` never writes past the block buffer.
    c->area.wave.floatBuffer = static_cast<unsigned char*>(MemAlloc(size, "VeVirudConvert", __LINE__));
    if (c->area.wave.floatBuffer == nullptr) return -1;
    c->area.wave.floatBufferSize = size;
  } else {
    return -1;
  }
  // The float buffer is the only thing allocated so far, so freeing it undoes the open.
  if (!IsPlayablePcmFormat(&c->outputFormat) || FindWaveDataChunk(c) != 0) {
    if (c->area.wave.floatBuffer) MemFree(c->area.wave.floatBuffer);
    c->area.wave.floatBuffer = nullptr;
    return -1;
  }
  // Every block holds one second of output.
  c->blockSize = static_cast<int>(c->outputFormat.nAvgBytesPerSec);
  // The kind is set only on success, so `ReleaseKind` has nothing to free after a failed open.
  c->kind = SOUND_CONVERT_WAVE;
  return 0;
}

// Scales by 32768. NaN and values at or below -1.0 give -32768, values at 32767/32768 or above
// give 32767, and -0.25 gives -8192.
int16_t FloatSampleTo16(float value) {
  float scaled = value * 32768.0f;
  if (!(scaled > -32768.0f)) return -32768;  // also NaN
  if (scaled >= 32767.0f) return 32767;
  int v = TruncateFloatToInt(scaled);
  if (v < -32768) v = -32768;
  if (v > 32767) v = 32767;
  return static_cast<int16_t>(v);
}

// Bytes left are measured from the stream position against the data start. Reads therefore stop at
// `dataSize` even when chunks follow the data.
int ConvertWaveBlock(SoundConversion* c) {
  const int64_t remaining = c->dataSize - (StreamTell(c) - c->dataStart);
  if (remaining <= 0) return -1;
  WAVEFORMATEX* source = SourceWaveFormat(c);
  if (source->wFormatTag == WAVE_FORMAT_PCM) {
    // PCM passes through unchanged, at most one block at a time.
    const int n = remaining < c->blockSize ? static_cast<int>(remaining) : c->blockSize;
    // Bytes actually read: a data chunk that claims more than the stream
    // holds ends where the stream ends.
    int got = StreamRead(c, c->blockBuffer, 1, static_cast<size_t>(n));
    // A read of nothing ends the data, and `ConvertSoundBlock` then sets its end flag.
    if (got <= 0) return -1;
    c->bytesLeft = got;
    return 0;
  }
  const int n = remaining < c->area.wave.floatBufferSize ? static_cast<int>(remaining) : c->area.wave.floatBufferSize;
  int got = StreamRead(c, c->area.wave.floatBuffer, 1, static_cast<size_t>(n));
  // Bytes of a partial frame at the end are dropped.
  int frames = got > 0 ? got / source->nBlockAlign : 0;
  if (frames <= 0) return -1;
  int channels = source->nChannels;
  int16_t* out = reinterpret_cast<int16_t*>(c->blockBuffer);
  for (int f = 0; f < frames; f++) {
    const unsigned char* frame = c->area.wave.floatBuffer + f * source->nBlockAlign;
    for (int ch = 0; ch < channels; ch++) {
      float value;
      memcpy(&value, frame + ch * 4, 4);
      *out++ = FloatSampleTo16(value);
    }
  }
  // Output bytes are whole frames times the output block align: 1000 stereo frames give 4000
  // bytes.
  c->bytesLeft = frames * c->outputFormat.nBlockAlign;
  return 0;
}

// The stream moves by the source block align and the output position by the output one, which
// differ for float. For stereo float, sample 100 puts the stream at `dataStart`+800 and the output
// position at 400.
int SeekWaveConversion(SoundConversion* c, int64_t sample) {
  StreamSeek(c, c->dataStart + sample * SourceWaveFormat(c)->nBlockAlign, FILE_STREAM_SEEK_SET);
  c->outputPosition = sample * c->outputFormat.nBlockAlign;
  c->bytesLeft = 0;
  c->readOffset = 0;
  return 0;
}

// ---------------------------------------------------------------------------
// Through ACM.

namespace {
// Both handles are cleared, so a second call closes nothing.
void CloseAcmStreams(SoundConversion* c) {
  AcmConvertArea* a = &c->area.acm;
  if (a->activeStream) AcmLibrary.acmStreamCloseFunc(a->activeStream, 0);
  if (a->spareStream) AcmLibrary.acmStreamCloseFunc(a->spareStream, 0);
  a->activeStream = nullptr;
  a->spareStream = nullptr;
}
}  // namespace

// Each pointer is tested and then cleared, so this can follow a setup that stopped at any step and
// can run twice. `sampleCount` is not touched.
int ReleaseAcmConversion(SoundConversion* c) {
  AcmConvertArea* a = &c->area.acm;
  if (a->sourceFormat) MemFree(a->sourceFormat);
  a->sourceFormat = nullptr;
  if (AcmLibrary.loaded) CloseAcmStreams(c);
  if (a->sourceData) MemFree(a->sourceData);
  a->sourceData = nullptr;
  return 0;
}

namespace {
// Opens a non-realtime stream from the held source format to the chosen PCM output; an ACM result
// of 0 maps to 0.
int OpenAcmStream(SoundConversion* c, HACMSTREAM* stream) {
  return AcmLibrary.acmStreamOpenFunc(stream, nullptr, c->area.acm.sourceFormat, &c->outputFormat, nullptr, 0, 0,
                                      ACM_STREAMOPENF_NONREALTIME) == 0
             ? 0
             : -1;
}

// From the stream at the data start: suggests the output, reads the source
// data whole, opens the two streams.
int FinishAcmSetup(SoundConversion* c) {
  // The output tag is fixed to PCM and ACM is asked to suggest the rest. A suggestion that is not
  // playable PCM is refused.
  AcmConvertArea* a = &c->area.acm;
  memset(&c->outputFormat, 0, sizeof(c->outputFormat));
  c->outputFormat.wFormatTag = WAVE_FORMAT_PCM;
  if (AcmLibrary.acmFormatSuggestFunc(nullptr, a->sourceFormat, &c->outputFormat, sizeof(WAVEFORMATEX),
                                      ACM_FORMATSUGGESTF_WFORMATTAG) != 0)
    return -1;
  // The source is held whole in memory: at most an int of bytes.
  if (!IsPlayablePcmFormat(&c->outputFormat) || c->dataSize <= 0 || c->dataSize > 0x7FFFFFFF) return -1;
  // The whole data is read into memory once; every later block and every seek works from this
  // copy.
  a->sourceData = static_cast<unsigned char*>(MemAlloc(static_cast<size_t>(c->dataSize), "VeVirudConvert", __LINE__));
  if (a->sourceData == nullptr) return -1;
  // Bytes actually present.
  a->sourceSize = StreamRead(c, a->sourceData, 1, static_cast<size_t>(c->dataSize));
  if (a->sourceSize <= 0) return -1;
  a->sourcePosition = 0;
  StreamSeek(c, c->dataStart, FILE_STREAM_SEEK_SET);
  // Two identical streams are opened. A backward seek takes the spare over as a fresh stream and
  // reopens the spare afterwards.
  if (OpenAcmStream(c, &a->activeStream) != 0 || OpenAcmStream(c, &a->spareStream) != 0) return -1;
  // The kind is set only after both streams are open.
  c->kind = SOUND_CONVERT_ACM;
  return 0;
}
}  // namespace

// A `sampleCount` of -1 tells `GetConvertedSoundSize` to ask ACM for the size instead of using a
// counted total.
int OpenAcmWaveConversion(SoundConversion* c) {
  if (!AcmLibrary.loaded) return -1;
  AcmConvertArea* a = &c->area.acm;
  memset(c->area.raw, 0, sizeof(c->area.raw));
  a->sampleCount = -1;
  unsigned char* chunk = nullptr;
  int chunkSize = 0;
  if (ReadWaveFormatChunk(c, &chunk, &chunkSize) != 0) return -1;
  // At least a whole WAVEFORMATEX, so that the extra-size field exists.
  int size = chunkSize < static_cast<int>(sizeof(WAVEFORMATEX)) ? static_cast<int>(sizeof(WAVEFORMATEX)) : chunkSize;
  a->sourceFormat = static_cast<WAVEFORMATEX*>(MemAllocZeroed(size, "VeVirudConvert", __LINE__));
  if (a->sourceFormat == nullptr) {
    MemFree(chunk);
    return -1;
  }
  memcpy(a->sourceFormat, chunk, chunkSize);
  MemFree(chunk);
  // A 16-byte PCM chunk gets its width from the block align, as in the direct path.
  if (a->sourceFormat->wFormatTag == WAVE_FORMAT_PCM && chunkSize == 16 && a->sourceFormat->nChannels) {
    a->sourceFormat->wBitsPerSample = static_cast<WORD>(a->sourceFormat->nBlockAlign / a->sourceFormat->nChannels * 8);
    a->sourceFormat->cbSize = 0;
  }
  // The extra size never claims more than the chunk holds.
  if (chunkSize < 18 || a->sourceFormat->cbSize > chunkSize - 18) a->sourceFormat->cbSize = 0;
  // Nothing the platform's converters would divide by or size frames from
  // goes to them unchecked.
  if (!IsConvertibleSourceFormat(a->sourceFormat, size) || FindWaveDataChunk(c) != 0 || FinishAcmSetup(c) != 0) {
    // Any failure, including one after streams opened, releases the format, data and streams.
    ReleaseAcmConversion(c);
    return -1;
  }
  // Every block holds one second of output.
  c->blockSize = static_cast<int>(c->outputFormat.nAvgBytesPerSec);
  return 0;
}

// Converts at most 2048 held source bytes per call into the block buffer. The block-align flag
// makes ACM take only whole source blocks, and `cbSrcLengthUsed` advances the position by what was
// taken.
int ConvertAcmBlock(SoundConversion* c) {
  AcmConvertArea* a = &c->area.acm;
  if (a->sourcePosition >= a->sourceSize) return -1;
  ACMSTREAMHEADER header;
  memset(&header, 0, sizeof(header));
  header.cbStruct = sizeof(header);
  header.pbSrc = a->sourceData + a->sourcePosition;
  int left = a->sourceSize - a->sourcePosition;
  header.cbSrcLength = static_cast<DWORD>(left < 2048 ? left : 2048);
  header.pbDst = c->blockBuffer;
  header.cbDstLength = static_cast<DWORD>(c->blockSize);
  if (AcmLibrary.acmStreamPrepareHeaderFunc(a->activeStream, &header, 0) != 0) return -1;
  AcmLibrary.acmStreamConvertFunc(a->activeStream, &header, ACM_STREAMCONVERTF_BLOCKALIGN);
  c->bytesLeft = static_cast<int>(header.cbDstLengthUsed);
  a->sourcePosition += static_cast<int>(header.cbSrcLengthUsed);
  AcmLibrary.acmStreamUnprepareHeaderFunc(a->activeStream, &header, 0);
  // A pass that yields no output ends the sound: the position jumps to the end, so later calls
  // return -1 at once.
  if (c->bytesLeft <= 0) {
    c->bytesLeft = 0;
    a->sourcePosition = a->sourceSize;
    return -1;
  }
  return 0;
}

namespace {
// The target must lie within the current block. With `outputPosition` 1000, `bytesLeft` 500 and
// target 1200, `readOffset` grows by 200 and `bytesLeft` drops to 300.
void MoveWithinBlock(SoundConversion* c, int64_t target) {
  const int step = static_cast<int>(target - c->outputPosition);
  c->readOffset += step;
  c->bytesLeft -= step;
  c->outputPosition = target;
}
}  // namespace

int SeekAcmConversion(SoundConversion* c, int64_t sample) {
  AcmConvertArea* a = &c->area.acm;
  const int64_t target = sample * c->outputFormat.nBlockAlign;
  // A target inside the bytes already converted needs no decoding.
  if (target >= c->outputPosition && target <= c->outputPosition + c->bytesLeft) {
    MoveWithinBlock(c, target);
    return 0;
  }
  // A backward target restarts from the first source byte on the spare stream. The old stream is
  // closed and a new spare opened; if that open fails, the spare stays null.
  if (target < c->outputPosition) {
    HACMSTREAM old = a->activeStream;
    a->activeStream = a->spareStream;
    a->spareStream = nullptr;
    a->sourcePosition = 0;
    c->outputPosition = 0;
    c->bytesLeft = 0;
    c->readOffset = 0;
    AcmLibrary.acmStreamCloseFunc(old, 0);
    if (OpenAcmStream(c, &a->spareStream) != 0) a->spareStream = nullptr;
  }
  // Decodes forward, block by block, until the target lies in the current block. If the data ends
  // first, the result is still 0 with nothing buffered at the end reached.
  while (c->outputPosition + c->bytesLeft < target) {
    c->outputPosition += c->bytesLeft;
    c->bytesLeft = 0;
    c->readOffset = 0;
    if (ConvertAcmBlock(c) != 0) {
      c->bytesLeft = 0;
      return 0;
    }
    // Blocks decoded only to skip them still count as converted bytes.
    CountConvertedBytes(c->bytesLeft);
  }
  MoveWithinBlock(c, target);
  return 0;
}

// ---------------------------------------------------------------------------
// MP3 through ACM.

namespace {
// clang-format off
const uint32_t Mp3Bitrates[85] = {
    0,
    // MPEG-1 Layer I, II, III
    32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448,
    32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384,
    32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320,
    // MPEG-2 (low sampling frequencies) Layer I, II, III
    32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256,
    8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160,
    8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160,
};
// clang-format on
const uint32_t Mp3SampleRates[6] = {44100, 48000, 32000, 22050, 24000, 16000};
}  // namespace

int ParseMp3FrameHeader(const unsigned char* b, Mp3FrameHeader* h) {
  if (b[0] != 0xFF || (b[1] & 0xF0) != 0xF0) return -2;
  h->version = (b[1] & 0x08) ? 0 : 1;
  // Layer bits 3 give 0 (Layer I); the reserved value 0 gives 3 and is refused.
  int layer = 3 - ((b[1] >> 1) & 3);
  if (layer > 2) return -1;
  h->layer = static_cast<uint8_t>(layer);
  h->bitrateIndex = static_cast<uint8_t>(b[2] >> 4);
  // Free format (index 0) has no bitrate to size frames with: refused.
  if (h->bitrateIndex == 15 || h->bitrateIndex == 0) return -1;
  // Rows of 14 per version and layer: MPEG-1 Layer III with index 9 reads entry 9+(0*3+2)*14 = 37.
  h->bitrate = Mp3Bitrates[h->bitrateIndex + (h->version * 3 + h->layer) * 14];
  h->sampleRateIndex = static_cast<uint8_t>((b[2] >> 2) & 3);
  if (h->sampleRateIndex == 3) return -1;
  // MPEG-1 rates come first in the rate table, followed by the three lower ones.
  h->sampleRate = Mp3SampleRates[h->sampleRateIndex + h->version * 3];
  h->padding = static_cast<uint8_t>((b[2] >> 1) & 1);
  // Channel mode 3 is mono; every other mode has two channels.
  h->channels = (b[3] & 0xC0) == 0xC0 ? 1 : 2;
  if (h->layer == 0) {
    h->frameLength = ((h->bitrate * 12000) / h->sampleRate + h->padding) * 4;
    h->samplesPerFrame = 384;
  } else if (h->layer == 1 || h->version == 0) {
    h->frameLength = (h->bitrate * 144000) / h->sampleRate + h->padding;
    h->samplesPerFrame = 1152;
  } else {
    // Layer III at the lower rates holds 576 samples, so the factor halves.
    h->frameLength = (h->bitrate * 72000) / h->sampleRate + h->padding;
    h->samplesPerFrame = 576;
  }
  return 0;
}

// Checks bytes in memory: skips an ID3v2 tag, then scans at most 65536 offsets. It accepts a frame
// that ends the data, is followed by a matching frame header, or is followed by exactly a 128-byte
// "TAG" block.
bool LooksLikeMpegAudio(const unsigned char* bytes, int64_t size) {
  enum { SEARCH_LIMIT = 65536, ID3V1_SIZE = 128 };
  int64_t at = 0;
  if (size >= 10 && bytes[0] == 'I' && bytes[1] == 'D' && bytes[2] == '3') {
    // Four seven-bit digits: size bytes 0,0,2,1 give 2*128+1 = 257, plus 10 for the header, so the
    // scan starts at 267. A version 4 tag with its footer flag adds 10 more.
    at = (((bytes[6] & 0x7F) * 128 + (bytes[7] & 0x7F)) * 128 + (bytes[8] & 0x7F)) * 128 + (bytes[9] & 0x7F) + 10;
    if (bytes[3] == 4 && (bytes[5] & 0x10)) at += 10;
  }
  for (const int64_t end = at + SEARCH_LIMIT; at + 4 <= size && at < end; at++) {
    Mp3FrameHeader first, second;
    // Frames shorter than their own 4-byte header cannot be chained and are skipped.
    if (ParseMp3FrameHeader(bytes + at, &first) != 0 || first.frameLength < 4) continue;
    const int64_t next = at + first.frameLength;
    if (next > size) continue;
    // The frame ends within the last 3 bytes, so nothing follows it to compare.
    if (size - next < 4) return true;  // the stream ends with this frame
    if (ParseMp3FrameHeader(bytes + next, &second) == 0 && second.version == first.version &&
        second.layer == first.layer && second.sampleRate == first.sampleRate)
      return true;
    if (size - next == ID3V1_SIZE && memcmp(bytes + next, "TAG", 3) == 0) return true;
  }
  return false;
}

// Reads one byte; -1 at the end.
namespace {
// Returns the byte as 0 to 255, so -1 can mark the end.
int ReadByte(SoundConversion* c) {
  unsigned char b;
  return StreamRead(c, &b, 1, 1) == 1 ? b : -1;
}
}  // namespace

// Walks every frame in the stream to count samples and find where the audio starts and ends. It
// then describes the first frame to ACM and holds the audio between those bounds.
int OpenAcmMp3Conversion(SoundConversion* c) {
  if (!AcmLibrary.loaded) return -1;
  AcmConvertArea* a = &c->area.acm;
  memset(c->area.raw, 0, sizeof(c->area.raw));
  // Counted samples, from 0, give the converted size instead of an ACM estimate.
  a->sampleCount = 0;

  StreamSeek(c, 0, FILE_STREAM_SEEK_END);
  const int64_t fileSize = StreamTell(c);
  StreamSeek(c, 0, FILE_STREAM_SEEK_SET);
  // Files of 128 bytes or less hold no frame worth decoding.
  if (fileSize <= 128) return -1;

  unsigned char bytes[10];
  int tagSize = 0;
  if (ReadExact(c, bytes, 3) == 0 && bytes[0] == 'I' && bytes[1] == 'D' && bytes[2] == '3' &&
      ReadExact(c, bytes + 3, 7) == 0) {
    // Tag size from bytes 6 to 9, each taken as a base-128 digit, plus the 10-byte header. A
    // version 4 tag with its footer flag adds 10.
    tagSize = (((bytes[6] * 128 + bytes[7]) * 128 + bytes[8]) * 128 + bytes[9]) + 10;
    if (bytes[3] == 4 && (bytes[5] & 0x10)) tagSize += 10;
  }
  int tailSize = 0;
  // A "TAG" block in the last 128 bytes is kept out of the audio through `endLimit`.
  StreamSeek(c, fileSize - 128, FILE_STREAM_SEEK_SET);
  if (ReadExact(c, bytes, 3) == 0 && bytes[0] == 'T' && bytes[1] == 'A' && bytes[2] == 'G') tailSize = 128;
  const int64_t endLimit = fileSize - tailSize;

  StreamSeek(c, tagSize, FILE_STREAM_SEEK_SET);
  int64_t firstFrame = -1;
  int64_t dataEnd = -1;
  int frames = 0;
  Mp3FrameHeader header;
  for (;;) {
    // The sync search goes byte by byte; after each frame the stream jumps to the next frame's
    // start.
    int b0 = ReadByte(c);
    if (b0 < 0) break;
    if (b0 != 0xFF) continue;
    int b1 = ReadByte(c);
    if (b1 < 0) break;
    if ((b1 & 0xF0) != 0xF0) continue;
    unsigned char frame[4] = {static_cast<unsigned char>(b0), static_cast<unsigned char>(b1), 0, 0};
    if (ReadExact(c, frame + 2, 2) != 0) break;
    // A sync pair followed by an unusable header ends the whole open with -1 instead of being
    // skipped.
    if (ParseMp3FrameHeader(frame, &header) < 0 || header.frameLength == 0) return -1;
    const int64_t position = StreamTell(c) - 4;
    // The first frame is followed by the second at once: a lone sync
    // pattern in other data is no MPEG stream.
    if (firstFrame >= 0 && frames == 1 && position != dataEnd) return -1;
    if (firstFrame < 0) firstFrame = position;
    frames++;
    // Every frame's samples are summed: 1000 MPEG-1 Layer III frames give 1152000.
    a->sampleCount += header.samplesPerFrame;
    const int64_t frameEnd = position + header.frameLength;
    dataEnd = frameEnd;
    // The 4 header bytes are already read, so the rest of the frame is skipped.
    if (frameEnd < endLimit) {
      StreamSeek(c, header.frameLength - 4, FILE_STREAM_SEEK_CUR);
      continue;
    }
    // A frame reaching `endLimit` ends the walk, and the data end is cut to that limit.
    dataEnd = frameEnd < endLimit ? frameEnd : endLimit;
    break;
  }
  if (firstFrame < 0) return -1;
  // A lone frame must reach the end of the data.
  if (frames == 1 && dataEnd < endLimit - 4) return -1;
  if (dataEnd > endLimit) dataEnd = endLimit;

  StreamSeek(c, firstFrame, FILE_STREAM_SEEK_SET);
  // The first frame's header, read again, describes the whole stream to ACM.
  if (ReadExact(c, bytes, 4) != 0 || ParseMp3FrameHeader(bytes, &header) < 0) return -1;

  DWORD formatSize = 0;
  // Asks ACM for the largest format size it uses and falls back to 30 bytes.
  if (AcmLibrary.acmMetricsFunc(nullptr, ACM_METRIC_MAX_SIZE_FORMAT, &formatSize) != 0 || formatSize == 0)
    formatSize = 30;
  // The allocation is never smaller than the MP3 format structure written into it.
  if (formatSize < sizeof(MPEGLAYER3WAVEFORMAT)) formatSize = sizeof(MPEGLAYER3WAVEFORMAT);
  MPEGLAYER3WAVEFORMAT* mp3 = static_cast<MPEGLAYER3WAVEFORMAT*>(
      MemAllocZeroed(formatSize, "VeVirudConvert", __LINE__));
  if (mp3 == nullptr) return -1;
  mp3->wfx.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
  mp3->wfx.nChannels = header.channels;
  mp3->wfx.nSamplesPerSec = header.sampleRate;
  // Bytes per second from the bitrate: 128 kbps gives 16000.
  mp3->wfx.nAvgBytesPerSec = header.bitrate * 1000 / 8;
  mp3->wfx.nBlockAlign = 1;
  mp3->wfx.wBitsPerSample = 0;
  mp3->wfx.cbSize = MPEGLAYER3_WFX_EXTRA_BYTES;
  mp3->wID = MPEGLAYER3_ID_MPEG;
  mp3->fdwFlags = header.padding ? MPEGLAYER3_FLAG_PADDING_ON : MPEGLAYER3_FLAG_PADDING_ISO;
  // The block size is the first frame's length, with one frame per block.
  mp3->nBlockSize = static_cast<WORD>(header.frameLength);
  mp3->nFramesPerBlock = 1;
  mp3->nCodecDelay = 700;
  // `wfx` is the structure's first member, so this pointer is the allocation itself, and
  // `ReleaseAcmConversion` frees it through `sourceFormat`.
  a->sourceFormat = &mp3->wfx;

  StreamSeek(c, firstFrame, FILE_STREAM_SEEK_SET);
  c->dataStart = firstFrame;
  c->dataSize = dataEnd - firstFrame;
  // The counted samples are saved across the release and put back after it.
  if (FinishAcmSetup(c) != 0) {
    const int64_t count = a->sampleCount;
    ReleaseAcmConversion(c);
    a->sampleCount = count;
    return -1;
  }
  // A block is four thirds of one second of output: 176400 bytes per second give 235200.
  c->blockSize = static_cast<int>(c->outputFormat.nAvgBytesPerSec * 4 / 3);
  return 0;
}

// ---------------------------------------------------------------------------
// The converter.

namespace {
// The memory kind copies straight from the held data, up to one block per call.
int FillKindBlock(SoundConversion* c) {
  switch (c->kind) {
    case SOUND_CONVERT_WAVE: return ConvertWaveBlock(c);
    case SOUND_CONVERT_ACM: return ConvertAcmBlock(c);
    case SOUND_CONVERT_OGG: return ConvertOggBlock(c);
    case SOUND_CONVERT_MEMORY: {
      MemoryConvertArea* m = &c->area.memory;
      if (m->readPosition >= m->size) return -1;
      int n = m->size - m->readPosition;
      if (n > c->blockSize) n = c->blockSize;
      memcpy(c->blockBuffer, m->data + m->readPosition, n);
      c->bytesLeft = n;
      m->readPosition += n;
      return 0;
    }
    default: return -1;
  }
}

// Every filled block is added to the process-wide byte total.
int FillBlock(SoundConversion* c) {
  if (FillKindBlock(c) != 0) return -1;
  CountConvertedBytes(c->bytesLeft);
  return 0;
}

// Frees what the open of each kind allocated; an unknown kind holds nothing.
void ReleaseKind(SoundConversion* c) {
  switch (c->kind) {
    case SOUND_CONVERT_WAVE:
      if (c->area.wave.floatBuffer) MemFree(c->area.wave.floatBuffer);
      c->area.wave.floatBuffer = nullptr;
      break;
    case SOUND_CONVERT_ACM: ReleaseAcmConversion(c); break;
    case SOUND_CONVERT_OGG: ReleaseOggConversion(c); break;
    case SOUND_CONVERT_MEMORY:
      if (c->area.memory.data) MemFree(c->area.memory.data);
      c->area.memory.data = nullptr;
      break;
    default: break;
  }
}
}  // namespace

// Tries the formats in order: direct wave, ACM wave, Ogg, ACM MP3, then MP3 through the media
// graph. A bit in `disableMask` skips a step, and each failed try rewinds the stream so the next
// starts at byte 0.
int BeginSoundConversion(SoundConversion* c, const StreamData* stream, int disableMask, int oggBytesPerSample,
                         int oggVariant) {
  // Clearing the whole record makes the kind 0 and the area zero before any try.
  memset(c, 0, sizeof(*c));
  c->oggBytesPerSample = oggBytesPerSample;
  c->oggVariant = oggVariant;
  c->stream = *stream;
  StreamSeek(c, 0, FILE_STREAM_SEEK_SET);
  int found = 0;
  if (!(disableMask & SOUND_CONVERT_SKIP_WAVE)) {
    found = OpenWaveConversion(c) == 0;
    if (!found) StreamSeek(c, 0, FILE_STREAM_SEEK_SET);
  }
  if (!found && !(disableMask & SOUND_CONVERT_SKIP_ACM_WAVE)) {
    found = OpenAcmWaveConversion(c) == 0;
    if (!found) StreamSeek(c, 0, FILE_STREAM_SEEK_SET);
  }
  if (!found && !(disableMask & SOUND_CONVERT_SKIP_OGG)) {
    found = OpenOggConversion(c) == 0;
    if (!found) StreamSeek(c, 0, FILE_STREAM_SEEK_SET);
  }
  if (!found && !(disableMask & SOUND_CONVERT_SKIP_ACM_MP3)) {
    found = OpenAcmMp3Conversion(c) == 0;
    if (!found) StreamSeek(c, 0, FILE_STREAM_SEEK_SET);
  }
  // The last try needs no rewind after it, since nothing follows.
  if (!found && !(disableMask & SOUND_CONVERT_SKIP_DSHOW_MP3)) found = DecodeMp3WithMediaGraph(c) == 0;
  if (!found) return -1;
  // Whatever path succeeded, its output must be playable PCM, or its resources are released.
  if (!IsPlayablePcmFormat(&c->outputFormat)) {
    ReleaseKind(c);
    return -1;
  }

  c->valid = 0;
  c->endFlag = 0;
  // The block size comes from the chosen path; a size of 0 leaves no buffer and fails the open.
  c->blockBuffer = c->blockSize > 0 ? static_cast<unsigned char*>(MemAlloc(c->blockSize, "VeVirudConvert", 237))
                                    : nullptr;
  if (c->blockBuffer == nullptr) {
    ReleaseKind(c);
    return -1;
  }
  c->bytesLeft = 0;
  c->readOffset = 0;
  c->outputPosition = 0;
  // `valid` is set last; conversion and `EndSoundConversion` both refuse a record without it.
  c->valid = 1;
  return 0;
}

// Copies up to `count` bytes, refilling the block as it empties, and returns the bytes written.
// Asking for 1000 with 300 left copies 300, refills, then copies 700. After a failed fill every
// call returns 0 until a seek.
int ConvertSoundBlock(SoundConversion* c, void* destination, int count) {
  if (!c->valid) return -1;
  // A zero or negative count writes nothing.
  if (c->endFlag || count <= 0) return 0;
  unsigned char* out = static_cast<unsigned char*>(destination);
  int written = 0;
  while (count > 0) {
    if (c->bytesLeft == 0) {
      c->readOffset = 0;
      if (FillBlock(c) != 0) {
        c->bytesLeft = 0;
        c->endFlag = 1;
        return written;
      }
    }
    int n = count < c->bytesLeft ? count : c->bytesLeft;
    memcpy(out, c->blockBuffer + c->readOffset, n);
    c->readOffset += n;
    c->outputPosition += n;
    written += n;
    out += n;
    c->bytesLeft -= n;
    count -= n;
  }
  return written;
}

// Targets within 16 bytes of the current position count as reached, and nothing moves. With a
// 2-byte block align, sample 100 targets byte 200, so a position of 190 stays.
int SeekSoundConversion(SoundConversion* c, int64_t sample) {
  const int64_t target = sample * c->outputFormat.nBlockAlign;
  int64_t difference = target - c->outputPosition;
  if (difference < 0) difference = -difference;
  if (difference < 16) return 0;
  int result;
  switch (c->kind) {
    case SOUND_CONVERT_WAVE: result = SeekWaveConversion(c, sample); break;
    case SOUND_CONVERT_ACM: result = SeekAcmConversion(c, sample); break;
    case SOUND_CONVERT_OGG: result = SeekOggConversion(c, sample); break;
    case SOUND_CONVERT_MEMORY:
      // A target past the held data is clamped to its end.
      c->area.memory.readPosition = target < c->area.memory.size ? static_cast<int>(target) : c->area.memory.size;
      c->outputPosition = target;
      c->bytesLeft = 0;
      c->readOffset = 0;
      result = 0;
      break;
    default: return -1;
  }
  // The end flag is cleared after every seek, so conversion resumes from the new position.
  c->endFlag = 0;
  return result;
}

// The byte count once fully converted: PCM gives the data size and float gives whole frames times
// the output block align. ACM gives counted samples times the output block align, or else ACM's
// own estimate for the held bytes.
int64_t GetConvertedSoundSize(SoundConversion* c) {
  switch (c->kind) {
    case SOUND_CONVERT_WAVE: {
      WAVEFORMATEX* source = SourceWaveFormat(c);
      if (source->wFormatTag == WAVE_FORMAT_PCM) return c->dataSize;
      if (source->wFormatTag == WAVE_FORMAT_IEEE_FLOAT) {
        // Whole source frames, each giving one output frame.
        return c->dataSize / source->nBlockAlign * c->outputFormat.nBlockAlign;
      }
      return -1;
    }
    case SOUND_CONVERT_ACM: {
      // Example: 1152000 counted samples in 4-byte stereo frames give 4608000 bytes.
      if (c->area.acm.sampleCount >= 0) return c->area.acm.sampleCount * c->outputFormat.nBlockAlign;
      DWORD size = 0;
      AcmLibrary.acmStreamSizeFunc(c->area.acm.activeStream, static_cast<DWORD>(c->area.acm.sourceSize), &size,
                                   ACM_STREAMSIZEF_SOURCE);
      return size;
    }
    case SOUND_CONVERT_OGG: return GetOggConvertedSize(c);
    case SOUND_CONVERT_MEMORY: return c->area.memory.size;
    default: return 0;
  }
}

// Copies the full 18-byte header, whose `cbSize` is 0 for every output format.
int GetConvertedWaveFormat(SoundConversion* c, WAVEFORMATEX* format) {
  memcpy(format, &c->outputFormat, 18);
  return 0;
}

// Allocates the claimed size (at least one byte) and converts from the start. `*byteCount` is the
// bytes actually produced, which may be fewer than claimed; the caller owns the returned buffer.
int ConvertWholeSound(SoundConversion* c, WAVEFORMATEX* format, void** buffer, int* byteCount) {
  const int64_t claimed = GetConvertedSoundSize(c);
  if (claimed < 0) return -1;
  if (claimed > 0x7FFFFFFF) {
    LogPrintf(LOG_SOUND_TOO_LARGE);
    return -1;
  }
  const int size = static_cast<int>(claimed);
  void* data = MemAlloc(size > 0 ? size : 1, "VeVirudConvert", 492);
  if (data == nullptr) return -1;
  // Rewinds every kind first; plain PCM then reads straight into the result, bypassing the block
  // buffer.
  SeekSoundConversion(c, 0);
  int produced;
  if (c->kind == SOUND_CONVERT_WAVE && SourceWaveFormat(c)->wFormatTag == WAVE_FORMAT_PCM) {
    // Element size 1: the bytes actually read, never more than the stream holds.
    SeekWaveConversion(c, 0);
    produced = StreamRead(c, data, 1, static_cast<size_t>(size));
    if (produced < 0) produced = 0;
    CountConvertedBytes(produced);
    // The stream now stands after the bytes handed out.
    c->outputPosition = produced;
    c->bytesLeft = 0;
    c->readOffset = 0;
  } else {
    // Other kinds go through the block loop, which stops early when the data ends before the
    // claimed size.
    produced = ConvertSoundBlock(c, data, size);
    if (produced < 0) produced = 0;
  }
  GetConvertedWaveFormat(c, format);
  *buffer = data;
  *byteCount = produced;
  return 0;
}

// A compare-exchange of 0 with 0 reads the 64-bit total atomically without changing it.
int64_t GetConvertedSoundByteCount() { return InterlockedCompareExchange64(&ConvertedByteCount, 0, 0); }

// Returns -1 unless the record was begun. Afterwards the record is no longer valid and can be
// begun again.
int EndSoundConversion(SoundConversion* c) {
  if (!c->valid) return -1;
  if (c->blockBuffer) MemFree(c->blockBuffer);
  c->blockBuffer = nullptr;
  ReleaseKind(c);
  c->valid = 0;
  return 0;
}

// Example: 2 channels, 16 bits and 44100 Hz give a block align of 4 and 176400 bytes per second.
void FillPcmWaveFormat(WAVEFORMATEX* format, int channels, int bits, int rate) {
  memset(format, 0, sizeof(*format));
  format->wFormatTag = WAVE_FORMAT_PCM;
  format->nChannels = static_cast<WORD>(channels);
  format->nSamplesPerSec = static_cast<DWORD>(rate);
  format->wBitsPerSample = static_cast<WORD>(bits);
  format->nBlockAlign = static_cast<WORD>(channels * bits / 8);
  format->nAvgBytesPerSec = format->nBlockAlign * format->nSamplesPerSec;
}
