// Character and IME input: the 1025-byte character ring and GetInputChar,
// the IME messages (composition, result, cursor, clauses, attributes,
// candidate list, open status and its restart after activation), and the
// 256 key-input records with their one-line editor (cursor, selection,
// clipboard, numeric / single-byte / double-byte filters).
// Threads: main thread only (window procedure and message pump); the open
// status notification pumps messages itself and guards against re-entry.
// Platform: Imm32 and WINNLSEnableIME through the system library table,
// DefWindowProcA, the clipboard helpers of the window module.
#include "RaRezezOruror.h"

#include <stdio.h>
#include <string.h>

#include "RaRadaraInput.h"
#include "RaRadara.h"
#include "RaRadaraLog.h"
#include "RaRadaraServices.h"
#include "RaRadaraSysInfo.h"
#include "RaRadaraSystem.h"
#include "VeRavoroString.h"
#include "ZiDezaru.h"

namespace {

// Log texts.
const char LOG_CHAR_BUFFER_STARTING[] = "文字コードバッファの初期化を行います... ";
const char LOG_CHAR_BUFFER_STARTED[] = "完了しました";
const char LOG_STEP_RESULT[] = "%s%s";  // a step and how it ended, on one line
const char LOG_NO_MEMORY_FOR_CANDIDATES[] =
    "漢字変換候補を保存するメモリの確保に失敗しました( 確保しようとしたサイズ %d バイト )";
const char LOG_CANDIDATES_NOT_READ[] = "漢字変換候補の取得に失敗しました  BufSize:%d";
const char LOG_BAD_MAX_LENGTH[] = "キー入力の最大文字数が不正です( %d )";
const char LOG_NO_FREE_KEY_INPUT[] = "キー入力ハンドルの数が上限に達しています";
const char LOG_NO_MEMORY_FOR_KEY_INPUT[] = "キー入力バッファの確保に失敗しました";

}  // namespace

// All character and key-input state lives in this one block: the character ring and its indices,
// the IME composition and candidate data, the key-input records and the active handle.
// SetupCharInputBuffer zeroes all of it except imeEnabled and keepIme.
CharInputStateBlock CharInput;

// Pairs of virtual key and control code, ended by a lone 0. TranslateControlKey searches it by key
// and IsControlKeyCode by code. A new pair must go before the 0, and neither member of a pair can
// itself be 0, since 0 ends the walk.
const unsigned char CONTROL_KEY_TABLE[] = {
    VK_DELETE, CTRL_CODE_DELETE, VK_LEFT, CTRL_CODE_LEFT, VK_RIGHT, CTRL_CODE_RIGHT, VK_UP,    CTRL_CODE_UP,
    VK_DOWN,   CTRL_CODE_DOWN,   VK_HOME, CTRL_CODE_HOME, VK_END,   CTRL_CODE_END,   VK_PRIOR, CTRL_CODE_PRIOR,
    VK_NEXT,   CTRL_CODE_NEXT,   0,
};

namespace {

// Reads Shift from either shift key; this is the default value of KeyInputShiftSource.
int ShiftFromKeys() { return (IsKeyDown(DIK_LSHIFT) || IsKeyDown(DIK_RSHIFT)) ? 1 : 0; }

}  // namespace

// Every Shift test in the editor (cursor moves and Shift+Delete) goes through this pointer, so
// replacing it changes how selections are extended everywhere at once.
int (*KeyInputShiftSource)() = ShiftFromKeys;

// Returns the control code paired with a virtual key, or 0 when the key has no pair; for example,
// VK_LEFT gives CTRL_CODE_LEFT.
int TranslateControlKey(int virtualKey) {
  for (const unsigned char* p = CONTROL_KEY_TABLE; p[0] != 0; p += 2)
    if (p[0] == virtualKey) return p[1];
  return 0;
}

namespace {

// Reverse lookup on the second member of each pair: 1 when the byte is one of the control codes,
// else 0.
int IsControlKeyCode(unsigned char code) {
  for (const unsigned char* p = CONTROL_KEY_TABLE; p[0] != 0; p += 2)
    if (p[1] == code) return 1;
  return 0;
}

// Tests for a lead byte under whatever character set GetCharSet returns at the moment of the call.
int IsLead(unsigned char byte) { return IsLeadByte(byte, GetCharSet()); }

}  // namespace

// Character ring.

