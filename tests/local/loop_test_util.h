#pragma once

// Runs a test body as a coroutine on a fresh loop, with a time limit.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <exception>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/stream.h"

namespace dz::testing {

// Generous bound for one test's event loop.
inline constexpr std::chrono::seconds kLoopTimeLimit{20};

// Runs `body` until it finishes; fails the test when it throws or overruns.
inline void RunOnLoop(asio::io_context& io, asio::awaitable<void> body) {
  bool finished = false;
  std::exception_ptr failure;
  asio::co_spawn(io, std::move(body), [&](std::exception_ptr e) {
    finished = true;
    failure = e;
    io.stop();
  });
  io.run_for(kLoopTimeLimit);
  ASSERT_TRUE(finished) << "test body did not finish in time";
  if (failure) std::rethrow_exception(failure);
}

// The messages of captured log lines, without the date and time in front.
inline std::vector<std::string> LogMessages(const std::string& captured) {
  std::vector<std::string> messages;
  std::istringstream lines(captured);
  for (std::string line; std::getline(lines, line);) {
    // "YYYY/MM/DD hh:mm:ss " is 20 characters.
    messages.push_back(line.size() >= 20 ? line.substr(20) : line);
  }
  return messages;
}

}  // namespace dz::testing
