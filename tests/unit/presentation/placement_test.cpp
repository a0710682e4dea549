// Placement's rounding to GDK's logical positions, and the layout's steps
// against a recording fake of the shell that remembers where it put windows
// full screen.
#include "src/presentation/placement.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <set>

namespace velto::presentation {
namespace {

using Id = std::optional<std::string>;

constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
constexpr auto kMax = std::numeric_limits<std::int32_t>::max();

struct RoundCase {
  double value;
  std::int32_t expected;
};

TEST(RoundSaturating, HalvesAwayFromZeroSaturatingAndNaNToZero) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const auto& c : std::vector<RoundCase>{
           {1920.0, 1920},
           {960.5, 961},
           {-960.5, -961},
           {0.5, 1},
           {-0.5, -1},
           {0.49999999999999994, 0},
           {2.4, 2},
           {-2.6, -3},
           {-0.0, 0},
           {2147483646.5, kMax},
           {2147483647.0, kMax},
           {2147483648.0, kMax},
           {1e300, kMax},
           {inf, kMax},
           {-2147483648.0, kMin},
           {-2147483648.6, kMin},
           {-2147483647.5, kMin},
           {-1e300, kMin},
           {-inf, kMin},
           {nan, 0},
           {-nan, 0},
       }) {
    EXPECT_EQ(round_saturating(c.value), c.expected) << c.value;
  }
}

TEST(LogicalCoordinate, DividesByTheScaleBeforeRounding) {
  EXPECT_EQ(logical_coordinate(2880, 1.5), 1920);
  EXPECT_EQ(logical_coordinate(1921, 2.0), 961);    // 960.5
  EXPECT_EQ(logical_coordinate(-1921, 2.0), -961);  // -960.5
  EXPECT_EQ(logical_coordinate(1920, 1.0), 1920);
  EXPECT_EQ(logical_coordinate(kMin, 0.5), kMin);
  // A scale of 0: an infinite quotient saturates, 0 / 0 gives 0.
  EXPECT_EQ(logical_coordinate(1920, 0.0), kMax);
  EXPECT_EQ(logical_coordinate(-1920, 0.0), kMin);
  EXPECT_EQ(logical_coordinate(0, 0.0), 0);
  EXPECT_EQ(logical_coordinate(1920, std::numeric_limits<double>::quiet_NaN()), 0);
}

// ---- the layout ----------------------------------------------------------------

struct FakeWindow {
  std::string label;
};

class FakeShell {
 public:
  using Window = FakeWindow;

  std::vector<NativeDisplay> displays;
  std::optional<std::string> choose_error;
  Result<OpenPresentation> open = fail(kNoPresentation);
  std::set<std::string> windows = {"slides", "presenter", "home"};
  std::map<std::string, std::string> failing;  // call -> error text
  std::vector<std::string> calls;
  // Window label -> the display id it sits full screen on.
  std::map<std::string, std::string> full_screen_on;

  Result<std::vector<NativeDisplay>> choose_displays() {
    calls.push_back("choose");
    if (choose_error) return fail(*choose_error);
    return displays;
  }
  Result<OpenPresentation> current_presentation() { return open; }
  std::optional<Window> window(std::string_view label) {
    if (!windows.contains(std::string(label))) return std::nullopt;
    return FakeWindow{std::string(label)};
  }
  Status place(const Window& window, std::optional<NativeDisplay> target) {
    VELTO_TRY(record("place " + window.label + " " + (target ? target->id : "-")));
    if (target) {
      full_screen_on[window.label] = target->id;
    } else {
      full_screen_on.erase(window.label);
    }
    return {};
  }
  bool sits_full_screen(const Window& window, const NativeDisplay& target) const {
    auto it = full_screen_on.find(window.label);
    return it != full_screen_on.end() && it->second == target.id;
  }
  Status set_decorations(const Window& window, bool decorated) {
    return record("decorations " + window.label + (decorated ? " on" : " off"));
  }
  Status show(const Window& window) { return record("show " + window.label); }
  Status hide(const Window& window) {
    full_screen_on.erase(window.label);
    return record("hide " + window.label);
  }
  Status focus(const Window& window) { return record("focus " + window.label); }

 private:
  Status record(std::string call) {
    calls.push_back(call);
    if (auto it = failing.find(call); it != failing.end()) return fail(it->second);
    return {};
  }
};

NativeDisplay display(std::string label, std::int32_t left) {
  NativeDisplay d;
  d.label = label;
  d.left = left;
  d.width = 1920;
  d.height = 1080;
  d.id = display_id(left, 0, label);
  return d;
}

