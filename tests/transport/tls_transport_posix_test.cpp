#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <filesystem>
#include <random>

#include "support/tls_test_certificates.h"
#include "transport/tls_transport.h"
#include "websocket_test_peer.h"

namespace dz {
namespace {

using asio::ip::tcp;
using testing::Await;
using testing::Start;
constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);

// A TLS server on loopback with a certificate for "localhost" from a private
// CA, and clients that trust that CA (or not).
class TlsTransportTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() { testing::MakeLocalhostCertificates("tls_transport", dir_); }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }

  void SetUp() override {
    server_tls_.use_certificate_chain_file(dir_ + "/server.pem");
    server_tls_.use_private_key_file(dir_ + "/server.key", asio::ssl::context::pem);
    acceptor_.open(tcp::v4());
    acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
  }

  // A client connected to the server, its handshake not yet run.
  std::unique_ptr<TlsTransport> Client(bool trusts_the_ca = true) {
    auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    if (trusts_the_ca) context->load_verify_file(dir_ + "/ca.pem");
    context->set_verify_mode(asio::ssl::verify_peer);
    tcp::socket socket(io_);
    socket.connect(acceptor_.local_endpoint());
    auto client = std::make_unique<TlsTransport>(context, std::move(socket));
    SSL_set_tlsext_host_name(client->NativeHandle(), "localhost");
    SSL_set1_host(client->NativeHandle(), "localhost");
    return client;
  }

  // Accepts one connection and runs the server's handshake on it.
  asio::awaitable<std::unique_ptr<asio::ssl::stream<tcp::socket>>> Accept() {
    auto [ec, socket] = co_await acceptor_.async_accept(kAsTuple);
    if (ec) co_return nullptr;
    auto peer = std::make_unique<asio::ssl::stream<tcp::socket>>(std::move(socket), server_tls_);
    auto [hs] = co_await peer->async_handshake(asio::ssl::stream_base::server, kAsTuple);
    if (hs) co_return nullptr;
    co_return peer;
  }

  static inline std::string dir_;
  asio::io_context io_;
  asio::ssl::context server_tls_{asio::ssl::context::tls_server};
  tcp::acceptor acceptor_{io_};
};

// Echoes everything back until the client ends its side.
asio::awaitable<bool> Echo(asio::ssl::stream<tcp::socket>& peer) {
  std::vector<std::uint8_t> buffer(64 * 1024);
  for (;;) {
    auto [ec, n] = co_await peer.async_read_some(asio::buffer(buffer), kAsTuple);
    if (ec) co_return true;
    auto [wec, w] = co_await asio::async_write(peer, asio::buffer(buffer.data(), n), kAsTuple);
    if (wec) co_return false;
  }
}

TEST_F(TlsTransportTest, CarriesBothDirectionsWholeWhileTheyOverlap) {
  auto server = Start(io_, [](TlsTransportTest* t) -> asio::awaitable<bool> {
    auto peer = co_await t->Accept();
    co_return peer&& co_await Echo(*peer);
  }(this));
  auto client = Client();
  ASSERT_EQ(Await(io_, client->Handshake()), error_code{});

  // Writes of every size from one byte to many records, read back while they go.
  std::vector<std::uint8_t> sent(3 * 1000 * 1000);
  std::mt19937 random(7);
  for (auto& b : sent) b = static_cast<std::uint8_t>(random());
  auto writer = Start(
      io_,
      [](TlsTransport& c, const std::vector<std::uint8_t>& data) -> asio::awaitable<error_code> {
        const std::size_t sizes[] = {1, 1000, 16384, 16385, 70000, 300000};
        std::size_t at = 0;
        for (int i = 0; at < data.size(); ++i) {
          const std::size_t n = std::min(sizes[i % std::size(sizes)], data.size() - at);
          auto [ec, written] = co_await c.Write(asio::buffer(data.data() + at, n));
          if (ec || written != n) co_return ec ? ec : asio::error::fault;
          at += n;
        }
        co_return error_code{};
      }(*client, sent));
  auto received = Await(
      io_, [](TlsTransport& c, std::size_t size) -> asio::awaitable<std::vector<std::uint8_t>> {
        std::vector<std::uint8_t> got;
        std::vector<std::uint8_t> buffer(100000);
        while (got.size() < size) {
          auto [ec, n] = co_await c.ReadSome(asio::buffer(buffer));
          if (ec) break;
          got.insert(got.end(), buffer.begin(), buffer.begin() + n);
        }
        co_return got;
      }(*client, sent.size()));
  ASSERT_TRUE(writer->has_value());
  EXPECT_EQ(**writer, error_code{});
  ASSERT_TRUE(received);
  EXPECT_TRUE(*received == sent) << "received " << received->size() << " bytes";
  client->Close();
  ASSERT_TRUE(testing::RunUntil(io_, [&] { return server->has_value(); }));
}

