// Jobs for the GTK main thread, posted from any thread; the one-answer
// channel a plain thread uses to wait for such a job's result; and the
// awaitable form a task uses, which suspends the task instead of holding its
// worker thread.
#pragma once

// task.h first: it orders the standard and Asio headers.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "platform/base/result.h"
#include "platform/runtime/task.h"

namespace velto::platform {

// True on the thread that runs the GTK main loop.
bool on_main_thread();

// Marks the calling thread as the main thread; called once by the shell when
// it starts, before any job can be posted.
void set_main_thread();

// Runs `job` once on the main thread: at once when called there, otherwise
// soon in the main loop. Fails with the shell's text when the main loop no
// longer accepts jobs (the application is exiting).
[[nodiscard]] Status post_to_main_thread(std::function<void()> job);

// The text of a job that can no longer be handed over.
inline constexpr const char* kEventLoopClosed = "event loop is closed";

// Stops accepting jobs; pending jobs are dropped (their channels then read as
// closed). Called by the shell at exit.
void close_main_thread_queue();

// A channel that carries one value from a sender to a receiver.
//   OneShot<T> channel = OneShot<T>::make();
//   channel.sender.send(value);            // at most once; later sends are ignored
//   Result<T> v = channel.receiver.receive_with_deadline(deadline);
// receive gives the value, or "timed out waiting on channel" when the deadline
// passed first, or "channel is empty and sending half is closed" when every
// sender went without sending.
template <class T>
struct OneShot;

inline constexpr const char* kChannelTimedOut = "timed out waiting on channel";
inline constexpr const char* kChannelClosed = "channel is empty and sending half is closed";

// Runs `job` on the main thread and blocks the calling (non-main) thread until
// it answers, at most until `deadline` when one is given; on the main thread
// itself the job runs at once. The job's own failure comes back unchanged; no
// answer gives the channel texts above, a failed hand-over the shell's text.
template <class T>
Result<T> run_on_main_thread(
    std::function<Result<T>()> job,
    std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

// The answer of a main-thread job that finishes later, from a callback of the
// main loop (a store that answers asynchronously). Copies share one answer:
// the first call delivers, later calls are ignored; when every copy is gone
// without a call, the waiting task reads kChannelClosed.
template <class T>
class MainThreadReply;

// For tasks: runs `job` on the main thread and suspends the calling task (not
// its worker thread) until the job answers, at most `limit` when one is given
// ("timed out waiting on channel"), or the loop drops the job (kChannelClosed)
// or no longer takes jobs (kEventLoopClosed). The task resumes on a worker.
// After a time-out the job may still run: it must own what it uses (capture
// by value), never the awaiting task's locals.
template <class T>
Task<Result<T>> await_main_thread(
    std::function<Result<T>()> job,
    std::optional<std::chrono::steady_clock::duration> limit = std::nullopt);

// The same for a job that answers later through its `MainThreadReply`.
template <class T>
Task<Result<T>> await_main_thread_reply(
    std::function<void(MainThreadReply<T>)> start,
    std::optional<std::chrono::steady_clock::duration> limit = std::nullopt);

}  // namespace velto::platform

#include "platform/runtime/main_thread_impl.h"
