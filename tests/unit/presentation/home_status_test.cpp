// The newest launch error for the home page: what is kept and owed, and, in
// a real web view, a page whose script arrives late (so that its hook is not
// there yet when the error is reported) that still ends up showing the
// newest error, also when it loads again. Needs an X display for the web
// view; the GTK main loop is turned by the test, always with a deadline.
#include "src/presentation/home_status.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell/app.h"
#include "src/names.h"
#include "src/presentation/launch.h"
#include "tests/support/main_loop.h"
#include "tests/support/started_app.h"
#include "tests/support/tiny_http_server.h"
#include "tests/support/web_view_script.h"

namespace velto::presentation {
namespace {

using nlohmann::json;
using velto::test_support::pump_until;
using velto::test_support::run_js;
using velto::test_support::shared_started_app;
using velto::test_support::TinyHttpServer;
using velto::test_support::wait_for_js;

TEST(HomeStatus, TheNewestErrorIsOwedUntilThePageReplacesIt) {
  HomeStatus status;
  EXPECT_EQ(status.owed_error(), std::nullopt);
  EXPECT_EQ(status.newest_error(), std::nullopt);

  status.keep_error("first");
  status.keep_error("second");
  EXPECT_EQ(status.owed_error(), "second");
  EXPECT_EQ(status.newest_error(), "second");

  // The page emptied its line itself: nothing is owed to a new load, but a
  // report still racing to the page shows the newest text, not an older one.
  status.page_replaced_error();
  EXPECT_EQ(status.owed_error(), std::nullopt);
  EXPECT_EQ(status.newest_error(), "second");

  status.keep_error("third");
  EXPECT_EQ(status.owed_error(), "third");
}

// A page like the home page, whose hook comes with a script of its own that
// the test's server can hold back.
constexpr const char* kPage =
    "<!doctype html><meta charset=utf-8><p id=status>Getting ready</p>"
    "<script src=/hook.js></script>";
constexpr const char* kHook =
    "window.__VELTO_SHOW_ERROR__ = (message) => {"
    "  document.getElementById('status').textContent = String(message);"
    "};";

// What the program's launches report to, shared by every case.
const std::shared_ptr<HomeStatus>& home_status() {
  static const auto status = std::make_shared<HomeStatus>();
  return status;
}

class SlowHomePageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) {
      GTEST_SKIP() << "needs an X display (DISPLAY unset); run under the X session of "
                      "TESTING.md";
    }
    app_ =
        &shared_started_app("Home Status Test", "app.velto.homestatustest",
                            [](platform::AppBuilder& builder) { builder.manage(home_status()); });
    ASSERT_TRUE(*app_) << "the shell could not be built";
    server_.set_page("/home.html", kPage);
    server_.set_answer("/hook.js", "Content-Type: text/javascript\r\n", kHook);
  }

  void TearDown() override {
    server_.release();
    if (!home_) return;
    ASSERT_TRUE(home_->destroy());
    ASSERT_TRUE(pump_until([&] { return !app().window_by_label(kHomeLabel); }));
  }

  platform::App& app() { return **app_; }

  // "home" on the test page, with the program's load handler.
  void build_home() {
    platform::WindowDescription description;
    description.label = kHomeLabel;
    description.url = server_.url("/home.html");
    description.title = "home-status-test";
    description.width = 400;
    description.height = 300;
    description.visible = false;
    auto handler = home_page_load_handler(home_status());
    description.on_page_load = [handler, finished = finished_](const platform::Window& window,
                                                               const std::string& url,
                                                               platform::PageLoadEvent event) {
      handler(window, url, event);
      if (event == platform::PageLoadEvent::kFinished) ++*finished;
    };
    auto window = app().build_webview_window(std::move(description));
    ASSERT_TRUE(window) << window.error();
    home_ = *window;
  }

  // Waits until the page has asked for its held script: it has committed,
  // and its hook is not there.
  void wait_for_held_script(int requests) {
    ASSERT_TRUE(pump_until([&] { return server_.request_count("/hook.js") == requests; }))
        << "the page never asked for its script";
    EXPECT_EQ(run_js(*home_, "return typeof window.__VELTO_SHOW_ERROR__;").value_or(json()),
              "undefined");
  }

  json status_text() {
    return run_js(*home_, "return document.getElementById('status').textContent;").value_or(json());
  }

  std::optional<platform::App>* app_ = nullptr;
  TinyHttpServer server_;
  std::optional<platform::Window> home_;
  std::shared_ptr<int> finished_ = std::make_shared<int>(0);
};

TEST_F(SlowHomePageTest, AnErrorThatCameBeforeTheHookIsShownOnceThePageHasLoaded) {
  // One error before this page was even built, a newer one while its script
  // is held back: the newer one is what the page ends up showing.
  show_launch_error(app(), "Invalid launch ticket");
  server_.hold("/hook.js");
  build_home();
  wait_for_held_script(1);
  show_launch_error(app(), "error decoding response body");
  // The report's script has run in the page (scripts arrive in order) and
  // found no hook.
  EXPECT_EQ(status_text(), "Getting ready");
  server_.release();
  ASSERT_TRUE(pump_until([&] { return *finished_ == 1; })) << "the page never loaded";
  ASSERT_TRUE(wait_for_js(*home_,
                          "document.getElementById('status').textContent === "
                          "'error decoding response body'"));

  // Loaded again, slowly once more, with a newer error on the way: the new
  // document shows the newest.
  server_.hold("/hook.js");
  ASSERT_TRUE(home_->reload());
  wait_for_held_script(2);
  show_launch_error(app(), "The presentation link expired.");
  server_.release();
  ASSERT_TRUE(pump_until([&] { return *finished_ == 2; })) << "the page never loaded again";
  ASSERT_TRUE(wait_for_js(*home_,
                          "document.getElementById('status').textContent === "
                          "'The presentation link expired.'"));
}

}  // namespace
}  // namespace velto::presentation