int SetupCharInputBuffer() {
  // imeEnabled and keepIme are kept across the reset, so restarting the ring does not change the
  // IME state the program asked for. Bytes still waiting in the ring are dropped.
  int enabled = CharInput.imeEnabled;
  int keep = CharInput.keepIme;
  memset(&CharInput, 0, sizeof(CharInput));
  CharInput.imeEnabled = enabled;
  CharInput.keepIme = keep;
  // -1 means no key-input record is active; ProcessKeyInputHandles then reads no characters.
  CharInput.activeHandle = -1;
  LogPrintf(LOG_STEP_RESULT, LOG_CHAR_BUFFER_STARTING, LOG_CHAR_BUFFER_STARTED);
  return 0;
}

namespace {

// Advances a ring index with wrap-around: with a ring size of N, index N-1 goes to 0.
int NextRingIndex(int index) { return index + 1 >= CHAR_RING_SIZE ? 0 : index + 1; }

}  // namespace

// One slot always stays empty, so that full and empty look different. readIndex == writeIndex
// means empty, and write one behind read means full, which leaves CHAR_RING_SIZE - 1 usable bytes.
int IsCharInputBufferFull() { return NextRingIndex(CharInput.writeIndex) == CharInput.readIndex; }

namespace {

// Counts free bytes under the same one-empty-slot rule; adding CHAR_RING_SIZE before the modulus
// keeps the value non-negative. Example with size 8, read 2 and write 5: (2-5-1+8)%8 = 4 free,
// because 3 bytes are used and 1 slot is kept empty.
int RingFreeBytes() { return (CharInput.readIndex - CharInput.writeIndex - 1 + CHAR_RING_SIZE) % CHAR_RING_SIZE; }

}  // namespace

// Returns -1 and drops the byte when the ring is full, 0 once the byte is stored.
int PushInputChar(int byte) {
  if (IsCharInputBufferFull()) return -1;
  CharInput.ring[CharInput.writeIndex] = static_cast<unsigned char>(byte);
  CharInput.writeIndex = NextRingIndex(CharInput.writeIndex);
  return 0;
}

// Puts the next character's 0, 1 or 2 bytes into out, leaving unused bytes 0, and returns the
// count; consume 0 only peeks. A double-byte character is taken whole or not at all.
int GetInputChar(char out[2], int consume) {
  out[0] = 0;
  out[1] = 0;
  if (CharInput.readIndex == CharInput.writeIndex) return 0;
  int start = CharInput.readIndex;
  unsigned char first = CharInput.ring[start];
  int read = NextRingIndex(start);
  int count = 1;
  out[0] = static_cast<char>(first);
  // The control-code test comes first because a control code's value could also pass the lead-byte
  // test.
  if (!IsControlKeyCode(first) && IsLead(first)) {
    // The lead byte waits for its trail byte.
    if (read == CharInput.writeIndex) {
      // out[0] is cleared so the caller sees the same result as for an empty ring. readIndex does
      // not move, so the lead byte is read again once its trail arrives.
      out[0] = 0;
      return 0;
    }
    out[1] = static_cast<char>(CharInput.ring[read]);
    read = NextRingIndex(read);
    count = 2;
  }
  // This is the only place the read position moves, and only when consume is set.
  if (consume) CharInput.readIndex = read;
  return count;
}

// IME.

