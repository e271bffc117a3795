#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/x509_vfy.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

#include "support/tls_test_certificates.h"
#include "transport/tls_transport.h"
#include "websocket_test_peer.h"

namespace dz {
namespace {

using asio::ip::tcp;
using testing::Await;
using testing::Start;
constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);

// A TLS server driven through OpenSSL's own API on a blocking socket, in a
// thread of its own, for what a stream adapter does not offer: a
// renegotiation or a key update at a chosen moment. `serve` gets the session
// after the handshake; the connection ends when it returns.
class OpensslServer {
 public:
  using Serve = std::function<void(SSL*)>;

  // Serves one connection accepted on loopback TCP, at Endpoint().
  OpensslServer(const std::string& dir, int max_version, Serve serve)
      : OpensslServer(dir, max_version) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length);
    ::listen(listener_, 1);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, serve = std::move(serve)] {
      pollfd ready{listener_, POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(kLimit.count() * 1000)) != 1) return;
      Run(::accept(listener_, nullptr, nullptr), serve);
    });
  }
  // Serves `fd`, its end of a Unix socket pair: unlike TCP's window, whose
  // receiver may reopen it, such a pair takes a fixed amount and then no more.
  OpensslServer(const std::string& dir, int max_version, int fd, Serve serve)
      : OpensslServer(dir, max_version) {
    thread_ = std::thread([this, fd, serve = std::move(serve)] { Run(fd, serve); });
  }
  ~OpensslServer() {
    thread_.join();
    if (listener_ >= 0) ::close(listener_);
    SSL_CTX_free(context_);
  }

  tcp::endpoint Endpoint() const { return {asio::ip::address_v4::loopback(), port_}; }

 private:
  static constexpr std::chrono::seconds kLimit{10};

  OpensslServer(const std::string& dir, int max_version)
      : context_(SSL_CTX_new(TLS_server_method())) {
    SSL_CTX_use_certificate_chain_file(context_, (dir + "/server.pem").c_str());
    SSL_CTX_use_PrivateKey_file(context_, (dir + "/server.key").c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_set_max_proto_version(context_, max_version);
  }

  void Run(int fd, const Serve& serve) {
    if (fd < 0) return;
    // Every blocking call of the server ends within the bound.
    const timeval limit{kLimit.count(), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    SSL* ssl = SSL_new(context_);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) serve(ssl);
    SSL_free(ssl);
    ::close(fd);
  }

  SSL_CTX* context_;
  int listener_ = -1;
  unsigned short port_ = 0;
  std::thread thread_;
};

// A TLS server on loopback with a certificate for "localhost" from a private
// CA, and clients that trust that CA (or not).
class TlsTransportTest : public ::testing::Test {
 public:
  // Runs once, before the first SetUp, which reads the server's chain and key from dir_; that is
  // why dir_ is static.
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
    return Client(acceptor_.local_endpoint(), trusts_the_ca);
  }
  std::unique_ptr<TlsTransport> Client(tcp::endpoint server, bool trusts_the_ca = true) {
    tcp::socket socket(io_);
    socket.connect(server);
    return Client(std::move(socket), trusts_the_ca);
  }
  std::unique_ptr<TlsTransport> Client(tcp::socket socket, bool trusts_the_ca = true) {
    auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    if (trusts_the_ca) context->load_verify_file(dir_ + "/ca.pem");
    context->set_verify_mode(asio::ssl::verify_peer);
    auto client = std::make_unique<TlsTransport>(context, std::move(socket));
    SSL_set_tlsext_host_name(client->NativeHandle(), "localhost");
    SSL_set1_host(client->NativeHandle(), "localhost");
    return client;
  }

  // Accepts one connection and runs the server's handshake on it.
  asio::awaitable<std::unique_ptr<asio::ssl::stream<tcp::socket>>> Accept() {
    // Yields null when the accept or the handshake fails, so callers test the pointer before they
    // use the stream.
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
    // A read error of whatever kind counts as the client's end; only a failed write makes the
    // result false.
    if (ec) co_return true;
    auto [wec, w] = co_await asio::async_write(peer, asio::buffer(buffer.data(), n), kAsTuple);
    if (wec) co_return false;
  }
}

// Writes `data` in pieces of the given sizes, taken in turn.
asio::awaitable<error_code> WriteInPieces(TlsTransport& c, const std::vector<std::uint8_t>& data,
                                          std::vector<std::size_t> sizes) {
  std::size_t at = 0;
  for (std::size_t i = 0; at < data.size(); ++i) {
    const std::size_t n = std::min(sizes[i % sizes.size()], data.size() - at);
    auto [ec, written] = co_await c.Write(asio::buffer(data.data() + at, n));
    if (ec || written != n) co_return ec ? ec : asio::error::fault;
    at += n;
  }
  co_return error_code{};
}

