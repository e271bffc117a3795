// Repeated key exchanges, started by both sides, while packets flow both ways:
// nothing is lost, duplicated or reordered (sshd would fail its MAC check on a
// reordered or lost packet, and answers every request exactly once). sshd
// rekeys only after authentication, so the test logs in with a key first.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "base/event.h"
#include "ssh/messages.h"
#include "ssh/transport.h"
#include "ssh/wire.h"
#include "sshd_harness_posix.h"
#include "transport_test_util.h"

namespace dz::ssh {
namespace {

constexpr int kRequestsPerWriter = 150;
constexpr int kWriters = 2;
constexpr std::size_t kIgnoreBytes = 1000;
constexpr std::uint64_t kClientRekeyBytes = 8 * 1024;

// An Ed25519 client key that sshd is told to accept.
class ClientKey {
 public:
  ClientKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")) {
    std::uint8_t pub[32];
    std::size_t len = sizeof pub;
    EVP_PKEY_get_raw_public_key(key_, pub, &len);
    WireWriter w(blob_);
    w.String("ssh-ed25519");
    w.String(ByteView(pub, len));
  }
  ~ClientKey() { EVP_PKEY_free(key_); }

  std::string AuthorizedKeysLine() const {
    std::string b64(4 * ((blob_.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), blob_.data(),
                            static_cast<int>(blob_.size()));
    b64.resize(n);
    return "ssh-ed25519 " + b64;
  }

  // The publickey USERAUTH_REQUEST for `session_id` (RFC 4252 section 7).
  Bytes AuthRequest(const Bytes& session_id) const {
    Bytes body;
    WireWriter b(body);
    b.Byte(SSH_MSG_USERAUTH_REQUEST);
    b.String("root");
    b.String("ssh-connection");
    b.String("publickey");
    b.Bool(true);
    b.String("ssh-ed25519");
    b.String(blob_);
    Bytes signed_data;
    WireWriter(signed_data).String(session_id);
    signed_data.insert(signed_data.end(), body.begin(), body.end());
    std::uint8_t sig[64];
    std::size_t sig_len = sizeof sig;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_);
    EVP_DigestSign(ctx, sig, &sig_len, signed_data.data(), signed_data.size());
    EVP_MD_CTX_free(ctx);
    Bytes sig_blob;
    WireWriter s(sig_blob);
    s.String("ssh-ed25519");
    s.String(ByteView(sig, sig_len));
    b.String(sig_blob);
    return body;
  }

