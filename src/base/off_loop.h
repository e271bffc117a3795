#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "base/tasks.h"

namespace dz {

// Runs blocking `work` on a thread of its own and resumes the awaiting coroutine
// on its executor with the result, so the loop thread never blocks.
template <typename T>
asio::awaitable<T> RunOffLoop(std::function<T()> work) {
  auto executor = co_await asio::this_coro::executor;
  // The work travels as an argument of the initiation, not as a capture of a
  // temporary inside the co_await expression, which GCC 12 destroys twice.
  auto initiation = [executor](auto handler, std::function<T()> job) {
    auto shared_handler = std::make_shared<decltype(handler)>(std::move(handler));
    SpawnThread([executor, job = std::move(job), shared_handler] {
      auto value = std::make_shared<std::optional<T>>(job());
      auto handler_executor = asio::get_associated_executor(*shared_handler, executor);
      asio::post(handler_executor,
                 [shared_handler, value] { std::move (*shared_handler)(std::move(*value)); });
    });
  };
  std::optional<T> result =
      co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<T>)>(
          initiation, asio::use_awaitable, std::move(work));
  co_return std::move(*result);
}

}  // namespace dz
