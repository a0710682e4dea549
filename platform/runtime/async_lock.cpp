// The FIFO asynchronous lock: a queue of suspended waiters, each resumed on
// its own executor with the permit when the holder lets go.
#include "platform/runtime/async_lock.h"

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <functional>
#include <list>
#include <mutex>
#include <system_error>

namespace velto::platform {

using Completion = std::move_only_function<void(std::error_code, AsyncLock::Guard)>;

struct AsyncLock::State : std::enable_shared_from_this<AsyncLock::State> {
  struct Waiter {
    Completion complete;
  };

  mutable std::mutex mutex;
  bool held = false;
  std::list<std::shared_ptr<Waiter>> waiters;

  Guard make_guard() { return Guard(shared_from_this()); }

  // Takes the permit at once when it is free, else queues `complete`.
  // Returns the queued waiter (null when the permit was taken).
  std::shared_ptr<Waiter> acquire_or_queue(Completion complete) {
    std::unique_lock lock(mutex);
    if (!held) {
      held = true;
      lock.unlock();
      complete(std::error_code(), make_guard());
      return nullptr;
    }
    auto waiter = std::make_shared<Waiter>(Waiter{std::move(complete)});
    waiters.push_back(waiter);
    return waiter;
  }

  // Hands the permit to the first waiter, or frees it. The permit never
  // becomes free while someone waits, so a newcomer cannot overtake.
  void release() {
    std::unique_lock lock(mutex);
    if (waiters.empty()) {
      held = false;
      return;
    }
    std::shared_ptr<Waiter> next = std::move(waiters.front());
    waiters.pop_front();
    lock.unlock();
    next->complete(std::error_code(), make_guard());
  }

  // A cancelled waiter leaves the queue; one that was already admitted keeps
  // the permit it got (its guard gives it back).
  void cancel(const std::shared_ptr<Waiter>& waiter) {
    std::unique_lock lock(mutex);
    for (auto it = waiters.begin(); it != waiters.end(); ++it) {
      if (*it == waiter) {
        waiters.erase(it);
        lock.unlock();
        waiter->complete(asio::error::operation_aborted, Guard());
        return;
      }
    }
  }
};

AsyncLock::Guard& AsyncLock::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

AsyncLock::Guard::~Guard() {
  release();
}

void AsyncLock::Guard::release() {
  if (auto state = std::move(state_)) state->release();
}

AsyncLock::AsyncLock() : state_(std::make_shared<State>()) {}

AsyncLock::~AsyncLock() = default;

bool AsyncLock::is_free() const {
  std::lock_guard lock(state_->mutex);
  return !state_->held;
}

Task<AsyncLock::Guard> AsyncLock::lock() {
  // A named initiation: g++ 12 destroys a capturing lambda temporary inside
  // a co_await expression twice.
  auto initiation = [state = state_](auto handler) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto executor = asio::get_associated_executor(handler);
    // The waiter is resumed through a post so that the releasing thread
    // never runs the next holder's code inline. If the post is dropped
    // (its executor shut down), the guard inside goes with it and the
    // permit moves on.
    Completion complete = [handler = std::move(handler), executor](std::error_code error,
                                                                   Guard guard) mutable {
      asio::post(executor,
                 [handler = std::move(handler), error, guard = std::move(guard)]() mutable {
                   std::move(handler)(error, std::move(guard));
                 });
    };
    std::shared_ptr<State::Waiter> waiter = state->acquire_or_queue(std::move(complete));
    if (waiter && slot.is_connected()) {
      std::weak_ptr<State> weak_state = state;
      std::weak_ptr<State::Waiter> weak_waiter = waiter;
      slot.assign([weak_state, weak_waiter](asio::cancellation_type type) {
        if (type == asio::cancellation_type::none) return;
        auto state = weak_state.lock();
        auto waiter = weak_waiter.lock();
        if (state && waiter) state->cancel(waiter);
      });
    }
  };
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable),
                                          void(std::error_code, Guard)>(std::move(initiation),
                                                                        asio::use_awaitable);
}

}  // namespace velto::platform
