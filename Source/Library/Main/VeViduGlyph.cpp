// Glyph cache of a font: the code map and slots, the cache texture (with
// its system-memory copy) or memory cache, collecting a text's new
// characters, and rasterising glyphs through GDI (on / off, 4- and 8-level
// grey, 4x4 and 8x8 supersampling, edges, TextOutA for fonts without
// outlines) into their cells.
// Threads: the thread that builds or draws with the font (main thread, or a
// loading worker during an asynchronous build); no locks of its own.
// Platform: GDI (CreateCompatibleDC, SelectObject, GetTextMetricsA,
// GetGlyphOutlineA, GetTextExtentPoint32A, TextOutA, SetTextColor,
// SetBkColor, SetBkMode).
#include <stdint.h>
#include <string.h>

#include "RaRadara.h"
#include "RaRadaraLog.h"
#include "VeRavoroString.h"
#include "VeVidu.h"
#include "VeViduInternal.h"
#include "VuViderezaDevice.h"
#include "VuViderezaGraph.h"
#include "ZiDezaru.h"

namespace {

// Logged whenever GetGlyphOutlineA returns GDI_ERROR: the size query, the fetch, and the space
// metrics in RasterizeGlyph.
const char LOG_GLYPH_FAILED[] = "GetGlyphOutline 関数が失敗しました";
// Fatal text when the memory DC cannot be made or the font cannot be selected into it.
const char FATAL_CACHE_DC[] = "テキストキャッシュサーフェスのＤＣの取得に失敗しました";
// Fatal text when the GetGlyphOutlineA buffer cannot be allocated.
const char FATAL_GLYPH_BUFFER[] = "アンチエイリアス文字取得用バッファの確保に失敗しました";
// Fatal text when the work planes of AllocateGlyphWork cannot be allocated.
const char FATAL_RESAMPLE_BUFFER[] = "文字イメージリサンプリング用バッファの確保に失敗しました";

// Edge kernels: row widths of the centred masks of sizes 1 to 4.
const uint8_t KERNEL_1[] = {1, 3, 1};
// Each table has 2 x size + 1 odd widths, and ForEachKernelPosition spans width / 2 either side of
// the centre. Size 2 (half-spans 1,2,2,2,1) covers a 5 x 5 square without its four corners, 21
// positions.
const uint8_t KERNEL_2[] = {3, 5, 5, 5, 3};
const uint8_t KERNEL_3[] = {1, 5, 5, 7, 5, 5, 1};
// Half-spans 2,3,4,4,4,4,4,3,2: a rounded 9 x 9 mask.
const uint8_t KERNEL_4[] = {5, 7, 9, 9, 9, 9, 9, 7, 5};

// Gives null when the handle is not a font, or when it is still being built asynchronously and
// acceptBuilding is 0. CacheTextGlyphs passes 0; the cache-building calls pass 1.
FontRecord* RecordOf(int handle, int acceptBuilding) {
  FontRecord* record = reinterpret_cast<FontRecord*>(GetHandleRecordOfType(handle, HANDLETYPE_FONT));
  if (record == nullptr || (!acceptBuilding && record->header.asyncLoadCount != 0)) return nullptr;
  return record;
}

// Calls f(dx, dy) for every position of the edge kernel of that size; the
// texture cache's size-1 kernel is the 3 x 3 square without its centre.
template <typename F>
void ForEachKernelPosition(int size, int textureKernel, F f) {
  // Sizes of 0 or less visit nothing, so such an edge adds no edge pixels.
  if (size <= 0) return;
  // Only the texture cache takes this branch. The memory cache's size 1 uses KERNEL_1: a plus
  // shape of five positions, centre included.
  if (size == 1 && textureKernel) {
    for (int dy = -1; dy <= 1; dy++)
      for (int dx = -1; dx <= 1; dx++)
        if (dx != 0 || dy != 0) f(dx, dy);
    return;
  }
  // Above size 4 there are no rows, so half = size gives the full square. Size 5 visits 11 x 11 =
  // 121 positions.
  const uint8_t* rows = GetEdgeKernelRows(size);
  for (int dy = -size; dy <= size; dy++) {
    const int half = rows != nullptr ? rows[dy + size] / 2 : size;
    for (int dx = -half; dx <= half; dx++) f(dx, dy);
  }
}

// A rasterised glyph before it is written into its cell: levels 0..levelMax
// of the body and the edge, W x H with the body at (edge, edge).
struct GlyphWork {
  // Both include the 2 x edge border around the glyph image.
  int width, height;
  // 16 or 64 for grey types, set by FetchOutlineGlyph.
  int levelMax;  // 1 for on / off types
  uint8_t* body;
  // Second half of the same allocation as body; freeing body releases both.
  uint8_t* edge;
};

// Sizes the work buffers for a glyph image of width x height clipped to the
// cell (texture cells keep a one-pixel border) with the edge around it;
// width and height come back clipped.
void AllocateGlyphWork(const FontRecord* record, int edge, int* width, int* height, GlyphWork* work) {
  // Texture cells lose one pixel because texels are written at +1. Example: cellSize 32, texture,
  // edge 2 gives room 27; a 30-wide glyph clips to 27, and the work is 31 wide, within 32 - 1.
  const int room = record->cellSize - (record->textureCache ? 1 : 0) - 2 * edge;
  if (*width > room) *width = room;
  if (*height > room) *height = room;
  // A negative room, from an edge too big for the cell, clamps to 0, leaving a plain 2 x edge
  // square.
  if (*width < 0) *width = 0;
  if (*height < 0) *height = 0;
  work->width = *width + 2 * edge;
  work->height = *height + 2 * edge;
  const size_t cells = static_cast<size_t>(work->width) * work->height;
  // Zeroed so the edge plane starts unflagged. The extra byte keeps the size non-zero when the
  // work is empty.
  work->body = static_cast<uint8_t*>(MEM_ALLOC_ZEROED(cells * 2 + 1));
  if (work->body == nullptr) FatalErrorExit(FATAL_RESAMPLE_BUFFER);
  work->edge = work->body + cells;
}

// Fetches one glyph through GetGlyphOutlineA into work (levels), fills the
// slot's metrics. -1 when GDI refuses.
int FetchOutlineGlyph(FontRecord* record, HDC dc, const TEXTMETRICA& metrics, unsigned int code, GlyphCacheSlot* slot,
                      GlyphWork* work, int edge) {
  // s is the supersampling factor; the loops below handle s of 1, 4 and 8.
  const int s = FontTypeScale(record->type);
  const int antialias = (record->type & FONT_TYPE_ANTIALIAS) != 0;
  // Only a 32-bit texture cache takes 65 levels; every other grey cache takes 17.
  const int gray8 = record->textureCache && record->textureBits == 32;
  UINT format = GGO_BITMAP;
  // With s == 1 GDI supplies the grey levels; with supersampling the 1-bit bitmap is box-filtered
  // below.
  if (s == 1 && antialias) format = gray8 ? GGO_GRAY8_BITMAP : GGO_GRAY4_BITMAP;
  // GGO_GRAY8_BITMAP gives 0-64 and GGO_GRAY4_BITMAP 0-16, which fixes levelMax.
  work->levelMax = antialias ? (gray8 ? 64 : 16) : 1;
  // Identity transform: eM11 and eM22 are FIXED 1.0 (fract 0, value 1).
  const MAT2 identity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};
  GLYPHMETRICS gm;
  memset(&gm, 0, sizeof gm);
  // A null buffer makes GDI return only the needed byte count.
  const DWORD size = GetGlyphOutlineA(dc, code, format, &gm, 0, nullptr, &identity);
  if (size == GDI_ERROR) {
    LogPrintf(LOG_GLYPH_FAILED);
    return -1;
  }
  const int blackX = static_cast<int>(gm.gmBlackBoxX), blackY = static_cast<int>(gm.gmBlackBoxY);
  // GGO_BITMAP rows are DWORD-aligned at one bit per pixel; grey rows are DWORD-aligned at one
  // byte per pixel.
  const int rowBytes = format == GGO_BITMAP ? ((blackX + 31) / 32) * 4 : ((blackX + 3) / 4) * 4;
  const size_t bufferSize = size + static_cast<size_t>(blackY + 2) * rowBytes;
  uint8_t* buffer = static_cast<uint8_t*>(MEM_ALLOC_ZEROED(bufferSize));
  if (buffer == nullptr) FatalErrorExit(FATAL_GLYPH_BUFFER);
  // A size of 0 (a blank glyph) skips the second call and leaves the buffer zeroed.
  if (size != 0 && GetGlyphOutlineA(dc, code, format, &gm, size, buffer, &identity) == GDI_ERROR) {
    MemFree(buffer);
    LogPrintf(LOG_GLYPH_FAILED);
    return -1;
  }
  // The row pitch is taken from GDI's own byte count divided by the rows.
  const int pitch = blackY > 0 && size != 0 ? static_cast<int>(size) / blackY : 0;
  // Distance, in supersampled pixels, from the ascent line down to the black box's top.
  const int yTop = metrics.tmAscent - gm.gmptGlyphOrigin.y;
  // C division truncates toward zero. For s = 4 and yTop = -3 it gives 0 remainder -3, fixed below
  // to yOffset -1 and r 1; -1 x 4 + 1 = -3.
  int yOffset = yTop / s, r = yTop % s;
  if (r < 0) {  // a glyph above the ascent: keep the remainder in 0..s-1
    r += s;
    yOffset--;
  }
  // Metrics are scaled down by s with a +s/4 bias before truncation.
  slot->xOffset = static_cast<int16_t>((gm.gmptGlyphOrigin.x + s / 4) / s);
  slot->yOffset = static_cast<int16_t>(yOffset);
  slot->advance = static_cast<int16_t>((gm.gmCellIncX + s / 4) / s);
  // The first output row starts r sub-rows above the box. With blackY 10, r 1 and s 4, height is
  // (10 + 1 + 3) / 4 = 3, and row 0 reads sub-rows -1..2.
  int width = (blackX + s - 1) / s, height = (blackY + r + s - 1) / s;
  // An empty bitmap still gets a work buffer, holding only the edge border.
  if (pitch == 0) width = height = 0;  // an empty bitmap
  AllocateGlyphWork(record, edge, &width, &height, work);
  for (int y = 0; y < height; y++) {
    uint8_t* out = work->body + (y + edge) * work->width + edge;
    for (int x = 0; x < width; x++) {
      int level = 0;
      if (s == 1) {
        // Pixels outside the black box stay 0 from the zeroed allocation.
        if (y >= blackY || x >= blackX) continue;
        const uint8_t* row = buffer + y * pitch;
        level = format == GGO_BITMAP ? (row[x >> 3] >> (7 - (x & 7))) & 1 : row[x];
      } else {
        int count = 0;
        // Sub-rows y x s - r up to y x s - r + s - 1; those outside 0..blackY-1 add nothing.
        for (int sy = y * s - r; sy < y * s - r + s; sy++) {
          if (sy < 0 || sy >= blackY) continue;
          const uint8_t* row = buffer + sy * pitch;
          // At s = 8 one byte holds an output pixel's 8 sub-columns; at s = 4 one nibble, high
          // nibble first.
          if (s == 8) {
            if (x < pitch) count += BitCountTable[row[x]];
          } else if ((x >> 1) < pitch) {
            const uint8_t byte = row[x >> 1];
            count += BitCountTable[(x & 1) ? (byte & 0x0F) : (byte >> 4)];
          }
        }
        // 0-16 (s = 4) or 0-64 (s = 8) to the cache's level range.
        if (work->levelMax == 64) level = s == 4 ? count * 4 : count;
        else level = s == 8 ? count >> 2 : count;
      }
      // Clamps to levelMax; with s == 1 a bitmap bit is 0 or 1 and GGO_GRAY8_BITMAP stays at or
      // below 64.
      out[x] = static_cast<uint8_t>(level > work->levelMax ? work->levelMax : level);
    }
  }
  MemFree(buffer);
  return 0;
}

