// The main window: creation with the timer check, the double-start check
// and the class registration, the window procedure, activation changes,
// destruction, and the clipboard helpers.
//
// Threads: everything here runs on the main thread, the thread that
// created the window; the window procedure only ever runs there.
// Platform: RegisterClassExA, CreateWindowExA, FindWindowA, DestroyWindow,
// UnregisterClassA, ShowWindow, BeginPaint, ShowCursor, SetCursor,
// SystemParametersInfoA, GlobalMemoryStatus(Ex), timeGetDevCaps,
// timeBeginPeriod, QueryPerformanceCounter, the clipboard functions.
#include "RaRadara.h"

#include <stdio.h>
#include <string.h>

#include "DeVirERerRandom.h"
#include "DiDAridIrer.h"
#include "RaRadaraLog.h"
#include "RaRadaraServices.h"
#include "RaRadaraSysInfo.h"
#include "RaRadaraSystem.h"
#include "VeRavoroString.h"

namespace {

// Log texts.
const char LOG_MEMORY_SIZES[] = "メモリ総量:%.2fMB  空きメモリ領域:%.2fMB ";
const char LOG_CHECKING_TIMERS[] = "タイマーの精度を検査します";
const char LOG_TIMER_RESULTS[] = "精度結果 更新回数 マルチメディアタイマー：%d  パフォーマンスカウンター：%d";
const char LOG_USING_MM_TIMER[] = " Multi Media Timer を使用します Timer 精度 : %d.00 ms ";
const char LOG_USING_PERFORMANCE_COUNTER[] = " パフォーマンスカウンターを使用します タイマー精度 : %lf KHz ";
const char LOG_QUIT_NO_RESTORE_OR_24BIT[] =
    "復元関数が登録されていないためか画面が２４ビットカラーに変更されたため終了します";
const char LOG_QUIT_SCREEN_TOO_SMALL[] = "またはスクリーンが小さすぎるためか色ビット数の違いが大きいためか終了します";
const char LOG_CHECKING_DOUBLE_START[] = "ソフトの二重起動検査... ";
const char LOG_DOUBLE_START[] = "二重起動されています、ソフトを終了します";
const char LOG_NO_DOUBLE_START[] = "二重起動はされていませんでした";
const char LOG_REGISTERING_CLASS[] = "ウインドウクラスを登録します... ";
const char LOG_CLASS_REGISTERED[] = "登録に成功しました";
const char LOG_STEP_RESULT[] = "%s%s";  // a step and how it ended, on one line
const char LOG_CREATING_FULL_SCREEN_WINDOW[] = "フルスクリーンモード用のウインドウを作成します";
const char LOG_CREATING_WINDOW[] = "ウインドウモード起動用のウインドウを作成します";
const char LOG_WINDOW_FAILED[] = "ウインドウの作成に失敗しました";
const char LOG_WINDOW_CREATED[] = "ウインドウの作成に成功しました";
const char LOG_SHOWING_WINDOW[] = "ウインドウを表示します";
const char LOG_CURSOR_HIDDEN[] = "カーソルを不可視にしました";
const char LOG_IME_OFF[] = "ＩＭＥを無効にしました";
const char LOG_ASYNC_THREAD_FAILED[] = "非同期読み込み処理を行うスレッドの立ち上げに失敗しました";
const char LOG_WINDOW_DESTROYING[] = "ウインドウが破棄されようとしています";
const char LOG_READY_TO_QUIT[] = "ソフトを終了する準備が整いました";
const char LOG_WINDOW_CLOSING[] = "ウインドウを閉じようとしています";
const char LOG_QUIT_NO_RESTORE[] = "復元関数が登録されていないため終了します";

}  // namespace

// Zeroed at the start of every CreateMainWindow. The window procedure, activation handling and
// destruction all share it.
WindowSystemState WinSys;

