// What the shell keeps a page from doing to the program, and what it keeps
// for a page when WebKit's helper processes die: window.print() never opens a
// dialog nor holds the page; the cookies the program put into the store go
// with every load of a window that keeps them, also once the network process
// (which holds the store) was replaced; a window whose page process ended
// loads its page again when it is shown. Real web views and real helper
// processes (found as this test's children); needs an X display. The GTK main
// loop is turned by the test itself, always with a deadline.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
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

using velto::test_support::pump_until;
using velto::test_support::run_js;
using velto::test_support::shared_started_app;
using velto::test_support::TinyHttpServer;
using velto::test_support::wait_for_js;
using velto::test_support::web_view_of;

// The live children of this process whose command name (as the kernel cuts
// it, 15 bytes) is `name`.
std::set<pid_t> children_named(const std::string& name) {
  const std::vector<pid_t> live = velto::test_support::live_children_named(getpid(), name);
  return {live.begin(), live.end()};
}

constexpr const char* kNetworkProcess = "WebKitNetworkPr";
constexpr const char* kPageProcess = "WebKitWebProces";

bool network_process_gone(pid_t pid) {
  return pump_until([&] { return !children_named(kNetworkProcess).contains(pid); });
}

// The top-level GTK windows there are now.
std::set<GtkWidget*> toplevels() {
  std::set<GtkWidget*> found;
  GList* list = gtk_window_list_toplevels();
  for (GList* item = list; item; item = item->next) found.insert(GTK_WIDGET(item->data));
  g_list_free(list);
  return found;
}

// Counts the shown top-level windows that were not there when it was made,
// other than the shell's own, and closes each dialog among them: a print
// dialog that a regression opens ends its own modal loop this way, so the
// test fails instead of waiting for a person.
class NewWindowWatch {
 public:
  NewWindowWatch() : before_(toplevels()) {
    source_ = g_timeout_add(50, &NewWindowWatch::sweep, this);
  }
  ~NewWindowWatch() { g_source_remove(source_); }
  NewWindowWatch(const NewWindowWatch&) = delete;
  NewWindowWatch& operator=(const NewWindowWatch&) = delete;

  std::size_t seen() const { return seen_.size(); }

 private:
  static gboolean sweep(gpointer data) {
    auto* watch = static_cast<NewWindowWatch*>(data);
    for (GtkWidget* window : toplevels()) {
      if (watch->before_.contains(window) || !gtk_widget_get_visible(window)) continue;
      GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
      if (child && WEBKIT_IS_WEB_VIEW(child)) continue;
      watch->seen_.insert(window);
      if (GTK_IS_DIALOG(window)) {
        // One a tick: closing it may take other windows with it.
        gtk_dialog_response(GTK_DIALOG(window), GTK_RESPONSE_CANCEL);
        break;
      }
    }
    return G_SOURCE_CONTINUE;
  }

  std::set<GtkWidget*> before_;
  std::set<GtkWidget*> seen_;
  guint source_ = 0;
};

// The cookie step runs in a task on a worker, as the launch runs it. A named
// coroutine, not a lambda: g++ 12 mishandles the parameters of coroutine
// lambdas called as temporaries.
Task<void> cookie_task(App app, Window through, Cookie cookie, std::shared_ptr<Status> outcome,
                       std::shared_ptr<std::atomic<bool>> done) {
  Task<Status> step = app.set_webview_cookie(through, std::move(cookie));
  *outcome = co_await std::move(step);
  *done = true;
}

Status set_cookie(const App& app, const Window& through, const Cookie& cookie) {
  auto outcome = std::make_shared<Status>(fail("the cookie task never ended"));
  auto done = std::make_shared<std::atomic<bool>>(false);
  spawn_task(cookie_task(app, through, cookie, outcome, done));
  if (!pump_until([&] { return done->load(); })) return fail("the cookie task never ended");
  return *outcome;
}

constexpr const char* kPage =
    "<!doctype html><p>page</p><script>window.pageRuns = (window.pageRuns || 0) + 1;</script>";

class PageGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) {
      GTEST_SKIP() << "needs an X display (DISPLAY unset); run under the X session of "
                      "TESTING.md";
    }
    app_ = &shared_started_app("Page Guard Test", "app.velto.pageguardtest");
    ASSERT_TRUE(*app_) << "the shell could not be built";
    server_.set_page("/page.html", kPage);
  }

  App& app() { return **app_; }

  // A hidden window on `path`, counting its finished loads.
  Result<Window> build(const std::string& label, const std::string& path, bool keep_cookies,
                       WebProcessEndHandler on_end = nullptr) {
    WindowDescription description;
    description.label = label;
    description.url = server_.url(path);
    description.title = label;
    description.width = 400;
    description.height = 300;
    description.visible = false;
    description.keep_program_cookies = keep_cookies;
    description.on_web_process_end = std::move(on_end);
    // Shared, not the fixture's: a window left behind by a failed test must
    // not reach into a fixture that is gone.
    description.on_page_load = [finished = finished_](const Window&, const std::string&,
                                                      PageLoadEvent event) {
      if (event == PageLoadEvent::kFinished) ++*finished;
    };
    Result<Window> window = app().build_webview_window(std::move(description));
    if (window && !pump_until([&] { return *finished_ >= 1; })) return fail("no first load");
    return window;
  }

  void destroy_and_wait(const Window& window) {
    const std::string label = window.label();
    ASSERT_TRUE(window.destroy());
    ASSERT_TRUE(pump_until([&] { return !app().window_by_label(label); }));
  }

  // The request heads for `path` from index `from` on.
  std::vector<std::string> heads_for(const std::string& path, std::size_t from) {
    std::vector<std::string> heads = server_.request_heads();
    std::vector<std::string> found;
    for (std::size_t i = from; i < heads.size(); ++i) {
      if (heads[i].starts_with("GET " + path)) found.push_back(heads[i]);
    }
    return found;
  }

  std::optional<App>* app_ = nullptr;
  TinyHttpServer server_;
  std::shared_ptr<int> finished_ = std::make_shared<int>(0);
};

