#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "local/usbmux_paths.h"
#include "support/temp_dir.h"

namespace dz::local {
namespace {

std::string Content(const std::string& path) {
  if (!std::filesystem::exists(path)) return "-";
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Something that appears at the backup path after the backup looked (another
// run's backup, say) is never replaced: the backup refuses as if it had seen it.
TEST(UsbmuxPaths, BackupNeverReplacesWhatAppearsAtTheBackupPath) {
  testing::TempDir dir;
  const UsbmuxdPaths paths{dir / "usbmuxd", dir / "usbmuxd.orig"};
  const std::string other = dir / "other";
  std::ofstream(other) << "other";
  struct stat other_status {};
  ASSERT_EQ(::lstat(other.c_str(), &other_status), 0);
  std::atomic<bool> stop = false;
  std::atomic<int> replaced = 0;
  // Puts a link to `other` at the backup path and takes it away, again and
  // again; a link that is no longer `other` when it is taken away was replaced.
  std::thread racer([&] {
    while (!stop) {
      if (::link(other.c_str(), paths.backup.c_str()) != 0) continue;
      struct stat now {};
      if (::lstat(paths.backup.c_str(), &now) == 0 && now.st_ino != other_status.st_ino) {
        ++replaced;
      } else {
        ::unlink(paths.backup.c_str());
      }
    }
  });
  const std::string backup_exists =
      "usbmux socket backup at " + paths.backup + " does already exist.";
  int refused = 0, moved = 0, lost = 0;
  for (int i = 0; i < 3000 && replaced + lost == 0; ++i) {
    std::ofstream(paths.socket) << "daemon";
    Status result = BackupUsbmuxdPath(paths);
    if (result) {
      // Only a backup that replaced a link can be taken away by the racer.
      if (Content(paths.backup) != "daemon") ++lost;
      ++moved;
      std::filesystem::remove(paths.backup);
    } else {
      EXPECT_THAT(result.error().Text(), ::testing::StartsWith(backup_exists));
      ++refused;
      std::filesystem::remove(paths.socket);
    }
  }
  stop = true;
  racer.join();
  EXPECT_EQ(replaced, 0);
  EXPECT_EQ(lost, 0);
  EXPECT_GT(refused, 0) << "the race never met the backup path taken";
  EXPECT_GT(moved, 0) << "the race never left the backup path free";
}

// What cannot be examined counts as present, so that nothing is moved over it
// or taken for a missing backup; only "not found" is absent.
TEST(UsbmuxPaths, OnlyAPathThatIsNotFoundIsAbsent) {
  testing::TempDir dir;
  std::ofstream(dir / "file") << "x";
  std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
  std::filesystem::create_symlink(dir / "loop", dir / "loop");
  const struct {
    const char* name;
    std::string path;
    bool present;
  } cases[] = {
      {"missing", dir / "missing", false},
      {"a file", dir / "file", true},
      {"a link to nothing", dir / "dangling", true},
      {"under a link loop", dir / "loop/usbmuxd", true},
      {"a name too long", dir / std::string(300, 'n'), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(UsbmuxPathExists(c.path), c.present);
  }
}

}  // namespace
}  // namespace dz::local
