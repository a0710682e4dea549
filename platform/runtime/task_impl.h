// Template part of the asynchronous runtime: handing a blocking job to the
// blocking pool and resuming the awaiting coroutine with its result.
#pragma once

#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace velto::platform {

// The blocking pool's executor (started on first use).
asio::any_io_executor blocking_executor();

namespace detail {

// Holds what a blocking job produced: its value or the exception it threw.
template <class R>
struct BlockingOutcome {
  std::optional<R> value;
  std::exception_ptr error;
  void run(auto& job) { value.emplace(job()); }
  R take() { return std::move(*value); }
};

template <>
struct BlockingOutcome<void> {
  std::exception_ptr error;
  void run(auto& job) { job(); }
  void take() {}
};

}  // namespace detail

template <class F>
Task<std::invoke_result_t<F>> spawn_blocking_task(F job) {
  using R = std::invoke_result_t<F>;
  detail::BlockingOutcome<R> outcome;
  // The coroutine frame (and with it `job` and `outcome`) stays alive while
  // it is suspended here, so the blocking thread may use them by reference.
  // Named, not a temporary inside the co_await: g++ 12 mishandles capturing
  // lambda temporaries there.
  auto initiation = [&job, &outcome](auto handler) {
    asio::post(blocking_executor(), [&job, &outcome, handler = std::move(handler)]() mutable {
      try {
        outcome.run(job);
      } catch (...) {
        outcome.error = std::current_exception();
      }
      // Back to the awaiting task's own executor (a worker).
      auto executor = asio::get_associated_executor(handler);
      asio::post(executor, std::move(handler));
    });
  };
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(initiation),
                                                                       asio::use_awaitable);
  if (outcome.error) std::rethrow_exception(outcome.error);
  co_return outcome.take();
}

}  // namespace velto::platform
