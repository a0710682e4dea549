// Template part of the main-thread jobs: the one-answer channel, the
// blocking call into the main thread and the awaitable one.
#pragma once

#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace velto::platform {

namespace detail {

template <class T>
struct OneShotState {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<T> value;
  bool sent = false;
  int senders = 1;
};

}  // namespace detail

// The sending half. Copies share the channel; the channel reads as closed
// once every copy has gone without sending. Sending needs no mutable access,
// so a sender can sit in a const lambda (a std::function job).
template <class T>
class OneShotSender {
 public:
  OneShotSender() = default;
  explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> state)
      : state_(std::move(state)) {}
  OneShotSender(const OneShotSender& other) : state_(other.state_) { add_sender(); }
  OneShotSender(OneShotSender&& other) noexcept : state_(std::move(other.state_)) {}
  OneShotSender& operator=(const OneShotSender& other) {
    if (this != &other) {
      drop();
      state_ = other.state_;
      add_sender();
    }
    return *this;
  }
  OneShotSender& operator=(OneShotSender&& other) noexcept {
    if (this != &other) {
      drop();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneShotSender() { drop(); }

  // Delivers `value` unless a value was sent before (then it is ignored).
  // Returns whether this call delivered.
  bool send(T value) const {
    if (!state_) return false;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->sent) return false;
      state_->sent = true;
      state_->value.emplace(std::move(value));
    }
    state_->changed.notify_all();
    return true;
  }

 private:
  void add_sender() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  void drop() {
    if (!state_) return;
    bool closed;
    {
      std::lock_guard lock(state_->mutex);
      closed = --state_->senders == 0;
    }
    if (closed) state_->changed.notify_all();
    state_.reset();
  }

  std::shared_ptr<detail::OneShotState<T>> state_;
};

// The receiving half; move-only.
template <class T>
class OneShotReceiver {
 public:
  OneShotReceiver() = default;
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> state)
      : state_(std::move(state)) {}
  OneShotReceiver(OneShotReceiver&&) noexcept = default;
  OneShotReceiver& operator=(OneShotReceiver&&) noexcept = default;
  OneShotReceiver(const OneShotReceiver&) = delete;
  OneShotReceiver& operator=(const OneShotReceiver&) = delete;

  // Waits for the value, or until every sender has gone.
  [[nodiscard]] Result<T> receive() { return wait(std::nullopt); }

  // Waits for the value at most until `deadline`.
  [[nodiscard]] Result<T> receive_with_deadline(std::chrono::steady_clock::time_point deadline) {
    return wait(deadline);
  }

 private:
  Result<T> wait(std::optional<std::chrono::steady_clock::time_point> deadline) {
    if (!state_) return fail(kChannelClosed);
    std::unique_lock lock(state_->mutex);
    auto ready = [this] { return state_->value.has_value() || state_->senders == 0; };
    if (deadline) {
      if (!state_->changed.wait_until(lock, *deadline, ready)) return fail(kChannelTimedOut);
    } else {
      state_->changed.wait(lock, ready);
    }
    if (!state_->value) return fail(kChannelClosed);
    // The value is handed out once; a second receive reads a spent channel.
    T value = std::move(*state_->value);
    state_->value.reset();
    return value;
  }

  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
struct OneShot {
  OneShotSender<T> sender;
  OneShotReceiver<T> receiver;

  static OneShot make() {
    auto state = std::make_shared<detail::OneShotState<T>>();
    return OneShot{OneShotSender<T>(state), OneShotReceiver<T>(state)};
  }
};

template <class T>
Result<T> run_on_main_thread(std::function<Result<T>()> job,
                             std::optional<std::chrono::steady_clock::time_point> deadline) {
  OneShotReceiver<Result<T>> receiver;
  {
    // Only the job may hold a sender: if the job is dropped unrun, the
    // channel must read as closed rather than keep the caller waiting.
    auto channel = OneShot<Result<T>>::make();
    receiver = std::move(channel.receiver);
    VELTO_TRY(post_to_main_thread(
        [job = std::move(job), sender = std::move(channel.sender)] { sender.send(job()); }));
  }
  return VELTO_TRY(deadline ? receiver.receive_with_deadline(*deadline) : receiver.receive());
}

