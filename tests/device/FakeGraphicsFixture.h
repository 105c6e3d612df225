// The graphics system started windowed over the fake device call table for
// each test, its log captured into a shared temporary folder. A fixture sets
// the fake's entries start-up must see before StartGraphics, the rest after.
#ifndef FAKE_GRAPHICS_FIXTURE_H
#define FAKE_GRAPHICS_FIXTURE_H

#include <gtest/gtest.h>

#include "FakeDirect3D.h"
#include "LogCapture.h"
#include "RaRadara.h"
#include "TestFiles.h"
#include "VuViderezaDevice.h"
#include "VuViderezaGraphics.h"

namespace test_support {

struct FakeScreenSize {
  int width;
  int height;
  int colorBits;
};

// Base: ::testing::Test, or TestWithParam<T> for a parameterised fixture.
template <typename Base = ::testing::Test>
class FakeGraphicsFixture : public Base {
 protected:
  FakeGraphicsFixture(const char* folderVariable, const char* tag, FakeScreenSize size = {640, 480, 32})
      : log_(SharedTempFolder(folderVariable, tag)), size_(size) {}
  // A windowed screen of the fixture's size, then the graphics system.
  void StartGraphics() {
    StartupSettings.windowed = 1;
    Screen.width = size_.width;
    Screen.height = size_.height;
    Screen.colorBits = size_.colorBits;
    ASSERT_EQ(0, InitializeGraphicsSystem());
  }
  void SetUp() override { StartGraphics(); }
  void TearDown() override {
    TerminateGraphicsSystem();
    StartupSettings.windowed = 0;
  }

  FakeDirect3D fake;
  LogCapture log_;

 private:
  const FakeScreenSize size_;
};

}  // namespace test_support

#endif  // FAKE_GRAPHICS_FIXTURE_H
