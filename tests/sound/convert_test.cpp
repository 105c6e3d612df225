// Sound converter: RIFF WAVE read directly, through ACM, and MP3 through ACM.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "LogCapture.h"
#include "SoundFixtures.h"
#include "TestFiles.h"
#include "VeVirudConvert.h"
#include "ZiDezaru.h"

using namespace sound_test;

namespace {

// Drains a conversion through blocks of random size between 1 and 20000 bytes and joins what each
// call filled. Reading stops on the first call that fills nothing or reports failure, or on a
// short block, which this helper takes as the end of the sound.
Bytes ConvertAllInBlocks(SoundConversion* c, uint32_t seed) {
  // The generator is seeded, so each seed always replays the same sequence of block sizes, and a
  // failing seed can be reproduced from the test output.
  std::mt19937 random(seed);
  Bytes out;
  for (;;) {
    int want = static_cast<int>(random() % 20000) + 1;
    Bytes part(want);
    int got = ConvertSoundBlock(c, part.data(), want);
    if (got <= 0) break;
    // Only the first got bytes of the block were filled, so the copy ignores whatever is left of
    // the part buffer.
    out.insert(out.end(), part.begin(), part.begin() + got);
    if (got < want) break;
  }
  return out;
}

// Converts the whole sound into one buffer, copies it into Bytes and frees it with MemFree. The
// call is expected to return 0 and fill format with the output format.
Bytes ConvertWhole(SoundConversion* c, WAVEFORMATEX* format) {
  void* buffer = nullptr;
  // Starts at -1, so a call that fails without setting the size leaves a negative value, which the
  // copy below treats as empty.
  int size = -1;
  EXPECT_EQ(ConvertWholeSound(c, format, &buffer, &size), 0);
  // A negative or zero size gives an empty result rather than a reversed range.
  Bytes out(static_cast<unsigned char*>(buffer), static_cast<unsigned char*>(buffer) + (size > 0 ? size : 0));
  MemFree(buffer);
  return out;
}

// One plain 16-bit stereo PCM WAVE must give its data chunk byte for byte, whether converted whole
// or in random blocks after a seek to 0.
TEST(SoundConvert, WholeEqualsDataChunkAndRandomBlocks) {
  Bytes data = ToBytes(Tone16(57331, 2, 44100, 440, 12000));
  MemoryConversion m(PcmWave(2, 44100, 16, data));
  ASSERT_EQ(m.Begin(), 0);
  EXPECT_EQ(m.conversion.kind, SOUND_CONVERT_WAVE);
  // For direct PCM the reported converted size is exactly the data chunk's length.
  EXPECT_EQ(GetConvertedSoundSize(&m.conversion), static_cast<int>(data.size()));
  WAVEFORMATEX format;
  Bytes whole = ConvertWhole(&m.conversion, &format);
  EXPECT_EQ(whole, data);
  EXPECT_EQ(format.nChannels, 2);
  EXPECT_EQ(format.nSamplesPerSec, 44100u);
  EXPECT_EQ(format.wBitsPerSample, 16);
  // Each seed uses different block sizes over the same data, so the result cannot depend on where
  // the block edges fall.
  for (uint32_t seed : {1u, 2u, 3u}) {
    // The seek to sample 0 rewinds after the whole conversion or the seed before it, and it also
    // clears the end flag set by that pass.
    ASSERT_EQ(SeekSoundConversion(&m.conversion, 0), 0);
    EXPECT_EQ(ConvertAllInBlocks(&m.conversion, seed), data) << seed;
    EXPECT_EQ(m.conversion.endFlag, 1);
    unsigned char byte;
    // Once the end flag is set, another request returns 0 and not an error.
    EXPECT_EQ(ConvertSoundBlock(&m.conversion, &byte, 1), 0);
  }
}

// One RIFF layout to try: chunks placed before and after "fmt ", the declared fmt length, and the
// value written into its bits field.
struct LayoutCase {
  const char* name;
  std::vector<Chunk> before;  // between "WAVE" and "fmt "
  int formatSize;
  int storedBits;              // bits field as stored
  std::vector<Chunk> between;  // between "fmt " and "data"
};

// Each layout must be found by the chunk walk and give the same 16-bit mono data. The reported
// bits and block align stay 16 and 2 even in the case whose stored bits field says 8.
TEST(SoundConvert, RiffLayouts) {
  Bytes data = ToBytes(Tone16(3001, 1, 22050, 300, 9000));
  const LayoutCase cases[] = {
      {"plain", {}, 16, 16, {}},
      {"bext before fmt", {{"bext", Bytes(602, 1)}}, 16, 16, {}},
      {"odd bext before fmt", {{"bext", Bytes(11, 1)}}, 16, 16, {}},
      {"LIST before fmt", {{"LIST", Bytes(26, 'x')}}, 16, 16, {}},
      {"odd chunks before data", {}, 18, 16, {{"fact", Bytes(3, 7)}, {"junk", Bytes(5, 9)}}},
      {"16-byte fmt with a wrong bits field", {}, 16, 8, {}},
  };
  for (const LayoutCase& c : cases) {
    // The format chunk always describes 16-bit mono at 22050 Hz. Only its declared size and,
    // below, byte 14 change from case to case.
    Bytes format = FormatChunk(1, 1, 22050, 16, c.formatSize);
    // Byte 14 of the fmt body is the bits-per-sample field in the WAVE format layout. The "wrong
    // bits field" case stores 8 there while the data stays 16-bit.
    format[14] = static_cast<unsigned char>(c.storedBits);
    std::vector<Chunk> chunks = c.before;
    chunks.push_back({"fmt ", format});
    chunks.insert(chunks.end(), c.between.begin(), c.between.end());
    chunks.push_back({"data", data});
    MemoryConversion m(RiffWave(chunks));
    // The ACM MP3 route is skipped, so every case has to be accepted by the WAVE readers.
    ASSERT_EQ(m.Begin(SOUND_CONVERT_SKIP_ACM_MP3), 0) << c.name;
    WAVEFORMATEX out;
    EXPECT_EQ(ConvertWhole(&m.conversion, &out), data) << c.name;
    EXPECT_EQ(out.wBitsPerSample, 16) << c.name;
    EXPECT_EQ(out.nBlockAlign, 2) << c.name;
  }
}

// Float samples must map to 16-bit by scaling and clamping. Worked through the table: 0.5 gives
// 16384 and 0.25 gives 8192, 1.0 and anything above it give 32767, and -1.0 and anything below it
// give -32768.
TEST(SoundConvert, FloatToSixteenBit) {
  const struct {
    float in;
    int16_t out;
  } table[] = {{1.0f, 32767},   {-1.0f, -32768}, {0.5f, 16384},   {2.0f, 32767},
               {-2.0f, -32768}, {0.0f, 0},       {-0.5f, -16384}, {0.25f, 8192}};
  for (const auto& row : table) EXPECT_EQ(FloatSampleTo16(row.in), row.out) << row.in;

  std::vector<float> samples = {1.0f, -1.0f, 0.5f, 2.0f, -2.0f, 0.0f};
  Bytes data(samples.size() * 4);
  memcpy(data.data(), samples.data(), data.size());
  // Format tag 3 is IEEE float in the WAVE standard: 2 channels of 32 bits, so each frame holds
  // two floats.
  MemoryConversion m(RiffWave({{"fmt ", FormatChunk(3, 2, 48000, 32)}, {"data", data}}));
  ASSERT_EQ(m.Begin(), 0);
  // Output halves the size, since each 4-byte float becomes a 2-byte sample. The 24 bytes of data
  // give 12.
  EXPECT_EQ(GetConvertedSoundSize(&m.conversion), static_cast<int>(data.size() / 2));
  WAVEFORMATEX format;
  std::vector<int16_t> out = ToSamples(ConvertWhole(&m.conversion, &format));
  EXPECT_EQ(out, (std::vector<int16_t>{32767, -32768, 16384, 32767, -32768, 0}));
  // Output is reported as integer PCM (tag 1) with a block align of 2 channels × 2 bytes = 4.
  EXPECT_EQ(format.wFormatTag, 1);
  EXPECT_EQ(format.wBitsPerSample, 16);
  EXPECT_EQ(format.nBlockAlign, 4);
}

// WAVE_FORMAT_EXTENSIBLE chunks of PCM and float samples are read directly
// as their sub-format; another sub-format is not.
TEST(SoundConvert, ExtensibleWavesReadAsTheirSubFormat) {
  // Builds a 40-byte extensible fmt chunk: the 16-byte base from FormatChunk, then the 24-byte
  // tail copied over it, with bits and subFormat placed in their slots.
  auto extensible = [](int subFormat, int channels, int bits) {
    Bytes f = FormatChunk(0xFFFE, channels, 22050, bits, 40);
    const unsigned char tail[24] = {22,   0,    static_cast<unsigned char>(bits),
                                    0,    3,    0,
                                    0,    0,    static_cast<unsigned char>(subFormat),
                                    0,    0,    0,
                                    0,    0,    0x10,
                                    0,    0x80, 0,
                                    0,    0xAA, 0,
                                    0x38, 0x9B, 0x71};
    memcpy(&f[16], tail, sizeof(tail));
    return f;
  };
  const Bytes pcm = ToBytes(Tone16(3000, 2, 22050, 440, 9000));
  MemoryConversion plain(RiffWave({{"fmt ", extensible(1, 2, 16)}, {"data", pcm}}));
  // ACM for WAVE and the DirectShow MP3 route are both skipped, so acceptance here can only come
  // from the direct reader.
  ASSERT_EQ(plain.Begin(SOUND_CONVERT_SKIP_ACM_WAVE | SOUND_CONVERT_SKIP_DSHOW_MP3), 0);
  WAVEFORMATEX format;
  EXPECT_EQ(ConvertWhole(&plain.conversion, &format), pcm);
  EXPECT_EQ(format.nChannels, 2);
  EXPECT_EQ(format.wBitsPerSample, 16);

  const std::vector<float> floats = {0.5f, -0.5f, 1.0f, -1.0f};
  Bytes data(floats.size() * 4);
  memcpy(data.data(), floats.data(), data.size());
  MemoryConversion fromFloat(RiffWave({{"fmt ", extensible(3, 2, 32)}, {"data", data}}));
  ASSERT_EQ(fromFloat.Begin(SOUND_CONVERT_SKIP_ACM_WAVE | SOUND_CONVERT_SKIP_DSHOW_MP3), 0);
  // Each float is scaled as in the float test: 0.5 gives 16384, and ±1.0 give the two limits.
  EXPECT_EQ(ToSamples(ConvertWhole(&fromFloat.conversion, &format)),
            (std::vector<int16_t>{16384, -16384, 32767, -32768}));

  MemoryConversion other(RiffWave({{"fmt ", extensible(2, 2, 16)}, {"data", pcm}}));
  // Sub-format 2 is neither PCM nor float. With the other routes skipped, Begin must fail with -1.
  EXPECT_EQ(other.Begin(SOUND_CONVERT_SKIP_ACM_WAVE | SOUND_CONVERT_SKIP_DSHOW_MP3), -1);
}

// A data size larger than the file holds must not make the reader return more than the bytes
// present, either whole or in blocks after seeks.
TEST(SoundConvert, DataChunkClaimingMoreThanTheFileHolds) {
  Bytes data = ToBytes(Tone16(1500, 1, 22050, 440, 5000));
  Bytes image = PcmWave(1, 22050, 16, data);
  // Claim 10000 bytes of data where 3000 are present.
  uint32_t claim = 10000;
  // Overwrites the data size field at offset 40 of the PcmWave image with the larger claim.
  memcpy(&image[40], &claim, 4);
  MemoryConversion m(image);
  ASSERT_EQ(m.Begin(), 0);
  WAVEFORMATEX format;
  EXPECT_EQ(ConvertWhole(&m.conversion, &format), data);
  // A seek forward and then back to 0 must restart cleanly from the truncated data.
  ASSERT_EQ(SeekSoundConversion(&m.conversion, 100), 0);
  ASSERT_EQ(SeekSoundConversion(&m.conversion, 0), 0);
  EXPECT_EQ(ConvertAllInBlocks(&m.conversion, 9), data);
}

// Checks a zero-length request, a read past the end, the threshold below which a backward seek is
// skipped, and the behaviour after the conversion has ended.
TEST(SoundConvert, SeekCountAndValidity) {
  Bytes data = ToBytes(Tone16(2000, 2, 22050, 440, 5000));  // block align 4
  MemoryConversion m(PcmWave(2, 22050, 16, data));
  ASSERT_EQ(m.Begin(), 0);
  unsigned char byte;
  // A request for 0 bytes returns 0 and leaves bytesLeft at 0.
  EXPECT_EQ(ConvertSoundBlock(&m.conversion, &byte, 0), 0);
  EXPECT_EQ(m.conversion.bytesLeft, 0);  // nothing filled
  Bytes all(data.size() + 10);
  // The buffer is 10 bytes larger than the data, so the count returned is the data length. That
  // short read also sets the end flag.
  EXPECT_EQ(ConvertSoundBlock(&m.conversion, all.data(), static_cast<int>(all.size())), static_cast<int>(data.size()));
  EXPECT_EQ(m.conversion.endFlag, 1);
  // 3 samples (12 bytes) back: within 15 bytes, nothing happens.
  EXPECT_EQ(SeekSoundConversion(&m.conversion, 1997), 0);
  EXPECT_EQ(m.conversion.endFlag, 1);
  // 4 samples (16 bytes) back: carried out.
  EXPECT_EQ(SeekSoundConversion(&m.conversion, 1996), 0);
  EXPECT_EQ(m.conversion.endFlag, 0);
  Bytes tail(16);
  EXPECT_EQ(ConvertSoundBlock(&m.conversion, tail.data(), 16), 16);
  // The 16 bytes read after the seek must be the last 16 bytes of the data.
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), data.end() - 16));
  EXPECT_EQ(EndSoundConversion(&m.conversion), 0);
  // Ending twice returns -1 the second time, and a conversion that has ended refuses further reads
  // with -1.
  EXPECT_EQ(EndSoundConversion(&m.conversion), -1);
  EXPECT_EQ(ConvertSoundBlock(&m.conversion, &byte, 1), -1);

  MemoryConversion refused(PcmWave(2, 22050, 16, data));
  // 31 sets all five low flag bits. With those routes skipped, Begin is expected to refuse even a
  // valid PCM file.
  EXPECT_EQ(refused.Begin(31), -1);
}