// Reads until `size` bytes came or a read fails, at most `piece` at once.
asio::awaitable<std::vector<std::uint8_t>> ReadUpTo(TlsTransport& c, std::size_t size,
                                                    std::size_t piece = 100000) {
  std::vector<std::uint8_t> got;
  std::vector<std::uint8_t> buffer(piece);
  while (got.size() < size) {
    auto [ec, n] = co_await c.ReadSome(asio::buffer(buffer));
    if (ec) break;
    got.insert(got.end(), buffer.begin(), buffer.begin() + n);
    // Passing the bytes on takes a turn of the loop, as it does for the
    // WebSocket's reader: a write may run between two reads.
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  }
  co_return got;
}

std::vector<std::uint8_t> RandomBytes(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  std::mt19937 random(7);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

TEST_F(TlsTransportTest, CarriesBothDirectionsWholeWhileTheyOverlap) {
  auto server = Start(io_, [](TlsTransportTest* t) -> asio::awaitable<bool> {
    auto peer = co_await t->Accept();
    co_return peer&& co_await Echo(*peer);
  }(this));
  auto client = Client();
  ASSERT_EQ(Await(io_, client->Handshake()), error_code{});

  // Writes of every size from one byte to many records, read back while they go.
  const std::vector<std::uint8_t> sent = RandomBytes(3 * 1000 * 1000);
  auto writer = Start(io_, WriteInPieces(*client, sent, {1, 1000, 16384, 16385, 70000, 300000}));
  auto received = Await(io_, ReadUpTo(*client, sent.size()));
  ASSERT_TRUE(writer->has_value());
  EXPECT_EQ(**writer, error_code{});
  ASSERT_TRUE(received);
  EXPECT_TRUE(*received == sent) << "received " << received->size() << " bytes";
  client->Close();
  ASSERT_TRUE(testing::RunUntil(io_, [&] { return server->has_value(); }));
}

// A TLS 1.2 server (or a TLS-terminating proxy in front of the service) may
// ask for a new handshake at any time; the writes under way wait for it
// rather than fail.
TEST_F(TlsTransportTest, KeepsBothDirectionsThroughARenegotiation) {
  std::atomic<bool> renegotiated = false;
  OpensslServer server(dir_, TLS1_2_VERSION, [&](SSL* ssl) {
    std::vector<char> buffer(16 * 1024);
    std::size_t echoed = 0;
    for (;;) {
      std::size_t n = 0;
      if (SSL_read_ex(ssl, buffer.data(), buffer.size(), &n) != 1) return;
      if (SSL_write_ex(ssl, buffer.data(), n, &n) != 1) return;
      echoed += n;
      if (echoed >= 20 * 1000 && !renegotiated) {
        renegotiated = SSL_renegotiate(ssl) == 1 && SSL_do_handshake(ssl) == 1;
      }
    }
  });
  auto client = Client(server.Endpoint());
  ASSERT_EQ(Await(io_, client->Handshake()), error_code{});

  const std::vector<std::uint8_t> sent = RandomBytes(400 * 1000);
  auto writer = Start(io_, WriteInPieces(*client, sent, {1000}));
  // Small reads leave records unread for the writer's handshake to meet.
  auto received = Await(io_, ReadUpTo(*client, sent.size(), 700));
  ASSERT_TRUE(testing::RunUntil(io_, [&] { return writer->has_value(); }));
  EXPECT_EQ(**writer, error_code{}) << (*writer)->message();
  ASSERT_TRUE(received);
  EXPECT_TRUE(*received == sent) << "received " << received->size() << " bytes";
  EXPECT_TRUE(renegotiated);
  EXPECT_GE(SSL_total_renegotiations(client->NativeHandle()), 1);
  client->Close();
}

// Writes to `fd` until the connection takes no more while the peer reads nothing.
void FillSendDirection(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::vector<char> filler(64 * 1024, 'f');
  for (int quiet = 0; quiet < 3;) {
    if (::write(fd, filler.data(), filler.size()) > 0) {
      quiet = 0;
    } else {
      ++quiet;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
}

// Records that reading makes (a key update's answer, a renegotiation's
// hello) do not hold back the data read with them when the server reads
// nothing.
TEST_F(TlsTransportTest, AReadAnswersWithoutWaitingForAServerThatDoesNotRead) {
  const struct {
    const char* name;
    int version;
    std::function<void(SSL*)> make_the_client_answer;
  } cases[] = {
      {"key update", TLS1_3_VERSION,
       [](SSL* ssl) {
         SSL_key_update(ssl, SSL_KEY_UPDATE_REQUESTED);
         SSL_do_handshake(ssl);
       }},
      {"renegotiation", TLS1_2_VERSION,
       [](SSL* ssl) {
         SSL_renegotiate(ssl);
         SSL_do_handshake(ssl);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> filled = false, sent = false, done = false;
    auto wait_for = [](const std::atomic<bool>& flag, std::chrono::seconds limit) {
      const auto deadline = std::chrono::steady_clock::now() + limit;
      while (!flag && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      return flag.load();
    };
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    OpensslServer server(dir_, c.version, pair[1], [&](SSL* ssl) {
      if (!wait_for(filled, testing::kTestLimit)) return;
      std::size_t n = 0;
      SSL_write_ex(ssl, "data", 4, &n);
      c.make_the_client_answer(ssl);
      sent = true;
      // Longer than the client's read may take: the end of the connection
      // would end a stalled read.
      wait_for(done, 2 * testing::kTestLimit);
    });
    // The stream socket's operations serve the pair's end as they would TCP.
    const int raw = ::dup(pair[0]);
    auto client = Client(tcp::socket(io_, tcp::v4(), pair[0]));
    ASSERT_EQ(Await(io_, client->Handshake()), error_code{});
    FillSendDirection(raw);
    filled = true;
    ASSERT_TRUE(wait_for(sent, testing::kTestLimit));

    std::string text(64, '\0');
    auto read = Await(io_, client->ReadSome(asio::buffer(text)));
    done = true;
    ASSERT_TRUE(read);
    EXPECT_EQ(std::get<0>(*read), error_code{}) << std::get<0>(*read).message();
    EXPECT_EQ(text.substr(0, std::get<1>(*read)), "data");
    client->Close();
    ::close(raw);
  }
}

// A read given up (a time limit won the race) changes nothing for the next.
TEST_F(TlsTransportTest, ACancelledReadLeavesTheTransportReadable) {
  Start(io_, [](TlsTransportTest* t) -> asio::awaitable<bool> {
    auto peer = co_await t->Accept();
    if (!peer) co_return false;
    asio::steady_timer later(t->io_, std::chrono::milliseconds(300));
    co_await later.async_wait(kAsTuple);
    co_await asio::async_write(*peer, asio::buffer(std::string("later")), kAsTuple);
    co_return co_await Echo(*peer);
  }(this));
  auto client = Client();
  ASSERT_EQ(Await(io_, client->Handshake()), error_code{});

  auto raced = Await(io_, [](TlsTransport& c) -> asio::awaitable<std::size_t> {
    using namespace asio::experimental::awaitable_operators;
    std::array<char, 64> buffer;
    asio::steady_timer limit(co_await asio::this_coro::executor, std::chrono::milliseconds(50));
    auto won = co_await (c.ReadSome(asio::buffer(buffer)) || limit.async_wait(asio::use_awaitable));
    co_return won.index();
  }(*client));
  ASSERT_TRUE(raced);
  EXPECT_EQ(*raced, 1u) << "the time limit ends the read";

  std::string text(64, '\0');
  auto read = Await(io_, client->ReadSome(asio::buffer(text)));
  ASSERT_TRUE(read);
  EXPECT_EQ(std::get<0>(*read), error_code{}) << std::get<0>(*read).message();
  EXPECT_EQ(text.substr(0, std::get<1>(*read)), "later");
  client->Close();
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
      // The temporary string lives until the full expression ends, and that includes the co_await,
      // so the buffer stays valid for the whole write.
      co_await asio::async_write(*peer, asio::buffer(std::string("last words")), kAsTuple);
      // This sends the close_notify alert. Without it, closing the socket below leaves the client
      // with a bare TCP end, the second case.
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
      // A time-out is turned into an error, so the loop below ends instead of asking again
      // forever.
      if (!result) return std::tuple{error_code(asio::error::timed_out), std::string()};
      text.resize(std::get<1>(*result));
      return std::tuple{std::get<0>(*result), text};
    };
    std::string words;
    error_code end;
    // The text may arrive in several pieces, so they are joined until a read reports the end.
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

  // A server that speaks no TLS, and one whose hello is malformed (which the
  // client answers with an alert). Meanwhile another user of OpenSSL on the
  // loop thread runs; the reason stays the one the handshake met.
  const struct {
    const char* name;
    std::string answer;
  } refusals[] = {
      {"no TLS", "HTTP/1.1 400 Bad Request\r\n\r\n"},
      {"malformed hello", std::string("\x16\x03\x03\x00\x04\x02\x00\x00\x00", 9)},
  };
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    auto plain = std::make_shared<tcp::socket>(io_);
    Start(io_,
          [](TlsTransportTest* t, std::shared_ptr<tcp::socket> s,
             std::string answer) -> asio::awaitable<bool> {
            auto [ec, socket] = co_await t->acceptor_.async_accept(kAsTuple);
            *s = std::move(socket);
            std::vector<char> hello(64 * 1024);
            co_await s->async_read_some(asio::buffer(hello), kAsTuple);
            co_await asio::async_write(*s, asio::buffer(answer), kAsTuple);
            co_return !ec;
          }(this, plain, refusal.answer));
    // Shared: the other user sees the end at its next turn, after this scope.
    auto done = std::make_shared<bool>(false);
    Start(io_, [](asio::io_context& io, std::shared_ptr<bool> done) -> asio::awaitable<bool> {
      while (!*done) {
        ERR_clear_error();
        co_await asio::post(io, asio::use_awaitable);
      }
      co_return true;
    }(io_, done));
    auto refused = Await(io_, Client()->Handshake());
    *done = true;
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->category(), asio::error::get_ssl_category()) << refused->message();
  }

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
