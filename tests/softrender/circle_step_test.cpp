// The entered circle stepping against the whole stepping: its closed forms
// at every step, and the outline points, the disc spans and the ring table
// that the drawers of both renderers take from it, over many centres, radii
// and draw areas, with centres far outside and radii of a few million.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdint.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "RiRerEziCircleStep.h"
#include "RiRerEziDrawShape.h"
#include "VeRavoroString.h"
#include "VuViderezaDraw.h"
#include "VuViderezaShape.h"

namespace {

// The whole midpoint stepping, as plainly as it is described: emit(dx, dy,
// d) per step.
// One step of the stepping's recurrence.
void NextStep(int64_t* dx, int64_t* dy, int64_t* d) {
  if (*d < 0) {
    *d += 4 * *dy + 6;
  } else {
    *d += 4 * (*dy - *dx) + 10;
    --*dx;
  }
  ++*dy;
}

template <class Emit>
void FullStepping(int64_t r, Emit&& emit) {
  int64_t dx = r, dy = 0, d = 3 - 2 * r;
  do {
    emit(dx, dy, d);
    NextStep(&dx, &dy, &d);
  } while (dx >= dy);
}

struct Point {
  int64_t x, y;
  bool operator==(const Point& o) const { return x == o.x && y == o.y; }
};
struct Span {
  int64_t row, x0, x1;
  bool operator==(const Span& o) const { return row == o.row && x0 == o.x0 && x1 == o.x1; }
};

bool Inside(const RECT& a, int64_t x, int64_t y) { return x >= a.left && x < a.right && y >= a.top && y < a.bottom; }

// The outline's visible points in plot order, from the whole stepping.
std::vector<Point> FullOutline(int cx, int cy, int r, const RECT& area) {
  std::vector<Point> out;
  auto point = [&](int64_t x, int64_t y) {
    if (Inside(area, x, y)) out.push_back({x, y});
  };
  const int64_t x = cx, y = cy;
  FullStepping(r, [&](int64_t dx, int64_t dy, int64_t) {
    if (dy == 0) {
      point(x - dx, y);
      if (dx == 0) return;
      point(x + dx, y);
      point(x, y + dx);
      point(x, y - dx);
      return;
    }
    point(x - dx, y + dy);
    point(x + dx, y + dy);
    point(x - dx, y - dy);
    point(x + dx, y - dy);
    if (dx == dy) return;
    point(x - dy, y + dx);
    point(x + dy, y + dx);
    point(x - dy, y - dx);
    point(x + dy, y - dx);
  });
  return out;
}

// The disc's spans in order, from the whole stepping: the first span that
// reaches a row of the area draws it, clipped.
std::vector<Span> FullDisc(int cx, int cy, int r, const RECT& area) {
  std::vector<Span> out;
  if (r < 0) return out;
  std::vector<bool> drawn(static_cast<size_t>(area.bottom), false);
  auto span = [&](int64_t row, int64_t x0, int64_t x1) {
    if (row < area.top || row >= area.bottom || x1 < area.left || x0 >= area.right || drawn[row]) return;
    drawn[row] = true;
    out.push_back({row, x0 < area.left ? area.left : x0, x1 >= area.right ? area.right - 1 : x1});
  };
  const int64_t x = cx, y = cy;
  FullStepping(r, [&](int64_t dx, int64_t dy, int64_t d) {
    span(y + dy, x - dx, x + dx);
    span(y - dy, x - dx, x + dx);
    if (d >= 0) {
      span(y + dx, x - dy, x + dy);
      span(y - dx, x - dy, x + dy);
    }
  });
  return out;
}

std::vector<Point> EnteredOutline(int cx, int cy, int r, const RECT& area) {
  std::vector<Point> out;
  TraceCircleOutline(cx, cy, r, area, [&](int32_t x, int32_t y) { out.push_back({x, y}); });
  return out;
}

std::vector<Span> EnteredDisc(int cx, int cy, int r, const RECT& area) {
  std::vector<Span> out;
  std::vector<unsigned char> flags(static_cast<size_t>(area.bottom), 0);
  TraceDiscSpans(cx, cy, r, area, flags.data(), [&](int32_t row, int32_t x0, int32_t x1) {
    out.push_back({row, x0, x1});
  });
  return out;
}

// The ring table from the whole stepping: every point of both circles on a
// row of the area, its column held next to the area, the extremes kept.
std::vector<RingSpan> FullRing(int cx, int cy, int r, int t, const RECT& area) {
  std::vector<RingSpan> table(static_cast<size_t>(area.bottom), RingSpan{0, 0, 0, 0, 0});
  const int64_t outer = static_cast<int64_t>(r) + t / 2;
  const int64_t inner = static_cast<int64_t>(r) - t / 2 + (t % 2 == 0 ? 1 : 0);
  auto run = [&](int64_t radius, bool isOuter) {
    auto point = [&](int64_t column, int64_t row) {
      if (row < area.top || row >= area.bottom) return;
      const int32_t px = static_cast<int32_t>(HoldNear(column, area.left, area.right));
      RingSpan& s = table[row];
      const int leftFlag = isOuter ? RING_OUTER_LEFT : RING_INNER_LEFT;
      const int rightFlag = isOuter ? RING_OUTER_RIGHT : RING_INNER_RIGHT;
      int32_t& left = isOuter ? s.outerLeft : s.innerLeft;
      int32_t& right = isOuter ? s.outerRight : s.innerRight;
      if (column <= cx && (!(s.flags & leftFlag) || (isOuter ? px < left : px > left))) left = px, s.flags |= leftFlag;
      if (column >= cx && (!(s.flags & rightFlag) || (isOuter ? px > right : px < right)))
        right = px, s.flags |= rightFlag;
    };
    FullStepping(radius, [&](int64_t dx, int64_t dy, int64_t) {
      const int64_t signs[2] = {1, -1};
      for (int64_t sx : signs)
        for (int64_t sy : signs) {
          point(cx + sx * dx, cy + sy * dy);
          point(cx + sx * dy, cy + sy * dx);
        }
    });
  };
  if (outer >= 0) run(outer, true);
  if (inner >= 0) run(inner, false);
  return table;
}

std::vector<RingSpan> EnteredRing(int cx, int cy, int r, int t, const RECT& area) {
  const RECT saved = CurrentDrawState.drawArea;
  CurrentDrawState.drawArea = area;
  std::vector<RingSpan> table(static_cast<size_t>(area.bottom), RingSpan{0, 0, 0, 0, 0});
  BuildRingSpans(t, r, cy, cx, table.data());
  CurrentDrawState.drawArea = saved;
  return table;
}

// The first difference of two ring tables over the area's rows, as text.
std::string RingDifference(const std::vector<RingSpan>& a, const std::vector<RingSpan>& b, const RECT& area) {
  for (int y = area.top; y < area.bottom; y++) {
    const RingSpan &p = a[y], &q = b[y];
    if (std::tie(p.outerLeft, p.outerRight, p.innerLeft, p.innerRight, p.flags) !=
        std::tie(q.outerLeft, q.outerRight, q.innerLeft, q.innerRight, q.flags))
      return "row " + std::to_string(y) + ": " + std::to_string(p.outerLeft) + " " + std::to_string(p.outerRight) +
             " " + std::to_string(p.innerLeft) + " " + std::to_string(p.innerRight) + " " + std::to_string(p.flags) +
             " against " + std::to_string(q.outerLeft) + " " + std::to_string(q.outerRight) + " " +
             std::to_string(q.innerLeft) + " " + std::to_string(q.innerRight) + " " + std::to_string(q.flags);
  }
  return "";
}

struct Case {
  int cx, cy, r, t;
  RECT area;
  std::string Name() const {
    return "centre (" + std::to_string(cx) + ", " + std::to_string(cy) + ") r " + std::to_string(r) + " t " +
           std::to_string(t) + " area (" + std::to_string(area.left) + ", " + std::to_string(area.top) + ", " +
           std::to_string(area.right) + ", " + std::to_string(area.bottom) + ")";
  }
};

// Outline, disc and ring of the case: entered against whole.
void ExpectSameAsWholeStepping(const Case& c) {
  EXPECT_TRUE(EnteredOutline(c.cx, c.cy, c.r, c.area) == FullOutline(c.cx, c.cy, c.r, c.area)) << c.Name();
  EXPECT_TRUE(EnteredDisc(c.cx, c.cy, c.r, c.area) == FullDisc(c.cx, c.cy, c.r, c.area)) << c.Name();
  EXPECT_EQ("",
            RingDifference(EnteredRing(c.cx, c.cy, c.r, c.t, c.area), FullRing(c.cx, c.cy, c.r, c.t, c.area), c.area))
      << c.Name();
}

// Areas that differ in offset, shape and size.
const RECT kAreas[] = {{0, 0, 64, 48}, {10, 20, 11, 300}, {-0, 5, 700, 9}, {100, 100, 400, 330}};

}  // namespace