namespace {

// Frees the candidate list and resets its size; when no list is held, only the fields are reset.
void FreeCandidateList() {
  if (CharInput.candidates != nullptr) MemFree(CharInput.candidates);
  CharInput.candidates = nullptr;
  CharInput.candidateSize = 0;
}

// Reads one composition field into buffer (at most size - 1 bytes and a
// NUL); the bytes read.
int ReadCompositionField(HIMC context, DWORD index, void* buffer, int size, int terminate) {
  // Without the Imm entry point the field reads as empty.
  if (SystemLibs.ImmGetCompositionStringAFunc == nullptr) {
    if (terminate) static_cast<char*>(buffer)[0] = 0;
    return 0;
  }
  // A byte is held back for the terminator only when terminate is set. Clause and attribute data
  // are binary and use the whole buffer.
  int limit = terminate ? size - 1 : size;
  LONG got = SystemLibs.ImmGetCompositionStringAFunc(context, index, buffer, static_cast<DWORD>(limit));
  // A negative result counts as nothing read, and a count larger than asked is clamped, so the
  // terminator index stays inside the buffer.
  int bytes = got < 0 ? 0 : (got > limit ? limit : static_cast<int>(got));
  if (terminate) static_cast<char*>(buffer)[bytes] = 0;
  return bytes;
}

// Characters in the first `bytes` bytes of a text.
int CountCharacters(const char* text, int bytes) {
  // Steps two bytes over a lead byte unless its trail is the terminator, stopping at `bytes` or at
  // the first NUL. Example: a lead/trail pair followed by 'a', with bytes 3, counts 2 characters.
  int count = 0;
  for (int i = 0; i < bytes && text[i] != 0; count++)
    i += (IsLead(static_cast<unsigned char>(text[i])) && text[i + 1] != 0) ? 2 : 1;
  return count;
}

// Handles WM_IME_COMPOSITION: each flag present in lParam names a field that changed, and that
// field is read into CharInput.
void OnComposition(HWND window, LPARAM flags) {
  if (SystemLibs.ImmGetContextFunc == nullptr) return;
  HIMC context = SystemLibs.ImmGetContextFunc(window);
  if (context == nullptr) return;
  if (flags & GCS_COMPSTR) ReadCompositionField(context, GCS_COMPSTR, CharInput.composition, IME_STRING_SIZE, 1);
  if (flags & GCS_RESULTSTR) {
    char result[IME_STRING_SIZE];
    int bytes = ReadCompositionField(context, GCS_RESULTSTR, result, IME_STRING_SIZE, 1);
    // The finished text goes into the character ring, where ProcessKeyInputHandles later applies
    // it to the active record. Bytes that arrive while the ring is full are dropped by
    // PushInputChar.
    for (int i = 0; i < bytes; i++) PushInputChar(static_cast<unsigned char>(result[i]));
    // The composition is read again after a result, and the old candidate list is dropped.
    ReadCompositionField(context, GCS_COMPSTR, CharInput.composition, IME_STRING_SIZE, 1);
    FreeCandidateList();
  }
  if ((flags & GCS_CURSORPOS) && SystemLibs.ImmGetCompositionStringAFunc != nullptr) {
    // The cursor position comes back as the call's return value, not in a buffer. It is treated as
    // a byte count and turned into a character count, so a double-byte character counts as one.
    LONG bytes = SystemLibs.ImmGetCompositionStringAFunc(context, GCS_CURSORPOS, nullptr, 0);
    if (bytes < 0) bytes = 0;
    int cursor = CountCharacters(CharInput.composition, static_cast<int>(bytes));
    // When the cursor moves, the candidate list is dropped; the next candidate notification
    // fetches it again.
    if (cursor != CharInput.compositionCursor) FreeCandidateList();
    CharInput.compositionCursor = cursor;
  }
  if (flags & GCS_COMPCLAUSE)
    CharInput.clauseCount = ReadCompositionField(context, GCS_COMPCLAUSE, CharInput.clauses, IME_CLAUSE_SIZE, 0) / 4;
  if (flags & GCS_COMPATTR)
    CharInput.attributeCount = ReadCompositionField(context, GCS_COMPATTR, CharInput.attributes, IME_STRING_SIZE, 0);
  if (SystemLibs.ImmReleaseContextFunc != nullptr) SystemLibs.ImmReleaseContextFunc(window, context);
}

// Asks for the size first with a null buffer, then reads candidate list 0 into a block of exactly
// that size.
void FetchCandidateList(HWND window) {
  if (SystemLibs.ImmGetContextFunc == nullptr || SystemLibs.ImmGetCandidateListAFunc == nullptr) return;
  HIMC context = SystemLibs.ImmGetContextFunc(window);
  if (context == nullptr) return;
  DWORD size = SystemLibs.ImmGetCandidateListAFunc(context, 0, nullptr, 0);
  // A size of 0 leaves any earlier list in place.
  if (size != 0) {
    FreeCandidateList();
    CharInput.candidates = static_cast<CANDIDATELIST*>(MEM_ALLOC(size));
    if (CharInput.candidates == nullptr) {
      char text[LOG_LINE_SIZE];
      snprintf(text, sizeof(text), LOG_NO_MEMORY_FOR_CANDIDATES, static_cast<int>(size));
      // A failed allocation ends the program through FatalErrorExit, after the requested size has
      // been logged.
      FatalErrorExit(text);
    }
    CharInput.candidateSize = static_cast<int>(size);
    // A read that returns 0 frees the block again, so candidates is null whenever candidateSize is
    // 0.
    if (SystemLibs.ImmGetCandidateListAFunc(context, 0, CharInput.candidates, size) == 0) {
      FreeCandidateList();
      LogPrintf(LOG_CANDIDATES_NOT_READ, static_cast<int>(size));
    }
  }
  if (SystemLibs.ImmReleaseContextFunc != nullptr) SystemLibs.ImmReleaseContextFunc(window, context);
}

// Lets the default procedure handle the notification first. It then pumps pending messages for up
// to 2000 microseconds of GetMicrosecondCount before reading the open status into imeOpen.
// settingOpenStatus stops a nested notification that arrives during that pump from pumping again;
// the nested call still returns the default result.
LRESULT OnOpenStatus(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = DefWindowProcA(window, message, wParam, lParam);
  if (CharInput.settingOpenStatus) return result;
  CharInput.settingOpenStatus = 1;
  int64_t start = GetMicrosecondCount();
  // The loop ends when PumpWindowMessagesCore returns nonzero, when the time runs out, or when the
  // clock reads negative.
  while (PumpWindowMessagesCore() == 0) {
    int64_t now = GetMicrosecondCount();
    if (now < 0 || now - start >= 2000) break;
  }
  if (SystemLibs.ImmGetContextFunc != nullptr && SystemLibs.ImmGetOpenStatusFunc != nullptr) {
    HIMC context = SystemLibs.ImmGetContextFunc(window);
    if (context != nullptr) {
      CharInput.imeOpen = SystemLibs.ImmGetOpenStatusFunc(context) ? 1 : 0;
      if (SystemLibs.ImmReleaseContextFunc != nullptr) SystemLibs.ImmReleaseContextFunc(window, context);
    }
  }
  CharInput.settingOpenStatus = 0;
  return result;
}

}  // namespace

