// Drives the simulated usbmux daemon with the real idevice_id tool, which
// reaches it through the socket address in its environment.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "process.h"
#include "support/build_paths.h"

namespace dz::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kStartTimeout = 10s;    // for the daemon to report that it listens
constexpr auto kCommandTimeout = 20s;  // for idevice_id, and for the daemon to end
constexpr const char* kIdeviceIdPath = "/usr/bin/idevice_id";
constexpr mode_t kPermissionBits = 0777;

// Gives each test a temporary directory for the socket, removed afterwards.
class FakeUsbmuxdTest : public testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/fakeusbmuxd_test.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::string dir_;
};

TEST_F(FakeUsbmuxdTest, IdeviceIdListsTheDeviceOnTheSocket) {
  const std::string socketPath = dir_ + "/usbmuxd";
  const std::string udid = "00008030-TESTUDID0042";

  auto daemon = Process::Start({.program = TestGoProgram("fakeusbmuxd"),
                                .args = {"-listen", "unix:" + socketPath, "-udid", udid}});
  ASSERT_TRUE(daemon) << daemon.error().Text();
  ASSERT_EQ((*daemon)->ReadStdoutLine(kStartTimeout), "READY") << (*daemon)->Stderr();

  // Every local tool may connect, as to the system daemon's socket.
  struct stat st {};
  ASSERT_EQ(stat(socketPath.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, kPermissionBits);

  auto tool = Process::Start({.program = kIdeviceIdPath,
                              .args = {"-l"},
                              .setenv = {{"USBMUXD_SOCKET_ADDRESS", "UNIX:" + socketPath}}});
  ASSERT_TRUE(tool) << tool.error().Text();
  const auto toolExit = (*tool)->Wait(kCommandTimeout);
  ASSERT_TRUE(toolExit && toolExit->ExitedWith(0)) << (*tool)->Stderr();
  EXPECT_EQ((*tool)->Stdout(), udid + "\n") << (*daemon)->Stderr();

  // Ending the daemon takes its socket file away.
  ASSERT_TRUE((*daemon)->Signal(SIGTERM));
  const auto daemonExit = (*daemon)->Wait(kCommandTimeout);
  ASSERT_TRUE(daemonExit && daemonExit->ExitedWith(0));
  EXPECT_FALSE(std::filesystem::exists(socketPath));
}

}  // namespace
}  // namespace dz::test
