// Time of DrawCircleShape with radius INT_MAX, radius 2^30 + 1 and
// thickness INT_MAX on a 1024 x 1024 drawable graphic, next to circles that
// just span the graphic drawn in the same run: an outline, a disc and rings
// about its middle with radius 512. Ratios are huge call over spanning call
// of the same kind. Through RiDov.h alone; Direct3D, or software mode with
// the argument "software". Run on a display.
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "BenchTiming.h"
#include "RiDov.h"

namespace {

enum { SIDE = 1024, HALF = SIDE / 2 };

struct CircleCall {
  const char* name;
  int x, y, r, fill, thickness;
};

const int kHalfRadius = (1 << 30) + 1;
const int kDiagonal = 1518500249;  // INT_MAX / sqrt(2)

// The spanning circles: an outline, a disc, a thin ring and a thick ring.
const CircleCall kSpanning[] = {
    {"outline of radius 512 about the middle", HALF, HALF, HALF, 0, 1},
    {"disc of radius 512 about the middle", HALF, HALF, HALF, 1, 1},
    {"ring of radius 512, thickness 4", HALF, HALF, HALF, 0, 4},
    {"ring of radius 256, thickness 512", HALF, HALF, HALF / 2, 0, SIDE / 2},
};

struct HugeCall {
  CircleCall call;
  int reference;  // index into kSpanning
};

const HugeCall kHuge[] = {
    {{"outline r INT_MAX, arc through the middle", HALF - INT_MAX, HALF, INT_MAX, 0, 1}, 0},
    {{"outline r INT_MAX, arc at 45 degrees", HALF - kDiagonal, HALF - kDiagonal, INT_MAX, 0, 1}, 0},
    {{"outline r INT_MAX about the middle (all off)", HALF, HALF, INT_MAX, 0, 1}, 0},
    {{"outline r INT_MAX, centre (INT_MIN, INT_MIN)", INT_MIN, INT_MIN, INT_MAX, 0, 1}, 0},
    {{"outline r 2^30 + 1, arc through the middle", HALF - kHalfRadius, HALF, kHalfRadius, 0, 1}, 0},
    {{"disc r INT_MAX over the whole graphic", HALF, HALF, INT_MAX, 1, 1}, 1},
    {{"disc r INT_MAX, edge at 45 degrees", HALF - kDiagonal, HALF - kDiagonal, INT_MAX, 1, 1}, 1},
    {{"disc r 2^30 + 1, edge through the middle", HALF + kHalfRadius, HALF, kHalfRadius, 1, 1}, 1},
    {{"ring r INT_MAX, thickness 4, arc through", HALF - INT_MAX, HALF, INT_MAX, 0, 4}, 2},
    {{"ring r 2^30 + 1, thickness 4, arc through", HALF, HALF - kHalfRadius, kHalfRadius, 0, 4}, 2},
    {{"ring r 2^30 + 1, thickness INT_MAX, middle", HALF, HALF, kHalfRadius, 0, INT_MAX}, 3},
    {{"ring r 2^30 + 1, thickness INT_MAX, far off", INT_MIN + HALF, HALF, kHalfRadius, 0, INT_MAX}, 3},
    {{"ring r INT_MAX, thickness INT_MAX, inner edge", HALF, HALF - (1 << 30), INT_MAX, 0, INT_MAX}, 3},
};

double TimeCall(const CircleCall& c) {
  const unsigned int white = MakeColorValue(255, 255, 255);
  return BenchBestSeconds([&] { DrawCircleShape(c.x, c.y, c.r, white, c.fill, c.thickness); }, 3, 5);
}

}  // namespace

int main(int argc, char** argv) {
  const int software = argc > 1 && strcmp(argv[1], "software") == 0;
  ChangeWindowMode(1);
  SetScreenMode(640, 480, 32, 60);
  SetUseHardwareRendering(software ? 0 : 1);
  SetAlwaysRunFlag(1);
  if (LibraryStartUp() != 0) return 1;
  const int target = MakeBlankGraph(SIDE, SIDE, 1, 0);
  if (target < 0 || SetDrawTarget(target) != 0) return 1;
  SetBlendMode(BLEND_MODE_NONE, 0);
  printf("%s, %d x %d drawable graphic\n", software ? "software" : "Direct3D", SIDE, SIDE);
  double spanning[4];
  for (int i = 0; i < 4; i++) {
    spanning[i] = TimeCall(kSpanning[i]);
    printf("%-48s %9.3f ms\n", kSpanning[i].name, spanning[i] * 1e3);
  }
  for (const HugeCall& h : kHuge) {
    const double seconds = TimeCall(h.call);
    printf("%-48s %9.3f ms  %5.2f x the spanning %s\n", h.call.name, seconds * 1e3, seconds / spanning[h.reference],
           h.reference == 0   ? "outline"
           : h.reference == 1 ? "disc"
           : h.reference == 2 ? "thin ring"
                              : "thick ring");
  }
  SetDrawTarget(DRAW_TARGET_BACK_BUFFER);
  DeleteGraphicHandle(target);
  LibraryShutDown();
  return 0;
}
