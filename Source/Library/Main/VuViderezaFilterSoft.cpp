// Graphic filters and blends in software: the per-pixel loops of the colour
// filters, Gauss and DownScale, the blend modes and the RGBA mix over ARGB8
// base images, in integer arithmetic (luminance Y4096 = 1224 R + 2404 G +
// 466 B), plus the Gaussian weight cache and the Level gamma entries the
// shader path shares.
// Threads: main thread only (the weight cache is a plain global).
// Platform pieces: none.
#include "VuViderezaFilterSoft.h"

#include <math.h>
#include <stdint.h>
#include <string.h>

#include "Windows/RaRadaraLog.h"
#include "ZiDezaru.h"

namespace {

// Printed by SoftFilterLevel when the clamped input maximum is not above the clamped minimum; the
// filter then returns -1 before it touches the output.
const char LOG_LEVEL_EMPTY_RANGE[] = "レベル補正フィルターの入力範囲が空です";

// One ARGB8 pixel with each byte widened to int, so per-channel arithmetic may leave 0..255 before
// it is clamped; the field order follows the bytes in memory, blue lowest.
struct Pixel {
  int b, g, r, a;
};

// Row y is found through the byte pitch, so padded rows are honoured; y is not checked against the
// height.
inline uint32_t* Row(const BaseImageRecord* image, int y) {
  return reinterpret_cast<uint32_t*>(static_cast<unsigned char*>(image->pixels) + y * image->pitch);
}
// Bytes from low to high are blue, green, red, alpha: 0x80FF4010 splits into b 0x10, g 0x40, r
// 0xFF, a 0x80.
inline Pixel Split(uint32_t v) {
  return {static_cast<int>(v & 255), static_cast<int>((v >> 8) & 255), static_cast<int>((v >> 16) & 255),
          static_cast<int>(v >> 24)};
}
// Each value is masked to its low byte rather than clamped, so 256 packs as 0 and -1 as 255;
// callers clamp first wherever a result can leave 0..255.
inline uint32_t Pack(int b, int g, int r, int a) {
  return static_cast<uint32_t>(b & 255) | static_cast<uint32_t>(g & 255) << 8 | static_cast<uint32_t>(r & 255) << 16 |
         static_cast<uint32_t>(a & 255) << 24;
}
inline int Clamp(int v, int low, int high) { return v < low ? low : v > high ? high : v; }
inline float ClampF(float v, float low, float high) { return v < low ? low : v > high ? high : v; }
// The weights add up to 4094 rather than 4096, so white gives 4094 x 255 = 1043970, and 1043970 >>
// 12 is 254: a shifted luminance never reaches 255.
inline int Luminance4096(const Pixel& p) { return 1224 * p.r + 2404 * p.g + 466 * p.b; }
// A colour of four floats (red, green, blue, alpha; 0..1) as a pixel.
uint32_t ColorPixel(const float* c) {
  int v[4];
  // Each float is scaled by 255, truncated and clamped, so 0.5 gives 127 and 1.2 gives 255; the
  // red, green, blue, alpha input order is turned into Pack's blue, green, red, alpha below.
  for (int i = 0; i < 4; i++) v[i] = Clamp(static_cast<int>(c[i] * 255), 0, 255);
  return Pack(v[2], v[1], v[0], v[3]);
}
// Only the pointers are checked; width, height and pitch are taken as given.
bool Usable(const BaseImageRecord* image) { return image != nullptr && image->pixels != nullptr; }

// Runs `op(source pixel, &output pixel)` over the output's size.
template <typename Op>
int ForEachPixel(const BaseImageRecord* source, BaseImageRecord* output, Op op) {
  // -1 when either image or its pixel block is missing, 0 otherwise. The source is read at the
  // output's coordinates, so it has to be at least the output's size. The op gets the source pixel
  // by value and writes through the pointer, so an op that skips the write leaves the output pixel
  // as it was.
  if (!Usable(source) || !Usable(output)) return -1;
  for (int y = 0; y < output->height; y++) {
    const uint32_t* s = Row(source, y);
    uint32_t* o = Row(output, y);
    for (int x = 0; x < output->width; x++) op(s[x], &o[x]);
  }
  return 0;
}

// Key and result of the last GaussWeights call: strength and width identify the weights, which
// hold the half kernel with zeros past it.
struct GaussCache {
  float weights[GAUSS_MAX_HALF];
  float strength;
  int width;
};
// As a global it starts zeroed, and a width of 0 never equals a kernel width of 8, 16 or 32, so
// the first GaussWeights call fills it.
GaussCache GaussWeightCache;

}  // namespace

