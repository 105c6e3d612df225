// Window mode: the switch between a window and full screen, the styles of
// each mode, fitting the window to the screen size, bringing it to the
// front, desktop composition, the mouse cursor and the mouse position.
//
// Threads: main thread only (the window's thread).
// Platform: SetWindowLongA, SetWindowPos, AdjustWindowRectEx, MoveWindow,
// ShowCursor, GetCursorPos, AttachThreadInput, SetForegroundWindow,
// SystemParametersInfoA, DwmEnableComposition (loaded by name).
#include "RaRadara.h"

#include <limits.h>
#include <stdint.h>

#include "RaRadaraLog.h"
#include "RaRadaraServices.h"
#include "RaRadaraSystem.h"
#include "VeRavoroString.h"

namespace {

// Log texts.
const char LOG_CHANGE_WINDOW_MODE[] = "ChangeWindowMode実行 ";
const char LOG_WINDOWED_FLAG_SET[] = "ウインドウモードフラグが立てられました";
const char LOG_WINDOWED_FLAG_CLEARED[] = "ウインドウモードフラグが倒されました";
const char LOG_STYLE_TO_WINDOWED[] = "ウインドウスタイルをウインドウモード用に変更します... ";
const char LOG_STYLE_TO_FULL_SCREEN[] = "ウインドウスタイルをフルスクリーンモード用に変更します... ";
const char LOG_DONE[] = "完了";
const char LOG_STEP_RESULT[] = "%s%s";  // a step and how it ended, on one line

// The windowed style has a caption, system menu and minimize box but no sizing border or maximize
// box, so the user cannot resize the window; only ApplyWindowStyle and FitWindowToScreenSize set
// its size.
enum : DWORD {
  WINDOWED_STYLE = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
  WINDOWED_EX_STYLE = WS_EX_WINDOWEDGE | WS_EX_CLIENTEDGE,
};

#define STYLE_ROW \
  { WINDOWED_STYLE, WINDOWED_EX_STYLE, WS_POPUP, WS_EX_TOPMOST }

// UpdateFullScreenCursor reapplies the requested cursor visibility under hardware rendering only
// while the pointer's y, in screen pixels, is greater than this.
enum { CURSOR_TOP_MARGIN = 60 };  // full screen: the cursor is managed below this line

// Multiplies by the rates from GetWindowScaleRate, which are 1.0 in full screen, and truncates
// toward zero: 641 at a rate of 1.5 gives 961.5, stored as 961.
void ScaledSize(int width, int height, int* scaledWidth, int* scaledHeight) {
  double x, y;
  GetWindowScaleRate(&x, &y);
  *scaledWidth = static_cast<int>(width * x);
  *scaledHeight = static_cast<int>(height * y);
}

}  // namespace

// Only row 0 is selected; the full-screen pair is the same in all rows.
const WindowStyleRow WindowStyleTable[WINDOW_STYLE_ROWS] = {
    STYLE_ROW, STYLE_ROW, STYLE_ROW, STYLE_ROW, STYLE_ROW, STYLE_ROW,
    STYLE_ROW, STYLE_ROW, STYLE_ROW, STYLE_ROW, STYLE_ROW, STYLE_ROW,
};

// Stores the client area in screen coordinates; GetMousePoint subtracts its left and top, so it
// must be refreshed after each move of the window.
void RefreshClientRect() {
  RECT client;
  GetClientRect(WinSys.mainWindow, &client);
  POINT topLeft = {client.left, client.top}, bottomRight = {client.right, client.bottom};
  ClientToScreen(WinSys.mainWindow, &topLeft);
  ClientToScreen(WinSys.mainWindow, &bottomRight);
  SetRect(&WinSys.clientRect, topLeft.x, topLeft.y, bottomRight.x, bottomRight.y);
}

// Sizes a window whose client area is the given size and centres that window on the desktop.
// AdjustWindowRectEx on an empty rectangle gives a negative left and top and a positive right and
// bottom, the frame's thickness on each side. With a frame of {-8,-31,8,8}, a 640x480 client gives
// a 656x519 window, and on a 1920-wide desktop x = -8 + (1920-656)/2 = 624. Sums are formed in 64
// bits before they are narrowed through SaturateToInt.
WindowPlacement PlaceWindowOnDesktop(int clientWidth, int clientHeight, DWORD style, DWORD exStyle) {
  // The frame around an empty client area: what the style adds on each side.
  RECT frame = {0, 0, 0, 0};
  AdjustWindowRectEx(&frame, style, FALSE, exStyle);
  WindowPlacement placement;
  placement.width = SaturateToInt(static_cast<int64_t>(clientWidth) + frame.right - frame.left);
  placement.height = SaturateToInt(static_cast<int64_t>(clientHeight) + frame.bottom - frame.top);
  placement.x = SaturateToInt(frame.left + (static_cast<int64_t>(WinSys.desktopWidth) - placement.width) / 2);
  placement.y = SaturateToInt(frame.top + (static_cast<int64_t>(WinSys.desktopHeight) - placement.height) / 2);
  // The frame's top thickness, caption included: 31 in the example above.
  placement.captionHeight = -frame.top;
  return placement;
}

