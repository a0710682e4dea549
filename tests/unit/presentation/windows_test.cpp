// The presentation windows' parts that need no window: the bridge's
// configuration, the page-load line and the login rule, and the relay script.
#include "src/presentation/windows.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace velto::presentation {
namespace {

TEST(BridgeConfiguration, SortedCompactAndWithoutTheDefaultPort) {
  auto secure = platform::Url::parse("https://v.example:443/projects/a/present?view=x");
  auto local = platform::Url::parse("http://127.0.0.1:8123/projects/%C3%A9/present");
  ASSERT_TRUE(secure && local);
  EXPECT_EQ(bridge_configuration(*secure, "s-1"),
            R"({"origin":"https://v.example","path":"/projects/a/present","session":"s-1"})");
  EXPECT_EQ(bridge_configuration(*local, "s\"2"),
            R"({"origin":"http://127.0.0.1:8123","path":"/projects/%C3%A9/present",)"
            R"("session":"s\"2"})");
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

// The payload's JSON text goes into the script as one string literal,
// written in ASCII alone: nothing in the text can end or bend the script.
TEST(Relay, CarriesTheTextAsOneAsciiStringLiteral) {
  const std::string texts[] = {
      R"({"a":[1,"x"]})",
      R"("\\\"); alert(1); (\"")",
      "\"line\u2028separator\u2029\\u003c/script>\xF0\x9F\x98\x80\"",
      R"("</script>")",
  };
  for (const std::string& text : texts) {
    const std::string script = relay_script(text);
    const std::string open = "entry.value(";
    const std::size_t start = script.find(open);
    const std::size_t end = script.find("); })(");
    ASSERT_NE(start, std::string::npos) << script;
    ASSERT_NE(end, std::string::npos) << script;
    const std::string literal = script.substr(start + open.size(), end - start - open.size());
    EXPECT_EQ(nlohmann::json::parse(literal), text) << literal;
    for (char c : script) {
      EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "byte " << int(static_cast<unsigned char>(c));
    }
    EXPECT_EQ(script.find('<'), std::string::npos) << script;
  }
}

}  // namespace
}  // namespace velto::presentation
