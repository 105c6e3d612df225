// Font handles (type 8): the module's start and end, the default font, font
// creation (at once or as a loading job) with its face and charset
// fall-backs and leading correction, the cache geometry, re-creation of
// every font after a device restore, and face enumeration.
// Threads: main thread, or a loading worker for an asynchronous build; the
// record is reached through the handle manager (type lock on creation and
// deletion, deletion waits for a pending build).
// Platform: GDI (CreateFontA, CreateCompatibleDC, GetTextMetricsA,
// GetGlyphOutlineA, CreateDIBSection, EnumFontFamiliesExA).
#include "VeVidu.h"

#include <math.h>
#include <string.h>

#include "DiDAridIrer.h"
#include "RaRadara.h"
#include "RaRadaraLog.h"
#include "VeRavoroString.h"
#include "VeViduInternal.h"
#include "VuViderezaDevice.h"
#include "VuViderezaGraph.h"
#include "ZiDezaru.h"

namespace {

const char LOG_RESET_START[] = "フォントの初期化を行います";
const char LOG_RESET_DONE[] = "フォントの初期化は正常に終了しました";
const char LOG_NAMED_FONT_FAILED[] = "指定のフォントの作成に失敗しました";
const char LOG_FONT_FAILED[] = "フォントの作成に失敗しました";
const char LOG_DC_FAILED[] = "ＤＣの取得に失敗しました";
const char LOG_TEXTURE_CACHE_FAILED[] = "テクスチャ文字キャッシュの作成に失敗しました";
const char LOG_CACHE_IMAGE_MEMORY[] = "文字キャッシュ基本イメージ用のメモリの確保に失敗しました";
const char LOG_CACHE_MEMORY[] = "フォントのキャッシュ用メモリの確保に失敗しました in CreateFontToHandle";
const char LOG_DRAW_SCREEN_FAILED[] = "フォント用描画スクリーンの作成に失敗しました";
const char LOG_BAD_FONT_ARGUMENT[] = "フォントの作成に渡された値が異常です";
const char LOG_BAD_ENUM_COUNT[] = "フォント名を格納するバッファの数が不正です( %d )";
const char FATAL_DIB_HEADER[] = "メモリの確保に失敗しました in CFont";
const wchar_t LOG_FACE_REPLACED[] = L"フォント %ls はないため %ls で作成しました";
// "ＭＳ ゴシック", by its UTF-16 name: a name in the code page of the process
// would reach GDI only where that code page is Shift-JIS.
const wchar_t DEFAULT_FACE[] = L"ＭＳ ゴシック";
// Code pages of the library's character sets, in which a program passes face
// names (0, not set, is taken as Shift-JIS like everywhere else).
const UINT CHARSET_CODE_PAGE[5] = {932, 932, 949, 950, 936};

// Indexed by the library's character set 0 to 4; FontCharSetToGdi checks the range before using
// it, so only those five entries are ever read.
const int GDI_CHARSET_TABLE[5] = {DEFAULT_CHARSET, SHIFTJIS_CHARSET, HANGUL_CHARSET, CHINESEBIG5_CHARSET,
                                  GB2312_CHARSET};

// The parameters the default font is built from: RefreshDefaultFont compares them with the live
// record, and ResetFontModule starts its snapshot from them.
struct DefaultFontSettings {
  char faceName[128];
  int size, thickness, type, charSet, edgeSize, italic, charSpacing;
};

// Guards against a second start; GetFontRecord and AllocateFontHandle refuse every handle while it
// is 0.
int ModuleInitialized = 0;
// -1 while there is no default font. RegisterDefaultHandle gives its address to the handle manager
// as the handle's delete flag.
int DefaultFontHandle = -1;
DefaultFontSettings DefaultFont;
// Copied whole by GetFontCreateSettings for each creation. All zeros mean the texture cache is
// allowed, antialiased textures may be 32-bit, and a cacheCharCount of 0 lets the cache size
// itself.
FontCreateSettings CurrentCreateSettings = {0, 0, 0, 0};

// ResetFontModule and SetDefaultFontNameSizeThickness do nothing and return -1 while this is 0.
int IsGraphicsUp() { return GetDirectDrawObject() != nullptr ? 1 : 0; }

// Typed lookup only: unlike GetFontRecord it also returns records whose asynchronous build is
// still pending, which BuildFontData needs for its own record.
FontRecord* RecordOf(int handle) {
  return reinterpret_cast<FontRecord*>(GetHandleRecordOfType(handle, HANDLETYPE_FONT));
}

// How many times larger GDI draws the glyphs of a supersampled type. BuildFontData multiplies the
// size by it and divides the metrics back, so a 16-pixel 4x4 font is made 64 pixels high.
int SupersampleScale(int type) {
  if (type == FONT_TYPE_ANTIALIASING_4X4 || type == FONT_TYPE_ANTIALIASING_EDGE_4X4) return 4;
  if (type == FONT_TYPE_ANTIALIASING_8X8 || type == FONT_TYPE_ANTIALIASING_EDGE_8X8) return 8;
  return 1;
}

// 2 -> 0, 3 -> 1, 18 and 34 -> 0, 19 and 35 -> 1.
int DropAntialias(int type) { return (type & FONT_TYPE_ANTIALIAS) ? (type & FONT_TYPE_EDGE) : type; }

// The only types BuildFontData accepts. The check runs after the edge bit has been added for an
// edgeSize above 1, so a combination outside this list is refused there.
int IsKnownType(int type) {
  switch (type) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 18:
    case 19:
    case 34:
    case 35: return 1;
    default: return 0;
  }
}

