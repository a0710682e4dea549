// Tasks awaiting main-thread jobs: the GLib main loop runs on the test's
// thread, the tasks on the runtime's workers.
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/runtime/main_thread.h"
#include "runtime_test_support.h"

namespace velto::platform {
namespace {

using namespace std::chrono_literals;
using testing::on_worker_thread;
using testing::start;

// Turns the main loop until `condition` holds, within a bound.
bool pump_until(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + testing::kBound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(1ms);
  }
  return true;
}

bool ready(std::future<void>& future) {
  return future.wait_for(0s) == std::future_status::ready;
}

class AwaitMainThreadTest : public ::testing::Test {
 protected:
  void SetUp() override { set_main_thread(); }
  void TearDown() override {
    // Stale jobs of a test must not run in the next one.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
};

TEST_F(AwaitMainThreadTest, AnswersComeBackOnAWorker) {
  Result<int> answer = fail("not run");
  Status void_answer = fail("not run");
  Result<std::string> refused;
  bool job_on_main = false;
  bool resumed_on_worker = false;
  auto done = start([&]() -> Task<void> {
    std::function<Result<int>()> job = [&]() -> Result<int> {
      job_on_main = on_main_thread();
      return 42;
    };
    answer = co_await await_main_thread<int>(job);
    resumed_on_worker = on_worker_thread();
    std::function<Status()> nothing = [] { return Status(); };
    void_answer = co_await await_main_thread<void>(nothing, testing::kBound);
    std::function<Result<std::string>()> failing = [] {
      return Result<std::string>(fail("window not found"));
    };
    refused = co_await await_main_thread<std::string>(failing);
  });
  ASSERT_TRUE(pump_until([&] { return ready(done); }));
  EXPECT_TRUE(job_on_main);
  EXPECT_TRUE(resumed_on_worker);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, 42);
  EXPECT_TRUE(void_answer.has_value());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "window not found");
}

// The fault this guards against: a task that blocked its worker until the
// main thread answered. With more slow window operations in flight than
// there are workers, another task (a launch) could then never run.
TEST_F(AwaitMainThreadTest, SlowMainThreadJobsDoNotHoldUpOtherTasks) {
  constexpr int kSlow = 12;  // well above the largest worker pool
  // Main thread only: each task's reply with the task's number (the jobs
  // reach the main thread in any order).
  std::vector<std::pair<int, MainThreadReply<int>>> held;
  std::vector<Result<int>> answers(kSlow, fail("not answered"));
  std::vector<std::future<void>> slow;
  for (int i = 0; i < kSlow; ++i) {
    slow.push_back(start([&, i]() -> Task<void> {
      // A window operation that answers only when the test says so.
      std::function<void(MainThreadReply<int>)> operation = [&held, i](MainThreadReply<int> reply) {
        held.emplace_back(i, std::move(reply));
      };
      answers[i] = co_await await_main_thread_reply<int>(operation, testing::kBound);
    }));
  }
  ASSERT_TRUE(pump_until([&] { return held.size() == kSlow; }));

  Result<int> launched = fail("not run");
  auto launch = start([&]() -> Task<void> {
    co_await sleep_for(1ms);
    std::function<Result<int>()> quick = [] { return Result<int>(7); };
    launched = co_await await_main_thread<int>(quick);
  });
  ASSERT_TRUE(pump_until([&] { return ready(launch); })) << "the launch never ran";
  ASSERT_TRUE(launched.has_value());
  EXPECT_EQ(*launched, 7);
  for (auto& s : slow) EXPECT_FALSE(ready(s));

  for (auto& [i, reply] : held) reply(i * 10);
  ASSERT_TRUE(pump_until([&] {
    for (auto& s : slow) {
      if (!ready(s)) return false;
    }
    return true;
  }));
  for (int i = 0; i < kSlow; ++i) {
    ASSERT_TRUE(answers[i].has_value()) << answers[i].error();
    EXPECT_EQ(*answers[i], i * 10);
  }
}

TEST_F(AwaitMainThreadTest, TheLimitEndsTheWaitAndALateAnswerIsHarmless) {
  // Two ways to be late: the job answers after the limit, or the main loop
  // only gets to the job after it.
  auto late_ran = std::make_shared<std::atomic<bool>>(false);
  std::vector<MainThreadReply<int>> held;
  Result<int> unanswered = 0;
  Result<int> unrun = 0;
  auto done = start([&]() -> Task<void> {
    std::function<void(MainThreadReply<int>)> keep = [&held](MainThreadReply<int> reply) {
      held.push_back(std::move(reply));
    };
    unanswered = co_await await_main_thread_reply<int>(keep, 30ms);
  });
  ASSERT_TRUE(pump_until([&] { return ready(done); }));
  ASSERT_FALSE(unanswered.has_value());
  EXPECT_EQ(unanswered.error(), "timed out waiting on channel");
  held.at(0)(5);  // the task is gone by now
  held.clear();

  // Nobody turns the loop while this one waits.
  auto waited = start([&, late_ran]() -> Task<void> {
    std::function<Result<int>()> job = [late_ran] {
      *late_ran = true;
      return Result<int>(1);
    };
    unrun = co_await await_main_thread<int>(job, 30ms);
  });
  ASSERT_TRUE(testing::finishes(waited));
  ASSERT_FALSE(unrun.has_value());
  EXPECT_EQ(unrun.error(), kChannelTimedOut);
  EXPECT_FALSE(*late_ran);
  ASSERT_TRUE(pump_until([&] { return late_ran->load(); }));
}

TEST_F(AwaitMainThreadTest, AReplyDroppedUnansweredReadsClosedAndTheFirstAnswerWins) {
  Result<int> dropped = 0;
  Result<int> twice = 0;
  auto done = start([&]() -> Task<void> {
    std::function<void(MainThreadReply<int>)> forget = [](MainThreadReply<int>) {};
    dropped = co_await await_main_thread_reply<int>(forget, testing::kBound);
    std::function<void(MainThreadReply<int>)> both = [](MainThreadReply<int> reply) {
      MainThreadReply<int> copy = reply;
      copy(1);
      reply(2);
    };
    twice = co_await await_main_thread_reply<int>(both);
  });
  ASSERT_TRUE(pump_until([&] { return ready(done); }));
  ASSERT_FALSE(dropped.has_value());
  EXPECT_EQ(dropped.error(), kChannelClosed);
  ASSERT_TRUE(twice.has_value());
  EXPECT_EQ(*twice, 1);
}

// Closing is one-way for the whole process, so it is checked in a child.
TEST(AwaitMainThreadDeathTest, AClosedLoopEndsTheWaits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        set_main_thread();
        Result<int> queued = 0;
        Result<int> refused = 0;
        auto first = start([&]() -> Task<void> {
          std::function<Result<int>()> job = [] { return Result<int>(1); };
          queued = co_await await_main_thread<int>(job);
        });
        // The job waits in the queue: nobody runs the loop. Closing drops it.
        bool pending = testing::eventually([] { return g_main_context_pending(nullptr); });
        close_main_thread_queue();
        bool first_done = testing::finishes(first);
        auto second = start([&]() -> Task<void> {
          std::function<Result<int>()> job = [] { return Result<int>(2); };
          refused = co_await await_main_thread<int>(job);
        });
        bool second_done = testing::finishes(second);
        bool ok = pending && first_done && second_done && !queued &&
                  queued.error() == kChannelClosed && !refused &&
                  refused.error() == kEventLoopClosed;
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace velto::platform
