// The worker pool and the blocking pool of the asynchronous runtime, task
// spawning and timers.
#include "platform/runtime/task.h"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <atomic>
#include <exception>
#include <thread>

#include "platform/base/panic.h"
#include "platform/base/utf8.h"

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

std::atomic<std::uint64_t> g_next_task_id{1};

// The message as a quoted string: quote and backslash escaped, control
// characters written as escapes, ill-formed UTF-8 replaced.
std::string quoted(std::string_view message) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::string text = utf8_lossy(message);
  std::string out = "\"";
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = pos;
    std::optional<char32_t> code = decode_utf8(text, pos);
    if (!code) {  // cannot happen after utf8_lossy; never loop on it
      ++pos;
      continue;
    }
    switch (*code) {
      case U'"':
        out += "\\\"";
        break;
      case U'\\':
        out += "\\\\";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\0':
        out += "\\0";
        break;
      default:
        if (*code < 0x20 || (*code >= 0x7f && *code < 0xa0)) {
          out += "\\u{";
          bool started = false;
          for (int shift = 20; shift >= 0; shift -= 4) {
            const unsigned digit = (*code >> shift) & 0xf;
            if (digit == 0 && !started && shift > 0) continue;
            started = true;
            out += kHex[digit];
          }
          out += '}';
        } else {
          out.append(text, start, pos - start);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

namespace detail {

std::uint64_t next_task_id() {
  return g_next_task_id.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace detail

std::string task_panicked_text(std::uint64_t id, std::optional<std::string_view> message) {
  std::string text = "task " + std::to_string(id) + " panicked";
  if (message) text += " with message " + quoted(*message);
  return text;
}

asio::any_io_executor task_executor() {
  return worker_pool().get_executor();
}

asio::any_io_executor blocking_executor() {
  return blocking_pool().get_executor();
}

void spawn_task(Task<void> task) {
  asio::co_spawn(task_executor(), std::move(task), [](std::exception_ptr error) {
    if (!error) return;
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      panic(std::string("a task ended with an exception: ") + e.what());
    } catch (...) {
      panic("a task ended with an unknown exception");
    }
  });
}

Task<void> sleep_for(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace velto::platform
