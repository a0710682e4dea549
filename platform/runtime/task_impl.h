// Template part of the asynchronous runtime: handing a blocking job to the
// blocking pool and resuming the awaiting coroutine with its result or the
// text of its abnormal end.
#pragma once

#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace velto::platform {

// The blocking pool's executor (started on first use).
asio::any_io_executor blocking_executor();

namespace detail {

// A new task id: ids count up from 1 for the whole process.
std::uint64_t next_task_id();

// Holds what a blocking job produced.
template <class R>
struct BlockingOutcome {
  std::optional<R> value;
  void run(auto& job) { value.emplace(job()); }
  Result<R> take() { return std::move(*value); }
};

template <>
struct BlockingOutcome<void> {
  void run(auto& job) { job(); }
  Result<void> take() { return {}; }
};

}  // namespace detail

template <class F>
Task<Result<std::invoke_result_t<F>>> spawn_blocking_task(F job) {
  using R = std::invoke_result_t<F>;
  const std::uint64_t id = detail::next_task_id();
  detail::BlockingOutcome<R> outcome;
  std::optional<std::string> failure;
  // The coroutine frame (and with it `job`, `outcome` and `failure`) stays
  // alive while it is suspended here, so the blocking thread may use them by
  // reference. Named, not a temporary inside the co_await: g++ 12 mishandles
  // capturing lambda temporaries there.
  auto initiation = [&job, &outcome, &failure, id](auto handler) {
    asio::post(blocking_executor(),
               [&job, &outcome, &failure, id, handler = std::move(handler)]() mutable {
                 // Nothing may escape into the pool: an abnormal end becomes
                 // the awaiter's failure text.
                 try {
                   outcome.run(job);
                 } catch (const std::exception& e) {
                   failure = task_panicked_text(id, e.what());
                 } catch (...) {
                   failure = task_panicked_text(id, std::nullopt);
                 }
                 // Back to the awaiting task's own executor (a worker).
                 auto executor = asio::get_associated_executor(handler);
                 asio::post(executor, std::move(handler));
               });
  };
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(initiation),
                                                                       asio::use_awaitable);
  if (failure) co_return fail(std::move(*failure));
  co_return outcome.take();
}

}  // namespace velto::platform
