// The defaults users see, pinned where the run takes them: a change to one is
// a change of the program's behaviour and must show here.

#include "base/run_defaults.h"

#include <gtest/gtest.h>

#include <chrono>

#include "session/bridging_client.h"
#include "session/reconnect_policy.h"
#include "ssh/client.h"

namespace dz::session {
namespace {

using namespace std::chrono_literals;

TEST(RunDefaults, EachRecordCarriesTheDefaultsUsersSee) {
  const ssh::ClientSettings ssh;
  EXPECT_EQ(ssh.keepalive_interval, 15s);
  EXPECT_EQ(ssh.handshake_limit, 30s);

  const ReconnectSettings reconnect;
  EXPECT_EQ(reconnect.first_wait, 1s);
  EXPECT_EQ(reconnect.immediate_spread, 50ms);
  EXPECT_EQ(reconnect.settled_link, 1s);
  EXPECT_EQ(reconnect.max_wait, 5min);
  EXPECT_EQ(reconnect.max_failures, -1);
  EXPECT_EQ(reconnect.local_wait, 30s);
  EXPECT_DOUBLE_EQ(reconnect.jitter, 0.2);

  EXPECT_EQ(defaults::kWebSocketHandshakeLimit, 45s);
  EXPECT_EQ(defaults::kCreateConnectTimeout, 30s);
  EXPECT_EQ(defaults::kCreateTimeout, 60s);
  EXPECT_EQ(defaults::kDeleteTimeout, 10s);
}

// What the built client hands the tunnel when nothing is given: the keepalive
// and the reconnect cap that --max-retry-interval left unset stands for.
TEST(RunDefaults, ABuiltClientWithNothingGivenUsesThem) {
  ClientConfig config;
  config.Server = "https://h/api/v1";
  config.MaxRetryCount = defaults::kMaxRetryCount;
  BridgingConfig bridging;
  bridging.Kind = local::FindDeviceKind("android");
  const auto client = NewBridgingClient(config, bridging);
  ASSERT_TRUE(client) << client.error().Text();
  EXPECT_EQ((*client)->Client->sshConfig.keepalive_interval, 15s);
  EXPECT_EQ((*client)->Client->sshConfig.handshake_limit, 30s);
  EXPECT_EQ((*client)->Client->reconnect.max_wait, 5min);
  EXPECT_EQ((*client)->Client->reconnect.max_failures, -1);

  config.MaxRetryInterval = 90s;
  config.MaxRetryCount = 3;
  const auto chosen = NewBridgingClient(config, bridging, 0ms);
  ASSERT_TRUE(chosen);
  EXPECT_EQ((*chosen)->Client->sshConfig.keepalive_interval, 0ms);
  EXPECT_EQ((*chosen)->Client->reconnect.max_wait, 90s);
  EXPECT_EQ((*chosen)->Client->reconnect.max_failures, 3);
}

}  // namespace
}  // namespace dz::session