// Fonts without outlines: TextOutA into the DIB section; covered = non-zero.
int FetchDibGlyph(FontRecord* record, HDC dc, unsigned int code, GlyphCacheSlot* slot, GlyphWork* work, int edge) {
  // A code above 0xFF is sent as two bytes, high byte first.
  char text[2];
  int length = 0;
  if (code > 0xFF) text[length++] = static_cast<char>(code >> 8);
  text[length++] = static_cast<char>(code & 0xFF);
  SIZE extent = {0, 0};
  GetTextExtentPoint32A(dc, text, length, &extent);
  // Clears cellSize rows so the previous glyph's pixels are not read as covered.
  memset(record->dibPixels, 0, static_cast<size_t>(record->dibPitch) * record->cellSize);
  TextOutA(dc, 0, 0, text, length);
  // Lets pending GDI drawing reach the DIB's pixels before they are read.
  GdiFlush();
  // TextOutA draws at (0,0) of the character box, so no offsets apply.
  slot->xOffset = 0;
  slot->yOffset = 0;
  slot->advance = static_cast<int16_t>(extent.cx);
  // The extent, not the ink, sizes the glyph before AllocateGlyphWork clips it.
  int width = extent.cx, height = extent.cy;
  work->levelMax = 1;
  AllocateGlyphWork(record, edge, &width, &height, work);
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++)
      work->body[(y + edge) * work->width + x + edge] = record->dibPixels[y * record->dibPitch + x] != 0 ? 1 : 0;
  return 0;
}