// Every pixel becomes its luminance plus fixed per-channel offsets, which gives a tinted grey. cb
// and cr of ±100 map to ±0.5, and the offsets use the YCbCr-to-RGB factors scaled by 255 x 4096,
// so they add straight to the 4096-scale luminance: cr 100 gives dR = 1.402 x 0.5 x 255 x 4096,
// about 178 levels of red, while blue gets none.
int SoftFilterMono(const BaseImageRecord* source, BaseImageRecord* output, float cb, float cr) {
  const double cbN = ClampF(cb / 200.0f, -0.5f, 0.5f), crN = ClampF(cr / 200.0f, -0.5f, 0.5f);
  const int dR = static_cast<int>(1.402 * crN * 255 * 4096);
  const int dG = static_cast<int>((-0.34414 * cbN - 0.71414 * crN) * 255 * 4096);
  const int dB = static_cast<int>(1.772 * cbN * 255 * 4096);
  return ForEachPixel(source, output, [&](uint32_t in, uint32_t* out) {
    const Pixel p = Split(in);
    // The offsets share the 4096 scale, so the sum shifted right by 12 is the 8-bit channel;
    // clamping catches tints that push past 0 or 255. Alpha passes through.
    const int y = Luminance4096(p);
    *out = Pack(Clamp((y + dB) >> 12, 0, 255), Clamp((y + dG) >> 12, 0, 255), Clamp((y + dR) >> 12, 0, 255), p.a);
  });
}

// Pixels whose luminance passes the strict comparison with the threshold are clipped, the others
// copied. Threshold 128 gives a limit of about 128 x 4096 = 524288; a pixel exactly on the limit
// is not clipped under either comparison.
int SoftFilterBrightClip(const BaseImageRecord* source, BaseImageRecord* output, int compare, float threshold, int fill,
                         const float* fillColor) {
  if (compare != FILTER_COMPARE_LESS && compare != FILTER_COMPARE_GREATER) return -1;
  if (fill != 0 && fillColor == nullptr) return -1;
  const float t = ClampF(threshold / 255.0f, 0.0f, 1.0f);
  const int limit = static_cast<int>(t * 255 * 4096);
  // The fill pixel is built once, outside the loop; with fill 0 its value is not used.
  const uint32_t fillPixel = fill != 0 ? ColorPixel(fillColor) : 0;
  return ForEachPixel(source, output, [&](uint32_t in, uint32_t* out) {
    const int y = Luminance4096(Split(in));
    const bool clipped = compare == FILTER_COMPARE_LESS ? y < limit : y > limit;
    // A clipped pixel without fill gets no write at all.
    if (!clipped) {
      *out = in;
    } else if (fill != 0) {
      *out = fillPixel;
    }
  });
}

