// The shipped home page in a real web view: the compiled-in configuration's
// policy, files and permissions with the program's own command handler. Needs
// an X display; the GTK main loop is turned by the test, always with a
// deadline.
#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "platform/shell/app.h"
#include "platform/shell/asset_protocol.h"
#include "src/main/config.h"
#include "src/main/dispatch.h"
#include "src/presentation/state_app.h"
#include "tests/support/main_loop.h"
#include "tests/support/source_files.h"
#include "tests/support/web_view_script.h"

namespace velto::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using velto::test_support::pump_until;
using velto::test_support::read_source;
using velto::test_support::run_js;
using velto::test_support::sha256_hash_source;
using velto::test_support::wait_for_js;

// Records every content-security-policy violation of the page from its very
// start, before home.js runs.
constexpr const char* kViolationRecorder = R"(
  window.cspViolations = [];
  document.addEventListener('securitypolicyviolation', (event) => {
    window.cspViolations.push(event.violatedDirective + ' ' + event.blockedURI);
  });)";

// One application per test process: the shipped configuration with the
// program's own handler. The configured windows are left out so that the test
// can build "home" itself with the violation recorder above.
std::optional<platform::App>& shipped_app() {
  static std::optional<platform::App> app = []() -> std::optional<platform::App> {
    ::unsetenv("VELTO_PRESENTER_BUNDLE_DIR");  // no bundle: the link form
    platform::ApplicationContext context = build_generated_context(embedded_asset_table()).value();
    context.config.windows.clear();
    platform::AppBuilder builder;
    builder.manage(std::make_shared<presentation::Runtime>())
        .manage(std::make_shared<presentation::LaunchGate>())
        .invoke_handler(handle_invoke);
    Result<platform::App> built = builder.build(std::move(context));
    if (!built) {
      ADD_FAILURE() << built.error();
      return std::nullopt;
    }
    Status started = platform::start_app(*built);
    if (!started) ADD_FAILURE() << started.error();
    return *built;
  }();
  return app;
}

class HomePageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) {
      GTEST_SKIP() << "needs an X display; run under the X session of TESTING.md";
    }
    ASSERT_TRUE(shipped_app()) << "the shell could not be built";
    app_ = &*shipped_app();
    auto loaded = std::make_shared<bool>(false);
    platform::WindowDescription description;
    description.label = kHomeLabel;
    description.url = std::string(platform::kAssetOrigin) + "/index.html";
    description.title = kProductName;
    description.visible = false;
    description.initialization_script = kViolationRecorder;
    description.on_page_load = [loaded](const platform::Window&, const std::string&,
                                        platform::PageLoadEvent event) {
      if (event == platform::PageLoadEvent::kFinished) *loaded = true;
    };
    Result<platform::Window> window = app_->build_webview_window(description);
    ASSERT_TRUE(window) << window.error();
    home_ = *window;
    ASSERT_TRUE(pump_until([&] { return *loaded; })) << "the home page never loaded";
    // home.js has run and installation_info has answered: the link form shows.
    ASSERT_TRUE(wait_for_js(*home_, "!document.getElementById('presenter').hidden"));
  }

  void TearDown() override {
    if (!home_) return;
    ASSERT_TRUE(home_->destroy());
    ASSERT_TRUE(pump_until([&] { return !app_->window_by_label(kHomeLabel); }));
  }

  platform::App* app_ = nullptr;
  std::optional<platform::Window> home_;
};

TEST_F(HomePageTest, ScriptRunsUnderThePolicyThatCarriesItsHash) {
  EXPECT_EQ(
      run_js(*home_, "return document.getElementById('installation').hidden;").value_or(json()),
      true);
  EXPECT_EQ(
      run_js(*home_, "return document.getElementById('status').textContent;").value_or(json()), "");
  EXPECT_EQ(run_js(*home_, "return window.cspViolations;").value_or(json()), json::array())
      << "home.js or style.css was blocked";

  // The header the page was served with names home.js by its digest.
  Result<json> header = run_js(
      *home_,
      "const r = await fetch('index.html'); return r.headers.get('Content-Security-Policy');");
  ASSERT_TRUE(header) << header.error();
  ASSERT_TRUE(header->is_string()) << *header;
  EXPECT_NE(header->get<std::string>().find("script-src 'self' " +
                                            sha256_hash_source(read_source("ui/home.js"))),
            std::string::npos)
      << *header;

  // And the policy is in force: a script written into the page is blocked.
  ASSERT_TRUE(run_js(*home_,
                     "const s = document.createElement('script');"
                     "s.textContent = 'window.inlineRan = true;';"
                     "document.body.append(s);"));
  Result<json> violations =
      wait_for_js(*home_, "window.cspViolations.length > 0 && window.cspViolations");
  ASSERT_TRUE(violations) << violations.error();
  EXPECT_EQ((*violations)[0].get<std::string>().rfind("script-src", 0), 0u) << *violations;
  EXPECT_EQ(run_js(*home_, "return window.inlineRan ?? false;").value_or(json()), false);
}

TEST_F(HomePageTest, PresenterRequestIsRefusedByTheAccessCheck) {
  Result<json> answer = run_js(*home_,
                               "try { await window.__VELTO__.invoke('presenter_request', "
                               "{request: {action: 'ready'}}); return 'resolved'; }"
                               "catch (e) { return e; }");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "Command presenter_request not allowed by ACL");
}

TEST_F(HomePageTest, ErrorHookShowsMarkupAsText) {
  const std::string message = "<b>Invalid</b> launch & \"ticket\"";
  ASSERT_TRUE(run_js(*home_, "window.__VELTO_SHOW_ERROR__?.(" + json(message).dump() + ");"));
  Result<json> status = run_js(*home_,
                               "const s = document.getElementById('status');"
                               "return {text: s.textContent, elements: s.children.length};");
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ((*status)["text"], message);
  EXPECT_EQ((*status)["elements"], 0);
}

}  // namespace
}  // namespace velto::app
