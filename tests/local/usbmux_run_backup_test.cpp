#include "local/usbmux_run_backup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace dz::local {
namespace {

std::string Content(const std::string& path) {
  if (!std::filesystem::exists(path)) return "-";
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(UsbmuxdRunBackup, PutsBackOnlyWhatItMovedAndOnlyOnce) {
  testing::TempDir dir;
  const UsbmuxdPaths paths{dir / "usbmuxd", dir / "usbmuxd.orig"};
  {
    // Another run is serving: its socket in place, the daemon's aside.
    std::ofstream(paths.socket) << "other run";
    std::ofstream(paths.backup) << "daemon";
    UsbmuxdRunBackup run(paths);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(run.Backup());
    EXPECT_TRUE(run.Restore());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(Content(paths.socket), "other run");
    EXPECT_EQ(Content(paths.backup), "daemon");
  }
  std::filesystem::remove(paths.backup);
  std::ofstream(paths.socket) << "daemon";
  {
    UsbmuxdRunBackup run(paths);
    ASSERT_TRUE(run.Backup());
    std::ofstream(paths.socket) << "this run";
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(run.Restore());
    EXPECT_TRUE(run.Restore()) << "the second restore does nothing";
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Content(paths.socket), "daemon");
    EXPECT_EQ(Content(paths.backup), "-");
  }
  {
    // An ending that comes first keeps the socket where it is.
    UsbmuxdRunBackup run(paths);
    EXPECT_TRUE(run.Restore());
    EXPECT_FALSE(run.Backup());
    EXPECT_EQ(Content(paths.socket), "daemon");
    EXPECT_EQ(Content(paths.backup), "-");
  }
}

}  // namespace
}  // namespace dz::local
