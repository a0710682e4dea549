// A window's page process that ends: the shell reports why (stopped through
// the engine's API, killed by a signal as a crash or the out-of-memory killer
// would), and Window::reload brings the page back, also when the process died
// before the first page committed. Real web views, real page processes (found
// as this test's WebKitWebProcess children); needs an X display. The GTK main
// loop is turned by the test itself, always with a deadline.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/shell/app.h"
#include "tests/support/main_loop.h"
#include "tests/support/proc_stat.h"
#include "tests/support/started_app.h"
#include "tests/support/tiny_http_server.h"
#include "tests/support/web_view_script.h"

namespace velto::platform {
namespace {

using namespace std::chrono_literals;
using velto::test_support::pump_until;
using velto::test_support::run_js;
using velto::test_support::shared_started_app;
using velto::test_support::TinyHttpServer;
using velto::test_support::wait_for_js;
using velto::test_support::web_view_of;

// The ids of this process's WebKit page processes (the kernel cuts the
// command name to 15 bytes).
std::set<pid_t> page_processes() {
  const std::vector<pid_t> live =
      velto::test_support::live_children_named(getpid(), "WebKitWebProces");
  return {live.begin(), live.end()};
}

// The one page process that is not among `before`, once it exists.
std::optional<pid_t> new_page_process(const std::set<pid_t>& before) {
  std::optional<pid_t> found;
  pump_until([&] {
    for (pid_t pid : page_processes()) {
      if (!before.contains(pid)) found = pid;
    }
    return found.has_value();
  });
  return found;
}

// What the handler saw; it reloads the page when asked to.
struct Ends {
  std::vector<WebProcessEnd> reasons;
  bool reload = true;
};

constexpr const char* kPage =
    "<!doctype html><p>page</p><script>window.pageRuns = (window.pageRuns || 0) + 1;</script>";

class PageProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) {
      GTEST_SKIP() << "needs an X display (DISPLAY unset); run under the X session of "
                      "TESTING.md";
    }
    app_ = &shared_started_app("Page Process Test", "app.velto.pageprocesstest");
    ASSERT_TRUE(*app_) << "the shell could not be built";
    server_.set_page("/first.html", kPage);
    server_.set_page("/second.html", kPage);
  }

  App& app() { return **app_; }

  // A window on `path` whose handler records each end and reloads the page.
  Result<Window> build(const std::string& label, const std::string& path) {
    WindowDescription description;
    description.label = label;
    description.url = server_.url(path);
    description.title = label;
    description.width = 400;
    description.height = 300;
    description.visible = false;
    // Shared, not the fixture's: a window left behind by a failed test
    // must not reach into a fixture that is gone.
    description.on_page_load = [finished = finished_](const Window&, const std::string&,
                                                      PageLoadEvent event) {
      if (event == PageLoadEvent::kFinished) ++*finished;
    };
    description.on_web_process_end = [ends = ends_](const Window& window, WebProcessEnd reason) {
      ends->reasons.push_back(reason);
      if (ends->reload) {
        EXPECT_TRUE(window.reload());
      }
    };
    return app().build_webview_window(std::move(description));
  }

  void destroy_and_wait(const Window& window) {
    const std::string label = window.label();
    ASSERT_TRUE(window.destroy());
    ASSERT_TRUE(pump_until([&] { return !app().window_by_label(label); }));
  }

  std::optional<App>* app_ = nullptr;
  TinyHttpServer server_;
  std::shared_ptr<Ends> ends_ = std::make_shared<Ends>();
  std::shared_ptr<int> finished_ = std::make_shared<int>(0);
};

