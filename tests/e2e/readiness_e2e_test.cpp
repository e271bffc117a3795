// How a run that scripts wait on begins and ends without a usable device: a
// port that cannot be listened on refuses the run at once, and a device that
// never becomes ready ends the run as a give-up does once --ready-timeout has
// passed, with every JSON line an event and the session deleted.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <sstream>

#include "bridge_fixture.h"

namespace dz::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kEventTimeout = 20s;
// An adb path that cannot be used: the device never becomes ready, and no
// local ADB server is needed.
constexpr const char* kNoAdb = "/nonexistent/adb";

class ReadinessE2E : public BridgeFixture {};

TEST_F(ReadinessE2E, AChosenPortThatCannotBeUsedRefusesTheRun) {
  const int taken = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(taken, 1), 0);
  socklen_t length = sizeof address;
  getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string port = std::to_string(ntohs(address.sin_port));

  const struct {
    std::string port;
    std::string line;
  } cases[] = {
      {port, "port " + port + " is in use on 127.0.0.1"},
      {"65536", "--port 65536 is out of range: give one from 1 to 65535"},
      {"12ab", "--port \"12ab\" is not a port number: give one from 1 to 65535"},
  };
  for (const auto& c : cases) {
    Process& program =
        StartProgram({"android", "--server-base", "http://127.0.0.1:1/api/v1", "--device", "abc",
                      "--apikey", "k", "--adbpath", kNoAdb, "--port", c.port});
    const auto exit = program.Wait(kExitTimeout);
    ASSERT_TRUE(exit);
    EXPECT_TRUE(exit->ExitedWith(1)) << program.Stderr();
    const std::string err = program.Stderr();
    // One line: the date, the time and the message.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find(" " + c.line + "\n"), std::string::npos) << err;
  }
  close(taken);
}

TEST_F(ReadinessE2E, ADeviceNeverReadyEndsTheRunAtTheTimeout) {
  StartStandin({});
  // Without netstat on the search path the probe's line, written to standard
  // output otherwise, becomes an event. (Wine needs its search path.)
  const bool linux_program = WindowsProgram().empty();
  std::vector<std::pair<std::string, std::string>> env;
  if (linux_program) env.emplace_back("PATH", "/nonexistent");
  Process& program =
      StartProgram({"android", "--server-base", Base(), "--device", "abc", "--apikey", "k",
                    "--adbpath", kNoAdb, "--json", "--ready-timeout", "2s"},
                   env);
  const auto exit = program.Wait(kExitTimeout);
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->ExitedWith(1)) << program.Stderr();
  EXPECT_NE(program.Stderr().find("client: Giving up: the device was not ready within 2s"),
            std::string::npos)
      << program.Stderr();
  // Ended as a give-up ends: the session was deleted.
  EXPECT_TRUE(WaitEvent("http", kEventTimeout, [](const Event& e) {
    return e.at("method").as_string() == "DELETE";
  })) << program.Stderr();

  std::vector<std::string> events;
  std::istringstream lines(program.Stdout());
  for (std::string line; std::getline(lines, line);) {
    boost::system::error_code ec;
    const auto value = boost::json::parse(line, ec);
    ASSERT_FALSE(ec) << line;
    events.emplace_back(value.as_object().at("event").as_string());
    if (events.back() == "exited") {
      EXPECT_EQ(value.as_object().at("status"), 1);
    }
    if (events.back() == "output") {
      EXPECT_EQ(std::string(value.as_object().at("text").as_string())
                    .rfind("Error executing netstat command: ", 0),
                0u)
          << line;
    }
    if (events.back() == "giving_up") {
      EXPECT_EQ(value.as_object().at("cause"),
                "the device was not ready within 2s (last seen: no answer yet)");
    }
  }
  // The endpoint never attached (no adb), so the tunnel never counted as up.
  std::vector<std::string> expected = {"session_created", "giving_up", "ending", "exited"};
  if (linux_program) expected.insert(expected.begin() + 1, "output");
  EXPECT_EQ(events, expected) << program.Stdout();
}

}  // namespace
}  // namespace dz::test
