// The sound output the harness captures through ALSA's file plug-in, read
// as mono floats: a 44-byte WAV header (its sizes filled at the close), then
// 16-bit or 32-bit samples.
#ifndef CAPTURE_WAV_H
#define CAPTURE_WAV_H

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <vector>

namespace test_support {

// The channels averaged into one per frame, and the rate; false when the
// bytes are no such file.
inline bool CaptureToMono(const std::vector<unsigned char>& file, std::vector<float>* mono, int* rate) {
  if (file.size() < 44 || memcmp(file.data(), "RIFF", 4) != 0) return false;
  int tag = file[20] | (file[21] << 8);
  const int channels = file[22] | (file[23] << 8);
  *rate = static_cast<int>(file[24] | (file[25] << 8) | (file[26] << 16) | (file[27] << 24));
  const int bits = file[34] | (file[35] << 8);
  if (channels <= 0 || (bits != 16 && bits != 32) || *rate <= 0) return false;
  // The plug-in labels 32-bit float output as integer PCM: float data read
  // as floats lies within a few units, integer data read so does not.
  if (tag == 1 && bits == 32) {
    float peak = 0;
    for (size_t at = 44; at + 4 <= file.size(); at += 4) {
      float v;
      memcpy(&v, &file[at], 4);
      if (!(fabsf(v) <= 1e6f)) {
        peak = 1e9f;
        break;
      }
      if (fabsf(v) > peak) peak = fabsf(v);
    }
    if (peak > 1e-3f && peak < 16.0f) tag = 3;
  }
  const size_t frame = static_cast<size_t>(channels) * bits / 8;
  const size_t frames = (file.size() - 44) / frame;
  mono->assign(frames, 0.0f);
  for (size_t i = 0; i < frames; i++) {
    const unsigned char* p = &file[44 + i * frame];
    float sum = 0;
    for (int c = 0; c < channels; c++, p += bits / 8) {
      if (bits == 16) {
        int16_t v;
        memcpy(&v, p, 2);
        sum += v / 32768.0f;
      } else if (tag == 3) {
        float v;
        memcpy(&v, p, 4);
        sum += v;
      } else {
        int32_t v;
        memcpy(&v, p, 4);
        sum += v / 2147483648.0f;
      }
    }
    (*mono)[i] = sum / channels;
  }
  return true;
}

}  // namespace test_support

#endif