// Brightness is applied first; the pixel then goes to a fixed-point HSL with hue 0..1535 (256 per
// sixth of a turn: red 0, green 512, blue 1024), saturation 0..256 and lightness 0..255. The hue
// is shifted or replaced, the saturation scaled, and the colour rebuilt from the sector table.
int SoftFilterHsb(const BaseImageRecord* source, BaseImageRecord* output, int hueMode, float hue, float saturation,
                  float brightness) {
  float h = hue / 360.0f;
  // Absolute mode takes 0..360 degrees as 0..1 of a turn; relative mode shifts by at most half a
  // turn either way.
  h = hueMode == 1 ? ClampF(h, 0.0f, 1.0f) : ClampF(h, -0.5f, 0.5f);
  const float s = ClampF(saturation / 100.0f, -1.0f, 1.0f);
  // Positive saturation is scaled five times, so +100 gives satI 6 x 256 (six times the
  // saturation, capped later), 0 keeps it, and -100 gives satI 0, a grey pixel.
  const float sScaled = s > 0 ? 5 * s : s;
  // The hue in the same 1536-per-turn units: 90 degrees gives 0.25 x 6 x 256 = 384.
  const int hueI = static_cast<int>(h * 6 * 256);
  const int satI = static_cast<int>(sScaled * 256) + 256;
  const int brightI = static_cast<int>(brightness / 100.0f * 256);
  return ForEachPixel(source, output, [&](uint32_t in, uint32_t* out) {
    const Pixel p = Split(in);
    int c[3] = {p.r, p.g, p.b};
    for (int& v : c) {
      // Positive brightness moves a channel toward 255 by brightI / 256 of the distance, negative
      // scales it toward 0: brightness 50 gives brightI 128, so 100 becomes 100 + (155 x 128 >> 8)
      // = 177, and -50 turns 100 into 50.
      v = brightI > 0 ? v + (((255 - v) * brightI) >> 8) : (v * (brightI + 256)) >> 8;
      v = Clamp(v, 0, 255);  // brightness beyond +-1 saturates
    }
    const int maxC = c[0] > c[1] ? (c[0] > c[2] ? c[0] : c[2]) : (c[1] > c[2] ? c[1] : c[2]);
    const int minC = c[0] < c[1] ? (c[0] < c[2] ? c[0] : c[2]) : (c[1] < c[2] ? c[1] : c[2]);
    // Lightness is the mean of the extremes.
    const int lightness = (maxC + minC) >> 1;
    const int d = maxC - minC;
    int sat = 0, hueV = 0;
    if (d != 0) {
      // Saturation on a 256 scale, with 512 in the divisor above lightness 128: max 200 and min
      // 100 give lightness 150, so (100 << 8) / 212 = 120.
      sat = lightness <= 128 ? (d << 8) / (maxC + minC) : (d << 8) / (512 - maxC - minC);
      if (hueMode != 1) {
        const int rc = ((maxC - c[0]) << 8) / d, gc = ((maxC - c[1]) << 8) / d, bc = ((maxC - c[2]) << 8) / d;
        // Each channel's distance from the maximum places the hue within its sector: pure red
        // gives 0, pure green (0, 255, 0) gives 512 + 256 - 256 = 512. The pixel's own hue is
        // measured only in relative mode.
        hueV = c[0] == maxC ? bc - gc : c[1] == maxC ? 512 + rc - bc : 1024 + gc - rc;
        if (hueV < 0) hueV += 1536;
      }
    }
    if (hueMode == 1) {
      // The pixel's hue is dropped; 360 degrees gives 1536, wrapped to 0.
      hueV = hueI >= 1536 ? hueI - 1536 : hueI;
    } else {
      // The double modulo keeps negative sums in range: 100 - 384 = -284 becomes 1252.
      hueV = ((hueV + hueI) % 1536 + 1536) % 1536;
    }
    // Capped at 256, full saturation, since positive saturation multiplies by up to six.
    int newSat = (satI * sat) >> 8;
    if (newSat > 256) newSat = 256;
    const int f = hueV & 255;
    static const int kSectors[6][3][2] = {// (constant, f sign) per channel: value = constant + sign * f
                                          {{255, 0}, {0, 1}, {0, 0}}, {{255, -1}, {255, 0}, {0, 0}},
                                          {{0, 0}, {255, 0}, {0, 1}}, {{0, 0}, {255, -1}, {255, 0}},
                                          {{0, 1}, {0, 0}, {255, 0}}, {{255, 0}, {0, 0}, {255, -1}}};
    // Sector 0..5 of the hue, with f the position inside it: hue 640 is sector 2 at f 128, where
    // red is 0, green 255 and blue 128 before saturation and lightness.
    const int sector = hueV >> 8;
    int o[3];
    for (int ch = 0; ch < 3; ch++) {
      int v = kSectors[sector][ch][0] + kSectors[sector][ch][1] * f;
      // Moves the pure colour toward 128 by the missing saturation: newSat 0 gives 128 in every
      // channel, a grey.
      v += ((128 - v) * (256 - newSat)) >> 8;
      // Lightness up to 128 scales toward black (64 halves the value); above 128 the value moves
      // toward white by (lightness - 128) x 2 / 256 of the remaining distance.
      if (lightness <= 128) {
        v = (2 * lightness * v) >> 8;
      } else {
        v = v + (((255 - v) * (lightness - 128) * 2) >> 8);
      }
      o[ch] = v & 255;
    }
    *out = Pack(o[2], o[1], o[0], p.a);
  });
}

