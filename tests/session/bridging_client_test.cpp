#include "session/bridging_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string_view>

#include "session/fingerprint.h"

namespace dz::session {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

Result<std::shared_ptr<BridgingClient>> Build(ClientConfig& config) {
  BridgingConfig bridging;
  bridging.DeviceID = "d";
  bridging.Kind = local::FindDeviceKind("android");
  auto client = NewBridgingClient(config, bridging);
  // The caller's record is left as it was: it is compared with what the client made of it.
  if (client) config = (*client)->Client->config;
  return client;
}

TEST(NewBridgingClient, NormalisesTheServerAndDerivesTheTunnelAddress) {
  const struct {
    const char* given;
    const char* stored;  // in the caller's record and the client's copy
    const char* server;  // the tunnel address
  } cases[] = {
      {"https://api.example.com/api/v1", "https://api.example.com/api/v1",
       "wss://api.example.com:443/api/v1"},
      {"http://api.example.com:8080/api/v1", "http://api.example.com:8080/api/v1",
       "ws://api.example.com:8080/api/v1"},
      {"api.example.com/api/v1", "http://api.example.com/api/v1", "ws://api.example.com:80/api/v1"},
      {"https://[::1]/api", "https://[::1]/api", "wss://[::1]:443/api"},
      {"https://h:8443", "https://h:8443", "wss://h:8443"},
      // Only lower-case "http" at the very start counts as a scheme prefix.
      {"HTTPS://api.example.com/api/v1", "http://HTTPS://api.example.com/api/v1",
       "ws://HTTPS::80//api.example.com/api/v1"},
      {"wss://h/", "http://wss://h/", "ws://wss::80//h/"},
      // An empty port is no port.
      {"https://h:/x", "https://h:/x", "wss://h::443/x"},
  };
  for (const auto& c : cases) {
    ClientConfig config;
    config.Server = c.given;
    const auto client = Build(config);
    ASSERT_TRUE(client) << c.given << ": " << client.error().Text();
    EXPECT_EQ(config.Server, c.stored);
    EXPECT_EQ((*client)->Client->config.Server, c.stored);
    EXPECT_EQ((*client)->Client->server, c.server) << c.given;
  }
}

TEST(NewBridgingClient, RaisesShortRetryIntervalsToFiveMinutes) {
  const struct {
    nanoseconds given;
    nanoseconds stored;
  } cases[] = {
      {milliseconds(999), std::chrono::minutes(5)},   {nanoseconds(0), std::chrono::minutes(5)},
      {seconds(-3), std::chrono::minutes(5)},         {seconds(1), seconds(1)},
      {std::chrono::hours(2), std::chrono::hours(2)},
  };
  for (const auto& c : cases) {
    ClientConfig config;
    config.Server = "https://h/api/v1";
    config.MaxRetryInterval = c.given;
    const auto client = Build(config);
    ASSERT_TRUE(client);
    EXPECT_EQ(config.MaxRetryInterval, c.stored);
    EXPECT_EQ((*client)->Client->config.MaxRetryInterval, c.stored);
  }
}

TEST(NewBridgingClient, ReportsUnparsableServerAndProxy) {
  ClientConfig config;
  config.Server = "http://:foo";
  auto client = Build(config);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().Text(), "parse \"http://:foo\": invalid port \":foo\" after host");

  config.Server = "https://h/api/v1";
  config.Proxy = ":3128";
  client = Build(config);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().Text(), "Invalid proxy URL (parse \":3128\": missing protocol scheme)");

  config.Proxy = "http://user:password@proxy.example.com:3128";
  EXPECT_TRUE(Build(config));
}

