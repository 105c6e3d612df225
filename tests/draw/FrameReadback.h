// The back buffer read whole (after the batch is drawn and the scene ended)
// as 0xRRGGBB values, row by row; 0xDEAD everywhere when it cannot be read.
#ifndef DRAWDISPLAY_FRAME_READBACK_H
#define DRAWDISPLAY_FRAME_READBACK_H

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "VuViderezaDevice.h"
#include "VuViderezaDraw.h"

inline std::vector<uint32_t> ReadBackBufferFrame(int width, int height) {
  FlushVertexBatch(0);
  EndDrawScene();
  std::vector<uint32_t> out(static_cast<size_t>(width) * height, 0xDEADu);
  D3DLOCKED_RECT locked = {};
  if (LockSurfaceRect(DeviceLayer.backBuffer, &locked, nullptr, D3DLOCK_READONLY) != D3D_OK) return out;
  for (int y = 0; y < height; y++) {
    const uint32_t* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(locked.pBits) +
                                                            y * locked.Pitch);
    for (int x = 0; x < width; x++) out[static_cast<size_t>(y) * width + x] = row[x] & 0xFFFFFF;
  }
  UnlockSurfaceRect(DeviceLayer.backBuffer);
  return out;
}

// Pixels of two frames of the given width that differ; the first one
// described in *first as "(x,y): <a> <label> <b>".
inline int CountDifferentPixels(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int width,
                                const char* label, std::string* first) {
  int wrong = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); i++) {
    if (a[i] == b[i]) continue;
    if (wrong++ == 0) {
      char text[96];
      snprintf(text, sizeof text, "(%d,%d): %06X %s %06X", static_cast<int>(i % width), static_cast<int>(i / width),
               a[i], label, b[i]);
      *first = text;
    }
  }
  return wrong;
}

#endif  // DRAWDISPLAY_FRAME_READBACK_H