// Handles IME messages for the window procedure. A message not listed here returns 0 without
// default handling, so only WM_IME_SETCONTEXT and the unlisted or open-status notifications reach
// DefWindowProcA.
LRESULT HandleImeMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_IME_STARTCOMPOSITION:
      CharInput.compositionCursor = 0;
      CharInput.composing = 1;
      // From OS_WINVISTA on, starting a composition also marks the IME open, and ending one marks
      // it closed; this is in addition to IMN_SETOPENSTATUS.
      if (GetOsCode() >= OS_WINVISTA && CharInput.imeOpen == 0) CharInput.imeOpen = 1;
      return 0;
    case WM_IME_ENDCOMPOSITION:
      CharInput.composition[0] = 0;
      CharInput.composing = 0;
      if (GetOsCode() >= OS_WINVISTA && CharInput.imeOpen == 1) CharInput.imeOpen = 0;
      return 0;
    case WM_IME_COMPOSITION: OnComposition(window, lParam); return 0;
    case WM_IME_SETCONTEXT:
      // The IME draws none of its own windows.
      return DefWindowProcA(window, message, wParam, 0);
    case WM_IME_NOTIFY:
      switch (wParam) {
        case IMN_OPENCANDIDATE:
        case IMN_CHANGECANDIDATE:
        // Each of these three notifications fetches the whole list again.
        case IMN_SETCANDIDATEPOS: FetchCandidateList(window); return 0;
        case IMN_CLOSECANDIDATE: FreeCandidateList(); return 0;
        case IMN_SETOPENSTATUS: return OnOpenStatus(window, message, wParam, lParam);
        default: return DefWindowProcA(window, message, wParam, lParam);
      }
    default: return 0;
  }
}

// Arms the restart at step 1, but only when the IME is both enabled and open. RunImeRestart
// carries it out at the start of the next ProcessKeyInputHandles.
void RequestImeReapplyOnActivation() {
  if (CharInput.imeEnabled && CharInput.imeOpen) CharInput.imeRestartStep = 1;
}

int IsImeEnableRequested() { return CharInput.imeEnabled; }

