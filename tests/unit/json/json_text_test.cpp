// The passes over JSON text made before parsing: lone surrogate escapes read
// as U+FFFD (and nothing else touched), and the nesting depth.
#include "platform/json/json_text.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace velto::platform {
namespace {

TEST(LoneSurrogateEscapes, OnlyLoneOnesBecomeTheReplacementCharacter) {
  struct Case {
    std::string text;
    std::string expected;
    std::size_t replaced;
  };
  const Case cases[] = {
      {R"("\ud800x")", R"("\ufffdx")", 1},
      {R"("x\uDBFFy")", R"("x\ufffdy")", 1},
      {R"("x\ud800")", R"("x\ufffd")", 1},
      {R"("\ud800\ud800")", R"("\ufffd\ufffd")", 2},
      {R"("\udc00")", R"("\ufffd")", 1},
      {R"("\ude00\ud83d")", R"("\ufffd\ufffd")", 2},
      {R"("\ud83d\ude00")", R"("\ud83d\ude00")", 0},
      {R"("\uD83D\uDE00")", R"("\uD83D\uDE00")", 0},
      {R"("\ud800\ud83d\ude00")", R"("\ufffd\ud83d\ude00")", 1},
      {R"("\ud83d\ude00\ude00")", R"("\ud83d\ude00\ufffd")", 1},
      // A high one followed by another escape, or by a low one not escaped.
      {R"("\ud800\n")", R"("\ufffd\n")", 1},
      {R"("\ud800\u0041")", R"("\ufffd\u0041")", 1},
      // An escaped backslash followed by "u" is text; one more backslash
      // makes it an escape again.
      {R"("\\ud800")", R"("\\ud800")", 0},
      {R"("\\\ud800")", R"("\\\ufffd")", 1},
      {R"("\\\\ud800")", R"("\\\\ud800")", 0},
      {R"("\"\ud800")", R"("\"\ufffd")", 1},
      {R"({"k\udc00":["\ud800",1]})", R"({"k\ufffd":["\ufffd",1]})", 2},
      // Not escapes of a surrogate, or cut short: left for the parser.
      {R"("\ud7ff\ue000\u0000")", R"("\ud7ff\ue000\u0000")", 0},
      {R"("\ud8")", R"("\ud8")", 0},
      {R"("\ud80g")", R"("\ud80g")", 0},
      {R"("\ud800\ud")", R"("\ufffd\ud")", 1},
      {"\"\\", "\"\\", 0},
      {"", "", 0},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(replace_lone_surrogate_escapes(text), c.replaced) << c.text;
    EXPECT_EQ(text, c.expected) << c.text;
  }
}

TEST(LoneSurrogateEscapes, MendedTextParsesAndValidPairsKeepTheirCharacter) {
  std::string text = R"(["a\ud800b","\ud83d\ude00","\\ud800"])";
  ASSERT_FALSE(nlohmann::json::accept(text));
  replace_lone_surrogate_escapes(text);
  EXPECT_EQ(nlohmann::json::parse(text), nlohmann::json::array({"a\xEF\xBF\xBD"
                                                                "b",
                                                                "\xF0\x9F\x98\x80", "\\ud800"}));
  // Bytes that are not UTF-8 are not the pass's business: the parser still
  // refuses them, also a surrogate written out as (CESU-8) bytes.
  for (std::string bytes : {std::string("[\"\xFF\"]"), std::string("[\"\xED\xA0\x80\"]"),
                            std::string("[\"\xC0\xAF\"]")}) {
    EXPECT_EQ(replace_lone_surrogate_escapes(bytes), 0u);
    EXPECT_FALSE(nlohmann::json::accept(bytes));
  }
}

TEST(JsonNestingDepth, CountsContainersOutsideStrings) {
  struct Case {
    std::string text;
    std::size_t depth;
  };
  const Case cases[] = {
      {"1", 0},
      {R"("[{[{")", 0},
      {"[]", 1},
      {R"({"a":[{"b":[]}],"c":{}})", 4},
      {R"([[[]],[[[]]]])", 4},
      {R"(["\"[[[",[]])", 2},
      {R"(["\\",[[]]])", 3},
      {R"(["\\\"[[",[]])", 2},
      {R"({"\\":{"\"":[]}})", 3},
      {"]]][[", 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json_nesting_depth(c.text, 100), c.depth) << c.text;
  }
  // The bound is a stop: the count ends one past it, however deep the text.
  EXPECT_EQ(json_nesting_depth(std::string(128, '[') + std::string(128, ']'), 128), 128u);
  EXPECT_EQ(json_nesting_depth(std::string(129, '[') + std::string(129, ']'), 128), 129u);
  EXPECT_EQ(json_nesting_depth(std::string(1000000, '['), 128), 129u);
}

}  // namespace
}  // namespace velto::platform
