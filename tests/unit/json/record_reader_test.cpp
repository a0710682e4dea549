// The strict record readers, through small records declared here the way the
// program declares its own.
#include "platform/json/record_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "tests/support/case_name.h"

namespace velto::platform::test {

// One member of type T, to test each member type alone.
template <class T>
struct One {
  T value{};
};
template <class T>
constexpr JsonField<One<T>> kOneFields[] = {json_required<&One<T>::value>("value")};
template <class T>
constexpr JsonRecord<One<T>> json_record(std::type_identity<One<T>>) {
  return {"struct One", kOneFields<T>};
}

struct Inner {
  std::string name;
  std::int32_t size = 0;
};
constexpr JsonField<Inner> kInnerFields[] = {
    json_required<&Inner::name>("name"),
    json_required<&Inner::size>("size"),
};
constexpr JsonRecord<Inner> json_record(std::type_identity<Inner>) {
  return {"struct Inner", kInnerFields};
}

struct Sample {
  std::string name;
  std::int64_t count = 0;
  Inner inner;
  std::optional<std::string> note = "unset";
  nlohmann::json data;
};
constexpr JsonField<Sample> kSampleFields[] = {
    json_required<&Sample::name>("name"),   json_required<&Sample::count>("count"),
    json_required<&Sample::inner>("inner"), json_optional<&Sample::note>("note"),
    json_optional<&Sample::data>("data"),
};
constexpr JsonRecord<Sample> json_record(std::type_identity<Sample>) {
  return {"struct Sample", kSampleFields};
}

struct Circle {
  double radius = 0;
};
struct Label {
  std::string text;
  nlohmann::json style;
};
struct Blank {};
using Shape = std::variant<Circle, Label, Blank>;
constexpr JsonField<Circle> kCircleFields[] = {json_required<&Circle::radius>("radius")};
constexpr JsonRecord<Circle> json_record(std::type_identity<Circle>) {
  return {"struct variant Shape::Circle", kCircleFields};
}
constexpr JsonField<Label> kLabelFields[] = {
    json_required<&Label::text>("text"),
    json_required<&Label::style>("style"),
};
constexpr JsonRecord<Label> json_record(std::type_identity<Label>) {
  return {"struct variant Shape::Label", kLabelFields};
}
constexpr JsonCase<Shape> kShapeCases[] = {
    json_case<Circle, Shape>("circle"),
    json_case<Label, Shape>("label"),
    json_case<Blank, Shape>("blank"),
};
constexpr JsonTaggedUnion<Shape> json_tagged_union(std::type_identity<Shape>) {
  return {"internally tagged enum Shape", "kind", "variant identifier", kShapeCases};
}

namespace {

std::string outcome_error(const auto& result) {
  return result ? "" : result.error();
}

// --- the document around the value ------------------------------------------

struct TextCase {
  std::string text;
  std::string error;  // empty: accepted with value "x"
};

class DocumentTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(DocumentTest, ReadsOnlyStrictJsonText) {
  const TextCase& test = GetParam();
  auto result = read_json_text<One<std::string>>(test.text);
  if (test.error.empty()) {
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->value, "x");
  } else {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), test.error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, DocumentTest,
    ::testing::Values(
        TextCase{R"({"value":"x"})", ""}, TextCase{" \t\r\n{\"value\" : \"x\"}\n\r\t ", ""},
        TextCase{R"({"v\u0061lue":"\u0078"})", ""},  // escapes decoded in names and values
        TextCase{R"(["x"])", ""}, TextCase{R"({"value":"x"}x)", "trailing characters"},
        TextCase{R"({"value":"x"}{})", "trailing characters"},
        TextCase{R"({"value":"x"} 1)", "trailing characters"},
        TextCase{std::string("{\"value\":\"x\"}\0", 14), "trailing characters"},
        TextCase{std::string("{\"value\":\"x\"} \0{", 16), "trailing characters"},
        TextCase{std::string("{\"value\":\"x\0\"}", 14),
                 "invalid string: control character U+0000 (NUL) must be escaped to \\u0000"},
        TextCase{std::string("{\"value\"\0:\"x\"}", 14), "EOF while parsing a value"},
        TextCase{"\xEF\xBB\xBF{\"value\":\"x\"}", "expected value"},
        TextCase{"\f{\"value\":\"x\"}", "invalid literal"},
        TextCase{"{\"value\":\"x\"}\v", "trailing characters"},
        TextCase{"", "EOF while parsing a value"}, TextCase{"   ", "EOF while parsing a value"},
        TextCase{R"({"value":"x")", "EOF while parsing a value"},
        TextCase{"{\"value\":\"\xFF\"}", "invalid string: ill-formed UTF-8 byte"},
        TextCase{"{\"value\":\"\xC0\xAF\"}", "invalid string: ill-formed UTF-8 byte"},
        TextCase{"{\"value\":\"\xED\xA0\x80\"}", "invalid string: ill-formed UTF-8 byte"},
        TextCase{"{\"value\":\"a\nb\"}",
                 "invalid string: control character U+000A (LF) must be escaped to \\u000A or "
                 "\\n"},
        TextCase{R"({"value":"\ud800"})",
                 "invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF"},
        TextCase{R"({"value":"x",})", "unexpected '}'; expected string literal"},
        TextCase{R"({"value":'x'})", "invalid literal"},
        TextCase{R"(/**/{"value":"x"})", "invalid literal"},
        TextCase{R"({"value":"x"}//)", "trailing characters"},
        TextCase{R"("x")", "invalid type: string \"x\", expected struct One"},
        TextCase{R"(null)", "invalid type: null, expected struct One"}),
    [](const auto& info) {
      const TextCase& c = info.param;
      return test_support::case_name(info.index, c.error.empty() ? "reads " + c.text : c.error);
    });

TEST(DocumentTest, KeepsMultiByteUtf8) {
  auto result =
      read_json_text<One<std::string>>("{\"value\":\"Bildschirm \xC3\xBC \xF0\x9F\x96\xA5\"}");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->value, "Bildschirm \xC3\xBC \xF0\x9F\x96\xA5");
  auto escaped = read_json_text<One<std::string>>(R"({"value":"\u00fc\ud83d\udda5\"\\\/"})");
  ASSERT_TRUE(escaped) << escaped.error();
  EXPECT_EQ(escaped->value, "\xC3\xBC\xF0\x9F\x96\xA5\"\\/");
}