// Samples whose byte position passes an int (4 bytes a frame: 2^32 wraps to
// 0, 2^31 to the lowest int) lie past the end: nothing more is read.
const int64_t kSamplesPastAnInt[] = {0x40000000, 0x20000000, 0x7FFFFFFF, 0x40000004, 0x100000000LL};

// At 4 bytes a frame these samples land at byte 2^32, 2^31, 2^33-4, 2^32+16 and 2^34. Each read
// there returns 0, and outputPosition must hold the full 64-bit product instead of a wrapped int.
TEST(SoundConvert, SeeksPastAnIntOfBytesReachTheEnd) {
  Bytes data = ToBytes(Tone16(3000, 2, 22050, 440, 5000));
  MemoryConversion m(PcmWave(2, 22050, 16, data));
  ASSERT_EQ(m.Begin(), 0);
  for (int64_t sample : kSamplesPastAnInt) {
    // Rewinds before each target so each one is sought from the start and not from the previous
    // far position.
    ASSERT_EQ(SeekSoundConversion(&m.conversion, 0), 0);
    Bytes out(64);
    EXPECT_EQ(SeekSoundConversion(&m.conversion, sample), 0) << sample;
    EXPECT_EQ(ConvertSoundBlock(&m.conversion, out.data(), 64), 0) << sample;
    EXPECT_EQ(m.conversion.outputPosition, sample * 4) << sample;
  }
  // Back from there: the data again.
  ASSERT_EQ(SeekSoundConversion(&m.conversion, 0), 0);
  EXPECT_EQ(ConvertAllInBlocks(&m.conversion, 4), data);
}