// A -1 handle only clears the global. A valid handle also gets the global's address registered
// with it, so the handle manager knows where the default handle is kept.
void RegisterDefaultHandle(int handle) {
  DefaultFontHandle = handle;
  if (handle >= 0) SetHandleDeleteFlagPtr(handle, &DefaultFontHandle);
}

// A face name in the library's character set as UTF-16, cut to what a
// LOGFONT holds; empty for none or an unconvertible name.
void FaceNameToWide(const char* name, wchar_t* out) {
  // Cleared first so that every early return leaves an empty name, which CreateFontWithFallBacks
  // treats as "use the default face".
  out[0] = 0;
  if (name == nullptr || name[0] == 0) return;
  const int charSet = GetCharSet();
  // A character set outside 0 to 4 falls back to code page 932, as set 0 does.
  const UINT codePage = charSet >= 0 && charSet <= 4 ? CHARSET_CODE_PAGE[charSet] : 932;
  wchar_t wide[FONT_FACE_SIZE];
  // When the name is too long, the conversion fills the buffer without a terminator and reports
  // ERROR_INSUFFICIENT_BUFFER. The last element is then zeroed and the cut name kept; any other
  // failure leaves the output empty.
  if (MultiByteToWideChar(codePage, 0, name, -1, wide, FONT_FACE_SIZE) <= 0) {
    wide[FONT_FACE_SIZE - 1] = 0;
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return;
  }
  // Copies at most LF_FACESIZE - 1 characters and always terminates, which is LOGFONT's face-name
  // limit.
  lstrcpynW(out, wide, LF_FACESIZE);
}

// A UTF-16 face name in the library's character set, as a zero-terminated
// text of at most `bytes` - 1 bytes (a character that does not fit is left out).
void FaceNameFromWide(const wchar_t* name, char* out, int bytes) {
  const int charSet = GetCharSet();
  const UINT codePage = charSet >= 0 && charSet <= 4 ? CHARSET_CODE_PAGE[charSet] : 932;
  // Room for LF_FULLFACESIZE wide characters at up to two bytes each, plus the terminator.
  char text[LF_FULLFACESIZE * 2 + 1];
  if (WideCharToMultiByte(codePage, 0, name, -1, text, sizeof text, nullptr, nullptr) <= 0) text[0] = 0;
  int length = GetStringLength(text);
  // The cut is at `bytes` - 1. If the last kept byte has a negative position kind, it is dropped
  // too, so the half of a split double-byte character is not kept. Example: with bytes 4 and "ab"
  // followed by one double-byte character, three bytes would end on a lead byte, so two are kept.
  if (length > bytes - 1) {
    length = bytes - 1;
    if (GetCharBytePositionKind(text, length - 1, charSet) < 0) length--;
  }
  text[length] = 0;
  CopyStringLimited(out, text, bytes - 1);
}

// The weight is thickness * 100, so 0 to 10 maps to 0 to 1000 (the default 6 gives 600). A width
// of 0 lets GDI choose; non-antialiased quality and fixed pitch are always asked for.
HFONT CreateGdiFont(int height, int thickness, int italic, int gdiCharSet, const wchar_t* face) {
  return CreateFontW(height, 0, 0, 0, thickness * 100, italic ? TRUE : FALSE, FALSE, FALSE,
                     static_cast<DWORD>(gdiCharSet), 0, 0, NONANTIALIASED_QUALITY, FIXED_PITCH, face);
}

// The fall-back chains of a named and of the default face; null when all fail (logged).
HFONT CreateFontWithFallBacks(int height, int thickness, int italic, int gdiCharSet, const wchar_t* name) {
  // A named face is retried with DEFAULT_CHARSET and then SHIFTJIS_CHARSET, but is never replaced
  // by another face. The default-face chain drops italic after its first try and ends with no face
  // name at all.
  HFONT font;
  if (name[0] != 0) {
    font = CreateGdiFont(height, thickness, italic, gdiCharSet, name);
    if (font == nullptr) font = CreateGdiFont(height, thickness, italic, DEFAULT_CHARSET, name);
    if (font == nullptr) font = CreateGdiFont(height, thickness, italic, SHIFTJIS_CHARSET, name);
    if (font == nullptr) LogPrintf(LOG_NAMED_FONT_FAILED);
    return font;
  }
  font = CreateGdiFont(height, thickness, italic, gdiCharSet, DEFAULT_FACE);
  if (font == nullptr) font = CreateGdiFont(height, thickness, 0, DEFAULT_CHARSET, DEFAULT_FACE);
  if (font == nullptr) font = CreateGdiFont(height, thickness, 0, DEFAULT_CHARSET, nullptr);
  if (font == nullptr) LogPrintf(LOG_FONT_FAILED);
  return font;
}

// The buffer holds entries of FONT_ENUM_ENTRY_SIZE bytes each; count is how many are filled; a max
// of 0 means no limit.
struct EnumFaceState {
  char* buffer;
  int count;
  int max;
};

