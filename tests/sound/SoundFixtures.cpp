/*
 * These helpers build RIFF WAVE images in memory from chunks, synthesise interleaved 16-bit tones,
 * and compare sample runs by Pearson correlation. ReadWaveFile walks a file's chunks on its own to
 * get the format fields and the data. The Ogg helpers find page offsets, recompute a page's
 * checksum after its bytes are edited, and overwrite the length that vorbisfile reports for an
 * open conversion. MemoryConversion links a memory stream over its own copy of the bytes to a
 * SoundConversion. Begin starts the conversion, and the destructor ends a valid conversion before
 * it closes the stream.
 */
#include "SoundFixtures.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <vorbis/vorbisfile.h>

#include "TestFiles.h"

namespace sound_test {

namespace {
// Writes in little-endian order, the byte order RIFF uses.
void Put32(Bytes* b, uint32_t v) {
  for (int i = 0; i < 4; i++) b->push_back(static_cast<unsigned char>(v >> (8 * i)));
}
void Put16(Bytes* b, uint16_t v) {
  b->push_back(static_cast<unsigned char>(v));
  b->push_back(static_cast<unsigned char>(v >> 8));
}
}  // namespace

Bytes FormatChunk(int tag, int channels, int rate, int bits, int size) {
  Bytes b;
  // The block align is channels * bits / 8. For example, 2 channels at 16 bits give 4, and 44100
  // Hz then gives a byte rate of 176400.
  int align = channels * bits / 8;
  Put16(&b, static_cast<uint16_t>(tag));
  Put16(&b, static_cast<uint16_t>(channels));
  Put32(&b, static_cast<uint32_t>(rate));
  Put32(&b, static_cast<uint32_t>(rate * align));
  Put16(&b, static_cast<uint16_t>(align));
  Put16(&b, static_cast<uint16_t>(bits));
  while (static_cast<int>(b.size()) < size) b.push_back(0);
  return b;
}

Bytes RiffWave(const std::vector<Chunk>& chunks) {
  Bytes body;
  for (const Chunk& c : chunks) {
    body.insert(body.end(), c.id.begin(), c.id.end());
    Put32(&body, static_cast<uint32_t>(c.data.size()));
    body.insert(body.end(), c.data.begin(), c.data.end());
    // The pad byte is not counted in the chunk's size field. A 3-byte chunk takes 8 + 3 + 1 = 12
    // bytes of the body.
    if (c.data.size() & 1) body.push_back(0);
  }
  Bytes out = {'R', 'I', 'F', 'F'};
  // The RIFF size covers "WAVE" plus the body.
  Put32(&out, static_cast<uint32_t>(body.size() + 4));
  out.insert(out.end(), {'W', 'A', 'V', 'E'});
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Bytes PcmWave(int channels, int rate, int bits, const Bytes& data) {
  return RiffWave({{"fmt ", FormatChunk(1, channels, rate, bits)}, {"data", data}});
}

std::vector<int16_t> Tone16(int frames, int channels, int rate, double frequency, int amplitude) {
  std::vector<int16_t> out(static_cast<size_t>(frames) * channels);
  for (int f = 0; f < frames; f++) {
    double v = amplitude * sin(2 * M_PI * frequency * f / rate);
    // Every channel of a frame gets the same rounded value.
    for (int c = 0; c < channels; c++) out[static_cast<size_t>(f) * channels + c] = static_cast<int16_t>(lround(v));
  }
  return out;
}

Bytes ToBytes(const std::vector<int16_t>& samples) {
  Bytes b(samples.size() * 2);
  // Copies the samples in host byte order.
  memcpy(b.data(), samples.data(), b.size());
  return b;
}

std::vector<int16_t> ToSamples(const Bytes& bytes) {
  // An odd trailing byte is dropped.
  std::vector<int16_t> s(bytes.size() / 2);
  memcpy(s.data(), bytes.data(), s.size() * 2);
  return s;
}

double Correlation(const std::vector<int16_t>& a, const std::vector<int16_t>& b, size_t n) {
  // n is cut to the shorter input.
  if (n > a.size()) n = a.size();
  if (n > b.size()) n = b.size();
  if (n == 0) return 0;
  double ma = 0, mb = 0;
  for (size_t i = 0; i < n; i++) {
    ma += a[i];
    mb += b[i];
  }
  ma /= n;
  mb /= n;
  double sab = 0, saa = 0, sbb = 0;
  for (size_t i = 0; i < n; i++) {
    double x = a[i] - ma, y = b[i] - mb;
    sab += x * y;
    saa += x * x;
    sbb += y * y;
  }
  // Returns 0 when either run is constant, as well as when n is 0. Otherwise the result lies in
  // -1..1.
  return saa > 0 && sbb > 0 ? sab / sqrt(saa * sbb) : 0;
}

std::string FixtureDir() {
  const char* dir = getenv("RIDOV_SOUND_FIXTURES");
  return dir ? dir : "";
}

std::string FixturePath(const std::string& name) { return FixtureDir() + "/" + name; }

bool ReadWaveFile(const std::string& path, int* channels, int* rate, int* bits, Bytes* data) {
  Bytes file = test_support::ReadFileBytes(path);
  if (file.size() < 12 || memcmp(file.data(), "RIFF", 4) != 0) return false;
  // Starts past the 12-byte "RIFF" size "WAVE" header.
  size_t at = 12;
  bool haveFormat = false;
  while (at + 8 <= file.size()) {
    uint32_t size;
    memcpy(&size, &file[at + 4], 4);
    if (memcmp(&file[at], "fmt ", 4) == 0) {
      *channels = file[at + 10] | (file[at + 11] << 8);
      *rate = static_cast<int>(file[at + 12] | (file[at + 13] << 8) | (file[at + 14] << 16) | (file[at + 15] << 24));
      *bits = file[at + 22] | (file[at + 23] << 8);
      haveFormat = true;
    } else if (memcmp(&file[at], "data", 4) == 0) {
      size_t n = size;
      // A data chunk that claims more than the file holds is cut to the end of the file.
      if (at + 8 + n > file.size()) n = file.size() - at - 8;
      data->assign(file.begin() + at + 8, file.begin() + at + 8 + n);
      // Succeeds only when a format chunk came before the data chunk.
      return haveFormat;
    }
    // Skips the chunk header, the data and the pad byte for odd sizes.
    at += 8 + size + (size & 1);
  }
  return false;
}

namespace {

uint32_t OggCrc(const unsigned char* data, size_t size) {
  static uint32_t table[256];
  // The table is filled on the first call, and table[1] becomes non-zero once it is filled. The
  // checksum shifts most-significant bit first, starts at 0 and has no final inversion.
  if (table[1] == 0) {
    for (uint32_t i = 0; i < 256; i++) {
      uint32_t r = i << 24;
      for (int k = 0; k < 8; k++) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
      table[i] = r;
    }
  }
  uint32_t crc = 0;
  for (size_t i = 0; i < size; i++) crc = (crc << 8) ^ table[((crc >> 24) ^ data[i]) & 0xFF];
  return crc;
}

void PutLE(Bytes* b, size_t at, uint64_t value, int width) {
  // Writes past the end of the buffer are dropped.
  for (int i = 0; i < width && at + i < b->size(); i++) (*b)[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace

std::vector<size_t> OggPages(const Bytes& b) {
  std::vector<size_t> pages;
  size_t at = 0;
  // The walk stops at the first position with no "OggS" header or too few bytes for one.
  while (at + 27 <= b.size() && memcmp(&b[at], "OggS", 4) == 0) {
    pages.push_back(at);
    size_t body = 0;
    // Byte 26 is the segment count, and the segment table's lacing values add up to the page body.
    // For example, a page with 2 segments of 255 and 10 bytes is 27 + 2 + 265 = 294 bytes long.
    for (int i = 0; i < b[at + 26]; i++) body += b[at + 27 + i];
    at += 27 + b[at + 26] + body;
  }
  return pages;
}

Bytes FixOggCrc(Bytes b, size_t at) {
  size_t size = 27 + b[at + 26];
  for (int i = 0; i < b[at + 26]; i++) size += b[at + 27 + i];
  // The checksum field at bytes 22..25 is zeroed first, because the checksum covers the page with
  // that field set to zero.
  PutLE(&b, at + 22, 0, 4);
  PutLE(&b, at + 22, OggCrc(&b[at], size), 4);
  return b;
}

bool SetOggClaimedFrames(SoundConversion* conversion, int64_t frames) {
  // The head of the Ogg kind's area: its open flag, then vorbisfile's record.
  struct OggAreaHead {
    int opened;
    OggVorbis_File file;
  };
  if (conversion->kind != SOUND_CONVERT_OGG) return false;
  OggAreaHead* head = reinterpret_cast<OggAreaHead*>(conversion->area.raw);
  // Refuses unless the area is marked open and the file is seekable with one link.
  if (head->opened != 1 || !head->file.seekable || head->file.links != 1) return false;
  // In vorbisfile, pcmlengths[1] holds the first link's length in frames, the value ov_pcm_total
  // reports.
  head->file.pcmlengths[1] = frames;
  return true;
}

MemoryConversion::MemoryConversion(const Bytes& bytes) : image(bytes) {
  // The stream reads the member copy `image`, so it stays valid for the lifetime of this object.
  stream = CreateMemoryStream(image.data(), static_cast<uint32_t>(image.size()));
  data.functions = *GetMemoryStreamTable();
  data.handle = reinterpret_cast<StreamHandle>(stream);
  // Zeroing the record leaves `valid` clear, so the destructor does not end a conversion that was
  // never begun.
  memset(&conversion, 0, sizeof(conversion));
}

MemoryConversion::~MemoryConversion() {
  // The conversion is ended before the stream it reads from is closed.
  if (conversion.valid) EndSoundConversion(&conversion);
  CloseMemoryStream(stream);
}

int MemoryConversion::Begin(int disableMask) { return BeginSoundConversion(&conversion, &data, disableMask, 2, 0); }

}  // namespace sound_test
