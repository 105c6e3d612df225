// Settings and a fixture shared by the window tests.
#ifndef WINDOW_FIXTURE_H
#define WINDOW_FIXTURE_H

#include <windows.h>

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "RaRadara.h"
#include "RiDov.h"

// The caption, which also names the window class.
constexpr char kWindowTestCaption[] = "RiDov window test";

// The settings every start-up here uses: a 960 x 720 window and the
// caption. Running while inactive keeps a window whose focus another
// program on the display takes from stalling the pump; the tests of the
// inactive wait switch it off.
inline void ApplyWindowTestSettings() {
  ChangeWindowMode(1);
  SetScreenMode(960, 720, 16, 60);
  SetTitleText(kWindowTestCaption);
  SetAlwaysRunFlag(1);
}

// The library started with those settings, logging into a folder of its own.
class StartedWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, log_.StartResult());
    ApplyWindowTestSettings();
    ASSERT_EQ(0, LibraryStartUp()) << log_.Text();
    window_ = GetMainWindowHandle();
    ASSERT_NE(nullptr, window_);
  }
  void TearDown() override {
    LibraryShutDown();
    SetAlwaysRunFlag(1);
  }

  test_support::LogCapture log_{"window"};
  HWND window_ = nullptr;
};

// The library started once for a whole suite, logging into one folder: each
// case finds it running with its window (started again when an earlier case
// ended it or closed the window) and leaves the window restored and the
// run-while-inactive flag on. A case about start-up or shut-down themselves
// calls StartAfresh first.
class SharedStartedWindowTest : public ::testing::Test {
 protected:
  static void TearDownTestSuite() {
    LibraryShutDown();
    SetAlwaysRunFlag(1);
    delete sharedLog_;
    sharedLog_ = nullptr;
  }
  void SetUp() override {
    ASSERT_EQ(0, log_.StartResult());
    if (IsLibraryStarted() && !IsWindow(GetMainWindowHandle())) LibraryShutDown();
    if (!IsLibraryStarted()) {
      ASSERT_NO_FATAL_FAILURE(StartAfresh());
    }
    window_ = GetMainWindowHandle();
    ASSERT_NE(nullptr, window_);
  }
  void TearDown() override {
    SetAlwaysRunFlag(1);
    if (IsLibraryStarted() && IsWindow(window_) && IsIconic(window_)) {
      ShowWindow(window_, SW_RESTORE);
      PumpWindowMessages();
    }
  }
  // A start-up of this case's own, as StartedWindowTest gives.
  void StartAfresh() {
    LibraryShutDown();
    ApplyWindowTestSettings();
    ASSERT_EQ(0, LibraryStartUp()) << log_.Text();
    window_ = GetMainWindowHandle();
    ASSERT_NE(nullptr, window_);
  }
  static test_support::LogCapture& SharedLog() {
    if (sharedLog_ == nullptr) sharedLog_ = new test_support::LogCapture("window");
    return *sharedLog_;
  }

  test_support::LogCapture& log_ = SharedLog();
  HWND window_ = nullptr;

 private:
  static inline test_support::LogCapture* sharedLog_ = nullptr;
};

#endif  // WINDOW_FIXTURE_H
