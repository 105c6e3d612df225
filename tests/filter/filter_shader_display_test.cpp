// The filter and blend shaders on the real Direct3D 9 (Wine over Mesa, the
// harness's Xvfb) against the software loops: each shader draws a 32 x 32
// picture (with its constants as the filters write them) into an A8R8G8B8
// target, two-pass filters through a render-target texture, and every
// pixel read back is within 2 per channel of the software result on the
// same pixels (pixels at a threshold's edge excepted).
#include <windows.h>

#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "ReReziRader.h"
#include "RiDov.h"
#include "VuViderezaDevice.h"
#include "VuViderezaFilterSoft.h"
#include "VuViderezaGraphics.h"
#include "VuViderezaShaderCode.h"
#include "DeviceTestImages.h"
#include "WindowFixture.h"

namespace {

constexpr int kSize = 32;         // picture and texture size
constexpr int kTarget = 64;       // render-target size
constexpr int kTolerance = 2;     // per channel, shader against software
// OnePass fills the software output with this same value, so any pixel a filter leaves alone
// compares equal to the cleared target.
const DWORD kClear = 0x5A3C1E0F;  // the target before a draw

struct Float4 {
  float v[4];
};

// Takes the 8-bit channel at the given bit shift: 24 is alpha, 16 red, 8 green, 0 blue. For
// example, kClear at shift 8 gives 0x1E, which is 30.
int Channel(uint32_t v, int shift) { return static_cast<int>((v >> shift) & 255); }
// The weights sum to 4094, so the result is about 4096 times the 0..255 luminance. White gives 255
// * 4094 = 1043970, and a luminance of 120 is near 491520.
int Luminance4096(uint32_t p) { return 1224 * Channel(p, 16) + 2404 * Channel(p, 8) + 466 * Channel(p, 0); }

// The test pictures: every channel runs over its range in steps that are
// not multiples of each other; alphas from 0 to 255.
uint32_t SourcePixel(int x, int y) {
  // Each channel wraps with & 255. For example, (1, 2) gives r = 14, g = 61, b = 104 and alpha 29.
  const int r = (x * 8 + y * 3) & 255, g = (y * 8 + x * 5 + 40) & 255, b = (x * y * 7 + 90) & 255;
  const int a = (x * 7 + y * 11) & 255;
  return static_cast<uint32_t>(a) << 24 | r << 16 | g << 8 | b;
}
// Red falls as x rises, from 255 at x = 0 to 7 at x = 31, while green and blue rise, so the blend
// picture crosses the source picture in every channel.
uint32_t BlendPixel(int x, int y) {
  const int r = (255 - x * 8) & 255, g = (x * 3 + y * 6 + 17) & 255, b = (y * 8 + 3) & 255;
  const int a = (y * 8 + x * 2 + 30) & 255;
  return static_cast<uint32_t>(a) << 24 | r << 16 | g << 8 | b;
}

// An ARGB8 base image owning its pixels.
struct Image {
  BaseImageRecord record{};
  // A failed creation is only recorded; the constructor then fills row by row through At.
  Image(int w, int h, const std::function<uint32_t(int, int)>& fill) {
    EXPECT_EQ(0, CreateBaseImageARGB8(w, h, &record));
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) At(x, y) = fill(x, y);
  }
  ~Image() { ReleaseBaseImage(&record); }
  // Each row starts pitch bytes after the one before, since pitch may be wider than w * 4. Only
  // within that row is the address treated as 32-bit pixels.
  uint32_t& At(int x, int y) {
    return reinterpret_cast<uint32_t*>(static_cast<unsigned char*>(record.pixels) + y * record.pitch)[x];
  }
  // Overloading & lets the software filters take `&image` as a BaseImageRecord pointer.
  BaseImageRecord* operator&() { return &record; }
};

using test_support::MakeArgbTexture;

