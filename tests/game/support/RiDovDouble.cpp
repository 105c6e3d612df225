/*
 * Backs every library function with a recording double that shares one state object. Each function
 * first calls Log, which always bumps the total and chains its name and arguments into the running
 * digest, and only then, if its name passes the keep filter, appends formatted text to the log.
 * The function's result then comes from Result: a queued script value first, then a per-name
 * default, then its own fallback. Loaders hand out handles from counters in that state, so handle
 * values depend on how many loads happened since Reset, which replaces the whole state.
 */
#include "RiDovDouble.h"

#include <stdio.h>
#include <string.h>

#include <charconv>
#include <deque>
#include <functional>
#include <map>
#include <string_view>

#include "RiDov.h"

namespace ridov_double {
namespace {

// The standard 64-bit FNV-1a offset basis and prime; the digest starts from the basis after every
// Reset.
const uint64_t FNV_OFFSET = 1469598103934665603ull;
const uint64_t FNV_PRIME = 1099511628211ull;

struct State {
  std::vector<std::string> calls;
  // Looked up by string_view, without building a std::string; a queue is
  // dropped once empty, so a run whose scripts are used up skips the lookup.
  std::map<std::string, std::deque<int>, std::less<>> scripts;
  std::map<std::string, int, std::less<>> defaults;
  std::vector<std::string> kept;  // empty: every call
  // Counts every Log and Record call whether or not the filter keeps its text, so filtered runs
  // still report their full call count.
  long long total = 0;
  // Chained from call to call rather than reset per call, which is why swapping two calls changes
  // the final value.
  uint64_t digest = FNV_OFFSET;
  unsigned int clock = 0;
  int padState = 0;
  // Consumed front first by GetPadState before padState is consulted.
  std::deque<int> padScript;
  unsigned char keys[256] = {};
  int colorBits = 32;
  // These counters make loader handles unique and predictable: the n-th font since Reset is
  // 0x20000000 + n.
  int fontCount = 0;
  int soundCount = 0;
  int imageLoadCount = 0;
};

State state;  // used from main on, never from static constructors
State& S() { return state; }

// FNV-1a over 32-bit words, then the bytes left over.
struct Digest {
  // Seeded by the caller from S().digest and written back after folding, so the state only changes
  // once a call is fully hashed.
  uint64_t h;
  void Add(const void* bytes, size_t size) {
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    // Words are read with memcpy, so unaligned text is fine; the word's value follows host byte
    // order, so digests match only between hosts of the same order.
    for (; size >= 4; size -= 4, p += 4) {
      uint32_t word;
      memcpy(&word, p, 4);
      h = (h ^ word) * FNV_PRIME;
    }
    for (; size > 0; --size) h = (h ^ *p++) * FNV_PRIME;
  }
};

// A function's name fixes its argument types, so numbers go in bare.
void Fold(Digest* d, int v) { d->Add(&v, sizeof v); }
void Fold(Digest* d, unsigned int v) { d->Add(&v, sizeof v); }
void Fold(Digest* d, float v) { d->Add(&v, sizeof v); }
void Fold(Digest* d, double v) { d->Add(&v, sizeof v); }
// The tag byte keeps null apart from any text, and hashing the terminator keeps "ab","c" apart
// from "a","bc".
void Fold(Digest* d, const char* s) {
  if (s == nullptr) return d->Add("n", 1);
  d->Add("s", 1);
  d->Add(s, strlen(s) + 1);
}
// Only null or not goes in, so two different buffers give the same digest.
void Fold(Digest* d, const void* p) { d->Add(p != nullptr ? "p" : "n", 1); }

// Requires an exact length match, so keeping "DrawImageRotated" does not also keep
// "DrawImageRotatedAbout".
bool Kept(const char* name, size_t length) {
  const std::vector<std::string>& kept = S().kept;
  if (kept.empty()) return true;
  for (const std::string& k : kept)
    if (k.size() == length && memcmp(k.data(), name, length) == 0) return true;
  return false;
}

// Sixteen chars hold any int, the longest being eleven chars with the sign.
void Arg(std::string* out, int v) {
  char text[16];
  *out += std::string_view(text, std::to_chars(text, text + sizeof text, v).ptr - text);
}
// Unsigned values are colour words and print as hex, e.g. 0xFFFFFFFF.
void Arg(std::string* out, unsigned int v) { *out += Hex(v); }
// Uses %.6g, so an angle of 0.5 + 1e-9 still prints "0.5" although its bits differ in the digest.
void Arg(std::string* out, float v) { *out += Num(v); }
void Arg(std::string* out, double v) { *out += Num(v); }
void Arg(std::string* out, const char* s) {
  if (s == nullptr) {
    *out += "null";
    return;
  }
  *out += '"';
  *out += s;
  *out += '"';
}
void Arg(std::string* out, const void* p) { *out += p != nullptr ? "ptr" : "null"; }

// Ends the recursion once no arguments remain.
void Join(std::string*, bool) {}
template <typename T, typename... Rest>
void Join(std::string* out, bool first, T arg, Rest... rest) {
  if (!first) *out += ',';
  Arg(out, arg);
  Join(out, false, rest...);
}

// Taking the name as an array reference gives its size N, which counts the terminator; the printed
// name uses N - 1 chars.
template <size_t N, typename... Args>
void Log(const char (&name)[N], Args... args) {
  const size_t length = N - 1;
  // The count and digest are updated before the filter check, so KeepOnlyCallsOf never changes
  // them.
  ++S().total;
  Digest digest{S().digest};
  // Hashing N bytes includes the terminator, separating the name from the first argument's bytes.
  digest.Add(name, N);
  (Fold(&digest, args), ...);
  S().digest = digest.h;
  if (!Kept(name, length)) return;
  std::string line;
  line.reserve(64);
  line.append(name, length);
  line += '(';
  Join(&line, true, args...);
  line += ')';
  S().calls.push_back(std::move(line));
}

// Skips the map lookup when no scripts remain, and erases a queue once used up so later calls fall
// through to the defaults.
bool TakeScripted(std::string_view name, int* result) {
  auto& scripts = S().scripts;
  if (scripts.empty()) return false;
  auto it = scripts.find(name);
  if (it == scripts.end()) return false;
  *result = it->second.front();
  it->second.pop_front();
  if (it->second.empty()) scripts.erase(it);
  return true;
}

// Lookup order is script, then default, then fallback; the fallback is computed by the caller
// beforehand, so any counter it bumps advances even when a script answers.
int ResultOf(std::string_view name, int fallback) {
  int result;
  if (TakeScripted(name, &result)) return result;
  const auto& defaults = S().defaults;
  if (defaults.empty()) return fallback;
  auto it = defaults.find(name);
  return it != defaults.end() ? it->second : fallback;
}

template <size_t N>
int Result(const char (&name)[N], int fallback) {
  return ResultOf(std::string_view(name, N - 1), fallback);
}

}  // namespace

// Assigning a fresh State also empties the keep list, so every call is logged again.
void Reset() { S() = State(); }
const std::vector<std::string>& Calls() { return S().calls; }
void ClearCalls() { S().calls.clear(); }

// Matches the name followed by "(", so "DrawImageAt" does not pick up "DrawImageAtX(...)" lines.
std::vector<std::string> CallsOf(const std::string& name) {
  std::vector<std::string> out;
  for (const std::string& c : S().calls)
    if (c.compare(0, name.size() + 1, name + "(") == 0) out.push_back(c);
  return out;
}

int CountOf(const std::string& name) { return static_cast<int>(CallsOf(name).size()); }

// Record lines are hashed with an "r" tag and their terminated text; the filter judges them by the
// text before the first "(", or by the whole line if there is none.
void Record(const std::string& line) {
  ++S().total;
  Digest digest{S().digest};
  digest.Add("r", 1);
  digest.Add(line.c_str(), line.size() + 1);
  S().digest = digest.h;
  const size_t name = line.find('(');
  if (Kept(line.c_str(), name != std::string::npos ? name : line.size())) S().calls.push_back(line);
}

// Replaces any earlier list; an empty list makes Kept accept everything.
void KeepOnlyCallsOf(std::initializer_list<const char*> names) { S().kept.assign(names.begin(), names.end()); }
long long CallTotal() { return S().total; }
uint64_t CallDigest() { return S().digest; }

// Appends to any results still queued for the name rather than replacing them.
void QueueResults(const std::string& name, std::initializer_list<int> results) {
  for (int r : results) S().scripts[name].push_back(r);
}

void SetDefaultResult(const std::string& name, int result) { S().defaults[name] = result; }

// Masks to 31 bits, so AdvanceClock wraps: 0x7FFFFFF0 plus 0x20 gives 0x10.
void SetClock(unsigned int milliseconds) { S().clock = milliseconds & 0x7fffffffu; }
void AdvanceClock(unsigned int milliseconds) { SetClock(S().clock + milliseconds); }
unsigned int Clock() { return S().clock; }

// Goes through Record, so sleeps count in the digest and are filtered under the name "Sleep".
void FakeSleep(unsigned int milliseconds) {
  Record("Sleep(" + std::to_string(milliseconds) + ")");
  AdvanceClock(milliseconds);
}

void SetPadState(int state) { S().padState = state; }
void QueuePadStates(std::initializer_list<int> states) {
  for (int s : states) S().padScript.push_back(s);
}
// The key code is masked to 0..255, matching the 256-entry table.
void SetKeyDown(int keyCode, bool down) { S().keys[keyCode & 0xFF] = down ? 1 : 0; }
void SetColorBits(int bits) { S().colorBits = bits; }

std::string Num(double value) {
  char text[64];
  snprintf(text, sizeof text, "%.6g", value);
  return text;
}

std::string Hex(unsigned int value) {
  char text[16];
  snprintf(text, sizeof text, "0x%X", value);
  return text;
}

}  // namespace ridov_double