 private:
  EVP_PKEY* key_;
  Bytes blob_;
};

// A message with one string field.
Bytes Message(std::uint8_t type, const std::string& text) {
  Bytes p;
  WireWriter w(p);
  w.Byte(type);
  w.String(text);
  return p;
}

Bytes GlobalRequest() {
  Bytes p = Message(SSH_MSG_GLOBAL_REQUEST, "ping@dz");
  WireWriter(p).Bool(true);
  return p;
}

// The next packet that is not a global request from the server.
asio::awaitable<Result<Bytes>> ReadReply(Transport& t) {
  for (;;) {
    auto p = co_await t.ReadPacket();
    if (!p || (*p)[0] != SSH_MSG_GLOBAL_REQUEST) co_return p;
  }
}

asio::awaitable<Status> LogIn(Transport& t, const ClientKey& key) {
  Bytes service = Message(SSH_MSG_SERVICE_REQUEST, "ssh-userauth");
  if (Status s = co_await t.WritePacket(std::move(service)); !s) co_return s;
  Bytes auth = key.AuthRequest(t.SessionId());
  if (Status s = co_await t.WritePacket(std::move(auth)); !s) co_return s;
  for (;;) {
    auto p = co_await ReadReply(t);
    if (!p) co_return p.error();
    if ((*p)[0] == SSH_MSG_USERAUTH_SUCCESS) co_return Ok();
    if ((*p)[0] != SSH_MSG_SERVICE_ACCEPT && (*p)[0] != SSH_MSG_USERAUTH_BANNER &&
        (*p)[0] != SSH_MSG_EXT_INFO) {
      co_return Error("login failed with message " + std::to_string((*p)[0]));
    }
  }
}

TEST(TransportRekeyTest, PacketsFlowInOrderThroughManyKeyExchanges) {
  testing::SshdHarness sshd({"RekeyLimit 16K"});
  if (!sshd.Usable()) GTEST_SKIP() << sshd.SkipReason();
  ClientKey key;
  sshd.AuthorizeKey(key.AuthorizedKeysLine());
  for (const char* cipher :
       {"aes128-gcm@openssh.com", "chacha20-poly1305@openssh.com", "aes256-ctr"}) {
    SCOPED_TRACE(cipher);
    asio::io_context io;
    ClientSettings settings;
    settings.client_version = "SSH-2.0-dz-transport-test";
    settings.rekey_bytes = kClientRekeyBytes;
    settings.ciphers = {cipher};
    int key_exchanges = 0;
    settings.host_key_check = [&](std::span<const std::uint8_t>) {
      ++key_exchanges;
      return Ok();
    };
    std::unique_ptr<Stream> stream = sshd.Connect(io);
    ASSERT_TRUE(stream);

    Status write_status;
    int writers_done = 0;
    Event writers_finished(io.get_executor());
    auto result = testing::RunFor(io, [&]() -> asio::awaitable<Status> {
      auto started = co_await StartTransport(std::move(stream), settings);
      if (!started) co_return started.error();
      std::shared_ptr<Transport> t = std::move(*started);
      if (Status s = co_await LogIn(*t, key); !s) co_return s;

      // GCC 12 destroys temporaries of a full expression with co_await twice,
      // so the executor is fetched in a statement of its own.
      auto executor = co_await asio::this_coro::executor;
      for (int w = 0; w < kWriters; ++w) {
        asio::co_spawn(
            executor,
            [&, t]() -> asio::awaitable<void> {
              for (int i = 0; i < kRequestsPerWriter && write_status.ok(); ++i) {
                Bytes ignore = Message(SSH_MSG_IGNORE, std::string(kIgnoreBytes, 'x'));
                Status s = co_await t->WritePacket(std::move(ignore));
                if (s) s = co_await t->WritePacket(GlobalRequest());
                if (!s) write_status = s;
              }
              ++writers_done;
              writers_finished.Notify();
            },
            asio::detached);
      }
      for (int i = 0; i < kWriters * kRequestsPerWriter; ++i) {
        auto reply = co_await ReadReply(*t);
        if (!reply) co_return reply.error();
        if ((*reply)[0] != SSH_MSG_REQUEST_FAILURE) {
          co_return Error("unexpected message " + std::to_string((*reply)[0]));
        }
      }
      // A reply can overtake the completion of the write that caused it.
      while (writers_done < kWriters) co_await writers_finished.Wait();
      t->Close();
      co_return write_status;
    }());
    ASSERT_TRUE(result.has_value()) << "timed out";
    EXPECT_TRUE(result->ok()) << result->error().Text() << "\n" << sshd.Log();
    EXPECT_EQ(writers_done, kWriters);
    // About 300 KB each way against limits of 8 and 16 KiB.
    EXPECT_GT(key_exchanges, 20);
  }
}

// One coroutine that writes and then reads, as a handshake does: when our own
// rekey holds its write back, the write itself drives the key exchange. A host
// key refused at a later exchange ends the transport with the check's own
// error, as at the first.
TEST(TransportRekeyTest, SequentialCallerThroughRekeysAndARefusedKey) {
  testing::SshdHarness sshd;
  if (!sshd.Usable()) GTEST_SKIP() << sshd.SkipReason();
  ClientKey key;
  sshd.AuthorizeKey(key.AuthorizedKeysLine());
  for (int refuse_at : {0, 3}) {
    SCOPED_TRACE(refuse_at);
    asio::io_context io;
    ClientSettings settings;
    settings.client_version = "SSH-2.0-dz-transport-test";
    settings.rekey_bytes = kClientRekeyBytes;
    int checks = 0;
    settings.host_key_check = [&](std::span<const std::uint8_t>) {
      return ++checks == refuse_at ? Status(Error("Invalid fingerprint (changed)")) : Ok();
    };
    std::unique_ptr<Stream> stream = sshd.Connect(io);
    ASSERT_TRUE(stream);
    auto result = testing::RunFor(io, [&]() -> asio::awaitable<Status> {
      auto started = co_await StartTransport(std::move(stream), settings);
      if (!started) co_return started.error();
      Transport& t = **started;
      if (Status s = co_await LogIn(t, key); !s) co_return s;
      for (int i = 0; i < 100; ++i) {
        Bytes ignore = Message(SSH_MSG_IGNORE, std::string(kIgnoreBytes, 'x'));
        if (Status s = co_await t.WritePacket(std::move(ignore)); !s) co_return s;
        if (Status s = co_await t.WritePacket(GlobalRequest()); !s) co_return s;
        auto reply = co_await ReadReply(t);
        if (!reply) co_return reply.error();
        if ((*reply)[0] != SSH_MSG_REQUEST_FAILURE) co_return Error("unexpected message");
      }
      co_return Ok();
    }());
    ASSERT_TRUE(result.has_value()) << "timed out";
    if (refuse_at == 0) {
      EXPECT_TRUE(result->ok()) << result->error().Text();
      EXPECT_GT(checks, 5);
    } else {
      ASSERT_FALSE(result->ok());
      EXPECT_EQ(result->error().Text(), "Invalid fingerprint (changed)");
      EXPECT_EQ(result->error().Kind(), ErrorKind::kRefused);
      EXPECT_EQ(checks, refuse_at);
    }
  }
}

}  // namespace
}  // namespace dz::ssh