class Layout : public testing::Test {
 protected:
  void SetUp() override {
    shell.displays = {display("DUMMY0", 0), display("DUMMY1", 1920)};
    auto url = platform::Url::parse("https://velto.example/projects/p/present");
    ASSERT_TRUE(url.has_value());
    shell.open = OpenPresentation{.url = *url,
                                  .session = "s",
                                  .displays = {},
                                  .slide_display = "1920:0:DUMMY1",
                                  .notes_display = "0:0:DUMMY0",
                                  .fullscreen = true,
                                  .presenter_ready = true,
                                  .slides_ready = true,
                                  .format = "svg",
                                  .build = std::nullopt};
  }
  FakeShell shell;
};

TEST_F(Layout, TwoDisplaysInTheFixedOrder) {
  ASSERT_TRUE(run_display_layout(shell).has_value());
  EXPECT_EQ(shell.calls, (std::vector<std::string>{
                             "choose",
                             "place slides -",
                             "place presenter -",
                             "decorations presenter off",
                             "place presenter 0:0:DUMMY0",
                             "show presenter",
                             "place slides 1920:0:DUMMY1",
                             "show slides",
                             "hide home",
                             "focus presenter",
                         }));
}

TEST_F(Layout, OneDisplayHidesThePresenterAndFocusesTheSlides) {
  shell.open->notes_display.reset();
  ASSERT_TRUE(run_display_layout(shell).has_value());
  EXPECT_EQ(shell.calls, (std::vector<std::string>{
                             "choose",
                             "place slides -",
                             "place presenter -",
                             "decorations presenter off",
                             "hide presenter",
                             "place slides 1920:0:DUMMY1",
                             "show slides",
                             "hide home",
                             "focus slides",
                         }));
}

TEST_F(Layout, NotesIdNotListedCountsAsNoNotesDisplay) {
  shell.open->notes_display = "5:5:GONE";
  ASSERT_TRUE(run_display_layout(shell).has_value());
  EXPECT_EQ(shell.calls[4], "hide presenter");
  EXPECT_EQ(shell.calls.back(), "focus slides");
}

TEST_F(Layout, FullscreenOffShowsTheSlidesWhereTheyAre) {
  shell.open->fullscreen = false;
  ASSERT_TRUE(run_display_layout(shell).has_value());
  for (const auto& call : shell.calls) EXPECT_NE(call, "place slides 1920:0:DUMMY1");
  EXPECT_NE(std::find(shell.calls.begin(), shell.calls.end(), "show slides"), shell.calls.end());
}

TEST_F(Layout, DoesNothingUntilBothPagesAreReady) {
  for (auto [presenter, slides] : {std::pair{true, false}, {false, true}, {false, false}}) {
    shell.calls.clear();
    shell.open->presenter_ready = presenter;
    shell.open->slides_ready = slides;
    ASSERT_TRUE(run_display_layout(shell).has_value());
    // The choice is still worked out and stored.
    EXPECT_EQ(shell.calls, std::vector<std::string>{"choose"});
  }
}

TEST_F(Layout, NoHomeWindowStillSucceeds) {
  shell.windows.erase("home");
  ASSERT_TRUE(run_display_layout(shell).has_value());
  EXPECT_EQ(shell.calls.back(), "focus presenter");
}

TEST_F(Layout, HidingHomeAndFocusFailuresAreIgnored) {
  shell.failing = {{"hide home", "gone"}, {"focus presenter", "gone"}};
  EXPECT_TRUE(run_display_layout(shell).has_value());
}

// ---- a layout over windows already in place --------------------------------------

TEST_F(Layout, WindowsAlreadyFullScreenWhereTheyBelongAreNotTouched) {
  ASSERT_TRUE(run_display_layout(shell).has_value());
  shell.calls.clear();
  // The same choice again (a page naming the display it is on, a second
  // start with the same link): no window leaves full screen; the rest of the
  // layout's outcome is asked for as always.
  ASSERT_TRUE(run_display_layout(shell).has_value());
  EXPECT_EQ(shell.calls, (std::vector<std::string>{
                             "choose",
                             "decorations presenter off",
                             "show presenter",
                             "show slides",
                             "hide home",
                             "focus presenter",
                         }));
  EXPECT_EQ(shell.full_screen_on, (std::map<std::string, std::string>{
                                      {"presenter", "0:0:DUMMY0"}, {"slides", "1920:0:DUMMY1"}}));
}

struct ChangeCase {
  const char* name;
  std::function<void(FakeShell&)> change;
  std::vector<std::string> calls;  // after "choose"
};