int CALLBACK EnumFontFaceCallback(const LOGFONTW* logFont, const TEXTMETRICW*, DWORD, LPARAM param) {
  EnumFaceState* state = reinterpret_cast<EnumFaceState*>(param);
  // EnumFontFamiliesExW hands an ENUMLOGFONTEXW behind its LOGFONT argument, so the full name can
  // be read from it.
  const wchar_t* wideName = reinterpret_cast<const ENUMLOGFONTEXW*>(logFont)->elfFullName;
  // Names that begin with "@" are the vertical-writing variants of a face; they are skipped and
  // the enumeration goes on.
  if (wideName[0] == L'@') return 1;
  char fullName[FONT_ENUM_ENTRY_SIZE];
  FaceNameFromWide(wideName, fullName, FONT_ENUM_ENTRY_SIZE);
  // A linear search keeps each full name only once, even when a face is reported for several
  // character sets.
  for (int i = 0; i < state->count; i++)
    if (strcmp(state->buffer + i * FONT_ENUM_ENTRY_SIZE, fullName) == 0) return 1;
  char* entry = state->buffer + state->count * FONT_ENUM_ENTRY_SIZE;
  strncpy(entry, fullName, FONT_ENUM_ENTRY_SIZE - 1);
  entry[FONT_ENUM_ENTRY_SIZE - 1] = 0;
  state->count++;
  // Returning 0 stops EnumFontFamiliesExW; this happens only when a limit is set and has been
  // reached.
  return state->max != 0 && state->count >= state->max ? 0 : 1;
}

// Does a face of that full name exist for the GDI charset?
int FaceExists(const char* name, int charSet) {
  // A stack buffer of 16 entries is tried first. A result of 16 may mean the list was cut, so the
  // names are counted without a buffer, an exact buffer is allocated and the enumeration is run
  // again.
  char small[16 * FONT_ENUM_ENTRY_SIZE];
  char* buffer = small;
  int count = EnumFontFaces(buffer, 16, name, charSet);
  if (count >= 16) {
    count = EnumFontFaces(nullptr, 0, name, charSet);
    buffer = static_cast<char*>(MEM_ALLOC(static_cast<size_t>(count) * FONT_ENUM_ENTRY_SIZE));
    // If the allocation fails the face is taken to exist, so BuildFontData keeps the requested
    // character set.
    if (buffer == nullptr) return 1;
    count = EnumFontFaces(buffer, count, name, charSet);
  }
  int found = 0;
  for (int i = 0; i < count && !found; i++)
    if (strcmp(buffer + i * FONT_ENUM_ENTRY_SIZE, name) == 0) found = 1;
  if (buffer != small) MemFree(buffer);
  return found;
}

// Texture cache geometry, its system-memory image and the texture. 0; -1
// when the texture fails (the image released again); -2 when the image's
// memory fails (logged).
int SetUpTextureGlyphCache(FontRecord* record, const FontCreateSettings* settings, int async) {
  const int c = record->cellSize;
  const int n = settings->cacheCharCount;
  int width, height;
  // With no character count, the cache starts at 512 by 512 and the narrower side is doubled
  // (width on a tie) until 10 cells fit. Example: a cell of 200 gives 2 * 2 = 4 cells, then 1024
  // by 512 gives 5 * 2 = 10 cells.
  if (n == 0) {
    width = height = 512;
    while ((width / c) * (height / c) < 10) {
      if (width <= height) width *= 2;
      else height *= 2;
    }
  } else {
    // With a count n, the side is the smallest power of two from 8 up that is at least c *
    // (floor(sqrt n) + 1). Example: c 24 and n 100 need 264, so the side is 512, with 21 * 21 =
    // 441 slots.
    int side = 8;
    const int need = c * (static_cast<int>(sqrt(static_cast<double>(n))) + 1);
    while (side < need) side *= 2;
    width = height = side;
  }
  // Slots are capped at FONT_SLOT_MAX even when the texture has room for more.
  int slots = (width / c) * (height / c);
  if (slots > FONT_SLOT_MAX) slots = FONT_SLOT_MAX;
  record->cacheWidth = width;
  record->cacheHeight = height;
  record->cellsPerColumn = height / c;
  record->capacity = slots;
  const int antialias = (record->type & FONT_TYPE_ANTIALIAS) != 0;
  const ColorFormatRecord* format = GetColorFormatForTextureDesc(antialias, !antialias,
                                                                 record->textureBits == 32 ? 1 : 0, 0);
  // Edge types get a system-memory image twice the cache width.
  const int imageWidth = (record->type & FONT_TYPE_EDGE) ? width * 2 : width;
  if (format == nullptr || CreateBaseImageWithFormat(imageWidth, height, format, &record->cacheImage) < 0) {
    LogPrintf(LOG_CACHE_IMAGE_MEMORY);
    return -2;
  }
  memset(record->cacheImage.pixels, 0, static_cast<size_t>(record->cacheImage.pitch) * height);
  record->textureLost = 1;
  // On failure the image is released and its structure zeroed, so ReleaseFontHandleRecord, which
  // tests pixels, does not release it a second time.
  if (CreateFontCacheTexture(record->header.handle, async) == 0) return 0;
  ReleaseBaseImage(&record->cacheImage);
  memset(&record->cacheImage, 0, sizeof record->cacheImage);
  return -1;
}

