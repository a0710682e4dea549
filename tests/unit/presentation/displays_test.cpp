// Display listing and choice on fake monitor lists, the browser display match
// and the position order.
#include "src/presentation/displays.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "src/presentation/displays_app.h"
#include "tests/unit/presentation/record_fixture.h"

namespace velto::presentation {
namespace {

using platform::Monitor;

class FakeMonitors : public MonitorSource {
 public:
  std::vector<Monitor> monitors;
  std::optional<Monitor> primary;
  std::optional<std::string> primary_error;
  std::optional<std::string> list_error;

  Result<std::optional<Monitor>> query_primary_monitor() const override {
    if (primary_error) return fail(*primary_error);
    return primary;
  }
  Result<std::vector<Monitor>> list_monitors() const override {
    if (list_error) return fail(*list_error);
    return monitors;
  }
};

Monitor monitor(const char* name, std::int32_t x, std::int32_t y, std::uint32_t width = 1920,
                std::uint32_t height = 1080, double scale = 1.0) {
  Monitor m;
  if (name) m.name = name;
  m.x = x;
  m.y = y;
  m.width = width;
  m.height = height;
  m.scale_factor = scale;
  return m;
}

TEST(ListDisplays, BuildsRecordsInTheDesktopsOrder) {
  FakeMonitors source;
  source.monitors = {monitor("DUMMY0", 0, 0), monitor(nullptr, 1920, 0, 2560, 1440, 2.0),
                     monitor("", -1280, -1024, 1280, 1024)};
  source.primary = monitor("other name", 1920, 0, 1, 1);  // only the position counts
  auto displays = list_displays(source);
  ASSERT_TRUE(displays.has_value()) << displays.error();
  ASSERT_EQ(displays->size(), 3u);

  const auto& first = (*displays)[0];
  EXPECT_EQ(first.id, "0:0:DUMMY0");
  EXPECT_EQ(first.label, "DUMMY0");
  EXPECT_FALSE(first.is_primary);

  const auto& unnamed = (*displays)[1];
  EXPECT_EQ(unnamed.label, "Display 2");
  EXPECT_EQ(unnamed.id, "1920:0:Display 2");
  EXPECT_EQ(unnamed.width, 2560u);
  EXPECT_EQ(unnamed.height, 1440u);
  EXPECT_EQ(unnamed.scale, 2.0);
  EXPECT_TRUE(unnamed.is_primary);

  const auto& empty_name = (*displays)[2];
  EXPECT_EQ(empty_name.label, "");
  EXPECT_EQ(empty_name.id, "-1280:-1024:");
  EXPECT_EQ(empty_name.left, -1280);
  EXPECT_EQ(empty_name.top, -1024);
}

TEST(ListDisplays, MirroredMonitorsAreBothPrimary) {
  FakeMonitors source;
  source.monitors = {monitor("A", 0, 0), monitor("B", 0, 0), monitor("C", 1920, 0)};
  source.primary = monitor("A", 0, 0);
  auto displays = list_displays(source);
  ASSERT_TRUE(displays.has_value());
  EXPECT_TRUE((*displays)[0].is_primary);
  EXPECT_TRUE((*displays)[1].is_primary);
  EXPECT_FALSE((*displays)[2].is_primary);
}

TEST(ListDisplays, PassesTheShellsErrorsAndGivesAnEmptyListForNoMonitor) {
  FakeMonitors source;
  EXPECT_TRUE(list_displays(source)->empty());
  source.list_error = "monitor query failed";
  EXPECT_EQ(list_displays(source).error(), "monitor query failed");
  source.primary_error = "primary query failed";
  EXPECT_EQ(list_displays(source).error(), "primary query failed");
}

struct ChoiceCase {
  const char* name;
  std::vector<Monitor> monitors;
  std::optional<Monitor> primary;
  Id slide_before, notes_before;
  Id slide_after, notes_after;
};

class ChooseDisplays : public testing::TestWithParam<ChoiceCase> {};

TEST_P(ChooseDisplays, StoresTheChoiceAndTheList) {
  const auto& c = GetParam();
  FakeMonitors source;
  source.monitors = c.monitors;
  source.primary = c.primary;
  Runtime runtime;
  open(runtime, make_record(c.slide_before, c.notes_before));

  auto listed = choose_displays(runtime, source);
  ASSERT_TRUE(listed.has_value()) << listed.error();
  EXPECT_EQ(listed->size(), c.monitors.size());
  auto after = current_presentation(runtime);
  EXPECT_EQ(after->slide_display, c.slide_after);
  EXPECT_EQ(after->notes_display, c.notes_after);
  ASSERT_EQ(after->displays.size(), listed->size());
  for (std::size_t i = 0; i < listed->size(); ++i) {
    EXPECT_EQ(after->displays[i].id, (*listed)[i].id);
  }
}

const Monitor kLeft = monitor("L", 0, 0);
const Monitor kRight = monitor("R", 1920, 0);
const Monitor kThird = monitor("T", 3840, 0);

INSTANTIATE_TEST_SUITE_P(
    Cases, ChooseDisplays,
    testing::Values(
        ChoiceCase{"OneDisplay", {kLeft}, kLeft, std::nullopt, std::nullopt, "0:0:L", std::nullopt},
        ChoiceCase{"OneDisplayNoPrimary",
                   {kLeft},
                   std::nullopt,
                   std::nullopt,
                   std::nullopt,
                   "0:0:L",
                   std::nullopt},
        ChoiceCase{"SecondIsPrimary",
                   {kLeft, kRight},
                   kRight,
                   std::nullopt,
                   std::nullopt,
                   "0:0:L",
                   "1920:0:R"},
        ChoiceCase{"NonePrimary",
                   {kLeft, kRight},
                   std::nullopt,
                   std::nullopt,
                   std::nullopt,
                   "1920:0:R",
                   "0:0:L"},
        ChoiceCase{"PrimaryNotListed",
                   {kLeft, kRight},
                   kThird,
                   std::nullopt,
                   std::nullopt,
                   "1920:0:R",
                   "0:0:L"},
        ChoiceCase{"EqualChosenIds",
                   {kLeft, kRight, kThird},
                   kLeft,
                   "1920:0:R",
                   "1920:0:R",
                   "1920:0:R",
                   "0:0:L"},
        ChoiceCase{"EqualChosenIdsOnFirst",
                   {kLeft, kRight},
                   kRight,
                   "0:0:L",
                   "0:0:L",
                   "0:0:L",
                   "1920:0:R"},
        ChoiceCase{"ChosenSlideNoLongerListed",
                   {kLeft, kRight, kThird},
                   kLeft,
                   "9:9:GONE",
                   "3840:0:T",
                   "0:0:L",
                   "3840:0:T"},
        ChoiceCase{"ChosenNotesNoLongerListed",
                   {kLeft, kRight},
                   kRight,
                   "0:0:L",
                   "9:9:GONE",
                   "0:0:L",
                   "1920:0:R"},
        ChoiceCase{
            "BothNoLongerListed", {kLeft, kRight}, kRight, "9:9:A", "9:9:B", "0:0:L", "1920:0:R"},
        ChoiceCase{"ChosenKept",
                   {kLeft, kRight, kThird},
                   kLeft,
                   "3840:0:T",
                   "1920:0:R",
                   "3840:0:T",
                   "1920:0:R"},
        ChoiceCase{"ChosenSlideOnPrimaryMovesNotes",
                   {kLeft, kRight},
                   kLeft,
                   "0:0:L",
                   std::nullopt,
                   "0:0:L",
                   "1920:0:R"},
        ChoiceCase{"SingleDisplayChosenForNotes",
                   {kLeft},
                   kLeft,
                   std::nullopt,
                   "0:0:L",
                   "0:0:L",
                   std::nullopt},
        ChoiceCase{"IdsAreCaseSensitive",
                   {kLeft, kRight},
                   kLeft,
                   "1920:0:r",
                   std::nullopt,
                   "1920:0:R",
                   "0:0:L"}),
    [](const testing::TestParamInfo<ChoiceCase>& info) { return std::string(info.param.name); });

TEST(ChooseDisplaysErrors, NoDisplayNoPresentationAndPoisonedState) {
  FakeMonitors source;
  Runtime runtime;
  open(runtime, make_record("A", "B"));
  EXPECT_EQ(choose_displays(runtime, source).error(), kNoDisplayConnected);

  source.monitors = {kLeft};
  source.list_error = "shell text";
  EXPECT_EQ(choose_displays(runtime, source).error(), "shell text");
  source.list_error.reset();

  Runtime empty;
  EXPECT_EQ(choose_displays(empty, source).error(), kNoPresentation);

  try {
    auto locked = runtime.lock();
    throw std::runtime_error("fault");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(choose_displays(runtime, source).error(), kStateUnavailable);
}

// ---- browser match -----------------------------------------------------------

NativeDisplay display(std::string label, std::int32_t left, std::int32_t top, std::uint32_t width,
                      std::uint32_t height, double scale = 1.0) {
  NativeDisplay d;
  d.label = label;
  d.left = left;
  d.top = top;
  d.width = width;
  d.height = height;
  d.scale = scale;
  d.id = display_id(left, top, label);
  return d;
}

BrowserDisplay browser(double left, double top, double width, double height,
                       std::uint64_t index = 0, std::uint64_t count = 1) {
  return BrowserDisplay{
      .left = left, .top = top, .width = width, .height = height, .index = index, .count = count};
}

TEST(MatchBrowserDisplay, GeometryWithinTwoPixelsInclusive) {
  std::vector<NativeDisplay> displays = {display("A", 0, 0, 1920, 1080),
                                         display("B", 1920, 0, 1920, 1080)};
  EXPECT_EQ(match_browser_display(browser(1922, -2, 1918, 1082, 0, 5), displays), Id("1920:0:B"));
  EXPECT_EQ(match_browser_display(browser(1922.5, 0, 1920, 1080, 0, 5), displays), std::nullopt);
  EXPECT_EQ(match_browser_display(browser(0, 0, 1920, 1080, 0, 5), displays), Id("0:0:A"));
}

TEST(MatchBrowserDisplay, LogicalGeometryOfAScaledDisplay) {
  std::vector<NativeDisplay> displays = {display("A", 0, 0, 1920, 1080),
                                         display("HiDPI", 3840, 0, 3840, 2160, 2.0)};
  // Physically twice as large; logically it fits.
  EXPECT_EQ(match_browser_display(browser(1920, 0, 1920, 1080, 1, 5), displays),
            Id("3840:0:HiDPI"));
  // The logical bound is inclusive too.
  EXPECT_EQ(match_browser_display(browser(1922, -2, 1918, 1082, 0, 5), displays),
            Id("3840:0:HiDPI"));
  EXPECT_EQ(match_browser_display(browser(1922.5, 0, 1920, 1080, 0, 5), displays), std::nullopt);
  // Off by 2.5 in one value physically, and on a scale of 1 logically too.
  EXPECT_EQ(match_browser_display(browser(2.5, 0, 1920, 1080, 0, 5), displays), std::nullopt);
}

TEST(MatchBrowserDisplay, FirstMatchingDisplayInListOrderWins) {
  std::vector<NativeDisplay> displays = {display("A", 0, 0, 1920, 1080),
                                         display("B", 1, 1, 1920, 1080)};
  EXPECT_EQ(match_browser_display(browser(1, 1, 1920, 1080, 0, 5), displays), Id("0:0:A"));
}

TEST(MatchBrowserDisplay, CountAndIndexLimits) {
  std::vector<NativeDisplay> displays = {display("A", 0, 0, 1920, 1080)};
  EXPECT_EQ(match_browser_display(browser(0, 0, 1920, 1080, 0, 32), displays), Id("0:0:A"));
  EXPECT_EQ(match_browser_display(browser(0, 0, 1920, 1080, 0, 33), displays), std::nullopt);
  EXPECT_EQ(match_browser_display(browser(0, 0, 1920, 1080, 1, 1), displays), std::nullopt);
  EXPECT_EQ(match_browser_display(browser(0, 0, 1920, 1080, 0, 0), displays), std::nullopt);
  EXPECT_EQ(match_browser_display(browser(0, 0, 1920, 1080, 0, 1), {}), std::nullopt);
}

TEST(MatchBrowserDisplay, NaNGeometryNeverMatches) {
  std::vector<NativeDisplay> displays = {display("A", 0, 0, 1920, 1080)};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(match_browser_display(browser(nan, 0, 1920, 1080, 0, 2), displays), std::nullopt);
  std::vector<NativeDisplay> zero_scale = {display("Z", 0, 0, 1920, 1080, 0.0)};
  EXPECT_EQ(match_browser_display(browser(5, 5, 1, 1, 0, 2), zero_scale), std::nullopt);
}

TEST(MatchBrowserDisplay, PositionPassWhenCountsAgree) {
  // Listed out of position order; logical keys: C (0,0), A (960,0), B (960,0).
  std::vector<NativeDisplay> displays = {display("A", 1920, 0, 1920, 1080, 2.0),
                                         display("B", 960, 0, 1920, 1080),
                                         display("C", 0, 0, 1920, 1080)};
  const auto none = browser(-5000, -5000, 1, 1, 0, 3);
  auto at = [&](std::uint64_t index) {
    auto wanted = none;
    wanted.index = index;
    return match_browser_display(wanted, displays);
  };
  EXPECT_EQ(at(0), Id("0:0:C"));
  EXPECT_EQ(at(1), Id("1920:0:A"));  // tie with B: list order kept
  EXPECT_EQ(at(2), Id("960:0:B"));

  auto other_count = none;
  other_count.count = 4;
  EXPECT_EQ(match_browser_display(other_count, displays), std::nullopt);
}

TEST(SortDisplaysByPosition, TotalOrderOfFloatsIsStable) {
  std::vector<NativeDisplay> displays = {
      display("posinf", 1, 1, 1, 1, 0.0),    // (+inf, +inf)
      display("negzero", 0, 0, 1, 1, -1.0),  // (-0, -0)
      display("poszero", 0, 0, 1, 1, 1.0),   // (+0, +0)
      display("neg", -10, 0, 1, 1, 1.0),     //
      display("tieA", 100, 5, 1, 1, 1.0),    //
      display("below", 100, 1, 1, 1, 1.0),   // same left, smaller top
      display("tieB", 200, 10, 1, 1, 2.0),   // the same logical key as tieA
      display("neginf", -1, 1, 1, 1, 0.0),   // (-inf, +inf)
  };
  std::vector<const NativeDisplay*> refs;
  for (const auto& d : displays) refs.push_back(&d);
  auto sorted = sort_displays_by_position(refs);
  std::vector<std::string> labels;
  for (const auto* d : sorted) labels.push_back(d->label);
  EXPECT_EQ(labels, (std::vector<std::string>{"neginf", "neg", "negzero", "poszero", "below",
                                              "tieA", "tieB", "posinf"}));
}

TEST(SortDisplaysByPosition, NegativeNaNFirstPositiveNaNLast) {
  const double pos_nan = std::numeric_limits<double>::quiet_NaN();
  const double neg_nan = -pos_nan;
  ASSERT_TRUE(std::signbit(neg_nan));
  std::vector<NativeDisplay> displays = {display("pos", 0, 0, 1, 1), display("mid", 0, 0, 1, 1),
                                         display("neg", 0, 0, 1, 1)};
  // left / scale with scale NaN gives that NaN (its sign is kept by division).
  displays[0].scale = pos_nan;
  displays[2].scale = neg_nan;
  std::vector<const NativeDisplay*> refs;
  for (const auto& d : displays) refs.push_back(&d);
  auto sorted = sort_displays_by_position(refs);
  ASSERT_TRUE(std::signbit(0.0 / neg_nan));
  EXPECT_EQ(sorted[0]->label, "neg");
  EXPECT_EQ(sorted[1]->label, "mid");
  EXPECT_EQ(sorted[2]->label, "pos");
}

}  // namespace
}  // namespace velto::presentation