namespace {

// The class name used when neither a class name nor a caption was set before creation. FindWindowA
// looks it up to find a second running copy.
const char DEFAULT_CLASS_NAME[] = "R123987U";
const char DEFAULT_CAPTION[] = "RiDov";
// The timer check stops after 1000 ms, or once either clock has changed 60 times.
enum { TIMER_CHECK_LIMIT_MS = 1000, TIMER_CHECK_CHANGES = 60 };

// Set when CreateMainWindow turns the screen saver off and cleared when it is turned back on. The
// restore therefore happens once, whichever of DestroyMainWindow and ReleaseWindowServices runs
// first.
int ScreenSaverSwitchedOff = 0;

void RefreshWindowRect() {
  // windowRect is used later by WM_MOVING in full screen to keep the window in place.
  if (WinSys.mainWindow != nullptr) GetWindowRect(WinSys.mainWindow, &WinSys.windowRect);
}

void ReportMemory() {
  // GlobalMemoryStatusEx is looked up at run time, and only from Windows 2000 on. A failed call
  // leaves totalMemory at 0, and the GlobalMemoryStatus fallback below runs.
  if (GetOsCode() >= OS_WIN2000) {
    HMODULE kernel = LoadLibraryA("Kernel32.dll");
    if (kernel != nullptr) {
      typedef BOOL(WINAPI * StatusExFunction)(MEMORYSTATUSEX*);
      StatusExFunction statusEx = reinterpret_cast<StatusExFunction>(
          reinterpret_cast<void*>(GetProcAddress(kernel, "GlobalMemoryStatusEx")));
      if (statusEx != nullptr) {
        MEMORYSTATUSEX status;
        memset(&status, 0, sizeof(status));
        status.dwLength = 64;
        if (statusEx(&status)) {
          WinSys.totalMemory = status.ullTotalPhys;
          WinSys.availableMemory = status.ullAvailPhys;
        }
      }
      FreeLibrary(kernel);
    }
  }
  // Relies on CreateMainWindow having zeroed WinSys, so 0 here means the extended query gave
  // nothing.
  if (WinSys.totalMemory == 0) {
    MEMORYSTATUS status;
    memset(&status, 0, sizeof(status));
    status.dwLength = sizeof(status);
    GlobalMemoryStatus(&status);
    WinSys.totalMemory = status.dwTotalPhys;
    WinSys.availableMemory = status.dwAvailPhys;
  }
  // Bytes divided by 1048576 give MB; for example, 4294967296 bytes are logged as 4096.00MB.
  LogPrintf(LOG_MEMORY_SIZES, WinSys.totalMemory / 1048576.0, WinSys.availableMemory / 1048576.0);
  char line[64];
  // The free-memory size is also sent to the debugger output.
  snprintf(line, sizeof(line), "%.2fMB\n", WinSys.availableMemory / 1048576.0);
  OutputDebugStringA(line);
}

// Which of the multimedia timer and the performance counter changes more
// often; the performance counter is used only when it is at least as fine.
void CheckTimers() {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  PerformanceCounterFrequency = frequency.QuadPart;
  // A frequency of zero means the system has no performance counter.
  PerformanceCounterAvailable = frequency.QuadPart != 0 ? 1 : 0;
  TIMECAPS caps;
  memset(&caps, 0, sizeof(caps));
  // Raises the multimedia timer resolution to its minimum. The period is kept so that
  // ReleaseWindowServices can end it.
  if (SystemLibs.timeGetDevCapsFunc != nullptr && SystemLibs.timeBeginPeriodFunc != nullptr &&
      SystemLibs.timeGetDevCapsFunc(&caps, sizeof(caps)) == TIMERR_NOERROR) {
    SystemLibs.timeBeginPeriodFunc(caps.wPeriodMin);
    WinSys.timerPeriod = caps.wPeriodMin;
  }
  // Without both clocks there is nothing to compare, and the counter flag stays as set above.
  if (!PerformanceCounterAvailable || SystemLibs.timeGetTimeFunc == nullptr) return;

  LogPrintf(LOG_CHECKING_TIMERS);
  int timerChanges = 0, counterChanges = 0;
  const DWORD start = SystemLibs.timeGetTimeFunc();
  DWORD lastTime = start;
  LARGE_INTEGER lastCounter;
  QueryPerformanceCounter(&lastCounter);
  // Both clocks are polled in the same loop. A counter that changes on almost every poll reaches
  // 60 first and is kept. If the timer reaches 60 while the counter has only 10 changes, the
  // counter is switched off and the multimedia timer is used instead.
  while (timerChanges < TIMER_CHECK_CHANGES && counterChanges < TIMER_CHECK_CHANGES) {
    const DWORD time = SystemLibs.timeGetTimeFunc();
    // The unsigned subtraction keeps the 1000 ms bound correct across a wrap of timeGetTime.
    if (time - start >= static_cast<DWORD>(TIMER_CHECK_LIMIT_MS)) break;
    if (time != lastTime) {
      timerChanges++;
      lastTime = time;
    }
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    if (counter.QuadPart != lastCounter.QuadPart) {
      counterChanges++;
      lastCounter = counter;
    }
  }
  LogPrintf(LOG_TIMER_RESULTS, timerChanges, counterChanges);
  if (counterChanges < timerChanges) {
    LogPrintf(LOG_USING_MM_TIMER, static_cast<int>(caps.wPeriodMin));
    PerformanceCounterAvailable = 0;
  } else {
    // The frequency is logged in kHz; for example, 3,579,545 Hz shows as 3579.545000.
    LogPrintf(LOG_USING_PERFORMANCE_COUNTER, static_cast<double>(PerformanceCounterFrequency) / 1000.0);
  }
}

void ChooseCharSet() {
  // A character set chosen earlier is kept. Otherwise the OEM code page picks one, and any
  // unlisted page falls back to Shift-JIS with code page 0.
  if (GetCharSet() != CHARSET_NONE) return;
  switch (GetOEMCP()) {
    case 932:
      SetCharSet(CHARSET_SHIFTJIS);
      SetCodePage(932);
      break;
    case 936:
      SetCharSet(CHARSET_GB2312);
      SetCodePage(936);
      break;
    case 949:
      SetCharSet(CHARSET_HANGEUL);
      SetCodePage(949);
      break;
    case 950:
      SetCharSet(CHARSET_BIG5);
      SetCodePage(950);
      break;
    default:
      SetCharSet(CHARSET_SHIFTJIS);
      SetCodePage(0);
      break;
  }
}

void FailCreation() {
  // Marks the library to end; each caller still returns its own result.
  WinSys.quit = 1;
  SetEndRequestFlag();
}

// Shows the cursor again (count at least 0) and records it as shown.
void ShowCursorAgain() {
  if (!WinSys.cursorShown) {
    // The posted WM_SETCURSOR is handled after cursorShown is set below. ApplyCursorRule then
    // leaves the cursor alone, and DefWindowProcA puts the class arrow back.
    SetCursorDisplayCount(1);
    if (WinSys.mainWindow != nullptr)
      PostMessageA(WinSys.mainWindow, WM_SETCURSOR, reinterpret_cast<WPARAM>(WinSys.mainWindow), 0);
    WinSys.cursorShown = 1;
  }
}

// The cursor rule of the mouse messages: a cursor not to be shown is hidden.
void ApplyCursorRule() {
  if (!WinSys.cursorShown) {
    // Runs on every mouse message and on WM_SETCURSOR, so the cursor stays hidden wherever it
    // moves in the window.
    SetCursor(nullptr);
    SetCursorDisplayCount(0);
  }
}

// Steps of window destruction that also undo a creation that failed
// before the window existed: loading workers, file handles, timer period.
void ReleaseWindowServices() {
  // Each step also suits a creation that stopped partway. The timer period and the layered bitmap
  // are touched only when set, and their fields are cleared, so a second call does no more.
  StopASyncLoadThreads();
  TerminateFileHandles();
  EndASyncLoad();
  if (WinSys.timerPeriod != 0 && SystemLibs.timeEndPeriodFunc != nullptr)
    SystemLibs.timeEndPeriodFunc(WinSys.timerPeriod);
  WinSys.timerPeriod = 0;
  if (WinSys.layeredBitmap != nullptr) {
    DeleteObject(WinSys.layeredBitmap);
    WinSys.layeredBitmap = nullptr;
  }
  if (ScreenSaverSwitchedOff) {
    SystemParametersInfoA(SPI_SETSCREENSAVEACTIVE, 1, nullptr, SPIF_SENDWININICHANGE);
    ScreenSaverSwitchedOff = 0;
  }
}

void HandlePaint(HWND window) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  // Only windowed mode draws here. In full screen, BeginPaint and EndPaint just validate the area.
  if (StartupSettings.windowed) {
    WinSys.painting = 1;
    // Before the library has started there is nothing to show, so the dirty area is filled black.
    if (!LibraryState.started) {
      FillRect(dc, &paint.rcPaint, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    } else if (GetDrawTarget() == -2) {
      // The vertical-sync wait is turned off for presents made from a paint, so the window
      // procedure does not block, and it is restored afterwards.
      const int keptVSync = GetWaitVSync();
      SetWaitVSync(0);
      RECT client;
      GetClientRect(window, &client);
      const int now = GetMillisecondCount();
      // Wine turns each present into a paint of the whole client area: one
      // that follows a present closely waits like a partial one, or paints
      // and presents would feed each other and starve the frame loop.
      const int justPresented = WinSys.screenPresented &&
                                ((now - WinSys.screenPresentTime) & 0x7fffffff) <= INACTIVE_PRESENT_INTERVAL;
      // For the whole client area with no recent present, the screen is presented at once.
      // Otherwise the first partial paint only records the time, and a later paint presents once
      // more than INACTIVE_PRESENT_INTERVAL ms have passed since that record. The 31-bit mask
      // keeps the difference right across a clock wrap.
      if (EqualRect(&client, &paint.rcPaint) && !justPresented) {
        PresentScreen();
      } else if (!WinSys.presentPending) {
        WinSys.presentPending = 1;
        WinSys.lastPresentTime = now;
      } else if (((now - WinSys.lastPresentTime) & 0x7fffffff) > INACTIVE_PRESENT_INTERVAL) {
        PresentScreen();
        WinSys.lastPresentTime = now;
      }
      SetWaitVSync(keptVSync);
    }
    WinSys.painting = 0;
  }
  EndPaint(window, &paint);
}

void HandleDisplayChange(WPARAM wParam, LPARAM lParam) {
  // Mode changes made by the library itself are ignored.
  if (!StartupSettings.windowed || WinSys.modeChanging) return;
  const int bits = static_cast<int>(wParam);
  const int width = LOWORD(lParam), height = HIWORD(lParam);
  int screenWidth, screenHeight, screenBits;
  GetScreenModeSize(&screenWidth, &screenHeight, &screenBits);
  // The desktop already matches the screen mode, so there is nothing to do.
  if (bits == screenBits && width == screenWidth && height == screenHeight) return;
  // Ends the program when the graphics cannot be restored, the desktop went to 24 bits or changed
  // to 8 bits from another depth, or the desktop is smaller than the screen. For example, a
  // 640x480x32 screen with a new 800x600x16 desktop and a restore function only resumes movies,
  // while 1024x768x24 ends the program.
  if (!HasGraphicsRestoreCallback() || bits == 24 || (bits != screenBits && bits == 8) || width < screenWidth ||
      height < screenHeight) {
    LogPrintf(LOG_QUIT_NO_RESTORE_OR_24BIT);
    LogPrintf(LOG_QUIT_SCREEN_TOO_SMALL);
    // closeRequested keeps WM_CLOSE from being posted twice.
    if (!WinSys.closeRequested) {
      WinSys.closeRequested = 1;
      PostMessageA(WinSys.mainWindow, WM_CLOSE, 0, 0);
    }
  } else {
    CheckMovieSystemReady();
    ResumeAllMovies();
  }
}

void PauseMedia(int pause) {
  // pause 1 pauses movies and all sound, and 0 resumes them.
  if (pause) PauseAllMovies();
  else ResumeAllMovies();
  PauseResumeAllSoundHandles(pause);
  PauseResumeAllSoftSoundPlayers(pause);
}

}  // namespace