namespace {

// Runs every step from imeRestartStep through 4 in one call: 1 saves and cancels the composition,
// 2 closes the IME, 3 opens it, and 4 opens it again and writes the saved text back as the
// composition. A null context or a missing entry point skips a step while the rest still run. The
// step is reset to 0 at the end in every case.
void RunImeRestart() {
  if (CharInput.imeRestartStep == 0) return;
  HWND window = GetMainWindowHandle();
  HIMC context = nullptr;
  if (window != nullptr && SystemLibs.ImmGetContextFunc != nullptr) context = SystemLibs.ImmGetContextFunc(window);
  for (int step = CharInput.imeRestartStep; step <= 4; step++) {
    switch (step) {
      case 1:
        if (context == nullptr) break;
        CharInput.composition[0] = 0;
        // The text saved in savedComposition is what step 4 writes back; composition is cleared
        // meanwhile.
        ReadCompositionField(context, GCS_COMPSTR, CharInput.savedComposition, IME_STRING_SIZE, 1);
        if (SystemLibs.ImmNotifyIMEFunc != nullptr)
          SystemLibs.ImmNotifyIMEFunc(context, NI_COMPOSITIONSTR, CPS_CANCEL, 0);
        break;
      case 2:
      case 3:
        if (context != nullptr && SystemLibs.ImmSetOpenStatusFunc != nullptr)
          SystemLibs.ImmSetOpenStatusFunc(context, step == 3);
        break;
      case 4:
        if (context == nullptr) break;
        if (SystemLibs.ImmSetOpenStatusFunc != nullptr) SystemLibs.ImmSetOpenStatusFunc(context, TRUE);
        if (SystemLibs.ImmSetCompositionStringAFunc != nullptr)
          SystemLibs.ImmSetCompositionStringAFunc(context, SCS_SETSTR, CharInput.savedComposition,
                                                  static_cast<DWORD>(strlen(CharInput.savedComposition)), nullptr, 0);
        break;
    }
  }
  if (context != nullptr && SystemLibs.ImmReleaseContextFunc != nullptr)
    SystemLibs.ImmReleaseContextFunc(window, context);
  CharInput.imeRestartStep = 0;
}

// Key-input records.

KeyInputRecord* FindKeyInput(int handle) {
  // Handles carry a type tag in bits 26-30, the check value in bits 16-25 and the slot in bits
  // 0-15, as MakeKeyInput builds them. A negative value, a wrong tag, an out-of-range slot, a free
  // slot or a different check all give null.
  if (handle < 0 || (handle & 0x7C000000) != KEY_INPUT_HANDLE_TYPE) return nullptr;
  int slot = handle & 0xFFFF;
  if (slot >= KEY_INPUT_MAX) return nullptr;
  KeyInputRecord* record = &CharInput.records[slot];
  if (!record->used || record->check != ((handle >> 16) & 0x3FF)) return nullptr;
  return record;
}

// Acts only on a real change, so repeated calls do not reach WINNLSEnableIME again. Disabling also
// drops the candidate list and the composition.
void SetImeEnabled(int enabled) {
  if (CharInput.imeEnabled == enabled) return;
  CharInput.imeEnabled = enabled;
  if (SystemLibs.WINNLSEnableIMEFunc != nullptr) SystemLibs.WINNLSEnableIMEFunc(GetMainWindowHandle(), enabled);
  if (!enabled) {
    FreeCandidateList();
    CharInput.composition[0] = 0;
    CharInput.composing = 0;
  }
}

}  // namespace

// Takes the lowest free slot and allocates maxLength + 1 zeroed bytes for the text and its
// terminator. A bad length, no free slot or no memory returns -1 before any record changes.
int MakeKeyInput(int maxLength, int cancelAllowed, int singleByteOnly, int numericOnly, int doubleByteOnly) {
  if (maxLength < 1 || maxLength > KEY_INPUT_MAX_LENGTH) {
    LogPrintf(LOG_BAD_MAX_LENGTH, maxLength);
    return -1;
  }
  int slot = 0;
  while (slot < KEY_INPUT_MAX && CharInput.records[slot].used) slot++;
  if (slot == KEY_INPUT_MAX) {
    LogPrintf(LOG_NO_FREE_KEY_INPUT);
    return -1;
  }
  char* text = static_cast<char*>(MEM_ALLOC_ZEROED(static_cast<size_t>(maxLength) + 1));
  if (text == nullptr) {
    LogPrintf(LOG_NO_MEMORY_FOR_KEY_INPUT);
    return -1;
  }
  // Check values run 1..1023 so that an old handle of the slot is refused.
  CharInput.nextCheck = CharInput.nextCheck % 1023 + 1;
  KeyInputRecord* record = &CharInput.records[slot];
  memset(record, 0, sizeof(*record));
  record->used = 1;
  // A zeroed nextCheck gives the first record check 1 (0 % 1023 + 1), and after 1023 the value
  // wraps back to 1.
  record->check = CharInput.nextCheck;
  record->maxLength = maxLength;
  // -1 at both ends means no selection.
  record->selectStart = record->selectEnd = -1;
  record->text = text;
  record->cancelAllowed = cancelAllowed ? 1 : 0;
  record->singleByteOnly = singleByteOnly ? 1 : 0;
  record->numericOnly = numericOnly ? 1 : 0;
  record->doubleByteOnly = doubleByteOnly ? 1 : 0;
  return KEY_INPUT_HANDLE_TYPE | (record->check << 16) | slot;
}