// --- integers -----------------------------------------------------------------

template <class T>
std::string read_integer(const std::string& number, T& out) {
  auto result = read_json_text<One<T>>("{\"value\":" + number + "}");
  if (result) out = result->value;
  return outcome_error(result);
}

TEST(IntegerTest, TakesExactlyTheTypesRange) {
  std::int64_t i64 = 0;
  EXPECT_EQ(read_integer("9223372036854775807", i64), "");
  EXPECT_EQ(i64, INT64_MAX);
  EXPECT_EQ(read_integer("-9223372036854775808", i64), "");
  EXPECT_EQ(i64, INT64_MIN);
  EXPECT_EQ(read_integer("-0", i64), "");
  EXPECT_EQ(i64, 0);
  EXPECT_EQ(read_integer("9223372036854775808", i64),
            "invalid value: integer `9223372036854775808`, expected i64");
  EXPECT_EQ(read_integer("-9223372036854775809", i64),
            "invalid value: integer out of range, expected i64");
  EXPECT_EQ(read_integer("100000000000000000000", i64),
            "invalid value: integer out of range, expected i64");

  std::uint64_t u64 = 0;
  EXPECT_EQ(read_integer("18446744073709551615", u64), "");
  EXPECT_EQ(u64, UINT64_MAX);
  EXPECT_EQ(read_integer("18446744073709551616", u64),
            "invalid value: integer out of range, expected u64");
  EXPECT_EQ(read_integer("-1", u64), "invalid value: integer `-1`, expected u64");

  std::int8_t i8 = 0;
  EXPECT_EQ(read_integer("-128", i8), "");
  EXPECT_EQ(i8, -128);
  EXPECT_EQ(read_integer("128", i8), "invalid value: integer `128`, expected i8");
  std::uint32_t u32 = 0;
  EXPECT_EQ(read_integer("4294967295", u32), "");
  EXPECT_EQ(u32, 4294967295u);
  EXPECT_EQ(read_integer("4294967296", u32), "invalid value: integer `4294967296`, expected u32");
  std::int32_t i32 = 0;
  EXPECT_EQ(read_integer("-2147483649", i32), "invalid value: integer `-2147483649`, expected i32");
}

