// Runs the web-platform-tests setter data (setters_tests.json): every case
// sets one attribute and compares every member it expects. After each case
// the URL must also agree with a fresh parse of its own href, so the
// component offsets a setter rewrites cannot drift from the text. Cases that
// libidn2's IDNA cannot match are listed in setters_expected_failures.txt.
//
// Also the setters' own contract beyond the data: which calls report a
// refusal, and what a refusal leaves behind.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>

#include "platform/url/url.h"
#include "tests/unit/url/wpt_data.h"

namespace velto::platform {
namespace {

using wpt::json;

using Setter = Status (Url::*)(std::string_view);

const std::map<std::string, Setter>& setters() {
  static const std::map<std::string, Setter> table = {
      {"href", &Url::set_href},         {"protocol", &Url::set_protocol},
      {"username", &Url::set_username}, {"password", &Url::set_password},
      {"host", &Url::set_host},         {"hostname", &Url::set_hostname},
      {"port", &Url::set_port},         {"pathname", &Url::set_pathname},
      {"search", &Url::set_search},     {"hash", &Url::set_hash},
  };
  return table;
}

std::string getter(const Url& url, std::string_view name) {
  if (name == "href") return std::string(url.href());
  if (name == "origin") return origin_text(url_origin(url));
  if (name == "protocol") return std::string(url.protocol());
  if (name == "username") return std::string(url.username());
  if (name == "password") return std::string(url.password());
  if (name == "host") return std::string(url.host());
  if (name == "hostname") return std::string(url.hostname());
  if (name == "port") return std::string(url.port_text());
  if (name == "pathname") return std::string(url.pathname());
  if (name == "search") return std::string(url.search());
  if (name == "hash") return std::string(url.hash());
  ADD_FAILURE() << "no getter " << name;
  return {};
}

constexpr const char* kComponents[] = {"protocol", "username", "password", "host", "hostname",
                                       "port",     "pathname", "search",   "hash"};

// The URL's getters against those of a fresh parse of its href.
std::string check_consistent(const Url& url) {
  auto again = Url::parse(url.href());
  if (!again) return "href " + std::string(url.href()) + " does not parse again; ";
  std::string problems;
  if (again->href() != url.href()) {
    problems += "href parses again as " + std::string(again->href()) + "; ";
  }
  for (const char* name : kComponents) {
    if (getter(url, name) != getter(*again, name)) {
      problems += std::string(name) + " '" + getter(url, name) + "' but '" + getter(*again, name) +
                  "' after parsing the href again; ";
    }
  }
  if (url.has_opaque_path() != again->has_opaque_path() || url.host_kind() != again->host_kind() ||
      url.query() != again->query() || url.fragment() != again->fragment() ||
      url.port() != again->port()) {
    problems += "structure differs from a fresh parse; ";
  }
  return problems;
}

std::string check_setter_case(const std::string& attribute, const json& test) {
  auto url = Url::parse(test.at("href").get<std::string>());
  if (!url) return "href did not parse";
  // The setters' Status reports refusals; the data only shows the outcome.
  (void)((*url).*setters().at(attribute))(test.at("new_value").get<std::string>());
  std::string problems;
  for (const auto& [key, value] : test.at("expected").items()) {
    const std::string actual = getter(*url, key);
    if (actual != value.get<std::string>()) {
      problems += key + ": '" + actual + "' != '" + value.get<std::string>() + "'; ";
    }
  }
  return problems + check_consistent(*url);
}

TEST(WptUrlSetters, EveryCasePassesExceptTheListedIdnaDifferences) {
  const std::set<std::string> expected_failures =
      wpt::load_expected_failures("setters_expected_failures.txt");
  const json data = wpt::load_data("setters_tests.json");
  std::set<std::string> failing;
  std::size_t cases = 0;
  for (const auto& [attribute, tests] : data.items()) {
    if (attribute == "comment") continue;
    ASSERT_TRUE(setters().contains(attribute)) << "no setter for " << attribute;
    for (const json& test : tests) {
      ++cases;
      const std::string key =
          json::array({attribute, test.at("href"), test.at("new_value")}).dump();
      const std::string problem = check_setter_case(attribute, test);
      if (problem.empty()) continue;
      failing.insert(key);
      if (!expected_failures.contains(key)) ADD_FAILURE() << key << ": " << problem;
    }
  }
  EXPECT_GT(cases, 150u);
  for (const std::string& key : expected_failures) {
    EXPECT_TRUE(failing.contains(key)) << key << " is listed as an expected failure but now passes";
  }
}

struct SetterCase {
  const char* href;
  Setter setter;
  const char* value;
  bool accepted;
  const char* expected_href;
};

TEST(UrlSetters, ReportRefusalsAndKeepWhatTheStandardKeeps) {
  const SetterCase cases[] = {
      {"https://h.example/", &Url::set_href, "http://other.example/x", true,
       "http://other.example/x"},
      // A failed parse leaves the whole URL alone.
      {"https://h.example/p?q#f", &Url::set_href, "http://[::1", false, "https://h.example/p?q#f"},
      {"https://h.example/p?q#f", &Url::set_href, "relative/path", false,
       "https://h.example/p?q#f"},
      {"http://h.example:443/", &Url::set_protocol, "https:", true, "https://h.example/"},
      {"http://h.example/", &Url::set_protocol, "sc", false, "http://h.example/"},
      {"sc://h.example/", &Url::set_protocol, "http", false, "sc://h.example/"},
      {"http://u@h.example/", &Url::set_protocol, "file", false, "http://u@h.example/"},
      {"file:///tmp/x", &Url::set_protocol, "http", false, "file:///tmp/x"},
      {"http://h.example/", &Url::set_protocol, "", false, "http://h.example/"},
      {"file:///tmp/x", &Url::set_username, "u", false, "file:///tmp/x"},
      {"sc:/p", &Url::set_password, "pw", false, "sc:/p"},
      {"http://h.example/", &Url::set_password, "p w", true, "http://:p%20w@h.example/"},
      // The host is taken before the port is refused.
      {"http://h.example:8080/p", &Url::set_host, "other.example:99999", false,
       "http://other.example:8080/p"},
      {"http://h.example/p", &Url::set_host, "other.example:81/rest", true,
       "http://other.example:81/p"},
      {"http://h.example/p", &Url::set_host, "", false, "http://h.example/p"},
      {"http://h.example/p", &Url::set_host, "exa mple", false, "http://h.example/p"},
      {"mailto:me@h.example", &Url::set_host, "other.example", false, "mailto:me@h.example"},
      {"http://h.example/p", &Url::set_hostname, "other.example:81", false, "http://h.example/p"},
      // A file URL's host goes through the file host rules: localhost is empty.
      {"file://server/share", &Url::set_host, "localhost", true, "file:///share"},
      {"file://server/share", &Url::set_hostname, "OTHER", true, "file://other/share"},
      {"http://h.example/", &Url::set_port, "8080x", true, "http://h.example:8080/"},
      {"http://h.example:8080/", &Url::set_port, "x", false, "http://h.example:8080/"},
      {"http://h.example:8080/", &Url::set_port, "", true, "http://h.example/"},
      {"file:///x", &Url::set_port, "1", false, "file:///x"},
      {"http://h.example/a?q#f", &Url::set_pathname, "b c/../d?e", true,
       "http://h.example/d%3Fe?q#f"},
      {"file:///x", &Url::set_pathname, "c|/y", true, "file:///c:/y"},
      {"mailto:me", &Url::set_pathname, "/you", false, "mailto:me"},
      {"http://h.example/", &Url::set_search, "?a b#c", true, "http://h.example/?a%20b%23c"},
      {"http://h.example/", &Url::set_hash, "#a b", true, "http://h.example/#a%20b"},
      // Clearing the last part after an opaque path drops the spaces it held
      // up, so the href parses back to the same URL.
      {"sc:opaque  ?q", &Url::set_search, "", true, "sc:opaque"},
      {"sc:opaque  #f", &Url::set_hash, "", true, "sc:opaque"},
      {"sc:opaque  ?q#f", &Url::set_hash, "", true, "sc:opaque  ?q"},
  };
  for (const SetterCase& c : cases) {
    auto url = Url::parse(c.href);
    ASSERT_TRUE(url.has_value()) << c.href;
    const Status status = ((*url).*c.setter)(c.value);
    EXPECT_EQ(status.has_value(), c.accepted) << c.href << " <- " << json(c.value).dump();
    EXPECT_EQ(url->href(), c.expected_href) << c.href << " <- " << json(c.value).dump();
    EXPECT_EQ(check_consistent(*url), "") << c.href << " <- " << json(c.value).dump();
  }
}

// The standard's protocol setter does not apply the file host rules, so a
// "localhost" host survives the switch to "file" (a fresh parse would drop it).
TEST(UrlSetters, ProtocolToFileKeepsTheHostAsTheStandardDoes) {
  auto url = Url::parse("http://localhost/p");
  ASSERT_TRUE(url.has_value());
  ASSERT_TRUE(url->set_protocol("file").has_value());
  EXPECT_EQ(url->href(), "file://localhost/p");
  EXPECT_EQ(url->hostname(), "localhost");
  EXPECT_EQ(url->pathname(), "/p");
}

// Chained setters rewrite the offsets of every later component each time.
TEST(UrlSetters, ChainedSettersKeepGettersInStep) {
  auto url = Url::parse("sc:/p");
  ASSERT_TRUE(url.has_value());
  ASSERT_TRUE(url->set_host("h.example").has_value());
  ASSERT_TRUE(url->set_username("user").has_value());
  ASSERT_TRUE(url->set_password("secret").has_value());
  ASSERT_TRUE(url->set_port("99").has_value());
  ASSERT_TRUE(url->set_hash("frag").has_value());
  ASSERT_TRUE(url->set_search("a=1").has_value());
  ASSERT_TRUE(url->set_pathname("/x/y").has_value());
  ASSERT_TRUE(url->set_protocol("other").has_value());
  EXPECT_EQ(url->href(), "other://user:secret@h.example:99/x/y?a=1#frag");
  EXPECT_EQ(url->host(), "h.example:99");
  EXPECT_EQ(url->port(), 99);
  EXPECT_EQ(url->query(), "a=1");
  EXPECT_EQ(url->fragment(), "frag");
  // An empty host cannot carry credentials or a port.
  EXPECT_FALSE(url->set_hostname("").has_value());
  ASSERT_TRUE(url->set_username("").has_value());
  ASSERT_TRUE(url->set_password("").has_value());
  EXPECT_FALSE(url->set_host("").has_value());
  ASSERT_TRUE(url->set_port("").has_value());
  ASSERT_TRUE(url->set_hostname("").has_value());
  EXPECT_EQ(url->href(), "other:///x/y?a=1#frag");
  EXPECT_FALSE(url->set_port("1").has_value());
  EXPECT_EQ(check_consistent(*url), "");
}

}  // namespace
}  // namespace velto::platform
