#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/manager_socket_posix.h"
#include "cli/readiness_signals.h"
#include "support/temp_dir.h"

namespace dz::cli {
namespace {

using namespace std::chrono_literals;

std::string Content(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A run told as the state machine would: ready, a reconnect, ready again,
// then it gives up and ends. The manager sees READY once and the status of
// every turn in order, then STOPPING; the ready file is there exactly while
// the device is ready; every JSON line is an object with its fields.
TEST(ReadinessSignals, ARunWithAReconnectAndAGiveUp) {
  testing::TempDir dir;
  testing::ManagerSocket manager(dir / "notify");
  ASSERT_TRUE(manager.Bound());
  std::string json;
  ReadinessSignals signals(
      {.notifier = ServiceNotifier(dir / "notify"),
       .ready_file = ReadyFile(dir / "ready"),
       .json = std::make_shared<JsonEventWriter>([&](std::string_view line) { json += line; })},
      Logger::NewLogger("client"));
  const std::string ready_line = "Device ready: adb -s 127.0.0.1:40123";

  signals.SessionCreated();
  signals.TunnelUp();
  signals.DeviceNotReady("offline");
  EXPECT_FALSE(std::filesystem::exists(dir / "ready"));
  signals.DeviceReady("127.0.0.1:40123", ready_line);
  EXPECT_EQ(Content(dir / "ready"), "127.0.0.1:40123\n");
  signals.TunnelDown("EOF");
  EXPECT_FALSE(std::filesystem::exists(dir / "ready"));
  signals.Reconnecting(2s, 1);
  signals.TunnelUp();
  signals.DeviceReady("127.0.0.1:40123", ready_line);
  EXPECT_EQ(Content(dir / "ready"), "127.0.0.1:40123\n");
  signals.TunnelDown("EOF");
  signals.GivingUp("login refused");
  signals.Ending();
  signals.Exited(1);
  EXPECT_FALSE(std::filesystem::exists(dir / "ready"));

  const std::vector<std::string> expected = {
      "STATUS=Tunnel up, waiting for the device\n",
      "STATUS=Waiting for the device: offline\n",
      "READY=1\nSTATUS=" + ready_line + "\n",
      "STATUS=Tunnel down: EOF\n",
      "STATUS=Reconnecting in 2s (attempt 1)\n",
      "STATUS=Tunnel up, waiting for the device\n",
      "STATUS=" + ready_line + "\n",
      "STATUS=Tunnel down: EOF\n",
      "STATUS=Giving up: login refused\n",
      "STOPPING=1\nSTATUS=Ending\n",
  };
  for (const std::string& datagram : expected) EXPECT_EQ(manager.Receive(), datagram);

  const boost::json::object ready = {{"device", "127.0.0.1:40123"}};
  const std::vector<std::pair<std::string, boost::json::object>> events = {
      {"session_created", {}},
      {"tunnel_up", {}},
      {"device_not_ready", {{"state", "offline"}}},
      {"device_ready", ready},
      {"tunnel_down", {{"cause", "EOF"}}},
      {"reconnecting", {{"wait_ms", 2000}, {"attempt", 1}}},
      {"tunnel_up", {}},
      {"device_ready", ready},
      {"tunnel_down", {{"cause", "EOF"}}},
      {"giving_up", {{"cause", "login refused"}}},
      {"ending", {}},
      {"exited", {{"status", 1}}},
  };
  std::istringstream lines(json);
  std::size_t seen = 0;
  for (std::string line; std::getline(lines, line); ++seen) {
    boost::system::error_code ec;
    auto value = boost::json::parse(line, ec);
    ASSERT_FALSE(ec) << line;
    ASSERT_LT(seen, events.size()) << line;
    auto& object = value.as_object();
    EXPECT_EQ(object.at("schema"), kJsonEventSchema);
    EXPECT_TRUE(object.at("time").is_string());
    EXPECT_EQ(object.at("event"), events[seen].first.c_str());
    for (const char* common : {"schema", "time", "event"}) object.erase(common);
    EXPECT_EQ(object, events[seen].second) << line;
  }
  EXPECT_EQ(seen, events.size());
}

// An output that cannot be written is said once in the log; the others go on.
TEST(ReadinessSignals, AFailedOutputIsSaidOnce) {
  testing::TempDir dir;
  std::string json;
  auto logger = Logger::NewLogger("client");
  logger->Info = true;
  ReadinessSignals signals(
      {.notifier = ServiceNotifier(dir / "nobody"),
       .ready_file = ReadyFile(dir / "missing/ready"),
       .json = std::make_shared<JsonEventWriter>([&](std::string_view line) { json += line; })},
      logger);
  ::testing::internal::CaptureStderr();
  signals.DeviceReady("x", "Device ready: x");
  signals.DeviceReady("x", "Device ready: x");
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
  EXPECT_THAT(log, ::testing::HasSubstr("client: Could not notify the service manager: "));
  EXPECT_THAT(log, ::testing::HasSubstr("client: Could not write the ready file: open "));
  EXPECT_EQ(std::count(json.begin(), json.end(), '\n'), 2);
}

}  // namespace
}  // namespace dz::cli