TEST_F(PageGuardTest, PrintOpensNothingAndLeavesThePageRunning) {
  // The first load prints from its own script too, before it ends.
  server_.set_page("/prints.html",
                   "<!doctype html><p>prints</p><script>window.print(); window.printed = "
                   "true;</script>");
  NewWindowWatch watch;
  Result<Window> window = build("prints", "/prints.html", false);
  ASSERT_TRUE(window) << window.error();
  Result<nlohmann::json> loaded = wait_for_js(*window, "window.printed");
  ASSERT_TRUE(loaded) << loaded.error();

  for (int i = 0; i < 3; ++i) {
    Result<nlohmann::json> after =
        run_js(*window, "window.print(); document.defaultView.print(); return 'went on';");
    ASSERT_TRUE(after) << after.error();
    EXPECT_EQ(*after, "went on");
  }
  // Shown windows print alike; and the page still answers.
  ASSERT_TRUE(window->show());
  Result<nlohmann::json> shown = run_js(*window, "window.print(); return 1 + 1;");
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_EQ(*shown, 2);
  pump_until([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(watch.seen(), 0u) << "a window (the print dialog) was opened";
  destroy_and_wait(*window);
}

TEST_F(PageGuardTest, ProgramCookiesGoWithEveryLoadAfterTheNetworkProcessWasReplaced) {
  Cookie cookie;
  cookie.name = "login";
  cookie.value = "kept-value-51";
  cookie.domain = "127.0.0.1";
  cookie.expires_unix_seconds = 4102444800;  // 2100-01-01
  cookie.http_only = true;

  Result<Window> keeps = build("keeps-cookies", "/page.html", true);
  ASSERT_TRUE(keeps) << keeps.error();
  // Set through the window, then replaced by a second value: the newest counts.
  Cookie older = cookie;
  older.value = "older-value-50";
  ASSERT_TRUE(set_cookie(app(), *keeps, older));
  ASSERT_TRUE(set_cookie(app(), *keeps, cookie));
  // A window that does not keep them, for contrast: the fault it shows is
  // what the kept cookies mend.
  server_.set_page("/plain.html", kPage);
  *finished_ = 0;
  Result<Window> plain = build("plain", "/plain.html", false);
  ASSERT_TRUE(plain) << plain.error();

  const std::vector<std::string> ways = {"crash reload", "location.reload()", "new address"};
  for (const std::string& way : ways) {
    SCOPED_TRACE(way);
    std::set<pid_t> network = children_named(kNetworkProcess);
    ASSERT_EQ(network.size(), 1u) << "network processes: " << network.size();
    ASSERT_EQ(kill(*network.begin(), SIGKILL), 0);
    ASSERT_TRUE(network_process_gone(*network.begin()));

    const std::size_t mark = server_.request_heads().size();
    const int loads = *finished_;
    if (way == "crash reload") {
      ASSERT_TRUE(keeps->reload());
    } else if (way == "location.reload()") {
      ASSERT_TRUE(keeps->eval_script("location.reload();"));
    } else {
      ASSERT_TRUE(keeps->eval_script("location.href = '/page.html?next';"));
    }
    ASSERT_TRUE(pump_until([&] { return *finished_ > loads; })) << "no load";
    std::vector<std::string> heads = heads_for("/page.html", mark);
    ASSERT_FALSE(heads.empty());
    EXPECT_NE(heads.back().find("Cookie: login=kept-value-51"), std::string::npos) << heads.back();
    EXPECT_EQ(heads.back().find("older-value"), std::string::npos) << heads.back();
  }

  // The plain window, with nothing put back since its network process was
  // replaced, goes without: what the kept cookies are for.
  std::set<pid_t> network = children_named(kNetworkProcess);
  ASSERT_EQ(network.size(), 1u);
  ASSERT_EQ(kill(*network.begin(), SIGKILL), 0);
  ASSERT_TRUE(network_process_gone(*network.begin()));
  const std::size_t mark = server_.request_heads().size();
  const int loads = *finished_;
  ASSERT_TRUE(plain->reload());
  ASSERT_TRUE(pump_until([&] { return *finished_ > loads; }));
  std::vector<std::string> plain_heads = heads_for("/plain.html", mark);
  ASSERT_FALSE(plain_heads.empty());
  EXPECT_EQ(plain_heads.back().find("login="), std::string::npos) << plain_heads.back();

  destroy_and_wait(*keeps);
  destroy_and_wait(*plain);
}

TEST_F(PageGuardTest, WindowWhosePageProcessEndedLoadsItAgainWhenShown) {
  auto ends = std::make_shared<int>(0);
  Result<Window> window =
      build("shown-again", "/page.html", false, [ends](const Window& ended, WebProcessEnd) {
        ++*ends;
        // As home does past its bound: gone from view.
        EXPECT_TRUE(ended.hide());
      });
  ASSERT_TRUE(window) << window.error();
  ASSERT_TRUE(window->show());
  const int loads = *finished_;
  const std::set<pid_t> running = children_named(kPageProcess);
  webkit_web_view_terminate_web_process(web_view_of(*window));
  ASSERT_TRUE(pump_until([&] { return *ends == 1; }));
  pump_until([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(*finished_, loads) << "loaded again before it was shown";
  Result<GtkWindow*> native = window->gtk_window();
  ASSERT_TRUE(native);
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(*native)));

  // Shown: the page comes back as a fresh document in a new process.
  ASSERT_TRUE(window->show());
  ASSERT_TRUE(pump_until([&] { return *finished_ == loads + 1; })) << "the page never came back";
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(*native)));
  Result<nlohmann::json> runs = wait_for_js(*window, "window.pageRuns");
  ASSERT_TRUE(runs) << runs.error();
  EXPECT_EQ(*runs, 1);
  std::set<pid_t> now = children_named(kPageProcess);
  EXPECT_TRUE(
      std::any_of(now.begin(), now.end(), [&](pid_t pid) { return !running.contains(pid); }));

  // Shown again while alive: no second load.
  ASSERT_TRUE(window->show());
  pump_until([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(*finished_, loads + 1);
  destroy_and_wait(*window);
}

}  // namespace
}  // namespace velto::platform