TEST(NewBridgingClient, ChoosesOneProxyForApiAndTunnelAndHidesItsPassword) {
  ClientConfig config;
  config.Server = "https://h/api/v1";
  config.Proxy = "socks5h://bob:secret@127.0.0.1:1080";
  auto client = Build(config);
  ASSERT_TRUE(client) << client.error().Text();
  EXPECT_EQ((*client)->Client->apiProxy.shown, "socks5h://bob:xxxxx@127.0.0.1:1080");
  EXPECT_EQ((*client)->Client->tunnelProxy.shown, "socks5h://bob:xxxxx@127.0.0.1:1080");

  const struct {
    const char* proxy;
    const char* error;
  } refused[] = {
      {"ftp://bob:secret@proxy.test",
       "Unsupported proxy scheme \"ftp\" in --proxy: use http, socks5 or socks5h"},
      {"http://bob:secret@proxy.test:bad",
       "Invalid proxy URL (parse \"http://xxxxx@proxy.test:bad\": invalid port \":bad\" "
       "after host)"},
      // The parser would quote the password's start as a port.
      {"http://bob:se/cret@proxy.test:3128",
       "Invalid proxy URL (parse \"http://xxxxx@proxy.test:3128\": invalid user information: "
       "'/', '?', '#' and '@' in a user name or password must be percent-encoded)"},
      {"http://bob:se%zzcret@proxy.test:3128",
       "Invalid proxy URL (parse \"http://xxxxx@proxy.test:3128\": invalid user information: "
       "'/', '?', '#' and '@' in a user name or password must be percent-encoded)"},
      // Without a scheme, a "://" in the password is the password's.
      {"bob:se://cret@proxy.test:3128", "Invalid proxy URL in --proxy: xxxxx@proxy.test:3128"},
      {"bob_1:se://cret@proxy.test:3128",
       "Invalid proxy URL (parse \"xxxxx@proxy.test:3128\": first path segment in URL cannot "
       "contain colon)"},
  };
  for (const auto& c : refused) {
    config.Proxy = c.proxy;
    client = Build(config);
    ASSERT_FALSE(client) << c.proxy;
    EXPECT_EQ(client.error().Text(), c.error);
  }
}

TEST(NewBridgingClient, KeepsACopyThatSharesTheHeaderSet) {
  ClientConfig config;
  config.Server = "https://h/api/v1";
  const auto client = Build(config);
  ASSERT_TRUE(client);
  config.Headers->Set("content-type", "application/json");
  EXPECT_EQ((*client)->Client->config.Headers->Values("Content-Type"),
            std::vector<std::string>{"application/json"});
  EXPECT_EQ((*client)->BridgingConfig.DeviceID, "d");
  EXPECT_EQ((*client)->Prefix(), "client");
  EXPECT_TRUE((*client)->Client->Logger->Info);
  EXPECT_FALSE((*client)->Client->Logger->Debug);
  EXPECT_EQ((*client)->GetBridgingLogic(), nullptr);
}

TEST(NewBridgingClient, FillsTheSshSettings) {
  ClientConfig config;
  config.Server = "https://h/api/v1";
  config.Auth = "user:pa:ss";
  const auto client = Build(config);
  ASSERT_TRUE(client);
  const ssh::ClientSettings& ssh = (*client)->Client->sshConfig;
  EXPECT_EQ(ssh.client_version, "SSH-revurur-o0.1-client");
  EXPECT_EQ(ssh.user, "user");
  EXPECT_EQ(ssh.password, "pa:ss");
  ASSERT_TRUE(ssh.host_key_check);
}

TEST(VerifyServer, AcceptsKeysWhoseFingerprintStartsWithTheExpectedText) {
  const std::string_view key = "abc";
  const std::span<const uint8_t> blob(reinterpret_cast<const uint8_t*>(key.data()), key.size());
  const std::string fingerprint = FingerprintKey(blob);
  ASSERT_EQ(fingerprint, "90:01:50:98:3c:d2:4f:b0:d6:96:3f:7d:28:e1:7f:72");

  const struct {
    std::string expected;
    bool accepted;
  } cases[] = {
      {"", true},
      {"90:01", true},
      {fingerprint, true},
      {"90:01:50:98:3C", false},   // case matters
      {fingerprint + ":", false},  // longer than any fingerprint
      {"01", false},
  };
  for (const auto& c : cases) {
    ClientConfig config;
    config.Server = "https://h/api/v1";
    config.Fingerprint = c.expected;
    const auto client = Build(config);
    ASSERT_TRUE(client);
    // Through the settings the handshake uses, bound to the client.
    const Status status = (*client)->Client->sshConfig.host_key_check(blob);
    EXPECT_EQ(static_cast<bool>(status), c.accepted) << c.expected;
    if (!status) {
      EXPECT_EQ(status.error().Text(), "Invalid fingerprint (" + fingerprint + ")");
    }
  }
}

}  // namespace
}  // namespace dz::session
