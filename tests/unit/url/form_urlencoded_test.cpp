// The application/x-www-form-urlencoded codec (decoding and encoding tables)
// and the query map built on it.
#include "platform/url/form_urlencoded.h"

#include <gtest/gtest.h>

#include "platform/url/query_map.h"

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

TEST(QueryMap, KeepsEachNameOnceInFirstPlaceWithItsLastValue) {
  const QueryMap map(std::optional<std::string_view>("a=1&b=2&a=3&c=4&b=5&%61=6"));
  EXPECT_EQ(map.pairs(), (std::vector<QueryPair>{{"a", "6"}, {"b", "5"}, {"c", "4"}}));
  ASSERT_TRUE(map.find("c"));
  EXPECT_EQ(*map.find("c"), "4");
  EXPECT_EQ(map.find("d"), nullptr);
  EXPECT_TRUE(QueryMap(std::nullopt).pairs().empty());
}

TEST(QueryMap, SetReplacesInPlaceAndRemoveKeepsTheOrderOfTheRest) {
  QueryMap map(std::optional<std::string_view>("x=1&y=2&z=3"));
  map.set("y", "two");
  map.set("w", "new");
  EXPECT_EQ(map.pairs(),
            (std::vector<QueryPair>{{"x", "1"}, {"y", "two"}, {"z", "3"}, {"w", "new"}}));
  map.remove("x");
  map.remove("absent");
  EXPECT_EQ(map.pairs(), (std::vector<QueryPair>{{"y", "two"}, {"z", "3"}, {"w", "new"}}));
  // The index follows the shifted pairs.
  map.set("z", "three");
  map.set("x", "back");
  EXPECT_EQ(*map.find("w"), "new");
  EXPECT_EQ(map.pairs(),
            (std::vector<QueryPair>{{"y", "two"}, {"z", "three"}, {"w", "new"}, {"x", "back"}}));
}

TEST(QueryMap, ManyNamesWithRepeatsStayInOrder) {
  // Every name twice: the second round only replaces values.
  std::string query;
  constexpr int kNames = 20000;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < kNames; ++i) {
      // g++ 12 reports a bogus -Wrestrict inside libstdc++'s string code here
      // (GCC bug 105329).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
      query += "n" + std::to_string(i) + "=" + std::to_string(round) + "&";
#pragma GCC diagnostic pop
    }
  }
  const QueryMap map{std::optional<std::string_view>(query)};
  ASSERT_EQ(map.pairs().size(), static_cast<std::size_t>(kNames));
  for (int i = 0; i < kNames; i += 997) {
    // g++ 12 reports a bogus -Wrestrict inside libstdc++'s string code here
    // (GCC bug 105329).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
    EXPECT_EQ(map.pairs()[i], (QueryPair{"n" + std::to_string(i), "1"}));
#pragma GCC diagnostic pop
  }
}

}  // namespace
}  // namespace velto::platform