// Memory cells: type 0 one bit a pixel; type 1 0 / 1 body / 2 edge; grey
// types level - 1 (0 stays 0), edged grey types body low and edge high nibble.
void WriteMemoryCell(FontRecord* record, const GlyphWork& work, int cellY) {
  // Memory-cache layout follows the type values from RiDov.h.
  const int type = record->type;
  const int edged = (type & FONT_TYPE_EDGE) != 0;
  // The edge pass runs only when the work has width.
  if (edged && work.width > 0) {
    // Edge values: each covered body pixel raises the kernel around it.
    for (int y = 0; y < work.height; y++)
      for (int x = 0; x < work.width; x++) {
        const int level = work.body[y * work.width + x];
        if (level == 0) continue;
        // b is the grey level minus one; on / off types use 1.
        const int b = work.levelMax == 1 ? 1 : level - 1;
        ForEachKernelPosition(record->edgeSize, 0, [&](int dx, int dy) {
          const int px = x + dx, py = y + dy;
          if (px < 0 || py < 0 || px >= work.width || py >= work.height) return;
          uint8_t& e = work.edge[py * work.width + px];
          // Keeps the strongest neighbour's value, so overlapping kernels take the maximum.
          if (e < b + 1) e = static_cast<uint8_t>(b + 1);  // stored + 1: 0 = not flagged
        });
      }
  }
  for (int y = 0; y < work.height; y++) {
    // The memory cache is one column of cells, so x counts from the cell's left edge at 0.
    uint8_t* row = record->memCache + static_cast<size_t>(cellY + y) * record->memPitch;
    for (int x = 0; x < work.width; x++) {
      const int level = work.body[y * work.width + x];
      const int flagged = work.edge[y * work.width + x];
      if (type == FONT_TYPE_NORMAL) {
        // One bit a pixel, most significant bit first.
        if (level) row[x >> 3] = static_cast<uint8_t>(row[x >> 3] | (0x80 >> (x & 7)));
      } else if (type == FONT_TYPE_EDGE_NORMAL) {
        // A body pixel wins over an edge flag.
        row[x] = static_cast<uint8_t>(level ? 1 : flagged ? 2 : 0);
      } else {
        const int body = level ? level - 1 : 0;
        // Example: level 10 and flagged 5 give body 9 and edge 4, stored 0x49.
        row[x] = static_cast<uint8_t>(edged ? (body | ((flagged ? flagged - 1 : 0) << 4)) : body);
      }
    }
  }
}

