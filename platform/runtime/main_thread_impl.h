// Template part of the main-thread jobs: the one-answer channel and the
// blocking call into the main thread.
#pragma once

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
    Status posted = post_to_main_thread(
        [job = std::move(job), sender = std::move(channel.sender)] { sender.send(job()); });
    if (!posted) return fail(posted.error());
  }
  Result<Result<T>> answer =
      deadline ? receiver.receive_with_deadline(*deadline) : receiver.receive();
  if (!answer) return fail(answer.error());
  return std::move(*answer);
}

}  // namespace velto::platform