using namespace ridov_double;

int LibraryStartUp() {
  Log("LibraryStartUp");
  return Result("LibraryStartUp", 0);
}

int LibraryShutDown() {
  Log("LibraryShutDown");
  return Result("LibraryShutDown", 0);
}

int PumpWindowMessages() {
  Log("PumpWindowMessages");
  return Result("PumpWindowMessages", 0);
}

int SetTitleText(const char* text) {
  Log("SetTitleText", text);
  return Result("SetTitleText", 0);
}

int ChangeWindowMode(int windowed) {
  Log("ChangeWindowMode", windowed);
  return Result("ChangeWindowMode", 0);
}

int SetAlwaysRunFlag(int flag) {
  Log("SetAlwaysRunFlag", flag);
  return Result("SetAlwaysRunFlag", 0);
}

int SetScreenMode(int width, int height, int colorBits, int refreshRate) {
  Log("SetScreenMode", width, height, colorBits, refreshRate);
  return Result("SetScreenMode", 0);
}

int PresentBackBuffer() {
  Log("PresentBackBuffer");
  return Result("PresentBackBuffer", 0);
}

int SetLogFileEnabled(int enabled) {
  Log("SetLogFileEnabled", enabled);
  return Result("SetLogFileEnabled", 0);
}

// Defaults to the fake clock; a scripted value or default result overrides it.
int GetMillisecondCount(int ignored) {
  Log("GetMillisecondCount", ignored);
  return Result("GetMillisecondCount", static_cast<int>(Clock()));
}