void GetWindowScreenSize(int* width, int* height) {
  int w, h;
  // In 320x240 emulation the window always reports 640x480, whatever the size setting holds.
  if (StartupSettings.emulate320x240) {
    w = 640;
    h = 480;
  } else {
    GetScreenSizeSetting(&w, &h);
  }
  // Either pointer may be null, and that value is then skipped.
  if (width) *width = w;
  if (height) *height = h;
}

// Nonzero means windowed. Returns 0 when the mode is already the requested one, -1 when full
// screen is refused, and otherwise ChangeScreenMode's result. Without a main window only the flags
// change.
int ChangeWindowMode(int windowed) {
  LogPrintf(LOG_CHANGE_WINDOW_MODE);
  // Set before the early return, so the call is recorded even when the mode does not change.
  StartupSettings.windowModeCalled = 1;
  windowed = windowed != 0 ? 1 : 0;
  if (windowed == StartupSettings.windowed) return 0;

  // Full screen needs the configured size among the display modes. 320x240 is also accepted
  // without such a mode when hardware rendering is on. In either case 320x240 then runs as
  // 640x480, and the size setting is rewritten to match. A refusal returns before any flag
  // changes.
  if (!windowed && WinSys.mainWindow != nullptr) {
    int width, height;
    GetScreenSizeSetting(&width, &height);
    int found = 0;
    const int count = GetDisplayModeCount();
    for (int i = 0; i < count && !found; i++) {
      const DisplayModeEntry mode = GetDisplayModeEntry(i);
      found = mode.width == width && mode.height == height;
    }
    const int is320x240 = width == 320 && height == 240;
    if (!found && !(is320x240 && GetUseHardwareRendering())) return -1;
    if (is320x240) {
      StartupSettings.emulate320x240 = 1;
      SetScreenSizeSetting(640, 480);
    }
  }

  // windowModeApplied makes ApplyWindowStyle add WS_VISIBLE to the windowed style, and it stops
  // FitWindowToScreenSize from applying the style again.
  WinSys.windowModeApplied = 1;
  WinSys.displayChanged = 0;
  SetWindowModeFlag(windowed);
  if (WinSys.mainWindow == nullptr) return 0;

  // modeChanging is 1 only while the style and the screen mode are being switched.
  WinSys.modeChanging = 1;
  ApplyWindowStyle();
  const int result = ChangeScreenMode(-1, -1, -1, 1, -1);
  WinSys.modeChanging = 0;
  return result;
}

int SetWindowModeFlag(int windowed) {
  StartupSettings.windowed = windowed;
  LogPrintf(windowed ? LOG_WINDOWED_FLAG_SET : LOG_WINDOWED_FLAG_CLEARED);
  return 0;
}