class FilterShaderTest : public test_support::DeviceWindowTest {
 protected:
  void SetUp() override {
    DeviceWindowTest::SetUp();
    ASSERT_EQ(0, LibraryStartUp()) << log_.Text();
    // Every test needs the pixel-shader path, so setup stops when the library reports shaders
    // unusable.
    ASSERT_EQ(1, AreShadersUsable());
    ASSERT_TRUE(target_.Create(kTarget, kTarget));
    // work_ is the intermediate render-target texture for two-pass filters: the first pass draws
    // into workSurface_, and the second samples work_.
    ASSERT_EQ(D3D_OK, CreateDeviceTexture(kSize, kSize, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                          &work_, nullptr));
    ASSERT_EQ(D3D_OK, work_->GetSurfaceLevel(0, &workSurface_));
    source_ = MakeArgbTexture(kSize, kSize, SourcePixel);
    blend_ = MakeArgbTexture(kSize, kSize, BlendPixel);
    ASSERT_NE(nullptr, source_);
    ASSERT_NE(nullptr, blend_);
  }
  // Before releasing the textures and shaders, this ends the scene, unbinds the shader and both
  // texture stages, and puts the back buffer back as render target, so the device no longer has
  // them bound.
  void TearDown() override {
    if (DeviceLayer.device != nullptr) {
      EndDrawScene();
      SetDevicePixelShader(nullptr);
      for (int s = 0; s < 2; s++) SetDeviceTexture(s, nullptr);
      IDirect3DSurface9* back = nullptr;
      if (GetDeviceBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back) == D3D_OK) {
        SetDeviceRenderTarget(0, back);
        ReleaseComObject(back);
      }
    }
    // shaders_ holds every shader made through ShaderFromCode, so each test creates shaders freely
    // and they are released here once.
    for (IDirect3DPixelShader9* shader : shaders_) ReleaseComObject(shader);
    for (IUnknown* object : std::initializer_list<IUnknown*>{source_, blend_, workSurface_, work_}) {
      if (object != nullptr) ReleaseComObject(object);
    }
    target_.Release();
    EXPECT_EQ(0, LibraryShutDown());
    DeviceWindowTest::TearDown();
  }

  IDirect3DPixelShader9* Shader(const char* name) {
    const void* code = nullptr;
    uint32_t size = 0;
    // A lookup failure is recorded here; code then stays null, and ShaderFromCode reports it and
    // returns nullptr.
    EXPECT_EQ(0, FindShaderCode(2, name, &code, &size)) << name;
    return ShaderFromCode(code);
  }
  IDirect3DPixelShader9* ShaderFromCode(const void* code) {
    IDirect3DPixelShader9* shader = nullptr;
    // A null or uncompilable shader counts as a test failure, and nothing is added to shaders_.
    if (code == nullptr || CreateDevicePixelShader(static_cast<const DWORD*>(code), &shader) != D3D_OK) {
      ADD_FAILURE() << "no shader";
      return nullptr;
    }
    shaders_.push_back(shader);
    return shader;
  }

  // One quad: the whole source texture (t0 and t1) into (0, 0) of `surface`
  // at 1 / divisor size, through `shader` with `constants` from c0.
  void Draw(IDirect3DSurface9* surface, IDirect3DBaseTexture9* stage0, IDirect3DBaseTexture9* stage1,
            IDirect3DPixelShader9* shader, const std::vector<Float4>& constants, bool linear, int divisor = 1) {
    test_support::BeginRawShaderDraw(surface, kClear, linear);
    SetDeviceTexture(0, stage0);
    SetDeviceTexture(1, stage1);
    SetDevicePixelShader(shader);
    // The constants go to consecutive registers from c0, one register per Float4; an empty vector
    // uploads nothing.
    if (!constants.empty()) {
      SetDevicePixelShaderConstantF(0, constants[0].v, static_cast<UINT>(constants.size()));
    }
    // The integer division sets the quad size: divisor 4 draws an 8 x 8 quad.
    const float w = static_cast<float>(kSize / divisor);
    struct Vertex {
      float x, y, z, rhw, u0, v0, u1, v1;
    };
    // The -0.5 offsets line pixel edges up with texel edges under the Direct3D 9 pixel-centre
    // rule, so at full size pixel x samples the centre of texel x. At divisor 2, pixel i samples u
    // = (2i + 1) / 32, the border between texels 2i and 2i + 1, so linear filtering averages a 2 x
    // 2 block.
    const Vertex quad[4] = {{-0.5f, -0.5f, 0, 1, 0, 0, 0, 0},
                            {w - 0.5f, -0.5f, 0, 1, 1, 0, 1, 0},
                            {-0.5f, w - 0.5f, 0, 1, 0, 1, 0, 1},
                            {w - 0.5f, w - 0.5f, 0, 1, 1, 1, 1, 1}};
    // The FVF matches Vertex: a pretransformed position and two texture coordinate sets, u0 v0 and
    // u1 v1.
    SetDeviceFVF(D3DFVF_XYZRHW | D3DFVF_TEX2);
    EXPECT_EQ(D3D_OK, DrawDevicePrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex)));
    EndDrawScene();
  }

  // The target's top-left n x n pixels.
  std::vector<uint32_t> Read(int n) { return target_.Read(n, n); }

  // Compares the n x n result with the software image; `skip` leaves out
  // pixels (by source position) whose result hangs on a threshold.
  void Compare(const char* what, const std::vector<uint32_t>& got, Image& want, int n,
               const std::function<bool(int, int)>& skip = nullptr) {
    // A pixel fails once, however many channels are off; the break stops after its first bad
    // channel. Only the first six failures are quoted in the message, though all are counted.
    int failures = 0;
    std::string text;
    for (int y = 0; y < n; y++) {
      for (int x = 0; x < n; x++) {
        if (skip && skip(x, y)) continue;
        // got is read row-major with a row width of n, while want is read through the image's own
        // pitch.
        const uint32_t g = got[y * n + x], w = want.At(x, y);
        for (int shift = 0; shift < 32; shift += 8) {
          if (abs(Channel(g, shift) - Channel(w, shift)) > kTolerance) {
            if (failures++ < 6) {
              char line[128];
              snprintf(line, sizeof line, "(%d,%d) shader %08X software %08X\n", x, y, g, w);
              text += line;
            }
            break;
          }
        }
      }
    }
    EXPECT_EQ(0, failures) << what << "\n" << text;
  }

  // A one-pass filter of the source picture against its software loop.
  void OnePass(const char* name, const std::vector<Float4>& constants, bool linear,
               const std::function<int(Image&, Image&)>& software, IDirect3DBaseTexture9* stage1 = nullptr,
               const std::function<bool(int, int)>& skip = nullptr) {
    // The hardware draws at full size into the readable target. The software loop runs on a fresh
    // copy of the same source picture, so both see identical input.
    Draw(target_.Surface(), source_, stage1, Shader(name), constants, linear);
    Image src(kSize, kSize, SourcePixel), out(kSize, kSize, [](int, int) { return kClear; });
    ASSERT_EQ(0, software(src, out)) << name;
    Compare(name, Read(kSize), out, kSize, skip);
  }

  test_support::ReadableTarget target_;
  IDirect3DTexture9* work_ = nullptr;
  IDirect3DSurface9* workSurface_ = nullptr;
  IDirect3DTexture9* source_ = nullptr;
  IDirect3DTexture9* blend_ = nullptr;
  std::vector<IDirect3DPixelShader9*> shaders_;
};

