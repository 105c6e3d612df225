// Midpoint circle stepping, entered at any step: the circle, disc and ring
// drawers of both renderers walk only the steps whose points can reach the
// draw area, and emit exactly what the whole stepping emits there.
//
// The stepping: dx = r, dy = 0, d = 3 - 2r. A step emits (dx, dy, d >= 0);
// then d < 0: d += 4 dy + 6, else d += 4 (dy - dx) + 10 and dx -= 1; then
// dy += 1. Steps run for dy = 0 and then while dx >= dy.
//
// Closed forms, for r >= 1: the step at dy has dx = the largest x with
// x (x - 1) + dy^2 < r^2 (dx falls by at most one a step while dx > dy, and
// the step that would break this is the one the loop stops before), and
// d = 2 (dx^2 - dx + (dy + 1)^2 - r^2) + 1; the steps are dy = 0 up to the
// largest dy with 2 dy^2 - dy < r^2. r <= 0 is one step, (r, 0, true).
//
// Radii up to 3 * 2^30 (an int radius plus half an int thickness): r^2 < 0.6
// * 2^64, so r^2, 2 dy^2 + dy and every sum below stay exact in uint64.
#ifndef RIRER_EZI_CIRCLE_STEP_H
#define RIRER_EZI_CIRCLE_STEP_H

#include <windows.h>

#include <cmath>
#include <cstdint>

// Floor of the square root of n.
inline uint64_t CircleIntSqrt(uint64_t n) {
  const uint64_t top = 0xFFFFFFFFu;
  uint64_t s = static_cast<uint64_t>(std::sqrt(static_cast<double>(n)));
  if (s > top) s = top;
  while (s * s > n) --s;
  while (s < top && (s + 1) * (s + 1) <= n) ++s;
  return s;
}

// The steps of one radius and their closed forms.
class CircleSteps {
 public:
  explicit CircleSteps(int64_t r) : r_(r), r2_(0), last_(0) {
    if (r <= 0) return;
    r2_ = static_cast<uint64_t>(r) * static_cast<uint64_t>(r);
    uint64_t y = CircleIntSqrt(r2_ / 2);
    while (2 * (y + 1) * (y + 1) < r2_ + y + 1) ++y;
    while (y > 0 && 2 * y * y >= r2_ + y) --y;
    last_ = static_cast<int64_t>(y);
  }
  int64_t Radius() const { return r_; }
  // The dy of the last step.
  int64_t Last() const { return last_; }
  // dx of the step at dy (0 <= dy <= Last()).
  int64_t DxAt(int64_t dy) const {
    if (r_ <= 0) return r_;
    const uint64_t n = r2_ - static_cast<uint64_t>(dy) * static_cast<uint64_t>(dy);
    const uint64_t s = CircleIntSqrt(n);
    return static_cast<int64_t>(s * s + s < n ? s + 1 : s);
  }
  // d of the step (dx, dy) (dx = DxAt(dy)).
  int64_t DecisionAt(int64_t dx, int64_t dy) const {
    if (r_ <= 0) return 3 - 2 * r_;
    const uint64_t ux = static_cast<uint64_t>(dx), uy = static_cast<uint64_t>(dy);
    const int64_t below = static_cast<int64_t>(r2_ - uy * uy - ux * (ux - 1));  // 1 .. 2 dx
    return 2 * (2 * dy + 1 - below) + 1;
  }
  // The last step whose dx is at least v (-1: none).
  int64_t LastWithDxAtLeast(int64_t v) const {
    if (v <= 1) return last_;  // every step has dx >= 1
    if (v > r_) return -1;
    const int64_t y = Reach(v);
    return y < last_ ? y : last_;
  }
  // The first step whose dx is at most b (Last() + 1: none).
  int64_t FirstWithDxAtMost(int64_t b) const {
    if (b >= r_) return 0;
    if (b < 1) return last_ + 1;
    const int64_t y = Reach(b + 1) + 1;
    return y < last_ + 1 ? y : last_ + 1;
  }

 private:
  // The largest dy with v (v - 1) + dy^2 < r^2, for 1 <= v <= r.
  int64_t Reach(int64_t v) const {
    const uint64_t uv = static_cast<uint64_t>(v);
    return static_cast<int64_t>(CircleIntSqrt(r2_ - uv * (uv - 1) - 1));
  }
  int64_t r_;
  uint64_t r2_;
  int64_t last_;
};

