// The display record: its id, its JSON form for the pages, when a new list
// counts as a change, and the lookups by id.
#include "src/presentation/display_record.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "src/presentation/presenter_request_steps.h"
#include "tests/unit/presentation/record_fixture.h"

namespace velto::presentation {
namespace {

NativeDisplay make_display(std::string label, std::int32_t left, std::int32_t top,
                           std::uint32_t width = 1920, std::uint32_t height = 1080,
                           double scale = 1.0, bool is_primary = false) {
  NativeDisplay display;
  display.id = display_id(left, top, label);
  display.label = std::move(label);
  display.scale = scale;
  display.left = left;
  display.top = top;
  display.width = width;
  display.height = height;
  display.is_primary = is_primary;
  return display;
}

TEST(DisplayIdTest, JoinsPositionAndLabel) {
  EXPECT_EQ(display_id(0, 0, "DP-1"), "0:0:DP-1");
  EXPECT_EQ(display_id(-1920, -40, "HDMI-1"), "-1920:-40:HDMI-1");
  EXPECT_EQ(display_id(3840, 0, "Display 2"), "3840:0:Display 2");
  EXPECT_EQ(display_id(10, 20, ""), "10:20:") << "an empty label leaves the id ending in ':'";
  EXPECT_EQ(display_id(std::numeric_limits<std::int32_t>::min(), 2147483647, "a:b"),
            "-2147483648:2147483647:a:b");
}

TEST(SerializeDisplaysTest, WritesSortedKeysInListOrder) {
  DisplayList displays = {make_display("DP-1", 0, 0, 3840, 2160, 2.0, true),
                          make_display("", -1280, 120, 1280, 1024, 1.25)};
  EXPECT_EQ(serialize_displays(displays).dump(),
            R"([{"height":2160,"id":"0:0:DP-1","isPrimary":true,"label":"DP-1","left":0,)"
            R"("scale":2.0,"top":0,"width":3840},)"
            R"({"height":1024,"id":"-1280:120:","isPrimary":false,"label":"","left":-1280,)"
            R"("scale":1.25,"top":120,"width":1280}])");
  EXPECT_EQ(serialize_displays({}).dump(), "[]");
}

TEST(SerializeDisplaysTest, NonFiniteScaleIsNull) {
  for (double scale : {std::nan(""), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity()}) {
    nlohmann::json value = serialize_displays({make_display("X", 1, 2, 3, 4, scale)});
    EXPECT_TRUE(value[0]["scale"].is_null()) << scale;
    EXPECT_EQ(value.dump(),
              R"([{"height":4,"id":"1:2:X","isPrimary":false,"label":"X","left":1,"scale":null,)"
              R"("top":2,"width":3}])");
  }
}

TEST(SerializeDisplaysTest, KeepsFullIntegerRanges) {
  nlohmann::json value = display_to_json(make_display(
      "\"quoted\"\n", std::numeric_limits<std::int32_t>::min(), -1, 4294967295u, 0, 0.5));
  EXPECT_EQ(value.dump(), R"({"height":0,"id":"-2147483648:-1:\"quoted\"\n","isPrimary":false,)"
                          R"("label":"\"quoted\"\n","left":-2147483648,"scale":0.5,"top":-1,)"
                          R"("width":4294967295})");
}

// --- a changed display list ---------------------------------------------------
// A "displays" request lays the windows out again when the list it just made
// differs from the one the record held: any field of any display counts.

OpenPresentation with_displays(DisplayList displays) {
  OpenPresentation record = make_record();
  record.displays = std::move(displays);
  return record;
}

struct ChangeRow {
  const char* name;
  void (*change)(NativeDisplay&);
};

class DisplayListChangeTest : public ::testing::TestWithParam<ChangeRow> {};

TEST_P(DisplayListChangeTest, AnyFieldChangesTheChoice) {
  DisplayList before = {make_display("DP-1", 0, 0, 1920, 1080, 1.0, true),
                        make_display("HDMI-1", 1920, 0)};
  DisplayList after = before;
  ASSERT_FALSE(display_choice_changed(with_displays(before), with_displays(after)));
  GetParam().change(after[1]);
  EXPECT_TRUE(display_choice_changed(with_displays(before), with_displays(after)));
  EXPECT_TRUE(display_choice_changed(with_displays(after), with_displays(before)));
}

