// A device kind that exists only here, with one flag of its own: what a new
// kind takes is this file, its registration and its flag's help.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/logger.h"
#include "cli/bridge_command.h"
#include "cli/dispatcher.h"
#include "cli/help_texts.h"
#include "local/device_kind.h"
#include "session/bridging_client.h"
#include "session/bridging_logic.h"

namespace dz::cli {
namespace {

// What the last endpoint of the probe kind was made with.
std::optional<std::string> made_with_target;

class ProbeEndpoint : public local::DeviceEndpoint {
 public:
  asio::awaitable<Status> Attach(std::shared_ptr<RunContext> /*ctx*/,
                                 local::GetSSHConn /*ssh*/) override {
    co_return Ok();
  }
};

class ProbeKind : public local::DeviceKind {
 public:
  std::string_view Command() const override { return "probe"; }
  std::vector<local::KindFlag> Flags() const override {
    return {{"target", "  --target      <host:port> where the probe reaches the device\n"}};
  }
  Status Prepare() const override { return Ok(); }
  bool ChangesMachine() const override { return false; }
  std::unique_ptr<local::DeviceEndpoint> NewEndpoint(
      std::shared_ptr<Logger> /*logger*/, const local::KindOptions& options) const override {
    made_with_target = options.Value("target");
    return std::make_unique<ProbeEndpoint>();
  }
  Status Restore() const override { return Ok(); }
};

const local::DeviceKind& ProbeDeviceKind() {
  static const auto* kind = new ProbeKind();
  return *kind;
}

BridgePlatform PosixRules() {
  BridgePlatform platform;
  platform.windows = false;
  platform.apiKeyVariable = std::nullopt;
  return platform;
}

class ProbeKindTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (local::FindDeviceKind("probe") == nullptr) local::RegisterDeviceKind(ProbeDeviceKind());
  }
};

// From the command line through the dispatcher, the command's options and the
// run's logic to the kind's endpoint, which gets its flag's value.
TEST_F(ProbeKindTest, ItsFlagReachesItsEndpoint) {
  made_with_target.reset();
  std::string create_path;
  const Commands commands{
      .bridge =
          [&create_path](const std::vector<std::string>& args, const local::DeviceKind& kind) {
            BridgeSettings settings = ParseBridgeSettings(args, kind, PosixRules());
            auto client = session::NewBridgingClient(settings.client, settings.bridging);
            if (!client) return Status(client.error());
            create_path = kind.CreatePath();
            (void)session::NewBridgingLogic(Logger::NewLogger("probe"), **client);
            return Ok();
          },
      .restore = [] { return Ok(); },
      .restore_after_run = [](const local::DeviceKind&) { return Ok(); },
  };
  EXPECT_EQ(
      Dispatch({"probe", "--device", "d", "--apikey", "k", "--target", "127.0.0.1:9"}, commands),
      0);
  EXPECT_EQ(made_with_target, "127.0.0.1:9");
  EXPECT_EQ(create_path, "/connect/vezavevuveri/probe");
}

TEST_F(ProbeKindTest, ItsFlagIsInItsHelpAndNoOtherKindTakesIt) {
  EXPECT_NE(CommandHelp(ProbeDeviceKind())
                .find("  --adbpath\t\t<path> path to your adb "
                      "installation (needed when used on windows)\n"
                      "  --target "),
            std::string::npos);
  EXPECT_EQ(CommandHelp(*local::FindDeviceKind("android")), androidHelp);
  EXPECT_EXIT(ParseBridgeSettings({"--device", "d", "--apikey", "k", "--target", "x"},
                                  *local::FindDeviceKind("android"), PosixRules()),
              testing::ExitedWithCode(1), "flag provided but not defined: -target");
}

}  // namespace
}  // namespace dz::cli
