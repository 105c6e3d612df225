// Fonts through the started library (the harness's Xvfb, the Japanese Gothic
// the set-up maps to the default face): handles, defaults and limits, the
// glyph cache's geometry and reuse, glyph levels and edges against GDI's
// own bitmaps read here, measuring, the texture routes' pixels (grey types
// blended in blend mode none as the cache's levels give them), the memory
// route's pixels, and the on-screen log.
#include <windows.h>

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "DeviceTestImages.h"
#include "DiDAridIrer.h"
#include "FrameReadback.h"
#include "RaRadara.h"
#include "RaRadaraServices.h"
#include "RiDov.h"
#include "RiRerEzi.h"
#include "TopDownDib.h"
#include "VeRavoro.h"
#include "VeRavoroString.h"
#include "VeVidu.h"
#include "VuViderezaDevice.h"
#include "VuViderezaDraw.h"
#include "VuViderezaGraph.h"
#include "VuViderezaGraphics.h"
#include "VuViderezaGraphicsSoftware.h"
#include "VuViderezaRenderState.h"
#include "WindowFixture.h"

namespace {

// Every read-back frame, expected picture and pixel index in this file assumes this 640 x 480
// screen, with kWidth as the row stride of the flat vectors.
constexpr int kWidth = 640;
constexpr int kHeight = 480;

// Counts live font handles in the handle manager, so tests can check that a failed or repeated
// creation leaves no extra record behind.
int FontCount() { return HandleManagers[HANDLETYPE_FONT].count; }

// Whole-screen draw area, blend none, white tint, in both draw states.
void ResetTextDrawState() {
  // The library setters come first; the same values are then written straight into
  // CurrentDrawState and the memory-image state, so an area or blend left narrowed by an earlier
  // draw is whole again in both.
  SetClipRect(0, 0, kWidth, kHeight);
  SetBlendMode(BLEND_MODE_NONE, 255);
  SetDrawTint(255, 255, 255);
  const RECT whole = {0, 0, kWidth, kHeight};
  CurrentDrawState.drawArea = whole;
  CurrentDrawState.areaEmpty = 0;
  CurrentDrawState.blendMode = 0;
  CurrentDrawState.blendParam = 255;
  // 0xFFFFFF is full brightness on all three channels, so text colours pass through unscaled.
  CurrentDrawState.brightness = 0xFFFFFF;
  SetMemImgDrawArea(&whole);
  SetMemImgBlendMode(0, 255);
  SetMemImgDrawBright(0xFFFFFF);
}

// GDI's own view of one glyph of a font record's HFONT.
struct GdiGlyph {
  // Black-box size, glyph origin and cell advance as GDI reports them for the requested format.
  GLYPHMETRICS gm;
  // tmAscent of the selected font, used with gmptGlyphOrigin.y to turn GDI's baseline-relative
  // origin into a row offset from the line's top.
  int ascent;
  // Bytes per row of bits, derived from the buffer size, because GDI pads each row of a glyph
  // bitmap to a DWORD boundary.
  int pitch;
  std::vector<unsigned char> bits;
  // False only when GetGlyphOutlineA returned GDI_ERROR; a glyph with no ink is ok with an empty
  // bits vector.
  bool ok;
};

// Rasterises one code with GDI in a memory DC. The first call passes no buffer so GDI returns the
// size; the second call fills a buffer of exactly that size. The DC's old object is selected back
// before the DC is deleted.
GdiGlyph ReadGdiGlyph(HFONT font, unsigned int code, UINT format) {
  GdiGlyph g = {};
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  TEXTMETRICA tm;
  GetTextMetricsA(dc, &tm);
  g.ascent = tm.tmAscent;
  // Each MAT2 entry is a FIXED {fract, value}, so {0, 1} is 1.0 and the matrix leaves the glyph
  // unscaled and unrotated.
  const MAT2 identity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};
  const DWORD size = GetGlyphOutlineA(dc, code, format, &g.gm, 0, nullptr, &identity);
  g.ok = size != GDI_ERROR;
  // A size of 0 (a space) skips the second call, leaving bits empty and pitch at 0; Bit and the
  // loops over gmBlackBox treat that as no ink.
  if (g.ok && size > 0) {
    g.bits.resize(size);
    GetGlyphOutlineA(dc, code, format, &g.gm, size, g.bits.data(), &identity);
    // Example: a 13-row glyph whose padded rows take 4 bytes each returns size 52, giving pitch 52
    // / 13 = 4.
    g.pitch = static_cast<int>(size / g.gm.gmBlackBoxY);
  }
  SelectObject(dc, old);
  DeleteDC(dc);
  return g;
}

// Any coordinate outside the black box, or an empty bitmap, reads as 0, so neighbour and block
// scans can step past the edges without their own checks.
int Bit(const GdiGlyph& g, int x, int y) {
  if (x < 0 || y < 0 || x >= static_cast<int>(g.gm.gmBlackBoxX) || y >= static_cast<int>(g.gm.gmBlackBoxY) ||
      g.bits.empty())
    return 0;
  // Monochrome rows are most-significant-bit first: pixel x sits in byte x / 8 at bit 7 - x % 8,
  // so x = 10 reads bit 5 of byte 1.
  return (g.bits[static_cast<size_t>(y) * g.pitch + (x >> 3)] >> (7 - (x & 7))) & 1;
}

// Covered sub-pixels of output pixel (x, y) of a glyph reduced s x s, the
// rows shifted down by the remainder of (ascent - origin y) / s.
int BlockCount(const GdiGlyph& g, int s, int x, int y) {
  // Example: ascent 84, origin y 70 and s = 4 give r = 14 % 4 = 2, so output row y samples
  // sub-rows 4y - 2 to 4y + 1; rows above the box read 0 through Bit.
  const int r = (g.ascent - g.gm.gmptGlyphOrigin.y) % s;
  int count = 0;
  for (int sy = y * s - r; sy < y * s - r + s; sy++)
    for (int sx = x * s; sx < x * s + s; sx++) count += Bit(g, sx, sy);
  return count;
}

// Copies bytesPerPixel bytes of the texel into the low bytes of a zeroed word, so 2-byte and
// 4-byte formats can be read by the same code; callers shift the word to reach the bits they
// check.
uint32_t Texel(const BaseImageRecord& image, int x, int y) {
  const unsigned char* p = static_cast<const unsigned char*>(image.pixels) + static_cast<size_t>(y) * image.pitch +
                           static_cast<size_t>(x) * image.format.bytesPerPixel;
  uint32_t v = 0;
  memcpy(&v, p, image.format.bytesPerPixel);
  return v;
}

const GlyphCacheSlot* CachedSlot(FontRecord* font, unsigned int code) {
  // Checking the cached flag first means an evicted or never-rasterised code gives null instead of
  // a stale slot pointer.
  return font->codeMap[code].cached ? font->codeMap[code].slot : nullptr;
}

// The codes of a Shift-JIS text.
std::vector<unsigned int> CodesOf(const char* text) {
  std::vector<unsigned int> codes;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p;) {
    // A lead byte with nothing after it is taken as a single-byte code, so a string cut short
    // after a lead byte never reads past the terminator.
    if (IsLeadByte(*p, 1) && p[1] != 0) {
      // The lead byte becomes the high byte, matching the codes that codeMap and GetGlyphOutlineA
      // are given elsewhere in this file.
      codes.push_back(static_cast<unsigned>(p[0] << 8 | p[1]));
      p += 2;
    } else {
      codes.push_back(*p++);
    }
  }
  return codes;
}

// A one-bit text as GDI draws it: colour where GDI's glyph bitmaps are set,
// placed by GDI's own metrics (pen from the advances, the line moved up by
// half the leading correction).
void PaintExpectedText(FontRecord* font, const char* text, int x0, int y0, uint32_t color,
                       std::vector<uint32_t>* screen) {
  // The pen starts at the text's own x and grows by each glyph's GDI advance plus the font's
  // charSpacing, the same sum MeasureTextWidth is checked against.
  int pen = 0;
  for (unsigned int code : CodesOf(text)) {
    const GdiGlyph g = ReadGdiGlyph(font->font, code, GGO_BITMAP);
    const int gx = x0 + pen + g.gm.gmptGlyphOrigin.x;
    // Example: y0 = 40, addedHeight = 4, ascent = 21, origin y = 17 give gy = 40 - 2 + 21 - 17 =
    // 42.
    const int gy = y0 - font->addedHeight / 2 + g.ascent - g.gm.gmptGlyphOrigin.y;
    for (int y = 0; y < static_cast<int>(g.gm.gmBlackBoxY); y++)
      for (int x = 0; x < static_cast<int>(g.gm.gmBlackBoxX); x++)
        if (Bit(g, x, y) && gx + x >= 0 && gx + x < kWidth && gy + y >= 0 && gy + y < kHeight)
          (*screen)[static_cast<size_t>(gy + y) * kWidth + gx + x] = color;
    pen += g.gm.gmCellIncX + font->charSpacing;
  }
}

// ---------------------------------------------------------------------------
// Direct3D mode: texture caches.

class FontHardwareTest : public test_support::DeviceWindowTest {
 protected:
  // Start-up happens after the window fixture, and asserts the hardware route, so every test in
  // this fixture sees texture caches rather than memory caches.
  void SetUp() override {
    DeviceWindowTest::SetUp();
    ASSERT_EQ(0, LibraryStartUp()) << log_.Text();
    ASSERT_EQ(1, DeviceLayer.hardware);
  }
};

TEST_F(FontHardwareTest, DefaultsFallBacksAndEdgeBit) {
  // Each case gives the arguments passed to CreateFontToHandle and the values the record is
  // expected to hold afterwards.
  struct Case {
    const char* face;
    int size, thickness, type, edge;
    int wantSize, wantThickness, wantType, wantEdge;
  };
  // A -1 argument asks for a default: size 16, thickness 6, type 0 and edge size 1; a null and an
  // empty face both end with an empty faceName.
  const Case cases[] = {
      {nullptr, -1, -1, -1, -1, 16, 6, 0, 1},
      {"", 20, 3, 2, -1, 20, 3, 2, 1},
      {nullptr, 24, -1, 0, 2, 24, 6, 1, 2},  // an edge above 1 sets the edge bit
      {nullptr, 12, -1, 35, 3, 12, 6, 35, 3},
  };
  for (const Case& c : cases) {
    // The seventh argument is the italic flag, as the recreate test below shows; the two -1
    // arguments are left for the library to choose.
    const int h = CreateFontToHandle(c.face, c.size, c.thickness, c.type, -1, c.edge, 0, -1);
    ASSERT_NE(-1, h) << c.size;
    FontRecord* font = GetFontRecord(h);
    ASSERT_NE(nullptr, font);
    EXPECT_EQ(c.wantSize, font->size);
    EXPECT_EQ(c.wantThickness, font->thickness);
    EXPECT_EQ(c.wantType, font->type);
    EXPECT_EQ(c.wantEdge, font->edgeSize);
    EXPECT_STREQ("", font->faceName);
    // charHeight is always even and cellSize a multiple of 8 for each size tried, whatever the
    // size asked for.
    EXPECT_EQ(0, font->charHeight % 2);
    EXPECT_EQ(0, font->cellSize % 8);
    EXPECT_EQ(1, font->textureCache);
    // The texture depth depends on bit 2 of the type alone: types 2 and 35 both have it and take
    // 32 bits; types 0 and 1 take 16.
    EXPECT_EQ((c.wantType & 2) ? 32 : 16, font->textureBits);
    EXPECT_EQ(0, DeleteHandle(h));
  }
  // A face that does not exist: the automatic charset falls to 0, and GDI
  // still gives a font, whose face the log names.
  EXPECT_FALSE(log_.Has("NoSuchFaceAnywhere"));
  const int missing = CreateFontToHandle("NoSuchFaceAnywhere", 16, -1, 0, -1, -1, 0, -1);
  ASSERT_NE(-1, missing);
  EXPECT_TRUE(log_.Has("フォント NoSuchFaceAnywhere はないため ")) << log_.Text();
  EXPECT_STREQ("NoSuchFaceAnywhere", GetFontRecord(missing)->faceName);
  // The missing face still yields a handle, whose record keeps the face as given and charset 0.
  EXPECT_EQ(0, GetFontRecord(missing)->charSet);
  // Bad type: refused with a line.
  EXPECT_EQ(-1, CreateFontToHandle(nullptr, 16, -1, 5, -1, -1, 0, -1));
  EXPECT_TRUE(log_.Has("フォントの作成に渡された値が異常です"));
}

