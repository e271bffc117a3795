#pragma once

// What the proxy tests share: a loop with a run context and a scripted SSH
// connection, the parent logger with its output captured, and reading a local
// connection to its end.

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <string>
#include <vector>

#include "base/logger.h"
#include "base/run_context.h"
#include "local/fake_ssh.h"
#include "local/loop_test_util.h"

namespace dz::testing {

// Reads until the peer closes; returns what came.
template <typename Socket>
asio::awaitable<std::string> ReadToEnd(Socket& socket) {
  std::string all;
  char chunk[256];
  for (;;) {
    auto [ec, n] =
        co_await socket.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
    all.append(chunk, n);
    if (ec) co_return all;
  }
}

// A proxy under test logs below `parent` and opens its channels on `fake`.
class ProxyTest : public ::testing::Test {
 protected:
  ProxyTest() {
    parent.Info = true;
    parent.Debug = true;
    ::testing::internal::CaptureStderr();
  }
  ~ProxyTest() override {
    if (!log_taken) ::testing::internal::GetCapturedStderr();
  }

  // The proxy's log prefix ("client: bridginglogic: proxy#1:...").
  virtual std::string Prefix() const = 0;

  // Log messages written so far, without date and time; ends the capture.
  std::vector<std::string> Log() {
    log_taken = true;
    return LogMessages(::testing::internal::GetCapturedStderr());
  }

  // The lines of connection `n`, without their prefix.
  std::vector<std::string> ConnLines(const std::vector<std::string>& log, int n) const {
    const std::string conn = Prefix() + ": conn#" + std::to_string(n) + ": ";
    std::vector<std::string> lines;
    for (const auto& line : log) {
      if (line.rfind(conn, 0) == 0) lines.push_back(line.substr(conn.size()));
    }
    return lines;
  }

  asio::io_context io;
  Logger parent{"client: bridginglogic"};
  std::shared_ptr<RunContext> ctx = RunContext::Create(io.get_executor());
  std::shared_ptr<FakeConnection> fake = std::make_shared<FakeConnection>(io.get_executor());
  std::shared_ptr<ssh::Connection> ssh = fake;
  bool log_taken = false;
};

}  // namespace dz::testing
