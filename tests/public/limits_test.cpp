// Positions, sizes and counts next to the int limits through RiDov.h alone:
// the library started once, on Direct3D or in software mode on a 16- or
// 32-bit screen (LIMITS_TEST_SOFTWARE, LIMITS_TEST_BITS); the cases are in
// the limits_*.cpp files beside this one.
#include "Limits.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <stdio.h>

#include "RiDov.h"

namespace limits_test {

std::string TempFolder() {
  char folder[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, folder);
  return std::string(folder) + "ridov_limits_" + std::to_string(GetCurrentProcessId());
}

namespace {
std::string LogPath() { return TempFolder() + "\\Log.txt"; }
}  // namespace

long LogSize() {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(LogPath().c_str(), GetFileExInfoStandard, &data)) return -1;
  return static_cast<long>(data.nFileSizeLow);
}

std::string LogText() {
  std::string text;
  FILE* file = fopen(LogPath().c_str(), "rb");
  if (file == nullptr) return text;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
  fclose(file);
  return text;
}

namespace {

class LimitsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    CreateDirectoryA(TempFolder().c_str(), nullptr);
    ASSERT_EQ(0, SetLogFileEnabled(1));
    ASSERT_EQ(0, SetLogFolder(TempFolder().c_str()));
    ASSERT_EQ(0, SetUseHardwareRendering(kHardware));
    ASSERT_EQ(0, ChangeWindowMode(1));
    ASSERT_EQ(0, SetScreenMode(kWidth, kHeight, kBits, 0));
    SetTitleText("RiDov int limits test");
    SetAlwaysRunFlag(1);
    ASSERT_EQ(0, LibraryStartUp());
    ASSERT_EQ(kBits, GetColorBitDepth());
    ASSERT_EQ(kHardware, GetUseHardwareRendering());
    SetDrawTarget(DRAW_TARGET_BACK_BUFFER);
  }
  void TearDown() override {
    EXPECT_EQ(0, LibraryShutDown());
    DeleteFileA(LogPath().c_str());
    RemoveDirectoryA(TempFolder().c_str());
  }
};

}  // namespace
}  // namespace limits_test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new limits_test::LimitsEnvironment);
  return RUN_ALL_TESTS();
}