// The steps a drawer needs: runs of dy, and the steps that begin or end a
// run of one dx (dx in a range, dy in a range). Any step may be taken in
// addition: it emits what the whole stepping emits there.
class CircleStepPlan {
 public:
  explicit CircleStepPlan(const CircleSteps& steps) : steps_(steps), dense_(0), ends_(0) {}
  // Steps with dy in lo..hi.
  void AddDy(int64_t lo, int64_t hi) {
    if (lo < 0) lo = 0;
    if (hi > steps_.Last()) hi = steps_.Last();
    if (lo > hi || dense_ == MAX_DENSE) return;
    dense_lo_[dense_] = lo;
    dense_hi_[dense_++] = hi;
  }
  // Steps with dy in dyLo..dyHi and dx in dxLo..dxHi.
  void AddDyDx(int64_t dyLo, int64_t dyHi, int64_t dxLo, int64_t dxHi) {
    if (dxLo > dxHi) return;
    const int64_t first = steps_.FirstWithDxAtMost(dxHi), last = steps_.LastWithDxAtLeast(dxLo);
    AddDy(dyLo > first ? dyLo : first, dyHi < last ? dyHi : last);
  }
  // The first (begin) and / or last (end) step of each run of one dx, with
  // dx in dxLo..dxHi and dy in dyLo..dyHi.
  void AddRunEnds(int64_t dxLo, int64_t dxHi, int64_t dyLo, int64_t dyHi, bool begin, bool end) {
    if (dxLo > dxHi || dyLo > dyHi || ends_ == MAX_ENDS) return;
    RunEnds& e = ends_at_[ends_++];
    e.dxLo = dxLo, e.dxHi = dxHi, e.dyLo = dyLo < 0 ? 0 : dyLo, e.dyHi = dyHi, e.begin = begin, e.end = end;
  }

  // Whether the step (dx, dy, d), which begins a run of its dx or not, is
  // wanted.
  bool Wants(int64_t dx, int64_t dy, int64_t d, bool runBegins) const {
    for (int i = 0; i < dense_; i++)
      if (dy >= dense_lo_[i] && dy <= dense_hi_[i]) return true;
    const bool runEnds = d >= 0 || dy == steps_.Last();
    for (int i = 0; i < ends_; i++) {
      const RunEnds& e = ends_at_[i];
      if (dx >= e.dxLo && dx <= e.dxHi && dy >= e.dyLo && dy <= e.dyHi &&
          ((e.begin && runBegins) || (e.end && runEnds)))
        return true;
    }
    return false;
  }
  // The first wanted step at dy >= from (Last() + 1: none).
  int64_t Next(int64_t from) const {
    const int64_t none = steps_.Last() + 1;
    int64_t best = none;
    for (int i = 0; i < dense_; i++) {
      const int64_t c = from > dense_lo_[i] ? from : dense_lo_[i];
      if (c <= dense_hi_[i] && c < best) best = c;
    }
    for (int i = 0; i < ends_; i++) {
      const int64_t c = NextEnd(ends_at_[i], from);
      if (c < best) best = c;
    }
    return best;
  }

 private:
  enum { MAX_DENSE = 8, MAX_ENDS = 4 };
  struct RunEnds {
    int64_t dxLo, dxHi, dyLo, dyHi;
    bool begin, end;
  };
  int64_t NextEnd(const RunEnds& e, int64_t from) const {
    const int64_t none = steps_.Last() + 1;
    const int64_t z = from > e.dyLo ? from : e.dyLo;
    const int64_t top = e.dyHi < steps_.Last() ? e.dyHi : steps_.Last();
    if (z > top) return none;
    const int64_t x = steps_.DxAt(z);
    int64_t best = none;
    if (e.end) {
      // The run of min(x, dxHi) ends at or after z.
      const int64_t v = x < e.dxHi ? x : e.dxHi;
      if (v >= e.dxLo) best = steps_.LastWithDxAtLeast(v);
    }
    if (e.begin) {
      int64_t c = none;
      if (x >= e.dxLo && x <= e.dxHi && steps_.FirstWithDxAtMost(x) == z) {
        c = z;
      } else {
        const int64_t v = x - 1 < e.dxHi ? x - 1 : e.dxHi;
        if (v >= e.dxLo) c = steps_.FirstWithDxAtMost(v);
      }
      if (c < best) best = c;
    }
    return best <= top ? best : none;
  }
  const CircleSteps& steps_;
  int64_t dense_lo_[MAX_DENSE], dense_hi_[MAX_DENSE];
  int dense_;
  RunEnds ends_at_[MAX_ENDS];
  int ends_;
};