// Float frames wider than their floats: one second of them is the read
// buffer. A second past an int of bytes (199572 Hz x 21521 bytes is 2^32 +
// 21716) is refused with a line; a wide frame within one is read.
TEST(SoundConvert, FloatSecondPastAnIntIsRefused) {
  // Captures log output under this name so the refusal message can be checked.
  test_support::LogCapture log("float_second");
  const struct {
    int rate, align;
    int begun;
  } rows[] = {{199572, 21521, -1}, {200000, 65535, -1}, {65538, 65535, -1}, {1000, 65535, 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.rate << " Hz x " << row.align << " bytes");
    Bytes format = FormatChunk(3, 2, row.rate, 32);
    const uint16_t align = static_cast<uint16_t>(row.align);
    // Bytes 12–13 of the fmt body are the block align in the WAVE layout. This widens each frame
    // well beyond its two 4-byte floats.
    memcpy(&format[12], &align, 2);
    // Two frames, their first 8 bytes two floats each.
    Bytes frames(static_cast<size_t>(row.align) * 2);
    const float values[4] = {0.5f, -0.5f, 0.25f, -0.25f};
    memcpy(&frames[0], values, 8);
    // The second frame starts row.align bytes in, so its floats go at that offset and the padding
    // between stays zero.
    memcpy(&frames[row.align], values + 2, 8);
    MemoryConversion m(RiffWave({{"fmt ", format}, {"data", frames}}));
    const int before = GetAllocCount();
    ASSERT_EQ(m.Begin(SOUND_CONVERT_SKIP_ACM_WAVE | SOUND_CONVERT_SKIP_OGG | SOUND_CONVERT_SKIP_ACM_MP3 |
                      SOUND_CONVERT_SKIP_DSHOW_MP3),
              row.begun);
    if (row.begun != 0) {
      // A refused Begin must leave the allocation count where it was, so nothing is allocated or
      // left behind before the size check fails.
      EXPECT_EQ(GetAllocCount(), before);
      // The refusal must write this specific line to the log.
      EXPECT_TRUE(log.Has("浮動小数点ＷＡＶＥの１秒分のデータが大きすぎます")) << log.Text();
      continue;
    }
    WAVEFORMATEX out;
    Bytes pcm = ConvertWhole(&m.conversion, &out);
    // Two frames of 2 channels at 2 bytes each give 8 bytes. Only the first two floats of each
    // wide frame are converted.
    ASSERT_EQ(pcm.size(), 8u);
    EXPECT_EQ(ToSamples(pcm), (std::vector<int16_t>{16384, -16384, 8192, -8192}));
  }
}

// A stream of `frames` copies of one MPEG-2 layer III frame (8 kbit/s,
// 24 kHz, mono: 24 bytes and 576 samples, the header then zeros), served
// without being held: millions of frames cost no memory of their own.
class RepeatedMp3Frames {
 public:
  // FRAME_BYTES is the length of one frame and FRAME_SAMPLES the samples it decodes to. Both are
  // used to compute the counts the test expects.
  enum { FRAME_BYTES = 24, FRAME_SAMPLES = 576 };
  // size_ is the stream length the frames describe. pattern_ holds 4096 frames, each starting with
  // kHeader and padded with zeros, and every read is served by copying from it.
  explicit RepeatedMp3Frames(int64_t frames) : size_(frames * FRAME_BYTES), pattern_(FRAME_BYTES * 4096, 0) {
    for (size_t at = 0; at < pattern_.size(); at += FRAME_BYTES) memcpy(&pattern_[at], kHeader, sizeof kHeader);
    // Wires the static callbacks into the stream table. The handle is this object, so the object
    // must outlive any conversion that reads through data.
    data.functions = {Tell, Seek, Read, Eof, Idle, Close};
    data.handle = reinterpret_cast<StreamHandle>(this);
  }
  StreamData data;

