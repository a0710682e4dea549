// Well-formed UTF-8 and the U+FFFD replacement of ill-formed parts.
#include "platform/base/utf8.h"

#include <gtest/gtest.h>

namespace velto::platform {
namespace {

TEST(Utf8, ValidityAndReplacement) {
  struct Case {
    std::string_view input;
    bool valid;
    std::string_view lossy;
  } cases[] = {
      {"plain", true, "plain"},
      {"caf\xC3\xA9 \xE2\x80\xA6 \xF0\x9F\x98\x80", true,
       "caf\xC3\xA9 \xE2\x80\xA6 \xF0\x9F\x98\x80"},
      {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"a\xE2\x80", false, "a\xEF\xBF\xBD"},  // cut short: one replacement for the maximal part
      {"\xE2\x80x", false, "\xEF\xBF\xBDx"},
      {"\xFF", false, "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.input), c.valid) << c.input;
    EXPECT_EQ(utf8_lossy(c.input), c.lossy) << c.input;
  }
}

TEST(Utf8, DecodeAdvancesOnlyOverWellFormedSequences) {
  std::string_view text = "\xC3\xA9\xF0\x9F\x98\x80\xC3";
  std::size_t pos = 0;
  EXPECT_EQ(decode_utf8(text, pos), char32_t{0xE9});
  EXPECT_EQ(decode_utf8(text, pos), char32_t{0x1F600});
  EXPECT_EQ(pos, 6u);
  EXPECT_EQ(decode_utf8(text, pos), std::nullopt);
  EXPECT_EQ(pos, 6u);
}

}  // namespace
}  // namespace velto::platform