// Alpha of a level on the cache's range: 0-64 as 0, 4v - 1; 0-16 as 0, 16v - 1.
int LevelToAlpha(int level, int levelMax) {
  // Example: range 64, level 64 gives 4 x 64 - 1 = 255; level 1 gives 3. Range 16, level 16 gives
  // 255.
  if (level <= 0) return 0;
  if (levelMax == 1) return 255;
  return level * (256 / levelMax) - 1;
}

uint32_t TexelOf(const FontRecord* record, const ColorFormatRecord* format, int alpha) {
  // Premultiplied texels carry alpha in all four channels; alpha 0 becomes 0.
  if (record->premultiplied) return alpha == 0 ? 0 : MakeFormatPixelFromRGBA(format, alpha, alpha, alpha, alpha);
  return MakeFormatPixelFromRGBA(format, 255, 255, 255, alpha);
}

void StoreTexel(BaseImageRecord* image, int x, int y, uint32_t value) {
  uint8_t* p = static_cast<uint8_t*>(image->pixels) + static_cast<size_t>(y) * image->pitch +
               static_cast<size_t>(x) * image->format.bytesPerPixel;
  // 4-byte formats take the whole value; 2-byte formats take its low 16 bits.
  if (image->format.bytesPerPixel == 4) memcpy(p, &value, 4);
  else {
    const uint16_t v = static_cast<uint16_t>(value);
    memcpy(p, &v, 2);
  }
}