// The bytes before the end come first; then the end tells a close_notify
// (eof) from a connection cut without one (stream_truncated).
TEST_F(TlsTransportTest, TellsAClosedSessionFromACutConnection) {
  struct Case {
    bool close_notify;
    error_code end;
  };
  for (const Case& c :
       {Case{true, asio::error::eof}, Case{false, asio::ssl::error::stream_truncated}}) {
    SCOPED_TRACE(c.close_notify ? "close_notify" : "cut");
    Start(io_, [](TlsTransportTest* t, bool close_notify) -> asio::awaitable<bool> {
      auto peer = co_await t->Accept();
      if (!peer) co_return false;
      co_await asio::async_write(*peer, asio::buffer(std::string("last words")), kAsTuple);
      if (close_notify) co_await peer->async_shutdown(kAsTuple);
      error_code ignored;
      peer->lowest_layer().close(ignored);
      co_return true;
    }(this, c.close_notify));
    auto client = Client();
    ASSERT_EQ(Await(io_, client->Handshake()), error_code{});
    auto read = [&] {
      std::string text(64, '\0');
      auto result = Await(io_, client->ReadSome(asio::buffer(text)));
      if (!result) return std::tuple{error_code(asio::error::timed_out), std::string()};
      text.resize(std::get<1>(*result));
      return std::tuple{std::get<0>(*result), text};
    };
    std::string words;
    error_code end;
    while (!end) {
      auto [ec, text] = read();
      words += text;
      end = ec;
    }
    EXPECT_EQ(words, "last words");
    EXPECT_EQ(end, c.end);
    // The end stays.
    EXPECT_EQ(std::get<0>(read()), c.end);
  }
}

TEST_F(TlsTransportTest, HandshakeFailuresSayWhy) {
  // A server that reads the client's hello and ends the connection.
  Start(io_, [](TlsTransportTest* t) -> asio::awaitable<bool> {
    auto [ec, socket] = co_await t->acceptor_.async_accept(kAsTuple);
    std::vector<char> hello(64 * 1024);
    co_await socket.async_read_some(asio::buffer(hello), kAsTuple);
    co_return !ec;
  }(this));
  EXPECT_EQ(Await(io_, Client()->Handshake()), asio::ssl::error::stream_truncated);

  // A server that speaks no TLS.
  auto plain = std::make_shared<tcp::socket>(io_);
  Start(io_, [](TlsTransportTest* t, std::shared_ptr<tcp::socket> s) -> asio::awaitable<bool> {
    auto [ec, socket] = co_await t->acceptor_.async_accept(kAsTuple);
    *s = std::move(socket);
    co_await asio::async_write(*s, asio::buffer(std::string("HTTP/1.1 400 Bad Request\r\n\r\n")),
                               kAsTuple);
    co_return !ec;
  }(this, plain));
  auto refused = Await(io_, Client()->Handshake());
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->category(), asio::error::get_ssl_category()) << refused->message();

  // A certificate from a CA the client does not trust.
  Start(io_, Accept());
  auto untrusting = Client(false);
  auto untrusted = Await(io_, untrusting->Handshake());
  ASSERT_TRUE(untrusted);
  EXPECT_TRUE(*untrusted);
  EXPECT_EQ(SSL_get_verify_result(untrusting->NativeHandle()),
            X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
}

}  // namespace
}  // namespace dz
