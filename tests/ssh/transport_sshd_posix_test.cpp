// The transport against OpenSSH's sshd: every offered algorithm negotiates and
// carries packets, the host key check sees the server's real key and can veto
// it, and the byte stream may arrive in any shape.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "base/format.h"
#include "ssh/messages.h"
#include "ssh/transport.h"
#include "ssh/wire.h"
#include "sshd_harness_posix.h"
#include "transport_test_util.h"

namespace dz::ssh {
namespace {

using testing::RunFor;
using testing::SshdHarness;

// sshd refuses identification lines that are not protocol 2.0, so the tests
// cannot send the program's own line.
constexpr const char* kClientVersion = "SSH-2.0-dz-transport-test";

ClientSettings BaseSettings() {
  ClientSettings s;
  s.client_version = kClientVersion;
  s.host_key_check = [](std::span<const std::uint8_t>) { return Ok(); };
  return s;
}

Bytes ServiceRequest() {
  Bytes p;
  WireWriter w(p);
  w.Byte(SSH_MSG_SERVICE_REQUEST);
  w.String("ssh-userauth");
  return p;
}

// Sends SERVICE_REQUEST and expects SERVICE_ACCEPT for the same service.
asio::awaitable<Status> ServiceRoundTrip(Transport& t) {
  if (Status s = co_await t.WritePacket(ServiceRequest()); !s) co_return s;
  auto reply = co_await t.ReadPacket();
  if (!reply) co_return reply.error();
  WireReader r(*reply);
  if (r.Byte() != SSH_MSG_SERVICE_ACCEPT || r.Text() != "ssh-userauth") {
    co_return Error("unexpected reply to the service request");
  }
  co_return Ok();
}

class TransportSshdTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { sshd_ = new SshdHarness({"MaxAuthTries 1000"}); }
  static void TearDownTestSuite() {
    delete sshd_;
    sshd_ = nullptr;
  }
  void SetUp() override {
    if (!sshd_->Usable()) GTEST_SKIP() << sshd_->SkipReason();
  }

  // Handshake, one service round trip, and what was negotiated.
  Result<Algorithms> Connect(const ClientSettings& settings, std::size_t chunk = 0,
                             std::string prefix = "") {
    std::unique_ptr<Stream> stream = sshd_->Connect(io_);
    if (!stream) return Error("sshd did not start");
    if (chunk > 0) {
      stream = std::make_unique<testing::ReshapingStream>(std::move(stream), chunk, prefix);
    }
    auto result = RunFor(io_, [&]() -> asio::awaitable<Result<Algorithms>> {
      auto t = co_await StartTransport(std::move(stream), settings);
      if (!t) co_return t.error();
      server_version_ = (*t)->ServerVersion();
      session_id_ = (*t)->SessionId();
      if (Status s = co_await ServiceRoundTrip(**t); !s) co_return s.error();
      (*t)->Close();
      co_return (*t)->NegotiatedAlgorithms();
    }());
    if (!result) return Error("timed out");
    return *result;
  }