// Texture cells: white texels with the glyph's alpha, the edge in the right half.
void WriteTextureCell(FontRecord* record, const GlyphWork& work, int cellX, int cellY) {
  BaseImageRecord* image = &record->cacheImage;
  const ColorFormatRecord* format = &image->format;
  const int edged = (record->type & FONT_TYPE_EDGE) != 0;
  // Both body and edge levels use the same range, so LevelToAlpha gets top for both.
  const int top = work.levelMax;
  if (edged) {
    for (int y = 0; y < work.height; y++)
      for (int x = 0; x < work.width; x++) {
        const int v = work.body[y * work.width + x];
        if (v == 0) continue;
        // The texture kernel of size 1 is the eight neighbours.
        ForEachKernelPosition(record->edgeSize, 1, [&](int dx, int dy) {
          const int px = x + dx, py = y + dy;
          if (px < 0 || py < 0 || px >= work.width || py >= work.height) return;
          uint8_t& w = work.edge[py * work.width + px];
          // On / off edges are just set. Grey edges move toward top by the body's share: with top
          // 16, two passes of v = 8 give 8, then 12.
          if (top == 1) w = 1;
          else w = static_cast<uint8_t>(w + (top - w) * v / top);
        });
      }
  }
  for (int y = 0; y < work.height; y++)
    for (int x = 0; x < work.width; x++) {
      const int v = work.body[y * work.width + x];
      // Written at +1 so each cell keeps an empty top and left border.
      StoreTexel(image, cellX + 1 + x, cellY + 1 + y, TexelOf(record, format, LevelToAlpha(v, top)));
      if (!edged) continue;
      // Edge alpha is suppressed under fully covered body pixels so the body is not darkened by
      // its edge.
      const int w = v == top ? 0 : work.edge[y * work.width + x];
      // The edge half of the cache image starts at cacheWidth, in the same rows.
      StoreTexel(image, record->cacheWidth + cellX + 1 + x, cellY + 1 + y,
                 TexelOf(record, format, LevelToAlpha(w, top)));
    }
}

// Uploads the whole cell square, border included, plus its edge twin for edged types.
void SendCellToTexture(FontRecord* record, int cellX, int cellY) {
  const int c = record->cellSize;
  RECT body = {cellX, cellY, cellX + c, cellY + c};
  TransferImageRectToGraph(record->textureGraph, &record->cacheImage, nullptr, &body, cellX, cellY);
  if (record->type & FONT_TYPE_EDGE) {
    RECT edge = {record->cacheWidth + cellX, cellY, record->cacheWidth + cellX + c, cellY + c};
    TransferImageRectToGraph(record->textureGraph, &record->cacheImage, nullptr, &edge, record->cacheWidth + cellX,
                             cellY);
  }
}

}  // namespace

// Size 0 and sizes above 4 return null; ForEachKernelPosition skips sizes of 0 or less before
// asking.
const uint8_t* GetEdgeKernelRows(int size) {
  switch (size) {
    case 1: return KERNEL_1;
    case 2: return KERNEL_2;
    case 3: return KERNEL_3;
    case 4: return KERNEL_4;
    default: return nullptr;
  }
}

void GetGlyphCellPosition(const FontRecord* font, int cell, int* x, int* y) {
  // Guards the division. Cells run down a column, then on to the next: with perColumn 16 and
  // cellSize 32, cell 35 sits at x 64, y 96.
  const int perColumn = font->cellsPerColumn > 0 ? font->cellsPerColumn : 1;
  *x = (cell / perColumn) * font->cellSize;
  *y = (cell % perColumn) * font->cellSize;
}

