// AsyncLock: an asynchronous lock with one permit. A task that asks for it
// while it is held waits without occupying a thread; waiters are admitted one
// at a time in the order in which they began to wait. The permit comes back
// when the Guard goes, on every way out of the holder (RAII).
#pragma once

#include <cstddef>
#include <memory>

#include "platform/runtime/task.h"

namespace velto::platform {

class AsyncLock {
 public:
  class Guard;  // move-only; releases the permit in its destructor

  AsyncLock();
  ~AsyncLock();
  AsyncLock(const AsyncLock&) = delete;
  AsyncLock& operator=(const AsyncLock&) = delete;

  // Waits for the permit. A waiter whose task is cancelled while it waits
  // leaves the queue (the await then throws asio's operation_aborted).
  Task<Guard> lock();

  // True when no task holds the permit (for tests and diagnostics).
  bool is_free() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

class AsyncLock::Guard {
 public:
  Guard() = default;  // holds nothing
  Guard(Guard&& other) noexcept : state_(std::move(other.state_)) {}
  Guard& operator=(Guard&& other) noexcept;
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
  ~Guard();

  bool holds() const { return state_ != nullptr; }
  // Gives the permit back before the guard goes.
  void release();

 private:
  friend struct AsyncLock::State;
  explicit Guard(std::shared_ptr<AsyncLock::State> state) : state_(std::move(state)) {}
  // Shared so that a guard outliving its lock object never dangles.
  std::shared_ptr<AsyncLock::State> state_;
};

}  // namespace velto::platform