// These are the luma weights whose ratios Luminance4096 approximates in integers.
const Float4 kWeights = {{0.299f, 0.587f, 0.114f, 0.0f}};
// The first and last texel centres of the whole picture, as the Gauss and
// blend shaders take a rectangle.
const Float4 kFirstTexel = {{0.5f / kSize, 0.5f / kSize, 0, 0}};
// With kSize 32 these are 0.015625 and 0.984375.
const Float4 kLastTexel = {{(kSize - 0.5f) / kSize, (kSize - 0.5f) / kSize, 0, 0}};

TEST_F(FilterShaderTest, ColorFiltersAgreeWithSoftware) {
  // Mono, Cb' and Cr' as the entry converts -60 and 90.
  const float cb = -60 * 100.0f / 255, cr = 90 * 100.0f / 255;
  const float cbN = cb / 200, crN = cr / 200;
  OnePass("Mono.pso", {kWeights, {{1.402f * crN, -0.34414f * cbN - 0.71414f * crN, 1.772f * cbN, 0}}}, false,
          [&](Image& s, Image& o) { return SoftFilterMono(&s, &o, cb, cr); });
  OnePass("Invert.pso", {}, false, [](Image& s, Image& o) { return SoftFilterInvert(&s, &o); });
  OnePass("PremultipliedAlpha.pso", {}, false, [](Image& s, Image& o) { return SoftFilterPremultipliedAlpha(&s, &o); });
  OnePass("InterpolatedAlpha.pso", {}, false, [](Image& s, Image& o) { return SoftFilterInterpolatedAlpha(&s, &o); });
}

