// The worker pool and the blocking pool of the asynchronous runtime, task
// spawning and timers.
#include "platform/runtime/task.h"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>

namespace velto::platform {

namespace {

constexpr unsigned kMinWorkers = 2;
constexpr unsigned kMaxWorkers = 4;
// Blocking jobs sleep, poll or wait on other threads; a few more threads
// than the workers keep one stuck job from holding up the others.
constexpr unsigned kBlockingThreads = 8;

// The pools are never destroyed: at process exit a thread may still be
// blocked (waiting on the main thread, sleeping in a poll), and joining it
// from a static destructor would hang the exit.
asio::thread_pool& worker_pool() {
  static asio::thread_pool* pool = [] {
    unsigned cores = std::thread::hardware_concurrency();
    return new asio::thread_pool(std::clamp(cores, kMinWorkers, kMaxWorkers));
  }();
  return *pool;
}

asio::thread_pool& blocking_pool() {
  static asio::thread_pool* pool = new asio::thread_pool(kBlockingThreads);
  return *pool;
}

}  // namespace

asio::any_io_executor task_executor() {
  return worker_pool().get_executor();
}

asio::any_io_executor blocking_executor() {
  return blocking_pool().get_executor();
}

bool on_worker_thread() {
  return worker_pool().get_executor().running_in_this_thread();
}

bool on_blocking_thread() {
  return blocking_pool().get_executor().running_in_this_thread();
}

void spawn_task(Task<void> task) {
  asio::co_spawn(task_executor(), std::move(task), [](std::exception_ptr error) {
    if (!error) return;
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "panic: a task ended with an exception: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "panic: a task ended with an unknown exception\n");
    }
    std::fflush(stderr);
    std::abort();
  });
}

Task<void> sleep_for(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace velto::platform
