// The presented client area of the library's window, read from the screen
// (a Direct3D present does not pass through the window's GDI surface), for
// the programs over RiDov.h alone. A marker pixel of a colour of its own in
// the bottom-right corner tells when the screen shows the frame; the marker
// is exact in 5-6-5, and matched within a few levels, so 16-bit screens
// show it too.
#ifndef PUBLIC_SCREEN_FRAME_H
#define PUBLIC_SCREEN_FRAME_H

#include <windows.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "RiDov.h"
#include "TimeScale.h"
#include "TopDownDib.h"

namespace public_test {

using test_support::TimeScale;

// Little-endian fields of the files the tests write.
inline void Put16(std::vector<unsigned char>* out, unsigned int v) {
  out->push_back(static_cast<unsigned char>(v));
  out->push_back(static_cast<unsigned char>(v >> 8));
}
inline void Put32(std::vector<unsigned char>* out, unsigned int v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// A 24-bit bottom-up BMP whose pixel (x, y) is pixel(x, y) as 0xRRGGBB; the
// width is a multiple of 4 (rows need no padding).
template <typename Pixel>
std::vector<unsigned char> Bmp24(int width, int height, Pixel pixel) {
  const int rowBytes = width * 3;
  std::vector<unsigned char> out = {'B', 'M'};
  Put32(&out, 54 + rowBytes * height);
  Put32(&out, 0);
  Put32(&out, 54);
  Put32(&out, 40);
  Put32(&out, width);
  Put32(&out, height);
  Put16(&out, 1);
  Put16(&out, 24);
  for (int i = 0; i < 6; i++) Put32(&out, 0);
  for (int y = height - 1; y >= 0; y--)
    for (int x = 0; x < width; x++) {
      const unsigned int c = pixel(x, y);
      out.push_back(static_cast<unsigned char>(c));
      out.push_back(static_cast<unsigned char>(c >> 8));
      out.push_back(static_cast<unsigned char>(c >> 16));
    }
  return out;
}

// Channel difference of two 0xRRGGBB colours.
inline int Distance(unsigned int a, unsigned int b) {
  int worst = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const int d = abs(static_cast<int>((a >> shift) & 255) - static_cast<int>((b >> shift) & 255));
    if (d > worst) worst = d;
  }
  return worst;
}

// The client area of the library's window as the screen shows it now,
// width x height pixels of 0x00RRGGBB, row by row.
inline std::vector<unsigned int> CaptureClientArea(int width, int height) {
  std::vector<unsigned int> pixels(static_cast<size_t>(width) * height);
  GdiFlush();
  POINT origin = {0, 0};
  ClientToScreen(GetMainWindowHandle(), &origin);
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  void* bits = nullptr;
  HBITMAP bitmap = test_support::CreateTopDownDib(screen, width, height, &bits);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, screen, origin.x, origin.y, SRCCOPY);
  GdiFlush();
  memcpy(pixels.data(), bits, pixels.size() * 4);
  for (unsigned int& p : pixels) p &= 0xFFFFFF;
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return pixels;
}

class Frame {
 public:
  Frame(int width, int height) : width_(width), height_(height), pixels_(static_cast<size_t>(width) * height) {
    static int count = 0;
    count++;
    const unsigned int marker = static_cast<unsigned int>(count * 40 % 256) << 16 |
                                static_cast<unsigned int>(252 - count * 24 % 256) << 8 | 0x80;
    const int target = GetDrawTarget();
    SetDrawTarget(DRAW_TARGET_BACK_BUFFER);
    SetBlendMode(BLEND_MODE_NONE, 0);
    DrawRectShape(width - 1, height - 1, width, height, MakeColorValue(marker >> 16, (marker >> 8) & 255, marker & 255),
                  1);
    const DWORD limit = GetTickCount() + 5000 * TimeScale();
    do {
      PresentBackBuffer();
      PumpWindowMessages();
      Sleep(30);
      Capture();
    } while (Distance(At(width - 1, height - 1), marker) > 8 && GetTickCount() < limit);
    SetDrawTarget(target);
  }
  // 0xRRGGBB.
  unsigned int At(int x, int y) const { return pixels_[static_cast<size_t>(y) * width_ + x]; }

 private:
  void Capture() { pixels_ = CaptureClientArea(width_, height_); }

  int width_, height_;
  std::vector<unsigned int> pixels_;
};

}  // namespace public_test

#endif  // PUBLIC_SCREEN_FRAME_H