TEST_F(FilterShaderTest, ThresholdFiltersAgreeAwayFromTheThreshold) {
  const float threshold = 120;
  const float fill[4] = {0.2f, 0.9f, 0.4f, 0.6f};
  // This skips a pixel whose scaled luminance lies within 2 levels of the threshold, that is
  // within 8192 of 120 * 4096 = 491520. There, rounding can put shader and software on opposite
  // sides.
  auto nearThreshold = [&](int x, int y) {
    return abs(Luminance4096(SourcePixel(x, y)) - static_cast<int>(threshold * 4096)) < 2 * 4096;
  };
  // The shaders take the threshold on a 0..1 scale: 120 / 255, about 0.4706.
  const float t = threshold / 255;
  const char* names[4] = {"BrightClipLess.pso", "BrightClipFillLess.pso", "BrightClipGreater.pso",
                          "BrightClipFillGreater.pso"};
  for (int i = 0; i < 4; i++) {
    // The order follows names: i = 0 is less without fill, 1 less with fill, 2 greater without
    // fill and 3 greater with fill.
    const int compare = i < 2 ? FILTER_COMPARE_LESS : FILTER_COMPARE_GREATER, withFill = i & 1;
    // c0 repeats the threshold in all four lanes, c1 holds the weights and c2 the fill colour.
    OnePass(
        names[i], {{{t, t, t, t}}, kWeights, {{fill[0], fill[1], fill[2], fill[3]}}}, false,
        [&](Image& s, Image& o) { return SoftFilterBrightClip(&s, &o, compare, threshold, withFill, fill); }, nullptr,
        nearThreshold);
  }
  const float dark[4] = {0.1f, 0.2f, 0.3f, 0.4f}, bright[4] = {0.9f, 0.8f, 0.7f, 1.0f};
  // TwoColor packs the weights and the threshold into one register, c0, followed by the dark and
  // bright colours in c1 and c2.
  OnePass(
      "TwoColor.pso",
      {{{0.299f, 0.587f, 0.114f, t}},
       {{dark[0], dark[1], dark[2], dark[3]}},
       {{bright[0], bright[1], bright[2], bright[3]}}},
      false, [&](Image& s, Image& o) { return SoftFilterTwoColor(&s, &o, threshold, dark, bright); }, nullptr,
      nearThreshold);
}