// A font still being built is refused unless acceptBuilding is set.
int ResetGlyphCache(int handle, int acceptBuilding) {
  FontRecord* record = RecordOf(handle, acceptBuilding);
  if (record == nullptr) return -1;
  // Every code becomes uncached and every slot free.
  memset(record->codeMap, 0, sizeof record->codeMap);
  memset(record->slots, 0, sizeof record->slots);
  // Slot i owns cell i for good; eviction reuses slots in cursor order.
  for (int i = 0; i < record->capacity; i++) record->slots[i].cell = i;
  // Marks the end of the usable slots.
  record->slots[record->capacity].cell = -1;
  record->cursor = 0;
  return 0;
}

// The cache texture can be made while the font is still being built.
int CreateFontCacheTexture(int handle, int async) {
  FontRecord* record = RecordOf(handle, 1);
  if (record == nullptr) return -1;
  // Nothing to do unless the texture was lost or never made.
  if (!record->textureLost) return 0;
  record->textureLost = 0;
  // The edge graph is derived from the texture, so both go together.
  if (record->textureGraph >= 0) {
    DeleteGraphicHandle(record->textureGraph);
    if (record->edgeGraph >= 0) DeleteGraphicHandle(record->edgeGraph);
    record->textureGraph = record->edgeGraph = -1;
  }
  const int antialias = (record->type & FONT_TYPE_ANTIALIAS) != 0;
  GraphCreateSettings settings;
  GetGraphCreateSettings(&settings);
  settings.colorBits = record->textureBits;
  // On / off caches use alpha test; grey caches need alpha blending.
  settings.alphaTest = antialias ? 0 : 1;
  settings.transparentColor = 0;
  settings.drawable = 0;
  settings.blend = 0;
  settings.cube = 0;
  settings.mipCount = 0;
  settings.notManaged = 0;
  settings.maxTextureSide = 0;
  const int texture = AllocGraphicHandle();
  if (texture < 0) return -1;
  if (CreateGraphicFromImageData(&settings, texture,
                                 {record->cacheImage.width, record->cacheImage.height, antialias, 0, 0, 1}, async) < 0)
    return -1;  // the handle is gone
  record->textureGraph = texture;
  // The edge graph views the texture's right half, from x = cacheWidth.
  if (record->type & FONT_TYPE_EDGE) {
    record->edgeGraph = AllocGraphicHandle();
    if (record->edgeGraph < 0 || MakeDerivedGraph(record->edgeGraph, texture, record->cacheWidth, 0, record->cacheWidth,
                                                  record->cacheHeight, async) < 0) {
      // On failure both handles are deleted, leaving the font without a texture cache graphic.
      if (record->edgeGraph >= 0) DeleteGraphicHandle(record->edgeGraph);
      DeleteGraphicHandle(texture);
      record->textureGraph = record->edgeGraph = -1;
      return -1;
    }
  }
  // When the texture is lost textureLost becomes 1 again, so the next call rebuilds it.
  SetGraphicLostFlagPointer(texture, &record->textureLost);
  // White with alpha 0 (0 with premultiplied texels) everywhere.
  const uint32_t clear = TexelOf(record, &record->cacheImage.format, 0);
  for (int y = 0; y < record->cacheImage.height; y++)
    for (int x = 0; x < record->cacheImage.width; x++) StoreTexel(&record->cacheImage, x, y, clear);
  RECT whole = {0, 0, record->cacheImage.width, record->cacheImage.height};
  // The cleared image is uploaded over the whole new texture.
  TransferImageToGraphTexture({&record->cacheImage, nullptr, texture, &whole, 0, 0, 0, 0}, async);
  memset(record->cacheImage.pixels, 0, static_cast<size_t>(record->cacheImage.pitch) * record->cacheImage.height);
  // Glyphs cached before lived in the old texture, so the code map starts empty.
  ResetGlyphCache(handle, 1);
  return 0;
}

