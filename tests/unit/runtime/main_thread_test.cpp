// Main-thread jobs against a real GLib main loop on the test's main thread,
// and the one-answer channel on its own.
#include "platform/runtime/main_thread.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/support/bound.h"

namespace velto::platform {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// ---- OneShot -------------------------------------------------------------

TEST(OneShot, CarriesOneValue) {
  auto channel = OneShot<std::string>::make();
  EXPECT_TRUE(channel.sender.send("first"));
  EXPECT_FALSE(channel.sender.send("second"));
  Result<std::string> got = channel.receiver.receive_with_deadline(steady_clock::now());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, "first");
}

TEST(OneShot, TimesOutWhenNothingIsSent) {
  auto channel = OneShot<int>::make();
  Result<int> got = channel.receiver.receive_with_deadline(steady_clock::now() + milliseconds(20));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "timed out waiting on channel");
}

TEST(OneShot, ClosesWhenTheLastSenderGoesWithoutSending) {
  auto channel = OneShot<int>::make();
  auto copy = std::make_unique<OneShotSender<int>>(channel.sender);
  channel.sender = OneShotSender<int>();  // one copy gone: still open
  Result<int> early = channel.receiver.receive_with_deadline(steady_clock::now() + milliseconds(5));
  ASSERT_FALSE(early.has_value());
  EXPECT_EQ(early.error(), kChannelTimedOut);

  // The last copy goes on another thread while the receiver waits.
  std::thread dropper([&] {
    std::this_thread::sleep_for(milliseconds(10));
    copy.reset();
  });
  Result<int> got = channel.receiver.receive();
  dropper.join();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "channel is empty and sending half is closed");
}

TEST(OneShot, ValueSentByACopyArrivesAcrossThreads) {
  auto channel = OneShot<int>::make();
  std::thread sender([s = channel.sender] { s.send(5); });
  channel.sender = OneShotSender<int>();
  Result<int> got = channel.receiver.receive_with_deadline(steady_clock::now() +
                                                           velto::test_support::kEventBound);
  sender.join();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, 5);
}

// ---- main-thread jobs ----------------------------------------------------

// Runs the default main context's loop on the test thread until `worker`
// (on its own thread) returns, with a bound so a lost job cannot hang.
class MainLoopTest : public ::testing::Test {
 protected:
  void SetUp() override { set_main_thread(); }

  template <class Worker>
  void run_loop_with(Worker worker) {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    std::atomic<bool> worker_done{false};
    std::thread thread([&] {
      worker();
      worker_done = true;
      g_main_loop_quit(loop);
    });
    guint bound = g_timeout_add_seconds(
        static_cast<guint>(velto::test_support::kEventBound.count()),
        [](gpointer l) {
          g_main_loop_quit(static_cast<GMainLoop*>(l));
          return G_SOURCE_REMOVE;
        },
        loop);
    g_main_loop_run(loop);
    thread.join();
    if (worker_done) g_source_remove(bound);
    g_main_loop_unref(loop);
    EXPECT_TRUE(worker_done) << "the worker never got its answer";
  }
};

TEST_F(MainLoopTest, WorkerGetsTheJobsAnswerFromTheMainThread) {
  Result<int> answer = fail("not run");
  bool job_on_main = false;
  run_loop_with([&] {
    EXPECT_FALSE(on_main_thread());
    answer = run_on_main_thread<int>([&]() -> Result<int> {
      job_on_main = on_main_thread();
      return 42;
    });
  });
  EXPECT_TRUE(job_on_main);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, 42);
}

TEST_F(MainLoopTest, VoidJobsAndFailuresComeBackUnchanged) {
  Status done = fail("not run");
  Result<std::string> refused;
  run_loop_with([&] {
    done = run_on_main_thread<void>([]() -> Status { return {}; },
                                    steady_clock::now() + velto::test_support::kEventBound);
    refused = run_on_main_thread<std::string>(
        []() -> Result<std::string> { return fail("window not found"); });
  });
  EXPECT_TRUE(done.has_value()) << done.error();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "window not found");
}

TEST_F(MainLoopTest, JobsReachTheDefaultContextWhateverTheCallersContext) {
  // A worker that made its own context the thread default (as a bus
  // connection thread does) must still reach the main loop.
  bool job_on_main = false;
  run_loop_with([&] {
    GMainContext* own = g_main_context_new();
    g_main_context_push_thread_default(own);
    Status answer = run_on_main_thread<void>([&]() -> Status {
      job_on_main = on_main_thread();
      return {};
    });
    EXPECT_TRUE(answer.has_value());
    g_main_context_pop_thread_default(own);
    g_main_context_unref(own);
  });
  EXPECT_TRUE(job_on_main);
}

TEST_F(MainLoopTest, OnTheMainThreadTheJobRunsAtOnce) {
  bool ran = false;
  ASSERT_TRUE(post_to_main_thread([&] { ran = true; }).has_value());
  EXPECT_TRUE(ran);  // no loop iteration happened in between
  Result<int> answer = run_on_main_thread<int>([]() -> Result<int> { return 3; });
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, 3);
}

TEST_F(MainLoopTest, DeadlinePassesWhileTheMainThreadIsBusy) {
  // Nobody runs the loop: the job stays queued and the worker gives up.
  Result<int> answer = 0;
  std::thread worker([&] {
    answer = run_on_main_thread<int>([]() -> Result<int> { return 1; },
                                     steady_clock::now() + milliseconds(30));
  });
  worker.join();
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), kChannelTimedOut);
  // Let the stale job run now so it does not leak into the next test.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// No exception may cross into GLib: a job that throws stops the program
// with the panic text, the job's message in it.
TEST(MainThreadQueueDeathTest, AJobThatThrowsPanics) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        set_main_thread();
        (void)post_to_main_thread([] { throw std::runtime_error("no window"); });
      },
      "panic: a main-thread job threw: no window\n");
}

// Closing is one-way for the whole process, so it is checked in a child.
TEST(MainThreadQueueDeathTest, ClosingDropsQueuedJobsAndRefusesNewOnes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        set_main_thread();
        std::atomic<bool> ran{false};
        auto channel = OneShot<int>::make();
        Status queued = fail("not posted");
        // Posted from a worker, so it waits in the queue: nobody runs the loop.
        std::thread worker([&, sender = std::move(channel.sender)]() mutable {
          queued = post_to_main_thread([&ran, sender = std::move(sender)] {
            ran = true;
            sender.send(1);
          });
        });
        worker.join();
        close_main_thread_queue();
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        Result<int> answer = channel.receiver.receive_with_deadline(
            steady_clock::now() + velto::test_support::kEventBound);
        bool dropped =
            queued.has_value() && !ran && !answer.has_value() && answer.error() == kChannelClosed;
        Status posted = post_to_main_thread([] {});
        bool refused = !posted.has_value() && posted.error() == "event loop is closed";
        Result<int> from_main = run_on_main_thread<int>([]() -> Result<int> { return 2; });
        Result<int> from_worker = 0;
        std::thread late(
            [&] { from_worker = run_on_main_thread<int>([]() -> Result<int> { return 3; }); });
        late.join();
        bool refused_later = !from_main.has_value() && from_main.error() == kEventLoopClosed &&
                             !from_worker.has_value() && from_worker.error() == kEventLoopClosed;
        std::exit(dropped && refused && refused_later ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace velto::platform