TEST_F(FilterShaderTest, LevelAndGradientMapAgreeThroughTheirTables) {
  for (const float gamma : {1.0f, 2.2f, 0.6f}) {
    // The 256 x 1 table built from LevelGammaEntry for this gamma goes to stage 1, with its value
    // repeated in all four channels.
    IDirect3DTexture9* table = MakeArgbTexture(256, 1, [&](int x, int) {
      const DWORD v = static_cast<DWORD>(LevelGammaEntry(x, gamma));
      return v << 24 | v << 16 | v << 8 | v;
    });
    const float mn = 30, mx = 220, omn = 10, omx = 240;
    // c0 holds the input minimum (30 / 255), the reciprocal of the input range (255 / 190, about
    // 1.342), and the output bounds (10 / 255 and 240 / 255). This filter alone is drawn with
    // linear filtering.
    OnePass(
        "Level.pso", {{{mn / 255, 1 / ((mx - mn) / 255), omn / 255, omx / 255}}}, true,
        [&](Image& s, Image& o) { return SoftFilterLevel(&s, &o, mn, mx, gamma, omn, omx); }, table);
    ReleaseComObject(table);
  }
  // A 20-texel gradient in the first row of a 32 x 2 texture.
  auto gradient = [](int x, int y) -> uint32_t {
    // Texels outside the 20-texel run get a colour unlike the gradient, so sampling past it would
    // show up. The software filter only ever sees the 20 x 1 image.
    if (y > 0 || x >= 20) return 0xFFFF00FF;
    // At x = 19, for example, this gives alpha 198, red 228, green 105 and blue 153.
    return static_cast<uint32_t>(255 - x * 3) << 24 | (x * 12) << 16 | (200 - x * 5) << 8 | (x * 7 + 20);
  };
  IDirect3DTexture9* texture = MakeArgbTexture(32, 2, gradient);
  Image image(20, 1, gradient);
  for (int reverse = 0; reverse < 2; reverse++) {
    // c1.x is the part of the texture width the gradient fills, 20 / 32 = 0.625. c1.y is the v of
    // the first row's centre, (0 + 0.5) / 2 = 0.25.
    OnePass(
        reverse ? "GradientMapRev.pso" : "GradientMap.pso", {kWeights, {{20.0f / 32, 0.25f, 0, 0}}}, false,
        [&](Image& s, Image& o) { return SoftFilterGradientMap(&s, &o, &image, reverse); }, texture);
  }
  ReleaseComObject(texture);
}

TEST_F(FilterShaderTest, HsbAgreesInBothModes) {
  struct Case {
    int mode;
    float hue, saturation, brightness;  // as the entry converts them: x 100 / 255 for the last two
  };
  const Case cases[] = {{0, 0, 0, 0}, {0, 70, 40, 15}, {0, -150, -60, -30}, {1, 200, 20, 0}, {1, 360, -100, 10}};
  for (const Case& c : cases) {
    float h = c.hue / 360.0f;
    // Mode 1 clamps the hue fraction to 0..1 and mode 0 to -0.5..0.5. Hue 200 in mode 1 gives
    // about 0.556, and -150 in mode 0 gives about -0.417.
    h = c.mode == 1 ? (h < 0 ? 0 : h > 1 ? 1 : h) : (h < -0.5f ? -0.5f : h > 0.5f ? 0.5f : h);
    float s = c.saturation / 100.0f;
    s = s < -1 ? -1 : s > 1 ? 1 : s;
    // For {0, 70, 40, 15}: k.x = 0.1944 * 6, about 1.167; a positive saturation of 0.4 is scaled
    // by 5 to 2.0; brightness is 0.15.
    const Float4 k = {{h * 6, s > 0 ? 5 * s : s, c.brightness / 100.0f, 0}};
    // These are the same values in 1/256 units, truncated: 1.167 gives 298. In mode 1 a full turn
    // wraps, so hue 360 gives 6 * 256 = 1536, which becomes 0.
    int hueI = static_cast<int>(k.v[0] * 256);
    if (c.mode == 1 && hueI >= 1536) hueI -= 1536;
    // Saturation is biased by 256 and so stays non-negative here. 2.0 gives 768, and -0.6 gives
    // -153 + 256 = 103. Brightness 0.15 gives 38.
    const Float4 integers = {{static_cast<float>(hueI), static_cast<float>(static_cast<int>(k.v[1] * 256) + 256),
                              static_cast<float>(static_cast<int>(k.v[2] * 256)), 0}};
    const std::vector<Float4> constants = {k, {{0.5f, 0.5f, 0.5f, 0.5f}}, {{1, 1, 1, 1}}, integers};
    // Mode 1 is one pass. Mode 0 converts into work_ and then converts back from work_ into the
    // target.
    if (c.mode == 1) {
      Draw(target_.Surface(), source_, nullptr, Shader("Hsb_HSB_HLOCK.pso"), constants, false);
    } else {
      Draw(workSurface_, source_, nullptr, Shader("Hsb_RGB_TO_HSB.pso"), constants, false);
      Draw(target_.Surface(), work_, nullptr, Shader("Hsb_HSB_TO_RGB.pso"), constants, false);
    }
    Image src(kSize, kSize, SourcePixel), out(kSize, kSize, [](int, int) { return 0u; });
    ASSERT_EQ(0, SoftFilterHsb(&src, &out, c.mode, c.hue, c.saturation, c.brightness));
    char what[64];
    snprintf(what, sizeof what, "Hsb mode %d hue %g", c.mode, c.hue);
    Compare(what, Read(kSize), out, kSize);
  }
}