// Cache geometry and memory; -1 on a failure (logged).
int SetUpGlyphCache(FontRecord* record, const FontCreateSettings* settings, int async) {
  const int c = record->cellSize;
  const int n = settings->cacheCharCount;
  // Remembers the first choice, because textureCache is cleared below when the first texture
  // fails.
  const int textureWanted = record->textureCache;
  if (textureWanted) {
    // A result of -2 (image memory) fails the whole font. A result of -1 (texture) is logged, and
    // the memory cache is built instead.
    const int texture = SetUpTextureGlyphCache(record, settings, async);
    if (texture == 0) return 0;
    if (texture == -2) return -1;
    LogPrintf(LOG_TEXTURE_CACHE_FAILED);
    record->textureCache = 0;
  }
  // Without a count, 0x50000 bytes' worth of cells are used, held to 20 up to FONT_SLOT_MAX.
  // Example: c 16 gives 327680 / 256 = 1280 slots, and c 200 gives 8, which is raised to 20.
  int slots = n != 0 ? n : 0x50000 / (c * c);
  if (slots < 20) slots = 20;
  if (slots > FONT_SLOT_MAX) slots = FONT_SLOT_MAX;
  record->capacity = slots;
  // The memory cache is a single column, one cell wide and slots cells high.
  record->cellsPerColumn = slots;
  record->cacheWidth = c;
  record->cacheHeight = slots * c;
  // Normal fonts use 1 bit per pixel and the other types 8. The pitch rounds up to whole bytes: c
  // 24 gives 3 bytes at 1 bit and 24 bytes at 8 bits.
  record->memBits = record->type == FONT_TYPE_NORMAL ? 1 : 8;
  record->memPitch = (c * record->memBits + 7) / 8;
  record->memCache = static_cast<uint8_t*>(MEM_ALLOC_ZEROED(static_cast<size_t>(record->memPitch) * slots * c));
  if (record->memCache == nullptr) {
    LogPrintf(LOG_CACHE_MEMORY);
    return -1;
  }
  if (!textureWanted) return 0;
  // Direct3D draws text only from a texture: with the memory cache in place
  // (and the first texture's memory given back) the texture is made again; a
  // font that cannot draw is refused.
  record->textureCache = 1;
  // On success the memory cache made just above is freed again, so the font ends with the texture
  // cache alone.
  if (SetUpTextureGlyphCache(record, settings, async) != 0) {
    LogPrintf(LOG_DRAW_SCREEN_FAILED);
    return -1;
  }
  MemFree(record->memCache);
  record->memCache = nullptr;
  record->memBits = record->memPitch = 0;
  return 0;
}

// The 8-bit top-down DIB section that fonts without outlines draw into.
int CreateNoOutlineDib(FontRecord* record) {
  const int c = record->cellSize;
  // One allocation holds the header followed by a 256-entry colour table.
  BITMAPINFO* info = static_cast<BITMAPINFO*>(MEM_ALLOC_ZEROED(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD)));
  if (info == nullptr) FatalErrorExit(FATAL_DIB_HEADER);
  info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info->bmiHeader.biWidth = c;
  // A negative height makes the DIB top-down, so row 0 is the top of the cell.
  info->bmiHeader.biHeight = -c;
  info->bmiHeader.biPlanes = 1;
  info->bmiHeader.biBitCount = 8;
  info->bmiHeader.biCompression = BI_RGB;
  info->bmiHeader.biSizeImage = static_cast<DWORD>(c * c);
  for (int i = 0; i < 256; i++) {
    info->bmiColors[i].rgbBlue = static_cast<BYTE>(i);
    info->bmiColors[i].rgbRed = static_cast<BYTE>(i);
  }
  HDC dc = CreateCompatibleDC(nullptr);
  void* bits = nullptr;
  record->dib = CreateDIBSection(dc, info, DIB_PAL_COLORS, &bits, nullptr, 0);
  // The memory DC is only needed for the CreateDIBSection call.
  if (dc != nullptr) DeleteDC(dc);
  MemFree(info);
  if (record->dib == nullptr) return -1;
  record->dibPixels = static_cast<uint8_t*>(bits);
  BITMAP object;
  // bmWidthBytes is the row stride, which is DWORD-aligned for a DIB. Because cellSize is a
  // multiple of 8, it equals c for these 8-bit rows.
  GetObjectA(record->dib, sizeof object, &object);
  record->dibPitch = object.bmWidthBytes;
  return 0;
}

// Runs on the loading worker. The fields are unpacked in exactly the order AllocateFontHandle
// packed them, and the two lists must change together.
int BuildFontDataASync(ASyncJob* job) {
  int offset = 0;
  FontCreateSettings settings;
  // The settings travel as raw bytes, packed with sizeof, so they are restored with memcpy.
  memcpy(&settings, UnpackASyncData(job->params, &offset), sizeof settings);
  const int handle = UnpackASyncInt(job->params, &offset);
  FontRequest font;
  font.name = UnpackASyncString(job->params, &offset);
  font.size = UnpackASyncInt(job->params, &offset);
  font.thickness = UnpackASyncInt(job->params, &offset);
  font.type = UnpackASyncInt(job->params, &offset);
  font.charSet = UnpackASyncInt(job->params, &offset);
  font.edgeSize = UnpackASyncInt(job->params, &offset);
  font.italic = UnpackASyncInt(job->params, &offset);
  const int result = BuildFontData(&settings, handle, font, 1);
  // The pending count is lowered before the deletion below, since deletion waits for a pending
  // build. A failed build leaves no handle behind, and the job itself always reports 0.
  SubHandleAsyncCount(handle);
  if (result != 0) DeleteHandle(handle);
  return 0;
}

}  // namespace

// Set at static initialisation: resets the module at exit (nothing once the
// graphics system is gone).
namespace {
void ResetFontModuleAtExit() { ResetFontModule(0); }
// The constructor of the instance below runs during this file's static initialisation, which
// registers the handler with atexit.
struct FontExitRegistration {
  FontExitRegistration() { atexit(ResetFontModuleAtExit); }
} FontExitRegistrationInstance;
}  // namespace

// BitCountTable[i] is the number of set bits in i, filled by InitializeFontModule. For example,
// [0xB5] is 5.
int BitCountTable[256];

