#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "support/environment.h"
#include "support/tls_test_certificates.h"
#include "transport/websocket_dial.h"
#include "websocket_test_peer.h"

namespace dz {
namespace {

using asio::ip::tcp;
using testing::Await;
using testing::Binary;
constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);
constexpr char kSubprotocol[] = "revurur-o0.1";

// The value of header `name` in a request or answer head, or "" when absent.
std::string HeaderValue(const std::string& head, const std::string& name) {
  const std::string needle = "\r\n" + name + ": ";
  const auto at = head.find(needle);
  if (at == std::string::npos) return "";
  const auto begin = at + needle.size();
  return head.substr(begin, head.find("\r\n", begin) - begin);
}

using AnswerFor = std::function<std::string(const std::string& key)>;

std::string Upgrade101(const std::string& key, const std::string& extra = "") {
  return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Accept: " +
         WebSocketAcceptValue(key) + "\r\n" + extra + "\r\n";
}

// The server side of one upgrade over `stream`: keeps the request head and
// answers it. With `answer` empty it never answers.
template <typename S>
asio::awaitable<void> ServeUpgrade(S& stream, AnswerFor answer, std::string* request) {
  std::string head;
  auto [ec, n] =
      co_await asio::async_read_until(stream, asio::dynamic_buffer(head), "\r\n\r\n", kAsTuple);
  if (ec) co_return;
  *request = head;
  if (!answer) co_return;
  const std::string reply = answer(HeaderValue(head, "Sec-WebSocket-Key"));
  co_await asio::async_write(stream, asio::buffer(reply), kAsTuple);
}

class WebSocketDialTest : public ::testing::Test {
 protected:
  using DialResult = Result<std::unique_ptr<WebSocketConnection>>;

  std::string Port() const { return std::to_string(acceptor_.local_endpoint().port()); }

  // Accepts one connection and serves one upgrade on it.
  void Serve(AnswerFor answer) {
    testing::Start(io_, [](WebSocketDialTest* t, AnswerFor answer) -> asio::awaitable<bool> {
      auto [ec, socket] = co_await t->acceptor_.async_accept(kAsTuple);
      if (ec) co_return false;
      t->peer_ = std::make_unique<tcp::socket>(std::move(socket));
      co_await ServeUpgrade(*t->peer_, answer, &t->request_);
      co_return true;
    }(this, std::move(answer)));
  }

  DialResult Dial(const std::string& url, WebSocketHeaderList headers = {},
                  std::chrono::seconds limit = testing::kTestLimit) {
    auto r =
        Await(io_, DialWebSocket(io_.get_executor(), url, std::move(headers), kSubprotocol, limit));
    if (!r) return Error("time-out");
    return std::move(*r);
  }

  std::string DialError(const std::string& url, std::chrono::seconds limit = testing::kTestLimit) {
    auto r = Dial(url, {}, limit);
    return r ? "no error" : r.error().Text();
  }

