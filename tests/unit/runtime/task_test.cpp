// The worker pool, the blocking pool and timers.
#include "platform/runtime/task.h"

#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "runtime_test_support.h"
#include "tests/support/bound.h"

namespace velto::platform {
namespace {

using testing::finishes;
using testing::on_blocking_thread;
using testing::on_worker_thread;
using testing::start;

TEST(Task, BlockingJobRunsOffTheWorkersAndResumesOnOne) {
  bool started_on_worker = false;
  bool job_on_blocking = false;
  bool job_on_worker = true;
  bool resumed_on_worker = false;
  int answer = 0;
  auto done = start([&]() -> Task<void> {
    started_on_worker = on_worker_thread();
    Result<int> got = co_await spawn_blocking_task([&] {
      job_on_blocking = on_blocking_thread();
      job_on_worker = on_worker_thread();
      return 42;
    });
    answer = got.value_or(-1);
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

// A job that throws ends its task abnormally: the awaiter gets the runtime's
// text for it as a value, and the process goes on.
TEST(Task, AbnormalEndOfABlockingJobIsTheAwaitersFailureText) {
  struct Case {
    std::function<int()> job;
    std::string expected;  // after "task <id>"
  };
  const std::vector<Case> cases = {
      {[]() -> int { throw std::runtime_error("disk gone"); },
       R"( panicked with message "disk gone")"},
      {[]() -> int { throw std::logic_error("say \"hi\"\\ \n\t\r"); },
       R"( panicked with message "say \"hi\"\\ \n\t\r")"},
      {[]() -> int { throw std::runtime_error("bell\a esc\x1b del\x7f"); },
       R"( panicked with message "bell\u{7} esc\u{1b} del\u{7f}")"},
      {[]() -> int { throw std::runtime_error("bad \xff byte, caf\xc3\xa9"); },
       " panicked with message \"bad \xef\xbf\xbd byte, caf\xc3\xa9\""},
      {[]() -> int { throw 42; }, " panicked"},
  };
  for (const Case& c : cases) {
    Result<int> got = fail("not run");
    auto done = start([&]() -> Task<void> { got = co_await spawn_blocking_task(c.job); });
    ASSERT_TRUE(finishes(done));
    ASSERT_FALSE(got.has_value());
    const std::string& text = got.error();
    ASSERT_EQ(text.rfind("task ", 0), 0u) << text;
    std::size_t digits = text.find_first_not_of("0123456789", 5);
    ASSERT_GT(digits, 5u) << text;
    EXPECT_EQ(text.substr(digits), c.expected);
  }
}

TEST(Task, EachBlockingTaskHasItsOwnId) {
  std::vector<std::string> texts;
  auto done = start([&]() -> Task<void> {
    for (int i = 0; i < 3; ++i) {
      Status s = co_await spawn_blocking_task([] { throw std::runtime_error("x"); });
      texts.push_back(s.error());
    }
  });
  ASSERT_TRUE(finishes(done));
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_NE(texts[0], texts[1]);
  EXPECT_NE(texts[1], texts[2]);
}

TEST(Task, AJobsOwnFailureIsKeptApartFromTheTasks) {
  Result<Status> got = fail("not run");
  auto done = start([&]() -> Task<void> {
    got = co_await spawn_blocking_task(
        []() -> Status { return fail("Previous window still closing"); });
  });
  ASSERT_TRUE(finishes(done));
  ASSERT_TRUE(got.has_value()) << "the task completed";
  ASSERT_FALSE(got->has_value());
  EXPECT_EQ(got->error(), "Previous window still closing");
}

TEST(Task, BlockingJobGivesMoveOnlyValuesAndVoid) {
  int value = 0;
  bool void_ran = false;
  auto done = start([&]() -> Task<void> {
    Result<std::unique_ptr<int>> p =
        co_await spawn_blocking_task([] { return std::make_unique<int>(7); });
    value = **p;
    Status ran = co_await spawn_blocking_task([&] { void_ran = true; });
    EXPECT_TRUE(ran.has_value());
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
        std::this_thread::sleep_for(velto::test_support::kEventBound);
      },
      "panic: a task ended with an exception: broken invariant\n");
}

}  // namespace
}  // namespace velto::platform