int SoftFilterInvert(const BaseImageRecord* source, BaseImageRecord* output) {
  // Only the colour bytes flip: 0x80102030 becomes 0x80EFDFCF, alpha kept.
  return ForEachPixel(source, output, [](uint32_t in, uint32_t* out) { *out = in ^ 0x00FFFFFFu; });
}

// Both gammas start at the holds-none value, far from any gamma Level uses after its floor, so the
// first software call fills the entries; graph -1 means no shader graphic yet.
LevelGammaTableState LevelGammaTable = {-1, -10000000.0f, {}, -10000000.0f};

int LevelGammaEntry(int i, float gamma) {
  // Entry 64 at gamma 2: sqrt(64 / 255) x 255 = 127.75, truncated to 127; a gamma above 1 lifts
  // the mid-tones.
  const double v = pow(i / 255.0, 1.0 / gamma) * 255.0;
  return v > 255 ? 255 : static_cast<int>(v);
}

int SoftFilterLevel(const BaseImageRecord* source, BaseImageRecord* output, float minimum, float maximum, float gamma,
                    float outMinimum, float outMaximum) {
  float mn = ClampF(minimum / 255.0f, 0, 1), mx = ClampF(maximum / 255.0f, 0, 1);
  float omn = ClampF(outMinimum / 255.0f, 0, 1), omx = ClampF(outMaximum / 255.0f, 0, 1);
  // The floor keeps 1 / gamma finite.
  if (gamma < 0.001f) gamma = 0.001f;
  // A minimum above the maximum collapses onto it, which makes an empty range and the -1 below.
  if (mn > mx) mn = mx;
  if (omn > omx) omn = omx;
  // Integer starts and widths: minimum 0 and maximum 255 give minI 0 and rangeI 255.
  const int minI = static_cast<int>(mn * 255), rangeI = static_cast<int>(mx * 255) - minI;
  const int outMinI = static_cast<int>(omn * 255), outRangeI = static_cast<int>(omx * 255) - outMinI;
  if (rangeI <= 0) {
    LogPrintf(LOG_LEVEL_EMPTY_RANGE);
    return -1;
  }
  LevelGammaTableState& t = LevelGammaTable;
  // The entries are rebuilt only when the gamma moves by 0.0001 or more, so repeated calls at one
  // gamma reuse them; the shader path keeps its own gamma in graphGamma.
  if (fabsf(t.gamma - gamma) >= 0.0001f) {
    for (int i = 0; i < 256; i++) t.entries[i] = LevelGammaEntry(i, gamma);
    t.gamma = gamma;
  }
  const int* table = t.entries;
  auto map = [&](int c) {
    // The channel is stretched over the input range into 0..256 and clamped to the table: with min
    // 0 and max 255, c 128 reads entry 128 and c 255 gives 256, which reads entry 255.
    const int x = (c - minI) * 256 / rangeI;
    const int value = x < 0 ? table[0] : x > 255 ? table[255] : table[x];
    return outMinI + (value * outRangeI + 127) / 255;  // rounded: 255 stays 255
  };
  return ForEachPixel(source, output, [&](uint32_t in, uint32_t* out) {
    const Pixel p = Split(in);
    *out = Pack(map(p.b), map(p.g), map(p.r), p.a);
  });
}

// Pixels below the luminance limit take the dark colour, the rest the bright one, alpha included.
// Threshold 128 gives a limit of 524288, and a mid-grey 128 has luminance 4094 x 128 = 524032, so
// it turns dark.
int SoftFilterTwoColor(const BaseImageRecord* source, BaseImageRecord* output, float threshold, const float* dark,
                       const float* bright) {
  if (dark == nullptr || bright == nullptr) return -1;
  const int limit = static_cast<int>(threshold * 4096);
  const uint32_t darkPixel = ColorPixel(dark), brightPixel = ColorPixel(bright);
  return ForEachPixel(source, output, [&](uint32_t in, uint32_t* out) {
    *out = Luminance4096(Split(in)) < limit ? darkPixel : brightPixel;
  });
}