// The device's texture creation, failing while TexturesToFail lasts.
const Direct3DCallTable* RealDeviceCalls = nullptr;
// Number of texture creations still to fail; each failure decrements it, so a positive count fails
// exactly that many calls.
int TexturesToFail = 0;
// Counts every call, failed or passed on, so a run can be measured and then partly failed.
int TextureCalls = 0;
HRESULT FailingCreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                             IDirect3DTexture9** texture, HANDLE* shared) {
  // The count comes before the failure check, so failed calls are counted too.
  TextureCalls++;
  if (TexturesToFail > 0) {
    TexturesToFail--;
    return E_OUTOFMEMORY;
  }
  // Once the failures are used up, the call goes to the table saved before the swap, so real
  // textures are still made.
  return RealDeviceCalls->CreateDeviceTexture(width, height, levels, usage, format, pool, texture, shared);
}

TEST_F(FontHardwareTest, AFontWhoseTextureCannotBeMadeAgainIsRefused) {
  // The table is static so that it outlives every call made through it while it is installed; the
  // original pointer is saved before it is copied and patched.
  static Direct3DCallTable calls;
  RealDeviceCalls = Direct3DCalls;
  calls = *Direct3DCalls;
  calls.CreateDeviceTexture = FailingCreateTexture;
  // The destructor reinstalls the previous table even when an ASSERT returns early from the test
  // body.
  struct TableScope {
    const Direct3DCallTable* previous;
    ~TableScope() { SetDirect3DCallTable(previous); }
  } scope{SetDirect3DCallTable(&calls)};
  const int before = FontCount();
  // A count this large fails every texture creation in the first attempt.
  TexturesToFail = 1 << 30;
  TextureCalls = 0;
  EXPECT_EQ(-1, CreateFontToHandle(nullptr, 16, -1, 0, -1, -1, 0, -1));
  // The refused creation leaves the handle count where it was.
  EXPECT_EQ(before, FontCount());
  EXPECT_TRUE(log_.Has("テクスチャ文字キャッシュの作成に失敗しました")) << log_.Text();
  EXPECT_TRUE(log_.Has("フォント用描画スクリーンの作成に失敗しました")) << log_.Text();
  // Two tries, each as many calls; only the first failing: the font draws
  // from a texture and keeps no memory cache.
  ASSERT_GT(TextureCalls, 0);
  // Even: both tries made the same number of texture calls, so failing half of them fails only the
  // first try and lets the second succeed.
  ASSERT_EQ(0, TextureCalls % 2);
  TexturesToFail = TextureCalls / 2;
  const int font = CreateFontToHandle(nullptr, 16, -1, 0, -1, -1, 0, -1);
  ASSERT_NE(-1, font) << log_.Text();
  FontRecord* record = GetFontRecord(font);
  ASSERT_NE(nullptr, record);
  EXPECT_EQ(1, record->textureCache);
  // The second try gives a usable texture graphic and no memory cache, although its first try
  // failed.
  EXPECT_GE(record->textureGraph, 0);
  EXPECT_EQ(nullptr, record->memCache);
  EXPECT_EQ(0, DeleteHandle(font));
}

TEST_F(FontHardwareTest, FortyHandlesAtMost) {
  // The default font and the on-screen log's font exist from start-up.
  ASSERT_TRUE(IsFontHandleValid(GetDefaultFontHandle()));
  // Start-up leaves exactly two fonts, so the loop below fills the table from the third handle up
  // to FONT_HANDLE_MAX.
  ASSERT_EQ(2, FontCount());
  std::vector<int> handles;
  for (int i = FontCount(); i < FONT_HANDLE_MAX; i++) {
    const int h = CreateFontToHandle(nullptr, 10, -1, 0, -1, -1, 0, -1);
    ASSERT_NE(-1, h) << i;
    handles.push_back(h);
  }
  // With every handle taken, one more creation is refused with -1.
  EXPECT_EQ(-1, CreateFontToHandle(nullptr, 10, -1, 0, -1, -1, 0, -1));
  // Deleting one handle frees a place, and the next creation succeeds again.
  EXPECT_EQ(0, DeleteHandle(handles.back()));
  EXPECT_NE(-1, CreateFontToHandle(nullptr, 10, -1, 0, -1, -1, 0, -1));
}

TEST_F(FontHardwareTest, RecreateKeepsHandlesSpacingAndTheDefaultFont) {
  const int a = CreateFontToHandle(nullptr, 18, -1, 3, -1, 2, 0, -1);
  const int b = CreateFontToHandle(nullptr, 30, -1, 0, -1, -1, 1, -1);
  ASSERT_NE(-1, a);
  ASSERT_NE(-1, b);
  // Spacing, type, edge and italic flag are set on two fonts so that each can be checked after the
  // rebuild.
  ASSERT_EQ(0, SetFontCharSpacing(5, a));
  int lost = 7;
  ASSERT_EQ(0, SetFontLostFlagPointer(b, &lost));
  // Registering the flag pointer writes 0 into it at once, overwriting the 7.
  EXPECT_EQ(0, lost);
  const int widthBefore = MeasureTextWidth("Wide text", -1, a, 0);
  const int def = GetDefaultFontHandle();
  const int count = FontCount();
  // Recreation keeps the handle values of the fonts it rebuilds, so a and b stay valid and the
  // default handle is unchanged.
  ASSERT_EQ(0, RecreateAllFontHandles());
  EXPECT_EQ(0, lost);  // the owner's handle is valid again: nothing to re-make
  EXPECT_EQ(def, GetDefaultFontHandle());
  EXPECT_TRUE(IsFontHandleValid(def));
  ASSERT_TRUE(IsFontHandleValid(a));
  ASSERT_TRUE(IsFontHandleValid(b));
  EXPECT_EQ(5, GetFontRecord(a)->charSpacing);
  EXPECT_EQ(3, GetFontRecord(a)->type);
  EXPECT_EQ(2, GetFontRecord(a)->edgeSize);
  EXPECT_EQ(1, GetFontRecord(b)->italic);
  // The width depends on the size, spacing and type that were kept, so equal widths show that the
  // rebuilt font measures as before.
  EXPECT_EQ(widthBefore, MeasureTextWidth("Wide text", -1, a, 0));
  // No orphan: the same number of fonts as before.
  EXPECT_EQ(count, FontCount());
  // A real rebuild of the device does the same.
  ASSERT_EQ(0, RebuildGraphicsDeviceKeepMode());
  EXPECT_TRUE(IsFontHandleValid(GetDefaultFontHandle()));
  EXPECT_TRUE(IsFontHandleValid(a));
  EXPECT_EQ(0, lost);
  EXPECT_EQ(count, FontCount());
  EXPECT_EQ(widthBefore, MeasureTextWidth("Wide text", -1, a, 0));
}

TEST_F(FontHardwareTest, AsynchronousBuildIsInvalidUntilItsJobEnds) {
  // Asynchronous creation is switched on only for this test and off again before the final
  // assertions.
  SetASyncLoadEnabled(1);
  // Holding the queue's lock keeps the workers from taking the job.
  EnterLock(&ASyncLoad.lock, __FILE__, __LINE__);
  const int h = CreateFontToHandle(nullptr, 22, -1, 2, -1, -1, 0, -1);
  ASSERT_NE(-1, h);
  // While the job waits, the handle already exists but every query through it fails: no record,
  // width -1 and size -1.
  EXPECT_EQ(0, IsFontHandleValid(h));
  EXPECT_EQ(nullptr, GetFontRecord(h));
  EXPECT_EQ(-1, MeasureTextWidth("abc", -1, h, 0));
  EXPECT_EQ(-1, GetFontHandleSize(h));
  LeaveLock(&ASyncLoad.lock);
  // Polls for about five seconds at most (500 rounds of 10 ms), serving the main-thread requests
  // the job may queue.
  for (int i = 0; i < 500 && !IsFontHandleValid(h); i++) {
    ServeMainThreadRequests();
    Sleep(10);
  }
  SetASyncLoadEnabled(0);
  ASSERT_EQ(1, IsFontHandleValid(h));
  EXPECT_EQ(22, GetFontHandleSize(h));
  EXPECT_GT(MeasureTextWidth("abc", -1, h, 0), 0);
}

TEST_F(FontHardwareTest, TextureCacheGeometry) {
  bool saw24 = false;
  // Sizes 8 to 40 in steps of 2; each font's cache is checked against the sizing rule recomputed
  // here.
  for (int size = 8; size <= 40; size += 2) {
    const int h = CreateFontToHandle(nullptr, size, -1, 0, -1, -1, 0, -1);
    ASSERT_NE(-1, h);
    FontRecord* font = GetFontRecord(h);
    const int c = font->cellSize;
    int w = 512, hh = 512;
    while ((w / c) * (hh / c) < 10) (w <= hh ? w : hh) *= 2;
    // The slot count is the number of whole cells the texture holds, capped at 2024.
    const int slots = (w / c) * (hh / c) > 2024 ? 2024 : (w / c) * (hh / c);
    EXPECT_EQ(w, font->cacheWidth);
    EXPECT_EQ(hh, font->cacheHeight);
    EXPECT_EQ(slots, font->capacity) << "cell " << c;
    EXPECT_EQ(hh / c, font->cellsPerColumn);
    if (c == 24) {
      saw24 = true;
      // Example: a 24-pixel cell gives 512 / 24 = 21 cells per side, so 21 x 21 = 441 slots, below
      // the cap.
      EXPECT_EQ(441, font->capacity);
    }
    DeleteHandle(h);
  }
  EXPECT_TRUE(saw24);
  // Edged types: the texture is twice as wide, the edge graphic its right half.
  const int edged = CreateFontToHandle(nullptr, 20, -1, 1, -1, -1, 0, -1);
  FontRecord* font = GetFontRecord(edged);
  int gw = 0, gh = 0;
  ASSERT_EQ(0, GetGraphicSize(font->textureGraph, &gw, &gh));
  EXPECT_EQ(2 * font->cacheWidth, gw);
  ASSERT_EQ(0, GetGraphicSize(font->edgeGraph, &gw, &gh));
  EXPECT_EQ(font->cacheWidth, gw);
  EXPECT_EQ(font->cacheHeight, gh);
}

