// Accepted and refused forms of the presentation session's JSON records:
// the exchange answer with its login cookie, a page's display description and
// the saved display choice.
#include "src/presentation/records.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace velto::presentation {
namespace {

// One row of a record table: the text, then either the record it reads as or
// the exact error text.
template <class T>
struct Row {
  const char* name;
  std::string text;
  std::optional<T> expected;
  std::string error = {};
};

template <class T>
void check_row(const Row<T>& row, Result<T> (*read)(std::string_view)) {
  auto result = read(row.text);
  if (row.expected) {
    ASSERT_TRUE(result) << row.text << "\n-> " << result.error();
    EXPECT_EQ(*result, *row.expected) << row.text;
  } else {
    ASSERT_FALSE(result) << row.text;
    EXPECT_EQ(result.error(), row.error) << row.text;
  }
}

template <class T>
std::string row_name(const ::testing::TestParamInfo<Row<T>>& info) {
  return info.param.name;
}

// --- Exchange and LoginCookie ---------------------------------------------------

const Exchange kExchange{"https://velto.app/projects/p1/present?session=s&build=2",
                         {"velto_session", "c00k1e", 1767225600}};
const char* const kExchangeText =
    R"({"url":"https://velto.app/projects/p1/present?session=s&build=2",)"
    R"("cookie":{"name":"velto_session","value":"c00k1e","expiresAt":1767225600}})";

Exchange with_expiry(std::int64_t expires_at) {
  Exchange exchange = kExchange;
  exchange.cookie.expires_at = expires_at;
  return exchange;
}

std::string with_expiry_text(const std::string& expires_at) {
  return R"({"url":"https://velto.app/projects/p1/present?session=s&build=2",)"
         R"("cookie":{"name":"velto_session","value":"c00k1e","expiresAt":)" +
         expires_at + "}}";
}

using ExchangeRow = Row<Exchange>;
class ExchangeTest : public ::testing::TestWithParam<ExchangeRow> {};

TEST_P(ExchangeTest, Reads) {
  check_row(GetParam(), &read_exchange);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ExchangeTest,
    ::testing::Values(
        ExchangeRow{"Object", kExchangeText, kExchange},
        ExchangeRow{"WhiteSpaceAround", std::string(" \r\n\t") + kExchangeText + "\n\n", kExchange},
        ExchangeRow{"MembersInAnyOrder",
                    R"({"cookie":{"expiresAt":1767225600,"value":"c00k1e","name":"velto_session"},)"
                    R"("url":"https://velto.app/projects/p1/present?session=s&build=2"})",
                    kExchange},
        ExchangeRow{"ArrayForm",
                    R"(["https://velto.app/projects/p1/present?session=s&build=2",)"
                    R"(["velto_session","c00k1e",1767225600]])",
                    kExchange},
        ExchangeRow{"ObjectWithCookieArray",
                    R"({"url":"https://velto.app/projects/p1/present?session=s&build=2",)"
                    R"("cookie":["velto_session","c00k1e",1767225600]})",
                    kExchange},
        ExchangeRow{"UnknownMembersIgnored",
                    R"({"ok":true,"url":"https://velto.app/projects/p1/present?session=s&build=2",)"
                    R"("cookie":{"name":"velto_session","domain":{"x":[1,2]},"value":"c00k1e",)"
                    R"("expiresAt":1767225600,"expiresAt_ms":1.5,"secure":null},"extra":[]})",
                    kExchange},
        ExchangeRow{
            "UnknownRepeatedMemberIgnored",
            R"({"x":1,"x":2,"url":"https://velto.app/projects/p1/present?session=s&build=2",)"
            R"("cookie":["velto_session","c00k1e",1767225600]})",
            kExchange},
        ExchangeRow{"EscapesDecoded",
                    R"({"url":"https:\/\/velto.app\/projects\/p1\/present?session=s\u0026build=2",)"
                    R"("c\u006fokie":["velto_session","c00k1e",1767225600]})",
                    kExchange},
        ExchangeRow{"NegativeExpiry", with_expiry_text("-377705116800"),
                    with_expiry(-377705116800)},
        ExchangeRow{"LargestExpiry", with_expiry_text("9223372036854775807"),
                    with_expiry(INT64_MAX)},
        ExchangeRow{"SmallestExpiry", with_expiry_text("-9223372036854775808"),
                    with_expiry(INT64_MIN)},
        // Refused.
        ExchangeRow{"EmptyBody", "", std::nullopt, "EOF while parsing a value"},
        ExchangeRow{"Null", "null", std::nullopt, "invalid type: null, expected struct Exchange"},
        ExchangeRow{"OnlyUrl", R"({"url":"https://velto.app/projects/p1/present"})", std::nullopt,
                    "missing field `cookie`"},
        ExchangeRow{"OnlyCookie", R"({"cookie":["n","v",1]})", std::nullopt, "missing field `url`"},
        ExchangeRow{"CookieMissingExpiry", R"({"url":"u","cookie":{"name":"n","value":"v"}})",
                    std::nullopt, "missing field `expiresAt`"},
        ExchangeRow{"ExpiryWithFraction", with_expiry_text("1.5"), std::nullopt,
                    "invalid type: floating point `1.5`, expected i64"},
        ExchangeRow{"ExpiryWithExponent", with_expiry_text("1e3"), std::nullopt,
                    "invalid type: floating point `1000`, expected i64"},
        ExchangeRow{"ExpiryWithZeroFraction", with_expiry_text("1767225600.0"), std::nullopt,
                    "invalid type: floating point `1767225600`, expected i64"},
        ExchangeRow{"ExpiryAsString", with_expiry_text("\"1767225600\""), std::nullopt,
                    "invalid type: string \"1767225600\", expected i64"},
        ExchangeRow{"ExpiryBeyondI64", with_expiry_text("9223372036854775808"), std::nullopt,
                    "invalid value: integer `9223372036854775808`, expected i64"},
        ExchangeRow{"ExpiryBelowI64", with_expiry_text("-9223372036854775809"), std::nullopt,
                    "invalid value: integer out of range, expected i64"},
        ExchangeRow{"UrlNotString", R"({"url":null,"cookie":["n","v",1]})", std::nullopt,
                    "invalid type: null, expected a string"},
        ExchangeRow{"CookieNotRecord", R"({"url":"u","cookie":"n=v"})", std::nullopt,
                    "invalid type: string \"n=v\", expected struct LoginCookie"},
        ExchangeRow{"RepeatedUrlSameValue", R"({"url":"u","url":"u","cookie":["n","v",1]})",
                    std::nullopt, "duplicate field `url`"},
        ExchangeRow{"RepeatedCookieName",
                    R"({"url":"u","cookie":{"name":"n","value":"v","name":"n","expiresAt":1}})",
                    std::nullopt, "duplicate field `name`"},
        ExchangeRow{"ArrayTooShort", R"(["u"])", std::nullopt,
                    "invalid length 1, expected struct Exchange with 2 elements"},
        ExchangeRow{"ArrayTooLong", R"(["u",["n","v",1],null])", std::nullopt,
                    "invalid length 3, expected struct Exchange with 2 elements"},
        ExchangeRow{"CookieArrayTooShort", R"(["u",["n","v"]])", std::nullopt,
                    "invalid length 2, expected struct LoginCookie with 3 elements"},
        ExchangeRow{"CookieArrayTooLong", R"(["u",["n","v",1,"/"]])", std::nullopt,
                    "invalid length 4, expected struct LoginCookie with 3 elements"},
        ExchangeRow{"TrailingText", std::string(kExchangeText) + " ok", std::nullopt,
                    "trailing characters"},
        ExchangeRow{"SecondDocument", std::string(kExchangeText) + "{}", std::nullopt,
                    "trailing characters"},
        ExchangeRow{"ByteOrderMark", std::string("\xEF\xBB\xBF") + kExchangeText, std::nullopt,
                    "expected value"},
        ExchangeRow{"InvalidUtf8", "{\"url\":\"u\",\"cookie\":[\"n\",\"v\xFE\",1]}", std::nullopt,
                    "invalid string: ill-formed UTF-8 byte"}),
    row_name<Exchange>);

TEST(LoginCookieTest, ReadsInsideTheExchangeByTheSameRules) {
  auto cookie = read_exchange(R"({"url":"u","cookie":{"value":"v","expiresAt":-1,"name":"n"}})");
  ASSERT_TRUE(cookie) << cookie.error();
  EXPECT_EQ(cookie->cookie, (LoginCookie{"n", "v", -1}));
  auto positional = read_exchange(R"({"url":"u","cookie":["n","v",0]})");
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_EQ(positional->cookie, (LoginCookie{"n", "v", 0}));
  auto refused =
      read_exchange(R"({"url":"u","cookie":{"name":"n","value":"v","expiresAt":1,"value":"w"}})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "duplicate field `value`");
}

// --- BrowserDisplay ---------------------------------------------------------------

const BrowserDisplay kDisplay{1920, 0, 1920, 1080, 1, 2};

using BrowserRow = Row<BrowserDisplay>;
class BrowserDisplayTest : public ::testing::TestWithParam<BrowserRow> {};

TEST_P(BrowserDisplayTest, Reads) {
  check_row(GetParam(), &read_browser_display);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, BrowserDisplayTest,
    ::testing::Values(
        BrowserRow{"Object",
                   R"({"left":1920,"top":0,"width":1920,"height":1080,"index":1,"count":2})",
                   kDisplay},
        BrowserRow{"AnyOrderWithOtherKeys",
                   R"({"count":2,"label":"Built-in","index":1,"height":1080.0,"isPrimary":false,)"
                   R"("width":1.92e3,"top":-0,"left":1920})",
                   kDisplay},
        BrowserRow{"Array", " [1920, 0, 1920, 1080, 1, 2] ", kDisplay},
        BrowserRow{"FractionalNegativeGeometry", R"([-1280.5,-0.25,1280.5,720.75,0,1])",
                   BrowserDisplay{-1280.5, -0.25, 1280.5, 720.75, 0, 1}},
        BrowserRow{"LargestIndex", R"([0,0,1,1,18446744073709551615,18446744073709551615])",
                   BrowserDisplay{0, 0, 1, 1, UINT64_MAX, UINT64_MAX}},
        // Refused.
        BrowserRow{"FiveElements", "[1920,0,1920,1080,1]", std::nullopt,
                   "invalid length 5, expected struct BrowserDisplay with 6 elements"},
        BrowserRow{"SevenElements", "[1920,0,1920,1080,1,2,3]", std::nullopt,
                   "invalid length 7, expected struct BrowserDisplay with 6 elements"},
        BrowserRow{"MissingKey", R"({"left":1920,"top":0,"width":1920,"height":1080,"index":1})",
                   std::nullopt, "missing field `count`"},
        BrowserRow{
            "RepeatedKey",
            R"({"left":1920,"top":0,"left":1920,"width":1920,"height":1080,"index":1,"count":2})",
            std::nullopt, "duplicate field `left`"},
        BrowserRow{"IndexWithFraction", "[1920,0,1920,1080,1.5,2]", std::nullopt,
                   "invalid type: floating point `1.5`, expected u64"},
        BrowserRow{"IndexWithExponent", "[1920,0,1920,1080,1e0,2]", std::nullopt,
                   "invalid type: floating point `1`, expected u64"},
        BrowserRow{"NegativeIndex", "[1920,0,1920,1080,-1,2]", std::nullopt,
                   "invalid value: integer `-1`, expected u64"},
        BrowserRow{"CountBeyondU64", "[1920,0,1920,1080,1,18446744073709551616]", std::nullopt,
                   "invalid value: integer out of range, expected u64"},
        BrowserRow{"GeometryAsString", R"(["1920",0,1920,1080,1,2])", std::nullopt,
                   "invalid type: string \"1920\", expected f64"},
        BrowserRow{"TrailingText", "[1920,0,1920,1080,1,2]]", std::nullopt, "trailing characters"},
        BrowserRow{"NotARecord", "true", std::nullopt,
                   "invalid type: boolean `true`, expected struct BrowserDisplay"}),
    row_name<BrowserDisplay>);

TEST(BrowserDisplayTest, NamesItsRecordInErrors) {
  EXPECT_EQ(describe_browser_display(), "struct BrowserDisplay");
}

// --- DisplayPreferences ------------------------------------------------------------

using PrefsRow = Row<DisplayPreferences>;
class DisplayPreferencesTest : public ::testing::TestWithParam<PrefsRow> {};

TEST_P(DisplayPreferencesTest, Reads) {
  check_row(GetParam(), &read_display_preferences_json);
}

const DisplayPreferences kNone{};

INSTANTIATE_TEST_SUITE_P(
    Forms, DisplayPreferencesTest,
    ::testing::Values(
        PrefsRow{"Written", R"({"display":"0:0:DP-1","notesDisplay":"1920:0:HDMI-1"})",
                 DisplayPreferences{"0:0:DP-1", "1920:0:HDMI-1"}},
        PrefsRow{"NullNotes", R"({"display":"0:0:DP-1","notesDisplay":null})",
                 DisplayPreferences{"0:0:DP-1", std::nullopt}},
        PrefsRow{"EmptyObject", "{}", kNone},
        PrefsRow{"OnlyDisplay", R"({"display":"0:0:"})", DisplayPreferences{"0:0:", std::nullopt}},
        PrefsRow{"OtherKeys", R"({"version":2,"notesDisplay":"a","extra":{"display":5}})",
                 DisplayPreferences{std::nullopt, "a"}},
        PrefsRow{"SameIds", R"({"display":"a","notesDisplay":"a"})", DisplayPreferences{"a", "a"}},
        PrefsRow{"Array", R"(["a",null])", DisplayPreferences{"a", std::nullopt}},
        PrefsRow{"ArrayOfNulls", "[null,null]", kNone},
        PrefsRow{"Unicode",
                 "{\"display\":\"0:0:\xC3\xA9"
                 "cran\"}",
                 DisplayPreferences{"0:0:\xC3\xA9"
                                    "cran",
                                    std::nullopt}},
        // Refused.
        PrefsRow{"EmptyFile", "", std::nullopt, "EOF while parsing a value"},
        PrefsRow{"EmptyArray", "[]", std::nullopt,
                 "invalid length 0, expected struct DisplayPreferences with 2 elements"},
        PrefsRow{"ArrayOfOne", R"(["a"])", std::nullopt,
                 "invalid length 1, expected struct DisplayPreferences with 2 elements"},
        PrefsRow{"ArrayOfThree", R"(["a","b","c"])", std::nullopt,
                 "invalid length 3, expected struct DisplayPreferences with 2 elements"},
        PrefsRow{"NumberId", R"({"display":1})", std::nullopt,
                 "invalid type: integer `1`, expected a string"},
        PrefsRow{"RepeatedDisplay", R"({"display":"a","notesDisplay":"b","display":"a"})",
                 std::nullopt, "duplicate field `display`"},
        PrefsRow{"CutShort", R"({"display":"0:0:DP)", std::nullopt,
                 "invalid string: missing closing quote"},
        PrefsRow{"TrailingText", R"({"display":"a"}x)", std::nullopt, "trailing characters"},
        PrefsRow{"InvalidUtf8", "{\"display\":\"\xC3\"}", std::nullopt,
                 "invalid string: ill-formed UTF-8 byte"}),
    row_name<DisplayPreferences>);

}  // namespace
}  // namespace velto::presentation