int SoftFilterGradientMap(const BaseImageRecord* source, BaseImageRecord* output, const BaseImageRecord* gradient,
                          int reverse) {
  // -1 when the gradient is missing or has no pixels; only its first row is read.
  if (!Usable(gradient) || gradient->width < 1 || gradient->height < 1) return -1;
  uint32_t table[256];
  const uint32_t* row = Row(gradient, 0);
  // Entry i takes column i x width / 256: a 512-wide gradient gives every second texel, a 1-wide
  // one the same texel everywhere. With reverse the entries are stored back to front.
  for (int i = 0; i < 256; i++) table[reverse != 0 ? 255 - i : i] = row[(i * gradient->width) >> 8];
  // The whole pixel, alpha too, is replaced by the entry at the shifted luminance, which tops out
  // at 254.
  return ForEachPixel(source, output,
                      [&](uint32_t in, uint32_t* out) { *out = table[Luminance4096(Split(in)) >> 12]; });
}

int SoftFilterPremultipliedAlpha(const BaseImageRecord* source, BaseImageRecord* output) {
  // Colours are multiplied by alpha and shifted by 8 instead of divided by 255, so an opaque 255
  // channel comes out as 255 x 255 >> 8 = 254.
  return ForEachPixel(source, output, [](uint32_t in, uint32_t* out) {
    const Pixel p = Split(in);
    *out = Pack((p.b * p.a) >> 8, (p.g * p.a) >> 8, (p.r * p.a) >> 8, p.a);
  });
}

int SoftFilterInterpolatedAlpha(const BaseImageRecord* source, BaseImageRecord* output) {
  return ForEachPixel(source, output, [](uint32_t in, uint32_t* out) {
    const Pixel p = Split(in);
    // Undoes premultiplication: each colour is scaled by 255 / alpha and capped at 255, so 64 at
    // alpha 128 gives 127; a fully transparent pixel becomes 0 in every byte.
    if (p.a == 0) {
      *out = 0;
      return;
    }
    auto div = [&](int c) { return c * 255 / p.a > 255 ? 255 : c * 255 / p.a; };
    *out = Pack(div(p.b), div(p.g), div(p.r), p.a);
  });
}

// Up to 8 gives 8, 9 to 16 gives 16, anything larger 32; zero and negatives give 8.
int GaussKernelWidth(int pixelWidth) { return pixelWidth <= 8 ? 8 : pixelWidth <= 16 ? 16 : 32; }

// Weight i is exp(-i² / (2 x strength)), so strength acts as the variance; the sum counts every
// weight but the centre twice, as the kernel is symmetric, so w0 + 2 x (w1 + ...) = 1. The pointer
// returned is the cache itself, overwritten by the next call with other arguments.
const float* GaussWeights(int width, float strength) {
  if (strength < 1e-7f) return nullptr;
  GaussCache& c = GaussWeightCache;
  // A hit needs a strength within 0.0002 and the same width.
  if (fabsf(c.strength - strength) <= 0.0002f && c.width == width) return c.weights;
  c.strength = strength;
  c.width = width;
  const int half = width / 2;
  double w[GAUSS_MAX_HALF];
  double sum = 0;
  for (int i = 0; i < half; i++) {
    w[i] = exp(-0.5 * i * i / strength);
    sum += i == 0 ? w[i] : 2 * w[i];
  }
  // Entries past half are zeroed, so a narrower kernel keeps none of a wider one's weights.
  for (int i = 0; i < GAUSS_MAX_HALF; i++) c.weights[i] = i < half ? static_cast<float>(w[i] / sum) : 0.0f;
  return c.weights;
}

