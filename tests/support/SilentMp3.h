// MPEG-1 Layer III of digital silence at 48 kHz stereo and 32 kbit/s, made
// without an encoder: every frame is 96 bytes, a header and zeroed side
// information (no main data), and decodes to 1,152 silent samples. Hours of
// it take a few tens of megabytes.
#ifndef TEST_SUPPORT_SILENTMP3_H
#define TEST_SUPPORT_SILENTMP3_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace test_support {

enum { SILENT_MP3_FRAME_BYTES = 96, SILENT_MP3_FRAME_SAMPLES = 1152, SILENT_MP3_RATE = 48000 };

inline std::vector<unsigned char> SilentMp3(int64_t frames) {
  std::vector<unsigned char> bytes(static_cast<size_t>(frames) * SILENT_MP3_FRAME_BYTES, 0);
  for (size_t at = 0; at < bytes.size(); at += SILENT_MP3_FRAME_BYTES) {
    // Sync, MPEG-1, Layer III, no CRC; 32 kbit/s, 48 kHz, no padding; stereo.
    bytes[at] = 0xFF;
    bytes[at + 1] = 0xFB;
    bytes[at + 2] = 0x14;
  }
  return bytes;
}

}  // namespace test_support

#endif  // TEST_SUPPORT_SILENTMP3_H
