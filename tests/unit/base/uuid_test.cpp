// UUID text forms, formatting, random version-4 generation and the random
// source under it.
#include "platform/base/uuid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <span>
#include <vector>

#include "platform/base/random.h"

namespace velto::platform {
namespace {

constexpr std::string_view kCanonical = "01234567-89ab-cdef-0123-456789abcdef";

TEST(Uuid, ParsesTheFourFormsInEitherCase) {
  const char* accepted[] = {
      "0123456789abcdef0123456789abcdef",
      "0123456789ABCDEF0123456789ABCDEF",
      "01234567-89ab-cdef-0123-456789abcdef",
      "01234567-89AB-CDEF-0123-456789ABCDEF",
      "{01234567-89ab-cdef-0123-456789abcdef}",
      "{01234567-89AB-cdef-0123-456789abcdef}",
      "urn:uuid:01234567-89ab-cdef-0123-456789abcdef",
      "URN:UUID:01234567-89AB-CDEF-0123-456789ABCDEF",
  };
  for (const char* text : accepted) {
    auto uuid = parse_uuid(text);
    ASSERT_TRUE(uuid.has_value()) << text;
    EXPECT_EQ(format_uuid(*uuid), kCanonical) << text;
  }
}

TEST(Uuid, RefusesEverythingElse) {
  const char* refused[] = {
      "",
      "0123456789abcdef0123456789abcde",       // 31 digits
      "0123456789abcdef0123456789abcdef0",     // 33 digits
      "0123456789abcdef0123456789abcdeg",      // not hex
      "0123456-789ab-cdef-0123-456789abcdef",  // hyphen misplaced
      "01234567-89ab-cdef-0123-456789abcde-",
      "01234567_89ab_cdef_0123_456789abcdef",
      "{01234567-89ab-cdef-0123-456789abcdef",
      "(01234567-89ab-cdef-0123-456789abcdef)",
      "{0123456789abcdef0123456789abcdef}",  // braces need the hyphenated form
      "urn:uuid:0123456789abcdef0123456789abcdef",
      "urn:uuid:{01234567-89ab-cdef-0123-456789abcdef}",
      "uuid:01234567-89ab-cdef-0123-456789abcdef",
      " 01234567-89ab-cdef-0123-456789abcdef",
      "+1234567-89ab-cdef-0123-456789abcdef",
  };
  for (const char* text : refused) {
    EXPECT_FALSE(parse_uuid(text).has_value()) << text;
  }
}

TEST(Uuid, AcceptsAnyVersionAndVariant) {
  EXPECT_TRUE(parse_uuid("00000000-0000-0000-0000-000000000000").has_value());
  EXPECT_TRUE(parse_uuid("ffffffff-ffff-ffff-ffff-ffffffffffff").has_value());
}

TEST(Uuid, NewV4IsRandomWithVersionAndVariantBits) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const Uuid uuid = new_uuid_v4();
    EXPECT_EQ(uuid.bytes[6] >> 4, 4);
    EXPECT_EQ(uuid.bytes[8] & 0xC0, 0x80);
    const std::string text = format_uuid(uuid);
    ASSERT_EQ(text.size(), 36u);
    EXPECT_EQ(text[14], '4');
    auto back = parse_uuid(text);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, uuid);
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 64u);
}

// One getrandom call gives at most 32 MiB - 1 bytes: a larger buffer needs
// the loop to fill its tail too.
TEST(RandomBytes, FillsABufferLargerThanOneCallGives) {
  std::vector<std::uint8_t> buffer((40u << 20) + 7, 0);
  ASSERT_TRUE(random_bytes(buffer).has_value());
  const auto tail = std::span(buffer).last(4096);
  EXPECT_FALSE(std::ranges::all_of(tail, [](std::uint8_t b) { return b == 0; }));
  EXPECT_TRUE(random_bytes(std::span<std::uint8_t>()).has_value());
}

}  // namespace
}  // namespace velto::platform