 private:
  static constexpr unsigned char kHeader[4] = {0xFF, 0xF3, 0x14, 0xC0};
  static RepeatedMp3Frames* Of(StreamHandle h) { return reinterpret_cast<RepeatedMp3Frames*>(h); }
  static int64_t Tell(StreamHandle h) { return Of(h)->position_; }
  // Any origin other than CUR or END counts from 0. The target is clamped into [0, size_], and the
  // result is always 0.
  static int Seek(StreamHandle h, int64_t offset, int origin) {
    RepeatedMp3Frames* s = Of(h);
    const int64_t base = origin == FILE_STREAM_SEEK_CUR ? s->position_ : origin == FILE_STREAM_SEEK_END ? s->size_ : 0;
    const int64_t to = base + offset;
    s->position_ = to < 0 ? 0 : to > s->size_ ? s->size_ : to;
    return 0;
  }
  // Copies from pattern_ starting at position mod 24. Because pattern_ is a whole number of
  // frames, copying onward from that offset continues the frame sequence correctly.
  static size_t Read(void* buffer, size_t size, size_t count, StreamHandle h) {
    RepeatedMp3Frames* s = Of(h);
    if (size == 0) return 0;
    const int64_t left = s->size_ - s->position_, asked = static_cast<int64_t>(size) * count;
    // Reads stop at size_. A read near the end is cut to the bytes left.
    const int64_t n = asked < left ? asked : left;
    unsigned char* out = static_cast<unsigned char*>(buffer);
    for (int64_t done = 0; done < n;) {
      const size_t at = static_cast<size_t>((s->position_ + done) % FRAME_BYTES);
      // Each piece ends at the end of pattern_, at most 4096 × 24 bytes. The next piece then
      // starts again at the matching offset within a frame.
      const int64_t piece = std::min<int64_t>(n - done, static_cast<int64_t>(s->pattern_.size() - at));
      memcpy(out + done, &s->pattern_[at], static_cast<size_t>(piece));
      done += piece;
    }
    s->position_ += n;
    // Returns only whole items of size bytes, as fread does, although position_ advances by every
    // byte copied.
    return static_cast<size_t>(n / static_cast<int64_t>(size));
  }
  static int Eof(StreamHandle h) { return Of(h)->position_ >= Of(h)->size_; }
  static int Idle(StreamHandle) { return 1; }
  static int Close(StreamHandle) { return 0; }

  // size_ is frames × 24. For 3728271 frames it is about 89 million bytes, which is why it is held
  // as int64_t.
  int64_t size_, position_ = 0;
  std::vector<unsigned char> pattern_;
};
constexpr unsigned char RepeatedMp3Frames::kHeader[4];

// An MP3 counted by its frames claims its samples times the output's block
// align, summed over the frames the walk meets: past an int of samples
// (3728271 frames of 576, 2^31 + 449 samples) and of bytes too, as for a
// short file.
TEST(SoundConvert, CountedMp3ClaimsPastAnInt) {
  // Passes whether this call loads the library or it was already loaded.
  ASSERT_EQ(LoadAcmLibrary() == 0 || AcmLibrary.loaded, true);
  for (const int64_t frames : {int64_t{100}, int64_t{3728271}}) {
    SCOPED_TRACE(frames);
    RepeatedMp3Frames file(frames);
    SoundConversion c;
    // Every route except ACM MP3 is skipped, so the stream must be recognised as MP3 and counted
    // by walking its frames.
    ASSERT_EQ(0, BeginSoundConversion(&c, &file.data,
                                      SOUND_CONVERT_SKIP_WAVE | SOUND_CONVERT_SKIP_ACM_WAVE | SOUND_CONVERT_SKIP_OGG |
                                          SOUND_CONVERT_SKIP_DSHOW_MP3,
                                      2, 0));
    EXPECT_EQ(SOUND_CONVERT_ACM, c.kind);
    // The count is frames × 576. For 3728271 frames that is 2,147,484,096, past the largest int.
    EXPECT_EQ(frames * RepeatedMp3Frames::FRAME_SAMPLES, c.area.acm.sampleCount);
    WAVEFORMATEX out;
    ASSERT_EQ(0, GetConvertedWaveFormat(&c, &out));
    EXPECT_EQ(1, out.nChannels);
    EXPECT_EQ(24000u, out.nSamplesPerSec);
    // The converted size is the sample count times the output block align, compared as a 64-bit
    // value.
    EXPECT_EQ(frames * RepeatedMp3Frames::FRAME_SAMPLES * out.nBlockAlign, GetConvertedSoundSize(&c));
    EndSoundConversion(&c);
  }
  FreeAcmLibrary();
}

// Each malformed input must be refused by Begin with -1, with no allocation left over once all the
// cases are done.
TEST(SoundConvert, GarbageAndTruncatedFilesAreRefusedWithoutLeaks) {
  ASSERT_EQ(LoadAcmLibrary() == 0 || AcmLibrary.loaded, true);
  Bytes wave = PcmWave(2, 22050, 16, ToBytes(Tone16(200, 2, 22050, 440, 5000)));
  const Bytes cases[] = {
      test_support::RandomBytes(5000, 7),
      Bytes(wave.begin(), wave.begin() + 30),  // inside the format chunk
      Bytes(wave.begin(), wave.begin() + 40),  // no data chunk
      Bytes(),
      Bytes{0xFF, 0xFB, 0x90},
  };
  // Counted before all the cases, so a leak in any of them shows up in the single check at the
  // end.
  int before = GetAllocCount();
  for (const Bytes& bytes : cases) {
    MemoryConversion m(bytes);
    EXPECT_EQ(m.Begin(), -1) << bytes.size();
  }
  EXPECT_EQ(GetAllocCount(), before);
  FreeAcmLibrary();
}

// ---------------------------------------------------------------------------
// MP3 frame headers.