// Any value outside 0 to 4, such as -1, maps to DEFAULT_CHARSET.
int FontCharSetToGdi(int charSet) {
  if (charSet < 0 || charSet > 4) return DEFAULT_CHARSET;
  return GDI_CHARSET_TABLE[charSet];
}

void GetFontCreateSettings(FontCreateSettings* settings) { *settings = CurrentCreateSettings; }

// A second call returns -1 and changes nothing. The default parameters are size 16, thickness 6,
// type 0, edge 1 and the current character set; ResetFontModule then makes the default font when
// graphics is up.
int InitializeFontModule() {
  if (ModuleInitialized) return -1;
  ModuleInitialized = 1;
  InitHandleType(HANDLETYPE_FONT, sizeof(FontRecord), FONT_HANDLE_MAX, InitFontHandleRecord, ReleaseFontHandleRecord,
                 "フォント");
  memset(&DefaultFont, 0, sizeof DefaultFont);
  DefaultFont.size = 16;
  DefaultFont.thickness = 6;
  DefaultFont.type = 0;
  DefaultFont.charSet = GetCharSet();
  DefaultFont.edgeSize = 1;
  for (int i = 0; i < 256; i++) {
    int bits = 0;
    for (int v = i; v != 0; v >>= 1) bits += v & 1;
    BitCountTable[i] = bits;
  }
  DefaultFontHandle = -1;
  ResetFontModule(0);
  return 0;
}

// ResetFontModule(1) deletes every font without rebuilding the default one. When graphics is down
// that call returns early, so the default handle is deleted here instead.
int TerminateFontModule() {
  if (!ModuleInitialized) return -1;
  ResetFontModule(1);
  if (DefaultFontHandle >= 0) DeleteHandle(DefaultFontHandle);
  DefaultFontHandle = -1;
  TermHandleType(HANDLETYPE_FONT);
  ModuleInitialized = 0;
  return 0;
}

int ResetFontModule(int end) {
  if (!IsGraphicsUp() || !ModuleInitialized) return -1;
  LogPrintf(LOG_RESET_START);
  LogIndentIn();
  // The face name is cleared, so with no live default font the rebuilt one uses the default face.
  // A live default's record values override DefaultFont; charSpacing is not carried over.
  DefaultFontSettings remembered = DefaultFont;
  remembered.faceName[0] = 0;
  const int hadDefault = IsFontHandleValid(DefaultFontHandle);
  if (hadDefault) {
    FontRecord* record = RecordOf(DefaultFontHandle);
    CopyStringLimited(remembered.faceName, record->faceName, sizeof remembered.faceName - 1);
    remembered.size = record->size;
    remembered.thickness = record->thickness;
    remembered.type = record->type;
    remembered.charSet = record->charSet;
    remembered.edgeSize = record->edgeSize;
    remembered.italic = record->italic;
  }
  // Every font handle is deleted, including those of the program, not only the default one.
  DeleteAllHandlesOfType(HANDLETYPE_FONT, nullptr);
  DefaultFontHandle = -1;
  if (!end) {
    FontCreateSettings settings;
    GetFontCreateSettings(&settings);
    FontRequest font;
    font.name = remembered.faceName;
    font.size = remembered.size, font.thickness = remembered.thickness, font.type = remembered.type;
    font.charSet = remembered.charSet, font.edgeSize = remembered.edgeSize, font.italic = remembered.italic;
    // Built synchronously as a new handle. A failure gives -1, which RegisterDefaultHandle just
    // stores.
    const int handle = AllocateFontHandle(&settings, font, -1, 0);
    RegisterDefaultHandle(handle);
  }
  LogIndentOut();
  LogPrintf(LOG_RESET_DONE);
  return 0;
}

int InitFontHandleRecord(HandleRecordHeader* header) {
  FontRecord* record = reinterpret_cast<FontRecord*>(header);
  // -1 marks "no graph"; the release callback deletes a graph only when its value is 0 or more.
  record->textureGraph = -1;
  record->edgeGraph = -1;
  return 0;
}

int ReleaseFontHandleRecord(HandleRecordHeader* header) {
  FontRecord* record = reinterpret_cast<FontRecord*>(header);
  if (record->font != nullptr) DeleteObject(record->font);
  record->font = nullptr;
  if (record->memCache != nullptr) MemFree(record->memCache);
  record->memCache = nullptr;
  if (record->textureGraph >= 0) {
    DeleteGraphicHandle(record->textureGraph);
    // The edge graph is checked only inside the texture-graph branch.
    if (record->edgeGraph >= 0) DeleteGraphicHandle(record->edgeGraph);
    record->textureGraph = record->edgeGraph = -1;
  }
  if (record->cacheImage.pixels != nullptr) ReleaseBaseImage(&record->cacheImage);
  if (record->dib != nullptr) DeleteObject(record->dib);
  record->dib = nullptr;
  record->dibPixels = nullptr;
  // The owner's flag is set to 1 when the font goes away; SetFontLostFlagPointer sets it back to
  // 0.
  if (record->lostFlag != nullptr) *record->lostFlag = 1;
  return 0;
}

int CreateFontToHandle(const char* faceName, int size, int thickness, int fontType, int charSet, int edgeSize,
                       int italic, int reuseHandle) {
  FontCreateSettings settings;
  GetFontCreateSettings(&settings);
  FontRequest font;
  font.name = faceName;
  font.size = size, font.thickness = thickness, font.type = fontType;
  font.charSet = charSet, font.edgeSize = edgeSize, font.italic = italic;
  // -1 as reuseHandle asks for a new handle. Whether the build is queued follows the current
  // asynchronous-loading state.
  return AllocateFontHandle(&settings, font, reuseHandle, IsASyncLoadEnabled());
}