// Frees the text and zeroes the record, which frees the slot and makes every copy of the handle
// fail FindKeyInput. When the last record goes, the IME is set back to keepIme.
int DeleteKeyInputHandle(int handle) {
  KeyInputRecord* record = FindKeyInput(handle);
  if (record == nullptr) return -1;
  MemFree(record->text);
  memset(record, 0, sizeof(*record));
  if (CharInput.activeHandle == handle) CharInput.activeHandle = -1;
  for (const KeyInputRecord& other : CharInput.records)
    if (other.used) return 0;
  SetImeEnabled(CharInput.keepIme);
  return 0;
}

int DeleteAllKeyInputHandles() {
  for (int slot = 0; slot < KEY_INPUT_MAX; slot++) {
    const KeyInputRecord& record = CharInput.records[slot];
    // The handle is rebuilt from the record's check and slot, so the lookup inside
    // DeleteKeyInputHandle accepts it.
    if (record.used) DeleteKeyInputHandle(KEY_INPUT_HANDLE_TYPE | (record.check << 16) | slot);
  }
  // The work buffer is released here, after all records are gone.
  if (CharInput.workBuffer != nullptr) MemFree(CharInput.workBuffer);
  CharInput.workBuffer = nullptr;
  CharInput.activeHandle = -1;
  return 0;
}

// -1 deactivates without touching any record. Otherwise the record's ended and cancelled flags are
// cleared so it can be edited again, and the IME is enabled.
int SetActiveKeyInput(int handle) {
  if (handle == -1) {
    CharInput.activeHandle = -1;
    return 0;
  }
  KeyInputRecord* record = FindKeyInput(handle);
  if (record == nullptr) return -1;
  record->ended = 0;
  record->cancelled = 0;
  CharInput.activeHandle = handle;
  SetImeEnabled(1);
  return 0;
}

int GetActiveKeyInput() { return CharInput.activeHandle; }

// Returns 0 while editing, 1 after Enter, 2 after an allowed Escape, and -1 for a handle that
// names no record.
int CheckKeyInput(int handle) {
  KeyInputRecord* record = FindKeyInput(handle);
  if (record == nullptr) return -1;
  if (!record->ended) return 0;
  return record->cancelled ? 2 : 1;
}

int GetKeyInputString(int handle, char* buffer, int bufferSize) {
  KeyInputRecord* record = FindKeyInput(handle);
  if (record == nullptr || buffer == nullptr || bufferSize < 1) return -1;
  // Copies at most bufferSize - 1 bytes and terminates them; for example, a length of 10 into a
  // buffer of 4 copies 3 bytes. The cut is by bytes, so it can split a double-byte character.
  int bytes = record->length < bufferSize - 1 ? record->length : bufferSize - 1;
  memcpy(buffer, record->text, static_cast<size_t>(bytes));
  buffer[bytes] = 0;
  return bytes;
}

int GetKeyInputCursorPosition(int handle) {
  KeyInputRecord* record = FindKeyInput(handle);
  return record == nullptr ? -1 : record->cursor;
}

int GetKeyInputSelectArea(int handle, int* start, int* end) {
  KeyInputRecord* record = FindKeyInput(handle);
  if (record == nullptr) return -1;
  if (start != nullptr) *start = record->selectStart;
  if (end != nullptr) *end = record->selectEnd;
  return 0;
}

