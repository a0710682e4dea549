// The presentation windows' parts that need no window: the window URL with
// its "view", the bridge's configuration and script, the "pdf" test, the
// page-load line and the login rule, and the relay script.
#include "src/presentation/windows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "presentation_scripts.h"

namespace velto::presentation {
namespace {

platform::Url at(const std::string& text) {
  auto url = platform::Url::parse(text);
  EXPECT_TRUE(url.has_value()) << text;
  return *url;
}

TEST(PresentationWindowUrl, ViewIsTheLabelAfterEveryOtherPairInOrder) {
  struct Case {
    const char* name;
    std::string url;
    std::string label;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"three pairs", "https://v.example/projects/a/present?session=s&native=desktop&format=svg",
       "slides",
       "https://v.example/projects/a/present?session=s&native=desktop&format=svg&view=slides"},
      {"every view dropped, also an escaped one",
       "https://v.example/p?view=a&x=1&%76iew=b&view&y=2", "presenter",
       "https://v.example/p?x=1&y=2&view=presenter"},
      {"another letter case stays", "https://v.example/p?View=a&VIEW=b", "slides",
       "https://v.example/p?View=a&VIEW=b&view=slides"},
      {"values re-encoded", "https://v.example/p?q=a%20b%26c&r=x+y&s=%2A-._~", "slides",
       "https://v.example/p?q=a+b%26c&r=x+y&s=*-._%7E&view=slides"},
      {"no query, fragment kept", "http://127.0.0.1:8080/p#top", "presenter",
       "http://127.0.0.1:8080/p?view=presenter#top"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(presentation_window_url(at(c.url), c.label).href(), c.expected) << c.name;
  }
}

TEST(PresentationWindowUrl, CopiedPairsAreDecoded) {
  auto pairs = copy_query_except_view("a=1+2&&view=x&b=%E2%82%AC&c&=d&view");
  EXPECT_EQ(pairs,
            (std::vector<platform::QueryPair>{{"a", "1 2"}, {"b", "€"}, {"c", ""}, {"", "d"}}));
}

TEST(BridgeConfiguration, SortedCompactAndWithoutTheDefaultPort) {
  EXPECT_EQ(bridge_configuration(at("https://v.example:443/projects/a/present?view=x"), "s-1"),
            R"({"origin":"https://v.example","path":"/projects/a/present","session":"s-1"})");
  EXPECT_EQ(bridge_configuration(at("http://127.0.0.1:8123/projects/%C3%A9/present"), "s\"2"),
            R"({"origin":"http://127.0.0.1:8123","path":"/projects/%C3%A9/present",)"
            R"("session":"s\"2"})");
}

TEST(BridgeConfiguration, ScriptCallsTheBridgeFunctionWithTheConfiguration) {
  const std::string config = R"({"origin":"o","path":"p","session":"s"})";
  const std::string script = bridge_initialization_script(config);
  // g++ 12 reports a bogus -Wrestrict inside libstdc++'s string code here
  // (GCC bug 105329).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
  EXPECT_EQ(script, "(" + std::string(js::kBridgeJs) + ")(" + config + ")");
#pragma GCC diagnostic pop
  // The file is one function expression of `config`.
  EXPECT_TRUE(js::kBridgeJs.find("(function (config)") != std::string_view::npos);
  EXPECT_EQ(js::kBridgeJs.find("__VELTO_PRESENTER__") == std::string_view::npos, false);
}

TEST(PdfPresentation, OnlyADecodedFormatPdfPair) {
  EXPECT_TRUE(is_pdf_presentation(at("https://v.example/p?format=pdf")));
  EXPECT_TRUE(is_pdf_presentation(at("https://v.example/p?format=svg&%66ormat=%70df")));
  EXPECT_FALSE(is_pdf_presentation(at("https://v.example/p?format=svg")));
  EXPECT_FALSE(is_pdf_presentation(at("https://v.example/p?format=PDF")));
  EXPECT_FALSE(is_pdf_presentation(at("https://v.example/p?Format=pdf")));
  EXPECT_FALSE(is_pdf_presentation(at("https://v.example/p#format=pdf")));
}

TEST(PageLoad, LineHoldsTheLabelAndThePathOnly) {
  EXPECT_EQ(page_load_line("presenter", "http://127.0.0.1:9/projects/a/present?session=s&t=x#f"),
            "Velto Presenter: presenter loaded /projects/a/present\n");
  EXPECT_EQ(page_load_line("slides", "https://v.example/login?next=%2Fp"),
            "Velto Presenter: slides loaded /login\n");
}

TEST(PageLoad, LoginRuleIsAPlainPrefixOfSixBytes) {
  for (const char* path : {"/login", "/login/", "/login/sso", "/logins", "/login?x"}) {
    EXPECT_TRUE(is_login_path(path)) << path;
  }
  for (const char* path : {"/logi", "/Login", "/LOGIN", "/api/login", "", "login"}) {
    EXPECT_FALSE(is_login_path(path)) << path;
  }
}

TEST(Relay, HandsThePayloadToReceive) {
  EXPECT_EQ(relay_script(R"({"a":[1,"x"]})"),
            R"(window.__VELTO_PRESENTER__?.receive({"a":[1,"x"]}))");
}

}  // namespace
}  // namespace velto::presentation