TEST_F(FontHardwareTest, TheGlyphAfterAFullCacheTakesTheOldestSlot) {
  const int h = CreateFontToHandle(nullptr, 40, -1, 0, -1, -1, 0, -1);
  FontRecord* font = GetFontRecord(h);
  const int capacity = font->capacity;
  // capacity + 1 distinct double-byte codes in one text.
  std::string text;
  std::vector<unsigned int> codes;
  // Codes are taken in order, the trail byte running from 0x9F to 0xFC under each lead byte, and
  // the loops stop at capacity + 1 codes.
  for (int lead = 0x88; lead <= 0x9F && static_cast<int>(codes.size()) <= capacity; lead++)
    for (int trail = 0x9F; trail <= 0xFC && static_cast<int>(codes.size()) <= capacity; trail++) {
      text += static_cast<char>(lead);
      text += static_cast<char>(trail);
      codes.push_back(static_cast<unsigned>(lead << 8 | trail));
    }
  ASSERT_EQ(capacity + 1, static_cast<int>(codes.size()));
  // Each code is measured alone, so the sum is built without ever filling the cache.
  int sum = 0;
  for (unsigned int code : codes) {
    const char one[3] = {static_cast<char>(code >> 8), static_cast<char>(code & 255), 0};
    sum += MeasureTextWidth(one, -1, h, 0);
  }
  // After the reset every slot is free, and the whole text fills the cache from cell 0.
  ResetGlyphCache(h, 0);
  // Long texts are measured whole even when they hold more new glyphs than slots.
  EXPECT_EQ(sum, MeasureTextWidth(text.c_str(), -1, h, 0));
  // With capacity + 1 new codes, the last one takes cell 0 from codes[0], the cursor moves to 1,
  // and codes[1] keeps cell 1.
  EXPECT_EQ(nullptr, CachedSlot(font, codes[0]));  // the first was replaced
  const GlyphCacheSlot* last = CachedSlot(font, codes.back());
  ASSERT_NE(nullptr, last);
  EXPECT_EQ(0, last->cell);
  EXPECT_EQ(1, font->cursor);
  ASSERT_NE(nullptr, CachedSlot(font, codes[1]));
  EXPECT_EQ(1, CachedSlot(font, codes[1])->cell);
  // A cached code is not rasterised again.
  const int cursor = font->cursor;
  // Measuring codes[1] alone, two bytes, finds it cached, so no slot is taken and the cursor stays
  // put.
  MeasureTextWidth(text.c_str() + 2, 2, h, 0);
  EXPECT_EQ(cursor, font->cursor);
}

// Texture texels against GDI: levels of grey and supersampled glyphs.
TEST_F(FontHardwareTest, TextureLevelsMatchGdiBitmaps) {
  struct Case {
    int type;
    int scale;
    UINT format;
  };
  // Type 0 is compared with GDI's one-bit bitmap, type 2 with its 65-level bitmap, and types 18
  // and 34 with one-bit bitmaps reduced by 4 and by 8.
  const Case cases[] = {{0, 1, GGO_BITMAP}, {2, 1, GGO_GRAY8_BITMAP}, {18, 4, GGO_BITMAP}, {34, 8, GGO_BITMAP}};
  for (const Case& c : cases) {
    const int h = CreateFontToHandle(nullptr, 24, -1, c.type, -1, -1, 0, -1);
    ASSERT_NE(-1, h);
    FontRecord* font = GetFontRecord(h);
    // The ternary only asserts that the measurement succeeded; its job is to rasterise both glyphs
    // into the cache before the texture is read.
    ASSERT_EQ(0, MeasureTextWidth("g\x8a\xbf", -1, h, 0) < 0 ? 1 : 0);
    BaseImageRecord read;
    ASSERT_EQ(0, ReadGraphToBaseImage(font->textureGraph, &read));
    for (unsigned int code : {static_cast<unsigned>('g'), 0x8ABFu}) {
      const GlyphCacheSlot* slot = CachedSlot(font, code);
      ASSERT_NE(nullptr, slot);
      const GdiGlyph g = ReadGdiGlyph(font->font, code, c.format);
      ASSERT_TRUE(g.ok);
      // The advance is GDI's advance divided by the scale, rounding up from a quarter: at scale 4,
      // an advance of 82 gives (82 + 1) / 4 = 20; at scale 1 it is unchanged.
      EXPECT_EQ((g.gm.gmCellIncX + c.scale / 4) / c.scale, slot->advance);
      int cellX = 0, cellY = 0;
      GetGlyphCellPosition(font, slot->cell, &cellX, &cellY);
      int wrong = 0, covered = 0;
      for (int y = 0; y < slot->height; y++)
        for (int x = 0; x < slot->width; x++) {
          int alpha;
          if (c.format == GGO_GRAY8_BITMAP) {
            // Columns past the black box inside the slot width read as level 0, since the GDI row
            // beyond gmBlackBoxX is padding.
            const int v = x < static_cast<int>(g.gm.gmBlackBoxX) ? g.bits[static_cast<size_t>(y) * g.pitch + x] : 0;
            // Grey levels run 0 to 64, and 4v - 1 stretches them to 0 to 255: level 64 gives 255,
            // level 1 gives 3, and 0 stays 0.
            alpha = v == 0 ? 0 : 4 * v - 1;
          } else if (c.scale == 1) {
            alpha = Bit(g, x, y) ? 255 : 0;
          } else {
            int count = BlockCount(g, c.scale, x, y);
            // At scale 4 a block holds at most 16 sub-pixels; times 4 that reaches 64 like the
            // scale-8 count, so the same 4 x count - 1 rule gives 255 for a full block.
            if (c.scale == 4) count *= 4;
            alpha = count == 0 ? 0 : 4 * count - 1;
          }
          // The glyph starts one texel inside its cell, past a one-texel border.
          const uint32_t texel = Texel(read, cellX + 1 + x, cellY + 1 + y);
          const int got = static_cast<int>(texel >> 24);
          // Type 0 stores any coverage as full alpha, so its expected texel is 255 or 0.
          const int want = c.type == 0 ? (alpha ? 255 : 0) : alpha;
          // The colour channels must be white in every texel: the text colour is applied at draw
          // time, and the cache holds only coverage in alpha.
          if (got != want || (texel & 0xFFFFFF) != 0xFFFFFF) wrong++;
          covered += want != 0;
        }
      EXPECT_EQ(0, wrong) << "type " << c.type << " code " << code;
      // The glyph must have some coverage, so a blank cell cannot pass the comparison.
      EXPECT_GT(covered, 4) << "type " << c.type;
    }
    ReleaseBaseImage(&read);
    DeleteHandle(h);
  }
}

// Edge texels: flagged around every covered body texel by the kernel (size 1:
// the eight neighbours), none under the body.
TEST_F(FontHardwareTest, TextureEdgesFollowTheKernel) {
  for (int edge : {1, 2, 3}) {
    const int h = CreateFontToHandle(nullptr, 24, -1, 1, -1, edge, 0, -1);
    FontRecord* font = GetFontRecord(h);
    ASSERT_EQ(1, font->type);
    MeasureTextWidth("W", -1, h, 0);
    const GlyphCacheSlot* slot = CachedSlot(font, 'W');
    ASSERT_NE(nullptr, slot);
    int cellX = 0, cellY = 0;
    GetGlyphCellPosition(font, slot->cell, &cellX, &cellY);
    const BaseImageRecord& image = font->cacheImage;
    auto body = [&](int x, int y) {
      if (x < 0 || y < 0 || x >= slot->width || y >= slot->height) return false;
      // Type 1 has a 16-bit texture, and only bit 15 of each texel is checked, as a covered or
      // clear flag.
      return (Texel(image, cellX + 1 + x, cellY + 1 + y) >> 15) != 0;
    };
    // The kernel gives, for each row offset from -edge to edge, a span width; its half is the
    // reach left and right on that row.
    const uint8_t* rows = GetEdgeKernelRows(edge);
    int wrong = 0, edges = 0;
    for (int y = 0; y < slot->height; y++)
      for (int x = 0; x < slot->width; x++) {
        bool adjacent = false;
        for (int dy = -edge; dy <= edge && !adjacent; dy++) {
          // Size 1 ignores the kernel rows and reaches one texel in each direction, the full 3 x 3
          // neighbourhood.
          const int half = edge == 1 ? 1 : rows[dy + edge] / 2;
          for (int dx = -half; dx <= half && !adjacent; dx++)
            if ((dx || dy) && body(x - dx, y - dy)) adjacent = true;
        }
        // An edge texel is wanted where some kernel neighbour is covered body and the texel itself
        // is not body.
        const bool want = adjacent && !body(x, y);
        // The edge texel for the same glyph position sits cacheWidth texels to the right, in the
        // right half of the texture.
        const bool got = (Texel(image, font->cacheWidth + cellX + 1 + x, cellY + 1 + y) >> 15) != 0;
        wrong += want != got;
        edges += got;
      }
    EXPECT_EQ(0, wrong) << "edge " << edge;
    EXPECT_GT(edges, 10);
    // The body sits edge pixels right of and below the glyph's corner.
    for (int x = 0; x < slot->width; x++) EXPECT_FALSE(body(x, edge - 1)) << edge;
    DeleteHandle(h);
  }
}

TEST_F(FontHardwareTest, SpacesTakeASlotWithAnAdvanceOnly) {
  const int h = CreateFontToHandle(nullptr, 20, -1, 0, -1, -1, 0, -1);
  FontRecord* font = GetFontRecord(h);
  // A single-byte and a double-byte blank are measured, so both codes get a slot.
  const int spaceWidth = MeasureTextWidth(" ", -1, h, 0);
  const int wideWidth = MeasureTextWidth("\x81\x40", -1, h, 0);
  for (unsigned int code : {0x20u, 0x8140u}) {
    const GlyphCacheSlot* slot = CachedSlot(font, code);
    ASSERT_NE(nullptr, slot);
    EXPECT_EQ(1, slot->inUse);
    // A blank has no pixels, so its slot has a zero-sized box but a positive advance.
    EXPECT_EQ(0, slot->width);
    EXPECT_EQ(0, slot->height);
    EXPECT_GT(slot->advance, 0);
  }
  EXPECT_GT(wideWidth, spaceWidth);
  // Both blanks took a slot of their own, moving the cursor from 0 to 2.
  EXPECT_EQ(2, font->cursor);
}