namespace {

// One Gauss direction: `count` lines of `length` pixels; step between the
// pixels of a line and between lines, in pixels, for input and output.
void GaussLine(const uint32_t* in, int inStep, uint32_t* out, int outStep, int length, const int* weights, int half) {
  // Each output texel takes the centre with w0 and, for each j from 1, the texels at distances 2j
  // - 1 and 2j on both sides with wj, the pair sum halved: every weight covers two neighbours, so
  // width 8 (half 4) reaches 6 texels either way. Weights are 16.16 fixed point.
  for (int i = 0; i < length; i++) {
    int sum[4] = {0, 0, 0, 0};
    for (int j = 1; j < half; j++) {
      const int at[4] = {i - (2 * j - 1), i - 2 * j, i + 2 * j - 1, i + 2 * j};
      for (int k : at) {
        // Taps past either end read the end texel, repeating the edge.
        const uint32_t v = in[Clamp(k, 0, length - 1) * inStep];
        for (int ch = 0; ch < 4; ch++) sum[ch] += weights[j] * static_cast<int>((v >> (8 * ch)) & 255);
      }
    }
    // For a uniform value 100 the pairs give 4 x sum(wj) x 100, halved to 2 x sum(wj) x 100, and
    // the centre adds w0 x 100, about 65536 x 100 in all, which shifts back to 100.
    const uint32_t centre = in[i * inStep];
    uint32_t result = 0;
    for (int ch = 0; ch < 4; ch++) {
      // Rounded, so that a uniform area keeps its value through both passes.
      const int v = ((sum[ch] >> 1) + weights[0] * static_cast<int>((centre >> (8 * ch)) & 255) + 0x8000) >> 16;
      result |= static_cast<uint32_t>(Clamp(v, 0, 255)) << (8 * ch);
    }
    out[i * outStep] = result;
  }
}

}  // namespace

// Separable blur: source rows go through GaussLine into a work image, then work-image columns into
// the output, both over the output's size.
int SoftFilterGauss(const BaseImageRecord* source, BaseImageRecord* output, int pixelWidth, float strength) {
  if (!Usable(source) || !Usable(output)) return -1;
  const int width = GaussKernelWidth(pixelWidth);
  const float* w = GaussWeights(width, strength);
  // A strength below 1e-7 has no weights: the rows are copied as they are.
  if (w == nullptr) {
    for (int y = 0; y < output->height; y++) memcpy(Row(output, y), Row(source, y), output->width * 4);
    return 0;
  }
  const int half = width / 2;
  int weights[GAUSS_MAX_HALF];
  // The weights are turned into 16.16 fixed point, truncated.
  for (int j = 0; j < half; j++) weights[j] = static_cast<int>(w[j] * 65536);
  BaseImageRecord work;
  if (CreateBaseImageARGB8(output->width, output->height, &work) < 0) return -1;
  // Pitches in pixels, the step of a column walk.
  const int pitchW = work.pitch / 4, pitchO = output->pitch / 4;
  for (int y = 0; y < output->height; y++) {
    GaussLine(Row(source, y), 1, Row(&work, y), 1, output->width, weights, half);
  }
  for (int x = 0; x < output->width; x++) {
    GaussLine(Row(&work, 0) + x, pitchW, Row(output, 0) + x, pitchO, output->height, weights, half);
  }
  ReleaseBaseImage(&work);
  return 0;
}

// Up to 2 gives 2, 3 and 4 give 4, anything larger 8.
int DownScaleDivisor(int divisor) { return divisor <= 2 ? 2 : divisor <= 4 ? 4 : 8; }

// Each output pixel averages the d x d source block at (x d, y d), so the source must be at least
// d times the output in each direction.
int SoftFilterDownScale(const BaseImageRecord* source, BaseImageRecord* output, int divisor) {
  if (!Usable(source) || !Usable(output)) return -1;
  const int d = DownScaleDivisor(divisor);
  // shift is log2 of d x d (4, 16 or 64 pixels): a 2 x 2 block with red 10, 20, 30, 40 sums to
  // 100, which shifts down to 25.
  const int shift = d == 2 ? 2 : d == 4 ? 4 : 6;
  for (int y = 0; y < output->height; y++) {
    uint32_t* o = Row(output, y);
    for (int x = 0; x < output->width; x++) {
      int sum[4] = {0, 0, 0, 0};
      for (int by = 0; by < d; by++) {
        const uint32_t* s = Row(source, y * d + by) + x * d;
        for (int bx = 0; bx < d; bx++) {
          for (int ch = 0; ch < 4; ch++) sum[ch] += static_cast<int>((s[bx] >> (8 * ch)) & 255);
        }
      }
      o[x] = Pack(sum[0] >> shift, sum[1] >> shift, sum[2] >> shift, sum[3] >> shift);
    }
  }
  return 0;
}