namespace {

// Size of the character starting at position.
int CharSizeAt(const KeyInputRecord* record, int position) {
  // A lead byte counts as 2 only when its trail lies inside the text, so a lone lead byte at the
  // end counts as 1.
  if (position + 1 < record->length && IsLead(static_cast<unsigned char>(record->text[position]))) return 2;
  return 1;
}

// Start of the last character of the text.
int LastCharStart(const KeyInputRecord* record) {
  // Walks from the start, since the start of the last character cannot be told from the end bytes
  // alone.
  int position = 0, last = 0;
  while (position < record->length) {
    last = position;
    position += CharSizeAt(record, position);
  }
  return last;
}

// Moves the tail down over the removed bytes and terminates the text again; the caller adjusts
// cursor and selection.
void RemoveBytes(KeyInputRecord* record, int start, int count) {
  memmove(record->text + start, record->text + start + count, static_cast<size_t>(record->length - start - count));
  record->length -= count;
  record->text[record->length] = 0;
}

// Orders the two ends, clamps them to the text, removes the range and puts the cursor at its low
// end. firstShown is clamped so it stays inside the shorter text.
void DeleteSelection(KeyInputRecord* record) {
  if (record->selectStart < 0 || record->selectEnd < 0) return;
  int low = record->selectStart < record->selectEnd ? record->selectStart : record->selectEnd;
  int high = record->selectStart < record->selectEnd ? record->selectEnd : record->selectStart;
  if (high > record->length) high = record->length;
  if (low > high) low = high;
  record->cursor = low;
  RemoveBytes(record, low, high - low);
  record->selectStart = record->selectEnd = -1;
  if (record->firstShown > record->length) record->firstShown = record->length;
}

int HasSelection(const KeyInputRecord* record) { return record->selectStart >= 0 && record->selectEnd >= 0; }

// Any selection is replaced first. The filters then reject the character: numeric allows digits,
// '-' only at position 0, and '.' only when none is present; single-byte refuses 2-byte
// characters; double-byte refuses 1-byte ones. In a full text, characters are removed from the end
// until the new one fits, and it is then inserted at the cursor.
void InsertCharacter(KeyInputRecord* record, const char* bytes, int size) {
  DeleteSelection(record);
  unsigned char first = static_cast<unsigned char>(bytes[0]);
  if (record->numericOnly) {
    int accepted = 0;
    if (size == 1 && first >= '0' && first <= '9') accepted = 1;
    if (size == 1 && first == '-' && record->cursor == 0) accepted = 1;
    if (size == 1 && first == '.' && memchr(record->text, '.', static_cast<size_t>(record->length)) == nullptr)
      accepted = 1;
    if (!accepted) return;
  }
  if (record->singleByteOnly && size == 2) return;
  if (record->doubleByteOnly && size == 1) return;
  // A character wider than the whole record never fits.
  if (size > record->maxLength) return;
  // Example: maxLength 5, length 5 and a 2-byte character; trailing characters are removed until
  // length is 3 or less.
  while (record->length + size > record->maxLength) {
    RemoveBytes(record, LastCharStart(record), record->length - LastCharStart(record));
    if (record->cursor > record->length) record->cursor = record->length;
    if (record->firstShown > record->length) record->firstShown = record->length;
  }
  memmove(record->text + record->cursor + size, record->text + record->cursor,
          static_cast<size_t>(record->length - record->cursor));
  memcpy(record->text + record->cursor, bytes, static_cast<size_t>(size));
  record->cursor += size;
  record->length += size;
  record->text[record->length] = 0;
}

}  // namespace

// Replaces the text with whole characters only, stopping at the first one that would pass
// maxLength. The cursor ends after the text and the selection is cleared.
int SetKeyInputString(int handle, const char* text) {
  KeyInputRecord* record = FindKeyInput(handle);
  if (record == nullptr || text == nullptr) return -1;
  record->length = 0;
  record->cursor = 0;
  record->text[0] = 0;
  record->selectStart = record->selectEnd = -1;
  record->firstShown = 0;
  for (int i = 0; text[i] != 0;) {
    // A lead byte followed by the terminator is copied as a single byte.
    int size = (IsLead(static_cast<unsigned char>(text[i])) && text[i + 1] != 0) ? 2 : 1;
    if (record->length + size > record->maxLength) break;
    memcpy(record->text + record->length, text + i, static_cast<size_t>(size));
    record->length += size;
    i += size;
  }
  record->text[record->length] = 0;
  record->cursor = record->length;
  return 0;
}