TEST_F(FontHardwareTest, MeasuredWidthIsTheSumOfGdiAdvancesPlusSpacing) {
  const int h = CreateFontToHandle(nullptr, 20, -1, 0, -1, -1, 0, -1);
  FontRecord* font = GetFontRecord(h);
  // "GAME OVER テスト"
  const char* text = "GAME OVER テスト";
  std::vector<unsigned int> codes;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p;) {
    if (IsLeadByte(*p, 1)) {
      codes.push_back(static_cast<unsigned>(p[0] << 8 | p[1]));
      p += 2;
    } else {
      codes.push_back(*p++);
    }
  }
  int sum = 0;
  for (unsigned int code : codes) {
    const GdiGlyph g = ReadGdiGlyph(font->font, code, GGO_METRICS);
    ASSERT_TRUE(g.ok) << code;
    // The expected width is the plain sum of GDI's cell advances for every code of the text.
    sum += g.gm.gmCellIncX;
  }
  EXPECT_EQ(sum, MeasureTextWidth(text, -1, h, 0));
  ASSERT_EQ(0, SetFontCharSpacing(3, h));
  // Spacing is added once per character, blanks included, so 3 more pixels each.
  EXPECT_EQ(sum + 3 * static_cast<int>(codes.size()), MeasureTextWidth(text, -1, h, 0));
  // Past 256 bytes: an allocated parse block.
  std::string longText;
  // 40 copies of 7 bytes give 280 bytes, past 256, while the width is still 40 times that of one
  // copy.
  for (int i = 0; i < 40; i++) longText += "ab\x83\x65xyz";  // 7 bytes, 6 characters
  ASSERT_GT(longText.size(), 256u);
  const int one = MeasureTextWidth("ab\x83\x65xyz", -1, h, 0);
  EXPECT_EQ(40 * one, MeasureTextWidth(longText.c_str(), -1, h, 0));
  // A length shorter than the text measures its start; vertical the same pen.
  EXPECT_EQ(MeasureTextWidth("GA", -1, h, 0), MeasureTextWidth(text, 2, h, 0));
  EXPECT_EQ(MeasureTextWidth(text, -1, h, 0), MeasureTextWidth(text, -1, h, 1));
  // An empty text measures 0, not -1.
  EXPECT_EQ(0, MeasureTextWidth("", -1, h, 0));
  // The Japanese glyphs are real: GDI gives them ink.
  const GdiGlyph kana = ReadGdiGlyph(font->font, 0x8365, GGO_BITMAP);
  ASSERT_TRUE(kana.ok);
  EXPECT_GT(kana.gm.gmBlackBoxX, 4u);
}

TEST_F(FontHardwareTest, BadHandlesAreRefused) {
  const int h = CreateFontToHandle(nullptr, 16, -1, 0, -1, -1, 0, -1);
  ASSERT_EQ(0, DeleteHandle(h));
  // A deleted handle, -1, a small positive number and a large value with high bits set are all
  // refused by every call tried.
  for (int bad : {h, -1, 12345, 0x04010000}) {
    EXPECT_EQ(-1, MeasureTextWidth("a", -1, bad, 0));
    EXPECT_EQ(-1, SetFontCharSpacing(1, bad));
    EXPECT_EQ(-1, GetFontHandleSize(bad));
    EXPECT_EQ(-1, GetFontHandleInfo(nullptr, nullptr, nullptr, bad));
    EXPECT_EQ(0, IsFontHandleValid(bad));
    EXPECT_EQ(-1, DrawTextWithFont(0, 0, "a", 0xFFFFFF, bad, 0, 0));
  }
  EXPECT_TRUE(log_.Has("フォントハンドル値が異常です"));
  // An empty or null text returns 0 before the handle is examined, so even a bad handle draws
  // nothing without error.
  EXPECT_EQ(0, DrawTextWithFont(0, 0, "", 0xFFFFFF, 12345, 0, 0));
  EXPECT_EQ(0, DrawTextWithFont(0, 0, nullptr, 0xFFFFFF, 12345, 0, 0));
}

TEST_F(FontHardwareTest, DefaultFontFollowsItsSettings) {
  const int before = GetDefaultFontHandle();
  // Changing the default settings replaces the default font with a new handle, and the old handle
  // becomes invalid.
  ASSERT_EQ(0, SetDefaultFontNameSizeThickness(nullptr, 24, 3));
  const int after = GetDefaultFontHandle();
  ASSERT_TRUE(IsFontHandleValid(after));
  EXPECT_FALSE(IsFontHandleValid(before));
  char name[256] = "x";
  int size = 0, thickness = 0;
  ASSERT_EQ(0, GetFontHandleInfo(name, &size, &thickness, after));
  EXPECT_STREQ("", name);
  EXPECT_EQ(24, size);
  EXPECT_EQ(3, thickness);
  // A screen-mode change rebuilds every font; the default keeps its settings.
  ASSERT_EQ(0, ChangeScreenMode(800, 600, 32, 0, -1));
  ASSERT_EQ(0, GetFontHandleInfo(name, &size, &thickness, GetDefaultFontHandle()));
  EXPECT_EQ(24, size);
  EXPECT_EQ(3, thickness);
  // -1 for size and thickness returns the default to 16 and 6, the same values a -1 gives to
  // CreateFontToHandle.
  ASSERT_EQ(0, SetDefaultFontNameSizeThickness(nullptr, -1, -1));
  ASSERT_EQ(0, GetFontHandleInfo(name, &size, &thickness, GetDefaultFontHandle()));
  EXPECT_EQ(16, size);
  EXPECT_EQ(6, thickness);
  const int same = GetDefaultFontHandle();
  ASSERT_EQ(0, SetDefaultFontNameSizeThickness(nullptr, -1, -1));
  // Calling again with the same settings leaves the default handle alone rather than building a
  // new font.
  EXPECT_EQ(same, GetDefaultFontHandle());  // unchanged settings keep the font
}

TEST_F(FontHardwareTest, FaceEnumerationListsTheJapaneseGothic) {
  // With a null buffer the call returns the number of faces only, which sizes the 64-byte-per-name
  // buffer below.
  const int all = EnumFontFaces(nullptr, 0, "", 1);
  EXPECT_GT(all, 0);
  std::vector<char> names(static_cast<size_t>(all) * 64);
  ASSERT_EQ(all, EnumFontFaces(names.data(), all, "", 1));
  bool found = false;
  for (int i = 0; i < all; i++) {
    // No listed face starts with '@', the prefix GDI gives vertical-writing faces.
    EXPECT_NE('@', names[static_cast<size_t>(i) * 64]);
    if (strstr(&names[static_cast<size_t>(i) * 64], "IPA") != nullptr) found = true;
  }
  EXPECT_TRUE(found);
  // A buffer of one entry returns one face.
  EXPECT_EQ(1, EnumFontFaces(names.data(), 1, "", 1));
}

// Text drawn through the texture route, read back from the back buffer.
std::vector<uint32_t> ReadBackBuffer() { return ReadBackBufferFrame(kWidth, kHeight); }

void ClearBackBuffer(uint32_t rgb) {
  // Pending vertices are flushed before the clear, so glyphs batched earlier cannot land on top of
  // the cleared frame.
  FlushVertexBatch(0);
  BeginDrawSceneOnce();
  SetClipRect(0, 0, kWidth, kHeight);
  // The target is cleared with full alpha in the top byte and the given colour below it.
  ClearDevice(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u | rgb, 1.0f, 0);
}

uint32_t At(const std::vector<uint32_t>& shot, int x, int y) { return shot[static_cast<size_t>(y) * kWidth + x]; }

TEST_F(FontHardwareTest, DrawnTextReadsBackAsGdiGlyphs) {
  const int h = CreateFontToHandle(nullptr, 24, -1, 0, -1, -1, 0, -1);
  FontRecord* font = GetFontRecord(h);
  ClearBackBuffer(0);
  ASSERT_EQ(0, DrawTextWithFont(30, 40, "Ag\x83\x65", MakeColorValue(255, 0, 0), h, 0, 0));
  const std::vector<uint32_t> shot = ReadBackBuffer();
  std::vector<uint32_t> want(static_cast<size_t>(kWidth) * kHeight, 0);
  PaintExpectedText(font, "Ag\x83\x65", 30, 40, 0xFF0000, &want);
  int wrong = 0, ink = 0;
  // Only the top-left 200 x 120 region is compared, which holds the whole text at this size.
  for (int y = 0; y < 120; y++)
    for (int x = 0; x < 200; x++) {
      wrong += At(shot, x, y) != At(want, x, y);
      ink += At(want, x, y) != 0;
    }
  EXPECT_EQ(0, wrong);
  EXPECT_GT(ink, 40);
  // The tint scales the text colour; the tint and blend graphic are kept.
  ClearBackBuffer(0);
  SetDrawTint(128, 64, 255);
  ASSERT_EQ(0, SetFontCharSpacing(4, h));
  ASSERT_EQ(0, DrawTextWithFont(30, 40, "Ag\x83\x65", MakeColorValue(255, 255, 255), h, 0, 0));
  // Drawing with the text colour white leaves the tint as the draw brightness: 128, 64 and 255
  // pack to 0x8040FF.
  EXPECT_EQ(0x8040FFu, CurrentDrawState.brightness);
  EXPECT_EQ(-1, CurrentDrawState.blendGraph);
  const std::vector<uint32_t> tinted = ReadBackBuffer();
  std::fill(want.begin(), want.end(), 0);
  // The expected picture uses the tinted colour, because the tint multiplies the white text
  // colour.
  PaintExpectedText(font, "Ag\x83\x65", 30, 40, 0x8040FF, &want);
  wrong = 0;
  for (int y = 0; y < 120; y++)
    for (int x = 0; x < 220; x++) wrong += At(tinted, x, y) != At(want, x, y);
  EXPECT_EQ(0, wrong);
  SetDrawTint(255, 255, 255);
}