namespace {

// Soft light's value for every blend and source byte, made once: the pow
// per channel costs more than the rest of the blend together.
struct SoftLightTable {
  uint8_t value[256][256];  // [blend][source]
  // Each blend byte gives an exponent applied to the source: b 0 gives 2 (darker), b near 128
  // about 1 (unchanged), b 255 gives 0.5 (lighter); the b ≥ 128 branch never divides by zero.
  SoftLightTable() {
    for (int b = 0; b < 256; b++) {
      const double e = b < 128 ? 2 * (1 - b / 255.0) : 0.5 / (b / 255.0);
      for (int s = 0; s < 256; s++)
        value[b][s] = static_cast<uint8_t>(Clamp(static_cast<int>(pow(s / 255.0, e) * 255), 0, 255));
    }
  }
};

int SoftLight(int s, int b) {
  // Built on the first soft-light call and kept after.
  static const SoftLightTable table;
  return table.value[b][s];
}

// The blend value f of modes 0 and 2-13 for one channel.
int BlendChannel(int type, int s, int b) {
  // s is the source byte, b the blend byte; the result is mixed into s afterwards by blend alpha
  // and ratio. Products shift by 8, so 255 x 255 gives 254 in mode 2.
  switch (type) {
    case 0: return b;
    case 2: return (b * s) >> 8;
    case 3: return s - b > 0 ? s - b : 0;
    case 4: return s + b < 255 ? s + b : 255;
    case 5: return Clamp(255 - (((255 - b) * (255 - s)) >> 8), 0, 255);
    case 6:
    case 12: {
      // Modes 6 and 12 share one formula and differ in which byte picks the branch: the source for
      // 6, the blend for 12.
      const int select = type == 6 ? s : b;
      if (select < 128) return (2 * b * s) >> 8;
      const int v = ((((256 - s) * b + 256 * s) * 2) >> 8) - 255;
      return v < 255 ? v : 255;
    }
    // s 100 with b 155 gives 25600 / 100 = 256, capped to 255; b 255 is answered before the
    // division by zero.
    case 7: return b == 255 ? 255 : Clamp((s << 8) / (255 - b), 0, 255);
    case 8: {
      // s 200 with b 127 gives (-55 x 256) / 128 + 255 = 145; b + 1 keeps the divisor above zero.
      const int v = ((s - 255) * 256) / (b + 1) + 255;
      return v > 0 ? v : 0;
    }
    case 9: return s < b ? s : b;
    case 10: return s > b ? s : b;
    case 11: return SoftLight(s, b);
    case 13: {
      // b 0 gives back s, and s 128 gives 128 for any b.
      const int v = (((128 - s) * b + 128 * s) * 2) >> 8;
      return v < 255 ? v : 255;
    }
    // A type without a case returns the source, so its mix changes nothing.
    default: return s;
  }
}

}  // namespace