int AllocateFontHandle(const FontCreateSettings* settings, const FontRequest& font, int handle, int async) {
  const char* name = font.name;
  if (!ModuleInitialized) return -1;
  // Creation waits while the application is inactive.
  if (!WinSys.active) WaitWhileInactive();
  handle = CreateHandle(HANDLETYPE_FONT, handle);
  if (handle == -1) return -1;
  if (async) {
    // The packing order must match the unpacking order in BuildFontDataASync.
    const int queued = QueueASyncJobForHandle(handle, BuildFontDataASync, [&](void* area, int* offset) {
      PackASyncData(area, offset, settings, sizeof *settings);
      PackASyncInt(area, offset, handle);
      PackASyncString(area, offset, name);
      PackASyncInt(area, offset, font.size);
      PackASyncInt(area, offset, font.thickness);
      PackASyncInt(area, offset, font.type);
      PackASyncInt(area, offset, font.charSet);
      PackASyncInt(area, offset, font.edgeSize);
      PackASyncInt(area, offset, font.italic);
    });
    // If the job cannot be queued, the new handle is deleted, so a failed call leaves no handle
    // behind.
    if (queued < 0) {
      DeleteHandle(handle);
      return -1;
    }
    return handle;
  }
  if (BuildFontData(settings, handle, font, 0) != 0) {
    DeleteHandle(handle);
    return -1;
  }
  return handle;
}

int BuildFontData(const FontCreateSettings* settings, int handle, const FontRequest& request, int async) {
  const char* name = request.name;
  int size = request.size, thickness = request.thickness, type = request.type, charSet = request.charSet;
  int edgeSize = request.edgeSize;
  const int italic = request.italic;
  if (WinSys.windowDestroyed) return -1;
  // -1 means the default for each field: type 0, size 16, thickness 6, edge 1 and the current
  // character set. An edgeSize above 1 adds the edge bit before the checks below.
  if (type == -1) type = 0;
  if (edgeSize > 1) type |= FONT_TYPE_EDGE;
  if (size == -1) size = 16;
  if (thickness == -1) thickness = 6;
  if (edgeSize == -1) edgeSize = 1;
  // Only when the caller left the character set to the default is a named face checked, and the
  // set reset to 0 when that face is missing.
  int autoCharSet = 0;
  if (charSet == -1) {
    charSet = GetCharSet();
    autoCharSet = 1;
  }
  // Accepted ranges: size 1 to 4096, edgeSize 0 to 64, thickness 0 to 10.
  if (!IsKnownType(type) || size < 1 || size > 4096 || edgeSize < 0 || edgeSize > 64 || thickness < 0 ||
      thickness > 10) {
    LogPrintf(LOG_BAD_FONT_ARGUMENT);
    return -1;
  }
  FontRecord* record = RecordOf(handle);
  if (record == nullptr) return -1;
  // At an 8-bit colour depth antialiasing is removed and only the edge bit is kept.
  if (GetColorBitDepth() == 8) type = DropAntialias(type);
  const int scale = SupersampleScale(type);
  record->thickness = thickness;
  record->italic = italic ? 1 : 0;
  record->size = size;
  record->type = type;
  record->edgeSize = edgeSize;
  record->charSpacing = 0;
  // The texture cache needs the hardware device layer, a Direct3D device, and noTextureCache left
  // at 0.
  record->textureCache = DeviceLayer.hardware && HasDirect3DDevice() && settings->noTextureCache == 0 ? 1 : 0;
  // 32-bit textures are used only for antialiased fonts with a texture cache, and only when
  // antialias16Bit is 0.
  record->textureBits = record->textureCache && (type & FONT_TYPE_ANTIALIAS) && settings->antialias16Bit == 0 ? 32 : 16;
  record->premultiplied = settings->premultiplied;
  record->faceName[0] = 0;
  if (name != nullptr) CopyStringLimited(record->faceName, name, FONT_FACE_SIZE - 1);
  if (name != nullptr && name[0] != 0 && autoCharSet && !FaceExists(name, charSet)) charSet = 0;

  // GDI font, metrics, and the taller font of the leading correction.
  const int baseHeight = scale * size;
  // Pass 0 makes the font at baseHeight. If it has leading, pass 1 makes a taller font whose body
  // is baseHeight. Example: baseHeight 16 with tmHeight 16 and leading 2 gives 16 / 0.875 = 18.28,
  // so extra is 2, and addedHeight is (tmHeight of the height-18 font - 16) / scale.
  int extra = 0;
  HFONT font = nullptr;
  HDC dc = nullptr;
  TEXTMETRICA metrics;
  int firstHeight = 0;
  wchar_t wideName[LF_FACESIZE];
  FaceNameToWide(name, wideName);
  for (int pass = 0; pass < 2; pass++) {
    font = CreateFontWithFallBacks(baseHeight + extra, thickness, italic, FontCharSetToGdi(charSet), wideName);
    // On failure nothing has been stored in the record yet; the caller deletes the handle.
    if (font == nullptr) return -1;
    dc = CreateCompatibleDC(nullptr);
    if (dc == nullptr) {
      LogPrintf(LOG_DC_FAILED);
      DeleteObject(font);
      return -1;
    }
    HGDIOBJ old = SelectObject(dc, font);
    // The metrics of whichever font is kept stay in `metrics` after the loop and give the cell
    // size below.
    GetTextMetricsA(dc, &metrics);
    // GDI gives the nearest face it has when the one asked for is missing.
    if (pass == 0) {
      const wchar_t* wanted = wideName[0] != 0 ? wideName : DEFAULT_FACE;
      wchar_t got[LF_FACESIZE];
      if (GetTextFaceW(dc, LF_FACESIZE, got) > 0 && lstrcmpiW(got, wanted) != 0)
        LogPrintfWide(LOG_FACE_REPLACED, wanted, got);
    }
    // Both exits keep the DC and the font alive for the outline probe below.
    if (pass == 1) {
      record->addedHeight = (metrics.tmHeight - firstHeight) / scale;
      SelectObject(dc, old);
      break;
    }
    const int leading = metrics.tmInternalLeading + metrics.tmExternalLeading;
    if (leading < 1 || metrics.tmHeight <= leading) {
      record->addedHeight = 0;
      SelectObject(dc, old);
      break;
    }
    firstHeight = metrics.tmHeight;
    extra = static_cast<int>(static_cast<float>(baseHeight / (1.0 - static_cast<double>(leading) / metrics.tmHeight))) -
            baseHeight;
    // The pass-0 objects are freed before the taller font is made.
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(font);
  }

  // Cell and character box.
  const int edge2 = (type & FONT_TYPE_EDGE) ? 2 * edgeSize : 0;
  // The width is the widest character in output pixels, plus 4, plus twice the edge, rounded up to
  // 8. The height is plus 1, made even. The cell is the larger of the two, a multiple of 8.
  // Example: width 16 gives 24 and height 18 gives 20, so the cell is 24.
  int cellWidth = metrics.tmMaxCharWidth / scale + 4 + edge2;
  cellWidth = (cellWidth + 7) & ~7;
  int charHeight = metrics.tmHeight / scale + 1 + edge2;
  if (charHeight & 1) charHeight++;
  record->charHeight = charHeight;
  record->cellSize = cellWidth > charHeight ? cellWidth : charHeight;
  record->cellSize = (record->cellSize + 7) & ~7;

  // Outline probe.
  HGDIOBJ old = SelectObject(dc, font);
  GLYPHMETRICS glyph;
  const MAT2 identity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};
  // A zero-size GGO_BITMAP query for a space fails with GDI_ERROR when the font has no outlines.
  // Such a font is held to 16-bit textures, loses antialiasing and draws through a DIB.
  record->noOutline = GetGlyphOutlineA(dc, ' ', GGO_BITMAP, &glyph, 0, nullptr, &identity) == GDI_ERROR ? 1 : 0;
  if (record->noOutline) record->textureBits = 16;
  SelectObject(dc, old);
  DeleteDC(dc);
  // A reused record's previous GDI font is deleted before the new one is stored.
  if (record->font != nullptr) DeleteObject(record->font);
  record->font = font;
  if (record->noOutline) record->type = type = DropAntialias(type);

  if (SetUpGlyphCache(record, settings, async) < 0) return -1;
  if (record->noOutline && CreateNoOutlineDib(record) < 0) return -1;
  ResetGlyphCache(handle, 1);
  // Cleared for every build; RecreateAllFontHandles attaches the owner's flag again afterwards.
  record->lostFlag = nullptr;
  // Stores the resolved character set, possibly 0 after the fall-back, so a later re-creation asks
  // for the same set.
  record->charSet = charSet;
  return 0;
}

