// AsyncLock: an asynchronous lock with one permit. A task that asks for it
// while it is held waits without occupying a thread; waiters are admitted one
// at a time in the order in which they began to wait. The permit comes back
// when the Guard goes, on every way out of the holder (RAII).
#pragma once

#include "platform/runtime/task.h"

namespace velto::platform {

class AsyncLock {
 public:
  class Guard;  // move-only; releases the permit in its destructor

  AsyncLock();
  ~AsyncLock();
  AsyncLock(const AsyncLock&) = delete;
  AsyncLock& operator=(const AsyncLock&) = delete;

  // Waits for the permit.
  Task<Guard> lock();

  // True when no task holds the permit (for tests and diagnostics).
  bool is_free() const;
};

}  // namespace velto::platform
