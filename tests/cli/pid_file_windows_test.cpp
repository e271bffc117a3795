#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/pid_file.h"
#include "support/temp_dir.h"

namespace dz::cli {
namespace {

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// Runs a test in a fresh working folder and goes back after it.
class PidFileWindows : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::current_path(dir_.path()); }
  void TearDown() override { std::filesystem::current_path(old_); }

  std::filesystem::path old_ = std::filesystem::current_path();
  dz::testing::TempDir dir_;
};

TEST_F(PidFileWindows, HoldsThePidAndAPlantedLinkIsReplacedNeverWrittenThrough) {
  std::ofstream("other.txt", std::ios::binary) << "keep";
  ASSERT_TRUE(::CreateHardLinkW(L"dazezar-uzazudovorod.pid", L"other.txt", nullptr));

  generatePidFile();

  EXPECT_EQ(ReadFile(kPidFileName), std::to_string(::GetCurrentProcessId()));
  EXPECT_EQ(ReadFile("other.txt"), "keep");
  // Nothing but the pid file and the planted file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."),
                          std::filesystem::directory_iterator()),
            2);
}

}  // namespace
}  // namespace dz::cli
