// Drives the simulated Android device with the real adb tool: a private adb
// server connects to it over TCP, lists it and runs shell commands on it.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "process.h"
#include "support/build_paths.h"

namespace dz::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kStartTimeout = 10s;    // for the device to report its port
constexpr auto kCommandTimeout = 20s;  // for one adb command
constexpr auto kOnlineTimeout = 10s;   // for the device to be listed as online
constexpr auto kPollStep = 100ms;      // between two looks at the device list
constexpr const char* kAdbPath = "/usr/bin/adb";

// A loopback TCP port that was free a moment ago.
int FreePort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = -1;
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), len) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  close(s);
  return port;
}

// Runs adb against a server of its own on a private port, with its keys and
// log in a temporary directory; the server is killed at the end.
class FakeAdbdTest : public testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/fakeadbd_test.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    home_ = dir;
    const int port = FreePort();
    ASSERT_GT(port, 0);
    serverPort_ = std::to_string(port);
  }

  void TearDown() override {
    if (serverStarted_) Adb({"kill-server"});
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }

  struct Outcome {
    bool ok = false;  // ran and exited with status 0 in time
    std::string out;
  };

  // Runs one adb command.
  Outcome Adb(std::vector<std::string> args) {
    args.insert(args.begin(), {"-P", serverPort_});
    auto adb = Process::Start({
        .program = kAdbPath,
        .args = args,
        .setenv = {{"HOME", home_}, {"TMPDIR", home_}},
    });
    if (!adb) return {};
    const auto exit = (*adb)->Wait(kCommandTimeout);
    return {exit && exit->ExitedWith(0), (*adb)->Stdout()};
  }

  std::string home_;
  std::string serverPort_;
  bool serverStarted_ = false;
};

TEST_F(FakeAdbdTest, AdbListsDeviceAndRunsOnlyEcho) {
  auto device =
      Process::Start({.program = TestGoProgram("fakeadbd"), .args = {"-listen", "127.0.0.1:0"}});
  ASSERT_TRUE(device) << device.error().Text();
  const auto line = (*device)->ReadStdoutLine(kStartTimeout);
  ASSERT_TRUE(line && line->starts_with("PORT ")) << line.value_or("no port line");
  const std::string serial = "127.0.0.1:" + line->substr(5);

  serverStarted_ = true;
  ASSERT_TRUE(Adb({"start-server"}).ok);
  const auto connected = Adb({"connect", serial});
  ASSERT_TRUE(connected.ok);
  EXPECT_NE(connected.out.find("connected to " + serial), std::string::npos) << connected.out;

  // The server lists the device as online once the transport handshake is done.
  const std::string online = serial + "\tdevice\n";
  Outcome devices;
  for (const auto deadline = Clock::now() + kOnlineTimeout; Clock::now() < deadline;
       std::this_thread::sleep_for(kPollStep)) {
    devices = Adb({"devices"});
    if (!devices.ok || devices.out.find(online) != std::string::npos) break;
  }
  ASSERT_NE(devices.out.find(online), std::string::npos) << devices.out << (*device)->Stderr();

  struct Case {
    std::vector<std::string> command;
    std::string output;
  };
  const Case cases[] = {
      {{"echo", "hello"}, "hello\n"},
      {{"echo", "two", "words"}, "two words\n"},
      // Nothing else is ever executed on the simulated device.
      {{"id"}, "unsupported command\n"},
      {{"echo;id"}, "unsupported command\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"-s", serial, "shell"};
    args.insert(args.end(), c.command.begin(), c.command.end());
    const auto shell = Adb(args);
    EXPECT_TRUE(shell.ok) << c.command[0];
    EXPECT_EQ(shell.out, c.output) << c.command[0] << (*device)->Stderr();
  }
}

}  // namespace
}  // namespace dz::test
