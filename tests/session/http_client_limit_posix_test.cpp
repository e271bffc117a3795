// The whole-exchange limit of an HTTP request against servers that never let it
// finish: an answer that never ends, and redirects that go on and on.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "session/http_client.h"
#include "support/close_on_exec_posix.h"

namespace dz {
namespace {

using namespace std::chrono_literals;

constexpr auto kChunkGap = 50ms;
constexpr auto kServerLimit = 10s;

// Takes connections one after another until the test ends (or kServerLimit
// passes), reads a request from each and lets `answer` write to it.
class StallingServer {
 public:
  explicit StallingServer(std::function<void(int fd, const std::atomic<bool>& stop)> answer)
      : answer_(std::move(answer)) {
    listener_ = ::dz::testing::SocketClosedOnExec(AF_INET, SOCK_STREAM, 0);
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
  ~StallingServer() {
    stop_ = true;
    thread_.join();
    close(listener_);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/create"; }
  int Connections() const { return connections_; }

 private:
  void Serve() {
    const auto deadline = std::chrono::steady_clock::now() + kServerLimit;
    while (!stop_ && std::chrono::steady_clock::now() < deadline) {
      pollfd p{listener_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      ++connections_;
      char request[4096];
      (void)!read(fd, request, sizeof request);
      answer_(fd, stop_);
      close(fd);
    }
  }

  std::function<void(int, const std::atomic<bool>&)> answer_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// A 200 head and then a chunked body that goes on until the client leaves.
void EndlessBody(int fd, const std::atomic<bool>& stop) {
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
  bool open = send(fd, head.data(), head.size(), MSG_NOSIGNAL) > 0;
  while (open && !stop) {
    const std::string chunk = "1\r\n \r\n";
    open = send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0;
    std::this_thread::sleep_for(kChunkGap);
  }
}

// After a pause, a redirect to the same origin, every time.
void SlowRedirect(int fd, const std::atomic<bool>&) {
  std::this_thread::sleep_for(400ms);
  const std::string answer =
      "HTTP/1.1 307 Temporary Redirect\r\nLocation: /again\r\nContent-Length: 0\r\n"
      "Connection: close\r\n\r\n";
  (void)!send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
}

TEST(HttpClientLimit, OneLimitForTheWholeExchangeRedirectsIncluded) {
  const struct {
    const char* name;
    std::function<void(int, const std::atomic<bool>&)> answer;
    std::string method;
  } cases[] = {
      {"answer that never ends", EndlessBody, "POST"},
      {"redirect after redirect", SlowRedirect, "DELETE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StallingServer server(c.answer);
    HttpRequest request{c.method, server.Url(), {}, std::nullopt};
    request.timeout = 1s;
    const auto start = std::chrono::steady_clock::now();
    auto response = SendHttpRequest(request);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(response);
    const std::string word = c.method == "POST" ? "Post" : "Delete";
    EXPECT_TRUE(response.error().Text().starts_with(word + " \"" + server.Url() + "\": "))
        << response.error().Text();
    EXPECT_GE(took, 1s);
    // A limit per hop would follow all ten redirects, 4 s and more.
    EXPECT_LT(took, 2500ms);
    EXPECT_LE(server.Connections(), 3);
  }
}

}  // namespace
}  // namespace dz
