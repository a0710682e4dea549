// The session record: the swap rules, the state errors of every operation,
// the permanent poisoned mark, deep copies, and the wait for old windows.
#include "src/presentation/state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "tests/unit/presentation/record_fixture.h"

namespace velto::presentation {
namespace {

// An exception that leaves the lock's scope, as an internal fault would.
void poison(Runtime& runtime) {
  try {
    auto locked = runtime.lock();
    throw std::runtime_error("fault while the record is half-changed");
  } catch (const std::runtime_error&) {
  }
}

struct SwapCase {
  const char* name;
  bool notes_setter;  // set_notes_display instead of set_slide_display
  Id slide_before, notes_before;
  std::string id;
  Id slide_after, notes_after;
};

class SwapRule : public testing::TestWithParam<SwapCase> {};

TEST_P(SwapRule, MovesTheOtherWindowToTheDisplayTheFirstHad) {
  const auto& c = GetParam();
  Runtime runtime;
  open(runtime, make_record(c.slide_before, c.notes_before));
  auto done = c.notes_setter ? set_notes_display(runtime, c.id) : set_slide_display(runtime, c.id);
  ASSERT_TRUE(done.has_value()) << done.error();
  auto after = current_presentation(runtime);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->slide_display, c.slide_after);
  EXPECT_EQ(after->notes_display, c.notes_after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SwapRule,
    testing::Values(SwapCase{"SlideTakesNotesDisplay", false, "A", "B", "B", "B", "A"},
                    SwapCase{"SlideTakesNotesDisplayWithoutOwn", false, std::nullopt, "B", "B", "B",
                             std::nullopt},
                    SwapCase{"SlideKeepsOwnDisplay", false, "A", "B", "A", "A", "B"},
                    SwapCase{"SlideOnSharedDisplayStaysShared", false, "A", "A", "A", "A", "A"},
                    SwapCase{"SlideToFreeDisplay", false, "A", "B", "C", "C", "B"},
                    SwapCase{"SlideWithNothingChosen", false, std::nullopt, std::nullopt, "A", "A",
                             std::nullopt},
                    SwapCase{"NotesTakesSlideDisplay", true, "A", "B", "A", "B", "A"},
                    SwapCase{"NotesTakesSlideDisplayWithoutOwn", true, "A", std::nullopt, "A",
                             std::nullopt, "A"},
                    SwapCase{"NotesKeepsOwnDisplay", true, "A", "B", "B", "A", "B"},
                    SwapCase{"NotesToFreeDisplay", true, "A", "B", "C", "A", "C"},
                    SwapCase{"IdsDifferingInCaseAreDifferent", false, "A", "b", "B", "B", "b"}),
    [](const testing::TestParamInfo<SwapCase>& info) { return std::string(info.param.name); });

TEST(StoreDisplayChoice, ReplacesOnlyPresentIdsWithoutSwapping) {
  Runtime runtime;
  open(runtime, make_record("A", "B"));
  ASSERT_TRUE(store_display_choice(runtime, std::nullopt, "A").has_value());
  auto after = current_presentation(runtime);
  EXPECT_EQ(after->slide_display, Id("A"));
  EXPECT_EQ(after->notes_display, Id("A"));

  ASSERT_TRUE(store_display_choice(runtime, "C", std::nullopt).has_value());
  after = current_presentation(runtime);
  EXPECT_EQ(after->slide_display, Id("C"));
  EXPECT_EQ(after->notes_display, Id("A"));
}

TEST(MarkWindowReady, SetsOnlyTheNamedFlag) {
  Runtime runtime;
  open(runtime, make_record());
  ASSERT_TRUE(mark_window_ready(runtime, true).has_value());
  auto after = current_presentation(runtime);
  EXPECT_TRUE(after->presenter_ready);
  EXPECT_FALSE(after->slides_ready);
  ASSERT_TRUE(mark_window_ready(runtime, true).has_value());
  ASSERT_TRUE(mark_window_ready(runtime, false).has_value());
  after = current_presentation(runtime);
  EXPECT_TRUE(after->presenter_ready);
  EXPECT_TRUE(after->slides_ready);
}

TEST(ClearFullscreen, TurnsTheFlagOff) {
  Runtime runtime;
  open(runtime, make_record());
  EXPECT_TRUE(current_presentation(runtime)->fullscreen);
  ASSERT_TRUE(clear_fullscreen(runtime).has_value());
  EXPECT_FALSE(current_presentation(runtime)->fullscreen);
}

TEST(CurrentPresentation, GivesADeepCopy) {
  Runtime runtime;
  auto record = make_record("A", "B");
  record.displays.push_back(NativeDisplay{.id = "0:0:DUMMY0", .label = "DUMMY0"});
  open(runtime, std::move(record));

  auto copy = current_presentation(runtime);
  ASSERT_TRUE(copy.has_value());
  copy->displays[0].id = "changed";
  copy->slide_display = "changed";
  ASSERT_TRUE(set_notes_display(runtime, "C").has_value());

  auto again = current_presentation(runtime);
  EXPECT_EQ(again->displays[0].id, "0:0:DUMMY0");
  EXPECT_EQ(again->slide_display, Id("A"));
  EXPECT_EQ(copy->notes_display, Id("B"));  // the earlier copy did not follow the state
}

TEST(CurrentPresentation, GivesBackEveryFieldStored) {
  Runtime runtime;
  auto record = make_record("A", "B");
  record.displays.push_back(NativeDisplay{.id = "1920:0:DUMMY1", .label = "DUMMY1", .scale = 2});
  record.fullscreen = false;
  record.presenter_ready = true;
  record.slides_ready = true;
  record.format = "pdf";
  record.build = "7";
  open(runtime, record);
  auto read = current_presentation(runtime);
  ASSERT_TRUE(read.has_value()) << read.error();
  const OpenPresentation& copy = *read;
  EXPECT_EQ(copy.url, record.url);
  EXPECT_EQ(copy.session, record.session);
  EXPECT_EQ(copy.format, "pdf");
  EXPECT_EQ(copy.build, "7");
  ASSERT_EQ(copy.displays.size(), 1u);
  EXPECT_EQ(copy.displays[0].id, "1920:0:DUMMY1");
  EXPECT_EQ(copy.displays[0].scale, 2);
  EXPECT_EQ(copy.slide_display, Id("A"));
  EXPECT_EQ(copy.notes_display, Id("B"));
  EXPECT_FALSE(copy.fullscreen);
  EXPECT_TRUE(copy.presenter_ready);
  EXPECT_TRUE(copy.slides_ready);
}

// Every operation that reads or writes the record, as one table.
struct Operation {
  const char* name;
  std::function<Status(Runtime&)> run;
};

std::vector<Operation> record_operations() {
  return {
      {"current_presentation",
       [](Runtime& r) -> Status {
         auto copy = current_presentation(r);
         if (!copy) return fail(copy.error());
         return {};
       }},
      {"set_slide_display", [](Runtime& r) { return set_slide_display(r, "A"); }},
      {"set_notes_display", [](Runtime& r) { return set_notes_display(r, "A"); }},
      {"clear_fullscreen", [](Runtime& r) { return clear_fullscreen(r); }},
      {"mark_window_ready_presenter", [](Runtime& r) { return mark_window_ready(r, true); }},
      {"mark_window_ready_slides", [](Runtime& r) { return mark_window_ready(r, false); }},
      {"store_display_choice", [](Runtime& r) { return store_display_choice(r, "A", "B"); }},
  };
}

TEST(StateErrors, EveryOperationAnswersNoPresentationWhenNoneIsOpen) {
  for (const auto& operation : record_operations()) {
    Runtime runtime;
    auto result = operation.run(runtime);
    ASSERT_FALSE(result.has_value()) << operation.name;
    EXPECT_EQ(result.error(), kNoPresentation) << operation.name;
    EXPECT_FALSE(runtime.lock().guard.record().has_value()) << operation.name;
  }
}

TEST(StateErrors, EveryOperationAnswersUnavailableOnceThePoisonedMarkIsSet) {
  for (const auto& operation : record_operations()) {
    for (bool with_record : {true, false}) {
      Runtime runtime;
      if (with_record) open(runtime, make_record("X", "Y"));
      poison(runtime);
      ASSERT_TRUE(runtime.lock().poisoned);
      auto result = operation.run(runtime);
      ASSERT_FALSE(result.has_value()) << operation.name;
      EXPECT_EQ(result.error(), kStateUnavailable) << operation.name;
      // The lock was released again: the next operation does not hang.
      auto again = operation.run(runtime);
      EXPECT_EQ(again.error(), kStateUnavailable) << operation.name;
      // Nothing changed underneath.
      auto locked = runtime.lock();
      EXPECT_TRUE(locked.poisoned);
      if (with_record) {
        EXPECT_EQ(locked.guard.record()->slide_display, Id("X")) << operation.name;
        EXPECT_TRUE(locked.guard.record()->fullscreen) << operation.name;
      }
    }
  }
}

TEST(Poisoning, AnExceptionInsideAnOperationPoisonsForGood) {
  Runtime runtime;
  open(runtime, make_record());
  EXPECT_FALSE(runtime.lock().poisoned);
  // An exception caught before the lock goes does not poison.
  {
    auto locked = runtime.lock();
    try {
      throw std::runtime_error("handled inside");
    } catch (const std::runtime_error&) {
    }
  }
  EXPECT_FALSE(runtime.lock().poisoned);
  // An exception that was already in flight when the lock was taken (a lock
  // taken in a destructor during unwinding) does not poison either.
  struct LocksInDestructor {
    Runtime& runtime;
    ~LocksInDestructor() { auto locked = runtime.lock(); }
  };
  try {
    LocksInDestructor locker{runtime};
    throw std::runtime_error("unrelated");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(runtime.lock().poisoned);

  poison(runtime);
  EXPECT_TRUE(runtime.lock().poisoned);
  EXPECT_EQ(current_presentation(runtime).error(), kStateUnavailable);
  auto store = state_lock_or_error(runtime.lock());
  ASSERT_FALSE(store.has_value());
  EXPECT_EQ(store.error(), kStateUnavailable);
}

TEST(ClearPresentationRecord, RemovesTheRecordButLeavesAPoisonedStateAlone) {
  Runtime runtime;
  open(runtime, make_record("A"));
  clear_presentation_record(runtime);
  EXPECT_EQ(current_presentation(runtime).error(), kNoPresentation);
  clear_presentation_record(runtime);  // nothing open: still fine

  Runtime poisoned;
  open(poisoned, make_record("A"));
  poison(poisoned);
  clear_presentation_record(poisoned);
  auto locked = poisoned.lock();
  EXPECT_TRUE(locked.guard.record().has_value());
}

TEST(StateLock, IsNeverHeldByAnOperationAfterItReturns) {
  Runtime runtime;
  open(runtime, make_record());
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        (void)set_slide_display(runtime, std::to_string((t + i) % 3));
        (void)set_notes_display(runtime, std::to_string((t * i) % 3));
        (void)current_presentation(runtime);
      }
      ++done;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(done.load(), 4);
  auto after = current_presentation(runtime);
  ASSERT_TRUE(after.has_value());
  // The swap rule keeps the two ids apart whenever both setters ran last.
  EXPECT_NE(after->slide_display, after->notes_display);
}

TEST(WaitUntilGone, SucceedsAtOnceWhenNothingIsLeft) {
  int checks = 0;
  auto result = wait_until_gone([&] {
    ++checks;
    return false;
  });
  EXPECT_TRUE(result.has_value());
  EXPECT_EQ(checks, 1);
}

TEST(WaitUntilGone, SucceedsWhenTheWindowsGoWithinTheChecks) {
  int checks = 0;
  auto result = wait_until_gone(
      [&] {
        ++checks;
        return checks < 100;  // the 100th check finds nothing
      },
      100, std::chrono::milliseconds(0));
  EXPECT_TRUE(result.has_value());
  EXPECT_EQ(checks, 100);
}

TEST(WaitUntilGone, FailsAfterTheLastCheckWithoutCheckingAgain) {
  int checks = 0;
  auto result = wait_until_gone(
      [&] {
        ++checks;
        return true;
      },
      100, std::chrono::milliseconds(0));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), kPreviousStillClosing);
  EXPECT_EQ(checks, 100);
}

}  // namespace
}  // namespace velto::presentation