TEST(SoundConvert, Mp3FrameHeaders) {
  // Each row pairs a 4-byte header with the result and fields expected. Frame lengths follow 144 ×
  // bitrate / rate for MPEG-1 Layer III, so 144 × 128000 / 44100 = 417.96 gives 417, or 418 when
  // padded. MPEG-2 Layer III uses 72, so 72 × 64000 / 24000 = 192.
  const struct {
    unsigned char bytes[4];
    int result;
    int version, layer, bitrate, rate, length, samples, channels;
  } table[] = {
      {{0xFF, 0xFB, 0x90, 0x00}, 0, 0, 2, 128, 44100, 417, 1152, 2},  // MPEG-1 L3 128k 44.1k
      {{0xFF, 0xFB, 0x92, 0x00}, 0, 0, 2, 128, 44100, 418, 1152, 2},  // padded
      {{0xFF, 0xF3, 0xD0, 0xC0}, 0, 1, 2, 144, 22050, 470, 576, 1},   // MPEG-2 L3 144k 22.05k mono
      {{0xFF, 0xFB, 0xE4, 0x40}, 0, 0, 2, 320, 48000, 960, 1152, 2},  // 320k 48k
      {{0xFF, 0xFD, 0x84, 0x00}, 0, 0, 1, 128, 48000, 384, 1152, 2},  // Layer II 48k
      {{0xFF, 0xFF, 0x40, 0x00}, 0, 0, 0, 128, 44100, 136, 384, 2},   // Layer I: (128*12000/44100)*4
      {{0xFF, 0xF3, 0x84, 0x00}, 0, 1, 2, 64, 24000, 192, 576, 2},    // MPEG-2 64k 24k
  };
  for (const auto& row : table) {
    Mp3FrameHeader h;
    // The result is asserted before the fields, since a failed parse leaves them with no meaning.
    ASSERT_EQ(ParseMp3FrameHeader(row.bytes, &h), row.result);
    EXPECT_EQ(h.version, row.version);
    EXPECT_EQ(h.layer, row.layer);
    EXPECT_EQ(static_cast<int>(h.bitrate), row.bitrate);
    EXPECT_EQ(static_cast<int>(h.sampleRate), row.rate);
    EXPECT_EQ(static_cast<int>(h.frameLength), row.length) << static_cast<int>(row.bytes[2]);
    EXPECT_EQ(static_cast<int>(h.samplesPerFrame), row.samples);
    EXPECT_EQ(h.channels, row.channels);
  }
  // The two codes differ: -2 means there is no frame sync, and -1 means a sync with a field that
  // is reserved or not supported.
  const struct {
    unsigned char bytes[4];
    int result;
  } refused[] = {
      {{0xFE, 0xFB, 0x90, 0x00}, -2},  // no sync
      {{0xFF, 0xEB, 0x90, 0x00}, -2},  // 11-bit sync (MPEG-2.5)
      {{0xFF, 0xF9, 0x90, 0x00}, -1},  // reserved layer
      {{0xFF, 0xFB, 0xF0, 0x00}, -1},  // bitrate index 15
      {{0xFF, 0xFB, 0x00, 0x00}, -1},  // free format
      {{0xFF, 0xFB, 0x9C, 0x00}, -1},  // sample-rate index 3
  };
  for (const auto& row : refused) {
    Mp3FrameHeader h;
    EXPECT_EQ(ParseMp3FrameHeader(row.bytes, &h), row.result) << static_cast<int>(row.bytes[1]);
  }
}

// ---------------------------------------------------------------------------
// Through ACM: fixtures from sox and lame.

class SoundAcm : public ::testing::Test {
 protected:
  // Tests using this fixture are skipped when there is no fixture directory. The ACM library must
  // load for them to run.
  void SetUp() override {
    if (FixtureDir().empty()) GTEST_SKIP() << "no sound fixtures";
    ASSERT_EQ(LoadAcmLibrary(), 0);
  }
  void TearDown() override {
    // Frees only what was loaded, so a SetUp that skipped or failed leaves nothing to release.
    if (AcmLibrary.loaded) FreeAcmLibrary();
  }
};

TEST_F(SoundAcm, CodecsCorrelateWithTheirSource) {
  int channels, rate, bits;
  Bytes source;
  // The source the codec fixtures were made from, read as 16-bit samples to compare against.
  ASSERT_TRUE(ReadWaveFile(FixturePath("src_mono22.wav"), &channels, &rate, &bits, &source));
  std::vector<int16_t> reference = ToSamples(source);
  for (const char* name : {"ima.wav", "msadpcm.wav", "alaw.wav", "ulaw.wav"}) {
    MemoryConversion m(test_support::ReadFileBytes(FixturePath(name)));
    ASSERT_EQ(m.Begin(), 0) << name;
    EXPECT_EQ(m.conversion.kind, SOUND_CONVERT_ACM) << name;
    WAVEFORMATEX format;
    Bytes pcm = ConvertWhole(&m.conversion, &format);
    EXPECT_EQ(format.nSamplesPerSec, 22050u) << name;
    EXPECT_EQ(format.nChannels, 1) << name;
    ASSERT_EQ(format.wBitsPerSample, 16) << name;
    std::vector<int16_t> decoded = ToSamples(pcm);
    // Lossy codecs may add or drop samples at the edges, so only 90% of the source length is
    // required. The shape is checked by correlation above 0.99.
    EXPECT_GT(decoded.size(), reference.size() * 9 / 10) << name;
    EXPECT_GT(Correlation(decoded, reference, reference.size()), 0.99) << name;
    // The direct reader alone refuses it.
    MemoryConversion direct(m.image);
    // With every low skip bit except the direct WAVE reader's set, only that reader is left, and
    // it must refuse these compressed formats.
    EXPECT_EQ(direct.Begin(31 & ~SOUND_CONVERT_SKIP_WAVE), -1) << name;
  }
}

// Seeks to sample, converts one block of at most bytes, and trims the result to what was actually
// filled. A failed read gives an empty result.
Bytes ConvertRange(SoundConversion* c, int sample, int bytes) {
  Bytes out(bytes);
  EXPECT_EQ(SeekSoundConversion(c, sample), 0);
  int got = ConvertSoundBlock(c, out.data(), bytes);
  out.resize(got > 0 ? got : 0);
  return out;
}

// A conversion that has already decoded three quarters of the file must, after a backward seek,
// give exactly the bytes a fresh decode gives at that sample.
TEST_F(SoundAcm, BackwardSeeksGiveTheBytesOfAFreshDecode) {
  for (const char* name : {"ima.wav", "plain.mp3"}) {
    Bytes file = test_support::ReadFileBytes(FixturePath(name));
    MemoryConversion fresh(file);
    ASSERT_EQ(fresh.Begin(), 0) << name;
    WAVEFORMATEX format;
    Bytes whole = ConvertWhole(&fresh.conversion, &format);
    int align = format.nBlockAlign;
    MemoryConversion m(file);
    ASSERT_EQ(m.Begin(), 0);
    Bytes ahead(whole.size() * 3 / 4);
    // Moves the decoder well forward, so the targets of 1000, 37 and 0 are seeks backward. 5000
    // goes forward again between them.
    ConvertSoundBlock(&m.conversion, ahead.data(), static_cast<int>(ahead.size()));
    for (int sample : {1000, 37, 5000, 0}) {
      Bytes got = ConvertRange(&m.conversion, sample, 4000);
      ASSERT_EQ(got.size(), 4000u) << name << " " << sample;
      // Byte offset sample × align in the fresh decode marks the start of the same sample.
      EXPECT_TRUE(std::equal(got.begin(), got.end(), whole.begin() + sample * align)) << name << " " << sample;
    }
  }
}

