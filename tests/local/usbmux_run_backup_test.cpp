#include "local/usbmux_run_backup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "local/file_lock.h"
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

// A backup is put back before the run's own only when the run that made it
// is known to have ended: its lock file is there and nobody holds the lock
// (usbmux_run_backup_posix_test.cpp puts one back).
TEST(UsbmuxdRunBackup, PutsBackWhatAnEndedRunLeftAndNothingElse) {
  const struct {
    const char* name;
    bool lock_file, lock_held;
    bool backed_up;
    std::string socket, backup, said;
  } cases[] = {
      {"a live run's", true, true, false, "live run", "daemon", ""},
      {"made by something else", false, false, false, "live run", "daemon", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const UsbmuxdPaths paths{dir / "usbmuxd", dir / "usbmuxd.orig"};
    std::ofstream(paths.socket) << "live run";
    std::ofstream(paths.backup) << "daemon";
    if (c.lock_file) std::ofstream(paths.Lock()) << "";
    std::unique_ptr<FileLock> live;
    if (c.lock_held) {
      auto taken = FileLock::TryTake(paths.Lock());
      ASSERT_TRUE(taken && *taken);
      live = std::move(*taken);
    }

    UsbmuxdRunBackup run(paths);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(static_cast<bool>(run.Backup()), c.backed_up);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Content(paths.socket), c.socket);
    EXPECT_EQ(Content(paths.backup), c.backup);
    if (c.said.empty()) {
      EXPECT_EQ(said, "");
    } else {
      EXPECT_NE(said.find(c.said), std::string::npos) << said;
    }
    // A run that made no backup leaves no lock file that claims one.
    EXPECT_EQ(std::filesystem::exists(paths.Lock()), c.lock_held || c.backed_up);
    if (c.backed_up) {
      std::ofstream(paths.socket) << "this run";
      ::testing::internal::CaptureStderr();
      EXPECT_TRUE(run.Restore());
      ::testing::internal::GetCapturedStderr();
      EXPECT_EQ(Content(paths.socket), "daemon");
      EXPECT_FALSE(std::filesystem::exists(paths.Lock()));
    }
  }
}

// The lock is held for short windows by runs that have no backup (one whose
// backup was refused, one between its restore's rename and the lock file's
// removal). A run that starts then waits a little for the lock and never
// moves the socket without it.
TEST(UsbmuxdRunBackup, WaitsBrieflyForTheLockAndRefusesWithoutIt) {
  const struct {
    const char* name;
    std::chrono::milliseconds held_for;  // zero: for the whole backup
    bool backed_up;
  } cases[] = {
      {"held by a run that is ending", std::chrono::milliseconds(200), true},
      {"held by a live run", std::chrono::milliseconds(0), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const UsbmuxdPaths paths{dir / "usbmuxd", dir / "usbmuxd.orig"};
    std::ofstream(paths.socket) << "live run";
    auto taken = FileLock::TryTake(paths.Lock());
    ASSERT_TRUE(taken && *taken);
    std::unique_ptr<FileLock> other = std::move(*taken);
    std::thread ending;
    if (c.held_for.count() > 0) {
      ending = std::thread([&] {
        std::this_thread::sleep_for(c.held_for);
        other->Remove();
        other.reset();
      });
    }

    UsbmuxdRunBackup run(paths);
    Status backed_up = run.Backup();
    if (ending.joinable()) ending.join();
    EXPECT_EQ(static_cast<bool>(backed_up), c.backed_up);
    if (c.backed_up) {
      EXPECT_EQ(Content(paths.backup), "live run");
      ::testing::internal::CaptureStderr();
      EXPECT_TRUE(run.Restore());
      ::testing::internal::GetCapturedStderr();
    } else {
      EXPECT_THAT(backed_up.error().Text(),
                  ::testing::StartsWith("usbmux socket backup at " + paths.backup +
                                        " does already exist."));
    }
    EXPECT_EQ(Content(paths.socket), "live run");
  }
}

}  // namespace
}  // namespace dz::local
