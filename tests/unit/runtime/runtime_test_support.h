// Helpers shared by the runtime tests: run a task on the worker pool and
// wait for it from the test thread with a generous bound, so a broken
// runtime fails the test instead of hanging it.
#pragma once

#include <gtest/gtest.h>

#include <asio/thread_pool.hpp>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "platform/runtime/task.h"
#include "tests/support/bound.h"

namespace velto::platform::testing {

inline constexpr auto kBound = test_support::kEventBound;

// Spawns `make()`'s task and returns a future that is ready when it ends.
template <class MakeTask>
std::future<void> start(MakeTask make) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  spawn_task([](MakeTask make, std::shared_ptr<std::promise<void>> done) -> Task<void> {
    co_await make();
    done->set_value();
  }(std::move(make), done));
  return finished;
}

// Whether the calling thread is one of the pool behind `executor`.
inline bool running_in(const asio::any_io_executor& executor) {
  const auto* pool = executor.target<asio::thread_pool::executor_type>();
  return pool != nullptr && pool->running_in_this_thread();
}
inline bool on_worker_thread() {
  return running_in(task_executor());
}
inline bool on_blocking_thread() {
  return running_in(blocking_executor());
}

inline bool finishes(std::future<void>& future) {
  return future.wait_for(kBound) == std::future_status::ready;
}

// Polls `condition` until it holds or the bound passes.
inline bool eventually(const std::function<bool()>& condition) {
  auto deadline = std::chrono::steady_clock::now() + kBound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace velto::platform::testing