// Returns -1 without a main window. Windowed: sets the windowed styles, sizes the window so its
// client area is the scaled screen size, centres it and shows the cursor. Full screen: makes a
// topmost popup at the origin covering width x height and hides the cursor.
int ApplyWindowStyle() {
  if (WinSys.mainWindow == nullptr) return -1;
  HWND window = WinSys.mainWindow;
  RefreshClientRect();
  int width, height;
  GetWindowScreenSize(&width, &height);

  const char* step = StartupSettings.windowed ? LOG_STYLE_TO_WINDOWED : LOG_STYLE_TO_FULL_SCREEN;
  if (StartupSettings.windowed) {
    const WindowStyleRow& row = WindowStyleTable[0];
    SetWindowLongA(window, GWL_EXSTYLE, static_cast<LONG>(row.windowedEx));
    SetWindowLongA(window, GWL_STYLE, static_cast<LONG>(row.windowed | (WinSys.windowModeApplied ? WS_VISIBLE : 0)));
    int clientWidth, clientHeight;
    ScaledSize(width, height, &clientWidth, &clientHeight);
    const WindowPlacement placement = PlaceWindowOnDesktop(clientWidth, clientHeight, row.windowed, row.windowedEx);
    WinSys.captionHeight = placement.captionHeight;
    const int windowWidth = placement.width, windowHeight = placement.height;
    const int x = placement.x, y = placement.y;
    // Changing the extended style alone does not take a window out of the topmost band;
    // HWND_NOTOPMOST does, and the second call then puts the window above the other windows.
    SetWindowPos(window, HWND_NOTOPMOST, x, y, windowWidth, windowHeight, 0);
    SetWindowPos(window, HWND_TOP, x, y, windowWidth, windowHeight, 0);
    RefreshClientRect();
    // When the window is larger than the desktop, centring puts the client area off screen. A
    // client top of -20 gives dy = 20, which moves the window down until the client's top edge is
    // at 0.
    if (WinSys.clientRect.left < 0 || WinSys.clientRect.top < 0) {
      const int dx = WinSys.clientRect.left < 0 ? -WinSys.clientRect.left : 0;
      const int dy = WinSys.clientRect.top < 0 ? -WinSys.clientRect.top : 0;
      OffsetRect(&WinSys.clientRect, dx, dy);
      SetWindowPos(window, HWND_TOP, x + dx, y + dy, windowWidth, windowHeight, 0);
    }
    SetMouseVisibility(1);
  } else {
    SetWindowLongA(window, GWL_EXSTYLE, static_cast<LONG>(WindowStyleTable[0].fullScreenEx));
    SetWindowLongA(window, GWL_STYLE, static_cast<LONG>(WindowStyleTable[0].fullScreen));
    // In full screen the client area is the unscaled screen size at the origin.
    SetRect(&WinSys.clientRect, 0, 0, width, height);
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
    SetWindowPos(window, HWND_TOPMOST, 0, 0, width, height, SWP_NOREDRAW);
    SetMouseVisibility(0);
  }
  LogPrintf(LOG_STEP_RESULT, step, LOG_DONE);
  SetActiveWindow(window);
  // Asks the window to set its cursor again after the style change.
  PostMessageA(window, WM_SETCURSOR, reinterpret_cast<WPARAM>(window), 0);
  return 0;
}

// Resizes the main window with its top-left corner kept, so that its client area matches the
// scaled screen size; the frame size is the window size minus the client size. With a 656x519
// window, a 640x480 client and a wanted 960x720, the frame is 16x39 and the new window is 976x759.
int FitWindowToScreenSize() {
  if (WinSys.mainWindow == nullptr) return -1;
  int width, height;
  // Windowed mode reads the size setting directly, so the 640x480 emulation size is not
  // substituted here.
  if (StartupSettings.windowed) GetScreenSizeSetting(&width, &height);
  else GetWindowScreenSize(&width, &height);
  int desiredWidth, desiredHeight;
  ScaledSize(width, height, &desiredWidth, &desiredHeight);

  RECT windowRect, client;
  GetWindowRect(WinSys.mainWindow, &windowRect);
  GetClientRect(WinSys.mainWindow, &client);
  WinSys.clientRect.right = WinSys.clientRect.left + client.right;
  WinSys.clientRect.bottom = WinSys.clientRect.top + client.bottom;
  // The frame's size plus the size wanted, in 64 bits: a wanted size next to
  // the largest int gives the widest window, not a wrapped one.
  const int newWidth = SaturateToInt(static_cast<int64_t>(windowRect.right) - windowRect.left - client.right +
                                     desiredWidth);
  const int newHeight = SaturateToInt(static_cast<int64_t>(windowRect.bottom) - windowRect.top - client.bottom +
                                      desiredHeight);
  MoveWindow(WinSys.mainWindow, windowRect.left, windowRect.top, newWidth, newHeight, TRUE);

  // A windowed window that has not yet had its mode applied gets the windowed style once here. The
  // flag is set first so that ApplyWindowStyle includes WS_VISIBLE.
  if (StartupSettings.windowed && !WinSys.windowModeApplied) {
    WinSys.windowModeApplied = 1;
    ApplyWindowStyle();
  }
  return 0;
}

// A zero or negative scale is replaced by 1.0 in the settings themselves, so the change lasts.
// Full screen always reports 1.0 for both rates; the return value is the x rate.
double GetWindowScaleRate(double* x, double* y) {
  if (StartupSettings.scaleX <= 0) StartupSettings.scaleX = 1.0;
  if (StartupSettings.scaleY <= 0) StartupSettings.scaleY = 1.0;
  const double rateX = StartupSettings.windowed ? StartupSettings.scaleX : 1.0;
  const double rateY = StartupSettings.windowed ? StartupSettings.scaleY : 1.0;
  if (x) *x = rateX;
  if (y) *y = rateY;
  return rateX;
}