int CreateMainWindow() {
  // Clearing WinSys resets every window field, so a restart begins from zeros; inactiveStartTime
  // uses -1 to mean none.
  memset(&WinSys, 0, sizeof(WinSys));
  WinSys.inactiveStartTime = -1;

  WinSys.instance = GetModuleHandleA(nullptr);
  WinSys.mainThreadId = GetCurrentThreadId();
  // Asynchronous loading is told the main thread's id before anything else uses it.
  InitASyncLoad(WinSys.mainThreadId);
  InitializeFileHandles();

  // UpdateLayeredWindow is looked up at run time and stays null where user32 lacks it.
  HMODULE user32 = LoadLibraryA("user32");
  if (user32 != nullptr) {
    WinSys.UpdateLayeredWindowFunc = reinterpret_cast<decltype(WinSys.UpdateLayeredWindowFunc)>(
        reinterpret_cast<void*>(GetProcAddress(user32, "UpdateLayeredWindow")));
    FreeLibrary(user32);
  }

  // The class name is taken from the caption if one was set, or from the default otherwise, and is
  // limited to WINDOW_TEXT_SIZE - 1 characters.
  if (StartupSettings.className[0] == '\0')
    CopyStringLimited(StartupSettings.className,
                      StartupSettings.captionSet ? StartupSettings.caption : DEFAULT_CLASS_NAME, WINDOW_TEXT_SIZE - 1);

  ReportMemory();
  WinSys.desktopWidth = GetSystemMetrics(SM_CXSCREEN);
  WinSys.desktopHeight = GetSystemMetrics(SM_CYSCREEN);
  HDC screen = GetDC(nullptr);
  // Bits per pixel times planes gives the colour depth; for example, 32 x 1 = 32.
  WinSys.desktopBits = GetDeviceCaps(screen, BITSPIXEL) * GetDeviceCaps(screen, PLANES);
  ReleaseDC(nullptr, screen);
  CheckTimers();
  SeedRandomGenerator(static_cast<uint32_t>(GetMillisecondCount()));

  // The screen saver is off for the run, and ScreenSaverSwitchedOff lets destruction turn it back
  // on.
  SystemParametersInfoA(SPI_SETSCREENSAVEACTIVE, 0, nullptr, SPIF_SENDWININICHANGE);
  ScreenSaverSwitchedOff = 1;
  ChooseCharSet();

  // A window of the same class that already exists means another copy is running. Creation then
  // fails with -1 before anything is registered.
  if (FindWindowA(StartupSettings.className, nullptr) != nullptr) {
    LogPrintf(LOG_STEP_RESULT, LOG_CHECKING_DOUBLE_START, LOG_DOUBLE_START);
    FailCreation();
    return -1;
  }
  LogPrintf(LOG_STEP_RESULT, LOG_CHECKING_DOUBLE_START, LOG_NO_DOUBLE_START);

  // While creating is set, OnActivationChange only records the active state.
  WinSys.creating = 1;
  WNDCLASSEXA windowClass;
  memset(&windowClass, 0, sizeof(windowClass));
  windowClass.cbSize = 48;
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = MainWindowProc;
  windowClass.hInstance = WinSys.instance;
  windowClass.hIcon = LoadIconA(WinSys.instance, MAKEINTRESOURCEA(32512));
  windowClass.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));  // IDC_ARROW
  windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
  windowClass.lpszClassName = StartupSettings.className;
  // A failed registration logs only the step text and sets the end request. Creation still goes on
  // to CreateWindowExA.
  if (RegisterClassExA(&windowClass) == 0) {
    LogPrintf(LOG_REGISTERING_CLASS);
    FailCreation();
  } else {
    LogPrintf(LOG_STEP_RESULT, LOG_REGISTERING_CLASS, LOG_CLASS_REGISTERED);
  }

  if (!StartupSettings.captionSet) CopyString(StartupSettings.caption, DEFAULT_CAPTION);

  int width, height;
  GetWindowScreenSize(&width, &height);
  // Full screen makes a topmost popup of the screen size at 0,0 and does not request the cursor.
  // Windowed mode uses the table's style, is visible at once only if windowModeCalled is set, and
  // places the scaled size on the desktop with its frame.
  if (!StartupSettings.windowed) {
    LogPrintf(LOG_CREATING_FULL_SCREEN_WINDOW);
    WinSys.cursorRequested = 0;
    WinSys.mainWindow = CreateWindowExA(WS_EX_TOPMOST, StartupSettings.className, StartupSettings.caption, WS_POPUP, 0,
                                        0, width, height, nullptr, nullptr, WinSys.instance, nullptr);
  } else {
    LogPrintf(LOG_CREATING_WINDOW);
    WinSys.cursorRequested = 1;
    DWORD style = WindowStyleTable[0].windowed;
    if (StartupSettings.windowModeCalled) style |= WS_VISIBLE;
    const DWORD exStyle = WindowStyleTable[0].windowedEx;
    double scaleX, scaleY;
    GetWindowScaleRate(&scaleX, &scaleY);
    const WindowPlacement placement = PlaceWindowOnDesktop(static_cast<int>(width * scaleX),
                                                           static_cast<int>(height * scaleY), style, exStyle);
    WinSys.captionHeight = placement.captionHeight;
    WinSys.mainWindow = CreateWindowExA(exStyle, StartupSettings.className, StartupSettings.caption, style, placement.x,
                                        placement.y, placement.width, placement.height, nullptr, nullptr,
                                        WinSys.instance, nullptr);
  }
  // On failure, creating is cleared here, because the steps that would clear it are skipped.
  if (WinSys.mainWindow == nullptr) {
    FailCreation();
    LogPrintf(LOG_WINDOW_FAILED);
    WinSys.creating = 0;
    return -1;
  }
  LogPrintf(LOG_WINDOW_CREATED);

  LogPrintf(LOG_SHOWING_WINDOW);
  ShowWindow(WinSys.mainWindow, SW_SHOW);
  UpdateWindow(WinSys.mainWindow);
  WinSys.closeRequested = 0;
  WinSys.windowDestroyed = 0;
  WinSys.active = 1;

  if (!StartupSettings.windowed) {
    LogPrintf(LOG_CURSOR_HIDDEN);
    SetCursor(nullptr);
  }
  LogPrintf(LOG_IME_OFF);
  // The IME is switched on or off as IsImeEnableRequested says.
  if (SystemLibs.WINNLSEnableIMEFunc != nullptr)
    SystemLibs.WINNLSEnableIMEFunc(WinSys.mainWindow, IsImeEnableRequested() ? TRUE : FALSE);

  if (StartupSettings.windowed) RefreshClientRect();
  WinSys.cursorShown = 1;  // the system shows the cursor until told otherwise
  // cursorRequested is 0 in full screen and 1 when windowed.
  SetMouseVisibility(WinSys.cursorRequested);
  WinSys.closingLevel = 0;
  BringWindowToTop(WinSys.mainWindow);
  FitWindowToScreenSize();
  WinSys.creating = 0;

  // Starts one loading worker per logical processor. If that fails, creation returns -1 with the
  // window still present, and DestroyMainWindow removes it.
  if (StartASyncLoadThreads(GetProcessorCount()) != 0) {
    LogPrintf(LOG_ASYNC_THREAD_FAILED);
    FailCreation();
    return -1;
  }
  return 0;
}

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_DESTROY:
      LogPrintf(LOG_WINDOW_DESTROYING);
      // windowDestroyed ends DestroyMainWindow's pump loop, and the quit and end-request flags
      // make the frame loop stop.
      WinSys.windowDestroyed = 1;
      PostQuitMessage(0);
      WinSys.quit = 1;
      SetEndRequestFlag();
      LogPrintf(LOG_READY_TO_QUIT);
      break;

    case WM_MOVE:
      RefreshWindowRect();
      if (StartupSettings.windowed && !WinSys.modeChanging) {
        // WM_MOVE's lParam holds the client area's top-left corner. It is cast through short so
        // that positions left of or above the primary monitor stay negative, and the client
        // rectangle moves while keeping its size.
        const int x = static_cast<short>(LOWORD(lParam)), y = static_cast<short>(HIWORD(lParam));
        const int clientWidth = WinSys.clientRect.right - WinSys.clientRect.left;
        const int clientHeight = WinSys.clientRect.bottom - WinSys.clientRect.top;
        SetRect(&WinSys.clientRect, x, y, x + clientWidth, y + clientHeight);
        // With draw target -4, mask use is switched off and then back to its former value.
        if (GetDrawTarget() == -4) {
          const int maskUse = GetMaskUseFlag();
          SwitchMaskScreenUse(0);
          SwitchMaskScreenUse(maskUse);
        }
      }
      break;

    case WM_SIZE:
      RefreshWindowRect();
      WinSys.minimized = wParam == SIZE_MINIMIZED ? 1 : 0;
      FitWindowToScreenSize();
      break;

    // Activation is handled later through QueueActivationChange, not inside the window procedure.
    case WM_ACTIVATE: QueueActivationChange(wParam, 0); break;

    case WM_PAINT: HandlePaint(window); break;

    case WM_CLOSE:
      LogPrintf(LOG_WINDOW_CLOSING);
      // Returning 0 keeps DefWindowProcA from destroying the window a second time. closingLevel
      // becomes 4 only if no level was set before.
      DestroyWindow(WinSys.mainWindow);
      if (WinSys.closingLevel == 0) WinSys.closingLevel = 4;
      return 0;

    case WM_ACTIVATEAPP:
      // Only the application's deactivation is queued, with lParam 1.
      if (wParam == 0) QueueActivationChange(0, 1);
      break;

    case WM_SETCURSOR:
      // The first WM_SETCURSOR after a menu or move ends that state and queues reactivation.
      if (WinSys.inMenuOrMove) {
        WinSys.inMenuOrMove = 0;
        QueueActivationChange(1, 0);
      }
      ApplyCursorRule();
      break;

    case WM_DISPLAYCHANGE: HandleDisplayChange(wParam, lParam); break;

    case WM_NCHITTEST:
      // In full screen with hardware rendering, the top 8 pixel rows answer HTMENU.
      if (!StartupSettings.windowed && GetUseHardwareRendering() && static_cast<short>(HIWORD(lParam)) < 8)
        return HTMENU;
      break;

    case WM_NCRBUTTONDOWN:
    case WM_ENTERMENULOOP:
    case WM_ENTERSIZEMOVE:
      // A windowed menu, size/move or caption right-click calls OnActivationChange(0,0) directly,
      // which reads as inactive and pauses. inMenuOrMove makes this happen once until the matching
      // exit.
      if (StartupSettings.windowed && !WinSys.inMenuOrMove) {
        WinSys.inMenuOrMove = 1;
        OnActivationChange(0, 0);
      }
      break;

    case WM_EXITMENULOOP:
    case WM_EXITSIZEMOVE:
      if (WinSys.inMenuOrMove) {
        WinSys.inMenuOrMove = 0;
        QueueActivationChange(1, 0);
      }
      break;

    case WM_KEYDOWN:
      if (const int code = TranslateControlKey(static_cast<int>(wParam))) PushInputChar(code);
      break;

    case WM_CHAR: {
      // Uses the low byte of the character. LF is pushed as CR, and of the codes below 32 only the
      // listed ones pass; for example, 10 pushes 13 and 7 is dropped.
      const int code = static_cast<int>(wParam & 0xFF);
      if (code == 10) PushInputChar(13);
      else if (code >= 32 || code == 1 || code == 3 || code == 8 || code == 9 || code == 13 || code == 16 ||
               code == 22 || code == 24 || code == 27)
        PushInputChar(code);
      break;
    }

    case WM_IME_STARTCOMPOSITION:
    case WM_IME_ENDCOMPOSITION:
    case WM_IME_COMPOSITION:
    case WM_IME_SETCONTEXT:
    case WM_IME_NOTIFY: return HandleImeMessage(window, message, wParam, lParam);

    case WM_SYSCOMMAND:
      switch (wParam & 0xFFF0) {
        case SC_MOVE:
          if (!WinSys.inMenuOrMove) {
            WinSys.inMenuOrMove = 1;
            OnActivationChange(0, 0);
          }
          break;
        case SC_MONITORPOWER:
        // Returning 1 without calling DefWindowProcA keeps the monitor from powering down and the
        // screen saver from starting.
        case SC_SCREENSAVE: return 1;
      }
      break;

    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP: ApplyCursorRule(); break;

    case WM_MOVING:
      // In full screen, the proposed drag rectangle is replaced with the current one, so the
      // window does not move.
      if (!StartupSettings.windowed && lParam != 0) *reinterpret_cast<RECT*>(lParam) = WinSys.windowRect;
      break;

    case MM_MCINOTIFY: HandleMidiPlayEnd(); break;

    case SocketEventMessage: return HandleSocketEventMessage(window, message, wParam, lParam);
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