TEST(IntegerTest, RefusesEveryOtherForm) {
  std::int64_t out = 7;
  for (auto [text, error] : std::initializer_list<std::pair<const char*, const char*>>{
           {"1.5", "invalid type: floating point `1.5`, expected i64"},
           {"1e3", "invalid type: floating point `1000`, expected i64"},
           {"1E0", "invalid type: floating point `1`, expected i64"},
           {"1.0", "invalid type: floating point `1`, expected i64"},
           {"-0.0", "invalid type: floating point `-0`, expected i64"},
           {"\"5\"", "invalid type: string \"5\", expected i64"},
           {"true", "invalid type: boolean `true`, expected i64"},
           {"null", "invalid type: null, expected i64"},
           {"[]", "invalid type: sequence, expected i64"},
           {"{}", "invalid type: map, expected i64"},
           {"01", "unexpected number literal; expected '}'"},
           {"+1", "invalid literal"},
           {"1e400", "number out of range"},
       }) {
    EXPECT_EQ(read_integer(text, out), error) << text;
  }
  EXPECT_EQ(out, 7) << "a refused value must not be stored";
}

TEST(FloatTest, TakesAnyNumber) {
  for (auto [text, expected] : std::initializer_list<std::pair<const char*, double>>{
           {"1", 1.0},
           {"-2.5", -2.5},
           {"1e3", 1000.0},
           {"-0", 0.0},
           {"18446744073709551615", 18446744073709551615.0},
           {"18446744073709551616", 18446744073709551616.0},
           {"1E-2", 0.01}}) {
    auto result = read_json_text<One<double>>(std::string("[") + text + "]");
    ASSERT_TRUE(result) << text << ": " << result.error();
    EXPECT_EQ(result->value, expected) << text;
  }
  EXPECT_EQ(outcome_error(read_json_text<One<double>>(R"(["1"])")),
            "invalid type: string \"1\", expected f64");
  EXPECT_EQ(outcome_error(read_json_text<One<double>>(R"([null])")),
            "invalid type: null, expected f64");
  EXPECT_EQ(outcome_error(read_json_text<One<double>>(R"([1e999])")), "number out of range");
}

TEST(ScalarTest, StringsAndBooleansAreNotCoerced) {
  EXPECT_EQ(outcome_error(read_json_text<One<std::string>>(R"({"value":5})")),
            "invalid type: integer `5`, expected a string");
  EXPECT_EQ(outcome_error(read_json_text<One<std::string>>(R"({"value":null})")),
            "invalid type: null, expected a string");
  EXPECT_EQ(outcome_error(read_json_text<One<bool>>(R"({"value":1})")),
            "invalid type: integer `1`, expected a boolean");
  auto flag = read_json_text<One<bool>>(R"({"value":false})");
  ASSERT_TRUE(flag);
  EXPECT_FALSE(flag->value);
}

// --- records ------------------------------------------------------------------

TEST(RecordTest, ReadsObjectMembersInAnyOrderAndSkipsUnknownOnes) {
  auto result = read_json_text<Sample>(R"({
      "skipped": {"name": 1, "deep": [[[{"count": "x"}]]], "name": 2},
      "inner": {"size": -3, "name": "in", "other": null},
      "count": 42, "also": [1, 2, 3], "name": "sample", "skipped": "again"})");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->name, "sample");
  EXPECT_EQ(result->count, 42);
  EXPECT_EQ(result->inner.name, "in");
  EXPECT_EQ(result->inner.size, -3);
  EXPECT_EQ(result->note, "unset") << "a missing optional member keeps the default";
  EXPECT_TRUE(result->data.is_null());
}

