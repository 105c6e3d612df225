// An 8 x 8 image transferred into a 16 x 16 view at (8, 8) of a 32 x 32
// graphic cleared to black, from source rectangles and to destination
// points next to the int limits: the cases, the image, and the count of
// what the transfer wrote into the graphic. Shared by the graph tests of
// both renderers.
#ifndef TEST_VIEW_TRANSFER_H
#define TEST_VIEW_TRANSFER_H

#include <windows.h>

#include <limits.h>
#include <stdint.h>

#include "ReReziRader.h"
#include "RiDov.h"
#include "VuViderezaGraphView.h"

namespace test_support {

struct ViewTransferCase {
  RECT src;
  int destX, destY;
  int written;  // pixels of the view written
};

const ViewTransferCase kViewTransferCases[] = {
    {{0, 0, 8, 8}, -4, -2, 4 * 6},        {{-3, 0, 8, 8}, 10, 12, 3 * 4},
    {{0, 0, 8, 8}, INT_MAX, 0, 0},        {{0, 0, 8, 8}, INT_MAX - 8, INT_MAX - 8, 0},
    {{-20, 0, 8, 8}, INT_MAX - 10, 0, 0}, {{0, INT_MIN, 8, 8}, 0, 0, 0},
    {{0, 0, 8, 8}, INT_MIN, INT_MIN, 0},  {{INT_MIN, INT_MIN, 8, 8}, INT_MAX, INT_MAX, 0},
};

// The image: no pixel black. 0 / -1.
inline int MakeViewTransferImage(BaseImageRecord* image) {
  if (CreateBaseImageXRGB8(8, 8, image) != 0) return -1;
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++) SetBaseImagePixelRGBA(image, x, y, 0x10 * x + 0x10, 0x10 * y + 0x10, 0x80, 255);
  return 0;
}

// The pixels of the whole graphic written (not black), and those of them
// that are not the image's pixel landing there inside the view. 0 / -1.
inline int CountViewTransfer(int whole, const BaseImageRecord& image, const ViewTransferCase& c, int* written,
                             int* wrong) {
  BaseImageRecord read;
  if (ReadGraphToBaseImage(whole, &read) != 0) return -1;
  *written = *wrong = 0;
  for (int y = 0; y < 32; y++)
    for (int x = 0; x < 32; x++) {
      const uint32_t pixel = GetBaseImagePixelARGB8(&read, x, y) & 0xFFFFFF;
      if (pixel == 0) continue;
      ++*written;
      const int64_t sx = static_cast<int64_t>(x) - 8 - c.destX + (c.src.left < 0 ? c.src.left : 0);
      const int64_t sy = static_cast<int64_t>(y) - 8 - c.destY + (c.src.top < 0 ? c.src.top : 0);
      *wrong += x < 8 || x >= 24 || y < 8 || y >= 24 || sx < 0 || sx >= 8 || sy < 0 || sy >= 8 ||
                pixel != (GetBaseImagePixelARGB8(&image, static_cast<int>(sx), static_cast<int>(sy)) & 0xFFFFFF);
    }
  ReleaseBaseImage(&read);
  return 0;
}

}  // namespace test_support

#endif
