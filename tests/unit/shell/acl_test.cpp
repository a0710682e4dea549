// Tests of the access control: label globs, remote URL patterns, capability
// resolution through the manifests, and the check for local and remote pages.
#include "platform/shell/acl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/case_name.h"

namespace velto::platform {
namespace {

// ---- globs -------------------------------------------------------------------

struct GlobCase {
  const char* pattern;
  const char* text;
  bool expected;
};

class GlobMatchTest : public ::testing::TestWithParam<GlobCase> {};

TEST_P(GlobMatchTest, Matches) {
  const auto& c = GetParam();
  auto glob = Glob::compile(c.pattern);
  ASSERT_TRUE(glob) << glob.error();
  EXPECT_EQ(glob->matches(c.text), c.expected) << '"' << c.pattern << "\" vs \"" << c.text << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Table, GlobMatchTest,
    ::testing::Values(
        // Literals: exact and case-sensitive.
        GlobCase{"home", "home", true}, GlobCase{"home", "homes", false},
        GlobCase{"home", "hom", false}, GlobCase{"home", "Home", false}, GlobCase{"", "", true},
        GlobCase{"", "a", false},
        // Runs.
        GlobCase{"*", "", true}, GlobCase{"*", "presenter", true}, GlobCase{"**", "a/b/c", true},
        GlobCase{"*", "a/b", true}, GlobCase{"pres*", "presenter", true},
        GlobCase{"*ter", "presenter", true}, GlobCase{"p*t*r", "presenter", true},
        GlobCase{"p*x", "presenter", false}, GlobCase{"s*s", "slides", true},
        GlobCase{"s*s", "slide", false}, GlobCase{"presentation-**", "presentation-1", true},
        // Backtracking past an early partial match.
        GlobCase{"*ab", "aab", true}, GlobCase{"*a*b", "xaxxb", true},
        GlobCase{"a*a*a", "aaaa", true}, GlobCase{"a*a*a", "aa", false},
        // One character; code points, not bytes.
        GlobCase{"?", "a", true}, GlobCase{"?", "", false}, GlobCase{"?", "ab", false},
        GlobCase{"h?me", "home", true}, GlobCase{"?", "\xc3\xa9", true},
        GlobCase{"??", "\xc3\xa9", false},
        // Classes, ranges, negation.
        GlobCase{"[abc]", "b", true}, GlobCase{"[abc]", "d", false}, GlobCase{"[a-c]x", "bx", true},
        GlobCase{"[a-c]x", "dx", false}, GlobCase{"[!a-c]", "d", true},
        GlobCase{"[!a-c]", "b", false}, GlobCase{"[!a-c]", "", false}, GlobCase{"[]]", "]", true},
        GlobCase{"[!]]", "]", false}, GlobCase{"[!]]", "a", true}, GlobCase{"[a-]", "-", true},
        GlobCase{"[-a]", "-", true}, GlobCase{"[*?]", "*", true}, GlobCase{"[*?]", "x", false},
        GlobCase{"window-[0-9]", "window-7", true}, GlobCase{"window-[0-9]", "window-x", false},
        GlobCase{"f[\xc3\xa4-\xc3\xb6]x", "f\xc3\xb6x", true},
        // Text that is not UTF-8 still matches wildcards, never a literal.
        GlobCase{"*", "\xff", true}, GlobCase{"?", "\xff", true}, GlobCase{"[!a]", "\xff", true}),
    [](const auto& info) {
      const GlobCase& c = info.param;
      return test_support::case_name(info.index, std::string(c.pattern) + " vs " + c.text +
                                                     (c.expected ? " matches" : " differs"));
    });

TEST(GlobTest, MalformedPatternsAreErrors) {
  for (const char* pattern : {"[abc", "[", "[!", "[]", "[z-a]", "***", "a***b", "\xff", "[\xff]"}) {
    auto glob = Glob::compile(pattern);
    EXPECT_FALSE(glob) << "pattern: " << pattern;
    if (!glob) {
      EXPECT_NE(glob.error().find("Invalid glob pattern"), std::string::npos);
    }
  }
}

TEST(GlobTest, ManyRunsOverALongLabelStayCheap) {
  auto glob = Glob::compile("*a*a*a*a*b");
  ASSERT_TRUE(glob);
  EXPECT_FALSE(glob->matches(std::string(20000, 'a')));
  EXPECT_TRUE(glob->matches(std::string(20000, 'a') + "b"));
}

// ---- remote URL patterns -----------------------------------------------------

struct UrlCase {
  const char* pattern;
  const char* url;
  bool expected;
};

class UrlPatternMatchTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(UrlPatternMatchTest, Matches) {
  const auto& c = GetParam();
  auto pattern = UrlPattern::compile(c.pattern);
  ASSERT_TRUE(pattern) << pattern.error();
  EXPECT_EQ(pattern->matches(c.url), c.expected) << c.pattern << " vs " << c.url;
}

INSTANTIATE_TEST_SUITE_P(
    Table, UrlPatternMatchTest,
    ::testing::Values(
        // Query and fragment of the page play no part.
        UrlCase{"https://example.com/*", "https://example.com/projects/1/present?view=slides#x",
                true},
        UrlCase{"https://example.com/*", "https://example.com", true},
        UrlCase{"https://example.com/*", "https://EXAMPLE.com/a", true},
        // The origin must be the same: scheme, host and port.
        UrlCase{"https://example.com/*", "http://example.com/", false},
        UrlCase{"https://example.com/*", "https://example.com:8443/", false},
        UrlCase{"https://example.com/*", "https://sub.example.com/", false},
        UrlCase{"https://example.com/*", "https://example.com.evil.test/", false},
        UrlCase{"https://example.com/*", "https://evil.test/https://example.com/", false},
        UrlCase{"https://example.com/*", "https://user@evil.test/", false},
        UrlCase{"https://example.com:443/*", "https://example.com/x", true},
        UrlCase{"http://127.0.0.1:8123/*", "http://127.0.0.1:8123/projects/a/present?x=1", true},
        UrlCase{"http://127.0.0.1:8123/*", "http://127.0.0.1:8124/", false},
        UrlCase{"http://127.0.0.1:8123/*", "http://localhost:8123/", false},
        UrlCase{"https://[::1]:9000/*", "https://[0:0::1]:9000/a", true},
        // The path is a glob over the page's path.
        UrlCase{"https://example.com/projects/*", "https://example.com/projects/1/present", true},
        UrlCase{"https://example.com/projects/*", "https://example.com/login", false},
        UrlCase{"https://example.com", "https://example.com/", true},
        UrlCase{"https://example.com", "https://example.com/a", false},
        // '?' in the pattern is a wildcard, never a query.
        UrlCase{"https://example.com/a?c", "https://example.com/abc", true},
        UrlCase{"https://example.com/a?c", "https://example.com/a?c", false},
        // Raw characters in the pattern meet the page's percent-encoded path.
        UrlCase{"https://example.com/b\xc3\xa4r/*", "https://example.com/b%C3%A4r/x", true},
        // Pages that are not URLs, or have no origin, never match.
        UrlCase{"https://example.com/*", "", false},
        UrlCase{"https://example.com/*", "not a url", false},
        UrlCase{"https://example.com/*", "velto-app://localhost/index.html", false},
        UrlCase{"https://example.com/*", "data:text/html,hi", false}),
    [](const auto& info) {
      const UrlCase& c = info.param;
      return test_support::case_name(info.index,
                                     std::string(c.expected ? "matches " : "refuses ") + c.url);
    });

TEST(UrlPatternTest, MalformedPatternsAreErrors) {
  for (const char* pattern :
       {"", "*", "example.com/*", "https://", "https:///x", "https://exa*mple.com/*",
        "https://example.com?x/*", "velto-app://localhost/*", "data:text/html,x",
        "https://example.com:99999/*", "https://example.com/[a"}) {
    EXPECT_FALSE(UrlPattern::compile(pattern)) << "pattern: " << pattern;
  }
}

// ---- the access check ----------------------------------------------------------

constexpr const char* kAppCommands[] = {"install_application", "installation_info",
                                        "open_presentation", "presenter_request"};
constexpr const char* kLauncherCommands[] = {"install_application", "installation_info",
                                             "open_presentation"};
constexpr const char* kPresentation = "https://velto.example/projects/p1/present?view=slides";

std::string permission_name(const char* prefix, std::string_view command) {
  std::string name = prefix;
  for (char c : command) name.push_back(c == '_' ? '-' : c);
  return name;
}

PermissionEntry entry(std::string identifier, std::vector<std::string> allow,
                      std::vector<std::string> deny = {}) {
  return PermissionEntry{std::move(identifier), std::nullopt, std::move(allow), std::move(deny)};
}

// Tables shaped like the program's: its own manifest, a slice of the shell's
// manifests with default groups, and the "home" window's static grants.
AccessTables program_tables() {
  AccessTables tables;
  PermissionManifest app;
  for (const char* command : kAppCommands) {
    auto allow = entry(permission_name("allow-", command), {command});
    auto deny = entry(permission_name("deny-", command), {}, {command});
    app.permissions[allow.identifier] = allow;
    app.permissions[deny.identifier] = deny;
  }
  tables.manifests[std::string(kAppManifestKey)] = app;

  PermissionManifest window;
  window.permissions["allow-title"] = entry("allow-title", {"title"});
  window.permissions["allow-set-title"] = entry("allow-set-title", {"set_title"});
  window.default_group = PermissionGroup{"default", "", {"allow-title"}};
  tables.manifests["core:window"] = window;

  PermissionManifest core;
  core.default_group = PermissionGroup{"default", "", {"core:window:default"}};
  tables.manifests["core"] = core;

  PermissionManifest deep_link;
  deep_link.permissions["allow-get-current"] = entry("allow-get-current", {"get_current"});
  deep_link.default_group = PermissionGroup{"default", "", {"allow-get-current"}};
  tables.manifests["deep-link"] = deep_link;

  // Each grant's context is written with its type: g++ 12 destroys a member
  // initialised from nested braces twice when a later member's initialiser
  // throws (and warns -Wmaybe-uninitialized in optimised builds).
  for (const char* command : kLauncherCommands) {
    tables.allowed_commands[command].push_back(CommandGrant{GrantContext{true, ""}, {"home"}, {}});
  }
  tables.allowed_commands["plugin:window|title"].push_back(
      CommandGrant{GrantContext{true, ""}, {"home"}, {}});
  return tables;
}

CallerInfo local_caller(std::string_view window) {
  return CallerInfo{window, window, "velto-app://localhost/index.html", true};
}

CallerInfo remote_caller(std::string_view window, std::string_view url) {
  return CallerInfo{window, window, url, false};
}

Capability presentation_capability(std::string origin_pattern) {
  Capability capability;
  capability.identifier = "presentation-0b0c3a8e-8f0e-4a57-9b43-62f1c1a7d5e2";
  capability.windows = {"slides", "presenter"};
  capability.remote_urls = {std::move(origin_pattern)};
  capability.permissions = {"allow-presenter-request"};
  return capability;
}

class AccessControlTest : public ::testing::Test {
 protected:
  AccessControl acl{program_tables()};
};

TEST_F(AccessControlTest, HomePagesReachTheLauncherCommands) {
  for (const char* command : kLauncherCommands) {
    EXPECT_TRUE(acl.check(command, local_caller("home"))) << command;
  }
  EXPECT_TRUE(acl.check("plugin:window|title", local_caller("home")));
}

TEST_F(AccessControlTest, RefusalsCarryTheCommandKey) {
  struct Case {
    const char* command;
    CallerInfo caller;
  };
  const Case cases[] = {
      // Never granted statically.
      {"presenter_request", local_caller("home")},
      // A name no one defines fails the access check, not a lookup.
      {"no_such_command", local_caller("home")},
      {"plugin:deep-link|get_current", local_caller("home")},
      {"plugin:window|set_title", local_caller("home")},
      // Local grants do not cover a remote page, even in "home".
      {"installation_info", remote_caller("home", "https://velto.example/")},
      // Other windows have nothing.
      {"installation_info", local_caller("slides")},
      {"open_presentation", local_caller("presenter")},
      {"presenter_request", remote_caller("presenter", kPresentation)},
  };
  for (const auto& c : cases) {
    auto status = acl.check(c.command, c.caller);
    ASSERT_FALSE(status) << c.command << " from " << c.caller.window_label;
    EXPECT_EQ(status.error(), "Command " + std::string(c.command) + " not allowed by ACL");
  }
}

TEST(AclRefusalTextTest, IsExact) {
  EXPECT_EQ(acl_refusal_text("presenter_request"), "Command presenter_request not allowed by ACL");
}

TEST_F(AccessControlTest, RuntimeGrantAdmitsTheOriginInTheTwoWindowsOnly) {
  ASSERT_FALSE(acl.check("presenter_request", remote_caller("presenter", kPresentation)));
  ASSERT_TRUE(acl.add_capability(presentation_capability("https://velto.example/*")));

  EXPECT_TRUE(acl.check("presenter_request", remote_caller("presenter", kPresentation)));
  EXPECT_TRUE(acl.check("presenter_request", remote_caller("slides", kPresentation)));
  EXPECT_TRUE(acl.check("presenter_request",
                        remote_caller("slides", "https://velto.example/login?next=%2F")));
  // The windows' local pages are part of a new capability.
  EXPECT_TRUE(acl.check("presenter_request", local_caller("slides")));

  const CallerInfo refused[] = {
      remote_caller("home", kPresentation),
      remote_caller("presenter", "https://evil.example/projects/p1/present"),
      remote_caller("presenter", "http://velto.example/projects/p1/present"),
      remote_caller("presenter", "https://velto.example:8443/projects/p1/present"),
      remote_caller("presenter-2", kPresentation),
      local_caller("home"),
  };
  for (const auto& caller : refused) {
    EXPECT_FALSE(acl.check("presenter_request", caller))
        << caller.window_label << " at " << caller.page_url;
  }
  // Only the permission's command is granted.
  EXPECT_FALSE(acl.check("installation_info", remote_caller("presenter", kPresentation)));
  EXPECT_FALSE(acl.check("open_presentation", remote_caller("slides", kPresentation)));
}

TEST_F(AccessControlTest, ALocalPageDoesNotPassARemoteGrant) {
  Capability capability = presentation_capability("https://velto.example/*");
  capability.local = false;
  ASSERT_TRUE(acl.add_capability(capability));
  EXPECT_FALSE(acl.check("presenter_request", local_caller("slides")));
  // A page that claims to be local is judged as local, whatever its URL.
  EXPECT_FALSE(acl.check("presenter_request", CallerInfo{"slides", "slides", kPresentation, true}));
  EXPECT_TRUE(acl.check("presenter_request", remote_caller("slides", kPresentation)));
}

TEST_F(AccessControlTest, TheSameCapabilityTwiceIsAccepted) {
  ASSERT_TRUE(acl.add_capability(presentation_capability("https://velto.example/*")));
  ASSERT_TRUE(acl.add_capability(presentation_capability("https://velto.example/*")));
  EXPECT_TRUE(acl.check("presenter_request", remote_caller("slides", kPresentation)));
}

TEST_F(AccessControlTest, GrantsAccumulateOverLaunches) {
  ASSERT_TRUE(acl.add_capability(presentation_capability("https://velto.example/*")));
  ASSERT_TRUE(acl.add_capability(presentation_capability("http://127.0.0.1:8123/*")));
  EXPECT_TRUE(acl.check("presenter_request", remote_caller("slides", kPresentation)));
  EXPECT_TRUE(acl.check("presenter_request",
                        remote_caller("slides", "http://127.0.0.1:8123/projects/x/present")));
}

TEST_F(AccessControlTest, BadCapabilitiesAreRefusedWholeAndGrantNothing) {
  struct Case {
    Capability capability;
    const char* error_part;
  };
  Capability unknown = presentation_capability("https://velto.example/*");
  unknown.permissions = {"allow-presenter-request", "allow-nothing"};
  Capability unknown_manifest = presentation_capability("https://velto.example/*");
  unknown_manifest.permissions = {"allow-presenter-request", "nowhere:allow-x"};
  Capability no_default = presentation_capability("https://velto.example/*");
  no_default.permissions = {"allow-presenter-request", "default"};
  Capability bad_window = presentation_capability("https://velto.example/*");
  bad_window.windows = {"slides", "[presenter"};
  Capability bad_url = presentation_capability("velto.example/*");
  const Case cases[] = {
      {unknown, "Permission allow-nothing not found"},
      {unknown_manifest, "Permission nowhere:allow-x not found"},
      {no_default, "Permission default not found"},
      {bad_window, "Invalid glob pattern \"[presenter\""},
      {bad_url, "Invalid remote URL pattern \"velto.example/*\""},
  };
  for (const auto& c : cases) {
    auto status = acl.add_capability(c.capability);
    ASSERT_FALSE(status) << c.error_part;
    EXPECT_NE(status.error().find(c.error_part), std::string::npos) << status.error();
    EXPECT_FALSE(acl.check("presenter_request", remote_caller("slides", kPresentation)));
  }
}

TEST_F(AccessControlTest, ShellPermissionsResolveToPluginKeys) {
  Capability capability;
  capability.identifier = "tools";
  capability.windows = {"tool-*"};
  capability.permissions = {"core:default", "core:window:allow-set-title",
                            "deep-link:allow-get-current"};
  ASSERT_TRUE(acl.add_capability(capability));
  for (const char* command :
       {"plugin:window|title", "plugin:window|set_title", "plugin:deep-link|get_current"}) {
    EXPECT_TRUE(acl.check(command, local_caller("tool-1"))) << command;
  }
  EXPECT_FALSE(acl.check("plugin:window|title", local_caller("home-1")));
  // The plugin's command is not the program's command of the same name.
  EXPECT_FALSE(acl.check("title", local_caller("tool-1")));
  EXPECT_FALSE(acl.check("get_current", local_caller("tool-1")));
}

TEST_F(AccessControlTest, ADenyOutweighsAnAllow) {
  Capability capability;
  capability.identifier = "lockdown";
  capability.windows = {"home"};
  capability.permissions = {"deny-installation-info"};
  ASSERT_TRUE(acl.add_capability(capability));
  auto status = acl.check("installation_info", local_caller("home"));
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "Command installation_info not allowed by ACL");
  EXPECT_TRUE(acl.check("open_presentation", local_caller("home")));
}

TEST_F(AccessControlTest, WebviewPatternsGrantByWebviewLabel) {
  Capability capability;
  capability.identifier = "views";
  capability.webviews = {"view-?"};
  capability.permissions = {"allow-installation-info"};
  ASSERT_TRUE(acl.add_capability(capability));
  EXPECT_TRUE(acl.check("installation_info", CallerInfo{"other", "view-1", "", true}));
  EXPECT_FALSE(acl.check("installation_info", CallerInfo{"other", "view-10", "", true}));
  EXPECT_FALSE(acl.check("installation_info", CallerInfo{"view-1", "", "", true}));
}

TEST(AccessControlGroupsTest, GroupsExpandAndCyclesFail) {
  AccessTables tables = program_tables();
  PermissionManifest looping;
  looping.permissions["allow-x"] = entry("allow-x", {"x"});
  looping.groups["a"] = PermissionGroup{"a", "", {"allow-x", "b"}};
  looping.groups["b"] = PermissionGroup{"b", "", {"a"}};
  looping.groups["c"] = PermissionGroup{"c", "", {"allow-x"}};
  tables.manifests["loop"] = looping;
  AccessControl acl(std::move(tables));

  Capability cyclic;
  cyclic.windows = {"w"};
  cyclic.permissions = {"loop:a"};
  auto status = acl.add_capability(cyclic);
  ASSERT_FALSE(status);
  EXPECT_NE(status.error().find("refers to itself"), std::string::npos) << status.error();
  EXPECT_FALSE(acl.check("plugin:loop|x", local_caller("w")));

  Capability grouped;
  grouped.windows = {"w"};
  grouped.permissions = {"loop:c"};
  ASSERT_TRUE(acl.add_capability(grouped));
  EXPECT_TRUE(acl.check("plugin:loop|x", local_caller("w")));
}

TEST(AccessControlStaticTablesTest, AMalformedStaticGrantRefusesInsteadOfPassing) {
  AccessTables tables = program_tables();
  // Contexts written with their type, as in program_tables().
  tables.allowed_commands["presenter_request"].push_back(
      CommandGrant{GrantContext{true, ""}, {"[home"}, {}});
  tables.allowed_commands["presenter_request"].push_back(
      CommandGrant{GrantContext{false, "not a pattern"}, {"*"}, {}});
  AccessControl acl(std::move(tables));
  EXPECT_FALSE(acl.check("presenter_request", local_caller("home")));
  EXPECT_FALSE(acl.check("presenter_request", local_caller("[home")));
  EXPECT_FALSE(acl.check("presenter_request", remote_caller("home", "not a pattern")));
  EXPECT_TRUE(acl.check("installation_info", local_caller("home")));
}

TEST(ResolveCapabilityTest, OneGrantPerContext) {
  AccessTables tables = program_tables();
  Capability capability = presentation_capability("https://a.example/*");
  capability.remote_urls.push_back("https://b.example/*");
  auto resolved = resolve_capability(tables.manifests, capability);
  ASSERT_TRUE(resolved) << resolved.error();
  ASSERT_EQ(resolved->allowed.size(), 1u);
  const auto& grants = resolved->allowed.at("presenter_request");
  ASSERT_EQ(grants.size(), 3u);
  EXPECT_TRUE(grants[0].context.local);
  EXPECT_FALSE(grants[1].context.local);
  EXPECT_EQ(grants[1].context.url_pattern, "https://a.example/*");
  EXPECT_EQ(grants[2].context.url_pattern, "https://b.example/*");
  for (const auto& grant : grants) {
    EXPECT_EQ(grant.windows, (std::vector<std::string>{"slides", "presenter"}));
  }
  EXPECT_TRUE(resolved->denied.empty());
}

TEST(AccessControlThreadsTest, ChecksRunWhileCapabilitiesAreAdded) {
  AccessControl acl(program_tables());
  constexpr int kGrants = 200;
  std::atomic<bool> done{false};
  std::vector<std::thread> checkers;
  std::atomic<int> home_failures{0};
  for (int i = 0; i < 3; ++i) {
    checkers.emplace_back([&] {
      while (!done.load()) {
        if (!acl.check("installation_info", local_caller("home"))) ++home_failures;
        (void)acl.check("presenter_request", remote_caller("slides", kPresentation));
      }
    });
  }
  for (int i = 0; i < kGrants; ++i) {
    ASSERT_TRUE(acl.add_capability(
        presentation_capability("https://host" + std::to_string(i) + ".example/*")));
  }
  done = true;
  for (auto& thread : checkers) thread.join();
  EXPECT_EQ(home_failures.load(), 0);
  for (int i = 0; i < kGrants; i += 37) {
    EXPECT_TRUE(acl.check(
        "presenter_request",
        remote_caller("slides", "https://host" + std::to_string(i) + ".example/projects/x")));
  }
}

}  // namespace
}  // namespace velto::platform
