// The whole-exchange limit of an HTTP request against a server whose answer
// never ends.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "session/http_client.h"

namespace dz {
namespace {

using namespace std::chrono_literals;

constexpr auto kChunkGap = 50ms;
constexpr auto kServerLimit = 10s;

// Answers the first connection with a 200 head and then a chunked body that
// goes on until the client leaves (or kServerLimit passes).
class EndlessBodyServer {
 public:
  EndlessBodyServer() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        listen(listener_, 1) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "cannot listen";
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~EndlessBodyServer() {
    stop_ = true;
    thread_.join();
    close(listener_);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/create"; }

 private:
  void Serve() {
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kServerLimit).count())) <= 0) return;
    const int fd = accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    char request[4096];
    (void)!read(fd, request, sizeof request);
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
    bool open = send(fd, head.data(), head.size(), MSG_NOSIGNAL) > 0;
    const auto deadline = std::chrono::steady_clock::now() + kServerLimit;
    while (open && !stop_ && std::chrono::steady_clock::now() < deadline) {
      const std::string chunk = "1\r\n \r\n";
      open = send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0;
      std::this_thread::sleep_for(kChunkGap);
    }
    close(fd);
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(HttpClientLimit, AnswerThatNeverEndsIsCutByTheWholeExchangeLimit) {
  EndlessBodyServer server;
  HttpRequest request{"POST", server.Url(), {}, std::string("{}")};
  request.timeout = 1s;
  const auto start = std::chrono::steady_clock::now();
  auto response = SendHttpRequest(request);
  ASSERT_FALSE(response);
  EXPECT_TRUE(response.error().Text().starts_with("Post \"" + server.Url() + "\": "))
      << response.error().Text();
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_LT(std::chrono::steady_clock::now() - start, kServerLimit);
}

}  // namespace
}  // namespace dz
