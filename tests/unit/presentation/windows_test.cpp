// The presentation windows' parts that need no window: the bridge's
// configuration, the page-load line and the login rule, and the relay script.
#include "src/presentation/windows.h"

#include <gtest/gtest.h>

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

TEST(Relay, HandsThePayloadToReceive) {
  EXPECT_EQ(relay_script(R"({"a":[1,"x"]})"),
            R"(window.__VELTO_PRESENTER__?.receive({"a":[1,"x"]}))");
}

}  // namespace
}  // namespace velto::presentation