// On the ACM road a sample past the output converts to its end and reads
// nothing.
TEST_F(SoundAcm, SeeksPastAnIntOfBytesReachTheEnd) {
  // Runs the far targets from the direct-reader test through ACM for both an ADPCM WAVE and an
  // MP3.
  for (const char* name : {"ima.wav", "plain.mp3"}) {
    MemoryConversion m(test_support::ReadFileBytes(FixturePath(name)));
    ASSERT_EQ(m.Begin(), 0) << name;
    ASSERT_EQ(m.conversion.kind, SOUND_CONVERT_ACM) << name;
    for (int64_t sample : kSamplesPastAnInt) {
      ASSERT_EQ(SeekSoundConversion(&m.conversion, 0), 0);
      Bytes out(64);
      EXPECT_EQ(SeekSoundConversion(&m.conversion, sample), 0) << name << " " << sample;
      EXPECT_EQ(ConvertSoundBlock(&m.conversion, out.data(), 64), 0) << name << " " << sample;
    }
    // After the far seeks, a seek back to 0 must still give a full 64-byte block.
    EXPECT_EQ(ConvertRange(&m.conversion, 0, 64).size(), 64u) << name;
  }
}

TEST_F(SoundAcm, Mp3LengthsAgreeWithLame) {
  for (const char* name : {"plain", "id3v2", "id3v1", "id3both", "mpeg2"}) {
    int channels, rate, bits;
    Bytes lame;
    ASSERT_TRUE(ReadWaveFile(FixturePath(std::string(name) + ".dec.wav"), &channels, &rate, &bits, &lame)) << name;
    // Frames in the reference decode, worked out from its byte length and its channel count and
    // bit depth.
    int lameSamples = static_cast<int>(lame.size() / (channels * bits / 8));
    MemoryConversion m(test_support::ReadFileBytes(FixturePath(std::string(name) + ".mp3")));
    ASSERT_EQ(m.Begin(), 0) << name;
    EXPECT_EQ(m.conversion.kind, SOUND_CONVERT_ACM);
    int frameSamples = std::string(name) == "mpeg2" ? 576 : 1152;
    int counted = m.conversion.area.acm.sampleCount;
    // Counting by frame headers gives whole frames only: multiples of 1152 for MPEG-1 or 576 for
    // the MPEG-2 file.
    EXPECT_EQ(counted % frameSamples, 0);
    // The count may differ from the reference decode by at most one frame of encoder delay or
    // padding.
    EXPECT_LE(abs(counted - lameSamples), frameSamples) << name << " " << counted << " " << lameSamples;
    WAVEFORMATEX format;
    Bytes pcm = ConvertWhole(&m.conversion, &format);
    EXPECT_EQ(static_cast<int>(format.nSamplesPerSec), rate) << name;
    EXPECT_EQ(format.nChannels, channels) << name;
    // The reported size is the counted samples times the block align, not the decoded length.
    EXPECT_EQ(GetConvertedSoundSize(&m.conversion), counted * format.nBlockAlign);
    int decoded = static_cast<int>(pcm.size() / format.nBlockAlign);
    EXPECT_LE(abs(decoded - lameSamples), frameSamples) << name << " " << decoded;
    // The decode is lame's own, shifted by at most one frame of delay.
    std::vector<int16_t> ours = ToSamples(pcm), theirs = ToSamples(lame);
    double best = 0;
    // Tries each lag up to two frames and keeps the best correlation, stopping as soon as one
    // passes 0.99.
    for (int lag = 0; lag <= frameSamples * 2; lag += 1) {
      // Output samples are interleaved, so a lag of n frames drops n × channels values. The drop
      // is capped at the size of the vector.
      std::vector<int16_t> shifted(ours.begin() + std::min<size_t>(ours.size(), lag * channels), ours.end());
      double r = Correlation(shifted, theirs, 20000);
      if (r > best) best = r;
      if (best > 0.99) break;
    }
    EXPECT_GT(best, 0.99) << name;
  }
}

// Tags: an ID3v2.4 footer adds 10 bytes beyond the stated size; a v2.3 tag
// with the footer bit set does not.
TEST_F(SoundAcm, Id3TagSizes) {
  Bytes plain = test_support::ReadFileBytes(FixturePath("plain.mp3"));
  MemoryConversion reference(plain);
  ASSERT_EQ(reference.Begin(), 0);
  for (int version : {3, 4}) {
    int body = 300;
    // The four size bytes are 7-bit groups: 2 × 128 + 44 = 300. Flag byte 0x10 sets the footer
    // bit.
    Bytes tagged = {'I', 'D', '3', static_cast<unsigned char>(version), 0, 0x10, 0, 0, 2, 44};  // 300
    tagged.insert(tagged.end(), body, 0);
    // Version 4 also gets a 10-byte footer, so the data starts at 10 + 300 + 10 = 320 instead of
    // the 310 for version 3.
    if (version == 4) tagged.insert(tagged.end(), {'3', 'D', 'I', 4, 0, 0x10, 0, 0, 2, 44});
    tagged.insert(tagged.end(), plain.begin(), plain.end());
    MemoryConversion m(tagged);
    ASSERT_EQ(m.Begin(), 0) << version;
    // Skipping the tag must leave the data start just past the tag, and the size and sample count
    // must match the untagged file.
    EXPECT_EQ(m.conversion.dataStart, static_cast<int>(tagged.size() - plain.size())) << version;
    EXPECT_EQ(m.conversion.dataSize, reference.conversion.dataSize) << version;
    EXPECT_EQ(m.conversion.area.acm.sampleCount, reference.conversion.area.acm.sampleCount) << version;
  }
  // A trailing "TAG" block is not data.
  MemoryConversion v1(test_support::ReadFileBytes(FixturePath("id3v1.mp3")));
  ASSERT_EQ(v1.Begin(), 0);
  // The data size must match the untagged file, so the reader stops before the trailing tag block.
  EXPECT_EQ(v1.conversion.dataSize, reference.conversion.dataSize);
}

// ---------------------------------------------------------------------------
// Seeks past 2^31 bytes of output on every kind of converter.