int OnActivationChange(WPARAM wParam, LPARAM lParam) {
  // Counts as active only when the low word is nonzero and the high word (minimized) is 0. For
  // example, WA_CLICKACTIVE with a high word of 1 counts as inactive, while
  // QueueActivationChange(1, 0) reads as active.
  const int active = (LOWORD(wParam) != 0 && HIWORD(wParam) == 0) ? 1 : 0;
  if (WinSys.creating) {
    WinSys.active = active;
    return 0;
  }
  // A repeated state does nothing, so pauses and resumes never stack.
  if (active == WinSys.active) return 0;
  WinSys.active = active;

  if (!active) {
    if (StartupSettings.windowed) {
      if (!StartupSettings.runAlways) PauseMedia(1);
      ReacquireInputDevices();
    } else {
      // In full screen, the mask screen and device objects are released before the graphics system
      // ends.
      const int direct3D = HasDirect3DDevice();
      if (direct3D) {
        ReleaseMaskScreen();
        ReleaseAllDeviceObjects();
      }
      EndGraphicsSystem();
      // The display mode is reset and the window minimized on Vista and later, or when there is no
      // Direct3D device.
      if (GetOsCode() >= OS_WINVISTA || !direct3D) {
        ChangeDisplaySettingsA(nullptr, 0);
        ShowWindow(WinSys.mainWindow, SW_MINIMIZE);
      }
      if (IsFullScreenMode() && GetDirectDrawObject() != nullptr) {
        if (WinSys.compositionOff) SetDesktopCompositionEnabled(1);
        // Without a restore function the graphics cannot come back. Close is posted and -1
        // returned, before pad vibration is applied.
        if (!HasGraphicsRestoreCallback()) {
          LogPrintf(LOG_QUIT_NO_RESTORE);
          if (!WinSys.closeRequested) {
            WinSys.closeRequested = 1;
            PostMessageA(WinSys.mainWindow, WM_CLOSE, 0, 0);
          }
          return -1;
        }
        PauseMedia(1);
      } else {
        if (!StartupSettings.runAlways) PauseMedia(1);
        ReacquireInputDevices();
      }
    }
  } else {
    RequestImeReapplyOnActivation();
    // For windowed Direct3D, the scene is ended and the device is rebuilt when the
    // cooperative-level test does not give 0.
    if (StartupSettings.windowed && HasDirect3DDevice()) {
      EndDrawScene();
      if (TestDeviceCooperativeLevel() != 0) RebuildGraphicsDeviceKeepMode();
    }
    // Full screen after start always rebuilds and resumes. Otherwise media resume unless runAlways
    // is set, in which case they were never paused.
    if (!StartupSettings.windowed && LibraryState.started) {
      RebuildGraphicsDeviceKeepMode();
      PauseMedia(0);
    } else if (!StartupSettings.runAlways) {
      PauseMedia(0);
    }
    ReacquireInputDevices();
  }
  ApplyPadVibration();
  return 0;
}