// The default face reaches the Japanese Gothic the set-up maps it to,
// whatever the process's code page and whatever other fonts claim Japanese
// (a font without Latin letters gives the same box for every one of them):
// distinct characters have distinct glyphs in the cache, and the drawn text
// is the text that GDI draws with the Gothic asked for by its own name.
TEST_F(FontHardwareTest, DefaultFaceDrawsTheJapaneseGothic) {
  const char text[] = "GAME START 0123456789 ハイスコア：";
  const wchar_t wideText[] = L"GAME START 0123456789 ハイスコア：";
  const int h = CreateFontToHandle(nullptr, 20, -1, 0, -1, -1, 0, -1);
  ASSERT_NE(-1, h);
  FontRecord* font = GetFontRecord(h);
  // No fallback line appears, so the default face was found and not replaced.
  EXPECT_FALSE(log_.Has("はないため")) << log_.Text();
  ASSERT_GT(MeasureTextWidth(text, -1, h, 0), 0);

  // Glyph cells: one image per distinct character.
  BaseImageRecord read;
  ASSERT_EQ(0, ReadGraphToBaseImage(font->textureGraph, &read));
  std::vector<unsigned int> codes = CodesOf(text);
  std::sort(codes.begin(), codes.end());
  codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
  // After sorting and removing duplicates, the blank is removed as well, since it has no cell
  // image to compare.
  codes.erase(std::remove(codes.begin(), codes.end(), static_cast<unsigned>(' ')), codes.end());
  std::vector<std::string> images;
  for (unsigned int code : codes) {
    const GlyphCacheSlot* slot = CachedSlot(font, code);
    ASSERT_NE(nullptr, slot) << code;
    int cellX = 0, cellY = 0;
    GetGlyphCellPosition(font, slot->cell, &cellX, &cellY);
    // Each image is its size followed by one character per texel, '#' for any alpha and '.' for
    // none, so glyphs compare as plain strings.
    std::string image = std::to_string(slot->width) + "x" + std::to_string(slot->height) + ":";
    for (int y = 0; y < slot->height; y++)
      for (int x = 0; x < slot->width; x++) image += (Texel(read, cellX + 1 + x, cellY + 1 + y) >> 24) ? '#' : '.';
    images.push_back(image);
  }
  ReleaseBaseImage(&read);
  std::string same;
  for (size_t i = 0; i < codes.size(); i++)
    for (size_t j = i + 1; j < codes.size(); j++)
      if (images[i] == images[j]) same += " " + std::to_string(codes[i]) + "=" + std::to_string(codes[j]);
  EXPECT_EQ("", same) << "characters with one glyph (codes)";

  // The drawn text against GDI's own text in the Gothic at the same height.
  LOGFONTW asked;
  ASSERT_NE(0, GetObjectW(font->font, sizeof asked, &asked));
  // The reference font reuses the library font's height and weight, by its own face name, without
  // antialiasing, so GDI's text can be compared pixel for pixel.
  HFONT gothic = CreateFontW(asked.lfHeight, 0, 0, 0, asked.lfWeight, FALSE, FALSE, FALSE, SHIFTJIS_CHARSET, 0, 0,
                             NONANTIALIASED_QUALITY, FIXED_PITCH, L"IPAGothic");
  ASSERT_NE(nullptr, gothic);
  void* bits = nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP dib = test_support::CreateTopDownDib(dc, kWidth, kHeight, &bits);
  ASSERT_NE(nullptr, dib);
  HGDIOBJ oldBitmap = SelectObject(dc, dib);
  HGDIOBJ oldFont = SelectObject(dc, gothic);
  memset(bits, 0, static_cast<size_t>(kWidth) * kHeight * 4);
  SetTextColor(dc, RGB(255, 255, 255));
  SetBkMode(dc, TRANSPARENT);
  const int x0 = 20, y0 = 50;
  // GDI's text is raised by half the leading correction, as the library places its line.
  TextOutW(dc, x0, y0 - font->addedHeight / 2, wideText, lstrlenW(wideText));
  GdiFlush();
  // The pixels are copied out before the bitmap is deleted.
  std::vector<uint32_t> want(static_cast<const uint32_t*>(bits),
                             static_cast<const uint32_t*>(bits) + static_cast<size_t>(kWidth) * kHeight);
  SelectObject(dc, oldFont);
  SelectObject(dc, oldBitmap);
  DeleteObject(dib);
  DeleteObject(gothic);
  DeleteDC(dc);

  ClearBackBuffer(0);
  ASSERT_EQ(0, DrawTextWithFont(x0, y0, text, MakeColorValue(255, 255, 255), h, 0, 0));
  const std::vector<uint32_t> shot = ReadBackBuffer();
  int wrong = 0, ink = 0;
  for (int y = 0; y < 120; y++)
    for (int x = 0; x < kWidth; x++) {
      // Pixels are compared as lit or dark, ignoring their exact colour and the top byte.
      const bool lit = (At(shot, x, y) & 0xFFFFFF) != 0;
      const bool wanted = (At(want, x, y) & 0xFFFFFF) != 0;
      wrong += lit != wanted;
      ink += wanted;
    }
  EXPECT_EQ(0, wrong);
  EXPECT_GT(ink, 500);
  DeleteHandle(h);
}

TEST_F(FontHardwareTest, EdgeIsDrawnUnderTheBody) {
  const int h = CreateFontToHandle(nullptr, 24, -1, 1, -1, 1, 0, -1);
  FontRecord* font = GetFontRecord(h);
  ClearBackBuffer(0);
  // White body, blue edge of size 1, drawn at 20,20.
  ASSERT_EQ(0, DrawTextWithFont(20, 20, "H\x8e\x9a", MakeColorValue(255, 255, 255), h, MakeColorValue(0, 0, 255), 0));
  const std::vector<uint32_t> shot = ReadBackBuffer();
  // The body is GDI's glyph, one edge pixel right of and below the plain place.
  std::vector<uint32_t> body(static_cast<size_t>(kWidth) * kHeight, 0);
  const int saved = font->charSpacing;
  // The edge of size 1 widens each advance by 2 pixels, so the spacing is set to 2 just for the
  // expected picture, with the body one pixel right of and below 20,20.
  font->charSpacing = 2;  // each advance grows by twice the edge
  PaintExpectedText(font, "H\x8e\x9a", 21, 21, 0xFFFFFF, &body);
  font->charSpacing = saved;
  int wrongBody = 0, edges = 0, stray = 0;
  for (int y = 1; y < 100; y++)
    for (int x = 1; x < 150; x++) {
      const uint32_t p = At(shot, x, y);
      wrongBody += (p == 0xFFFFFF) != (At(body, x, y) == 0xFFFFFF);
      // Each blue pixel must touch a white one in its 3 x 3 neighbourhood; a blue pixel with no
      // white beside it, or any colour other than black, white or blue, counts as stray.
      if (p == 0x0000FF) {
        bool adjacent = false;
        for (int dy = -1; dy <= 1; dy++)
          for (int dx = -1; dx <= 1; dx++) adjacent = adjacent || At(shot, x + dx, y + dy) == 0xFFFFFF;
        (adjacent ? edges : stray)++;
      } else if (p != 0 && p != 0xFFFFFF) {
        stray++;
      }
    }
  EXPECT_EQ(0, wrongBody);
  EXPECT_GT(edges, 30);
  EXPECT_EQ(0, stray);
}

TEST_F(FontHardwareTest, AntialiasedTextFollowsTheGreyLevels) {
  const int h = CreateFontToHandle(nullptr, 30, -1, 2, -1, -1, 0, -1);
  FontRecord* font = GetFontRecord(h);
  ClearBackBuffer(0);
  ASSERT_EQ(0, DrawTextWithFont(10, 10, "S", MakeColorValue(255, 255, 255), h, 0, 0));
  const std::vector<uint32_t> shot = ReadBackBuffer();
  const GdiGlyph g = ReadGdiGlyph(font->font, 'S', GGO_GRAY8_BITMAP);
  // The glyph's top-left is placed by the same origin and ascent rule that PaintExpectedText uses.
  const int gx = 10 + g.gm.gmptGlyphOrigin.x, gy = 10 - font->addedHeight / 2 + g.ascent - g.gm.gmptGlyphOrigin.y;
  int wrong = 0, full = 0, outsideInk = 0;
  for (int y = 0; y < 80; y++)
    for (int x = 0; x < 80; x++) {
      const int lx = x - gx, ly = y - gy;
      const bool inBox = lx >= 0 && ly >= 0 && lx < static_cast<int>(g.gm.gmBlackBoxX) &&
                         ly < static_cast<int>(g.gm.gmBlackBoxY);
      const int level = inBox ? g.bits[static_cast<size_t>(ly) * g.pitch + lx] : 0;
      const uint32_t p = At(shot, x, y);
      if (level == 0) outsideInk += p != 0;
      // Only full-level pixels must be exactly white; partial levels at the rim are not checked
      // here, and level 0 must stay black.
      if (level == 64) {
        full++;
        wrong += p != 0xFFFFFF;
      }
    }
  EXPECT_GT(full, 20);
  EXPECT_EQ(0, wrong);
  EXPECT_EQ(0, outsideInk);
}

// Vertical text: each glyph turned a quarter clockwise (its top to the
// right) inside its box; the whole cache texture is drawn per glyph, yet
// nothing lands outside the boxes.
TEST_F(FontHardwareTest, VerticalTextIsTurnedInsideItsGlyphBoxes) {
  const int h = CreateFontToHandle(nullptr, 24, -1, 0, -1, -1, 0, -1);
  FontRecord* font = GetFontRecord(h);
  // Measuring with the vertical flag fills the cache, so slot boxes are available before drawing.
  MeasureTextWidth("Lj\x8e\x9a", -1, h, 1);  // cache first: the boxes come from the slots
  ClearBackBuffer(0);
  const int x0 = 100, y0 = 50;
  ASSERT_EQ(0, DrawTextWithFont(x0, y0, "Lj\x8e\x9a", MakeColorValue(255, 255, 0), h, 0, 1));
  const std::vector<uint32_t> shot = ReadBackBuffer();
  std::vector<uint32_t> want(static_cast<size_t>(kWidth) * kHeight, 0);
  int pen = 0;
  const int x = x0 - font->addedHeight / 2;
  std::vector<RECT> boxes;
  for (unsigned int code : {static_cast<unsigned>('L'), static_cast<unsigned>('j'), 0x8E9Au}) {
    const GlyphCacheSlot* slot = CachedSlot(font, code);
    ASSERT_NE(nullptr, slot);
    const GdiGlyph g = ReadGdiGlyph(font->font, code, GGO_BITMAP);
    // The glyph's right edge comes from charHeight minus its row offset, and its top from the pen
    // plus its column offset.
    const int right = x + font->charHeight - slot->yOffset, top = y0 + pen + slot->xOffset;
    // The box is one pixel wider on both sides than the turned glyph, so a pixel at its border is
    // not counted as outside.
    boxes.push_back({right - slot->height - 1, top, right + 1, top + slot->width});
    for (int gy = 0; gy < slot->height; gy++)
      for (int gx = 0; gx < slot->width; gx++)
        if (Bit(g, gx, gy)) want[static_cast<size_t>(top + gx) * kWidth + right - 1 - gy] = 0xFFFF00;
    pen += slot->advance;
  }
  int wrong = 0, ink = 0, outside = 0;
  for (int yy = 0; yy < 200; yy++)
    for (int xx = 0; xx < 200; xx++) {
      bool in = false;
      for (const RECT& b : boxes) in = in || (xx >= b.left && xx < b.right && yy >= b.top && yy < b.bottom);
      if (!in) {
        outside += At(shot, xx, yy) != 0;
        continue;
      }
      wrong += At(shot, xx, yy) != At(want, xx, yy);
      ink += At(want, xx, yy) != 0;
    }
  EXPECT_EQ(0, outside);
  EXPECT_EQ(0, wrong);
  EXPECT_GT(ink, 40);
  // The draw area is back as it was.
  EXPECT_EQ(0, CurrentDrawState.drawArea.left);
  EXPECT_EQ(kWidth, CurrentDrawState.drawArea.right);
}

// Where a text is drawn: its origin, vertical or not, and the integer scale
// of the scaled route (1: the plain route).
struct TextPlace {
  int x, y;
  int vertical;
  // Pixels per cache texel; 1 also for the scaled route run at scale 1.
  int scale;
};

