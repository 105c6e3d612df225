// A 32-bit top-down DIB section (BGRA rows, row 0 at the top): pixels read
// back from the screen or drawn by GDI, seen as one block.
#ifndef TOP_DOWN_DIB_H
#define TOP_DOWN_DIB_H

#include <windows.h>

namespace test_support {

// Made on `dc`, its pixels at *bits; null when it cannot be made.
inline HBITMAP CreateTopDownDib(HDC dc, int width, int height, void** bits) {
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  *bits = nullptr;
  return CreateDIBSection(dc, &info, DIB_RGB_COLORS, bits, nullptr, 0);
}

}  // namespace test_support

#endif  // TOP_DOWN_DIB_H