INSTANTIATE_TEST_SUITE_P(
    Fields, DisplayListChangeTest,
    ::testing::Values(ChangeRow{"Left", [](NativeDisplay& d) { d.left += 1; }},
                      ChangeRow{"Top", [](NativeDisplay& d) { d.top -= 1; }},
                      ChangeRow{"Width", [](NativeDisplay& d) { d.width += 1; }},
                      ChangeRow{"Height", [](NativeDisplay& d) { d.height = 0; }},
                      ChangeRow{"Scale", [](NativeDisplay& d) { d.scale = 1.0000001; }},
                      ChangeRow{"NanScale", [](NativeDisplay& d) { d.scale = std::nan(""); }},
                      ChangeRow{"Primary", [](NativeDisplay& d) { d.is_primary = true; }},
                      ChangeRow{"Id", [](NativeDisplay& d) { d.id += " "; }},
                      ChangeRow{"Label", [](NativeDisplay& d) { d.label = "hdmi-1"; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DisplayListChangeTest, LengthAndOrderCount) {
  NativeDisplay first = make_display("DP-1", 0, 0);
  NativeDisplay second = make_display("DP-2", 1920, 0);
  auto changed = [](DisplayList a, DisplayList b) {
    return display_choice_changed(with_displays(std::move(a)), with_displays(std::move(b)));
  };
  EXPECT_FALSE(changed({}, {}));
  EXPECT_FALSE(changed({first, second}, {first, second}));
  EXPECT_TRUE(changed({first, second}, {second, first}));
  EXPECT_TRUE(changed({first}, {first, second}));
  EXPECT_TRUE(changed({first}, {}));
}

TEST(DisplayListChangeTest, ANanScaleAlwaysCountsAsAChange) {
  // A NaN scale equals nothing, itself included.
  const OpenPresentation record = with_displays({make_display("X", 0, 0, 1, 1, std::nan(""))});
  EXPECT_TRUE(display_choice_changed(record, record));
}

TEST(DisplayListChangeTest, SignedZeroScalesAreNoChange) {
  EXPECT_FALSE(display_choice_changed(with_displays({make_display("X", 0, 0, 1, 1, 0.0)}),
                                      with_displays({make_display("X", 0, 0, 1, 1, -0.0)})));
}

// --- lookups ----------------------------------------------------------------------

TEST(HasDisplayIdTest, ComparesWholeIdsByteForByte) {
  DisplayList displays = {make_display("DP-1", 0, 0), make_display("", 1920, 0)};
  EXPECT_TRUE(has_display_id(displays, "0:0:DP-1"));
  EXPECT_TRUE(has_display_id(displays, "1920:0:"));
  EXPECT_FALSE(has_display_id(displays, "0:0:dp-1"));
  EXPECT_FALSE(has_display_id(displays, "0:0:DP"));
  EXPECT_FALSE(has_display_id(displays, "0:0:DP-1 "));
  EXPECT_FALSE(has_display_id(displays, ""));
  EXPECT_FALSE(has_display_id({}, "0:0:DP-1"));
}

TEST(TakeDisplayByIdTest, GivesTheFirstMatch) {
  // Mirrored outputs with the same name share an id; the first one wins.
  DisplayList displays = {make_display("DP-1", 0, 0, 1920, 1080, 1.0),
                          make_display("DP-2", 1920, 0),
                          make_display("DP-1", 0, 0, 1280, 720, 2.0)};
  auto taken = take_display_by_id(displays, std::string("0:0:DP-1"));
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->width, 1920u);
  EXPECT_EQ(taken->scale, 1.0);
  auto second = take_display_by_id(displays, std::string("1920:0:DP-2"));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->label, "DP-2");
}

TEST(TakeDisplayByIdTest, NothingWithoutIdOrMatch) {
  DisplayList displays = {make_display("DP-1", 0, 0)};
  EXPECT_FALSE(take_display_by_id(displays, std::nullopt));
  EXPECT_FALSE(take_display_by_id(displays, std::string("0:0:DP-2")));
  EXPECT_FALSE(take_display_by_id({}, std::string("0:0:DP-1")));
}

}  // namespace
}  // namespace velto::presentation