// source over dest with alpha 0..255, per channel, rounded.
uint32_t BlendOver(uint32_t dest, uint32_t source, int alpha) {
  uint32_t out = 0;
  for (int shift : {16, 8, 0}) {
    const int d = static_cast<int>((dest >> shift) & 255), s = static_cast<int>((source >> shift) & 255);
    // Rounded per channel: for source 255 over dest 0 at alpha 128, (32640 + 127) / 255 = 128.
    out |= static_cast<uint32_t>((s * alpha + d * (255 - alpha) + 127) / 255) << shift;
  }
  return out;
}

// The text as the glyph cache's own levels give it, blended into `screen`:
// each glyph's edge, then its body, texel by texel (a texel covers scale x
// scale pixels; vertical glyphs turned a quarter clockwise).
void BlendCachedText(FontRecord* font, const char* text, const TextPlace& place, uint32_t color, uint32_t edgeColor,
                     std::vector<uint32_t>* screen) {
  // The line shift scales with the texel size: addedHeight 4 at scale 2 moves the text up by 4
  // pixels.
  const int s = place.scale, shift = font->addedHeight * s / 2;
  const bool edged = (font->type & FONT_TYPE_EDGE) != 0;
  int pen = 0;
  for (unsigned int code : CodesOf(text)) {
    const GlyphCacheSlot* slot = CachedSlot(font, code);
    ASSERT_NE(nullptr, slot) << code;
    int cellX = 0, cellY = 0;
    GetGlyphCellPosition(font, slot->cell, &cellX, &cellY);
    // Edged types blend their edge layer first and the body over it; other types draw the body
    // layer only.
    for (int layer = edged ? 0 : 1; layer < 2; layer++) {
      // The edge layer is read cacheWidth texels to the right, the same cell in the texture's
      // right half, one texel past the border.
      const int left = (layer == 0 ? font->cacheWidth : 0) + cellX + 1;
      const uint32_t source = layer == 0 ? edgeColor : color;
      for (int ty = 0; ty < slot->height; ty++)
        for (int tx = 0; tx < slot->width; tx++) {
          int alpha = 0;
          GetBaseImagePixelRGBA(&font->cacheImage, left + tx, cellY + 1 + ty, nullptr, nullptr, nullptr, &alpha);
          // Texels with alpha 0 leave the screen untouched, as blend mode none does for them.
          if (alpha == 0) continue;
          for (int j = 0; j < s; j++)
            for (int i = 0; i < s; i++) {
              // Vertical texels use the same turn as the vertical tests above, each texel widened
              // to scale x scale pixels.
              const int x = place.vertical ? place.x - shift + (font->charHeight - slot->yOffset - ty) * s - 1 - j
                                           : place.x + pen + (slot->xOffset + tx) * s + i;
              const int y = place.vertical ? place.y + pen + (slot->xOffset + tx) * s + i
                                           : place.y - shift + (slot->yOffset + ty) * s + j;
              if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) continue;
              uint32_t& p = (*screen)[static_cast<size_t>(y) * kWidth + x];
              p = BlendOver(p, source, alpha);
            }
        }
    }
    // The pen moves by the advance plus spacing, both multiplied by the scale.
    pen += (slot->advance + font->charSpacing) * s;
  }
}

int ChannelDistance(uint32_t a, uint32_t b) {
  // The largest difference over the three colour channels; the top byte is not compared.
  int most = 0;
  for (int shift : {16, 8, 0})
    most = std::max(most, std::abs(static_cast<int>((a >> shift) & 255) - static_cast<int>((b >> shift) & 255)));
  return most;
}

// Every type in blend mode none over a known background, on each texture
// route: the grey types' glyphs blend into the background (edge, then body)
// as the cache's levels say, within a few levels, so their rims take levels
// between background and colours; the plain types' caches hold two levels,
// and they draw exactly their colours.
// The program's blend mode is back after every call, and a picture with
// alpha still draws unblended with the alpha test above 16.
TEST_F(FontHardwareTest, GreyTypesBlendInBlendModeNone) {
  struct Route {
    const char* name;
    int vertical, scaling, scale;
  };
  const Route routes[] = {
      {"horizontal", 0, 0, 1}, {"vertical", 1, 0, 1}, {"scaled", 0, 1, 2}, {"scaled vertical", 1, 1, 1}};
  // Each plain type is paired with a grey one, and each with an edged variant.
  const int types[] = {0, 1, 2, 3, 18, 19, 34, 35};
  const int count = static_cast<int>(sizeof types / sizeof types[0]);
  const char text[] = "Sg\x82\xa0";  // "Sgあ"
  const uint32_t back = 0x203050, color = 0xF0D040, edgeColor = 0x2040E0;
  const unsigned int colorValue = MakeColorValue(0xF0, 0xD0, 0x40), edgeValue = MakeColorValue(0x20, 0x40, 0xE0);
  // Only grey types may differ, by 3 levels per channel; plain types must match exactly.
  constexpr int kTolerance = 3;
  // An unusual parameter, so a draw that resets the blend state to other values shows up in the
  // checks below.
  constexpr int kBlendParam = 77;
  std::vector<int> fonts;
  for (int type : types) {
    const int h = CreateFontToHandle(nullptr, 20, -1, type, -1, -1, 0, -1);
    ASSERT_NE(-1, h) << type;
    ASSERT_GT(MeasureTextWidth(text, -1, h, 0), 0);
    fonts.push_back(h);
  }
  SetDrawTint(255, 255, 255);
  ASSERT_EQ(0, SetBlendMode(BLEND_MODE_NONE, kBlendParam));
  for (const Route& r : routes) {
    // One band of the frame for each font: rows, or columns for vertical
    // text, from a little before its origin (the line shift moves it back).
    constexpr int kMargin = 4;
    // One band per font: 70 columns for vertical text, or 29 rows times the scale, so the scaled
    // route gets 58 rows.
    const int first = 10, band = r.vertical ? 70 : 29 * r.scale;
    ClearBackBuffer(back);
    std::vector<uint32_t> want(static_cast<size_t>(kWidth) * kHeight, back);
    for (int i = 0; i < count; i++) {
      const TextPlace place = {r.vertical ? first + band * i : 10, r.vertical ? 10 : first + band * i, r.vertical,
                               r.scale};
      if (!r.scaling) {
        ASSERT_EQ(0, DrawTextWithFont(place.x, place.y, text, colorValue, fonts[i], edgeValue, r.vertical));
      } else {
        TextRequest request;
        request.text = text, request.handle = fonts[i], request.x = place.x, request.y = place.y;
        request.vertical = r.vertical, request.color = colorValue, request.edgeColor = edgeValue;
        request.draw = 1, request.transparent = 1;
        request.scaling = 1, request.scaleX = request.scaleY = r.scale;
        // The scaled route goes through the core with a request; it must return a positive value.
        ASSERT_GT(DrawTextCore(request, nullptr), 0);
      }
      // The blend mode and parameter, on both the device and the memory-image state, are the
      // program's again after every draw.
      EXPECT_EQ(BLEND_MODE_NONE, CurrentDrawState.blendMode) << r.name;
      EXPECT_EQ(kBlendParam, CurrentDrawState.blendParam) << r.name;
      EXPECT_EQ(BLEND_MODE_NONE, MemImgDrawState.blendMode) << r.name;
      EXPECT_EQ(kBlendParam, MemImgDrawState.blendParam) << r.name;
      // The expected picture is built in the same order as the draws, each font over the band's
      // background.
      BlendCachedText(GetFontRecord(fonts[i]), text, place, color, edgeColor, &want);
    }
    const std::vector<uint32_t> shot = ReadBackBuffer();
    std::vector<int> off(count, 0), between(count, 0), wantBetween(count, 0);
    std::vector<std::string> firstOff(count);
    for (int y = 0; y < kHeight; y++)
      for (int x = 0; x < kWidth; x++) {
        // A pixel belongs to band (coord - first + margin) / band, clamped to a font: with band
        // 29, y = 36 gives (36 - 10 + 4) / 29 = 1.
        const int i = std::min(count - 1, std::max(0, ((r.vertical ? x : y) - first + kMargin) / band));
        const uint32_t got = At(shot, x, y), expected = At(want, x, y);
        const bool grey = (types[i] & FONT_TYPE_ANTIALIAS) != 0;
        // Every pixel past the tolerance is counted, and the first one's place and colours are
        // kept for the message.
        if (ChannelDistance(got, expected) > (grey ? kTolerance : 0) && off[i]++ == 0) {
          char where[80];
          snprintf(where, sizeof where, "(%d,%d) %06X, want %06X", x, y, got, expected);
          firstOff[i] = where;
        }
        // Pixels neither background, text nor edge colour are rim levels; grey bands must have
        // more than 30, both drawn and expected.
        between[i] += got != back && got != color && got != edgeColor;
        wantBetween[i] += expected != back && expected != color && expected != edgeColor;
      }
    for (int i = 0; i < count; i++) {
      EXPECT_EQ(0, off[i]) << r.name << ", type " << types[i] << ": first " << firstOff[i];
      if (types[i] & FONT_TYPE_ANTIALIAS) {
        EXPECT_GT(wantBetween[i], 30) << r.name << ", type " << types[i];
        EXPECT_GT(between[i], 30) << r.name << ", type " << types[i];
      } else {
        // Two levels only in a plain type's cache: its band is its colours
        // exactly (the check above, with no tolerance).
        EXPECT_EQ(0, wantBetween[i]) << r.name << ", type " << types[i];
      }
    }
  }
  // A picture with alpha in blend mode none after the text: texels above 16
  // drawn whole, the rest not at all.
  const int alphas[] = {16, 17, 128, 255};
  // A 4 x 1 picture in the text colour with alpha 16, 17, 128 and 255, one per column.
  const int picture = test_support::MakeArgbGraph(
      4, 1, [&](int x, int) { return static_cast<uint32_t>(alphas[x]) << 24 | color; });
  ASSERT_NE(-1, picture);
  ClearBackBuffer(back);
  // Grey text is drawn first, so the picture shows the state that text leaves behind.
  ASSERT_EQ(0, DrawTextWithFont(10, 10, text, colorValue, fonts[2], 0, 0));
  ASSERT_EQ(0, DrawImageAt(300, 300, picture, 1));
  const std::vector<uint32_t> shot = ReadBackBuffer();
  // Each texel above 16 is drawn in the full colour and each other texel not at all, with no
  // blending in between.
  for (int x = 0; x < 4; x++) EXPECT_EQ(alphas[x] > 16 ? color : back, At(shot, 300 + x, 300)) << "alpha " << alphas[x];
  for (int h : fonts) DeleteHandle(h);
  DeleteGraphicHandle(picture);
}