int DestroyMainWindow() {
  // With no window, creation stopped before or at CreateWindowExA, so only the services are
  // undone.
  if (WinSys.mainWindow == nullptr) {
    ReleaseWindowServices();
    return 0;
  }
  if (ScreenSaverSwitchedOff) {
    SystemParametersInfoA(SPI_SETSCREENSAVEACTIVE, 1, nullptr, SPIF_SENDWININICHANGE);
    ScreenSaverSwitchedOff = 0;
  }
  // The IME is turned back on and the cursor shown again for the system.
  if (SystemLibs.WINNLSEnableIMEFunc != nullptr) SystemLibs.WINNLSEnableIMEFunc(WinSys.mainWindow, TRUE);
  WinSys.cursorRequested = 1;
  ShowCursorAgain();

  if (!WinSys.closeRequested) {
    WinSys.closeRequested = 1;
    PostMessageA(WinSys.mainWindow, WM_CLOSE, 0, 0);
  }
  // Pumps until the window is destroyed or the pump returns nonzero. The class is unregistered
  // only after that.
  while (PumpWindowMessagesCore() == 0 && !WinSys.windowDestroyed) {
  }
  UnregisterClassA(StartupSettings.className, WinSys.instance);

  DeleteAllKeyInputHandles();
  ReleaseWindowServices();
  return 0;
}

