// Accepted and refused forms of the bundle marker ".velto-presenter-bundle.json".
#include "src/installation/bundle_marker.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace velto::installation {
namespace {

struct MarkerRow {
  const char* name;
  std::string text;
  std::optional<std::string> identifier;  // none: refused with `error`
  std::string error = {};
};

// The row's name, also where GoogleTest and ctest show the parameter.
void PrintTo(const MarkerRow& row, std::ostream* out) {
  *out << row.name;
}

class BundleMarkerTest : public ::testing::TestWithParam<MarkerRow> {};

TEST_P(BundleMarkerTest, Reads) {
  const MarkerRow& row = GetParam();
  auto bundle = read_bundle_marker(row.text);
  if (row.identifier) {
    ASSERT_TRUE(bundle) << row.text << "\n-> " << bundle.error();
    EXPECT_EQ(bundle->identifier, *row.identifier);
  } else {
    ASSERT_FALSE(bundle) << row.text;
    EXPECT_EQ(bundle.error(), row.error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, BundleMarkerTest,
    ::testing::Values(
        MarkerRow{"Object", R"({"identifier": "app.velto.presenter"})", "app.velto.presenter"},
        MarkerRow{"WithVersion", R"({"identifier": "app.velto.presenter", "version": 3})",
                  "app.velto.presenter"},
        MarkerRow{"SkippedMemberMustStillBeJson",
                  R"({"built":{"at":[1,2.5,null]},"identifier":"app.velto.presenter","ok":true,)"
                  R"("ok":false,"n":1e999999999999})",
                  std::nullopt, "number out of range"},
        MarkerRow{"OtherMembersSkipped",
                  R"({"built":{"at":[1,2.5,null]},"identifier":"app.velto.presenter","ok":true,)"
                  R"("ok":false,"name":"Velto"})",
                  "app.velto.presenter"},
        MarkerRow{"Array", R"(["app.velto.presenter"])", "app.velto.presenter"},
        MarkerRow{"LineFeedAfter", "{\"identifier\":\"app.velto.presenter\"}\n",
                  "app.velto.presenter"},
        MarkerRow{"WhiteSpaceAround", " \t\r\n[\"app.velto.presenter\"]\r\n\t ",
                  "app.velto.presenter"},
        MarkerRow{"EscapedIdentifier", R"({"identifier":"app.velto.pr\u0065senter"})",
                  "app.velto.presenter"},
        MarkerRow{"EscapedName", R"({"\u0069dentifier":"app\u002evelto\u002epresenter"})",
                  "app.velto.presenter"},
        // The reader keeps the identifier as written: the caller compares it.
        MarkerRow{"OtherCase", R"({"identifier":"App.Velto.Presenter"})", "App.Velto.Presenter"},
        MarkerRow{"TrailingSpaceInValue", R"({"identifier":"app.velto.presenter "})",
                  "app.velto.presenter "},
        // Refused.
        MarkerRow{"EmptyArray", "[]", std::nullopt,
                  "invalid length 0, expected struct Bundle with 1 element"},
        MarkerRow{"ArrayWithMore", R"(["app.velto.presenter", 1])", std::nullopt,
                  "invalid length 2, expected struct Bundle with 1 element"},
        MarkerRow{"RepeatedSameValue",
                  R"({"identifier":"app.velto.presenter","identifier":"app.velto.presenter"})",
                  std::nullopt, "duplicate field `identifier`"},
        MarkerRow{"RepeatedThroughEscape",
                  R"({"identifier":"app.velto.presenter","identifie\u0072":"x"})", std::nullopt,
                  "duplicate field `identifier`"},
        MarkerRow{"Missing", R"({"id":"app.velto.presenter"})", std::nullopt,
                  "missing field `identifier`"},
        MarkerRow{"NotString", R"({"identifier":1})", std::nullopt,
                  "invalid type: integer `1`, expected a string"},
        MarkerRow{"Null", R"({"identifier":null})", std::nullopt,
                  "invalid type: null, expected a string"},
        MarkerRow{"BareString", R"("app.velto.presenter")", std::nullopt,
                  "invalid type: string \"app.velto.presenter\", expected struct Bundle"},
        MarkerRow{"SecondValue", R"({"identifier":"app.velto.presenter"} {})", std::nullopt,
                  "trailing characters"},
        MarkerRow{"OtherByteAfter", R"({"identifier":"app.velto.presenter"};)", std::nullopt,
                  "trailing characters"},
        MarkerRow{"NulByteAfter", std::string("{\"identifier\":\"app.velto.presenter\"}\0", 37),
                  std::nullopt, "trailing characters"},
        MarkerRow{"ByteOrderMark", "\xEF\xBB\xBF{\"identifier\":\"app.velto.presenter\"}",
                  std::nullopt, "expected value"},
        MarkerRow{"InvalidUtf8", "{\"identifier\":\"app.velto.presenter\xE2\x82\"}", std::nullopt,
                  "invalid string: ill-formed UTF-8 byte"},
        MarkerRow{"Empty", "", std::nullopt, "EOF while parsing a value"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velto::installation