namespace {
// Module buffers for texts up to 256 bytes.
ParsedGlyph ParsedBuffer[FONT_TEXT_BUFFER_BYTES];
// Shared by every call, so parsed results left in ParsedBuffer are overwritten by the next call.
ParsedGlyph NewCodeBuffer[FONT_TEXT_BUFFER_BYTES];
}  // namespace

// Parses the text into elements and rasterises each code not yet cached, each at most once.
int CacheTextGlyphs(int length, const char* text, int handle, ParsedGlyph* parsed, int* count) {
  FontRecord* record = RecordOf(handle, 0);
  if (record == nullptr) return -1;
  // A null text counts as empty.
  if (text == nullptr) text = "";
  const int whole = lstrlenA(text);
  // Lengths below 0 or past the terminator mean the whole text.
  if (length < 0 || length > whole) length = whole;
  ParsedGlyph* block = nullptr;
  ParsedGlyph* newCodes = NewCodeBuffer;
  // Long texts get one block: new codes in its first half, parsed elements in its second.
  if (length > FONT_TEXT_BUFFER_BYTES) {
    // Two glyph records a byte: the block's size must fit a size_t.
    if (static_cast<uint64_t>(length) * 2 * sizeof(ParsedGlyph) > SIZE_MAX) {
      LogPrintf(LOG_TEXT_TOO_LONG, length);
      return -1;
    }
    block = static_cast<ParsedGlyph*>(MEM_ALLOC(static_cast<size_t>(length) * 2 * sizeof(ParsedGlyph)));
    if (block == nullptr) return -1;
    newCodes = block;
    if (parsed == nullptr) parsed = block + length;
  } else if (parsed == nullptr) {
    parsed = ParsedBuffer;
  }
  int characters = 0, collected = 0;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
  for (int i = 0; i < length;) {
    ParsedGlyph element;
    element.flag = 0;
    // A lead byte followed by a non-zero byte makes a two-byte code; bytes 0x82 0xA0 give code
    // 0xA082. A lead byte at the end stays single.
    if (IsLeadByte(bytes[i], record->charSet) && i + 1 < length && bytes[i + 1] != 0) {
      element.code = static_cast<uint16_t>(bytes[i] | (bytes[i + 1] << 8));
      i += 2;
    } else {
      element.code = bytes[i];
      i += 1;
    }
    parsed[characters++] = element;
    GlyphCodeEntry& entry = record->codeMap[GlyphCodeOf(element)];
    // Collection stops at capacity, so one pass never evicts more slots than exist.
    if (!entry.cached && collected < record->capacity) {
      // Marks each new code while collecting, so a repeated character is taken once.
      entry.cached = 1;  // flagged while collecting
      newCodes[collected++] = element;
    }
  }
  // The marks come off before rasterising; RasterizeGlyph sets cached again, with the slot.
  for (int i = 0; i < collected; i++) record->codeMap[GlyphCodeOf(newCodes[i])].cached = 0;
  if (collected > 0) RasterizeGlyph(handle, collected, newCodes);
  // count is in characters, not bytes.
  if (count != nullptr) *count = characters;
  if (block != nullptr) MemFree(block);
  return 0;
}