namespace {

// Moves the cursor to `target`, extending the selection with Shift.
void MoveCursor(KeyInputRecord* record, int target, int shift) {
  // With Shift, the first move anchors the selection at the old cursor and later moves only shift
  // its end. Without Shift, any selection is dropped.
  if (shift) {
    if (!HasSelection(record)) record->selectStart = record->cursor;
    record->cursor = target;
    record->selectEnd = target;
  } else {
    record->cursor = target;
    record->selectStart = record->selectEnd = -1;
  }
}

// Copies the selected bytes to the clipboard through a temporary terminated block, and a cut then
// deletes them. When the allocation fails nothing happens, not even the cut.
void CopySelection(KeyInputRecord* record, int cut) {
  if (!HasSelection(record)) return;
  int low = record->selectStart < record->selectEnd ? record->selectStart : record->selectEnd;
  int high = record->selectStart < record->selectEnd ? record->selectEnd : record->selectStart;
  if (high > record->length) high = record->length;
  char* block = static_cast<char*>(MEM_ALLOC(static_cast<size_t>(high - low) + 1));
  if (block == nullptr) return;
  memcpy(block, record->text + low, static_cast<size_t>(high - low));
  block[high - low] = 0;
  WriteClipboardText(block);
  MemFree(block);
  if (cut) DeleteSelection(record);
}

// Reads the size with a null buffer, then the text. The bytes go into the character ring rather
// than the record, so the loop in ProcessKeyInputHandles reads them back and applies them through
// ApplyCharacter like typed input.
void PasteClipboard() {
  int size = ReadClipboardText(nullptr, 0);
  if (size <= 0) return;
  char* block = static_cast<char*>(MEM_ALLOC(static_cast<size_t>(size) + 1));
  if (block == nullptr) return;
  if (ReadClipboardText(block, size) != 0) {
    MemFree(block);
    return;
  }
  block[size] = 0;
  for (int i = 0; block[i] != 0;) {
    unsigned char c = static_cast<unsigned char>(block[i]);
    if (c == '\r' || c == '\n') {
      i++;
      continue;
    }
    int bytes = (IsLead(c) && block[i + 1] != 0) ? 2 : 1;
    // Stops at the first character that would not fit whole, so a double-byte character is never
    // split by a full ring.
    if (RingFreeBytes() < bytes) break;
    for (int k = 0; k < bytes; k++) PushInputChar(static_cast<unsigned char>(block[i + k]));
    i += bytes;
  }
  MemFree(block);
}

// Two-byte characters go straight to InsertCharacter. Single bytes are either control codes
// handled here or ordinary characters inserted.
void ApplyCharacter(KeyInputRecord* record, const char* bytes, int size) {
  unsigned char code = static_cast<unsigned char>(bytes[0]);
  if (size == 2) {
    InsertCharacter(record, bytes, size);
    return;
  }
  switch (code) {
    case CTRL_CODE_LEFT:
      if (record->cursor > 0) {
        // GetCharBytePositionKind is asked about the byte before the cursor; a result of 2 makes
        // the step cover two bytes, and anything else one.
        int step = GetCharBytePositionKind(record->text, record->cursor - 1, GetCharSet()) == 2 ? 2 : 1;
        MoveCursor(record, record->cursor - step, KeyInputShiftSource());
      }
      break;
    case CTRL_CODE_RIGHT:
      if (record->cursor < record->length)
        MoveCursor(record, record->cursor + CharSizeAt(record, record->cursor), KeyInputShiftSource());
      break;
    case CTRL_CODE_HOME: MoveCursor(record, 0, KeyInputShiftSource()); break;
    case CTRL_CODE_END: MoveCursor(record, record->length, KeyInputShiftSource()); break;
    case CTRL_CODE_BACK:
      if (HasSelection(record)) {
        DeleteSelection(record);
      } else if (record->cursor > 0) {
        int step = GetCharBytePositionKind(record->text, record->cursor - 1, GetCharSet()) == 2 ? 2 : 1;
        record->cursor -= step;
        RemoveBytes(record, record->cursor, step);
      }
      break;
    case CTRL_CODE_DELETE:
      if (HasSelection(record)) {
        // With a selection, Shift+Delete cuts it to the clipboard, while plain Delete only removes
        // it.
        if (KeyInputShiftSource()) CopySelection(record, 1);
        else DeleteSelection(record);
      } else if (record->cursor < record->length) {
        RemoveBytes(record, record->cursor, CharSizeAt(record, record->cursor));
      }
      break;
    case CTRL_CODE_COPY: CopySelection(record, 0); break;
    case CTRL_CODE_CUT: CopySelection(record, 1); break;
    case CTRL_CODE_PASTE: PasteClipboard(); break;
    // Enter, and Escape when cancelling is allowed, end the input and clear the active handle, so
    // no further characters reach this record.
    case CTRL_CODE_ENTER:
      record->ended = 1;
      CharInput.activeHandle = -1;
      break;
    case CTRL_CODE_ESCAPE:
      if (record->cancelAllowed) {
        record->cancelled = 1;
        record->ended = 1;
        CharInput.activeHandle = -1;
      }
      break;
    // Tab, Up and Down are swallowed without effect.
    case CTRL_CODE_TAB:
    case CTRL_CODE_UP:
    case CTRL_CODE_DOWN: break;
    default: InsertCharacter(record, bytes, size); break;
  }
}

}  // namespace

// Runs any pending IME restart, then feeds each waiting character to the active record until the
// ring is empty or the record ends. Returns -1 when the active handle no longer names a record.
int ProcessKeyInputHandles() {
  RunImeRestart();
  if (CharInput.activeHandle == -1) return 0;
  KeyInputRecord* record = FindKeyInput(CharInput.activeHandle);
  if (record == nullptr) return -1;
  while (!record->ended) {
    char bytes[2];
    int size = GetInputChar(bytes, 1);
    // A lead byte without its trail also stops the loop and stays in the ring for the next call.
    if (size == 0) break;
    ApplyCharacter(record, bytes, size);
  }
  return 0;
}
