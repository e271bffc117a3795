#include "local/usbmux_paths.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/regex_matchers.h"
#include "support/temp_dir.h"

namespace dz::local {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr const char* kAdviceLines[] = {
    ("If you are sure there is no mobile bridge running, you can restore the iOS subsystem "
     "manually by executing the following commands in the shell:"),
    "",
    "sudo launchctl unload /Library/Apple/System/Library/LaunchDaemons/com.apple.usbmuxd.plist",
    "sudo launchctl load /Library/Apple/System/Library/LaunchDaemons/com.apple.usbmuxd.plist",
    "",
};

// Each path holds a file with its own content so that moves can be told apart.
class UsbmuxPathsTest : public ::testing::Test {
 protected:
  void Make(const std::string& path, const std::string& content) { std::ofstream(path) << content; }
  // The content of the file at `path`, or "-" when there is none.
  std::string Content(const std::string& path) {
    if (!std::filesystem::exists(path)) return "-";
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void Place(bool socket, bool backup) {
    if (socket) Make(paths.socket, "proxy");
    if (backup) Make(paths.backup, "daemon");
  }

  // Runs the restore and returns its log lines with the date and time cut off
  // where a line carries them.
  std::vector<std::string> Restore(Status& result) {
    ::testing::internal::CaptureStderr();
    result = RestoreUsbmuxdPath(paths);
    std::vector<std::string> lines;
    std::istringstream in(::testing::internal::GetCapturedStderr());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // The message of a log line that carries the date and time.
  static std::string Message(const std::string& line) {
    EXPECT_THAT(line, dz::testing::MatchesFully("[0-9]+/[0-9]+/[0-9]+ [0-9]+:[0-9]+:[0-9]+ .*"));
    return line.size() >= 20 ? line.substr(20) : line;
  }

  testing::TempDir dir;
  UsbmuxdPaths paths{dir / "usbmuxd", dir / "usbmuxd.orig"};
};

TEST(UsbmuxPaths, RealPaths) {
  EXPECT_STREQ(UsbmuxdPath, "/var/run/usbmuxd");
  EXPECT_STREQ(UsbmuxdBackupPath, "/var/run/usbmuxd.orig");
}

TEST_F(UsbmuxPathsTest, BackupByState) {
  const std::string missing_socket =
      "usbmux socket at " + paths.socket +
      " does not exist. Sure you are on a Mac? If yes, try 'sudo dazezar-uzazudovorod iosrestore'";
  const std::string backup_exists =
      "usbmux socket backup at " + paths.backup +
      " does already exist. Sure that reriziviv is not already running? If it is not, try 'sudo "
      "dazezar-uzazudovorod iosrestore'.";
  const struct {
    bool socket, backup;
    std::string error;  // empty: success
    std::string socket_after, backup_after;
  } cases[] = {
      {false, false, missing_socket, "-", "-"},
      {false, true, missing_socket, "-", "daemon"},
      {true, false, "", "-", "proxy"},
      {true, true, backup_exists, "proxy", "daemon"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "socket " << c.socket << " backup " << c.backup);
    std::filesystem::remove(paths.socket);
    std::filesystem::remove(paths.backup);
    Place(c.socket, c.backup);
    Status result = BackupUsbmuxdPath(paths);
    EXPECT_EQ(result ? "" : result.error().Text(), c.error);
    EXPECT_EQ(Content(paths.socket), c.socket_after);
    EXPECT_EQ(Content(paths.backup), c.backup_after);
  }
}

TEST_F(UsbmuxPathsTest, BackupReportsAFailedRename) {
  const struct {
    const char* name;
    std::string socket_dir_entry;  // empty: the socket is a file
    std::string backup;
  } cases[] = {
      {"backup folder missing", "", paths.socket + ".d/usbmuxd.orig"},
      {"backup inside the socket folder", "keep", paths.socket + "/usbmuxd.orig"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(paths.socket);
    if (c.socket_dir_entry.empty()) {
      Make(paths.socket, "daemon");
    } else {
      std::filesystem::create_directory(paths.socket);
      Make(paths.socket + "/" + c.socket_dir_entry, "daemon");
    }
    Status result = BackupUsbmuxdPath(UsbmuxdPaths{paths.socket, c.backup});
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error().Text(),
                ::testing::StartsWith("rename " + paths.socket + " " + c.backup + ": "));
    EXPECT_TRUE(std::filesystem::exists(paths.socket));
  }
}

TEST_F(UsbmuxPathsTest, RestoreWithoutBackupOnlyAdvises) {
  for (bool socket : {false, true}) {
    SCOPED_TRACE(socket ? "socket present" : "no socket");
    std::filesystem::remove(paths.socket);
    Place(socket, false);
    Status result = Status();
    const auto lines = Restore(result);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().Text(), "Doing nothing.");
    EXPECT_EQ(Content(paths.socket), socket ? "proxy" : "-");

    std::vector<std::string> messages;
    std::vector<std::string> expected = {"usbmuxd socket backup at " + paths.backup +
                                         " does not exist. Cannot restore."};
    if (socket) {
      expected.push_back("However, there is a socket at " + paths.socket +
                         ". Maybe, everything is fine (nothing to do) or there is an iOS "
                         "vezavevuveri running on your machine.");
    }
    // The advice is one message: only its first line carries the date and time.
    ASSERT_EQ(lines.size(), expected.size() + std::size(kAdviceLines));
    for (std::size_t i = 0; i <= expected.size(); ++i) messages.push_back(Message(lines[i]));
    for (std::size_t i = expected.size() + 1; i < lines.size(); ++i) messages.push_back(lines[i]);
    expected.insert(expected.end(), std::begin(kAdviceLines), std::end(kAdviceLines));
    EXPECT_THAT(messages, ElementsAreArray(expected));
  }
}

TEST_F(UsbmuxPathsTest, RestoreMovesTheBackupOverWhateverIsAtTheSocketPath) {
  for (bool socket : {false, true}) {
    SCOPED_TRACE(socket ? "socket present" : "no socket");
    Place(socket, true);
    Status result = Status();
    const auto lines = Restore(result);
    EXPECT_TRUE(result);
    EXPECT_EQ(Content(paths.socket), "daemon");
    EXPECT_EQ(Content(paths.backup), "-");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT((std::vector<std::string>{Message(lines[0]), Message(lines[1])}),
                ElementsAre("Deleting " + paths.socket,
                            "Renaming " + paths.backup + " to " + paths.socket));
  }
}

TEST_F(UsbmuxPathsTest, RestoreReportsAFailedRename) {
  // A backup that cannot be renamed onto the socket path: a non-empty directory there.
  Make(paths.backup, "daemon");
  std::filesystem::create_directory(paths.socket);
  Make(paths.socket + "/keep", "x");
  Status result = Status();
  Restore(result);
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().Text(),
              ::testing::StartsWith("rename " + paths.backup + " " + paths.socket + ": "));
}

}  // namespace
}  // namespace dz::local
