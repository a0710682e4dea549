// The application/x-www-form-urlencoded codec: decoding and encoding tables.
#include "platform/url/form_urlencoded.h"

#include <gtest/gtest.h>

namespace velto::platform {
namespace {

TEST(FormUrlencoded, Decodes) {
  struct Case {
    std::string_view query;
    std::vector<QueryPair> pairs;
  };
  const Case cases[] = {
      {"", {}},
      {"&&&", {}},
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"a=1&&b=2&", {{"a", "1"}, {"b", "2"}}},
      {"flag", {{"flag", ""}}},
      {"=value", {{"", "value"}}},
      {"=", {{"", ""}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"a+b=c+d", {{"a b", "c d"}}},
      {"a%2Bb=%2b", {{"a+b", "+"}}},
      {"k=%20%3D%26", {{"k", " =&"}}},
      {"k=%", {{"k", "%"}}},
      {"k=%4", {{"k", "%4"}}},
      {"k=%zz%4g", {{"k", "%zz%4g"}}},
      {"k=100%25", {{"k", "100%"}}},
      {"k=%C3%A9", {{"k", "\xC3\xA9"}}},
      {"k=\xC3\xA9", {{"k", "\xC3\xA9"}}},
      // Invalid UTF-8 after decoding becomes U+FFFD, one per maximal subpart.
      {"k=%FF", {{"k", "\xEF\xBF\xBD"}}},
      {"k=%C3", {{"k", "\xEF\xBF\xBD"}}},
      {"k=%E2%82x", {{"k", "\xEF\xBF\xBDx"}}},
      {"k=%ED%A0%80", {{"k", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}}},
      {"%FF=1", {{"\xEF\xBF\xBD", "1"}}},
      {"a=1&a=2", {{"a", "1"}, {"a", "2"}}},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(parse_query_pairs(test.query), test.pairs) << test.query;
  }
}

TEST(FormUrlencoded, Encodes) {
  struct Case {
    std::vector<QueryPair> pairs;
    std::string_view text;
  };
  const Case cases[] = {
      {{}, ""},
      {{{"", ""}}, "="},
      {{{"a", "1"}, {"b", ""}}, "a=1&b="},
      {{{"AZaz09", "*-._"}}, "AZaz09=*-._"},
      {{{"k", "a b"}}, "k=a+b"},
      {{{"k", "+&=%~!'()/?#"}}, "k=%2B%26%3D%25%7E%21%27%28%29%2F%3F%23"},
      {{{"k", "\xC3\xA9\x01\x7F"}}, "k=%C3%A9%01%7F"},
      {{{"a b", "c"}}, "a+b=c"},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(serialize_query_pairs(test.pairs), test.text) << test.text;
  }
}

TEST(FormUrlencoded, EncodingThenDecodingGivesThePairsBack) {
  const std::vector<QueryPair> pairs = {
      {"url", "https://h.example/p?q=1&r=a b#f"}, {"", "="}, {"\xE2\x82\xAC", "+%"}};
  EXPECT_EQ(parse_query_pairs(serialize_query_pairs(pairs)), pairs);
}

}  // namespace
}  // namespace velto::platform