int SetTitleText(const char* text) {
  if (text == nullptr) return -1;
  // The caption is kept even when no window exists. captionSet makes CreateMainWindow use it, and
  // also name the class after it when no class name is set.
  CopyStringLimited(StartupSettings.caption, text, WINDOW_TEXT_SIZE - 1);
  StartupSettings.captionSet = 1;
  if (WinSys.mainWindow != nullptr) SetWindowTextA(WinSys.mainWindow, StartupSettings.caption);
  return 0;
}

HWND GetMainWindowHandle() { return WinSys.mainWindow; }
HWND GetOutputWindowHandle() { return WinSys.mainWindow; }
int IsWindowedMode() { return StartupSettings.windowed; }
int IsAppActive() { return WinSys.active; }
int GetRunAlwaysFlag() { return StartupSettings.runAlways; }
int IsCloseRequested() { return WinSys.closeRequested; }

int GetDesktopMetrics(int* width, int* height, int* bits) {
  int w, h, b;
  // After start, the values captured at creation are returned; before start, the live desktop is
  // read. Null outputs are skipped.
  if (LibraryState.started) {
    w = WinSys.desktopWidth;
    h = WinSys.desktopHeight;
    b = WinSys.desktopBits;
  } else {
    w = GetSystemMetrics(SM_CXSCREEN);
    h = GetSystemMetrics(SM_CYSCREEN);
    HDC screen = GetDC(nullptr);
    b = GetDeviceCaps(screen, BITSPIXEL) * GetDeviceCaps(screen, PLANES);
    ReleaseDC(nullptr, screen);
  }
  if (width) *width = w;
  if (height) *height = h;
  if (bits) *bits = b;
  return 0;
}

