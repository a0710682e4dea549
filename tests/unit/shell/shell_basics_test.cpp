// Parts of the shell that need no window system: the invoke secret, the
// version text and the navigation policies.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/shell/app_core.h"
#include "platform/shell/context.h"
#include "platform/shell/invoke_secret.h"

namespace velto::platform {
namespace {

TEST(InvokeSecret, IsThirtyTwoLowerCaseHexDigitsAndFreshEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    Result<std::string> secret = make_invoke_secret();
    ASSERT_TRUE(secret) << secret.error();
    ASSERT_EQ(secret->size(), 32u);
    EXPECT_EQ(secret->find_first_not_of("0123456789abcdef"), std::string::npos) << *secret;
    seen.insert(*secret);
  }
  EXPECT_EQ(seen.size(), 64u);
}

TEST(InvokeSecret, ComparesWholeTextsOnly) {
  const std::string secret = "0123456789abcdef0123456789abcdef";
  struct Case {
    std::string given;
    bool equal;
  };
  const Case cases[] = {
      {secret, true},
      {"0123456789abcdef0123456789abcdee", false},  // last byte differs
      {"1123456789abcdef0123456789abcdef", false},  // first byte differs
      {"0123456789abcdef0123456789abcde", false},   // prefix
      {secret + "0", false},                        // longer
      {"", false},
      {"0123456789ABCDEF0123456789ABCDEF", false},  // case matters
  };
  for (const Case& c : cases) EXPECT_EQ(secrets_equal(secret, c.given), c.equal) << c.given;
  EXPECT_FALSE(secrets_equal("", "")) << "an empty secret must never match";
}

TEST(VersionText, WritesPreReleaseAndBuildParts) {
  struct Case {
    SemanticVersion version;
    std::string text;
  };
  const Case cases[] = {
      {{0, 1, 5, "", ""}, "0.1.5"},
      {{1, 0, 0, "beta.2", ""}, "1.0.0-beta.2"},
      {{1, 0, 0, "", "20240101"}, "1.0.0+20240101"},
      {{12, 34, 56, "rc.1", "abc"}, "12.34.56-rc.1+abc"},
  };
  for (const Case& c : cases) EXPECT_EQ(version_text(c.version), c.text);
}

TEST(NavigationPolicy, AppPagesAndWebPagesNeverMeet) {
  struct Case {
    std::string_view uri;
    bool app;
    bool web;
  };
  const Case cases[] = {
      {"velto-app://localhost/index.html", true, false},
      {"VELTO-APP://localhost/other.html", true, false},
      {"velto-app:", true, false},
      {"https://velto.example/projects/p/present", false, true},
      {"HTTP://127.0.0.1:8080/login", false, true},
      {"about:blank", false, true},
      {"about:srcdoc", false, true},
      {"about:config", false, false},
      {"file:///etc/passwd", false, false},
      {"data:text/html,<p>x</p>", false, false},
      {"blob:https://velto.example/0b5d", false, false},
      {"javascript:alert(1)", false, false},
      {"ftp://host/file", false, false},
      {"velto-present://open?url=x", false, false},
      {"velto-apps://localhost/", false, false},
      {"httpx://host/", false, false},
      {"https", false, false},
      {"", false, false},
      {" https://host/", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(navigation_allowed(NavigationPolicy::kAppPages, c.uri), c.app) << c.uri;
    EXPECT_EQ(navigation_allowed(NavigationPolicy::kWebPages, c.uri), c.web) << c.uri;
    EXPECT_FALSE(navigation_allowed(NavigationPolicy::kFromUrl, c.uri)) << c.uri;
  }
}

TEST(NavigationPolicy, TakenFromTheFirstPageOrCheckedAgainstIt) {
  struct Case {
    std::string url;
    NavigationPolicy asked;
    std::optional<NavigationPolicy> resolved;  // nothing: the window is refused
  };
  const Case cases[] = {
      {"velto-app://localhost/index.html", NavigationPolicy::kFromUrl, NavigationPolicy::kAppPages},
      {"https://h.example/", NavigationPolicy::kFromUrl, NavigationPolicy::kWebPages},
      {"about:blank", NavigationPolicy::kFromUrl, NavigationPolicy::kWebPages},
      {"about:blank", NavigationPolicy::kAppPages, NavigationPolicy::kAppPages},
      {"file:///tmp/x.html", NavigationPolicy::kFromUrl, std::nullopt},
      {"data:text/html,x", NavigationPolicy::kFromUrl, std::nullopt},
      {"velto-app://localhost/index.html", NavigationPolicy::kWebPages, std::nullopt},
      {"https://h.example/", NavigationPolicy::kAppPages, std::nullopt},
      {"https://h.example/", NavigationPolicy::kWebPages, NavigationPolicy::kWebPages},
  };
  for (const Case& c : cases) {
    WindowDescription description;
    description.label = "w";
    description.url = c.url;
    description.navigation = c.asked;
    Result<NavigationPolicy> policy = resolve_navigation_policy(description);
    if (c.resolved) {
      ASSERT_TRUE(policy) << c.url << ": " << policy.error();
      EXPECT_EQ(*policy, *c.resolved) << c.url;
    } else {
      ASSERT_FALSE(policy) << c.url;
      EXPECT_EQ(policy.error(),
                "the first page of the window `w` is not allowed by its navigation policy");
    }
  }
}

}  // namespace
}  // namespace velto::platform
