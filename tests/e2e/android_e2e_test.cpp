// The program with the real adb: the remote (simulated) device shows up in the
// local ADB server, answers a shell command through the tunnel, and comes back
// after the tunnel was dropped. One test only: the ADB server's port is fixed.

#include <signal.h>
#include <unistd.h>

#include <thread>

#include "bridge_fixture.h"

namespace dz::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kEventTimeout = 30s;
constexpr auto kAdbTimeout = 30s;
constexpr auto kPollStep = 200ms;
constexpr const char* kAdbPath = "/usr/bin/adb";

class AndroidE2E : public BridgeFixture {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/android_e2e.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    home_ = dir;
  }

  void TearDown() override {
    // The program leaves the ADB server it started running, as users expect;
    // the test ends it.
    Adb({"kill-server"});
    if (device_) device_->Signal(SIGTERM), device_->Wait(kAdbTimeout);
    BridgeFixture::TearDown();
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }

  // Runs adb against the default server port, with keys and logs in a temp dir.
  std::pair<bool, std::string> Adb(std::vector<std::string> args) {
    auto adb = Process::Start({.program = kAdbPath,
                               .args = std::move(args),
                               .setenv = {{"HOME", home_}, {"TMPDIR", home_}}});
    if (!adb) return {false, ""};
    const auto exit = (*adb)->Wait(kAdbTimeout);
    return {exit && exit->ExitedWith(0), (*adb)->Stdout()};
  }

  std::string home_;
  std::unique_ptr<Process> device_;
};

TEST_F(AndroidE2E, DeviceIsListedAndAnswersThroughTheTunnel) {
  auto device =
      Process::Start({.program = DZ_GO_BIN_DIR "/fakeadbd", .args = {"-listen", "127.0.0.1:0"}});
  ASSERT_TRUE(device) << device.error().Text();
  device_ = std::move(*device);
  const auto line = device_->ReadStdoutLine(kEventTimeout);
  ASSERT_TRUE(line && line->starts_with("PORT "));

  StartStandin({"-target-android", "127.0.0.1:" + line->substr(5)});
  // No server yet: the program starts one. The Windows build cannot start the
  // Linux adb, so there the server runs already and the path only needs to
  // name an existing .exe.
  const std::string windows = WindowsProgram();
  Adb({windows.empty() ? "kill-server" : "start-server"});
  Process& program =
      StartProgram({"android", "-v", "--server-base", Base(), "--device", "abc", "--apikey", "k",
                    "--adbpath", windows.empty() ? kAdbPath : windows},
                   {{"HOME", home_}, {"TMPDIR", home_}});
  const auto port = ProxyPort(kEventTimeout);
  ASSERT_TRUE(port) << program.Stderr();
  const std::string serial = "127.0.0.1:" + std::to_string(*port);
  // adb commands start a server of their own when none runs: wait until the
  // program's server has connected to the device before asking it anything.
  ASSERT_TRUE(WaitEvent("channel_open", kEventTimeout)) << program.Stderr();

  std::string devices;
  for (const auto deadline = std::chrono::steady_clock::now() + kAdbTimeout;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(kPollStep)) {
    devices = Adb({"devices"}).second;
    if (devices.find(serial + "\tdevice\n") != std::string::npos) break;
  }
  ASSERT_NE(devices.find(serial + "\tdevice\n"), std::string::npos) << devices << "\n"
                                                                    << program.Stderr();

  const auto shell = Adb({"-s", serial, "shell", "echo", "hello"});
  EXPECT_TRUE(shell.first);
  EXPECT_EQ(shell.second, "hello\n");

  // Two more local connections get the next numbers.
  for (int i = 0; i < 2; ++i) {
    const int fd = ConnectLoopback(*port);
    ASSERT_GE(fd, 0);
    close(fd);
  }
  EXPECT_TRUE(program.WaitForStderr(": conn#3: Open", kEventTimeout)) << program.Stderr();
  EXPECT_NE(program.Stderr().find(": conn#1: Open"), std::string::npos);

  // The service drops the tunnel: once it is back, the device answers again
  // without anyone doing anything, because the program asked the ADB server
  // again by the same code path as at the start.
  ASSERT_TRUE(Control("drop"));
  ASSERT_TRUE(program.WaitForStderr("client: bridginglogic: Tunnel reconnected", kEventTimeout))
      << program.Stderr();
  std::string answer;
  for (const auto deadline = std::chrono::steady_clock::now() + kAdbTimeout;
       std::chrono::steady_clock::now() < deadline && answer != "after\n";
       std::this_thread::sleep_for(kPollStep)) {
    answer = Adb({"-s", serial, "shell", "echo", "after"}).second;
  }
  EXPECT_EQ(answer, "after\n") << program.Stderr();
  const std::string err = program.Stderr();
  EXPECT_NE(err.find("client: bridginglogic: Connecting adbClient", err.find("Tunnel reconnected")),
            std::string::npos)
      << err;

  // After Ctrl+C the port takes no more connections.
  ASSERT_TRUE(program.Signal(SIGINT));
  const auto exit = program.Wait(kExitTimeout);
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->ExitedWith(0)) << program.Stderr();
  EXPECT_LT(ConnectLoopback(*port), 0);
  // The end asked the ADB server to drop our serial: no stale entry re-dialled.
  EXPECT_EQ(Adb({"devices"}).second.find(serial), std::string::npos) << program.Stderr();
}

}  // namespace
}  // namespace dz::test