// The buffer must hold 256 chars; it is filled only when the result is 0 and the pointer is not
// null.
int GetAllKeyStates(char* keyStates) {
  Log("GetAllKeyStates", static_cast<const void*>(keyStates));
  int result = Result("GetAllKeyStates", 0);
  if (result == 0 && keyStates != nullptr)
    for (int i = 0; i < 256; ++i) keyStates[i] = static_cast<char>(S().keys[i]);
  return result;
}

// Takes no scripted or default results; queued pad states come first, then the held state.
int GetPadState(int inputType) {
  Log("GetPadState", inputType);
  if (!S().padScript.empty()) {
    int state = S().padScript.front();
    S().padScript.pop_front();
    return state;
  }
  return S().padState;
}

int SetDrawTarget(int target) {
  Log("SetDrawTarget", target);
  return Result("SetDrawTarget", 0);
}

int SetBlendMode(int mode, int parameter) {
  Log("SetBlendMode", mode, parameter);
  return Result("SetBlendMode", 0);
}

int SetDrawTint(int red, int green, int blue) {
  Log("SetDrawTint", red, green, blue);
  return Result("SetDrawTint", 0);
}

int SetSamplingMode(int mode) {
  Log("SetSamplingMode", mode);
  return Result("SetSamplingMode", 0);
}

int SetClipRect(int left, int top, int right, int bottom) {
  Log("SetClipRect", left, top, right, bottom);
  return Result("SetClipRect", 0);
}

// Returns no scripted result and always packs the colour. For (255,128,0) at 16 bits: 31<<11 |
// 32<<5 | 0 = 0xFC00; at 32 bits: 0xFFFF8000.
unsigned int MakeColorValue(int red, int green, int blue) {
  Log("MakeColorValue", red, green, blue);
  unsigned int r = red & 0xFF, g = green & 0xFF, b = blue & 0xFF;
  if (S().colorBits == 16) return (r >> 3) << 11 | (g >> 2) << 5 | (b >> 3);
  return 0xFF000000u | r << 16 | g << 8 | b;
}

// A scripted or default non-zero result here is what the stage test uses, via a default of -1, to
// end the game loop.
int ClearDrawTarget(const tagRECT* rect) {
  Log("ClearDrawTarget", static_cast<const void*>(rect));
  return Result("ClearDrawTarget", 0);
}

int DrawImageAt(int x, int y, int graphic, int transparent) {
  Log("DrawImageAt", x, y, graphic, transparent);
  return Result("DrawImageAt", 0);
}

int DrawImageRotated(float x, float y, double scale, double angle, int graphic, int transparent, int turn) {
  Log("DrawImageRotated", x, y, scale, angle, graphic, transparent, turn);
  return Result("DrawImageRotated", 0);
}