TEST_F(PageProcessTest, EndedProcessIsReportedWithItsReasonAndReloadShowsTheCommittedPage) {
  struct Case {
    const char* name;
    int signal;  // 0: stopped through WebKit's API
    WebProcessEnd reason;
  };
  const std::vector<Case> cases = {
      {"stopped through the API", 0, WebProcessEnd::kTerminatedByApi},
      {"killed (the out-of-memory killer's signal)", SIGKILL, WebProcessEnd::kCrashed},
      {"abort (a failed assertion)", SIGABRT, WebProcessEnd::kCrashed},
  };
  const std::set<pid_t> before = page_processes();
  Result<Window> window = build("process-ends", "/first.html");
  ASSERT_TRUE(window) << window.error();
  ASSERT_TRUE(pump_until([&] { return *finished_ == 1; }));
  // The page moves on: a reload must bring back this page, not the first.
  ASSERT_TRUE(window->eval_script("location.href = '/second.html';"));
  ASSERT_TRUE(pump_until([&] { return *finished_ == 2; }));
  std::optional<pid_t> process = new_page_process(before);
  ASSERT_TRUE(process) << "no page process of the window";

  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    ends_->reasons.clear();
    const int loads = *finished_;
    ASSERT_TRUE(run_js(*window, "window.marker = 1; return true;"));
    const std::set<pid_t> running = page_processes();
    if (test.signal == 0) {
      webkit_web_view_terminate_web_process(web_view_of(*window));
    } else {
      ASSERT_EQ(kill(*process, test.signal), 0);
    }
    ASSERT_TRUE(pump_until([&] { return !ends_->reasons.empty(); })) << "no end reported";
    EXPECT_EQ(ends_->reasons, std::vector<WebProcessEnd>{test.reason});

    // The page came back in a new process, as a fresh document.
    ASSERT_TRUE(pump_until([&] { return *finished_ == loads + 1; })) << "the page never came back";
    EXPECT_EQ(window->url().value_or(""), server_.url("/second.html"));
    Result<nlohmann::json> state = wait_for_js(*window, "[window.pageRuns, window.marker ?? 0]");
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(*state, nlohmann::json::array({1, 0}));
    process = new_page_process(running);
    ASSERT_TRUE(process) << "no new page process";
    EXPECT_EQ(ends_->reasons.size(), 1u) << "one end, one report";
  }
  EXPECT_EQ(server_.request_count("/first.html"), 1);
  destroy_and_wait(*window);
}

TEST_F(PageProcessTest, ProcessKilledBeforeTheFirstCommitIsReloadedFromTheFirstPage) {
  server_.hold("/first.html");
  const std::set<pid_t> before = page_processes();
  Result<Window> window = build("killed-loading", "/first.html");
  ASSERT_TRUE(window) << window.error();
  // The page process asked for the page and waits for it: nothing committed.
  ASSERT_TRUE(pump_until([&] { return server_.request_count("/first.html") == 1; }));
  std::optional<pid_t> process = new_page_process(before);
  ASSERT_TRUE(process);
  EXPECT_EQ(window->url().value_or(""), "about:blank");
  ASSERT_EQ(kill(*process, SIGKILL), 0);
  ASSERT_TRUE(pump_until([&] { return !ends_->reasons.empty(); }));
  EXPECT_EQ(ends_->reasons, std::vector<WebProcessEnd>{WebProcessEnd::kCrashed});
  server_.release();

  ASSERT_TRUE(pump_until([&] { return *finished_ >= 1; })) << "the first page never loaded";
  EXPECT_EQ(window->url().value_or(""), server_.url("/first.html"));
  Result<nlohmann::json> runs = wait_for_js(*window, "window.pageRuns");
  ASSERT_TRUE(runs) << runs.error();
  EXPECT_EQ(*runs, 1);
  EXPECT_EQ(server_.request_count("/first.html"), 2);
  destroy_and_wait(*window);
}

TEST_F(PageProcessTest, WithoutAReloadThePageStaysGoneAndReloadWorksLater) {
  ends_->reload = false;
  Result<Window> window = build("stays-gone", "/first.html");
  ASSERT_TRUE(window) << window.error();
  ASSERT_TRUE(pump_until([&] { return *finished_ == 1; }));
  webkit_web_view_terminate_web_process(web_view_of(*window));
  ASSERT_TRUE(pump_until([&] { return !ends_->reasons.empty(); }));
  pump_until([] { return false; }, 300ms);
  EXPECT_EQ(*finished_, 1) << "the shell reloaded on its own";

  // A reload long after the end, outside the handler, brings it back too.
  ASSERT_TRUE(window->reload());
  ASSERT_TRUE(pump_until([&] { return *finished_ == 2; }));
  Result<nlohmann::json> runs = wait_for_js(*window, "window.pageRuns");
  ASSERT_TRUE(runs) << runs.error();
  EXPECT_EQ(*runs, 1);
  destroy_and_wait(*window);
  EXPECT_EQ(window->reload().error(), kWindowGone);
}

}  // namespace
}  // namespace velto::platform
