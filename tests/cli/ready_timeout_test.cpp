#include "cli/ready_timeout.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <thread>

namespace dz::cli {
namespace {

using namespace std::chrono_literals;

TEST(ReadyTimeout, EndsTheRunOnlyWhenTheDeviceIsLate) {
  const struct {
    std::chrono::milliseconds ready_after;  // 0: never
    bool expired;
  } cases[] = {{0ms, true}, {20ms, false}};
  for (const auto& c : cases) {
    asio::io_context io;
    int expired = 0;
    auto timeout = std::make_shared<ReadyTimeout>(io.get_executor(), 200ms, [&] { ++expired; });
    timeout->Start();
    std::thread device;
    if (c.ready_after > 0ms) {
      // Ready is told from another thread, as the run's observers may.
      device = std::thread([&] {
        std::this_thread::sleep_for(c.ready_after);
        timeout->Ready();
      });
    }
    io.run_for(2s);
    if (device.joinable()) device.join();
    EXPECT_EQ(expired, c.expired ? 1 : 0) << c.ready_after.count();
    // Nothing is left waiting: the loop ran out of work by itself.
    EXPECT_TRUE(io.stopped());
  }
}

}  // namespace
}  // namespace dz::cli