// Modes 0 and 2-13 mix the channel result into the source colour by blend alpha times ratio,
// keeping the source alpha; 14 and 15 composite the blend colour over the source with their own
// output alpha; 16 only scales the source alpha by the blend alpha. Type 1 and anything outside
// 0..16 give -1.
int SoftBlendBasic(const BaseImageRecord* source, const BaseImageRecord* blend, BaseImageRecord* output, int type,
                   float ratio) {
  if (!Usable(source) || !Usable(blend) || !Usable(output) || type < 0 || type > 16 || type == 1) return -1;
  // The ratio in 1/256 steps, not clamped: 0.5 gives 128.
  const int r256 = static_cast<int>(ratio * 256);
  for (int y = 0; y < output->height; y++) {
    const uint32_t* sRow = Row(source, y);
    const uint32_t* bRow = Row(blend, y);
    uint32_t* o = Row(output, y);
    for (int x = 0; x < output->width; x++) {
      const Pixel s = Split(sRow[x]), b = Split(bRow[x]);
      const int sc[3] = {s.b, s.g, s.r}, bc[3] = {b.b, b.g, b.r};
      // The blend alpha on a 0..256 scale, so that an opaque blend graphic
      // at full ratio gives its own colours.
      const int blendAlpha = b.a + (b.a >> 7);
      int out[3];
      if (type <= 13) {
        // k reaches 256 x 256 = 65536 at full weight: f 200 over s 100 at k 32768 gives (100 x
        // 32768 + 100 x 65536) >> 16 = 150.
        const int k = blendAlpha * r256;
        for (int ch = 0; ch < 3; ch++) {
          out[ch] = ((BlendChannel(type, sc[ch], bc[ch]) - sc[ch]) * k + sc[ch] * 65536) >> 16;
        }
        o[x] = Pack(out[0], out[1], out[2], s.a);
      } else if (type == 14) {
        const int k = (blendAlpha * r256) >> 8;
        // total is the composite alpha times 256, and each colour is weighted by its share of it:
        // source alpha 255 with k 128 gives 65408, alpha 255.
        const unsigned total = static_cast<unsigned>(s.a * (256 - k) + k * 256);
        // An empty composite leaves the output pixel unwritten.
        if (total == 0) continue;
        for (int ch = 0; ch < 3; ch++) {
          out[ch] = static_cast<int>(
              (static_cast<unsigned>(sc[ch] * s.a * (256 - k)) + static_cast<unsigned>(bc[ch] * k * 256)) / total);
        }
        o[x] = Pack(out[0], out[1], out[2], total >> 8 > 255 ? 255 : static_cast<int>(total >> 8));
      } else if (type == 15) {
        const int k = (blendAlpha * r256) >> 8;
        // Alpha on a 0..256 scale, capped after the empty check: a transparent source under a full
        // blend gives 256, then 255, and a blend channel of 255 comes out as 255 x 256 / 255 =
        // 256, capped to 255.
        int a8 = ((256 - k) * s.a + k * 256) >> 8;
        if (a8 == 0) continue;
        if (a8 > 255) a8 = 255;
        for (int ch = 0; ch < 3; ch++) {
          const int v = (sc[ch] * s.a + bc[ch] * k) / a8;
          out[ch] = v < 255 ? v : 255;
        }
        o[x] = Pack(out[0], out[1], out[2], a8);
      } else {
        // At ratio 1 the alpha becomes source alpha x blend alpha / 256: 200 and 128 give 100.
        // Colours are kept.
        const int alpha = ((((b.a * s.a) >> 8) - s.a) * r256 * 255 + s.a * 65536) >> 16;
        o[x] = Pack(s.b, s.g, s.r, alpha);
      }
    }
  }
  return 0;
}

// The output pixel is read first, so a byte whose selector is outside 0..7 keeps what the output
// held.
int SoftBlendRgbaMix(const BaseImageRecord* source, const BaseImageRecord* blend, BaseImageRecord* output, int red,
                     int green, int blue, int alpha) {
  if (!Usable(source) || !Usable(blend) || !Usable(output)) return -1;
  const int selectors[4] = {blue, green, red, alpha};  // output bytes in memory order
  // Indexed by selector & 3: red sits at bit 16, green 8, blue 0, alpha 24. Red selector 6 puts
  // the blend's blue into the output's red byte.
  static const int kShift[4] = {16, 8, 0, 24};         // selector's channel R, G, B, A
  for (int y = 0; y < output->height; y++) {
    const uint32_t* sRow = Row(source, y);
    const uint32_t* bRow = Row(blend, y);
    uint32_t* o = Row(output, y);
    for (int x = 0; x < output->width; x++) {
      uint32_t v = o[x];
      for (int k = 0; k < 4; k++) {
        const int sel = selectors[k];
        if (sel < 0 || sel > 7) continue;
        const uint32_t from = sel < 4 ? sRow[x] : bRow[x];
        const uint32_t channel = (from >> kShift[sel & 3]) & 255;
        v = (v & ~(255u << (8 * k))) | channel << (8 * k);
      }
      o[x] = v;
    }
  }
  return 0;
}