int SetFontLostFlagPointer(int handle, int* flag) {
  FontRecord* record = GetFontRecord(handle);
  if (record == nullptr) return -1;
  record->lostFlag = flag;
  // Setting a flag resets it to 0; the release callback later sets it to 1.
  if (flag != nullptr) *flag = 0;
  return 0;
}

int SetFontCharSpacing(int spacing, int handle) {
  FontRecord* record = GetFontRecord(handle);
  if (record == nullptr) return -1;
  // No range check is made here; each build resets the spacing to 0.
  record->charSpacing = spacing;
  return 0;
}

int GetFontHandleInfo(char* name, int* size, int* thickness, int handle) {
  FontRecord* record = GetFontRecord(handle);
  if (record == nullptr) return -1;
  // The name buffer must hold up to FONT_FACE_SIZE bytes, since the face is copied without a
  // limit.
  if (name != nullptr) CopyString(name, record->faceName);
  if (size != nullptr) *size = record->size;
  if (thickness != nullptr) *thickness = record->thickness;
  return 0;
}

int GetFontHandleSize(int handle) {
  FontRecord* record = GetFontRecord(handle);
  // -1 for a missing handle or one still loading.
  return record != nullptr ? record->size : -1;
}

int IsFontHandleValid(int handle) { return GetFontRecord(handle) != nullptr ? 1 : 0; }

int GetDefaultFontHandle() { return DefaultFontHandle; }

// Returns null for a negative handle, a module that is not started, a missing record, or a record
// whose asynchronous build is pending. A font being loaded is therefore invisible to public calls
// until it is built.
FontRecord* GetFontRecord(int handle) {
  if (handle < 0 || !ModuleInitialized) return nullptr;
  FontRecord* record = RecordOf(handle);
  if (record == nullptr || record->header.asyncLoadCount != 0) return nullptr;
  return record;
}

int SetDefaultFontNameSizeThickness(const char* name, int size, int thickness) {
  if (!IsGraphicsUp()) return -1;
  DefaultFont.faceName[0] = 0;
  if (name != nullptr) CopyStringLimited(DefaultFont.faceName, name, sizeof DefaultFont.faceName - 1);
  // Only the face, size and thickness change; the type, character set, edge, italic and spacing
  // stay as they were.
  DefaultFont.size = size == -1 ? 16 : size;
  DefaultFont.thickness = thickness == -1 ? 6 : thickness;
  return RefreshDefaultFont();
}

