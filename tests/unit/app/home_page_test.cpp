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
#include <vector>

#include "platform/shell/app.h"
#include "platform/shell/asset_protocol.h"
#include "src/main/config.h"
#include "src/main/dispatch.h"
#include "src/presentation/home_status.h"
#include "src/presentation/launch.h"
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

// What the tests hold back: while `hold_first_answer` is set, the page's
// `installation_info` waits in `held` until the test answers it, so that a
// text can reach the status line before the page's first answer does. Main
// thread only.
struct FirstAnswer {
  bool hold = false;
  std::vector<platform::Invoke> held;
};

FirstAnswer& first_answer() {
  static FirstAnswer answer;
  return answer;
}

// One application per test process: the shipped configuration with the
// program's own handler and the launches' home status. The configured
// windows are left out so that the test can build "home" itself, from the
// shipped description, with the violation recorder above.
struct Shipped {
  platform::App app;
  platform::WindowDescription home;
};

std::optional<Shipped>& shipped() {
  static std::optional<Shipped> shipped = []() -> std::optional<Shipped> {
    ::unsetenv("VELTO_PRESENTER_BUNDLE_DIR");  // no bundle: the link form
    auto status = std::make_shared<presentation::HomeStatus>();
    platform::ApplicationContext context =
        build_generated_context(embedded_asset_table(), status).value();
    platform::WindowDescription home = context.config.windows.at(0);
    context.config.windows.clear();
    platform::AppBuilder builder;
    builder.manage(std::make_shared<presentation::Runtime>())
        .manage(std::make_shared<presentation::LaunchGate>())
        .manage(status)
        .invoke_handler([](platform::Invoke& invoke) {
          if (first_answer().hold && invoke.command() == "installation_info") {
            first_answer().held.push_back(std::move(invoke));
            return true;
          }
          return handle_invoke(invoke);
        });
    Result<platform::App> built = builder.build(std::move(context));
    if (!built) {
      ADD_FAILURE() << built.error();
      return std::nullopt;
    }
    Status started = platform::start_app(*built);
    if (!started) ADD_FAILURE() << started.error();
    return Shipped{*built, std::move(home)};
  }();
  return shipped;
}

// The status line's text.
json status_text(const platform::Window& home) {
  return run_js(home, "return document.getElementById('status').textContent;").value_or(json());
}

class HomePageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) {
      GTEST_SKIP() << "needs an X display; run under the X session of TESTING.md";
    }
    ASSERT_TRUE(shipped()) << "the shell could not be built";
    app_ = &shipped()->app;
    // No error of an earlier test is owed to this test's page.
    app_->state<presentation::HomeStatus>().page_replaced_error();
    if (!hold_first_answer_) {
      build_home();
      ASSERT_TRUE(pump_until([&] { return *loaded_ > 0; })) << "the home page never loaded";
      // home.js has run and installation_info has answered: the link form shows.
      ASSERT_TRUE(wait_for_js(*home_, "!document.getElementById('presenter').hidden"));
    }
  }

  void TearDown() override {
    first_answer().hold = false;
    first_answer().held.clear();
    if (!home_) return;
    ASSERT_TRUE(home_->destroy());
    ASSERT_TRUE(pump_until([&] { return !app_->window_by_label(kHomeLabel); }));
  }

  // "home" as the program builds it, hidden, with the violation recorder;
  // its loads are counted in `loaded_`. The main loop has not turned yet
  // when this returns: nothing of the page has loaded.
  void build_home() {
    platform::WindowDescription description = shipped()->home;
    description.initialization_script = kViolationRecorder;
    description.on_page_load = [loaded = loaded_, shipped_handler = description.on_page_load](
                                   const platform::Window& window, const std::string& url,
                                   platform::PageLoadEvent event) {
      if (shipped_handler) shipped_handler(window, url, event);
      if (event == platform::PageLoadEvent::kFinished) ++*loaded;
    };
    Result<platform::Window> window = app_->build_webview_window(description);
    ASSERT_TRUE(window) << window.error();
    home_ = *window;
  }

  // Answers the held installation_info calls and waits for the link form.
  void answer_first_call() {
    ASSERT_TRUE(pump_until([] { return !first_answer().held.empty(); }))
        << "the page never asked for installation_info";
    std::vector<platform::Invoke> held = std::move(first_answer().held);
    first_answer().held.clear();
    for (platform::Invoke& invoke : held) EXPECT_TRUE(handle_invoke(invoke));
    ASSERT_TRUE(wait_for_js(*home_, "!document.getElementById('presenter').hidden"));
  }

  bool hold_first_answer_ = false;
  platform::App* app_ = nullptr;
  std::optional<platform::Window> home_;
  std::shared_ptr<int> loaded_ = std::make_shared<int>(0);
};

