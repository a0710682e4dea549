// Runs the web-platform-tests URL data (urltestdata.json, toascii.json)
// against the parser. Cases that libidn2's IDNA cannot match are listed in
// idna_expected_failures.txt; the list must stay exact in both directions.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/url/url.h"
#include "tests/unit/url/wpt_data.h"

namespace velto::platform {
namespace {

using wpt::json;
using wpt::load_data;

// Checks one urltestdata case; returns an empty text when it passes.
std::string check_parse_case(const json& test) {
  const std::string input = test.at("input").get<std::string>();
  std::optional<Url> base;
  if (test.contains("base") && !test.at("base").is_null()) {
    auto parsed_base = Url::parse(test.at("base").get<std::string>());
    if (!parsed_base) return "base did not parse";
    base = std::move(*parsed_base);
  }
  auto url = Url::parse(input, base ? &*base : nullptr);
  if (test.value("failure", false)) {
    return url ? "parsed as " + std::string(url->href()) + " but must fail" : "";
  }
  if (!url) return "failed to parse, expected " + test.at("href").get<std::string>();
  std::string problems;
  const auto compare = [&](const char* key, std::string_view actual) {
    if (!test.contains(key)) return;
    const std::string expected = test.at(key).get<std::string>();
    if (expected != actual) {
      problems += std::string(key) + ": '" + std::string(actual) + "' != '" + expected + "'; ";
    }
  };
  compare("href", url->href());
  compare("origin", origin_text(url_origin(*url)));
  compare("protocol", url->protocol());
  compare("username", url->username());
  compare("password", url->password());
  compare("host", url->host());
  compare("hostname", url->hostname());
  compare("port", url->port_text());
  compare("pathname", url->pathname());
  compare("search", url->search());
  compare("hash", url->hash());
  if (test.contains("searchParams")) {
    const auto pairs = parse_query_pairs(url->query().value_or(""));
    compare("searchParams", serialize_query_pairs(pairs));
  }
  return problems;
}

// toascii.json: the host inside an https URL, as the data's own harness does.
std::string check_toascii_case(const json& test) {
  const std::string input = test.at("input").get<std::string>();
  auto url = Url::parse("https://" + input + "/x");
  if (test.at("output").is_null()) {
    return url ? "parsed with host " + std::string(url->hostname()) + " but must fail" : "";
  }
  if (!url) return "failed to parse";
  const std::string expected = test.at("output").get<std::string>();
  std::string problems;
  if (url->hostname() != expected) problems += "hostname " + std::string(url->hostname());
  if (url->host() != expected) problems += " host " + std::string(url->host());
  if (url->pathname() != "/x") problems += " pathname " + std::string(url->pathname());
  return problems;
}

TEST(WptUrl, EveryCasePassesExceptTheListedIdnaDifferences) {
  const std::set<std::string> expected_failures =
      wpt::load_expected_failures("idna_expected_failures.txt");
  std::set<std::string> failing_inputs;
  std::size_t cases = 0;

  const auto run = [&](const json& data, auto check) {
    for (const json& test : data) {
      if (!test.is_object()) continue;
      ++cases;
      const std::string input = test.at("input").get<std::string>();
      const std::string problem = check(test);
      if (problem.empty()) continue;
      failing_inputs.insert(json(input).dump());
      if (!expected_failures.contains(json(input).dump())) {
        ADD_FAILURE() << "input " << json(input).dump() << " base "
                      << test.value("base", json()).dump() << ": " << problem;
      }
    }
  };
  run(load_data("urltestdata.json"), check_parse_case);
  run(load_data("toascii.json"), check_toascii_case);

  EXPECT_GT(cases, 600u);
  for (const std::string& input : expected_failures) {
    EXPECT_TRUE(failing_inputs.contains(input))
        << input << " is listed as an expected failure but now passes";
  }
}

}  // namespace
}  // namespace velto::platform