GlyphCacheSlot* RasterizeGlyph(int handle, int count, const ParsedGlyph* elements) {
  // Without a DirectDraw object nothing is rasterised and null comes back.
  if (GetDirectDrawObject() == nullptr) return nullptr;
  FontRecord* record = RecordOf(handle, 1);
  if (record == nullptr || record->capacity <= 0) return nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  // Running out of DCs or failing to select the font ends the program.
  if (dc == nullptr || SelectObject(dc, record->font) == nullptr) FatalErrorExit(FATAL_CACHE_DC);
  HGDIOBJ oldBitmap = nullptr;
  // Without outlines, glyphs are drawn white on an opaque black background into the DIB, so
  // covered pixels read non-zero.
  if (record->noOutline) {
    oldBitmap = SelectObject(dc, record->dib);
    SetTextColor(dc, RGB(255, 255, 255));
    SetBkColor(dc, RGB(0, 0, 0));
    SetBkMode(dc, OPAQUE);
  }
  TEXTMETRICA metrics;
  // FetchOutlineGlyph uses tmAscent to place glyphs vertically.
  GetTextMetricsA(dc, &metrics);
  const int edge = (record->type & FONT_TYPE_EDGE) ? record->edgeSize : 0;
  const int s = FontTypeScale(record->type);
  GlyphCacheSlot* last = nullptr;
  for (int i = 0; i < count; i++) {
    const unsigned int code = GlyphCodeOf(elements[i]);
    // Slots are reused round-robin from cursor; the oldest glyph is evicted first.
    GlyphCacheSlot* slot = &record->slots[record->cursor];
    // The evicted code's map entry loses its slot and becomes uncached.
    if (slot->inUse) {
      slot->entry->cached = 0;
      slot->entry->slot = nullptr;
      slot->inUse = 0;
    }
    int cellX, cellY;
    GetGlyphCellPosition(record, slot->cell, &cellX, &cellY);
    const int c = record->cellSize;
    if (record->textureCache) {
      // Vertices still batched may read this cell.
      FlushVertexBatch(0);
      ClearBaseImageRect(&record->cacheImage, cellX, cellY, c, c);
      if (edge) ClearBaseImageRect(&record->cacheImage, record->cacheWidth + cellX, cellY, c, c);
    } else {
      // The memory cell's rows are cleared across the whole pitch.
      memset(record->memCache + static_cast<size_t>(cellY) * record->memPitch, 0,
             static_cast<size_t>(record->memPitch) * c);
    }
    GlyphWork work = {0, 0, 1, nullptr, nullptr};
    // Space codes store only an advance; width and height 0 draw nothing.
    if (code == 0x20 || code == 0x8140) {
      // Spaces: an advance and no pixels.
      int advance = 0;
      if (record->noOutline) {
        char text[2] = {static_cast<char>(code > 0xFF ? code >> 8 : code), static_cast<char>(code & 0xFF)};
        SIZE extent = {0, 0};
        GetTextExtentPoint32A(dc, text, code > 0xFF ? 2 : 1, &extent);
        advance = extent.cx;
      } else {
        GLYPHMETRICS gm;
        memset(&gm, 0, sizeof gm);
        const MAT2 identity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};
        if (GetGlyphOutlineA(dc, code, GGO_METRICS, &gm, 0, nullptr, &identity) == GDI_ERROR) {
          LogPrintf(LOG_GLYPH_FAILED);
          // On failure the cursor does not advance, so the cleared slot goes to the next code, and
          // this code stays uncached.
          continue;
        }
        // The space advance is rounded to the nearest pixel of the unscaled font.
        advance = (gm.gmCellIncX + s / 2) / s;
      }
      slot->xOffset = slot->yOffset = 0;
      // Every advance grows by 2 x edge, matching the edge border of the glyph images.
      slot->advance = static_cast<int16_t>(advance + 2 * edge);
      slot->width = slot->height = 0;
    } else {
      const int fetched = record->noOutline ? FetchDibGlyph(record, dc, code, slot, &work, edge)
                                            : FetchOutlineGlyph(record, dc, metrics, code, slot, &work, edge);
      // The fetchers return -1 before allocating any work, so there is nothing to free.
      if (fetched < 0) continue;
      if (record->textureCache) WriteTextureCell(record, work, cellX, cellY);
      else WriteMemoryCell(record, work, cellY);
      slot->advance = static_cast<int16_t>(slot->advance + 2 * edge);
      slot->width = static_cast<uint16_t>(work.width);
      slot->height = static_cast<uint16_t>(work.height);
      // Frees the body and edge planes together.
      MemFree(work.body);
    }
    // The system-memory copy is updated first; the cell is uploaded only while the texture exists.
    if (record->textureCache && record->textureGraph >= 0) SendCellToTexture(record, cellX, cellY);
    GlyphCodeEntry& entry = record->codeMap[code];
    entry.cached = 1;
    entry.slot = slot;
    slot->entry = &entry;
    slot->inUse = 1;
    // The cursor wraps at capacity.
    record->cursor = record->cursor + 1 >= record->capacity ? 0 : record->cursor + 1;
    // The result is the last slot filled, or null when every code failed.
    last = slot;
  }
  // The original bitmap is put back before the DC is deleted, so the DIB is not left selected.
  if (oldBitmap != nullptr) SelectObject(dc, oldBitmap);
  DeleteDC(dc);
  return last;
}
