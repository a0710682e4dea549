// The worker pool, the blocking pool and timers.
#include "platform/runtime/task.h"

#include <gtest/gtest.h>

#include <latch>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "runtime_test_support.h"

namespace velto::platform {
namespace {

using testing::finishes;
using testing::start;

TEST(Task, BlockingJobRunsOffTheWorkersAndResumesOnOne) {
  bool started_on_worker = false;
  bool job_on_blocking = false;
  bool job_on_worker = true;
  bool resumed_on_worker = false;
  int answer = 0;
  auto done = start([&]() -> Task<void> {
    started_on_worker = on_worker_thread();
    answer = co_await spawn_blocking_task([&] {
      job_on_blocking = on_blocking_thread();
      job_on_worker = on_worker_thread();
      return 42;
    });
    resumed_on_worker = on_worker_thread();
  });
  ASSERT_TRUE(finishes(done));
  EXPECT_TRUE(started_on_worker);
  EXPECT_TRUE(job_on_blocking);
  EXPECT_FALSE(job_on_worker);
  EXPECT_TRUE(resumed_on_worker);
  EXPECT_EQ(answer, 42);
}

TEST(Task, BlockedJobsDoNotStallTheWorkers) {
  // More blocked jobs than there are workers: if they ran on the workers,
  // the task that frees them could never run.
  constexpr int kBlocked = 6;
  std::latch release(1);
  std::vector<std::future<void>> blocked;
  for (int i = 0; i < kBlocked; ++i) {
    blocked.push_back(
        start([&]() -> Task<void> { co_await spawn_blocking_task([&] { release.wait(); }); }));
  }
  auto freer = start([&]() -> Task<void> {
    release.count_down();
    co_return;
  });
  ASSERT_TRUE(finishes(freer));
  for (auto& b : blocked) ASSERT_TRUE(finishes(b));
}

TEST(Task, BlockingJobExceptionReachesTheAwaiter) {
  std::string caught;
  auto done = start([&]() -> Task<void> {
    try {
      co_await spawn_blocking_task([]() -> int { throw std::runtime_error("disk gone"); });
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
  });
  ASSERT_TRUE(finishes(done));
  EXPECT_EQ(caught, "disk gone");
}

TEST(Task, BlockingJobGivesMoveOnlyValuesAndVoid) {
  int value = 0;
  bool void_ran = false;
  auto done = start([&]() -> Task<void> {
    std::unique_ptr<int> p = co_await spawn_blocking_task([] { return std::make_unique<int>(7); });
    value = *p;
    co_await spawn_blocking_task([&] { void_ran = true; });
  });
  ASSERT_TRUE(finishes(done));
  EXPECT_EQ(value, 7);
  EXPECT_TRUE(void_ran);
}

TEST(Task, SleepWaitsAtLeastItsDuration) {
  std::chrono::steady_clock::duration slept{};
  auto done = start([&]() -> Task<void> {
    auto before = std::chrono::steady_clock::now();
    co_await sleep_for(std::chrono::milliseconds(30));
    slept = std::chrono::steady_clock::now() - before;
  });
  ASSERT_TRUE(finishes(done));
  EXPECT_GE(slept, std::chrono::milliseconds(30));
}

TEST(TaskDeathTest, EscapingExceptionIsReportedAndAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        spawn_task([]() -> Task<void> {
          throw std::logic_error("broken invariant");
          co_return;
        }());
        std::this_thread::sleep_for(std::chrono::seconds(20));
      },
      "broken invariant");
}

}  // namespace
}  // namespace velto::platform