int DrawImageRotatedAbout(int x, int y, int centerX, int centerY, double scale, double angle, int graphic,
                          int transparent, int turn) {
  Log("DrawImageRotatedAbout", x, y, centerX, centerY, scale, angle, graphic, transparent, turn);
  return Result("DrawImageRotatedAbout", 0);
}

int DrawImageRotatedScaledXY(int x, int y, int centerX, int centerY, double scaleX, double scaleY, double angle,
                             int graphic, int transparent, int turn) {
  Log("DrawImageRotatedScaledXY", x, y, centerX, centerY, scaleX, scaleY, angle, graphic, transparent, turn);
  return Result("DrawImageRotatedScaledXY", 0);
}

int DrawImageQuad(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, int graphic,
                  int transparent) {
  Log("DrawImageQuad", x1, y1, x2, y2, x3, y3, x4, y4, graphic, transparent);
  return Result("DrawImageQuad", 0);
}

int DrawRectShape(int x1, int y1, int x2, int y2, unsigned int color, int fill) {
  Log("DrawRectShape", x1, y1, x2, y2, color, fill);
  return Result("DrawRectShape", 0);
}

int DrawCircleShape(int x, int y, int radius, unsigned int color, int fill, int thickness) {
  Log("DrawCircleShape", x, y, radius, color, fill, thickness);
  return Result("DrawCircleShape", 0);
}

int DrawTriangleShape(int x1, int y1, int x2, int y2, int x3, int y3, unsigned int color, int fill) {
  Log("DrawTriangleShape", x1, y1, x2, y2, x3, y3, color, fill);
  return Result("DrawTriangleShape", 0);
}

// The handles pointer is not logged, and the load counter advances even on failure. On the second
// load with count 3 the handles are 2000, 2001 and 2002; the array must hold count ints.
int LoadImageDivided(const char* file, int count, int across, int down, int tileWidth, int tileHeight, int* handles,
                     int transparent) {
  Log("LoadImageDivided", file, count, across, down, tileWidth, tileHeight, transparent);
  int result = Result("LoadImageDivided", 0);
  int load = ++S().imageLoadCount;
  if (result == 0 && handles != nullptr)
    for (int i = 0; i < count; ++i) handles[i] = load * 1000 + i;
  return result;
}

// Shares its counter with LoadImageDivided, so the first load of either kind yields 1000.
int LoadImageGraph(const char* file) {
  Log("LoadImageGraph", file);
  return Result("LoadImageGraph", ++S().imageLoadCount * 1000);
}

int PlayMovieGraph(int graphic, int playType) {
  Log("PlayMovieGraph", graphic, playType);
  return Result("PlayMovieGraph", 0);
}

int PauseMovieGraph(int graphic) {
  Log("PauseMovieGraph", graphic);
  return Result("PauseMovieGraph", 0);
}

int CreateFontToHandle(const char* faceName, int size, int thickness, int fontType, int charSet, int edgeSize,
                       int italic, int reuseHandle) {
  Log("CreateFontToHandle", faceName, size, thickness, fontType, charSet, edgeSize, italic, reuseHandle);
  return Result("CreateFontToHandle", 0x20000000 + ++S().fontCount);
}

int DrawTextWithFont(int x, int y, const char* text, unsigned int color, int font, unsigned int edgeColor,
                     int vertical) {
  Log("DrawTextWithFont", x, y, text, color, font, edgeColor, vertical);
  return Result("DrawTextWithFont", 0);
}

int MeasureTextWidth(const char* text, int length, int font, int vertical) {
  Log("MeasureTextWidth", text, length, font, vertical);
  return Result("MeasureTextWidth", 0);
}

// The n-th sound since Reset gets 0x0C000000 + n unless a script or default says otherwise.
int LoadSoundFile(const char* file, int bufferCount, int sharedStreamHandle) {
  Log("LoadSoundFile", file, bufferCount, sharedStreamHandle);
  return Result("LoadSoundFile", 0x0C000000 + ++S().soundCount);
}

int PlaySoundHandle(int sound, int playType, int fromTop) {
  Log("PlaySoundHandle", sound, playType, fromTop);
  return Result("PlaySoundHandle", 0);
}

int StopSoundHandle(int sound) {
  Log("StopSoundHandle", sound);
  return Result("StopSoundHandle", 0);
}

int OpenReadFile(const char* path, int asyncRead) {
  Log("OpenReadFile", path, asyncRead);
  return Result("OpenReadFile", 0);
}

// Defaults to -1, so a read loop stops at once unless results are queued for it.
int ReadFileChar(int file) {
  Log("ReadFileChar", file);
  return Result("ReadFileChar", -1);
}

int CloseReadFile(int file) {
  Log("CloseReadFile", file);
  return Result("CloseReadFile", 0);
}
