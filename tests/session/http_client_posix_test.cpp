#include "session/http_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "support/tls_test_certificates.h"
#include "support/environment.h"

namespace dz {
namespace {

constexpr std::chrono::milliseconds kPollStep{50};
constexpr std::chrono::seconds kServerLimit{10};

// A loopback HTTP server on a thread: takes connections one after another, reads
// one request from each (head and Content-Length body), keeps it, and answers
// with the next scripted answer ("" keeps the connection open unanswered).
class TinyHttpServer {
 public:
  explicit TinyHttpServer(std::vector<std::string> answers) : answers_(std::move(answers)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        listen(listener_, 8) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "cannot listen";
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }

  ~TinyHttpServer() {
    stop_ = true;
    thread_.join();
    close(listener_);
  }

  int Port() const { return port_; }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::vector<std::string> Requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // Waits until `fd` is readable; false when stopping or after kServerLimit.
  bool WaitReadable(int fd) {
    const auto deadline = std::chrono::steady_clock::now() + kServerLimit;
    while (!stop_ && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(kPollStep.count())) > 0) return true;
    }
    return false;
  }

  std::string ReadRequest(int fd) {
    std::string data;
    char buf[65536];
    std::size_t need = std::string::npos;
    while (need == std::string::npos || data.size() < need) {
      if (!WaitReadable(fd)) break;
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      data.append(buf, static_cast<std::size_t>(n));
      const auto end = data.find("\r\n\r\n");
      if (need == std::string::npos && end != std::string::npos) {
        std::size_t body = 0;
        const auto at = data.find("\r\nContent-Length: ");
        if (at != std::string::npos && at < end) body = std::stoul(data.substr(at + 18));
        need = end + 4 + body;
      }
    }
    return data;
  }

  void Serve() {
    for (const std::string& answer : answers_) {
      if (!WaitReadable(listener_)) return;
      const int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      std::string request = ReadRequest(fd);
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(request));
      }
      if (answer.empty()) {
        while (!stop_) WaitReadable(-1);
      } else {
        // The client may hang up before taking the whole answer.
        (void)!send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
      }
      close(fd);
    }
  }

  std::vector<std::string> answers_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

std::string Answer(const std::string& status_line, const std::string& body = "",
                   const std::string& extra = "") {
  return status_line + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n" + extra + "\r\n" + body;
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

HttpRequest Post(const std::string& url, std::string body) {
  return {"POST",
          url,
          {{"Custom.api-Token", {"k1"}}, {"Content-Type", {"application/json"}}},
          std::move(body)};
}

class HttpClientTest : public ::testing::Test {
 protected:
  static constexpr const char* kProxyVariables[] = {"HTTP_PROXY",  "http_proxy", "HTTPS_PROXY",
                                                    "https_proxy", "NO_PROXY",   "no_proxy"};
  void SetUp() override {
    for (const char* name : kProxyVariables) {
      const char* v = std::getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
      dz::testing::UnsetEnv(name);
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        dz::testing::SetEnv(name, value->c_str());
      } else {
        dz::testing::UnsetEnv(name);
      }
    }
  }

  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST_F(HttpClientTest, PostSendsHeadersAsGivenOneContentTypeAndTheBodyWithoutExpect) {
  // The large body is past the size at which HTTP clients like to ask for a
  // 100-continue first.
  for (const std::string& body :
       {std::string(R"({"deviceId":"abc"})"), std::string(2 << 20, 'b')}) {
    TinyHttpServer server({Answer("HTTP/1.1 200 OK", "\"s-1\"")});
    auto r = SendHttpRequest(Post(server.Base() + "/connect/x/android", body));
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->status_text, "200 OK");
    EXPECT_EQ(r->body, "\"s-1\"");

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string& req = requests[0];
    const std::string head = req.substr(0, req.find("\r\n\r\n") + 4);
    EXPECT_TRUE(head.starts_with("POST /connect/x/android HTTP/1.1\r\n")) << head;
    EXPECT_NE(head.find("\r\nCustom.api-Token: k1\r\n"), std::string::npos) << head;
    EXPECT_EQ(Count(head, "Content-Type:"), 1u) << head;
    EXPECT_NE(head.find("\r\nContent-Type: application/json\r\n"), std::string::npos);
    EXPECT_NE(head.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"),
              std::string::npos);
    EXPECT_EQ(head.find("Expect"), std::string::npos) << head;
    EXPECT_TRUE(req.substr(head.size()) == body) << "body of " << body.size() << " bytes";
  }
}

