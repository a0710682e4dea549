// URL operations beyond the web-platform-tests data: the getters' optional
// parts, query rewriting, origins and their comparison.
#include "platform/url/url.h"

#include <gtest/gtest.h>

namespace velto::platform {
namespace {

Url must_parse(std::string_view text, const Url* base = nullptr) {
  auto url = Url::parse(text, base);
  EXPECT_TRUE(url.has_value()) << text;
  return url ? *url : *Url::parse("invalid:");
}

TEST(Url, QueryAndFragmentTellMissingFromEmpty) {
  const Url none = must_parse("https://h.example/p");
  EXPECT_EQ(none.query(), std::nullopt);
  EXPECT_EQ(none.fragment(), std::nullopt);
  const Url empty = must_parse("https://h.example/p?#");
  EXPECT_EQ(empty.query(), "");
  EXPECT_EQ(empty.search(), "");
  EXPECT_EQ(empty.fragment(), "");
  EXPECT_EQ(empty.hash(), "");
  const Url full = must_parse("https://h.example/p?a=1#x");
  EXPECT_EQ(full.query(), "a=1");
  EXPECT_EQ(full.search(), "?a=1");
  EXPECT_EQ(full.hash(), "#x");
}

TEST(Url, CredentialsAndPort) {
  const Url url = must_parse("https://user:pa%20ss@h.example:8443/");
  EXPECT_EQ(url.username(), "user");
  EXPECT_EQ(url.password(), "pa%20ss");
  EXPECT_EQ(url.port(), 8443);
  EXPECT_EQ(url.host(), "h.example:8443");
  const Url bare = must_parse("https://:@h.example:443/");
  EXPECT_EQ(bare.username(), "");
  EXPECT_EQ(bare.password(), "");
  EXPECT_EQ(bare.port(), std::nullopt);
  EXPECT_EQ(bare.href(), "https://h.example/");
}

TEST(Url, SetQueryPairsRewritesOnlyTheQuery) {
  struct Case {
    std::string_view input;
    std::vector<QueryPair> pairs;
    std::string_view href;
  };
  const Case cases[] = {
      {"https://h.example/p?old=1#frag",
       {{"a", "b c"}, {"~", "é"}},
       "https://h.example/p?a=b+c&%7E=%C3%A9#frag"},
      {"https://h.example/p", {{"a", ""}}, "https://h.example/p?a="},
      // An empty list leaves no query at all, not an empty one.
      {"https://h.example/p?old=1#frag", {}, "https://h.example/p#frag"},
      {"https://h.example/p?", {}, "https://h.example/p"},
      {"sc:opaque?x#y", {{"q", "1"}}, "sc:opaque?q=1#y"},
  };
  for (const Case& test : cases) {
    Url url = must_parse(test.input);
    set_url_query_pairs(url, test.pairs);
    EXPECT_EQ(url.href(), test.href) << test.input;
    // The rewritten URL reads back the same through the parser.
    EXPECT_EQ(must_parse(url.href()).href(), url.href());
    EXPECT_EQ(parse_query_pairs(url.query().value_or("")), test.pairs);
    EXPECT_EQ(url.fragment(), must_parse(test.input).fragment());
  }
}

TEST(Url, OriginsAndTheirText) {
  struct Case {
    std::string_view input;
    std::string_view origin;
  };
  const Case cases[] = {
      {"https://H.Example:443/a", "https://h.example"},
      {"http://h.example:8080/a", "http://h.example:8080"},
      {"http://[0::1]:80/", "http://[::1]"},
      {"ws://127.1:81/", "ws://127.0.0.1:81"},
      {"blob:https://h.example:444/uuid", "https://h.example:444"},
      {"blob:ftp://h.example/uuid", "null"},
      {"file:///etc/hosts", "null"},
      {"velto-present://open?url=x", "null"},
      {"data:text/plain,hi", "null"},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(origin_text(url_origin(must_parse(test.input))), test.origin) << test.input;
  }
}

TEST(Url, SameOrigin) {
  const Url a = must_parse("https://h.example/one?x");
  const Url b = must_parse("https://H.EXAMPLE:443/two#y");
  const Url other_port = must_parse("https://h.example:444/");
  const Url other_scheme = must_parse("http://h.example/");
  EXPECT_TRUE(same_origin(url_origin(a), url_origin(b)));
  EXPECT_FALSE(same_origin(url_origin(a), url_origin(other_port)));
  EXPECT_FALSE(same_origin(url_origin(a), url_origin(other_scheme)));
  // Opaque origins equal only themselves.
  const Url file = must_parse("file:///x");
  const Origin opaque = url_origin(file);
  EXPECT_TRUE(same_origin(opaque, opaque));
  EXPECT_FALSE(same_origin(opaque, url_origin(file)));
}

TEST(Url, RelativeResolution) {
  const Url base = must_parse("https://h.example/a/b/c?q#f");
  EXPECT_EQ(must_parse("../d", &base).href(), "https://h.example/a/d");
  EXPECT_EQ(must_parse("?z", &base).href(), "https://h.example/a/b/c?z");
  EXPECT_EQ(must_parse("#g", &base).href(), "https://h.example/a/b/c?q#g");
  EXPECT_EQ(must_parse("//other.example", &base).href(), "https://other.example/");
  EXPECT_FALSE(Url::parse("../d").has_value());
}

TEST(Url, EachKindOfFailureHasItsOwnText) {
  const Url opaque_base = must_parse("mailto:someone@example.com");
  struct Case {
    const char* input;
    const Url* base;
    const char* text;
  };
  for (const Case& c : {
           Case{"/projects/abc/present", nullptr, "relative URL without a base"},
           Case{"", nullptr, "relative URL without a base"},
           Case{"../x", &opaque_base, "relative URL with a cannot-be-a-base base"},
           Case{"https://", nullptr, "empty host"},
           Case{"https://user@/x", nullptr, "empty host"},
           Case{"https://:443/x", nullptr, "empty host"},
           Case{"https://h.example:99999/", nullptr, "invalid port number"},
           Case{"https://h.example:8a/", nullptr, "invalid port number"},
           Case{"https://1.2.3.256/", nullptr, "invalid IPv4 address"},
           Case{"https://0x100000000/", nullptr, "invalid IPv4 address"},
           Case{"https://[::1/", nullptr, "invalid IPv6 address"},
           Case{"https://[1:2:3]/", nullptr, "invalid IPv6 address"},
           Case{"https://a b/", nullptr, "invalid domain character"},
           Case{"https://a%00b/", nullptr, "invalid domain character"},
           Case{"foo://a<b/", nullptr, "invalid domain character"},
           Case{"https://xn--a/", nullptr, "invalid international domain name"},
       }) {
    auto url = Url::parse(c.input, c.base);
    ASSERT_FALSE(url.has_value()) << c.input;
    EXPECT_EQ(url.error(), c.text) << c.input;
  }
}

TEST(Url, InvalidUtf8IsReadAsReplacementCharacters) {
  const Url url = must_parse("https://h.example/\xFF?\xC3#\xE2\x82");
  EXPECT_EQ(url.href(), "https://h.example/%EF%BF%BD?%EF%BF%BD#%EF%BF%BD");
}

}  // namespace
}  // namespace velto::platform