// A text with more new glyphs than slots: the glyph drawn first is drawn
// before its cell is taken by a later one.
TEST_F(FontHardwareTest, ACellIsNotRewrittenUnderBatchedGlyphs) {
  const int h = CreateFontToHandle(nullptr, 40, -1, 0, -1, -1, 0, -1);
  FontRecord* font = GetFontRecord(h);
  std::string text = "A";
  // One 'A' then double-byte codes until the text is 2 x capacity + 1 bytes long, giving capacity
  // + 1 distinct glyphs in all.
  for (int lead = 0x88; lead <= 0x9F && static_cast<int>(text.size()) < 2 * font->capacity + 1; lead++)
    for (int trail = 0x9F; trail <= 0xFC && static_cast<int>(text.size()) < 2 * font->capacity + 1; trail++) {
      text += static_cast<char>(lead);
      text += static_cast<char>(trail);
    }
  ClearBackBuffer(0);
  ASSERT_EQ(0, DrawTextWithFont(0, 50, text.c_str(), MakeColorValue(0, 255, 0), h, 0, 0));
  // The 'A' was drawn first, and its cell went to the last glyph of the text.
  EXPECT_EQ(nullptr, CachedSlot(font, 'A'));  // its cell went to the last glyph
  const std::vector<uint32_t> shot = ReadBackBuffer();
  std::vector<uint32_t> want(static_cast<size_t>(kWidth) * kHeight, 0);
  PaintExpectedText(font, "A", 0, 50, 0x00FF00, &want);
  const int advance = MeasureTextWidth("A", -1, h, 0);
  int wrong = 0, ink = 0;
  // Only the columns before the 'A' advance are compared, so the 'A' is checked apart from the
  // glyphs drawn after it.
  for (int y = 0; y < 120; y++)
    for (int x = 0; x < advance; x++) {
      wrong += At(shot, x, y) != At(want, x, y);
      ink += At(want, x, y) != 0;
    }
  EXPECT_EQ(0, wrong);
  EXPECT_GT(ink, 30);
}

// ---------------------------------------------------------------------------
// Software mode: memory caches and the memory route.

class FontSoftwareTest : public test_support::DeviceWindowTest {
 protected:
  void SetUp() override {
    DeviceWindowTest::SetUp();
    // Hardware rendering is turned off before start-up, so this fixture gets memory caches and the
    // software screen.
    ASSERT_EQ(0, SetUseHardwareRendering(0));
    ASSERT_EQ(0, LibraryStartUp()) << log_.Text();
    ASSERT_EQ(0, DeviceLayer.hardware);
    // Each test starts with the whole screen as draw area, blend none and white tint, over a known
    // background.
    ResetTextDrawState();
    FillScreen(kBackground);
  }
  void FillScreen(uint32_t value) { FillMemImgRectRaw(&SoftwareScreenImage, nullptr, value); }
  uint32_t ScreenPixel(int x, int y) const {
    uint32_t v;
    // Pixels are 4 bytes wide, and rows step by the header's pitch rather than by kWidth.
    memcpy(&v, SoftwareScreenImage.pixels + static_cast<size_t>(y) * SoftwareScreenImage.header->pitch + x * 4, 4);
    return v;
  }
  // Any pixel still this value was not touched by a draw.
  static constexpr uint32_t kBackground = 0x00102030;
};

TEST_F(FontSoftwareTest, MemoryCacheGeometry) {
  for (int size : {8, 12, 16, 24, 40, 140}) {
    // Size 12 uses type 0 and every other size type 2, so both cell depths are tried.
    const int h = CreateFontToHandle(nullptr, size, -1, size == 12 ? 0 : 2, -1, -1, 0, -1);
    ASSERT_NE(-1, h);
    FontRecord* font = GetFontRecord(h);
    EXPECT_EQ(0, font->textureCache);
    const int c = font->cellSize;
    // Example: a 16-pixel cell gives 0x50000 / 256 = 1280 slots; a 160-pixel cell gives 12, raised
    // to the minimum of 20.
    int slots = 0x50000 / (c * c);
    slots = slots < 20 ? 20 : slots > 2024 ? 2024 : slots;
    EXPECT_EQ(slots, font->capacity) << "cell " << c;
    EXPECT_EQ(size == 12 ? 1 : 8, font->memBits);
    // One cell's row in bytes: 16 one-bit pixels take 2 bytes, 16 eight-bit pixels take 16.
    EXPECT_EQ((c * font->memBits + 7) / 8, font->memPitch);
    if (c == 16) EXPECT_EQ(1280, font->capacity);
    if (c >= 160) EXPECT_EQ(20, font->capacity);
    DeleteHandle(h);
  }
}

TEST_F(FontSoftwareTest, MemoryCellsHoldGdiLevels) {
  // Type 0 one bit a pixel; type 2 GDI's 16 grey levels minus one.
  const int plain = CreateFontToHandle(nullptr, 22, -1, 0, -1, -1, 0, -1);
  const int grey = CreateFontToHandle(nullptr, 22, -1, 2, -1, -1, 0, -1);
  for (int h : {plain, grey}) {
    FontRecord* font = GetFontRecord(h);
    MeasureTextWidth("R\x8e\x9a", -1, h, 0);
    for (unsigned int code : {static_cast<unsigned>('R'), 0x8E9Au}) {
      const GlyphCacheSlot* slot = CachedSlot(font, code);
      ASSERT_NE(nullptr, slot);
      // Type 2 is checked against GDI's 17-level bitmap, type 0 against the one-bit one.
      const GdiGlyph g = ReadGdiGlyph(font->font, code, font->type == 0 ? GGO_BITMAP : GGO_GRAY4_BITMAP);
      EXPECT_EQ(static_cast<int>(g.gm.gmBlackBoxX), slot->width);
      // yOffset is the distance from the line's top to the glyph's first row.
      EXPECT_EQ(g.ascent - g.gm.gmptGlyphOrigin.y, slot->yOffset);
      int cellX = 0, cellY = 0;
      GetGlyphCellPosition(font, slot->cell, &cellX, &cellY);
      int wrong = 0;
      for (int y = 0; y < slot->height; y++) {
        // memPitch is one cell wide, so a cell is addressed by its row alone, starting at column
        // 0.
        const uint8_t* row = font->memCache + static_cast<size_t>(cellY + y) * font->memPitch;
        for (int x = 0; x < slot->width; x++) {
          if (font->type == 0) {
            // Type 0 packs the bits as GDI does, most significant bit first.
            wrong += ((row[x >> 3] >> (7 - (x & 7))) & 1) != Bit(g, x, y);
          } else {
            const int v = g.bits[static_cast<size_t>(y) * g.pitch + x];
            // GDI levels 0 to 16 are stored one lower, with 0 and 1 both stored as 0; 16 becomes
            // 15.
            wrong += row[x] != (v ? v - 1 : 0);
          }
        }
      }
      EXPECT_EQ(0, wrong) << "type " << font->type << " code " << code;
    }
  }
}

TEST_F(FontSoftwareTest, MemoryEdgesUseTheCrossKernel) {
  const int h = CreateFontToHandle(nullptr, 20, -1, 1, -1, 1, 0, -1);
  FontRecord* font = GetFontRecord(h);
  MeasureTextWidth("X", -1, h, 0);
  const GlyphCacheSlot* slot = CachedSlot(font, 'X');
  ASSERT_NE(nullptr, slot);
  int cellX = 0, cellY = 0;
  GetGlyphCellPosition(font, slot->cell, &cellX, &cellY);
  // Reads one byte per pixel of the slot; anything outside the slot reads 0.
  auto cell = [&](int x, int y) -> int {
    if (x < 0 || y < 0 || x >= slot->width || y >= slot->height) return 0;
    return font->memCache[static_cast<size_t>(cellY + y) * font->memPitch + x];
  };
  int wrong = 0, edges = 0;
  for (int y = 0; y < slot->height; y++)
    for (int x = 0; x < slot->width; x++) {
      // Only the four cross neighbours count here, not the diagonals as on the texture route.
      const bool adjacent = cell(x - 1, y) == 1 || cell(x + 1, y) == 1 || cell(x, y - 1) == 1 || cell(x, y + 1) == 1;
      // Body pixels hold 1, edge pixels hold 2 and every other pixel holds 0.
      const int want = cell(x, y) == 1 ? 1 : adjacent ? 2 : 0;
      wrong += cell(x, y) != want;
      edges += cell(x, y) == 2;
    }
  EXPECT_EQ(0, wrong);
  EXPECT_GT(edges, 10);
}

TEST_F(FontSoftwareTest, DrawnTextMatchesGdiGlyphs) {
  const int h = CreateFontToHandle(nullptr, 24, -1, 0, -1, -1, 0, -1);
  FontRecord* font = GetFontRecord(h);
  const uint32_t red = 0x00FF0000;
  const int x0 = 30, y0 = 40;
  ASSERT_EQ(0, DrawTextWithFont(x0, y0, "Ag\x83\x65", MakeColorValue(255, 0, 0), h, 0, 0));
  std::vector<uint32_t> want(static_cast<size_t>(kWidth) * kHeight, kBackground);
  PaintExpectedText(font, "Ag\x83\x65", x0, y0, red, &want);
  int wrong = 0, ink = 0;
  for (int y = 0; y < 100; y++)
    for (int x = 0; x < 200; x++) {
      wrong += ScreenPixel(x, y) != want[static_cast<size_t>(y) * kWidth + x];
      // Only pure red counts as ink: the plain type has no partial levels.
      ink += ScreenPixel(x, y) == red;
    }
  EXPECT_EQ(0, wrong);
  EXPECT_GT(ink, 40);
  // The draw area clips: nothing right of x = 40.
  FillScreen(kBackground);
  // The draw area is narrowed on both the memory-image state and the draw state, and every pixel
  // from x = 40 rightwards must still hold the background.
  const RECT narrow = {0, 0, 40, kHeight};
  SetMemImgDrawArea(&narrow);
  CurrentDrawState.drawArea = narrow;
  DrawTextWithFont(x0, y0, "Ag\x83\x65", MakeColorValue(255, 0, 0), h, 0, 0);
  for (int y = 0; y < 100; y++)
    for (int x = 40; x < 200; x++) ASSERT_EQ(kBackground, ScreenPixel(x, y)) << x << "," << y;
}

TEST_F(FontSoftwareTest, EdgedTextPutsTheEdgeAroundTheBody) {
  const int h = CreateFontToHandle(nullptr, 24, -1, 1, -1, 1, 0, -1);
  const uint32_t white = 0x00FFFFFF, blue = 0x000000FF;
  ASSERT_EQ(0, DrawTextWithFont(10, 10, "H", MakeColorValue(255, 255, 255), h, MakeColorValue(0, 0, 255), 0));
  int bodies = 0, edgesNextToBody = 0, strayEdges = 0;
  for (int y = 1; y < 60; y++)
    for (int x = 1; x < 60; x++) {
      const uint32_t p = ScreenPixel(x, y);
      if (p == white) bodies++;
      if (p != blue) continue;
      // A blue pixel must have a white cross neighbour; edges around the diagonal only would count
      // as stray.
      const bool adjacent = ScreenPixel(x - 1, y) == white || ScreenPixel(x + 1, y) == white ||
                            ScreenPixel(x, y - 1) == white || ScreenPixel(x, y + 1) == white;
      (adjacent ? edgesNextToBody : strayEdges)++;
    }
  EXPECT_GT(bodies, 20);
  EXPECT_GT(edgesNextToBody, 20);
  EXPECT_EQ(0, strayEdges);
}