// Every step of every radius up to 3000, and samples of radii of millions:
// dx and d of each step, the last step and the runs of one dx, from the
// closed forms.
TEST(CircleStep, ClosedFormsGiveEveryStepOfTheWholeStepping) {
  std::vector<int64_t> radii;
  for (int64_t r = 0; r <= 3000; r++) radii.push_back(r);
  for (int64_t r : {1000003LL, 2097152LL, 4194301LL}) radii.push_back(r);
  for (int64_t r : radii) {
    const CircleSteps steps(r);
    std::vector<int64_t> dxs;
    int64_t wrong = 0;
    FullStepping(r, [&](int64_t dx, int64_t dy, int64_t d) {
      dxs.push_back(dx);
      if (r > 0 && (steps.DxAt(dy) != dx || steps.DecisionAt(dx, dy) != d)) wrong++;
    });
    ASSERT_EQ(0, wrong) << "radius " << r;
    const int64_t last = static_cast<int64_t>(dxs.size()) - 1;
    ASSERT_EQ(r > 0 ? last : 0, steps.Last()) << "radius " << r;
    if (r <= 0) continue;
    // The runs of one dx: every value from one below the last step's dx to
    // one past r (a sample of them for the largest radii).
    std::vector<int64_t> values;
    for (int64_t v = dxs.back() - 1; v <= r + 1; v++) {
      values.push_back(v);
      if (r > 3000 && v == dxs.back() + 100) v = r - 100;
    }
    for (int64_t v : values) {
      // dx falls along the steps: the steps with dx >= v come first.
      const int64_t atLeast = std::partition_point(dxs.begin(), dxs.end(), [&](int64_t dx) { return dx >= v; }) -
                              dxs.begin();
      const int64_t atMost = std::partition_point(dxs.begin(), dxs.end(), [&](int64_t dx) { return dx > v; }) -
                             dxs.begin();
      ASSERT_EQ(atLeast - 1, steps.LastWithDxAtLeast(v)) << "radius " << r << " dx " << v;
      ASSERT_EQ(atMost, steps.FirstWithDxAtMost(v)) << "radius " << r << " dx " << v;
    }
  }
}