int RefreshDefaultFont() {
  FontRecord* record = GetFontRecord(DefaultFontHandle);
  // Nothing is rebuilt when the live record matches every field; charSpacing is not compared.
  if (record != nullptr && strcmp(record->faceName, DefaultFont.faceName) == 0 && record->type == DefaultFont.type &&
      record->size == DefaultFont.size && record->thickness == DefaultFont.thickness &&
      record->charSet == DefaultFont.charSet && record->edgeSize == DefaultFont.edgeSize &&
      record->italic == DefaultFont.italic)
    return 0;
  if (DefaultFontHandle >= 0) DeleteHandle(DefaultFontHandle);
  DefaultFontHandle = -1;
  FontCreateSettings settings;
  GetFontCreateSettings(&settings);
  FontRequest font;
  font.name = DefaultFont.faceName;
  font.size = DefaultFont.size, font.thickness = DefaultFont.thickness, font.type = DefaultFont.type;
  font.charSet = DefaultFont.charSet;
  // The edge size is passed only for edge types. Otherwise -1 becomes 1, and a stored edge size
  // above 1 cannot turn a plain type into an edge type.
  font.edgeSize = (DefaultFont.type & FONT_TYPE_EDGE) ? DefaultFont.edgeSize : -1;
  font.italic = DefaultFont.italic;
  const int handle = AllocateFontHandle(&settings, font, -1, 0);
  RegisterDefaultHandle(handle);
  if (handle >= 0) SetFontCharSpacing(DefaultFont.charSpacing, handle);
  // Returns 0 even when the new default font could not be made.
  return 0;
}

int RecreateAllFontHandles() {
  HandleManager& manager = HandleManagers[HANDLETYPE_FONT];
  if (!manager.initialized) return -1;
  const int last = manager.highestSlot;
  // Walks the used slot range; records whose build is still pending are skipped.
  for (int slot = manager.lowestSlot; slot <= last && slot < manager.maxCount; slot++) {
    FontRecord* record = reinterpret_cast<FontRecord*>(manager.slots[slot]);
    if (record == nullptr || record->header.asyncLoadCount != 0) continue;
    const int handle = record->header.handle;
    // The record's values are copied first because DeleteHandle releases the record.
    char face[FONT_FACE_SIZE];
    CopyString(face, record->faceName);
    const int charSet = record->charSet, edgeSize = record->edgeSize, size = record->size;
    const int thickness = record->thickness, type = record->type, italic = record->italic;
    const int spacing = record->charSpacing;
    const int wasDefault = handle == DefaultFontHandle;
    int* ownerFlag = record->lostFlag;
    DeleteHandle(handle);
    if (!WinSys.active) WaitWhileInactive();
    // The font is rebuilt under the same handle number; if that number cannot be taken again, the
    // font is dropped.
    if (CreateHandle(HANDLETYPE_FONT, handle) != handle) continue;
    FontCreateSettings settings;
    GetFontCreateSettings(&settings);
    FontRequest font;
    font.name = face;
    font.size = size, font.thickness = thickness, font.type = type;
    font.charSet = charSet, font.edgeSize = edgeSize, font.italic = italic;
    if (BuildFontData(&settings, handle, font, 0) != 0) {
      DeleteHandle(handle);
      continue;
    }
    SetFontCharSpacing(spacing, handle);
    // The default font keeps its place (its delete flag was cleared), and an
    // owner that watches its font keeps the same handle instead of making
    // another one beside it.
    if (wasDefault) RegisterDefaultHandle(handle);
    if (ownerFlag != nullptr) SetFontLostFlagPointer(handle, ownerFlag);
  }
  return 0;
}

int EnumFontFaces(char* buffer, int maxCount, const char* faceName, int charSet) {
  // The enumeration stops only at a non-zero maximum: a buffer without room
  // would be written without bound.
  if (buffer != nullptr && maxCount <= 0) {
    LogPrintf(LOG_BAD_ENUM_COUNT, maxCount);
    return -1;
  }
  LOGFONTW logFont;
  memset(&logFont, 0, sizeof logFont);
  FaceNameToWide(faceName, logFont.lfFaceName);
  // A negative character set asks for every set.
  logFont.lfCharSet = static_cast<BYTE>(charSet < 0 ? DEFAULT_CHARSET : FontCharSetToGdi(charSet));
  logFont.lfPitchAndFamily = 0;
  char* temporary = nullptr;
  EnumFaceState state = {buffer, 0, buffer != nullptr ? maxCount : 0};
  // Without a buffer only the count is wanted; it is gathered in a scratch area of 4096 entries,
  // which caps the count at 4096.
  if (buffer == nullptr) {
    temporary = static_cast<char*>(MEM_ALLOC(4096 * FONT_ENUM_ENTRY_SIZE));
    if (temporary == nullptr) return -1;
    state.buffer = temporary;
    state.max = 4096;
  }
  HDC dc = GetDC(nullptr);
  EnumFontFamiliesExW(dc, &logFont, reinterpret_cast<FONTENUMPROCW>(EnumFontFaceCallback),
                      reinterpret_cast<LPARAM>(&state), 0);
  ReleaseDC(nullptr, dc);
  if (temporary != nullptr) MemFree(temporary);
  // The number of distinct names found, no more than the limit.
  return state.count;
}
