// The asynchronous lock: arrival order, exclusion, and the permit coming
// back on every way out of a holder or a waiter.
#include "platform/runtime/async_lock.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <optional>
#include <stdexcept>
#include <vector>

#include "runtime_test_support.h"

namespace velto::platform {
namespace {

using testing::finishes;
using testing::start;

// Waiters that the test itself runs, one step at a time: once poll() returns
// after a waiter was started, that waiter is either inside or queued, so the
// order in which waiters arrive is the order in which the test starts them.
class SteppedWaiters {
 public:
  template <class MakeTask>
  void start(MakeTask make) {
    // The lambda lives in the outer frame for as long as its task runs.
    asio::co_spawn(
        context_, [](MakeTask make) -> Task<void> { co_await make(); }(std::move(make)),
        asio::detached);
    context_.poll();
  }
  // Runs the waiters until all of them have ended; false when they do not
  // within the bound.
  bool finish() {
    context_.restart();
    context_.run_for(testing::kBound);
    return context_.stopped();
  }

 private:
  asio::io_context context_;
};

// A holder task that keeps the permit until the test lets it go.
class HeldLock {
 public:
  explicit HeldLock(AsyncLock& lock) {
    acquired_ = start([&lock, this]() -> Task<void> {
      AsyncLock::Guard guard = co_await lock.lock();
      holding_.set_value();
      // Wait off the workers so the holder does not stall the pool.
      co_await spawn_blocking_task([this] { release_.get_future().wait(); });
    });
    EXPECT_EQ(holding_.get_future().wait_for(testing::kBound), std::future_status::ready);
  }
  void release() {
    release_.set_value();
    EXPECT_TRUE(finishes(acquired_));
  }

 private:
  std::promise<void> holding_;
  std::promise<void> release_;
  std::future<void> acquired_;
};

TEST(AsyncLock, AdmitsWaitersInArrivalOrder) {
  AsyncLock lock;
  HeldLock holder(lock);

  constexpr int kWaiters = 12;
  std::vector<int> order;
  SteppedWaiters waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.start([&, i]() -> Task<void> {
      AsyncLock::Guard guard = co_await lock.lock();
      order.push_back(i);
    });
  }
  EXPECT_TRUE(order.empty());

  holder.release();
  ASSERT_TRUE(waiters.finish());
  std::vector<int> expected;
  for (int i = 0; i < kWaiters; ++i) expected.push_back(i);
  EXPECT_EQ(order, expected);
  EXPECT_TRUE(lock.is_free());
}

TEST(AsyncLock, NeverHasTwoHolders) {
  AsyncLock lock;
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::vector<std::future<void>> done;
  for (int i = 0; i < 40; ++i) {
    done.push_back(start([&]() -> Task<void> {
      AsyncLock::Guard guard = co_await lock.lock();
      int now = ++inside;
      int seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      co_await sleep_for(std::chrono::microseconds(200));
      --inside;
    }));
  }
  for (auto& d : done) ASSERT_TRUE(finishes(d));
  EXPECT_EQ(most.load(), 1);
  EXPECT_TRUE(lock.is_free());
}

TEST(AsyncLock, PermitComesBackOnEveryWayOut) {
  AsyncLock lock;

  // An exception escaping the holder's scope.
  auto throwing = start([&]() -> Task<void> {
    try {
      AsyncLock::Guard guard = co_await lock.lock();
      throw std::runtime_error("launch failed");
    } catch (const std::runtime_error&) {
    }
  });
  ASSERT_TRUE(finishes(throwing));
  EXPECT_TRUE(lock.is_free());

  // An early return.
  auto early = start([&]() -> Task<void> {
    AsyncLock::Guard guard = co_await lock.lock();
    if (!lock.is_free()) co_return;
    ADD_FAILURE() << "the permit should be held";
  });
  ASSERT_TRUE(finishes(early));
  EXPECT_TRUE(lock.is_free());

  // A guard moved out and given back explicitly; the moved-from one is empty.
  auto moved = start([&]() -> Task<void> {
    AsyncLock::Guard first = co_await lock.lock();
    AsyncLock::Guard second = std::move(first);
    EXPECT_FALSE(first.holds());
    EXPECT_TRUE(second.holds());
    EXPECT_FALSE(lock.is_free());
    second.release();
    EXPECT_TRUE(lock.is_free());
    // Releasing again, or the destructor after it, must not free the permit
    // on behalf of someone else.
    AsyncLock::Guard third = co_await lock.lock();
    second.release();
    EXPECT_FALSE(lock.is_free());
  });
  ASSERT_TRUE(finishes(moved));
  EXPECT_TRUE(lock.is_free());

  // Move assignment over a holding guard gives the first permit back.
  auto assigned = start([&]() -> Task<void> {
    AsyncLock other;
    AsyncLock::Guard guard = co_await lock.lock();
    guard = co_await other.lock();
    EXPECT_TRUE(lock.is_free());
    EXPECT_FALSE(other.is_free());
  });
  ASSERT_TRUE(finishes(assigned));
}

TEST(AsyncLock, CancelledWaiterLeavesTheQueueWithoutTakingThePermit) {
  using namespace asio::experimental::awaitable_operators;
  AsyncLock lock;
  HeldLock holder(lock);

  // The waiter gives up after a short time (the timer wins the race).
  std::optional<bool> got_lock;
  auto impatient = start([&]() -> Task<void> {
    auto outcome = co_await (lock.lock() || sleep_for(std::chrono::milliseconds(20)));
    got_lock = outcome.index() == 0;
  });
  ASSERT_TRUE(finishes(impatient));
  ASSERT_TRUE(got_lock.has_value());
  EXPECT_FALSE(*got_lock);

  // A waiter queued behind where the cancelled one stood gets the permit
  // next (a cancelled waiter left in the queue would take it, or lose it),
  // and it is free afterwards.
  bool later_ran = false;
  SteppedWaiters later;
  later.start([&]() -> Task<void> {
    AsyncLock::Guard guard = co_await lock.lock();
    later_ran = true;
  });
  EXPECT_FALSE(later_ran);
  holder.release();
  ASSERT_TRUE(later.finish());
  EXPECT_TRUE(later_ran);
  EXPECT_TRUE(lock.is_free());
}

TEST(AsyncLock, AdmittedWaiterDroppedBeforeItRunsPassesThePermitOn) {
  AsyncLock lock;
  HeldLock holder(lock);
  {
    // A waiter on an executor that will never run again.
    asio::io_context stalled;
    bool resumed = false;
    asio::co_spawn(
        stalled,
        [&]() -> Task<void> {
          AsyncLock::Guard guard = co_await lock.lock();
          resumed = true;
        },
        asio::detached);
    stalled.poll();
    ASSERT_FALSE(resumed) << "the holder let go of the permit";

    // The permit is handed to it, but its resumption never runs: the
    // executor goes away with the hand-over still queued.
    holder.release();
    EXPECT_FALSE(lock.is_free());
    EXPECT_FALSE(resumed);
  }
  EXPECT_TRUE(lock.is_free());
}

}  // namespace
}  // namespace velto::platform
