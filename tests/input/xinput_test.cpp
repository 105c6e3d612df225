// XInput pads through the fake xinput1_4.dll beside this program (loaded
// in place of the system's by WINEDLLOVERRIDES): counting, naming and the
// log line, reading, vibration and its stop on deactivation.
#include <gtest/gtest.h>

#include <limits.h>
#include <string.h>

#include "LogCapture.h"
#include "RaRadara.h"
#include "RaRadaraInput.h"
#include "RaRadaraSystem.h"

namespace {

// Exported only by the fake DLL. SetPadFunction takes a user index, a connected flag and an
// optional state. GetVibrationFunction, called with a null pointer, returns a count that the test
// compares to see how many vibration writes reached the pad.
typedef void(WINAPI* SetPadFunction)(DWORD, int, const XINPUT_STATE*);
typedef int(WINAPI* GetVibrationFunction)(DWORD, XINPUT_VIBRATION*);

class XInputTest : public ::testing::Test {
 protected:
  // COM is started because InitializeInput also brings up DirectInput. Each FARPROC is copied with
  // memcpy into its typed pointer instead of being cast. A null FakeXInputSetPad means the
  // system's XInput was loaded.
  void SetUp() override {
    LoadSystemLibraries();
    InitializeCom();
    fake_ = LoadLibraryA("xinput1_4.dll");
    ASSERT_NE(nullptr, fake_);
    FARPROC setPad = GetProcAddress(fake_, "FakeXInputSetPad");
    FARPROC getVibration = GetProcAddress(fake_, "FakeXInputGetVibration");
    memcpy(&setPad_, &setPad, sizeof(setPad));
    memcpy(&getVibration_, &getVibration, sizeof(getVibration));
    ASSERT_NE(nullptr, setPad_) << "the system's xinput1_4.dll was loaded, not the fake";
    ASSERT_NE(nullptr, getVibration_);
    memset(&InputState, 0, sizeof(InputState));
    WinSys.active = 1;  // an active application, without a window
  }
  // Input is terminated first so it stops using the library. All four users are then disconnected
  // in the fake, so no connected pad or vibration carries over into the next test.
  void TearDown() override {
    TerminateInput();
    if (fake_ != nullptr) {
      for (DWORD user = 0; user < 4; user++) setPad_(user, 0, nullptr);
      FreeLibrary(fake_);
    }
    TerminateCom();
  }
  XINPUT_VIBRATION Vibration(DWORD user) {
    XINPUT_VIBRATION vibration = {};
    getVibration_(user, &vibration);
    return vibration;
  }
  static void NextTick() {
    // Forces every pad to be polled on its next read.
    for (JoypadRecord& pad : InputState.pads) pad.lastPollTime = -2;
  }
  HMODULE fake_ = nullptr;
  SetPadFunction setPad_ = nullptr;
  GetVibrationFunction getVibration_ = nullptr;
};

// A pad connected at user 1 becomes pads[0] with xinputIndex 1, so pad numbers follow the order of
// the list, not the user index. The same name fills both the instance and product buffers, and a
// number one past the count is refused.
TEST_F(XInputTest, OneConnectedPadIsCountedNamedAndLogged) {
  setPad_(1, 1, nullptr);
  test_support::LogCapture log("input_xinput");
  ASSERT_EQ(0, InitializeInput());
  ASSERT_NE(nullptr, InputState.directInput);
  EXPECT_NE(InputNoDirectInput, InputState.directInput);
  EXPECT_TRUE(log.Has("XInput DLL の読み込み中... 成功")) << log.Text();
  ASSERT_GE(GetPadCount(), 1);
  int xinputPads = 0;
  for (int i = 0; i < GetPadCount(); i++) xinputPads += InputState.pads[i].xinputIndex >= 0;
  EXPECT_EQ(1, xinputPads);
  EXPECT_EQ(1, InputState.pads[0].xinputIndex);
  char instance[INPUT_PAD_NAME_SIZE], product[INPUT_PAD_NAME_SIZE];
  ASSERT_EQ(0, GetPadName(1, instance, product));
  EXPECT_STREQ("Controller (XBOX 360 For Windows)", instance);
  EXPECT_STREQ("Controller (XBOX 360 For Windows)", product);
  EXPECT_TRUE(log.Has("ジョイパッドナンバー 0 は Xbox360 Controller です"));
  EXPECT_TRUE(log.Has("DirectInput 関連の初期化は正常に終了しました"));
  EXPECT_TRUE(log.Has("\tDirectInput7 の取得中... 成功\r\n\t\t引き続き初期化処理... 初期化成功\r\n")) << log.Text();
  EXPECT_EQ(-1, GetPadName(GetPadCount() + 1, instance, product));
}

// The thumb at -20000 reads -400, which gives LEFT. B is button 1, so it gives 0x20. The d-pad
// only fills the point of view, which never adds direction bits.
TEST_F(XInputTest, PadStateIsReadAndConverted) {
  XINPUT_STATE state = {};
  state.Gamepad.sThumbLX = -20000;
  state.Gamepad.sThumbLY = 11000;  // inside the dead zone
  state.Gamepad.wButtons = XINPUT_GAMEPAD_B | XINPUT_GAMEPAD_DPAD_DOWN;
  setPad_(0, 1, &state);
  ASSERT_EQ(0, InitializeInput());
  ASSERT_GE(GetPadCount(), 1);
  NextTick();
  EXPECT_EQ(PAD_INPUT_LEFT | 0x20, GetPadState(1));
  EXPECT_EQ(18000u, InputState.pads[0].state.rgdwPOV[0]);
  state.Gamepad.sThumbLY = -32768;
  setPad_(0, 1, &state);
  NextTick();
  EXPECT_EQ(PAD_INPUT_LEFT | PAD_INPUT_DOWN | 0x20, GetPadState(1));
  // A pad that went away reads as nothing.
  setPad_(0, 0, nullptr);
  NextTick();
  EXPECT_EQ(0, GetPadState(1));
}

// A duration of -1 is what the test passes when it starts a vibration and never lets it time out.
// ApplyPadVibrationFor(0) zeroes the motors, a second 0 writes nothing more, and 1 restores the
// requested speeds. Pad numbers start at 1, so 0 is refused.
TEST_F(XInputTest, VibrationSplitsAndStops) {
  setPad_(0, 1, nullptr);
  ASSERT_EQ(0, InitializeInput());
  ASSERT_GE(GetPadCount(), 1);
  ASSERT_EQ(0, StartPadVibration(1, 7500, -1));
  EXPECT_EQ(65535, Vibration(0).wLeftMotorSpeed);
  EXPECT_EQ(32767, Vibration(0).wRightMotorSpeed);
  ASSERT_EQ(0, StartPadVibration(1, 2500, -1));
  EXPECT_EQ(32767, Vibration(0).wLeftMotorSpeed);
  EXPECT_EQ(0, Vibration(0).wRightMotorSpeed);

  // Deactivation stops the motors; activation brings them back.
  int calls = getVibration_(0, nullptr);
  ApplyPadVibrationFor(0);
  EXPECT_EQ(0, Vibration(0).wLeftMotorSpeed);
  EXPECT_EQ(0, Vibration(0).wRightMotorSpeed);
  ApplyPadVibrationFor(0);
  EXPECT_EQ(calls + 1, getVibration_(0, nullptr));  // stopped once
  ApplyPadVibrationFor(1);
  EXPECT_EQ(32767, Vibration(0).wLeftMotorSpeed);

  ASSERT_EQ(0, StopPadVibration(1));
  EXPECT_EQ(0, Vibration(0).wLeftMotorSpeed);
  EXPECT_EQ(0, Vibration(0).wRightMotorSpeed);
  EXPECT_EQ(-1, StartPadVibration(GetPadCount() + 1, 5000, -1));
  EXPECT_EQ(-1, StopPadVibration(0));
}

// The first update comes within the 30 ms and keeps the motors running. After 60 ms the update
// ends the vibration, zeroes both motors and clears vibrationRequested.
TEST_F(XInputTest, TimedVibrationEnds) {
  setPad_(0, 1, nullptr);
  ASSERT_EQ(0, InitializeInput());
  ASSERT_EQ(0, StartPadVibration(1, 10000, 30));
  EXPECT_EQ(65535, Vibration(0).wRightMotorSpeed);
  UpdatePadVibration();
  EXPECT_EQ(65535, Vibration(0).wLeftMotorSpeed);
  Sleep(60);
  UpdatePadVibration();
  EXPECT_EQ(0, Vibration(0).wLeftMotorSpeed);
  EXPECT_EQ(0, Vibration(0).wRightMotorSpeed);
  EXPECT_EQ(0, InputState.pads[0].vibrationRequested);
}

// Elapsed time sits 5 ms below INT_MAX and the last time is now. After at least 30 ms the sum
// passes INT_MAX, and the vibration must still end.
TEST_F(XInputTest, AVibrationOfTheLongestTimeEndsToo) {
  setPad_(0, 1, nullptr);
  ASSERT_EQ(0, InitializeInput());
  ASSERT_EQ(0, StartPadVibration(1, 10000, INT_MAX));
  // As after 24.8 days of vibration: the next steps pass the largest int.
  JoypadRecord& pad = InputState.pads[0];
  pad.vibrationElapsed = INT_MAX - 5;
  pad.vibrationLastTime = GetMillisecondCount();
  Sleep(30);
  UpdatePadVibration();
  EXPECT_EQ(0, pad.vibrationRequested) << "elapsed " << pad.vibrationElapsed;
  EXPECT_EQ(0, Vibration(0).wLeftMotorSpeed);
}

// Only 1 through the pad count are pads. Each number here is refused by all three calls, and no
// motor starts.
TEST_F(XInputTest, PadNumbersAtTheIntLimitsAreNoPads) {
  setPad_(0, 1, nullptr);
  ASSERT_EQ(0, InitializeInput());
  char name[INPUT_PAD_NAME_SIZE];
  for (const int number : {INT_MIN, INT_MIN + 1, -1, 0, INT_MAX}) {
    EXPECT_EQ(-1, GetPadName(number, name, name)) << number;
    EXPECT_EQ(-1, StartPadVibration(number, 5000, -1)) << number;
    EXPECT_EQ(-1, StopPadVibration(number)) << number;
  }
  EXPECT_EQ(0, Vibration(0).wLeftMotorSpeed);
}

// Shutting down zeroes the motors, drops both DirectInput and the XInput module, and leaves no
// pads counted.
TEST_F(XInputTest, ShutDownStopsMotorsAndFreesTheLibrary) {
  setPad_(0, 1, nullptr);
  ASSERT_EQ(0, InitializeInput());
  ASSERT_EQ(0, StartPadVibration(1, 9000, -1));
  EXPECT_NE(0, Vibration(0).wLeftMotorSpeed);
  ASSERT_EQ(0, TerminateInput());
  EXPECT_EQ(0, Vibration(0).wLeftMotorSpeed);
  EXPECT_EQ(nullptr, InputState.directInput);
  EXPECT_EQ(nullptr, InputState.xinputModule);
  EXPECT_EQ(0, GetPadCount());
}

}  // namespace