namespace far_seek {

// Frames of 8 channels of 32 bits (32 bytes); frame k starts with the 32
// bits of k, the rest zero.
const int kAlign = 32;
// Fills a buffer with the stream bytes from offset from, stamping frame k's index in little-endian
// order into bytes 32k to 32k+3. For example, from=40 and 64 bytes put frame 2 at out[24] and
// frame 3 at out[56], and skip frame 1's word because it lies before the buffer.
void PutFrames(unsigned char* out, int64_t from, size_t bytes) {
  memset(out, 0, bytes);
  const int64_t end = from + static_cast<int64_t>(bytes);
  int64_t frame = from / kAlign;
  // Starts at the frame that contains from, so a word that begins before the buffer is written
  // only in part.
  for (int64_t start = frame * kAlign; start < end; start += kAlign, frame++) {
    for (int i = 0; i < 4; i++) {
      const int64_t at = start + i - from;
      if (at >= 0 && at < static_cast<int64_t>(bytes)) out[at] = static_cast<unsigned char>(frame >> (8 * i));
    }
  }
}

// A WAVE stream of 0xFFFFFFE0 bytes of such frames that holds none of them:
// its reads make them.
struct SyntheticWave {
  // header holds the RIFF header bytes. size is their length plus the claimed data, and position
  // is the current read offset.
  Bytes header;
  int64_t size;
  int64_t position;
};
// 2^32 - 32, a whole number of 32-byte frames: 134,217,727 of them.
const uint32_t kSyntheticData = 0xFFFFFFE0u;
SyntheticWave* Synthetic(StreamHandle h) { return reinterpret_cast<SyntheticWave*>(h); }
int64_t SyntheticTell(StreamHandle h) { return Synthetic(h)->position; }
int SyntheticSeek(StreamHandle h, int64_t offset, int origin) {
  SyntheticWave* w = Synthetic(h);
  const int64_t base = origin == FILE_STREAM_SEEK_SET ? 0 : origin == FILE_STREAM_SEEK_CUR ? w->position : w->size;
  // Unlike the MP3 stream's clamping seek, a target outside [0, size] fails with -1 and leaves the
  // position where it was.
  if (base + offset < 0 || base + offset > w->size) return -1;
  w->position = base + offset;
  return 0;
}
size_t SyntheticRead(void* buffer, size_t size, size_t count, StreamHandle h) {
  SyntheticWave* w = Synthetic(h);
  if (size == 0) return 0;
  int64_t bytes = static_cast<int64_t>(size) * static_cast<int64_t>(count);
  // Near the end, the read is cut to a whole number of items.
  if (bytes > w->size - w->position) bytes = (w->size - w->position) / static_cast<int64_t>(size) * size;
  unsigned char* out = static_cast<unsigned char*>(buffer);
  const int64_t headerSize = static_cast<int64_t>(w->header.size());
  for (int64_t at = 0; at < bytes;) {
    const int64_t position = w->position + at;
    // Header bytes are copied one at a time. The first data byte hands the rest of the read to
    // PutFrames, at an offset counted from the start of the data.
    if (position < headerSize) {
      out[at] = w->header[static_cast<size_t>(position)];
      at++;
      continue;
    }
    PutFrames(out + at, position - headerSize, static_cast<size_t>(bytes - at));
    break;
  }
  w->position += bytes;
  return static_cast<size_t>(bytes / static_cast<int64_t>(size));
}
int SyntheticEof(StreamHandle h) { return Synthetic(h)->position >= Synthetic(h)->size; }
int SyntheticIdle(StreamHandle) { return 1; }
int SyntheticClose(StreamHandle) { return 0; }

// A platform converter that turns every source byte into a whole block of
// the frames above, counting its output per stream.
struct FakeAcmStream {
  int64_t produced;
};
MMRESULT WINAPI FakeSuggest(HACMDRIVER, LPWAVEFORMATEX, LPWAVEFORMATEX out, DWORD, DWORD) {
  // Suggests 8 channels of 32 bits at 200000 Hz, so the output block align is 32 and matches
  // kAlign.
  FillPcmWaveFormat(out, 8, 32, 200000);
  return 0;
}
// Each open gets its own frame counter, which is freed in FakeClose.
MMRESULT WINAPI FakeOpen(LPHACMSTREAM stream, HACMDRIVER, LPWAVEFORMATEX, LPWAVEFORMATEX, LPWAVEFILTER, DWORD_PTR,
                         DWORD_PTR, DWORD) {
  *stream = reinterpret_cast<HACMSTREAM>(new FakeAcmStream{0});
  return 0;
}
MMRESULT WINAPI FakeClose(HACMSTREAM stream, DWORD) {
  delete reinterpret_cast<FakeAcmStream*>(stream);
  return 0;
}
// Reports metrics as unsupported, so the converter cannot rely on them.
MMRESULT WINAPI FakeMetrics(HACMOBJ, UINT, LPVOID) { return MMSYSERR_NOTSUPPORTED; }
MMRESULT WINAPI FakeHeader(HACMSTREAM, LPACMSTREAMHEADER, DWORD) { return 0; }
MMRESULT WINAPI FakeConvert(HACMSTREAM stream, LPACMSTREAMHEADER header, DWORD) {
  FakeAcmStream* s = reinterpret_cast<FakeAcmStream*>(stream);
  // While any source is offered, fills the destination with as many whole frames as fit. It
  // consumes a single source byte, so 4096 source bytes can produce output far past 2^32.
  const DWORD bytes = header->cbSrcLength ? header->cbDstLength / kAlign * kAlign : 0;
  // Only the frames' first words: the rest of the block is never compared.
  uint32_t frame = static_cast<uint32_t>(s->produced / kAlign);
  for (DWORD at = 0; at < bytes; at += kAlign, frame++) memcpy(header->pbDst + at, &frame, 4);
  s->produced += bytes;
  header->cbDstLengthUsed = bytes;
  header->cbSrcLengthUsed = header->cbSrcLength ? 1 : 0;
  return 0;
}
MMRESULT WINAPI FakeSize(HACMSTREAM, DWORD, LPDWORD size, DWORD) {
  *size = 0xFFFFFFFFu;
  return 0;
}

// The frames' first words as read from a converter, or what the frames hold.
std::vector<uint32_t> FirstWords(const Bytes& bytes) {
  std::vector<uint32_t> words;
  for (size_t at = 0; at + 4 <= bytes.size(); at += kAlign) {
    uint32_t word;
    memcpy(&word, &bytes[at], 4);
    words.push_back(word);
  }
  return words;
}

}  // namespace far_seek