TEST(RecordTest, OptionalMembersTakeNullAndValues) {
  auto with_null = read_json_text<Sample>(
      R"({"name":"a","count":1,"inner":["i",2],"note":null,"data":{"b":[1,2.5,"c"],"a":null}})");
  ASSERT_TRUE(with_null) << with_null.error();
  EXPECT_EQ(with_null->note, std::nullopt);
  EXPECT_EQ(with_null->data, nlohmann::json::parse(R"({"a":null,"b":[1,2.5,"c"]})"));
  EXPECT_TRUE(with_null->data["b"][0].is_number_integer());
  EXPECT_TRUE(with_null->data["b"][1].is_number_float());
  auto with_text = read_json_text<Sample>(R"({"name":"a","count":1,"inner":["i",2],"note":"n"})");
  ASSERT_TRUE(with_text) << with_text.error();
  EXPECT_EQ(with_text->note, "n");
}

TEST(RecordTest, ReadsThePositionalFormInTableOrder) {
  auto result = read_json_text<Sample>(R"(["s", 9, {"name":"n","size":1}, null, [true]])");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->name, "s");
  EXPECT_EQ(result->count, 9);
  EXPECT_EQ(result->inner.name, "n");
  EXPECT_EQ(result->note, std::nullopt);
  EXPECT_EQ(result->data, nlohmann::json::parse("[true]"));
}

struct RecordCase {
  const char* name;
  std::string text;
  std::string error;
};

class RecordErrorTest : public ::testing::TestWithParam<RecordCase> {};

