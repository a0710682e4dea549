// Test helper: turns the GLib main loop of the calling thread until a
// condition holds, always with a deadline.
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>
#include <thread>

#include "tests/support/bound.h"

namespace velto::test_support {

// True when `done` held before `timeout` passed.
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = kEventBound) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  return true;
}

}  // namespace velto::test_support