  static SshdHarness* sshd_;
  asio::io_context io_;
  std::string server_version_;
  Bytes session_id_;
};

SshdHarness* TransportSshdTest::sshd_ = nullptr;

TEST_F(TransportSshdTest, EveryAlgorithmNegotiatesAlone) {
  struct Case {
    std::vector<std::string> ClientSettings::*list;
    std::string name;
    std::string Algorithms::*agreed;
  };
  std::vector<Case> cases;
  for (const char* kex :
       {"curve25519-sha256@libssh.org", "ecdh-sha2-nistp256", "ecdh-sha2-nistp384",
        "ecdh-sha2-nistp521", "diffie-hellman-group14-sha1"}) {
    cases.push_back({&ClientSettings::kex_algorithms, kex, &Algorithms::kex});
  }
  for (const char* host_key : {"ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp521",
                               "ssh-rsa", "ssh-ed25519"}) {
    cases.push_back({&ClientSettings::host_key_algorithms, host_key, &Algorithms::host_key});
  }
  for (const char* cipher : {"aes128-gcm@openssh.com", "chacha20-poly1305@openssh.com",
                             "aes128-ctr", "aes192-ctr", "aes256-ctr"}) {
    cases.push_back({&ClientSettings::ciphers, cipher, &Algorithms::cipher_server_to_client});
  }
  for (const char* mac :
       {"hmac-sha2-256-etm@openssh.com", "hmac-sha2-256", "hmac-sha1", "hmac-sha1-96"}) {
    cases.push_back({&ClientSettings::macs, mac, &Algorithms::mac_server_to_client});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClientSettings settings = BaseSettings();
    settings.*c.list = {c.name};
    // A MAC is only used with a cipher that has none of its own.
    if (c.list == &ClientSettings::macs) settings.ciphers = {"aes128-ctr"};
    auto agreed = Connect(settings);
    ASSERT_TRUE(agreed.ok()) << agreed.error().Text() << "\n" << sshd_->Log();
    EXPECT_EQ((*agreed).*c.agreed, c.name);
    EXPECT_TRUE(server_version_.starts_with("SSH-2.0-OpenSSH")) << server_version_;
  }
}

TEST_F(TransportSshdTest, DefaultOfferPrefersTheFirstListedAlgorithms) {
  auto agreed = Connect(BaseSettings());
  ASSERT_TRUE(agreed.ok()) << agreed.error().Text();
  EXPECT_EQ(agreed->kex, "curve25519-sha256@libssh.org");
  EXPECT_EQ(agreed->host_key, "ecdsa-sha2-nistp256");
  EXPECT_EQ(agreed->cipher_client_to_server, "aes128-gcm@openssh.com");
  EXPECT_EQ(agreed->mac_client_to_server, "");
  EXPECT_EQ(session_id_.size(), 32u);
}

TEST_F(TransportSshdTest, HostKeyCheckSeesTheServerKeyAndCanRefuseIt) {
  for (const std::string& type : SshdHarness::HostKeyTypes()) {
    SCOPED_TRACE(type);
    std::string algorithm = type == "rsa"       ? "ssh-rsa"
                            : type == "ed25519" ? "ssh-ed25519"
                                                : "ecdsa-sha2-nistp" + type.substr(6);
    ClientSettings settings = BaseSettings();
    settings.host_key_algorithms = {algorithm};
    Bytes seen;
    settings.host_key_check = [&](std::span<const std::uint8_t> blob) {
      seen.assign(blob.begin(), blob.end());
      return Ok();
    };
    ASSERT_TRUE(Connect(settings).ok());
    EXPECT_EQ(seen, testing::ReadPublicKeyBlob(sshd_->HostKeyPubPath(type)));
  }

  ClientSettings refusing = BaseSettings();
  refusing.host_key_check = [](std::span<const std::uint8_t>) {
    return Status(Error("Invalid fingerprint (00:11)"));
  };
  auto refused = Connect(refusing);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Text(), "Invalid fingerprint (00:11)");
}

// The identification line and the packets after it arrive split anywhere,
// with empty reads between, after lines the server sends before its version.
TEST_F(TransportSshdTest, ToleratesAnyReadShape) {
  for (std::size_t chunk : {1, 3, 17, 1000}) {
    SCOPED_TRACE(chunk);
    ClientSettings settings = BaseSettings();
    settings.ciphers = {chunk % 2 ? "aes128-ctr" : "chacha20-poly1305@openssh.com"};
    auto agreed = Connect(settings, chunk, "Welcome\r\nnot SSH yet\n");
    ASSERT_TRUE(agreed.ok()) << agreed.error().Text();
    EXPECT_TRUE(server_version_.starts_with("SSH-2.0-OpenSSH")) << server_version_;
  }
}

}  // namespace
}  // namespace dz::ssh
