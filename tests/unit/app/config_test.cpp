// The compiled-in configuration as the program ships it: the home page's
// files and policy, the permissions, the home window and the icon.
#include "src/main/config.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "platform/shell/acl.h"
#include "platform/shell/asset_protocol.h"
#include "tests/support/source_files.h"

namespace velto::app {
namespace {

using velto::test_support::read_source;
using velto::test_support::sha256_hash_source;

TEST(HomeAssets, ServedFilesAreTheSourcesAndTheScriptHashIsCurrent) {
  auto built =
      build_generated_context(embedded_asset_table(), std::make_shared<presentation::HomeStatus>());
  ASSERT_TRUE(built) << built.error();
  const auto& context = *built;
  for (const char* name : {"index.html", "home.js", "style.css"}) {
    auto served = platform::serve_asset(context.assets, context.config.content_security_policy,
                                        std::string("/") + name);
    ASSERT_TRUE(served) << served.error();
    EXPECT_EQ(served->body, read_source(std::string("ui/") + name)) << name;
  }
  auto page =
      platform::serve_asset(context.assets, context.config.content_security_policy, "/index.html");
  ASSERT_TRUE(page && page->content_security_policy);
  EXPECT_EQ(*page->content_security_policy,
            "default-src 'self'; script-src 'self' " +
                sha256_hash_source(read_source("ui/home.js")) +
                "; style-src 'self'; connect-src 'self' ipc: http://ipc.localhost");
  EXPECT_EQ(page->mime_type.rfind("text/html", 0), 0u);
}

TEST(HomePage, TextsThatMustStayExact) {
  const std::string html = read_source("ui/index.html");
  for (const char* text :
       {"<html lang=\"en\">", "width=device-width,initial-scale=1",
        "<title>Velto Presenter</title>", "Getting ready\u2026", "Install and open",
        "No administrator password needed.", "Ready to present.", "Open presentation",
        "id=\"status\" role=\"status\"", "/projects/\u2026/present",
        "<script src=\"home.js\"></script>"}) {
    EXPECT_NE(html.find(text), std::string::npos) << text;
  }
  EXPECT_EQ(html.find("..."), std::string::npos) << "ellipses are the single character U+2026";
  const std::string script = read_source("ui/home.js");
  EXPECT_NE(script.find("Installing\u2026"), std::string::npos);
  EXPECT_NE(script.find("Opening\u2026"), std::string::npos);
  EXPECT_EQ(script.find("innerHTML"), std::string::npos) << "texts go in as plain text";
}

TEST(Configuration, HomeWindowVersionPluginAndIcon) {
  auto built =
      build_generated_context(embedded_asset_table(), std::make_shared<presentation::HomeStatus>());
  ASSERT_TRUE(built) << built.error();
  const auto& context = *built;
  EXPECT_EQ(context.config.identifier, "app.velto.presenter");
  EXPECT_EQ(platform::version_text(context.product.version), "0.1.5");
  ASSERT_EQ(context.config.windows.size(), 1u);
  const auto& home = context.config.windows[0];
  EXPECT_EQ(home.label, "home");
  EXPECT_EQ(home.title, "Velto Presenter");
  EXPECT_EQ(std::pair(home.width, home.height), std::pair(560, 380));
  EXPECT_EQ(std::pair(*home.min_width, *home.min_height), std::pair(440, 300));
  EXPECT_FALSE(home.visible);
  EXPECT_EQ(context.config.plugin_settings.dump(),
            R"({"deep-link":{"desktop":{"schemes":["velto-present"]}}})");
  EXPECT_EQ(context.default_window_icon_rgba.size(), 32u * 32u * 4u);
}

TEST(Configuration, CompiledInVersionsAreRead) {
  auto version = parse_version("12.0.345");
  ASSERT_TRUE(version) << version.error();
  EXPECT_EQ(platform::version_text(*version), "12.0.345");
  for (const char* bad : {"", "0.1", "0.1.", "0.1.5.", "0..5", "a.b.c", "0.1.5-rc", " 0.1.5"}) {
    auto refused = parse_version(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error(), "bad version") << bad;
  }
}

TEST(Permissions, HomeMayCallOnlyTheThreeLauncherCommands) {
  platform::AccessControl access(access_tables());
  auto call = [&](const char* command, const char* window, const char* url, bool local) {
    return access.check(command, {window, window, url, local});
  };
  const char* home_page = "velto-app://localhost/index.html";
  for (const char* command : {"install_application", "installation_info", "open_presentation"}) {
    EXPECT_TRUE(call(command, "home", home_page, true)) << command;
    EXPECT_FALSE(call(command, "slides", home_page, true)) << command;
    EXPECT_FALSE(call(command, "home", "https://example.com/", false)) << command;
  }
  for (const char* command :
       {"presenter_request", "plugin:deep-link|get_current", "Open_presentation"}) {
    auto refused = call(command, "home", home_page, true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), std::string("Command ") + command + " not allowed by ACL");
  }
}

TEST(Permissions, TheRunTimeGrantOpensPresenterRequestToThePresentationOrigin) {
  platform::AccessControl access(access_tables());
  platform::Capability capability;
  capability.identifier = "presentation-00000000-0000-4000-8000-000000000000";
  capability.remote_urls = {"https://velto.example/*"};
  capability.windows = {"slides", "presenter"};
  capability.permissions = {"allow-presenter-request"};
  ASSERT_TRUE(access.add_capability(capability));
  ASSERT_TRUE(access.add_capability(capability))
      << "a second grant under the same name is accepted";
  const char* page = "https://velto.example/projects/p/present?session=x&view=slides";
  EXPECT_TRUE(access.check("presenter_request", {"slides", "slides", page, false}));
  EXPECT_TRUE(access.check("presenter_request", {"presenter", "presenter", page, false}));
  EXPECT_FALSE(access.check("presenter_request", {"home", "home", page, false}));
  EXPECT_FALSE(
      access.check("presenter_request",
                   {"slides", "slides", "https://other.example/projects/p/present", false}));
  EXPECT_FALSE(access.check("installation_info", {"slides", "slides", page, false}));
}

}  // namespace
}  // namespace velto::app
