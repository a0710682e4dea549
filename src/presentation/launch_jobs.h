// How a launch (and the windows it opens) hands work to other threads:
// window operations, monitor queries and the cookie as one job on the GTK
// main thread; blocking work (the HTTP exchange, the wait for old windows) on
// the blocking pool. Both are awaited without holding a worker.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

#include "platform/base/result.h"
#include "platform/runtime/main_thread.h"
#include "platform/runtime/task.h"

namespace velto::presentation {

// Runs `job` on the blocking pool and gives its result; a job that ends
// abnormally gives the runtime's text for that.
template <class T>
platform::Task<Result<T>> run_blocking(std::function<Result<T>()> job) {
  auto wrapped = [job = std::move(job)]() -> Result<T> { return job(); };
  co_return co_await platform::spawn_blocking_task(wrapped);
}

// Runs `job` on the GTK main thread, where the shell's window operations
// run at once, and gives its result. `limit` bounds the wait when given.
template <class T>
platform::Task<Result<T>> run_on_main(std::function<Result<T>()> job,
                                      std::optional<std::chrono::milliseconds> limit = std::nullopt) {
  // Until the runtime can await the main thread directly, a blocking-pool
  // thread does the waiting, so no worker is held.
  auto wrapped = [job = std::move(job), limit]() -> Result<T> {
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (limit) deadline = std::chrono::steady_clock::now() + *limit;
    return platform::run_on_main_thread<T>(job, deadline);
  };
  co_return co_await platform::spawn_blocking_task(wrapped);
}

}  // namespace velto::presentation