TEST_F(FilterShaderTest, GaussAndDownScaleAgree) {
  for (const int width : {8, 16, 32}) {
    const float strength = width * 0.5f;
    const float* w = GaussWeights(width, strength);
    ASSERT_NE(nullptr, w);
    const char* name = width == 8    ? "Gauss_08Pixel_PS.pso"
                       : width == 16 ? "Gauss_16Pixel_PS.pso"
                                     : "Gauss_32Pixel_PS.pso";
    IDirect3DPixelShader9* shader = Shader(name);
    for (int pass = 0; pass < 2; pass++) {
      // Twelve registers, c0 to c11, all zeroed first, so unused weight and offset slots stay 0.
      std::vector<Float4> c(12, Float4{{0, 0, 0, 0}});
      c[0] = {{static_cast<float>(kSize), static_cast<float>(kSize), 0, 0}};
      // c1 to c4 hold 16 weight slots, filled only up to width / 2. Width 8 uses w[0] to w[3];
      // slot 5 lands in c[2].v[1].
      for (int i = 0; i < 16; i++) c[1 + i / 4].v[i % 4] = i < width / 2 ? w[i] : 0;
      // c5 to c8 hold offsets of (2j - 0.5) texels; j = 1 gives 1.5 / 32 = 0.046875. Slot 0, c5.x,
      // stays 0.
      for (int j = 1; j < 16; j++) c[5 + j / 4].v[j % 4] = (2 * j - 0.5f) / kSize;
      // c9 picks the direction: pass 0 sets its x lane and pass 1 its y lane.
      c[9].v[pass] = 1;
      c[10] = kFirstTexel;
      c[11] = kLastTexel;
      if (pass == 0) {
        Draw(workSurface_, source_, nullptr, shader, c, true);
      } else {
        Draw(target_.Surface(), work_, nullptr, shader, c, true);
      }
    }
    Image src(kSize, kSize, SourcePixel), out(kSize, kSize, [](int, int) { return 0u; });
    ASSERT_EQ(0, SoftFilterGauss(&src, &out, width, strength));
    Compare(name, Read(kSize), out, kSize);
  }
  for (const int divisor : {2, 4, 8}) {
    std::vector<Float4> taps;
    // Divisor 2 takes one zero tap, and the loop below is skipped. Divisor 4 uses offsets of ±1
    // texel, 4 taps. Divisor 8 uses -3, -1, 1 and 3 on each axis, 16 taps, all in units of 1/32.
    if (divisor == 2) taps.push_back({{0, 0, 0, 0}});
    const int span = divisor == 4 ? 1 : 3;
    for (int y = -span; divisor > 2 && y <= span; y += 2) {
      for (int x = -span; x <= span; x += 2)
        taps.push_back({{static_cast<float>(x) / kSize, static_cast<float>(y) / kSize, 0, 0}});
    }
    char name[32];
    snprintf(name, sizeof name, "DownScaleX%d.pso", divisor);
    Draw(target_.Surface(), source_, nullptr, Shader(name), taps, true, divisor);
    Image src(kSize, kSize, SourcePixel), out(kSize / divisor, kSize / divisor, [](int, int) { return 0u; });
    ASSERT_EQ(0, SoftFilterDownScale(&src, &out, divisor));
    // Only the top-left (32 / divisor)² pixels are read and compared.
    Compare(name, Read(kSize / divisor), out, kSize / divisor);
  }
}