TEST_P(RecordErrorTest, RefusesTheDocument) {
  auto result = read_json_text<Sample>(GetParam().text);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Records, RecordErrorTest,
    ::testing::Values(
        RecordCase{"MissingRequired", R"({"name":"a","inner":["i",1]})", "missing field `count`"},
        RecordCase{"MissingInNested", R"({"name":"a","count":1,"inner":{"name":"i"}})",
                   "missing field `size`"},
        RecordCase{"RepeatedSameValue", R"({"name":"a","count":1,"count":1,"inner":["i",1]})",
                   "duplicate field `count`"},
        RecordCase{"RepeatedOptional",
                   R"({"name":"a","count":1,"inner":["i",1],"note":null,)"
                   R"("note":null})",
                   "duplicate field `note`"},
        RecordCase{"RepeatedThroughEscape", R"({"name":"a","n\u0061me":"a","count":1})",
                   "duplicate field `name`"},
        RecordCase{"RepeatedInNested",
                   R"({"name":"a","count":1,"inner":{"name":"i","size":1,)"
                   R"("name":"i"}})",
                   "duplicate field `name`"},
        RecordCase{"WrongNestedType", R"({"name":"a","count":1,"inner":"i"})",
                   "invalid type: string \"i\", expected struct Inner"},
        RecordCase{"WrongOptionalType", R"({"name":"a","count":1,"inner":["i",1],"note":7})",
                   "invalid type: integer `7`, expected a string"},
        RecordCase{"FractionInNested", R"({"name":"a","count":1,"inner":["i",1.5]})",
                   "invalid type: floating point `1.5`, expected i32"},
        RecordCase{"ArrayTooShort", R"(["a",1,["i",1],null])",
                   "invalid length 4, expected struct Sample with 5 elements"},
        RecordCase{"ArrayTooLong", R"(["a",1,["i",1],null,null,null])",
                   "invalid length 6, expected struct Sample with 5 elements"},
        RecordCase{"EmptyArray", "[]", "invalid length 0, expected struct Sample with 5 elements"},
        RecordCase{"NestedArrayLength", R"(["a",1,["i"],null,null])",
                   "invalid length 1, expected struct Inner with 2 elements"},
        RecordCase{"EmptyObject", "{}", "missing field `name`"},
        RecordCase{"NotARecord", "42", "invalid type: integer `42`, expected struct Sample"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RecordTest, SingleElementLengthMessageIsSingular) {
  EXPECT_EQ(outcome_error(read_json_text<One<std::string>>(R"([])")),
            "invalid length 0, expected struct One with 1 element");
  EXPECT_EQ(outcome_error(read_json_text<One<std::string>>(R"(["x","y"])")),
            "invalid length 2, expected struct One with 1 element");
}

// --- values kept as JSON --------------------------------------------------------

TEST(ValueTest, KeepsAnyValueWithItsNumberForms) {
  auto result = read_json_text<One<nlohmann::json>>(
      R"({"value":{"z":[1,-1,18446744073709551615,1.0,1e3,"s",true,null,{}],"a":{"b":[]}}})");
  ASSERT_TRUE(result) << result.error();
  const nlohmann::json& value = result->value;
  EXPECT_EQ(value.dump(),
            R"({"a":{"b":[]},"z":[1,-1,18446744073709551615,1.0,1000.0,"s",true,null,{}]})");
  EXPECT_TRUE(value["z"][2].is_number_unsigned());
  EXPECT_TRUE(value["z"][3].is_number_float());
}

TEST(ValueTest, RepeatedKeysInsideAValueKeepTheLast) {
  auto result = read_json_text<One<nlohmann::json>>(R"({"value":{"k":1,"k":2}})");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->value, nlohmann::json::parse(R"({"k":2})"));
}

TEST(ValueTest, NestingIsBounded) {
  auto nested = [](std::size_t depth) {
    return "{\"value\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  auto deepest = read_json_text<One<nlohmann::json>>(nested(kJsonMaxDepth));
  ASSERT_TRUE(deepest) << deepest.error();
  EXPECT_EQ(outcome_error(read_json_text<One<nlohmann::json>>(nested(kJsonMaxDepth + 1))),
            "recursion limit exceeded");
  // Skipped members are bounded the same way, and a huge depth is no crash.
  EXPECT_EQ(outcome_error(read_json_text<One<std::string>>(
                "{\"value\":\"x\",\"other\":" + std::string(100000, '[') + "}")),
            "recursion limit exceeded");
}

// --- tagged unions ----------------------------------------------------------------

struct ShapeCase {
  const char* name;
  std::string text;
  std::string error;  // empty: accepted
  Shape expected = Blank{};
};

bool same_shape(const Shape& a, const Shape& b) {
  if (a.index() != b.index()) return false;
  if (auto* circle = std::get_if<Circle>(&a)) return circle->radius == std::get<Circle>(b).radius;
  if (auto* label = std::get_if<Label>(&a)) {
    return label->text == std::get<Label>(b).text && label->style == std::get<Label>(b).style;
  }
  return true;
}

class TaggedUnionTest : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(TaggedUnionTest, Reads) {
  const ShapeCase& test = GetParam();
  auto result = read_json_text<Shape>(test.text);
  if (test.error.empty()) {
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(same_shape(*result, test.expected));
  } else {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), test.error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, TaggedUnionTest,
    ::testing::Values(
        ShapeCase{"TagFirst", R"({"kind":"circle","radius":2})", "", Circle{2}},
        ShapeCase{"TagLast", R"({"radius":2.5,"kind":"circle"})", "", Circle{2.5}},
        ShapeCase{"UnitIgnoresContent", R"({"kind":"blank","radius":"x","radius":1})", "", Blank{}},
        ShapeCase{"ValueContent", R"({"style":{"b":1},"kind":"label","text":"t"})", "",
                  Label{"t", {{"b", 1}}}},
        ShapeCase{"ArrayForm", R"(["label","t",null])", "", Label{"t", nullptr}},
        ShapeCase{"ArrayUnit", R"(["blank"])", "", Blank{}},
        ShapeCase{"MissingTag", R"({"radius":1})", "missing field `kind`"},
        ShapeCase{"EmptyObject", "{}", "missing field `kind`"},
        ShapeCase{"EmptyArray", "[]", "missing field `kind`"},
        ShapeCase{"RepeatedTag", R"({"kind":"circle","radius":1,"kind":"circle"})",
                  "duplicate field `kind`"},
        ShapeCase{"UnknownTag", R"({"kind":"Circle"})",
                  "unknown variant `Circle`, expected one of `circle`, `label`, `blank`"},
        ShapeCase{"TagNotString", R"({"kind":1})",
                  "invalid type: integer `1`, expected variant identifier"},
        ShapeCase{"ArrayTagNotString", R"([null])",
                  "invalid type: null, expected variant identifier"},
        ShapeCase{"NotContainer", R"("circle")",
                  "invalid type: string \"circle\", expected internally tagged enum Shape"},
        ShapeCase{"MissingContent", R"({"kind":"circle"})", "missing field `radius`"},
        ShapeCase{"WrongContent", R"({"kind":"circle","radius":"1"})",
                  "invalid type: string \"1\", expected f64"},
        ShapeCase{"RepeatedContent", R"({"kind":"circle","radius":1,"radius":1})",
                  "duplicate field `radius`"},
        ShapeCase{"ArrayShort", R"(["circle"])",
                  "invalid length 0, expected struct variant Shape::Circle with 1 element"},
        ShapeCase{"ArrayLong", R"(["circle",1,2])",
                  "invalid length 2, expected struct variant Shape::Circle with 1 element"},
        ShapeCase{"ArrayUnitWithContent", R"(["blank",1])",
                  "invalid length 1, expected 0 elements"},
        ShapeCase{"TrailingText", R"({"kind":"blank"} x)", "trailing characters"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TaggedUnionTest, TagReaderNamesTheAlternative) {
  auto tokens = tokenize_json(R"("label")");
  ASSERT_TRUE(tokens);
  auto index = read_json_tag(tokens->front(), json_tagged_union(std::type_identity<Shape>{}));
  ASSERT_TRUE(index) << index.error();
  EXPECT_EQ(*index, 1u);
}

// --- parsed values as input ---------------------------------------------------------

TEST(ParsedValueTest, FollowsTheSameRulesAsText) {
  using nlohmann::json;
  auto sample = read_json_value<Sample>(
      json{{"name", "v"}, {"count", 3}, {"inner", json::array({"i", 4})}, {"data", {1, 2}}});
  ASSERT_TRUE(sample) << sample.error();
  EXPECT_EQ(sample->count, 3);
  EXPECT_EQ(sample->inner.size, 4);
  EXPECT_EQ(sample->data, json({1, 2}));

  EXPECT_EQ(outcome_error(read_json_value<One<std::int64_t>>(json{{"value", 1.0}})),
            "invalid type: floating point `1`, expected i64");
  EXPECT_EQ(outcome_error(read_json_value<One<std::int64_t>>(
                json{{"value", std::numeric_limits<std::uint64_t>::max()}})),
            "invalid value: integer `18446744073709551615`, expected i64");
  auto unsigned_value = read_json_value<One<std::uint64_t>>(json{{"value", 5u}});
  ASSERT_TRUE(unsigned_value);
  EXPECT_EQ(unsigned_value->value, 5u);
  EXPECT_EQ(outcome_error(read_json_value<Shape>(json::array({"circle"}))),
            "invalid length 0, expected struct variant Shape::Circle with 1 element");
}

TEST(ParsedValueTest, NestingIsBounded) {
  nlohmann::json deep = nlohmann::json::array();
  for (int i = 0; i < 1000; ++i) deep = nlohmann::json::array({std::move(deep)});
  EXPECT_EQ(outcome_error(read_json_value<One<nlohmann::json>>({{"value", deep}})),
            "recursion limit exceeded");
}

}  // namespace
}  // namespace velto::platform::test
