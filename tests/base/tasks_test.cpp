#include "base/tasks.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <future>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace dz {
namespace {

asio::awaitable<void> Throws(std::exception_ptr failure) {
  std::rethrow_exception(failure);
  co_return;
}

TEST(TasksTest, ATaskThatThrowsReachesTheFailureHandlerWithItsText) {
  std::vector<std::string> failures;
  SetTaskFailureHandler([&](std::string_view what) { failures.emplace_back(what); });
  asio::io_context io;
  const std::int64_t live_before = LiveTasks();
  Spawn(io.get_executor(), Throws(std::make_exception_ptr(std::runtime_error("boom"))));
  Spawn(io.get_executor(), Throws(std::make_exception_ptr(std::bad_alloc())));
  Spawn(io.get_executor(), Throws(std::make_exception_ptr(42)));
  io.run();
  SetTaskFailureHandler(nullptr);
  EXPECT_EQ(failures,
            (std::vector<std::string>{"boom", std::bad_alloc().what(), "unknown exception"}));
  EXPECT_EQ(LiveTasks(), live_before) << "a failed task is still counted";
}

TEST(TasksTest, AThreadThatThrowsReachesTheFailureHandler) {
  std::promise<std::string> failure;
  SetTaskFailureHandler([&](std::string_view what) { failure.set_value(std::string(what)); });
  SpawnThread([] { throw std::runtime_error("thread boom"); });
  std::future<std::string> reported = failure.get_future();
  const bool in_time = reported.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  SetTaskFailureHandler(nullptr);
  ASSERT_TRUE(in_time);
  EXPECT_EQ(reported.get(), "thread boom");
}

TEST(TasksDeathTest, WithoutAHandlerAFailedTaskEndsTheProcessWithStatus2) {
  EXPECT_EXIT(
      {
        asio::io_context io;
        Spawn(io.get_executor(), Throws(std::make_exception_ptr(std::runtime_error("boom"))));
        io.run();
      },
      ::testing::ExitedWithCode(2), "error: a task ended by an exception: boom");
}

}  // namespace
}  // namespace dz