// At the largest radii (an int's, and a ring's outer radius of an int
// radius and half an int thickness) the whole stepping is too long to walk:
// entered at sampled steps, its next hundred steps by the rule match the
// closed forms, and the stepping ends at the closed form's last step.
TEST(CircleStep, ClosedFormsHoldAtTheLargestRadii) {
  const int64_t radii[] = {INT_MAX, (1LL << 30) + 1, int64_t{INT_MAX} + INT_MAX / 2, 3037000499LL};
  std::mt19937 random(75);
  for (int64_t r : radii) {
    const CircleSteps steps(r);
    const int64_t last = steps.Last();
    ASSERT_GE(steps.DxAt(last), last) << r;
    std::vector<int64_t> starts = {0, 1, last - 150, last - 100};
    for (int i = 0; i < 40; i++) starts.push_back(std::uniform_int_distribution<int64_t>(0, last)(random));
    for (int64_t start : starts) {
      if (start < 0) continue;
      int64_t dx = steps.DxAt(start), d = steps.DecisionAt(dx, start), dy = start;
      for (int k = 0; k < 100 && dy <= last; k++) {
        ASSERT_EQ(steps.DxAt(dy), dx) << r << " at " << dy;
        ASSERT_EQ(steps.DecisionAt(dx, dy), d) << r << " at " << dy;
        NextStep(&dx, &dy, &d);
        if (dy == last + 1) {
          EXPECT_LT(dx, dy) << r << ": the stepping goes on past its last step";
        } else {
          EXPECT_GE(dx, dy) << r << ": the stepping ends before its last step";
        }
      }
    }
  }
}

// Every radius up to 2000 with centres inside, on the edges and outside
// several areas.
TEST(CircleStep, SmallRadiiOnSeveralAreasDrawAsTheWholeStepping) {
  for (int r = 0; r <= 2000; r++)
    for (const RECT& area : kAreas) {
      const int w = area.right - area.left, h = area.bottom - area.top;
      const Case cases[] = {
          {area.left + w / 2, area.top + h / 3, r, 2 + r % 5, area},
          {area.left - r + 7, area.top + h / 2, r, 3, area},
          {area.right + r / 2, area.bottom + r / 3, r, 2 * (r % 7) + 1, area},
          {area.left + (r * 37) % (w + 60) - 30, area.top - r + (r * 13) % 9, r, 4, area},
      };
      for (const Case& c : cases) ExpectSameAsWholeStepping(c);
      if (HasFailure()) return;
    }
}

