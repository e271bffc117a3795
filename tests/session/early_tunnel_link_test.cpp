// The connection dialled during the creation: handed out once when it was
// made, none when it failed, and a close ends a connect that hangs at once.

#include "session/early_tunnel_link.h"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <thread>

namespace dz::session {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;

// A loop on its own thread, as the run has, so that Close may block.
class EarlyTunnelLinkTest : public ::testing::Test {
 protected:
  EarlyTunnelLinkTest() : work_(io_.get_executor()), loop_([this] { io_.run(); }) {
    acceptor_.listen();
    asio::co_spawn(io_, Accept(), asio::detached);
  }
  ~EarlyTunnelLinkTest() override {
    asio::post(io_, [this] {
      acceptor_.close();
      accepted_.clear();
    });
    work_.reset();
    io_.stop();
    loop_.join();
  }

  // Takes every connection and keeps it open without a word.
  asio::awaitable<void> Accept() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      accepted_.push_back(std::move(socket));
    }
  }

  std::string Url(const char* scheme) const {
    return std::string(scheme) +
           "://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/api/v1";
  }

  // Take, bounded well below the links' limits: a connect left running fails it.
  std::optional<WebSocketLink> Take(const std::shared_ptr<EarlyTunnelLink>& early) {
    auto taken = asio::co_spawn(io_, early->Take(), asio::use_future);
    if (taken.wait_for(20s) != std::future_status::ready) {
      ADD_FAILURE() << "Take did not end";
      return std::nullopt;
    }
    return taken.get();
  }

  std::shared_ptr<StepTrace> trace_ = std::make_shared<StepTrace>(Logger::NewLogger("test"));
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  tcp::acceptor acceptor_{io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
  std::vector<tcp::socket> accepted_;
  std::thread loop_;
};

TEST_F(EarlyTunnelLinkTest, AMadeConnectionIsHandedOutOnce) {
  auto early = EarlyTunnelLink::Start(io_.get_executor(), Url("ws"), {}, 5s, trace_);
  std::optional<WebSocketLink> link = Take(early);
  ASSERT_TRUE(link);
  EXPECT_EQ(link->origin, "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()));
  EXPECT_FALSE(Take(early));
  asio::post(io_,
             [l = std::make_shared<WebSocketLink>(std::move(*link))] { l->transport.reset(); });
}

// A TLS handshake the server never answers: the close ends it, long before its limit.
TEST_F(EarlyTunnelLinkTest, CloseEndsAHangingConnect) {
  auto early = EarlyTunnelLink::Start(io_.get_executor(), Url("wss"), {}, 60s, trace_);
  std::this_thread::sleep_for(50ms);  // the TLS handshake is under way
  early->Close(30s);
  EXPECT_FALSE(Take(early));
}

TEST_F(EarlyTunnelLinkTest, AFailedConnectHandsOutNone) {
  tcp::acceptor closed(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  const auto port = closed.local_endpoint().port();
  closed.close();
  auto early = EarlyTunnelLink::Start(
      io_.get_executor(), "ws://127.0.0.1:" + std::to_string(port) + "/", {}, 5s, trace_);
  EXPECT_FALSE(Take(early));
}

}  // namespace
}  // namespace dz::session