TEST_F(HttpClientTest, StatusTextIsCodeAndEscapedReason) {
  const struct {
    std::string status_line;
    int status;
    std::string text;
  } cases[] = {
      {"HTTP/1.1 201 Created", 201, "201 Created"},
      {"HTTP/1.1 404 Not Found", 404, "404 Not Found"},
      {"HTTP/1.1 500 Internal Server Error", 500, "500 Internal Server Error"},
      {"HTTP/1.1 299 Odd but fine", 299, "299 Odd but fine"},
      // The reason is the peer's text: shown, it must not act on the terminal.
      {"HTTP/1.1 200 OK \x1b]0;title\x07\x1b[2J", 200, "200 OK \\x1b]0;title\\x07\\x1b[2J"},
      {"HTTP/1.1 200 O\xe2\x80\xaeK", 200, "200 O\\u202eK"},
  };
  for (const auto& c : cases) {
    TinyHttpServer server({Answer(c.status_line, "oops")});
    auto r = SendHttpRequest({"DELETE", server.Base() + "/connect/x/s-1", {}, std::nullopt});
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->status_text, c.text);
    EXPECT_EQ(r->body, "oops");
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].starts_with("DELETE /connect/x/s-1 HTTP/1.1\r\n")) << requests[0];
    EXPECT_TRUE(requests[0].ends_with("\r\n\r\n")) << "no body";
  }
}

TEST_F(HttpClientTest, RedirectsAreFollowed) {
  TinyHttpServer server({Answer("HTTP/1.1 307 Temporary Redirect", "", "Location: /moved\r\n"),
                         Answer("HTTP/1.1 200 OK", "\"id\"")});
  auto r = SendHttpRequest(Post(server.Base() + "/first", "{}"));
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "\"id\"");
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[1].starts_with("POST /moved HTTP/1.1\r\n")) << requests[1];
  EXPECT_NE(requests[1].find("\r\nCustom.api-Token: k1\r\n"), std::string::npos) << requests[1];
  EXPECT_TRUE(requests[1].ends_with("\r\n\r\n{}"));
}

TEST_F(HttpClientTest, AnswersBeyondTheBoundsOrCutOffInTheHeadAreErrorsThatSaySo) {
  const std::string big_line = "X-Big: " + std::string(200 * 1024, 'h') + "\r\n";
  std::string many_lines;
  for (int i = 0; i < 1000; ++i) many_lines += "X-Line: " + std::string(80, 'v') + "\r\n";
  // An answer that never ends, as far as the client waits: 100 chunks of 1 KiB
  // and no last chunk.
  std::string chunks;
  for (int i = 0; i < 100; ++i) chunks += "400\r\n" + std::string(1024, 'c') + "\r\n";
  const struct {
    std::string answer;
    std::string cause;
  } cases[] = {
      {Answer("HTTP/1.1 200 OK", std::string(64 * 1024 + 1, 'b')),
       "response body larger than 65536 bytes"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks,
       "response body larger than 65536 bytes"},
      {Answer("HTTP/1.1 200 OK", "\"id\"", big_line), "response head larger than 65536 bytes"},
      {Answer("HTTP/1.1 200 OK", "\"id\"", many_lines), "response head larger than 65536 bytes"},
      {"HTTP/1.1 200 OK\r\nContent-Le", "connection closed inside the response head"},
  };
  for (const auto& c : cases) {
    TinyHttpServer server({c.answer});
    const std::string url = server.Base() + "/connect/x/android";
    auto r = SendHttpRequest(Post(url, "{}"));
    ASSERT_FALSE(r) << c.cause;
    EXPECT_EQ(r.error().Text(), "Post \"" + url + "\": " + c.cause);
  }
}

// The request goes through the proxy it is given and no other: curl must not
// read the environment's proxy variables itself (it would apply them even to
// loopback).
TEST_F(HttpClientTest, GoesThroughTheGivenProxyOnly) {
  TinyHttpServer server({Answer("HTTP/1.1 200 OK", "\"direct\"")});
  TinyHttpServer environment_proxy({Answer("HTTP/1.1 200 OK", "\"proxied\"")});
  for (const char* name : {"HTTP_PROXY", "http_proxy"}) {
    dz::testing::SetEnv(name, environment_proxy.Base());
  }
  auto r = SendHttpRequest(Post(server.Base() + "/x", "{}"));
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->body, "\"direct\"");
  EXPECT_TRUE(environment_proxy.Requests().empty());
}

