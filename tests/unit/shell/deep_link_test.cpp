// The URL-scheme link plugin: which arguments make a link, the configured
// schemes, the event payload, and the start's own link read back through a
// real application.
#include "platform/shell/deep_link.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velto::platform {
namespace {

const std::vector<std::string> kSchemes = {"velto-present"};

TEST(FindDeepLink, TakesTheOnlyArgumentWhenItIsALinkOfAConfiguredScheme) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> link;
  };
  const Case cases[] = {
      {{"prog", "velto-present://open?url=https%3A%2F%2Fx&ticket=t"},
       "velto-present://open?url=https%3A%2F%2Fx&ticket=t"},
      // The scheme matches in any case; the text form has it in lower case.
      {{"prog", "VELTO-Present://open?url=a"}, "velto-present://open?url=a"},
      // Exactly one argument after the program.
      {{"prog", "--flag", "velto-present://open?url=a"}, std::nullopt},
      {{"prog", "velto-present://open?url=a", "velto-present://open?url=b"}, std::nullopt},
      {{"prog"}, std::nullopt},
      {{}, std::nullopt},
      // Other schemes and texts that are no URL.
      {{"prog", "https://velto.app/p/1/present"}, std::nullopt},
      {{"prog", "velto-presenter://open"}, std::nullopt},
      {{"prog", "open?url=a"}, std::nullopt},
      {{"prog", ""}, std::nullopt},
  };
  for (const Case& c : cases) {
    std::string shown = c.args.empty() ? "(none)" : c.args.back();
    EXPECT_EQ(find_deep_link(c.args, kSchemes), c.link) << shown;
  }
  EXPECT_EQ(find_deep_link({"prog", "velto-present://open"}, {}), std::nullopt);
  EXPECT_EQ(find_deep_link({"prog", "velto-present://open"}, {"Velto-Present"}),
            "velto-present://open");
}

TEST(DeepLinkSchemes, ReadsTheDesktopSchemesOfThePluginSettings) {
  struct Case {
    const char* settings;
    std::vector<std::string> schemes;
  };
  const Case cases[] = {
      {R"({"deep-link":{"desktop":{"schemes":["velto-present"]}}})", {"velto-present"}},
      {R"({"deep-link":{"desktop":{"schemes":["a",1,null,"b"]}}})", {"a", "b"}},
      {R"({"deep-link":{"desktop":{"schemes":"velto-present"}}})", {}},
      {R"({"deep-link":{"desktop":[]}})", {}},
      {R"({"deep-link":{"mobile":{"schemes":["x"]}}})", {}},
      {R"({"other":{}})", {}},
      {R"({})", {}},
      {R"([])", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(deep_link_schemes(nlohmann::json::parse(c.settings)), c.schemes) << c.settings;
  }
}

// ---- inside a real application ---------------------------------------------------

ApplicationContext link_context() {
  ApplicationContext context;
  context.config.identifier = "app.velto.test";
  context.config.plugin_settings =
      nlohmann::json::parse(R"({"deep-link":{"desktop":{"schemes":["velto-present"]}}})");
  return context;
}

class DeepLinkAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) {
      GTEST_SKIP() << "needs an X display; run under scripts/with-x-session.sh";
    }
  }
};

TEST_F(DeepLinkAppTest, ForwardedLinkBecomesCurrentAndIsAnnounced) {
  AppBuilder builder;
  builder.plugin(deep_link_plugin());
  Result<App> app = builder.build(link_context());
  ASSERT_TRUE(app) << app.error();

  std::mutex mutex;
  std::vector<std::string> payloads;
  app->listen_event("deep-link://new-url", [&](const std::string& payload) {
    std::lock_guard lock(mutex);
    payloads.push_back(payload);
  });

  // Not a link by the rule: nothing is announced, nothing changes.
  forward_cli_deep_links(*app, {"prog", "--new-window", "velto-present://open?url=a"});
  forward_cli_deep_links(*app, {"prog", "https://velto.app/p"});
  forward_cli_deep_links(*app, {"prog"});
  EXPECT_TRUE(payloads.empty());

  forward_cli_deep_links(*app, {"/usr/bin/velto-presenter", "VELTO-PRESENT://open?url=a\"b"});
  ASSERT_EQ(payloads.size(), 1u);
  // A JSON array of the URL texts (the quote arrives percent-encoded).
  EXPECT_EQ(payloads[0], R"(["velto-present://open?url=a%22b"])");
  EXPECT_EQ(nlohmann::json::parse(payloads[0]),
            nlohmann::json::array({"velto-present://open?url=a%22b"}));
  std::optional<std::vector<std::string>> current = current_deep_links(*app);
  ASSERT_TRUE(current.has_value());
  EXPECT_EQ(*current, (std::vector<std::string>{"velto-present://open?url=a%22b"}));

  // A later start without a link leaves the current link as it was.
  forward_cli_deep_links(*app, {"prog", "--help"});
  EXPECT_EQ(current_deep_links(*app), current);
  EXPECT_EQ(payloads.size(), 1u);
}

TEST_F(DeepLinkAppTest, AnApplicationWithoutThePluginHasNoLinks) {
  AppBuilder builder;
  Result<App> app = builder.build(link_context());
  ASSERT_TRUE(app) << app.error();
  int events = 0;
  app->listen_event("deep-link://new-url", [&](const std::string&) { ++events; });
  forward_cli_deep_links(*app, {"prog", "velto-present://open"});
  EXPECT_EQ(current_deep_links(*app), std::nullopt);
  EXPECT_EQ(events, 0);
}

// The start's own link is read from the process's real arguments, so this
// test runs itself again as a child with exactly one argument.
constexpr const char* kChildLink = "VELTO_DEEP_LINK_TEST_EXPECT";

TEST_F(DeepLinkAppTest, TheStartsOwnLinkIsCurrent) {
  if (const char* expected = std::getenv(kChildLink)) {
    AppBuilder builder;
    builder.plugin(deep_link_plugin());
    Result<App> app = builder.build(link_context());
    if (!app) std::_Exit(10);
    std::optional<std::vector<std::string>> current = current_deep_links(*app);
    if (std::string(expected) == "none") std::_Exit(current ? 11 : 0);
    if (!current || *current != std::vector<std::string>{expected}) std::_Exit(12);
    std::_Exit(0);
  }

  struct Case {
    const char* argument;
    const char* expected;
  };
  const Case cases[] = {
      {"velto-present://open?url=https%3A%2F%2Fv.app%2Fp&ticket=k",
       "velto-present://open?url=https%3A%2F%2Fv.app%2Fp&ticket=k"},
      {"VELTO-PRESENT://open?url=x", "velto-present://open?url=x"},
      {"https://v.app/projects/1/present", "none"},
  };
  for (const Case& c : cases) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      setenv(kChildLink, c.expected, 1);
      setenv("GTEST_FILTER", "DeepLinkAppTest.TheStartsOwnLinkIsCurrent", 1);
      execl("/proc/self/exe", "unit_shell", c.argument, nullptr);
      _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << c.argument;
    EXPECT_EQ(WEXITSTATUS(status), 0) << c.argument;
  }
}

}  // namespace
}  // namespace velto::platform