// Runs the planned steps in order of dy: emit(dx, dy, d >= 0) for each, with
// the values of the whole stepping. Between wanted steps the stepping is
// entered afresh from the closed forms.
template <class Emit>
void StepCirclePlanned(const CircleSteps& steps, const CircleStepPlan& plan, Emit&& emit) {
  const int64_t r = steps.Radius(), last = steps.Last();
  if (r <= 0) {
    emit(r, int64_t{0}, true);
    return;
  }
  int64_t dy = plan.Next(0);
  while (dy <= last) {
    int64_t dx = steps.DxAt(dy), d = steps.DecisionAt(dx, dy);
    for (;;) {
      emit(dx, dy, d >= 0);
      const bool lowered = d >= 0;
      if (d < 0) {
        d += 4 * dy + 6;
      } else {
        d += 4 * (dy - dx) + 10;
        dx--;
      }
      dy++;
      if (dy > last) return;
      if (!plan.Wants(dx, dy, d, lowered)) break;
    }
    dy = plan.Next(dy + 1);
  }
}

// The inclusive rows and columns of a draw area as offsets from a centre:
// rows cy + k for k in below, cy - k for k in above; columns cx + k for k in
// right, cx - k for k in left.
struct CircleAreaOffsets {
  int64_t belowLo, belowHi, aboveLo, aboveHi, rightLo, rightHi, leftLo, leftHi;
};
inline CircleAreaOffsets CircleOffsets(int64_t cx, int64_t cy, const RECT& area) {
  const int64_t l = area.left, t = area.top, r = static_cast<int64_t>(area.right) - 1,
                b = static_cast<int64_t>(area.bottom) - 1;
  return CircleAreaOffsets{t - cy, b - cy, cy - b, cy - t, l - cx, r - cx, cx - r, cx - l};
}

// The steps with an outline point (cx +- dx, cy +- dy) or (cx +- dy, cy +- dx)
// inside the area.
inline void PlanCircleOutline(CircleStepPlan* plan, int64_t cx, int64_t cy, const RECT& area) {
  const CircleAreaOffsets o = CircleOffsets(cx, cy, area);
  const int64_t rows[2][2] = {{o.belowLo, o.belowHi}, {o.aboveLo, o.aboveHi}};
  const int64_t cols[2][2] = {{o.rightLo, o.rightHi}, {o.leftLo, o.leftHi}};
  for (const auto& row : rows)
    for (const auto& col : cols) {
      plan->AddDyDx(row[0], row[1], col[0], col[1]);
      plan->AddDyDx(col[0], col[1], row[0], row[1]);
    }
}

// The steps with a disc span inside the area: rows cy +- dy over cx - dx ..
// cx + dx, and, at the end of a run of one dx, rows cy +- dx over cx - dy ..
// cx + dy.
inline void PlanDisc(CircleStepPlan* plan, int64_t cx, int64_t cy, const RECT& area) {
  const CircleAreaOffsets o = CircleOffsets(cx, cy, area);
  const int64_t reach = o.leftLo > o.rightLo ? o.leftLo : o.rightLo;  // a half-width reaching the area
  const int64_t unbounded = INT64_MAX / 4;
  plan->AddDyDx(o.belowLo, o.belowHi, reach, unbounded);
  plan->AddDyDx(o.aboveLo, o.aboveHi, reach, unbounded);
  plan->AddRunEnds(o.belowLo, o.belowHi, reach, unbounded, false, true);
  plan->AddRunEnds(o.aboveLo, o.aboveHi, reach, unbounded, false, true);
}

// The steps that decide a ring's edges on the area's rows: rows cy +- dy
// (points cx +- dx), and the first and last step of each run of one dx on
// rows cy +- dx (the extreme points cx +- dy of that row).
inline void PlanRingEdges(CircleStepPlan* plan, int64_t cx, int64_t cy, const RECT& area) {
  const CircleAreaOffsets o = CircleOffsets(cx, cy, area);
  const int64_t unbounded = INT64_MAX / 4;
  plan->AddDy(o.belowLo, o.belowHi);
  plan->AddDy(o.aboveLo, o.aboveHi);
  plan->AddRunEnds(o.belowLo, o.belowHi, 0, unbounded, true, true);
  plan->AddRunEnds(o.aboveLo, o.aboveHi, 0, unbounded, true, true);
}

#endif  // RIRER_EZI_CIRCLE_STEP_H
