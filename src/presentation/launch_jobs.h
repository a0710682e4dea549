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
  Result<Result<T>> done = co_await platform::spawn_blocking_task(wrapped);
  Result<T> result = VELTO_CO_TRY(std::move(done));
  co_return result;
}

// Runs `job` on the GTK main thread, where the shell's window operations
// run at once, and gives its result; the task waits, not its worker. `limit`
// bounds the wait when given. The job must own what it uses.
template <class T>
platform::Task<Result<T>> run_on_main(
    std::function<Result<T>()> job, std::optional<std::chrono::milliseconds> limit = std::nullopt) {
  std::optional<std::chrono::steady_clock::duration> bound;
  if (limit) bound = *limit;
  auto done = platform::await_main_thread<T>(std::move(job), bound);
  co_return co_await std::move(done);
}

}  // namespace velto::presentation
