// The asynchronous runtime: a small pool of worker threads that runs command
// and launch tasks as C++20 coroutines (standalone Asio), and a separate pool
// for blocking work (anything that sleeps, polls or does long file work), so
// a blocked job never stalls the workers. Both start on first use.
#pragma once

// clang-format off
// A standard header must come before Asio's: Asio decides between
// aligned_alloc and operator new from a libstdc++ macro, and a translation
// unit that included Asio first would pair them differently from the others
// (memory freed with the wrong function).
#include <cstddef>
// clang-format on

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/base/result.h"

namespace velto::platform {

template <class T = void>
using Task = asio::awaitable<T>;

// The worker pool's executor.
asio::any_io_executor task_executor();

// Runs `task` on the worker pool without waiting for it. An exception that
// escapes a task is a programming error: the process panics.
void spawn_task(Task<void> task);

// Runs `job` on the blocking pool; the awaiting coroutine resumes on a worker
// with the job's result, or, when the job ended abnormally (an exception
// escaped it), with the runtime's failed-task text: "task <id> panicked with
// message \"<what>\"" (the message escaped as a quoted string), or "task <id>
// panicked" for an exception that carries no message. A job that gives a
// Result yields Result<Result<...>>: the outer one says whether the task
// completed, the inner one is the job's own answer.
//
// g++ 12 destroys a temporary with captures that is written inside a co_await
// expression twice. Name such a lambda before awaiting:
//   auto job = [app] { return wait_for_windows(app); };
//   Result<Status> waited = co_await spawn_blocking_task(job);
template <class F>
Task<Result<std::invoke_result_t<F>>> spawn_blocking_task(F job);

// The runtime's text for a task that ended abnormally; `message` is what the
// failure said, when it said something.
std::string task_panicked_text(std::uint64_t id, std::optional<std::string_view> message);

// Suspends the calling task (not its thread) for `duration`.
Task<void> sleep_for(std::chrono::steady_clock::duration duration);

}  // namespace velto::platform

#include "platform/runtime/task_impl.h"