int HasDirectDrawAndMainWindow() { return GetDirectDrawObject() != nullptr && WinSys.mainWindow != nullptr ? 1 : 0; }

int ReadClipboardText(char* buffer, int bufferSize) {
  if (!OpenClipboard(WinSys.mainWindow)) return -1;
  if (!IsClipboardFormatAvailable(CF_TEXT)) {
    CloseClipboard();
    return -1;
  }
  HANDLE data = GetClipboardData(CF_TEXT);
  const char* text = data != nullptr ? static_cast<const char*>(GlobalLock(data)) : nullptr;
  if (text == nullptr) {
    CloseClipboard();
    return -1;
  }
  const SIZE_T dataSize = GlobalSize(data);
  int result = 0;
  if (buffer == nullptr) {
    // A null buffer asks for the size: the data size plus one byte for a terminator.
    result = static_cast<int>(dataSize) + 1;
  } else if (bufferSize <= 0) {
    result = -1;
  } else {
    // The data may hold no terminator, and may have grown since the caller
    // asked for its size: copy no more than both allow.
    int i = 0;
    // For example, 12 bytes of text and a bufferSize of 5 copy 4 characters and a terminator, and
    // the result is 0.
    while (i < bufferSize - 1 && static_cast<SIZE_T>(i) < dataSize && text[i] != '\0') {
      buffer[i] = text[i];
      i++;
    }
    buffer[i] = '\0';
  }
  GlobalUnlock(data);
  CloseClipboard();
  return result;
}

int WriteClipboardText(const char* text) {
  if (text == nullptr) return -1;
  const int length = GetStringLength(text);
  HGLOBAL block = GlobalAlloc(0, static_cast<SIZE_T>(length) + 1);
  if (block == nullptr) return -1;
  memcpy(block, text, static_cast<size_t>(length) + 1);  // fixed block: the handle is the address
  if (!OpenClipboard(WinSys.mainWindow)) {
    GlobalFree(block);
    return -1;
  }
  // EmptyClipboard also makes this window the clipboard owner.
  EmptyClipboard();
  // After a successful SetClipboardData the system owns the block, so the block is freed only on
  // failure.
  if (SetClipboardData(CF_TEXT, block) == nullptr) {
    CloseClipboard();
    GlobalFree(block);
    return -1;
  }
  CloseClipboard();
  return 0;
}