TEST_F(Layout, OnlyTheWindowWhosePlaceChangedIsMoved) {
  const std::vector<ChangeCase> cases = {
      {"the two displays swapped",
       [](FakeShell& s) {
         s.open->slide_display = "0:0:DUMMY0";
         s.open->notes_display = "1920:0:DUMMY1";
       },
       {"place slides -", "place presenter -", "decorations presenter off",
        "place presenter 1920:0:DUMMY1", "show presenter", "place slides 0:0:DUMMY0", "show slides",
        "hide home", "focus presenter"}},
      {"notes to a third display",
       [](FakeShell& s) { s.open->notes_display = "3840:0:DUMMY2"; },
       {"place presenter -", "decorations presenter off", "place presenter 3840:0:DUMMY2",
        "show presenter", "show slides", "hide home", "focus presenter"}},
      {"slides to a third display",
       [](FakeShell& s) { s.open->slide_display = "3840:0:DUMMY2"; },
       {"place slides -", "decorations presenter off", "show presenter",
        "place slides 3840:0:DUMMY2", "show slides", "hide home", "focus presenter"}},
      {"full screen switched off",
       [](FakeShell& s) { s.open->fullscreen = false; },
       {"place slides -", "decorations presenter off", "show presenter", "show slides", "hide home",
        "focus presenter"}},
      {"no notes display any more",
       [](FakeShell& s) { s.open->notes_display.reset(); },
       {"place presenter -", "decorations presenter off", "hide presenter", "show slides",
        "hide home", "focus slides"}},
      {"the slides taken out of full screen by someone else",
       [](FakeShell& s) { s.full_screen_on.erase("slides"); },
       {"place slides -", "decorations presenter off", "show presenter",
        "place slides 1920:0:DUMMY1", "show slides", "hide home", "focus presenter"}},
  };
  for (const auto& c : cases) {
    FakeShell laid_out = shell;
    laid_out.displays.push_back(display("DUMMY2", 3840));
    ASSERT_TRUE(run_display_layout(laid_out).has_value()) << c.name;
    laid_out.calls.clear();
    c.change(laid_out);
    ASSERT_TRUE(run_display_layout(laid_out).has_value()) << c.name;
    std::vector<std::string> expected = {"choose"};
    expected.insert(expected.end(), c.calls.begin(), c.calls.end());
    EXPECT_EQ(laid_out.calls, expected) << c.name;
  }
}

struct StopCase {
  const char* name;
  std::function<void(FakeShell&)> arrange;
  std::string error;
  std::size_t calls;  // how many calls were made, the failing one included
};

TEST_F(Layout, StopsAtTheFirstFailureWithItsText) {
  const std::vector<StopCase> cases = {
      {"choose fails", [](FakeShell& s) { s.choose_error = "No display is connected"; },
       "No display is connected", 1},
      {"no record", [](FakeShell& s) { s.open = fail(kNoPresentation); }, kNoPresentation, 1},
      {"poisoned", [](FakeShell& s) { s.open = fail(kStateUnavailable); }, kStateUnavailable, 1},
      {"no slides", [](FakeShell& s) { s.windows.erase("slides"); }, kSlideWindowUnavailable, 1},
      {"no presenter", [](FakeShell& s) { s.windows.erase("presenter"); }, kNotesWindowUnavailable,
       1},
      {"no slide id", [](FakeShell& s) { s.open->slide_display.reset(); }, kDisplayDisconnected, 1},
      {"slide id not listed", [](FakeShell& s) { s.open->slide_display = "1:1:X"; },
       kDisplayDisconnected, 1},
      {"leave full screen",
       [](FakeShell& s) {
         s.failing = {{"place slides -", "window not found"}};
       },
       "window not found", 2},
      {"presenter leaves",
       [](FakeShell& s) {
         s.failing = {{"place presenter -", "timed out waiting on channel"}};
       },
       "timed out waiting on channel", 3},
      {"decorations",
       [](FakeShell& s) {
         s.failing = {{"decorations presenter off", "x"}};
       },
       "x", 4},
      {"presenter placed",
       [](FakeShell& s) {
         s.failing = {{"place presenter 0:0:DUMMY0", "The selected display disconnected"}};
       },
       "The selected display disconnected", 5},
      {"presenter shown",
       [](FakeShell& s) {
         s.failing = {{"show presenter", "y"}};
       },
       "y", 6},
      {"presenter hidden",
       [](FakeShell& s) {
         s.open->notes_display.reset();
         s.failing = {{"hide presenter", "v"}};
       },
       "v", 5},
      {"slides placed",
       [](FakeShell& s) {
         s.failing = {{"place slides 1920:0:DUMMY1", "z"}};
       },
       "z", 7},
      {"slides shown",
       [](FakeShell& s) {
         s.failing = {{"show slides", "w"}};
       },
       "w", 8},
  };
  for (const auto& c : cases) {
    FakeShell shell_copy = shell;
    c.arrange(shell_copy);
    auto result = run_display_layout(shell_copy);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
    EXPECT_EQ(shell_copy.calls.size(), c.calls) << c.name;
  }
}

}  // namespace
}  // namespace velto::presentation
