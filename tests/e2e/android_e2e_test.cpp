// The program with the real adb: the remote (simulated) device shows up in the
// local ADB server, answers a shell command through the tunnel, and comes back
// after the tunnel was dropped. One test only: the ADB server's port is fixed.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "bridge_fixture.h"
#include "cli/manager_socket_posix.h"
#include "support/build_paths.h"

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

  // Waits until the ready file exists (`present`) or not; its content then.
  std::optional<std::string> ReadyFileWhen(bool present) {
    for (const auto deadline = std::chrono::steady_clock::now() + kEventTimeout;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(50ms)) {
      if (std::filesystem::exists(ReadyPath()) == present) {
        std::ifstream in(ReadyPath());
        return std::string(std::istreambuf_iterator<char>(in), {});
      }
    }
    return std::nullopt;
  }
  std::string ReadyPath() const { return home_ + "/ready"; }

  // A port nobody listens on now.
  static int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
  }

  std::string home_;
  std::unique_ptr<Process> device_;
};

TEST_F(AndroidE2E, DeviceIsListedAndAnswersThroughTheTunnel) {
  auto device =
      Process::Start({.program = TestGoProgram("fakeadbd"), .args = {"-listen", "127.0.0.1:0"}});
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
  // Scripts wait on the ready file and the JSON events, a service manager on
  // its socket; the Windows build has no such manager, and its file names are
  // its own.
  dz::testing::ManagerSocket manager(home_ + "/notify");
  const int chosen = FreePort();
  std::vector<std::string> args = {"android",       "-v",
                                   "--server-base", Base(),
                                   "--device",      "abc",
                                   "--apikey",      "k",
                                   "--adbpath",     windows.empty() ? kAdbPath : windows,
                                   "--port",        std::to_string(chosen),
                                   "--json"};
  std::vector<std::pair<std::string, std::string>> env = {{"HOME", home_}, {"TMPDIR", home_}};
  if (windows.empty()) {
    args.insert(args.end(), {"--ready-file", ReadyPath()});
    env.emplace_back("NOTIFY_SOCKET", home_ + "/notify");
  }
  Process& program = StartProgram(args, env);
  const auto port = ProxyPort(kEventTimeout);
  ASSERT_TRUE(port) << program.Stderr();
  EXPECT_EQ(*port, chosen);
  const std::string serial = "127.0.0.1:" + std::to_string(*port);
  // Said once at info level when adb can use the device.
  EXPECT_TRUE(
      program.WaitForStderr("client: bridginglogic: Device ready: adb -s " + serial, kEventTimeout))
      << program.Stderr();
  if (windows.empty()) {
    EXPECT_EQ(ReadyFileWhen(true), serial + "\n");
    std::string datagram;
    while (!datagram.starts_with("READY=1\n") && !(datagram = manager.Receive()).empty()) {
    }
    EXPECT_EQ(datagram, "READY=1\nSTATUS=Device ready: adb -s " + serial + "\n");
  }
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
  // While the tunnel is down there is no ready file; it comes back with the device.
  if (windows.empty()) {
    EXPECT_TRUE(ReadyFileWhen(false));
  }
  ASSERT_TRUE(program.WaitForStderr("client: bridginglogic: Tunnel reconnected", kEventTimeout))
      << program.Stderr();
  if (windows.empty()) {
    EXPECT_EQ(ReadyFileWhen(true), serial + "\n");
  }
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

  // Standard output held nothing but the events, each one JSON object.
  std::vector<std::string> events;
  std::istringstream lines(program.Stdout());
  for (std::string line; std::getline(lines, line);) {
    boost::system::error_code ec;
    const auto value = boost::json::parse(line, ec);
    ASSERT_FALSE(ec) << line;
    const auto& object = value.as_object();
    EXPECT_EQ(object.at("schema"), 1);
    events.emplace_back(object.at("event").as_string());
    if (events.back() == "device_ready") {
      EXPECT_EQ(object.at("device"), serial.c_str());
    }
    if (events.back() == "tunnel_down") {
      EXPECT_TRUE(object.at("cause").is_string()) << line;
    }
    if (events.back() == "reconnecting") {
      EXPECT_EQ(object.at("attempt"), 1) << line;
      EXPECT_TRUE(object.at("wait_ms").is_int64()) << line;
    }
    if (events.back() == "exited") {
      EXPECT_EQ(object.at("status"), 0);
    }
  }
  const auto at = [&](const std::string& name, std::size_t from = 0) {
    return std::find(events.begin() + std::min(from, events.size()), events.end(), name) -
           events.begin();
  };
  const std::size_t first_ready = at("device_ready");
  EXPECT_LT(at("session_created"), at("tunnel_up"));
  EXPECT_LT(at("tunnel_up"), first_ready);
  EXPECT_LT(first_ready, at("tunnel_down"));
  EXPECT_LT(at("tunnel_down"), at("reconnecting"));
  EXPECT_LT(at("reconnecting"), at("device_ready", first_ready + 1));
  EXPECT_LT(at("device_ready", first_ready + 1), at("ending"));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), "exited");
  if (windows.empty()) {
    EXPECT_FALSE(std::filesystem::exists(ReadyPath()));
    std::string datagram;
    while (!datagram.starts_with("STOPPING=1\n") && !(datagram = manager.Receive()).empty()) {
    }
    EXPECT_EQ(datagram, "STOPPING=1\nSTATUS=Ending\n");
  }
}

}  // namespace
}  // namespace dz::test