// Each kind of converter seeks to a frame at any length: frames whose bytes
// lie past 2^31 and near 2^32, one at 2^31 (within 16 bytes of the largest
// int, where a position held at that int skipped the seek), and back to the
// start. Where the source reaches that far, the frames read there are the
// frames sought (a target held at the largest int landed mid-frame); the Ogg
// stream (a claimed length) and the decoded PCM in memory end before it,
// and give nothing there.
TEST(SoundConvert, SeeksPastAnIntOfBytesLandOnTheirFrames) {
  using namespace far_seek;
  // The platform converter is this test's until it ends, however it ends.
  struct AcmRestore {
    // Copies the whole library state when the test begins. The destructor puts it back even if an
    // ASSERT returns early.
    AcmLibraryState saved = AcmLibrary;
    ~AcmRestore() { AcmLibrary = saved; }
  } restore;
  // Marks the library as loaded and replaces each entry point with the fakes above, so no real
  // library is used.
  AcmLibrary.loaded = 1;
  AcmLibrary.acmFormatSuggestFunc = FakeSuggest;
  AcmLibrary.acmStreamOpenFunc = FakeOpen;
  AcmLibrary.acmStreamCloseFunc = FakeClose;
  AcmLibrary.acmMetricsFunc = FakeMetrics;
  AcmLibrary.acmStreamPrepareHeaderFunc = FakeHeader;
  AcmLibrary.acmStreamConvertFunc = FakeConvert;
  AcmLibrary.acmStreamUnprepareHeaderFunc = FakeHeader;
  AcmLibrary.acmStreamSizeFunc = FakeSize;

  // Direct: the synthetic WAVE. Through the platform converter: a WAVE of a
  // tag the direct reader refuses, 4096 source bytes.
  SyntheticWave synthetic;
  // The header describes an empty data chunk. The size field is then patched to kSyntheticData,
  // and the stream's reads make up the data.
  synthetic.header = RiffWave({{"fmt ", FormatChunk(1, 8, 200000, 32)}, {"data", Bytes()}});
  // The data chunk's size field is the last 4 bytes of the header, since the chunk is empty.
  memcpy(&synthetic.header[synthetic.header.size() - 4], &kSyntheticData, 4);
  synthetic.size = static_cast<int64_t>(synthetic.header.size()) + kSyntheticData;
  synthetic.position = 0;
  StreamData syntheticStream = {
      {SyntheticTell, SyntheticSeek, SyntheticRead, SyntheticEof, SyntheticIdle, SyntheticClose},
      reinterpret_cast<StreamHandle>(&synthetic)};
  SoundConversion direct;
  // Only DirectShow MP3 is skipped. The stream must still be taken by the direct reader, and its
  // size must come out as the full 2^32 - 32.
  ASSERT_EQ(BeginSoundConversion(&direct, &syntheticStream, SOUND_CONVERT_SKIP_DSHOW_MP3, 2, 0), 0);
  ASSERT_EQ(direct.kind, SOUND_CONVERT_WAVE);
  EXPECT_EQ(GetConvertedSoundSize(&direct), static_cast<int64_t>(kSyntheticData));
  // Tag 0x1234 is not one the direct reader takes, so Begin falls through to the fake platform
  // converter.
  MemoryConversion acm(RiffWave({{"fmt ", FormatChunk(0x1234, 1, 8000, 8)}, {"data", Bytes(4096, 0)}}));
  ASSERT_EQ(acm.Begin(SOUND_CONVERT_SKIP_DSHOW_MP3), 0);
  ASSERT_EQ(acm.conversion.kind, SOUND_CONVERT_ACM);

  // In memory: 100 frames decoded.
  SoundConversion memory;
  // Zeroed first, so fields that are not set below start at zero.
  memset(&memory, 0, sizeof(memory));
  memory.kind = SOUND_CONVERT_MEMORY;
  FillPcmWaveFormat(&memory.outputFormat, 8, 32, 200000);
  // 100 frames of 32 bytes, so 3200 bytes. Size and capacity are equal, and the far targets lie
  // beyond them.
  memory.area.memory.size = memory.area.memory.capacity = 100 * kAlign;
  memory.area.memory.data = static_cast<unsigned char*>(MemAlloc(100 * kAlign, "convert_test", __LINE__));
  PutFrames(memory.area.memory.data, 0, 100 * kAlign);
  memory.blockSize = 4096;
  memory.blockBuffer = static_cast<unsigned char*>(MemAlloc(4096, "convert_test", __LINE__));
  memory.valid = 1;

  // Ogg: the tone claiming 2^31 frames of 4 bytes.
  std::unique_ptr<MemoryConversion> ogg;
  Bytes oggStart;
  if (!FixtureDir().empty()) {
    ogg.reset(new MemoryConversion(test_support::ReadFileBytes(FixturePath("tone.ogg"))));
    ASSERT_EQ(ogg->Begin(), 0);
    oggStart = ConvertRange(&ogg->conversion, 0, 64);
    // Raises the claimed length to 2^31 frames after the real start was captured. Seeks can then
    // reach the far targets, but the tone itself ends much earlier.
    ASSERT_TRUE(SetOggClaimedFrames(&ogg->conversion, 0x80000000LL));
  }

  const struct {
    const char* name;
    SoundConversion* conversion;
    bool holdsFarFrames;
    const Bytes* start;  // the first bytes, where they are not the frames above
  } kinds[] = {
      {"direct", &direct, true, nullptr},
      {"platform converter", &acm.conversion, true, nullptr},
      {"decoded in memory", &memory, false, nullptr},
      {"Ogg", ogg ? &ogg->conversion : nullptr, false, &oggStart},
  };
  // Byte targets: 160 bytes past 2^31, 2^31 itself, 256 bytes before 2^32, and back to 0. Each is
  // turned into a sample by dividing by the converter's block align.
  const int64_t kTargets[] = {0x80000000LL + 5 * kAlign, 0x80000000LL, 0x100000000LL - 256, 0};
  for (const auto& kind : kinds) {
    if (kind.conversion == nullptr) continue;
    SoundConversion* c = kind.conversion;
    const int align = c->outputFormat.nBlockAlign;
    for (int64_t target : kTargets) {
      SCOPED_TRACE(testing::Message() << kind.name << ", byte " << target);
      // With align 32, 2^31 + 160 is frame 67,108,869 and 2^32 - 256 is frame 134,217,720. Both
      // leave room for two whole frames before the data ends.
      const int64_t sample = target / align;
      Bytes out(2 * kAlign);
      EXPECT_EQ(SeekSoundConversion(c, sample), 0);
      // The position right after the seek is the 64-bit sample × align, with no rounding and no
      // wrap.
      EXPECT_EQ(c->outputPosition, sample * align);
      const int got = ConvertSoundBlock(c, out.data(), static_cast<int>(out.size()));
      if (target == 0) {
        EXPECT_EQ(got, static_cast<int>(out.size()));
        if (kind.start != nullptr) {
          EXPECT_EQ(out, *kind.start);
        } else {
          EXPECT_EQ(FirstWords(out), (std::vector<uint32_t>{0, 1}));
        }
      } else if (kind.holdsFarFrames) {
        EXPECT_EQ(got, static_cast<int>(out.size()));
        const uint32_t frame = static_cast<uint32_t>(sample);
        // The two words read must be the frame sought and the one after it, so the seek landed on
        // a frame boundary.
        EXPECT_EQ(FirstWords(out), (std::vector<uint32_t>{frame, frame + 1}));
        EXPECT_EQ(c->outputPosition, sample * align + got);
      } else {
        // Sources that end before the target give 0 bytes there.
        EXPECT_EQ(got, 0);
      }
    }
  }
  // Each conversion is ended once, with the platform converter last. The fakes are only restored
  // when restore goes out of scope after these calls.
  EXPECT_EQ(EndSoundConversion(&direct), 0);
  EXPECT_EQ(EndSoundConversion(&memory), 0);
  if (ogg) {
    EXPECT_EQ(EndSoundConversion(&ogg->conversion), 0);
  }
  EXPECT_EQ(EndSoundConversion(&acm.conversion), 0);
}

}  // namespace