// Cell values to colours for each kind of memory cell, written into an image
// with alpha by the core.
TEST_F(FontSoftwareTest, MemoryRouteCellValuesToColors) {
  struct Case {
    int type;
    // Type 1 is given 3 values, type 2 16 and type 3 256, one per distinct cell value.
    int values;  // distinct cell values to try
  };
  for (const Case& c : {Case{1, 3}, Case{2, 16}, Case{3, 256}}) {
    const int h = CreateFontToHandle(nullptr, 100, -1, c.type, -1, -1, 0, -1);
    FontRecord* font = GetFontRecord(h);
    MeasureTextWidth("M", -1, h, 0);
    GlyphCacheSlot* slot = font->codeMap['M'].slot;
    ASSERT_NE(nullptr, slot);
    // The slot must hold at least as many pixels as values, since each value is written once in
    // order.
    ASSERT_GE(slot->width * slot->height, c.values);
    int cellX = 0, cellY = 0;
    GetGlyphCellPosition(font, slot->cell, &cellX, &cellY);
    // Values are written row by row across the whole slot, cycling from 0 to values - 1.
    for (int i = 0; i < slot->width * slot->height; i++)
      font->memCache[static_cast<size_t>(cellY + i / slot->width) * font->memPitch + i % slot->width] =
          static_cast<uint8_t>(i % c.values);
    MEMIMG dest;
    memset(&dest, 0, sizeof dest);
    ASSERT_EQ(0, CreateMemImg(&dest, {200, 200, -1, 0, MEMIMG_COLOR_32, 0, 1, 0, nullptr}));
    // A sentinel fill shows which pixels the draw did not touch.
    FillMemImgRectRaw(&dest, nullptr, 0x12345678);
    const RECT whole = {0, 0, 200, 200};
    const int text[3] = {250, 100, 10}, edge[3] = {20, 200, 90};
    TextRequest request;
    request.text = "M", request.handle = h;
    request.color = MakeColorValue(250, 100, 10), request.edgeColor = MakeColorValue(20, 200, 90);
    request.draw = 1, request.dest = &dest, request.clip = &whole, request.transparent = 1;
    DrawTextCore(request, nullptr);
    // The glyph's top-left in dest comes from the slot offsets, raised by half the leading
    // correction.
    const int gx = slot->xOffset, gy = slot->yOffset - font->addedHeight / 2;
    int wrong = 0;
    for (int i = 0; i < c.values; i++) {
      const int x = gx + i % slot->width, y = gy + i / slot->width;
      uint32_t got;
      memcpy(&got, dest.pixels + static_cast<size_t>(y) * dest.header->pitch + x * 4, 4);
      uint32_t expected = 0x12345678;  // untouched
      auto pack = [](const int rgb[3], int a) {
        return static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(rgb[0]) << 16 |
               static_cast<uint32_t>(rgb[1]) << 8 | static_cast<uint32_t>(rgb[2]);
      };
      if (c.type == 1) {
        // Type 1 maps 1 to full body colour and 2 to full edge colour; 0 leaves the pixel alone.
        if (i == 1) expected = pack(text, 255);
        if (i == 2) expected = pack(edge, 255);
      } else if (c.type == 2) {
        // Type 2 takes alpha as value x 16, so 15 gives 240 and 0 leaves the pixel untouched.
        if (i != 0) expected = pack(text, i * 16);
      } else {
        // Type 3 puts body in the low four bits and edge in the high four.
        const int body = i & 15, e = i >> 4;
        if (body == 15) {
          expected = pack(text, 255);
        } else if (body == 0) {
          if (e != 0) expected = pack(edge, e * 16);
        } else {
          // Example: 0x35 gives body 5 and edge 3, so a = 80 + 10 x 3 = 110 and t = 20480 / 110 =
          // 186; red = 20 + 230 x 186 / 256 = 187.
          const int a = body * 16 + (15 - body) * e, t = body * 4096 / a;
          int mix[3];
          for (int k = 0; k < 3; k++) mix[k] = edge[k] + (text[k] - edge[k]) * t / 256;
          expected = pack(mix, a);
        }
      }
      if (got != expected) {
        wrong++;
        ADD_FAILURE() << "type " << c.type << " value " << i << " got " << std::hex << got << " want " << expected;
        if (wrong > 5) break;
      }
    }
    ReleaseMemImg(&dest);
    DeleteHandle(h);
  }
}

TEST_F(FontSoftwareTest, VerticalTextStaysInsideItsGlyphBoxes) {
  const int h = CreateFontToHandle(nullptr, 24, -1, 0, -1, -1, 0, -1);
  FontRecord* font = GetFontRecord(h);
  const int x0 = 100, y0 = 50;
  ASSERT_EQ(0, DrawTextWithFont(x0, y0, "Lj\x8e\x9a", MakeColorValue(0, 255, 0), h, 0, 1));
  std::vector<RECT> boxes;
  int pen = 0;
  const int x = x0 - font->addedHeight / 2;
  for (unsigned int code : {static_cast<unsigned>('L'), static_cast<unsigned>('j'), 0x8E9Au}) {
    const GlyphCacheSlot* slot = CachedSlot(font, code);
    ASSERT_NE(nullptr, slot);
    const int right = x + font->charHeight - slot->yOffset;
    const int top = y0 + pen + slot->xOffset;
    // Unlike the texture route, the software route's boxes need no extra pixel on either side.
    boxes.push_back({right - slot->height, top, right, top + slot->width});
    pen += slot->advance;
  }
  int inside = 0, outside = 0;
  for (int yy = 0; yy < kHeight; yy++)
    for (int xx = 0; xx < kWidth; xx++) {
      if (ScreenPixel(xx, yy) == kBackground) continue;
      bool in = false;
      for (const RECT& b : boxes) in = in || (xx >= b.left && xx < b.right && yy >= b.top && yy < b.bottom);
      (in ? inside : outside)++;
    }
  EXPECT_GT(inside, 40);
  EXPECT_EQ(0, outside);
  // 'L' turned clockwise: its vertical stroke becomes a horizontal run along
  // the top of its box... and its foot runs down the box's left side.
  const RECT& l = boxes[0];
  int leftColumn = 0;
  // More than half of the column along the box's left side must be lit.
  for (int yy = l.top; yy < l.bottom; yy++) leftColumn += ScreenPixel(l.left, yy) != kBackground;
  EXPECT_GT(leftColumn, (l.bottom - l.top) / 2);
}

TEST_F(FontSoftwareTest, AntialiasedTextBlendsThroughTheWorkImage) {
  const int h = CreateFontToHandle(nullptr, 30, -1, 2, -1, -1, 0, -1);
  FillScreen(0);
  ASSERT_EQ(0, DrawTextWithFont(20, 20, "O", MakeColorValue(255, 255, 255), h, 0, 0));
  int full = 0, partial = 0;
  for (int y = 0; y < 80; y++)
    for (int x = 0; x < 80; x++) {
      const uint32_t v = ScreenPixel(x, y) & 0xFF;
      // With white on black, the blue byte shows the level: 0xE0 and up counts as full and
      // anything between as a rim.
      if (v >= 0xE0) full++;
      else if (v > 0) partial++;
    }
  EXPECT_GT(full, 20);
  EXPECT_GT(partial, 10);  // grey levels at the glyph's rim
}

TEST_F(FontSoftwareTest, EvictionWithTwentySlots) {
  const int h = CreateFontToHandle(nullptr, 140, -1, 0, -1, -1, 0, -1);
  FontRecord* font = GetFontRecord(h);
  // A 140-pixel font has a cell over 160, so the cache keeps the 20-slot minimum.
  ASSERT_EQ(20, font->capacity);
  const char* text = "ABCDEFGHIJKLMNOPQRSTU";  // 21 distinct
  int sum = 0;
  // Each character is measured alone with length 1, so the sum is built while the cache holds at
  // most one new glyph.
  for (int i = 0; i < 21; i++) sum += MeasureTextWidth(text + i, 1, h, 0);
  ResetGlyphCache(h, 0);
  EXPECT_EQ(sum, MeasureTextWidth(text, -1, h, 0));
  EXPECT_EQ(nullptr, CachedSlot(font, 'A'));
  ASSERT_NE(nullptr, CachedSlot(font, 'U'));
  // The 21st glyph, 'U', takes cell 0 from 'A'.
  EXPECT_EQ(0, CachedSlot(font, 'U')->cell);
  // Drawing the text draws every glyph although the cache is too small.
  FillScreen(kBackground);
  // The 'A' is no longer cached, so drawing it rasterises it again.
  ASSERT_EQ(0, DrawTextWithFont(0, 0, "AU", MakeColorValue(255, 255, 255), h, 0, 0));
  int ink = 0;
  for (int y = 0; y < 160; y++)
    for (int x = 0; x < 70; x++) ink += ScreenPixel(x, y) == 0x00FFFFFF;
  EXPECT_GT(ink, 100);  // the 'A', rasterised again
}

TEST_F(FontSoftwareTest, OnScreenLogLinesAppearAndSurviveARebuild) {
  ASSERT_EQ(0, ScreenLogPrintf("LOG %d\n", 42));
  ASSERT_EQ(0, ScreenLogPrintf("second line"));
  ASSERT_EQ(0, SetOnScreenLogDrawFlag(1));
  // Counts white pixels in a 16-row, 120-column strip starting at the given row.
  auto rowInk = [&](int top) {
    int ink = 0;
    for (int y = top; y < top + 16; y++)
      for (int x = 0; x < 120; x++) ink += (ScreenPixel(x, y) & 0xFFFFFF) == 0xFFFFFF;
    return ink;
  };
  FillScreen(0);
  // The log is drawn at present time, so a screen filled just before shows only the log.
  ASSERT_EQ(0, PresentBackBuffer());
  EXPECT_GT(rowInk(0), 20);
  EXPECT_GT(rowInk(16), 20);
  // Only two lines were printed, so the fourth strip has no ink.
  EXPECT_EQ(0, rowInk(48));
  ASSERT_EQ(0, RebuildGraphicsDeviceKeepMode());
  // The rebuild resets the draw state, so it is reset again before the next fill.
  ResetTextDrawState();
  FillScreen(0);
  ASSERT_EQ(0, PresentBackBuffer());
  EXPECT_GT(rowInk(0), 20);
  SetOnScreenLogDrawFlag(0);
  FillScreen(0);
  ASSERT_EQ(0, PresentBackBuffer());
  // With the draw flag off, presenting leaves the first row black.
  EXPECT_EQ(0, rowInk(0));
  // Lines scroll up once the screen is full (480 / 16 = 30 lines).
  ClearScreenLog();
  for (int i = 0; i < 40; i++) ScreenLogPrintf("%d\n", i);
  SetOnScreenLogDrawFlag(1);
  FillScreen(0);
  ASSERT_EQ(0, PresentBackBuffer());
  EXPECT_GT(rowInk(0), 5);
  // After 40 lines the screen is full, so rows down to the 29th still show text.
  EXPECT_GT(rowInk(16 * 28), 5);
}

}  // namespace