TEST_F(HomePageTest, ScriptRunsUnderThePolicyThatCarriesItsHash) {
  EXPECT_EQ(
      run_js(*home_, "return document.getElementById('installation').hidden;").value_or(json()),
      true);
  EXPECT_EQ(status_text(*home_), "");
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

// "home" whose first installation_info answer the test gives by hand.
class HomeStatusLineTest : public HomePageTest {
 protected:
  void SetUp() override {
    hold_first_answer_ = true;
    first_answer().hold = true;
    HomePageTest::SetUp();
  }

  void destroy_home() {
    ASSERT_TRUE(home_->destroy());
    ASSERT_TRUE(pump_until([&] { return !app_->window_by_label(kHomeLabel); }));
    home_.reset();
  }
};

TEST_F(HomeStatusLineTest, TheFirstAnswerEmptiesOnlyThePagesOwnText) {
  enum class Error { kNone, kBeforeTheLoad, kBeforeTheAnswer };
  struct Case {
    const char* name;
    Error error;
    std::string before_answer;
    std::string after_answer;
  };
  const std::string ready = "Getting ready\u2026";
  const std::string message = "The presentation link expired. Click Present again.";
  const std::vector<Case> cases = {
      {"no error: the page's own text goes", Error::kNone, ready, ""},
      {"an error before the page has even started", Error::kBeforeTheLoad, message, message},
      {"an error after the load, before the first answer", Error::kBeforeTheAnswer, message,
       message},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    app_->state<presentation::HomeStatus>().page_replaced_error();
    const int loads = *loaded_;
    build_home();
    // Nothing of the page has loaded: the optional call has no hook to find.
    if (test.error == Error::kBeforeTheLoad) presentation::show_launch_error(*app_, message);
    ASSERT_TRUE(pump_until([&] { return *loaded_ > loads && !first_answer().held.empty(); }));
    if (test.error == Error::kBeforeTheAnswer) {
      EXPECT_EQ(status_text(*home_), ready);
      presentation::show_launch_error(*app_, message);
    }
    ASSERT_TRUE(wait_for_js(*home_, "document.getElementById('status').textContent === " +
                                        json(test.before_answer).dump()));
    answer_first_call();
    EXPECT_EQ(status_text(*home_), test.after_answer);
    destroy_home();
  }
}

TEST_F(HomePageTest, TheNewestErrorComesBackWheneverThePageLoadsAgain) {
  auto& status = app_->state<presentation::HomeStatus>();
  presentation::show_launch_error(*app_, "Invalid launch ticket");
  presentation::show_launch_error(*app_, "error decoding response body");
  ASSERT_TRUE(wait_for_js(*home_,
                          "document.getElementById('status').textContent === "
                          "'error decoding response body'"));

  // Loaded again: by the program after its page process ended, and by a
  // plain reload. Either way the page answers its first call anew.
  const std::vector<std::pair<const char*, std::function<void()>>> loads_again = {
      {"the page process ended",
       [&] { webkit_web_view_terminate_web_process(velto::test_support::web_view_of(*home_)); }},
      {"a reload", [&] { ASSERT_TRUE(home_->reload()); }},
  };
  for (const auto& [name, load_again] : loads_again) {
    SCOPED_TRACE(name);
    const int loads = *loaded_;
    load_again();
    ASSERT_TRUE(pump_until([&] { return *loaded_ > loads; })) << "the page never came back";
    ASSERT_TRUE(wait_for_js(*home_, "!document.getElementById('presenter').hidden"));
    EXPECT_EQ(status_text(*home_), "error decoding response body");
  }

  // Once the page's own command has succeeded (it empties the line), a new
  // load owes nothing.
  status.page_replaced_error();
  const int loads = *loaded_;
  ASSERT_TRUE(home_->reload());
  ASSERT_TRUE(pump_until([&] { return *loaded_ > loads; }));
  ASSERT_TRUE(wait_for_js(*home_, "!document.getElementById('presenter').hidden"));
  EXPECT_EQ(status_text(*home_), "");
}

}  // namespace
}  // namespace velto::app
