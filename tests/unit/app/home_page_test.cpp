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
#include "src/presentation/state.h"

namespace velto::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 15s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Runs `body` as an async function in the page's top frame; its awaited value
// as JSON, or the script error's text.
Result<json> run_js(const platform::Window& window, const std::string& body) {
  Result<GtkWindow*> native = window.gtk_window();
  if (!native) return fail(native.error());
  WebKitWebView* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(*native)));
  struct Outcome {
    bool done = false;
    Result<json> value = json();
  };
  Outcome outcome;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Outcome*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (error) {
          out->value = fail(error->message);
          g_error_free(error);
        } else {
          char* text = jsc_value_to_json(value, 0);
          out->value = text ? json::parse(text, nullptr, false) : json();
          g_free(text);
          g_object_unref(value);
        }
        out->done = true;
      },
      &outcome);
  if (!pump_until([&] { return outcome.done; })) return fail("script timed out");
  return outcome.value;
}

Result<json> wait_for_js(const platform::Window& window, const std::string& expression) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    Result<json> value = run_js(window, "return (" + expression + ") ?? null;");
    if (value && !value->is_null() && *value != false) return value;
    pump_until([] { return false; }, 20ms);
  }
  return fail("page never got to " + expression);
}

std::string read_source(const std::string& relative) {
  std::ifstream file(std::string(VELTO_SOURCE_DIR) + "/" + relative, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

std::string sha256_hash_source(const std::string& bytes) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  guint8 digest[32];
  gsize length = sizeof digest;
  g_checksum_get_digest(checksum, digest, &length);
  g_checksum_free(checksum);
  gchar* encoded = g_base64_encode(digest, length);
  std::string source = std::string("'sha256-") + encoded + "'";
  g_free(encoded);
  return source;
}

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
    platform::ApplicationContext context = build_generated_context(embedded_asset_table());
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