// A proxy's refusal and an unreachable proxy read as in the tunnel's dial,
// naming the proxy without its password.
TEST_F(HttpClientTest, ProxyFailuresNameTheProxyWithoutItsPassword) {
  int closed_port;
  {
    TinyHttpServer gone({});
    closed_port = gone.Port();
  }
  TinyHttpServer refusing({Answer("HTTP/1.1 407 Proxy Authentication Required", "<html>",
                                  "Proxy-Authenticate: Basic realm=\"x\"\r\n")});
  const std::string url = "http://127.0.0.1:" + std::to_string(closed_port) + "/x";
  const auto through = [&](const std::string& proxy_url) {
    HttpRequest request = Post(url, "{}");
    request.timeout = std::chrono::seconds(10);
    request.proxy = *ChooseProxy(url, proxy_url, [](std::string_view) { return std::string(); });
    return SendHttpRequest(request);
  };

  auto refused = through("http://bob:se%20cr%3Aet@127.0.0.1:" + std::to_string(refusing.Port()));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(),
            "Post \"" + url +
                "\": proxy http://bob:xxxxx@127.0.0.1:" + std::to_string(refusing.Port()) +
                " refused CONNECT 127.0.0.1:" + std::to_string(closed_port) +
                ": 407 Proxy Authentication Required (the proxy did not accept the credentials "
                "in the proxy URL)");
  ASSERT_EQ(refusing.Requests().size(), 1u);
  const std::string connect = refusing.Requests()[0];
  EXPECT_TRUE(
      connect.starts_with("CONNECT 127.0.0.1:" + std::to_string(closed_port) + " HTTP/1.1\r\n"))
      << connect;
  EXPECT_NE(connect.find("\r\nProxy-Authorization: Basic Ym9iOnNlIGNyOmV0\r\n"), std::string::npos)
      << connect;

  TinyHttpServer garbling({Answer("HTTP/1.1 403 No\x1b[2J\xe2\x81\xa6", "")});
  auto garbled = through("http://127.0.0.1:" + std::to_string(garbling.Port()));
  ASSERT_FALSE(garbled);
  EXPECT_TRUE(garbled.error().Text().ends_with(": 403 No\\x1b[2J\\u2066"))
      << garbled.error().Text();

  auto unreachable = through("socks5h://bob:se%20cr%3Aet@127.0.0.1:" + std::to_string(closed_port));
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().Text().starts_with(
      "Post \"" + url + "\": proxy socks5h://bob:xxxxx@127.0.0.1:" + std::to_string(closed_port) +
      ": "))
      << unreachable.error().Text();
  EXPECT_EQ(unreachable.error().Text().find("se cr"), std::string::npos);
}

TEST_F(HttpClientTest, TransportFailuresNameMethodAndUrl) {
  int closed_port;
  {
    TinyHttpServer gone({});
    closed_port = gone.Port();
  }
  const std::string refused_url = "http://127.0.0.1:" + std::to_string(closed_port) + "/x";
  auto refused = SendHttpRequest(Post(refused_url, "{}"));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Text().starts_with("Post \"" + refused_url + "\": "))
      << refused.error().Text();

  TinyHttpServer silent({""});
  HttpRequest request{"DELETE", silent.Base() + "/s", {}, std::nullopt};
  request.timeout = std::chrono::milliseconds(300);
  const auto start = std::chrono::steady_clock::now();
  auto timed_out = SendHttpRequest(request);
  ASSERT_FALSE(timed_out);
  EXPECT_TRUE(timed_out.error().Text().starts_with("Delete \"" + request.url + "\": "))
      << timed_out.error().Text();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(HttpClientTest, HeaderTextThatWouldSplitTheRequestIsRefused) {
  TinyHttpServer server({});
  HttpRequest request = Post(server.Base() + "/x", "{}");
  request.headers.push_back({"X-Bad", {"v\r\nInjected: 1"}});
  auto r = SendHttpRequest(request);
  ASSERT_FALSE(r);
  EXPECT_TRUE(server.Requests().empty());
}

namespace asio = boost::asio;

// An HTTPS server for one request, with a certificate for "localhost" issued by
// a private CA made at test time.
class TinyHttpsServer {
 public:
  TinyHttpsServer(const std::string& dir, std::string answer) : answer_(std::move(answer)) {
    tls_.use_certificate_chain_file(dir + "/server.pem");
    tls_.use_private_key_file(dir + "/server.key", asio::ssl::context::pem);
    asio::co_spawn(io_, Serve(), asio::detached);
    thread_ = std::thread([this] { io_.run_for(kServerLimit); });
  }
  ~TinyHttpsServer() {
    io_.stop();
    thread_.join();
  }
  int Port() const { return port_; }
  std::string Base() const { return "https://localhost:" + std::to_string(port_); }

  // The head of the request received, and what of the body came with it.
  std::string Request() {
    std::lock_guard lock(mutex_);
    return request_;
  }