TEST_F(FilterShaderTest, EveryBlendModeAgrees) {
  // The index is the blend type passed to SoftBlendBasic; type 1 has no shader and is skipped.
  static const char* const kNames[17] = {
      "Normal",    "",          "Multiple",       "Difference",  "Add",           "Screen",
      "Overlay",   "Dodge",     "Burn",           "Darken",      "Lighten",       "SoftLight",
      "HardLight", "Exclusion", "Normal_AlphaCh", "Add_AlphaCh", "Multiple_AOnly"};
  for (const float ratio : {1.0f, 0.6f}) {
    for (int type = 0; type <= 16; type++) {
      if (type == 1) continue;
      char name[48];
      snprintf(name, sizeof name, "BasBF_%s.pso", kNames[type]);
      // c0 carries the ratio in every lane, c1 is (1, 1, 1, 0), and c2 and c3 bound the sampled
      // rectangle at the picture's first and last texel centres.
      Draw(target_.Surface(), source_, blend_, Shader(name),
           {{{ratio, ratio, ratio, ratio}}, {{1, 1, 1, 0}}, kFirstTexel, kLastTexel}, true);
      Image src(kSize, kSize, SourcePixel), bl(kSize, kSize, BlendPixel),
          out(kSize, kSize, [](int, int) { return 0u; });
      ASSERT_EQ(0, SoftBlendBasic(&src, &bl, &out, type, ratio));
      // name is reused here as the failure label.
      snprintf(name, sizeof name, "%s at %g", kNames[type], ratio);
      Compare(name, Read(kSize), out, kSize);
    }
  }
}

TEST_F(FilterShaderTest, RgbaMixTableFilesAndBaseAgree) {
  Image src(kSize, kSize, SourcePixel), bl(kSize, kSize, BlendPixel);
  auto check = [&](IDirect3DPixelShader9* shader, int r, int g, int b, int a, const char* what) {
    Draw(target_.Surface(), source_, blend_, shader,
         {{{1, 1, 1, 1}}, {{r + 0.5f, g + 0.5f, b + 0.5f, a + 0.5f}}, kFirstTexel, kLastTexel}, false);
    Image out(kSize, kSize, [](int, int) { return 0u; });
    ASSERT_EQ(0, SoftBlendRgbaMix(&src, &bl, &out, r, g, b, a));
    Compare(what, Read(kSize), out, kSize);
  };
  char what[64];
  for (int entry = 0; entry < RGBA_MIX_ENTRIES; entry++) {
    ASSERT_NE(nullptr, RgbaMixShaderTable.entries[entry].code) << entry;
    snprintf(what, sizeof what, "table entry %d", entry);
    // The entry's bits give the selectors: red from bits 6 and up, then two bits each for green,
    // blue and alpha. Entry 27 (binary 011011), for example, gives 0, 1, 2, 3.
    check(ShaderFromCode(RgbaMixShaderTable.entries[entry].code), entry >> 6, (entry >> 4) & 3, (entry >> 2) & 3,
          entry & 3, what);
  }
  const char letters[] = "RGBA";
  for (int c = 0; c < 3; c++) {
    for (int a = 0; a < 4; a++) {
      snprintf(what, sizeof what, "RGBAMix_S%cS%cS%cB%c.pso", letters[c], letters[c], letters[c], letters[a]);
      // As the file names spell them, the colour selector c is repeated for red, green and blue,
      // and alpha gets 4 + a.
      check(Shader(what), c, c, c, 4 + a, what);
    }
  }
  for (int a = 0; a < 4; a++) {
    snprintf(what, sizeof what, "RGBAMix_SRSGSBB%c.pso", letters[a]);
    check(Shader(what), 0, 1, 2, 4 + a, what);
  }
  IDirect3DPixelShader9* base = Shader("RGBAMix_Base.pso");
  // The base shader takes arbitrary selectors through c1. The last case passes 8 for red, which
  // its label calls out of range.
  check(base, 5, 3, 0, 6, "base 5 3 0 6");
  check(base, 7, 7, 1, 2, "base 7 7 1 2");
  check(base, 8, 4, 2, 1, "base with red out of range");
}

}  // namespace
