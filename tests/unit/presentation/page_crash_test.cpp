// Pages whose process ended: the bound on loading them again (ends counted
// within a span of time, so a page that keeps crashing is given up while one
// that crashes now and then always comes back) and the standard-error lines.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "src/presentation/windows.h"

namespace velto::presentation {
namespace {

using namespace std::chrono_literals;
using Clock = PageCrashes::Clock;

// allow_reload for ends at `seconds` after a fixed start, in order.
std::vector<bool> replay(const std::vector<double>& seconds) {
  PageCrashes crashes;
  const Clock::time_point start{};
  std::vector<bool> allowed;
  for (double at : seconds) {
    allowed.push_back(crashes.allow_reload(
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(at))));
  }
  return allowed;
}

TEST(PageCrashes, BoundCountsTheEndsWithinTheSpan) {
  static_assert(kPageCrashLimit == 4 && kPageCrashSpan == 120s);
  struct Case {
    const char* name;
    std::vector<double> seconds;
    std::vector<bool> allowed;
  };
  const std::vector<Case> cases = {
      {"one end", {0}, {true}},
      {"the fourth quick end is one too many", {0, 1, 2, 3}, {true, true, true, false}},
      {"and so is every one after it", {0, 1, 2, 3, 4}, {true, true, true, false, false}},
      {"four ends just within the span", {0, 40, 80, 119.9}, {true, true, true, false}},
      {"the first end has left the span", {0, 40, 80, 120}, {true, true, true, true}},
      {"a page that crashes now and then always comes back",
       {0, 50, 100, 150, 200, 250, 300, 350},
       {true, true, true, true, true, true, true, true}},
      {"a burst after a quiet hour counts from the burst",
       {0, 1, 2, 3600, 3601, 3602, 3603},
       {true, true, true, true, true, true, false}},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(replay(test.seconds), test.allowed) << test.name;
  }
}

TEST(PageCrashes, EachWindowCountsItsOwnEnds) {
  PageCrashes slides;
  PageCrashes presenter;
  const Clock::time_point now{};
  for (int i = 0; i < kPageCrashLimit - 1; ++i) EXPECT_TRUE(slides.allow_reload(now));
  EXPECT_TRUE(presenter.allow_reload(now));
  EXPECT_FALSE(slides.allow_reload(now));
}

TEST(PageCrashLines, SayWhichPageWhyAndWhatFollows) {
  using platform::WebProcessEnd;
  EXPECT_EQ(page_crash_line("slides", WebProcessEnd::kCrashed),
            "Velto Presenter: slides page crashed; loading it again\n");
  EXPECT_EQ(page_crash_line("presenter", WebProcessEnd::kExceededMemoryLimit),
            "Velto Presenter: presenter page exceeded its memory limit; loading it again\n");
  EXPECT_EQ(page_crash_line("home", WebProcessEnd::kTerminatedByApi),
            "Velto Presenter: home page was stopped; loading it again\n");
  EXPECT_EQ(page_crash_limit_line("slides", WebProcessEnd::kCrashed, "ending the presentation"),
            "Velto Presenter: slides page crashed again, 4 times within 120 seconds; ending the "
            "presentation\n");
  EXPECT_EQ(
      page_crash_limit_line("home", WebProcessEnd::kExceededMemoryLimit, "not loading it again"),
      "Velto Presenter: home page exceeded its memory limit again, 4 times within 120 "
      "seconds; not loading it again\n");
}

}  // namespace
}  // namespace velto::presentation