// Random centres, radii and thicknesses with a fixed seed: centres far
// outside with arcs through the area, and radii of a few million.
TEST(CircleStep, RandomCirclesDrawAsTheWholeStepping) {
  std::mt19937 random(2026);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  for (int i = 0; i < 300; i++) {
    const RECT& area = kAreas[pick(0, 3)];
    const int big = i < 12;
    const int r = big ? pick(1000000, 4000000) : pick(0, i < 150 ? 5000 : 100000);
    const int w = area.right - area.left, h = area.bottom - area.top;
    // A centre whose arc passes near the area, one side or corner at random,
    // or anywhere within a few radii.
    int cx = area.left + pick(0, w), cy = area.top + pick(0, h);
    switch (pick(0, 3)) {
      case 0: cx += (pick(0, 1) ? r : -r) + pick(-40, 40); break;
      case 1: cy += (pick(0, 1) ? r : -r) + pick(-40, 40); break;
      case 2:
        cx += (pick(0, 1) ? 1 : -1) * (r * 7 / 10) + pick(-40, 40);
        cy += (pick(0, 1) ? 1 : -1) * (r * 7 / 10) + pick(-40, 40);
        break;
      default:
        cx += pick(-3 * r - 1, 3 * r + 1);
        cy += pick(-3 * r - 1, 3 * r + 1);
        break;
    }
    const int t = pick(0, 3) == 0 ? pick(2, 2 * r + 10) : pick(2, 40);
    ExpectSameAsWholeStepping({cx, cy, r, t, area});
    if (HasFailure()) return;
  }
}

// A ring's edges on a draw area wider than 32767: columns on both sides of
// it, and those held at the area's right edge, stay whole.
TEST(CircleStep, RingTableHoldsColumnsOfAWideArea) {
  const RECT area = {0, 0, 40000, 16};
  const Case cases[] = {
      {20000, 8, 15000, 3, area}, {20000, 8, 19000, 3, area}, {39990, 8, 200, 5, area}, {-5, 8, 39000, 2, area}};
  for (const Case& c : cases) {
    const std::vector<RingSpan> table = EnteredRing(c.cx, c.cy, c.r, c.t, area);
    EXPECT_EQ("", RingDifference(table, FullRing(c.cx, c.cy, c.r, c.t, area), area)) << c.Name();
  }
  const std::vector<RingSpan> table = EnteredRing(20000, 8, 15000, 3, area);
  EXPECT_EQ(35001, table[8].outerRight);
  EXPECT_EQ(34999, table[8].innerRight);
  EXPECT_EQ(4999, table[8].outerLeft);
}

// The huge calls walk only steps near the area: at most a few per row and
// column of it, wherever the centre lies.
TEST(CircleStep, HugeRadiiWalkOnlyTheStepsNearTheArea) {
  const RECT area = {0, 0, 1024, 1024};
  const int64_t radii[] = {INT_MAX, (1LL << 30) + 1, int64_t{INT_MAX} + INT_MAX / 2};
  const int64_t centres[][2] = {
      {512, 512},         {512 - INT_MAX, 512},       {512, INT_MIN},           {INT_MIN, INT_MIN},
      {INT_MAX, INT_MAX}, {-1518500249, -1518500249}, {700, (1LL << 30) + 300}, {5, 1 - INT_MAX}};
  for (int64_t r : radii)
    for (const auto& c : centres) {
      const CircleSteps steps(r);
      int counts[3] = {0, 0, 0};
      for (int kind = 0; kind < 3; kind++) {
        CircleStepPlan plan(steps);
        if (kind == 0) PlanCircleOutline(&plan, c[0], c[1], area);
        if (kind == 1) PlanDisc(&plan, c[0], c[1], area);
        if (kind == 2) PlanRingEdges(&plan, c[0], c[1], area);
        StepCirclePlanned(steps, plan, [&](int64_t, int64_t, bool) { counts[kind]++; });
      }
      const std::string name = "radius " + std::to_string(r) + " centre (" + std::to_string(c[0]) + ", " +
                               std::to_string(c[1]) + ")";
      EXPECT_LE(counts[0], 8 * 1024 + 8) << name;
      EXPECT_LE(counts[1], 4 * 1024 + 8) << name;
      EXPECT_LE(counts[2], 8 * 1024 + 8) << name;
    }
}