// Brings a window forward even when another thread's window has the focus. The window thread's
// input is joined to the foreground thread's, and the foreground lock timeout is set to 0 around
// SetForegroundWindow; both are restored afterwards. Only topmost == 1 also makes the main window
// topmost, without moving, sizing or redrawing it.
int BringWindowToForeground(HWND window, int topmost) {
  const DWORD windowThread = GetWindowThreadProcessId(window, nullptr);
  const DWORD foregroundThread = GetWindowThreadProcessId(GetForegroundWindow(), nullptr);
  // Attaches only when the threads differ, so attached also tells whether to detach at the end.
  const BOOL attached = windowThread != foregroundThread && AttachThreadInput(windowThread, foregroundThread, TRUE);
  DWORD timeout = 0;
  SystemParametersInfoA(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &timeout, 0);
  SystemParametersInfoA(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, nullptr, 0);
  SetForegroundWindow(window);
  // This setting takes its new value in the pointer argument itself, hence the cast.
  SystemParametersInfoA(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, reinterpret_cast<void*>(static_cast<uintptr_t>(timeout)), 0);
  if (attached) AttachThreadInput(windowThread, foregroundThread, FALSE);
  if (topmost == 1) SetWindowPos(WinSys.mainWindow, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOREDRAW);
  return 0;
}

// compositionOff keeps the last request, so a repeated call does nothing. The state is recorded
// even when DwmEnableComposition could not be loaded.
int SetDesktopCompositionEnabled(int enable) {
  const int off = enable ? 0 : 1;
  if (WinSys.compositionOff == off) return 0;
  if (SystemLibs.DwmEnableCompositionFunc != nullptr) SystemLibs.DwmEnableCompositionFunc(enable ? 1u : 0u);
  WinSys.compositionOff = off;
  return 0;
}

int SetCursorDisplayCount(int show) {
  // Each call moves the count by one: step until it is at least 0 (shown)
  // or below 0 (hidden), then back to exactly 0 or -1, so that repeated
  // calls never pile counts up.
  int count;
  if (show) {
    do {
      count = ShowCursor(TRUE);
    } while (count < 0);
    while (count > 0) count = ShowCursor(FALSE);
  } else {
    // From a count of 2, hiding steps to 1, 0 and -1 and stops; from -3 it steps to -4, then back
    // up to -1.
    do {
      count = ShowCursor(FALSE);
    } while (count >= 0);
    while (count < -1) count = ShowCursor(TRUE);
  }
  return count;
}

// A flag of 1 asks for a shown cursor, and any other value except -1 asks for a hidden one. A flag
// of -1 reapplies the stored request and skips the unchanged-state shortcut. The posted
// WM_SETCURSOR asks the window to set its cursor again.
int SetMouseVisibility(int flag) {
  if (flag != -1) WinSys.cursorRequested = flag;
  const int show = WinSys.cursorRequested == 1 ? 1 : 0;
  if (flag != -1 && show == WinSys.cursorShown) return 0;
  SetCursorDisplayCount(show);
  if (WinSys.mainWindow != nullptr)
    PostMessageA(WinSys.mainWindow, WM_SETCURSOR, reinterpret_cast<WPARAM>(WinSys.mainWindow), 0);
  WinSys.cursorShown = show;
  return 0;
}

// Gives the screen position in full screen. In windowed mode the position is taken relative to the
// client area's top-left and divided by the scale: with the client at x = 100 and a rate of 2, a
// cursor at 500 gives 200. Truncation toward zero also maps 99 (-0.5) to 0.
int GetMousePoint(int* x, int* y) {
  POINT point = {0, 0};
  GetCursorPos(&point);
  int px = point.x, py = point.y;
  if (StartupSettings.windowed) {
    double rateX, rateY;
    GetWindowScaleRate(&rateX, &rateY);
    px = static_cast<int>((px - WinSys.clientRect.left) / rateX);
    py = static_cast<int>((py - WinSys.clientRect.top) / rateY);
  }
  if (x) *x = px;
  if (y) *y = py;
  return 0;
}

// Works in full screen only. With hardware rendering the requested visibility is reapplied only
// below the top 60 pixels, and near the top the cursor is left as it is. Otherwise the dialog box
// mode flag is set to its own value again before the cursor is reapplied.
void UpdateFullScreenCursor() {
  if (StartupSettings.windowed || WinSys.mainWindow == nullptr) return;
  if (GetUseHardwareRendering()) {
    int y = 0;
    GetMousePoint(nullptr, &y);
    if (y > CURSOR_TOP_MARGIN) SetMouseVisibility(WinSys.cursorRequested);
  } else {
    SetDialogBoxModeFlag(GetDialogBoxModeFlag());
    SetMouseVisibility(WinSys.cursorRequested);
  }
}