 private:
  asio::awaitable<void> Serve() {
    constexpr auto as_tuple = asio::as_tuple(asio::use_awaitable);
    auto [ec, socket] = co_await acceptor_.async_accept(as_tuple);
    if (ec) co_return;
    asio::ssl::stream<asio::ip::tcp::socket> stream(std::move(socket), tls_);
    auto [hs] = co_await stream.async_handshake(asio::ssl::stream_base::server, as_tuple);
    if (hs) co_return;
    std::string head;
    auto [rec, n] =
        co_await asio::async_read_until(stream, asio::dynamic_buffer(head), "\r\n\r\n", as_tuple);
    if (rec) co_return;
    {
      std::lock_guard lock(mutex_);
      request_ = head;
    }
    co_await asio::async_write(stream, asio::buffer(answer_), as_tuple);
    co_await stream.async_shutdown(as_tuple);
  }

  std::string answer_;
  std::mutex mutex_;
  std::string request_;
  asio::io_context io_;
  asio::ssl::context tls_{asio::ssl::context::tls_server};
  asio::ip::tcp::acceptor acceptor_{io_, {asio::ip::make_address("127.0.0.1"), 0}};
  int port_ = acceptor_.local_endpoint().port();
  std::thread thread_;
};

class HttpClientTlsTest : public HttpClientTest {
 protected:
  static void SetUpTestSuite() { testing::MakeLocalhostCertificates("http_tls", dir_); }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }

  static inline std::string dir_;
  testing::SslCertFileRestorer cert_file_;
};

TEST_F(HttpClientTlsTest, ServerIsVerifiedAgainstSslCertFileBesidesTheSystemStore) {
  {
    dz::testing::SetEnv("SSL_CERT_FILE", (dir_ + "/ca.pem"));
    TinyHttpsServer server(dir_, Answer("HTTP/1.1 200 OK", "\"tls\""));
    auto r =
        SendHttpRequest(Post("https://localhost:" + std::to_string(server.Port()) + "/x", "{}"));
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->body, "\"tls\"");
  }
  {
    dz::testing::UnsetEnv("SSL_CERT_FILE");
    TinyHttpsServer server(dir_, Answer("HTTP/1.1 200 OK", "\"tls\""));
    const std::string url = "https://localhost:" + std::to_string(server.Port()) + "/x";
    auto r = SendHttpRequest(Post(url, "{}"));
    ASSERT_FALSE(r) << "a certificate of an unknown authority is refused";
    EXPECT_TRUE(r.error().Text().starts_with("Post \"" + url + "\": ")) << r.error().Text();
  }
}

TEST_F(HttpClientTlsTest, RedirectsNeverTakeTheCredentialsElsewhereNorToPlainHttp) {
  dz::testing::SetEnv("SSL_CERT_FILE", (dir_ + "/ca.pem"));
  {
    // Another port is another origin: the redirect is followed, bare.
    TinyHttpsServer elsewhere(dir_, Answer("HTTP/1.1 200 OK", "\"id\""));
    TinyHttpsServer service(dir_, Answer("HTTP/1.1 307 Temporary Redirect", "",
                                         "Location: " + elsewhere.Base() + "/moved\r\n"));
    auto r = SendHttpRequest(Post(service.Base() + "/x", R"({"deviceId":"secret"})"));
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->body, "\"id\"");
    const std::string seen = elsewhere.Request();
    EXPECT_TRUE(seen.starts_with("POST /moved HTTP/1.1\r\n")) << seen;
    EXPECT_EQ(seen.find("k1"), std::string::npos) << seen;
    EXPECT_NE(seen.find("\r\nContent-Length: 0\r\n"), std::string::npos) << seen;
    EXPECT_NE(service.Request().find("Custom.api-Token: k1"), std::string::npos);
  }
  {
    TinyHttpServer plain({Answer("HTTP/1.1 200 OK", "\"id\"")});
    TinyHttpsServer service(
        dir_, Answer("HTTP/1.1 302 Found", "", "Location: " + plain.Base() + "/moved\r\n"));
    const std::string url = service.Base() + "/x";
    auto r = SendHttpRequest(Post(url, "{}"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "Post \"" + url + "\": redirect from https to http refused: \"" +
                                    plain.Base() + "/moved\"");
    EXPECT_TRUE(plain.Requests().empty());
  }
}

TEST_F(HttpClientTest, OverPlainHttpOnlyRedirectsWithinTheOriginAreFollowed) {
  TinyHttpServer elsewhere({Answer("HTTP/1.1 200 OK", "\"id\"")});
  TinyHttpServer service(
      {Answer("HTTP/1.1 302 Found", "", "Location: " + elsewhere.Base() + "/moved\r\n")});
  auto r = SendHttpRequest(Post(service.Base() + "/x", "{}"));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Text().find("redirect to another origin over http refused"),
            std::string::npos)
      << r.error().Text();
  EXPECT_TRUE(elsewhere.Requests().empty());
}

}  // namespace
}  // namespace dz