  asio::io_context io_;
  tcp::acceptor acceptor_{io_, {asio::ip::make_address("127.0.0.1"), 0}};
  std::unique_ptr<tcp::socket> peer_;
  std::string request_;
};

TEST(WebSocketAccept, MatchesTheRfcExample) {
  EXPECT_EQ(WebSocketAcceptValue("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST_F(WebSocketDialTest, RequestCarriesTheHandshakeAndTheCallersHeadersAsGiven) {
  // The first message follows the answer in the same write.
  Serve([](const std::string& key) { return Upgrade101(key) + Binary("early"); });
  auto conn = Dial("ws://127.0.0.1:" + Port() + "/api//connect/x/tunnel?q=1",
                   {{"Custom.api-Token", {"k1"}},
                    {"Content-Type", {"application/json"}},
                    {"X-Multi", {"a", "b"}}});
  ASSERT_TRUE(conn) << conn.error().Text();

  EXPECT_TRUE(request_.starts_with("GET /api//connect/x/tunnel?q=1 HTTP/1.1\r\n")) << request_;
  EXPECT_EQ(HeaderValue(request_, "Host"), "127.0.0.1:" + Port());
  EXPECT_EQ(HeaderValue(request_, "Upgrade"), "websocket");
  EXPECT_EQ(HeaderValue(request_, "Connection"), "Upgrade");
  EXPECT_EQ(HeaderValue(request_, "Sec-WebSocket-Version"), "13");
  EXPECT_EQ(HeaderValue(request_, "Sec-WebSocket-Protocol"), kSubprotocol);
  const std::string key = HeaderValue(request_, "Sec-WebSocket-Key");
  EXPECT_EQ(key.size(), 24u) << "16 bytes in Base64";
  EXPECT_TRUE(key.ends_with("==")) << key;
  EXPECT_EQ(HeaderValue(request_, "Custom.api-Token"), "k1");
  EXPECT_EQ(HeaderValue(request_, "Content-Type"), "application/json");
  EXPECT_NE(request_.find("\r\nX-Multi: a\r\nX-Multi: b\r\n"), std::string::npos);
  EXPECT_NE(HeaderValue(request_, "User-Agent"), "");
  EXPECT_EQ(request_.find("Extensions"), std::string::npos) << "no compression offered";

  std::vector<std::uint8_t> message;
  auto read = Await(io_, (*conn)->ReadMessage(message));
  ASSERT_TRUE(read);
  EXPECT_FALSE(std::get<0>(*read));
  EXPECT_EQ(std::string(message.begin(), message.end()), "early");
}

TEST_F(WebSocketDialTest, AnswerMustBeAProperUpgrade) {
  const std::string accept_header = "Sec-WebSocket-Accept: ";
  const struct {
    std::string name;
    AnswerFor answer;
    bool accepted;
    std::string status_line = "";  // what a refusal adds after "websocket: bad handshake"
  } cases[] = {
      {"plain 101", [](auto& k) { return Upgrade101(k); }, true},
      {"values in other case",
       [](auto& k) {
         return "HTTP/1.1 101 OK\r\nupgrade: WebSocket\r\nconnection: UPGRADE\r\n"
                "sec-websocket-accept: " +
                WebSocketAcceptValue(k) + "\r\n\r\n";
       },
       true},
      {"another subprotocol named",
       [](auto& k) { return Upgrade101(k, "Sec-WebSocket-Protocol: other\r\n"); }, true},
      {"status 200",
       [](auto& k) {
         std::string a = Upgrade101(k);
         return a.replace(9, 3, "200");
       },
       false, " (HTTP 200 Switching Protocols)"},
      {"status 401",
       [](auto&) { return std::string("HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n"); },
       false, " (HTTP 401 Unauthorized)"},
      {"status without reason: the standard one",
       [](auto&) { return std::string("HTTP/1.1 404 \r\nContent-Length: 0\r\n\r\n"); }, false,
       " (HTTP 404 Not Found)"},
      {"reason with a direction override",
       [](auto&) {
         return std::string(
             "HTTP/1.1 403 No \xe2\x80\xae"
             "dlrow\r\nContent-Length: 0\r\n\r\n");
       },
       false, " (HTTP 403 No \\u202edlrow)"},
      {"wrong accept", [](auto&) { return Upgrade101("some other key"); }, false},
      {"no accept",
       [](auto&) {
         return std::string("HTTP/1.1 101 OK\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n");
       },
       false},
      {"other upgrade",
       [](auto& k) {
         std::string a = Upgrade101(k);
         return a.replace(a.find("websocket"), 9, "h2c");
       },
       false},
      {"connection not only upgrade",
       [](auto& k) {
         std::string a = Upgrade101(k);
         return a.replace(a.find("Connection: Upgrade"), 19, "Connection: Upgrade, keep-alive");
       },
       false},
  };
  for (const auto& c : cases) {
    Serve(c.answer);
    auto conn = Dial("ws://127.0.0.1:" + Port() + "/");
    if (c.accepted) {
      EXPECT_TRUE(conn) << c.name << ": " << conn.error().Text();
    } else {
      ASSERT_FALSE(conn) << c.name;
      EXPECT_EQ(conn.error().Text(), "websocket: bad handshake" + c.status_line) << c.name;
    }
  }
}

TEST_F(WebSocketDialTest, NetworkAndUrlFailuresAreNamed) {
  const std::string closed_port = Port();
  acceptor_.close();
  EXPECT_EQ(DialError("ws://127.0.0.1:" + closed_port + "/"),
            "dial tcp 127.0.0.1:" + closed_port + ": connect: connection refused");
  for (const std::string url : {"http://127.0.0.1:1/", "ws://user:pw@127.0.0.1:1/", "ws:///x"}) {
    EXPECT_EQ(DialError(url), "malformed ws or wss URL") << url;
  }
}

// Failures on the way through a proxy name the proxy, without its password.
TEST_F(WebSocketDialTest, ProxyFailuresNameTheProxy) {
  const auto through = [this](const std::string& proxy_url, std::chrono::seconds limit) {
    auto proxy =
        ChooseProxy("wss://svc.test/", proxy_url, [](std::string_view) { return std::string(); });
    EXPECT_TRUE(proxy);
    auto r = Await(io_, DialWebSocket(io_.get_executor(), "wss://svc.test:443/t", {}, kSubprotocol,
                                      limit, *proxy));
    return !r ? std::string("time-out") : *r ? std::string("no error") : r->error().Text();
  };
  const std::string port = Port();
  const std::string proxy = "http://127.0.0.1:" + port;

  Serve([](const std::string&) { return std::string("HTTP/1.1 403 Forbidden\r\n\r\n"); });
  EXPECT_EQ(through(proxy, testing::kTestLimit),
            "proxy " + proxy + " refused CONNECT svc.test:443: 403 Forbidden");
  EXPECT_TRUE(request_.starts_with("CONNECT svc.test:443 HTTP/1.1\r\n")) << request_;

  Serve(nullptr);
  EXPECT_EQ(through(proxy, std::chrono::seconds(1)),
            "proxy " + proxy + ": tunnel to svc.test:443: i/o timeout");

  acceptor_.close();
  EXPECT_EQ(through("http://bob:secret@127.0.0.1:" + port, testing::kTestLimit),
            "proxy http://bob:xxxxx@127.0.0.1:" + port + ": dial tcp 127.0.0.1:" + port +
                ": connect: connection refused");
}

TEST_F(WebSocketDialTest, SilentServerRunsIntoTheHandshakeLimit) {
  Serve(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const std::string error = DialError("ws://127.0.0.1:" + Port() + "/", std::chrono::seconds(1));
  EXPECT_EQ(error, "websocket handshake with 127.0.0.1:" + Port() + ": i/o timeout");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// A connection made ahead of the upgrade (while the session is created) has
// spent part of the handshake limit: the upgrade gets only what is left.
TEST_F(WebSocketDialTest, AnUpgradeOnAnEarlyConnectionGetsWhatTheConnectLeft) {
  Serve(nullptr);
  const std::string url = "ws://127.0.0.1:" + Port() + "/";
  auto link = Await(io_, ConnectWebSocketHost(io_.get_executor(), url));
  ASSERT_TRUE(link && *link) << (link ? link->error().Text() : "time-out");
  const std::chrono::seconds limit(60);
  (*link)->connect_time = limit - std::chrono::milliseconds(100);
  auto upgraded = Await(
      io_, UpgradeWebSocket(io_.get_executor(), std::move(**link), url, {}, kSubprotocol, limit));
  ASSERT_TRUE(upgraded) << "the upgrade waited for the whole limit";
  ASSERT_FALSE(*upgraded);
  EXPECT_EQ(upgraded->error().Text(),
            "websocket handshake with 127.0.0.1:" + Port() + ": i/o timeout");
}

TEST_F(WebSocketDialTest, Ipv6LiteralKeepsItsBracketsInHost) {
  tcp::acceptor v6(io_);
  error_code ec;
  v6.open(tcp::v6(), ec);
  if (!ec) v6.bind({asio::ip::make_address("::1"), 0}, ec);
  if (!ec) v6.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) GTEST_SKIP() << "no IPv6 loopback here: " << ec.message();
  acceptor_ = std::move(v6);
  Serve([](auto& k) { return Upgrade101(k); });
  auto conn = Dial("ws://[::1]:" + Port() + "/");
  ASSERT_TRUE(conn) << conn.error().Text();
  EXPECT_EQ(HeaderValue(request_, "Host"), "[::1]:" + Port());
}

// Certificates made at test time: a private CA and a server certificate for
// "localhost" only.
class WebSocketTlsDialTest : public WebSocketDialTest {
 protected:
  static void SetUpTestSuite() { testing::MakeLocalhostCertificates("ws_tls", dir_); }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }

  void SetUp() override {
    tls_.use_certificate_chain_file(dir_ + "/server.pem");
    tls_.use_private_key_file(dir_ + "/server.key", asio::ssl::context::pem);
  }

  // Accepts one connection, runs the server's TLS handshake and one upgrade.
  void ServeTls() {
    testing::Start(io_, [](WebSocketTlsDialTest* t) -> asio::awaitable<bool> {
      auto [ec, socket] = co_await t->acceptor_.async_accept(kAsTuple);
      if (ec) co_return false;
      t->tls_peer_ = std::make_unique<asio::ssl::stream<tcp::socket>>(std::move(socket), t->tls_);
      auto [hs] = co_await t->tls_peer_->async_handshake(asio::ssl::stream_base::server, kAsTuple);
      if (hs) co_return false;
      co_await ServeUpgrade(
          *t->tls_peer_, [](auto& k) { return Upgrade101(k) + Binary("over tls"); }, &t->request_);
      co_return true;
    }(this));
  }

  static inline std::string dir_;
  testing::SslCertFileRestorer cert_file_;
  asio::ssl::context tls_{asio::ssl::context::tls_server};
  std::unique_ptr<asio::ssl::stream<tcp::socket>> tls_peer_;
};

TEST_F(WebSocketTlsDialTest, PrivateCaFromSslCertFileIsTrusted) {
  dz::testing::SetEnv("SSL_CERT_FILE", (dir_ + "/ca.pem"));
  ServeTls();
  auto conn = Dial("wss://localhost:" + Port() + "/t");
  ASSERT_TRUE(conn) << conn.error().Text();
  EXPECT_EQ(HeaderValue(request_, "Host"), "localhost:" + Port());
  std::vector<std::uint8_t> message;
  auto read = Await(io_, (*conn)->ReadMessage(message));
  ASSERT_TRUE(read);
  EXPECT_FALSE(std::get<0>(*read));
  EXPECT_EQ(std::string(message.begin(), message.end()), "over tls");
}

TEST_F(WebSocketTlsDialTest, UntrustedOrMismatchedCertificateIsRefused) {
  dz::testing::UnsetEnv("SSL_CERT_FILE");
  ServeTls();
  EXPECT_EQ(DialError("wss://localhost:" + Port() + "/"),
            "x509: certificate signed by unknown authority");

  dz::testing::SetEnv("SSL_CERT_FILE", (dir_ + "/ca.pem"));
  ServeTls();
  EXPECT_EQ(DialError("wss://127.0.0.1:" + Port() + "/"),
            "x509: certificate is not valid for 127.0.0.1");
}

// The caller learns the status of a refused upgrade (a session the service has
// ended answers 404 or 410); a 101 leaves it alone. Refused credentials are
// refused for good.
TEST_F(WebSocketDialTest, RefusedUpgradeReportsItsStatus) {
  for (const int status : {404, 410, 403, 101}) {
    Serve([status](const std::string& key) {
      if (status == 101) return Upgrade101(key);
      return "HTTP/1.1 " + std::to_string(status) + " No\r\nContent-Length: 0\r\n\r\n";
    });
    int answer_status = 0;
    auto r = Await(io_, DialWebSocket(io_.get_executor(), "ws://127.0.0.1:" + Port() + "/", {},
                                      kSubprotocol, testing::kTestLimit, {}, &answer_status));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->ok(), status == 101) << status;
    EXPECT_EQ(answer_status, status == 101 ? 0 : status);
    if (!r->ok()) {
      EXPECT_EQ(r->error().Kind(), status == 403 ? ErrorKind::kRefused : ErrorKind::kOther);
    }
  }
}

}  // namespace
}  // namespace dz