namespace detail {

// Where a main-thread answer meets the task that awaits it. The task waits on
// `timer` (until the limit, or for ever); an answer cancels the wait. Every
// use of the timer happens under `mutex`, from whichever thread.
template <class T>
struct MainThreadWaiter {
  explicit MainThreadWaiter(const asio::any_io_executor& executor) : timer(executor) {}

  void deliver(Result<T> value) {
    std::lock_guard lock(mutex);
    if (answer) return;
    answer.emplace(std::move(value));
    if (waiting) timer.cancel();
  }

  std::mutex mutex;
  std::optional<Result<T>> answer;
  bool waiting = false;
  asio::steady_timer timer;
};

// Shared by the copies of one reply: answers "closed" when the last copy
// goes without an answer (the job was dropped, or forgot to answer).
template <class T>
struct MainThreadReplyState {
  explicit MainThreadReplyState(std::shared_ptr<MainThreadWaiter<T>> w) : waiter(std::move(w)) {}
  MainThreadReplyState(const MainThreadReplyState&) = delete;
  MainThreadReplyState& operator=(const MainThreadReplyState&) = delete;
  ~MainThreadReplyState() { waiter->deliver(fail(kChannelClosed)); }
  std::shared_ptr<MainThreadWaiter<T>> waiter;
};

}  // namespace detail

template <class T>
class MainThreadReply {
 public:
  explicit MainThreadReply(std::shared_ptr<detail::MainThreadReplyState<T>> state)
      : state_(std::move(state)) {}
  void operator()(Result<T> value) const {
    if (state_) state_->waiter->deliver(std::move(value));
  }

 private:
  std::shared_ptr<detail::MainThreadReplyState<T>> state_;
};

template <class T>
Task<Result<T>> await_main_thread_reply(std::function<void(MainThreadReply<T>)> start,
                                        std::optional<std::chrono::steady_clock::duration> limit) {
  auto waiter = std::make_shared<detail::MainThreadWaiter<T>>(co_await asio::this_coro::executor);
  {
    // Only the job holds the reply: when the loop drops the job unrun, the
    // reply's last copy goes and the wait ends as closed.
    MainThreadReply<T> reply(std::make_shared<detail::MainThreadReplyState<T>>(waiter));
    VELTO_CO_TRY(post_to_main_thread(
        [start = std::move(start), reply = std::move(reply)] { start(reply); }));
  }
  // Named, not a temporary inside the co_await (g++ 12, see task.h).
  auto initiation = [&waiter, &limit](auto handler) {
    auto executor = asio::get_associated_executor(handler);
    std::lock_guard lock(waiter->mutex);
    if (waiter->answer) {
      asio::post(executor, std::move(handler));
      return;
    }
    waiter->waiting = true;
    if (limit) {
      waiter->timer.expires_after(*limit);
    } else {
      waiter->timer.expires_at(asio::steady_timer::time_point::max());
    }
    // Cancelled (an answer) or expired (the limit): either way the task
    // resumes on its own executor and looks at the answer.
    waiter->timer.async_wait([executor, handler = std::move(handler)](std::error_code) mutable {
      asio::post(executor, std::move(handler));
    });
  };
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(initiation),
                                                                       asio::use_awaitable);
  std::lock_guard lock(waiter->mutex);
  waiter->waiting = false;
  if (!waiter->answer) {
    // Too late from now on: a later answer finds the waiter still alive
    // (the job holds it) and is dropped.
    waiter->answer.emplace(fail(kChannelTimedOut));
    co_return fail(kChannelTimedOut);
  }
  co_return std::move(*waiter->answer);
}

template <class T>
Task<Result<T>> await_main_thread(std::function<Result<T>()> job,
                                  std::optional<std::chrono::steady_clock::duration> limit) {
  return await_main_thread_reply<T>(
      [job = std::move(job)](MainThreadReply<T> reply) { reply(job()); }, limit);
}

}  // namespace velto::platform
