// The shell with real web views: the invoke bridge (secret, sub-frames, access
// control, answers from any thread), windows by label, close requests, page
// loads, monitors and cookies. Needs an X display and a session bus; the GTK
// main loop is turned by the test itself, always with a deadline.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/paths.h"
#include "platform/glib/owned.h"
#include "platform/json/json_tokens.h"
#include "platform/runtime/main_thread.h"
#include "platform/shell/app.h"
#include "platform/shell/app_core.h"
#include "tests/support/bound.h"
#include "tests/support/main_loop.h"
#include "tests/support/started_app.h"
#include "tests/support/tiny_http_server.h"
#include "tests/support/web_view_script.h"

namespace velto::platform {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using velto::test_support::pump_until;
using velto::test_support::run_js;
using velto::test_support::started_app;
using velto::test_support::TinyHttpServer;
using velto::test_support::wait_for_js;
using velto::test_support::web_view_of;

// ---- helpers -----------------------------------------------------------------

// A Brotli stream made of stored (uncompressed) meta-blocks: every decoder
// reads it, and the test needs no encoder library.
std::string brotli_stored(std::string_view data) {
  // Bits are packed least significant first into `bits`, and each full byte is appended to `out`.
  // For "ab" the output is 0x10 0x00 0x10 'a' 'b' 0x03: the MLEN - 1 value 1 lands on bit 4 of the
  // first byte, and ISUNCOMPRESSED lands on bit 4 of the third byte. For empty input the output is
  // the single byte 0x06.
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  // Writes the low `width` bits of `value`, lowest first, continuing at bit `count` of the pending
  // byte. A byte is pushed as soon as eight bits have gathered, so `count` stays between 0 and 7
  // between calls.
  auto put = [&](std::uint32_t value, int width) {
    for (int i = 0; i < width; ++i) {
      bits |= ((value >> i) & 1u) << count;
      if (++count == 8) {
        out.push_back(static_cast<char>(bits));
        bits = 0;
        count = 0;
      }
    }
  };
  // Pushes a partly filled byte with its upper bits left at zero and resets the position. Stored
  // bytes must start on a byte boundary, so the meta-block header is padded this way before a
  // chunk is appended.
  auto flush = [&] {
    if (count > 0) out.push_back(static_cast<char>(bits));
    bits = 0;
    count = 0;
  };
  put(0, 1);  // WBITS = 16
  // A meta-block holds at most 65536 bytes, because MLEN - 1 is written in 16 bits. A 70000-byte
  // input therefore becomes two blocks, of 65536 and 4464 bytes.
  while (!data.empty()) {
    std::string_view chunk = data.substr(0, 65536);
    data.remove_prefix(chunk.size());
    put(0, 1);                                              // ISLAST
    put(0, 2);                                              // MNIBBLES = 4
    put(static_cast<std::uint32_t>(chunk.size() - 1), 16);  // MLEN - 1
    put(1, 1);                                              // ISUNCOMPRESSED
    // Without this flush the chunk's bytes would be appended while header bits are still pending
    // in `bits`. Those bits would then come out after the data, and the stream would be misread.
    flush();
    out.append(chunk);
  }
  // The stream ends with an empty last meta-block, which needs no length. Without it a decoder
  // would expect another block after the final chunk.
  put(1, 1);  // ISLAST
  put(1, 1);  // ISLASTEMPTY
  flush();
  return out;
}

// Awaits one invoke from the page: {"ok": value} or {"err": text, "type": typeof}.
Result<json> page_invoke(const Window& window, const std::string& command,
                         const std::string& args = "{}") {
  // The command goes in as a JSON string literal, so its quotes cannot break the script. `args` is
  // pasted in as a JavaScript expression, which lets cases pass getters, proxies or cyclic
  // objects. A rejection keeps its reason together with `typeof`, so a string reason can be told
  // apart from an Error.
  return run_js(window, "try { return {ok: await window.__VELTO__.invoke(" + json(command).dump() +
                            ", " + args + ")}; } catch (e) { return {err: e, type: typeof e}; }");
}

// The answer `page_invoke` gives for a refusal whose reason is a plain string. Every refusal
// expected from the shell in this file takes this shape.
json refused(const std::string& text) {
  return {{"err", text}, {"type", "string"}};
}

// ---- the shell under test ----------------------------------------------------------

constexpr const char* kIndexHtml =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>home</title>"
    "<script src=\"page.js\"></script></head><body><p>home</p></body></html>";
// Runs in the home page as soon as it loads. Its answer lands in window.pageInvoke, which tests
// wait on to know that the page's own invoke has already been counted.
constexpr const char* kPageJs =
    "window.pageScriptRan = true;\n"
    "window.__VELTO__.invoke('installation_info', {}).then(\n"
    "  (value) => { window.pageInvoke = {ok: value}; },\n"
    "  (error) => { window.pageInvoke = {err: error}; });\n";

// The one managed state. The installation_info command reads `value` back, so 42 in an answer
// shows the state reached the handler.
struct TestState {
  int value = 42;
};
// Never passed to `manage`. Asking the app for it must abort, as the death test checks.
struct NeverManaged {};

// Shared by every test in the process. The handler counts and records its calls here, and tests
// compare those records before and after a case. The compressed asset strings and the icon feed
// `test_context`.
struct Shell {
  std::optional<App> app;
  std::string compressed_index = brotli_stored(kIndexHtml);
  std::string compressed_page = brotli_stored(kPageJs);
  std::string icon = std::string(32 * 32 * 4, '\x7f');
  std::atomic<int> handler_calls{0};
  std::mutex seen_mutex;
  // Appended under `seen_mutex` from whatever thread the handler runs on.
  std::vector<std::string> seen;  // "window:command" per handler call
  std::atomic<bool> setup_ran_on_main{false};

  // Returns a copy taken under the lock, so callers can scan it while handlers keep appending.
  std::vector<std::string> seen_commands() {
    std::lock_guard lock(seen_mutex);
    return seen;
  }
};

// Every call is counted and recorded before the command is looked at, so declined and unknown
// commands are counted too. Tests rely on `handler_calls` to show whether a refused message ever
// got past the shell's checks. Returning true means the command was taken. Returning false makes
// the shell answer "command <name> not found".
bool handle(Shell& shell, Invoke& invoke) {
  ++shell.handler_calls;
  Result<Window> caller = invoke.caller_window();
  {
    std::lock_guard lock(shell.seen_mutex);
    // "?" stands for a caller whose window can no longer be resolved. The entry still records the
    // command.
    shell.seen.push_back((caller ? caller->label() : std::string("?")) + ":" + invoke.command());
  }
  const std::string& command = invoke.command();
  if (command == "installation_info") {
    invoke.resolve({{"version", "test"}, {"state", invoke.app().state<TestState>().value}});
    return true;
  }
  if (command == "presenter_request") {
    // Echoes the arguments object unchanged. A granted page calling with {request: {action:
    // "ready"}} therefore gets exactly that object back.
    invoke.resolve(invoke.args());
    return true;
  }
  if (command == "echo_arg") {
    // Errors here come from the shell's own argument reader.
    // StringArgumentsAreReadWithTheShellsTexts checks their exact wording for each wrong type.
    Result<std::string> value = invoke.arg_string("key");
    if (value) {
      invoke.resolve(*value);
    } else {
      invoke.reject(value.error());
    }
    return true;
  }
  if (command == "caller") {
    // The two can differ. After history.pushState the url stays the committed document's, while
    // the address follows the page's rewritten location, as
    // CommandsAreJudgedByTheAddressTheDocumentWasLoadedFrom shows.
    invoke.resolve({{"url", invoke.caller_url()}, {"address", invoke.caller_address()}});
    return true;
  }
  if (command == "local_only") {
    invoke.resolve("local");
    return true;
  }
  if (command == "raw_arg") {
    // Reports four things: the argument re-serialized by nlohmann (keys sorted), whether "n"
    // parsed as a float, the raw argument text as it arrived, and the caller's document.
    Result<const json*> value = invoke.arg("request");
    if (!value) {
      invoke.reject(value.error());
    } else {
      invoke.resolve({{"dump", (*value)->dump()},
                      {"float", (*value)->contains("n") && (*value)->at("n").is_number_float()},
                      {"text", invoke.args_json_text()},
                      {"caller", invoke.caller_url()}});
    }
    return true;
  }
  if (command == "later") {
    // Answered from another thread, after the handler has returned.
    std::thread([taken = std::move(invoke)]() mutable {
      std::this_thread::sleep_for(50ms);
      taken.resolve("from a worker");
      taken.reject("a second answer is ignored");
    }).detach();
    return true;
  }
  if (command == "drop") {
    // Moved into a local that is destroyed when the handler returns, with no answer given. The
    // page must then get the kInvokeDropped rejection rather than wait forever.
    Invoke taken = std::move(invoke);
    return true;  // goes out of scope unanswered
  }
  return false;  // "declined" and anything else
}

// Builds the app configuration. The home window is hidden and loads index.html from the app scheme
// under the app-pages policy. Brotli-compressed assets are served under their content types.
// presenter_request, local_only and caller exist only as manifest permissions with no standing
// grant, so they are refused until a runtime capability names them.
ApplicationContext test_context(Shell& shell) {
  ApplicationContext context;
  context.product.name = "Shell Test";
  context.config.identifier = "app.velto.shelltest";
  context.config.content_security_policy =
      "default-src 'self'; script-src 'self'; connect-src 'self' ipc: http://ipc.localhost";
  WindowDescription home;
  home.label = "home";
  home.url = "velto-app://localhost/index.html";
  home.navigation = NavigationPolicy::kAppPages;
  home.title = "Shell Test Home";
  home.width = 560;
  home.height = 380;
  home.min_width = 440;
  home.min_height = 300;
  home.visible = false;
  context.config.windows.push_back(home);
  context.assets.files["/index.html"] = Asset{"text/html", shell.compressed_index};
  context.assets.files["/page.js"] = Asset{"text/javascript", shell.compressed_page};
  context.assets.page_hash_sources["/index.html"] = {};
  context.default_window_icon_rgba = shell.icon;

  // Each permission admits exactly one command. Runtime capabilities refer to these by name in
  // their `permissions` lists.
  PermissionManifest app_manifest;
  app_manifest.permissions["allow-presenter-request"] =
      PermissionEntry{"allow-presenter-request", std::nullopt, {"presenter_request"}, {}};
  app_manifest.permissions["allow-local-only"] =
      PermissionEntry{"allow-local-only", std::nullopt, {"local_only"}, {}};
  app_manifest.permissions["allow-caller"] =
      PermissionEntry{"allow-caller", std::nullopt, {"caller"}, {}};
  context.access.manifests[std::string(kAppManifestKey)] = app_manifest;
  // A standing grant for local pages of the home window only. "declined" is granted so that it
  // reaches the handler and is turned down there. Commands absent from this list, such as
  // presenter_request, are refused by access control before the handler.
  for (const char* command :
       {"installation_info", "echo_arg", "later", "drop", "declined", "raw_arg"}) {
    CommandGrant grant;
    grant.context.local = true;
    grant.windows = {"home"};
    context.access.allowed_commands[command].push_back(grant);
  }
  return context;
}

// Built once, on the first call, through a function-local static whose initialization C++ runs
// only once. It is allocated with new and never deleted, so it stays alive across tests and
// repeated runs. The handler and setup lambdas capture the raw pointer.
Shell* shell_instance() {
  static Shell* shell = [] {
    auto* created = new Shell();
    AppBuilder builder;
    builder.manage(std::make_shared<TestState>());
    builder.invoke_handler([created](Invoke& invoke) { return handle(*created, invoke); });
    builder.setup([created](App&) -> Status {
      // Recorded so that the home test can check that setup ran on the main thread.
      created->setup_ran_on_main = on_main_thread();
      return {};
    });
    // `started_app` leaves the optional empty when the shell cannot be built. SetUp then fails
    // each test with a message instead of dereferencing it.
    created->app = started_app(builder, test_context(*created));
    return created;
  }();
  return shell;
}

class ShellWebViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) {
      GTEST_SKIP() << "needs an X display (DISPLAY unset) and a session bus; run under the "
                      "X session of TESTING.md";
    }
    // The same shell for every test: windows and grants made by one test are still present in the
    // next.
    shell_ = shell_instance();
    ASSERT_TRUE(shell_->app) << "the shell could not be built";
  }

  App& app() { return *shell_->app; }

  Window home() {
    // Looked up by label on each call, so a handle is obtained even after other tests have built
    // and destroyed windows.
    std::optional<Window> window = app().window_by_label("home");
    EXPECT_TRUE(window);
    return *window;
  }

  // A run-time window on `url`; waits until its page has finished loading.
  Window open_window(const std::string& label, const std::string& url,
                     std::optional<std::string> init = std::nullopt,
                     std::vector<WorldScript> world_scripts = {}) {
    // Shared pointers keep the flag and the counter alive for the load hook even after this call
    // and the fixture are gone. The counter is also stored under the label, so reopening a label
    // replaces its count.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    auto count = std::make_shared<std::atomic<int>>(0);
    finished_loads_[label] = count;
    WindowDescription description;
    description.label = label;
    description.url = url;
    description.title = label;
    description.width = 400;
    description.height = 300;
    description.visible = false;
    description.initialization_script = std::move(init);
    description.world_scripts = std::move(world_scripts);
    // Only finished loads count. A refused or failed load that never finishes leaves the count
    // unchanged, which the download test checks.
    description.on_page_load = [finished, count](const Window&, const std::string&,
                                                 PageLoadEvent event) {
      if (event == PageLoadEvent::kFinished) {
        *finished = true;
        ++*count;
      }
    };
    Result<Window> window = app().build_webview_window(description);
    EXPECT_TRUE(window) << window.error();
    // Blocks until the first page finishes or the event bound runs out, so callers start with a
    // loaded document.
    EXPECT_TRUE(pump_until([&] { return finished->load(); })) << label << " never loaded";
    return *window;
  }

  // How many finished page loads the window opened as `label` reported.
  int finished_loads(const std::string& label) const {
    auto found = finished_loads_.find(label);
    // Zero for a label that was never opened through `open_window`.
    return found == finished_loads_.end() ? 0 : found->second->load();
  }
  std::map<std::string, std::shared_ptr<std::atomic<int>>> finished_loads_;

  void destroy_and_wait(const Window& window) {
    const std::string label = window.label();
    // Destroying can complete on a later turn of the loop. Waiting until the label no longer
    // resolves frees it for the next test that opens the same label.
    ASSERT_TRUE(window.destroy());
    ASSERT_TRUE(pump_until([&] { return !app().window_by_label(label); }));
  }

  Shell* shell_ = nullptr;
};

// ---- the home window and the invoke bridge ------------------------------------------

TEST_F(ShellWebViewTest, HomeIsBuiltHiddenOnTheAssetProtocolAndItsScriptCanInvoke) {
  EXPECT_TRUE(shell_->setup_ran_on_main.load());
  Window window = home();
  Result<GtkWindow*> native = window.gtk_window();
  ASSERT_TRUE(native);
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(*native)));
  // The list comes from default_window_icon_rgba: 32 × 32 × 4 bytes, read as one 32-pixel image
  // with alpha. The list is freed here, but the pixbufs it points to are not.
  GList* icons = gtk_window_get_default_icon_list();
  ASSERT_EQ(g_list_length(icons), 1u) << "the default window icon was not set";
  EXPECT_EQ(gdk_pixbuf_get_width(GDK_PIXBUF(icons->data)), 32);
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(GDK_PIXBUF(icons->data)));
  g_list_free(icons);
  EXPECT_STREQ(gtk_window_get_title(*native), "Shell Test Home");
  int width = 0, height = 0;
  // The description's width and height become the GTK default size. min_width and min_height show
  // up as the size request of the window's child.
  gtk_window_get_default_size(*native, &width, &height);
  EXPECT_EQ(width, 560);
  EXPECT_EQ(height, 380);
  gtk_widget_get_size_request(gtk_bin_get_child(GTK_BIN(*native)), &width, &height);
  EXPECT_EQ(width, 440);
  EXPECT_EQ(height, 300);

  // The page script's own invoke, made on load. The state value 42 comes from the managed
  // TestState.
  Result<json> ran = wait_for_js(window, "window.pageInvoke");
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(*ran, (json{{"ok", {{"state", 42}, {"version", "test"}}}}));
  Result<std::string> url = window.url();
  ASSERT_TRUE(url);
  EXPECT_EQ(*url, "velto-app://localhost/index.html");
}

TEST_F(ShellWebViewTest, AccessControlRefusesBeforeTheHandler) {
  Window window = home();
  ASSERT_TRUE(wait_for_js(window, "window.pageScriptRan"));
  // Snapshot taken before the cases, so only calls made during this test are compared.
  const int calls = shell_->handler_calls.load();
  struct Case {
    std::string command;
    json expected;
  };
  // Command names match exactly: "Installation_info" differs from a granted command only in case,
  // and it is refused all the same.
  const Case cases[] = {
      {"presenter_request", refused("Command presenter_request not allowed by ACL")},
      {"no_such_command", refused("Command no_such_command not allowed by ACL")},
      {"Installation_info", refused("Command Installation_info not allowed by ACL")},
  };
  for (const Case& c : cases) {
    Result<json> answer = page_invoke(window, c.command);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, c.expected) << c.command;
  }
  EXPECT_EQ(shell_->handler_calls.load(), calls) << "a refused command reached the handler";

  // Granted, but the program does not take it: the shell's not-found answer.
  Result<json> declined = page_invoke(window, "declined");
  ASSERT_TRUE(declined);
  EXPECT_EQ(*declined, refused("command declined not found"));
}

TEST_F(ShellWebViewTest, AnswersComeOnceFromAnyThreadAndDroppedInvokesReject) {
  Window window = home();
  ASSERT_TRUE(wait_for_js(window, "window.pageScriptRan"));
  // The worker answers after 50 ms, so the page's await resolves well after the handler has
  // returned.
  Result<json> later = page_invoke(window, "later");
  ASSERT_TRUE(later) << later.error();
  EXPECT_EQ(*later, (json{{"ok", "from a worker"}}));

  Result<json> dropped = page_invoke(window, "drop");
  ASSERT_TRUE(dropped);
  // The text the shell gives when an Invoke is destroyed unanswered.
  EXPECT_EQ(*dropped, refused(kInvokeDropped));
}

TEST_F(ShellWebViewTest, StringArgumentsAreReadWithTheShellsTexts) {
  Window window = home();
  ASSERT_TRUE(wait_for_js(window, "window.pageScriptRan"));
  const std::string prefix = "invalid args `key` for command `echo_arg`: ";
  struct Case {
    std::string args;
    json expected;
  };
  // An empty string is a valid string. Every refusal names the JSON kind it found: integer,
  // floating point, boolean, null, sequence or map.
  const Case cases[] = {
      {R"({key: "value"})", {{"ok", "value"}}},
      {R"({key: ""})", {{"ok", ""}}},
      {R"({other: "x"})", refused(prefix + "command echo_arg missing required key key")},
      {R"({key: 5})", refused(prefix + "invalid type: integer `5`, expected a string")},
      {R"({key: -5})", refused(prefix + "invalid type: integer `-5`, expected a string")},
      {R"({key: 1.5})", refused(prefix + "invalid type: floating point `1.5`, expected a string")},
      {R"({key: true})", refused(prefix + "invalid type: boolean `true`, expected a string")},
      {R"({key: null})", refused(prefix + "invalid type: null, expected a string")},
      {R"({key: [1]})", refused(prefix + "invalid type: sequence, expected a string")},
      {R"({key: {a: 1}})", refused(prefix + "invalid type: map, expected a string")},
  };
  for (const Case& c : cases) {
    Result<json> answer = page_invoke(window, "echo_arg", c.args);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, c.expected) << c.args;
  }
}

TEST_F(ShellWebViewTest, PageCannotReachTheSecretOrForgeMessages) {
  Window window = home();
  ASSERT_TRUE(wait_for_js(window, "window.pageScriptRan"));
  const int calls = shell_->handler_calls.load();

  // The global is a frozen object with the invoke function only.
  Result<json> shape = run_js(window, R"(
    const api = window.__VELTO__;
    try { window.__VELTO__ = {invoke: () => 'fake'}; } catch (e) {}
    try { api.invoke = () => 'fake'; } catch (e) {}
    return {frozen: Object.isFrozen(api), keys: Object.getOwnPropertyNames(api),
            same: window.__VELTO__ === api, source: String(api.invoke)};)");
  ASSERT_TRUE(shape) << shape.error();
  EXPECT_EQ((*shape)["frozen"], true);
  EXPECT_EQ((*shape)["keys"], json::array({"invoke"}));
  EXPECT_EQ((*shape)["same"], true);
  // The window's per-page secret, read from the shell's internal state. The page must never be
  // able to read it, not even in invoke's source text.
  const std::string secret = AppCore::core_of(window)->secret;
  ASSERT_EQ(secret.size(), 32u);
  EXPECT_EQ((*shape)["source"].get<std::string>().find(secret), std::string::npos);

  // Built-ins replaced after the shell's script ran see nothing of a message.
  Result<json> hooked = run_js(window, R"(
    window.leaks = [];
    const handler = window.webkit.messageHandlers.veltoInvoke;
    const original = handler.postMessage;
    try { handler.postMessage = function (m) { window.leaks.push(m); return original.call(this, m); }; } catch (e) {}
    const apply = Reflect.apply;
    Reflect.apply = function (f, t, a) { window.leaks.push(a); return apply(f, t, a); };
    const then = Promise.prototype.then;
    Promise.prototype.then = function (...a) { window.leaks.push('then'); return apply(then, this, a); };
    let answer;
    try { answer = await window.__VELTO__.invoke('installation_info', {}); } catch (e) { answer = e; }
    Reflect.apply = apply;
    Promise.prototype.then = then;
    return {answer, leaks: JSON.stringify(window.leaks)};)");
  ASSERT_TRUE(hooked) << hooked.error();
  EXPECT_EQ((*hooked)["leaks"].get<std::string>().find(secret), std::string::npos);
  EXPECT_EQ((*hooked)["answer"]["version"], "test");

  // Messages posted by the page itself: guessed, missing or malformed.
  Result<json> forged = run_js(window, R"(
    const handler = window.webkit.messageHandlers.veltoInvoke;
    const text = (e) => typeof e === 'string' ? e : (e && e.message) || String(e);
    const results = [];
    for (const message of [
        {command: 'installation_info', args: {}},
        {command: 'installation_info', args: {}, secret: '00000000000000000000000000000000'},
        {command: 'installation_info', args: {}, secret: 5},
        'installation_info', 17, null]) {
      try { await handler.postMessage(message); results.push('resolved'); }
      catch (e) { results.push(text(e)); }
    }
    return results;)");
  ASSERT_TRUE(forged) << forged.error();
  EXPECT_EQ(*forged,
            json({std::string(kInvokeNotFromPage), std::string(kInvokeNotFromPage),
                  std::string(kInvokeNotFromPage), "invoke refused: malformed message",
                  "invoke refused: malformed message", "invoke refused: malformed message"}));
  // The single call allowed through is the hooked test's real invoke of installation_info.
  EXPECT_EQ(shell_->handler_calls.load(), calls + 1) << "only the real invoke may get through";
}

TEST_F(ShellWebViewTest, RuntimeGrantAdmitsOnlyTheGrantedOriginAndWindowAndNeverSubFrames) {
  TinyHttpServer top;
  // A second server listens on another port, so its pages are a different origin from `top`'s.
  TinyHttpServer other;  // another origin: another port
  top.set_page("/present.html",
               "<!doctype html><html><body><script>window.frameReport = null;"
               "addEventListener('message', (e) => { window.frameReport = e.data; });</script>"
               "<iframe src=\"" +
                   other.origin() + "/frame.html\"></iframe></body></html>");
  top.set_page("/plain.html", "<!doctype html><html><body>plain</body></html>");
  other.set_page("/frame.html", R"(<!doctype html><html><body><script>
    const results = {velto: typeof window.__VELTO__, init: typeof window.initRan};
    const handler = window.webkit && window.webkit.messageHandlers &&
                    window.webkit.messageHandlers.veltoInvoke;
    results.handler = !!handler;
    const text = (e) => typeof e === 'string' ? e : (e && e.message) || String(e);
    const message = {command: 'presenter_request', args: {request: {action: 'ready'}}};
    addEventListener('message', async (event) => {
      if (event.data !== 'go') return;
      if (handler) {
        try { await handler.postMessage(message); results.plain = 'resolved'; }
        catch (e) { results.plain = text(e); }
        try { await handler.postMessage({...message, secret: '0123456789abcdef0123456789abcdef'});
              results.guessed = 'resolved'; }
        catch (e) { results.guessed = text(e); }
      }
      parent.postMessage(JSON.stringify(results), '*');
    });
  </script></body></html>)");

  // The initialization script records the type of invoke when it runs. Both windows load from
  // `top`'s origin but have different labels, so only the label tells them apart for the grant.
  Window granted = open_window("presenter-test", top.origin() + "/present.html",
                               "window.initRan = typeof window.__VELTO__?.invoke;");
  Window stranger = open_window("stranger-test", top.origin() + "/plain.html");
  const std::string request_args = R"({request: {action: "ready"}})";

  // Before the grant nobody may call it.
  Result<json> before = page_invoke(granted, "presenter_request", request_args);
  ASSERT_TRUE(before) << before.error();
  EXPECT_EQ(*before, refused("Command presenter_request not allowed by ACL"));

  // The grant admits only remote pages under top's origin in "presenter-test", and only for
  // presenter_request, through its one permission.
  Capability capability;
  capability.identifier = "test-presentation";
  capability.windows = {"presenter-test"};
  capability.local = false;
  capability.remote_urls = {top.origin() + "/*"};
  capability.permissions = {"allow-presenter-request"};
  ASSERT_TRUE(app().grant_runtime_capability(capability));

  const int calls = shell_->handler_calls.load();
  Result<json> after = page_invoke(granted, "presenter_request", request_args);
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(*after, (json{{"ok", {{"request", {{"action", "ready"}}}}}}));
  EXPECT_EQ(shell_->handler_calls.load(), calls + 1);
  // The last recorded call names the granted window, so the handler saw the caller as that window.
  EXPECT_EQ(shell_->seen_commands().back(), "presenter-test:presenter_request");

  // The window's own script ran after the shell's, and only in the top frame.
  EXPECT_EQ(run_js(granted, "return window.initRan;").value_or(json()), "function");

  // Same origin, other window: not granted.
  Result<json> elsewhere = page_invoke(stranger, "presenter_request", request_args);
  ASSERT_TRUE(elsewhere);
  EXPECT_EQ(*elsewhere, refused("Command presenter_request not allowed by ACL"));

  // The sub-frame of the granted page, now that the grant is in place:
  // refused before access control.
  ASSERT_TRUE(
      run_js(granted, "document.querySelector('iframe').contentWindow.postMessage('go', '*');"));
  Result<json> report = wait_for_js(granted, "window.frameReport");
  ASSERT_TRUE(report) << report.error();
  // The frame reports a JSON string through postMessage, so it is parsed here before its fields
  // are read.
  json frame = json::parse(report->get<std::string>());
  EXPECT_EQ(frame["velto"], "undefined");
  EXPECT_EQ(frame["init"], "undefined");
  // Sub-frames have the message handler too: only the secret tells them apart.
  EXPECT_EQ(frame["handler"], true);
  EXPECT_EQ(frame["plain"], std::string(kInvokeNotFromPage));
  EXPECT_EQ(frame["guessed"], std::string(kInvokeNotFromPage));
  // The count is unchanged since the grant's own call, so neither sub-frame message reached the
  // handler.
  EXPECT_EQ(shell_->handler_calls.load(), calls + 1) << "a sub-frame message reached the handler";

  destroy_and_wait(granted);
  destroy_and_wait(stranger);
}

// ---- navigation policies and the document behind a command -------------------------------

// A hostile page: attack() keeps invoking `commands`, starts a navigation to
// `target` and goes on invoking while that load is pending. Every outcome is
// kept in window.results with the attack's label and reported to the page's
// own server (/report?...), which outlives the document: a keepalive request
// goes out even when the document is replaced before it is sent.
constexpr const char* kAttackPage = R"(<!doctype html><html><body><script>
  window.results = [];
  let label = 'before';
  const record = (entry) => {
    window.results.push(entry);
    if (entry.label !== 'before') {
      fetch('/report?' + encodeURIComponent(JSON.stringify(entry)), {keepalive: true})
          .catch(() => {});
    }
  };
  const call = async (command) => {
    const at = label;
    try {
      record({label: at, command, ok: await window.__VELTO__.invoke(command, {request: {action: 'ready'}})});
    } catch (e) {
      record({label: at, command, err: String(e)});
    }
  };
  window.attack = (target, commands, name) => {
    for (const c of commands) call(c);
    label = name;
    setInterval(() => { for (const c of commands) call(c); }, 4);
    location.href = target;
    for (let i = 0; i < 10; ++i) for (const c of commands) call(c);
  };
</script><p>attack</p></body></html>)";

// The outcomes of attack `name` reported to `server`.
std::vector<json> reported(const TinyHttpServer& server, const std::string& name) {
  // Collects report requests the page sent to its server. Skips paths that are not reports, text
  // that cannot be unescaped or parsed, and entries with other labels.
  std::vector<json> entries;
  for (const std::string& path : server.paths()) {
    if (!path.starts_with("/report?")) continue;
    // The offset 8 skips "/report?", leaving the escaped JSON of one entry.
    GCharPtr text(g_uri_unescape_string(path.c_str() + 8, nullptr));
    if (!text) continue;
    // Parsed without exceptions. A truncated or broken entry becomes a discarded value that is not
    // an object, so it is skipped.
    json entry = json::parse(text.get(), nullptr, false);
    if (entry.is_object() && entry.value("label", "") == name) entries.push_back(entry);
  }
  return entries;
}

// The outcomes of attack `name` that the document holds.
std::vector<json> held_results(const Window& window, const std::string& name) {
  // Asks the current document itself. If the document has been replaced or the script fails, the
  // result is an empty list instead of an error.
  Result<json> results =
      run_js(window, "return window.results.filter((r) => r.label === " + json(name).dump() + ");");
  if (!results || !results->is_array()) return {};
  return results->get<std::vector<json>>();
}

std::string committed(const Window& window) {
  // The shell's own record of the document that last committed. Tests read it instead of the
  // view's current URI, which can change while a load is still pending.
  return AppCore::core_of(window)->committed_url;
}

// Loads `url` in the window as the program would, whatever its policy says,
// and waits for the new document.
void force_load(const Window& window, const std::string& url, NavigationPolicy policy) {
  // The window's policy is swapped only for this load. committed_url is cleared first, so the wait
  // sees the new commit and not an older one. The policy is restored even when the commit never
  // comes, because the wait only records a failure.
  WindowCore& core = *AppCore::core_of(window);
  const NavigationPolicy kept = core.navigation;
  core.navigation = policy;
  core.committed_url.clear();
  webkit_web_view_load_uri(web_view_of(window), url.c_str());
  EXPECT_TRUE(pump_until([&] { return core.committed_url == url; })) << url << " never committed";
  core.navigation = kept;
}

void start_attack(const Window& window, const std::string& target,
                  const std::vector<std::string>& commands, const std::string& name) {
  // Waits for the attack page's script to define attack(), so the call does not reach a document
  // that is still loading.
  ASSERT_TRUE(wait_for_js(window, "typeof window.attack === 'function'"));
  ASSERT_TRUE(run_js(window, "window.attack(" + json(target).dump() + ", " + json(commands).dump() +
                                 ", " + json(name).dump() + "); return true;"));
}

void expect_all_refused(const std::vector<json>& outcomes, const std::string& what) {
  // An empty list fails too: a run in which the page never invoked proves nothing.
  EXPECT_FALSE(outcomes.empty()) << what << ": the page never invoked";
  for (const json& entry : outcomes)
    EXPECT_TRUE(entry.contains("err")) << what << ": " << entry.dump();
}

// Counts the window's script messages that reach the shell while its view
// reports `address` as its own: an emission hook runs before any handler of
// the message, so it sees the view as the shell's handler then does.
class AddressWatch {
 public:
  // An emission hook watches the signal for every user content manager in the process. on_message
  // filters for this window's manager.
  AddressWatch(const Window& window, std::string address)
      : view_(web_view_of(window)),
        manager_(webkit_web_view_get_user_content_manager(view_)),
        address_(std::move(address)),
        signal_(g_signal_lookup("script-message-with-reply-received",
                                WEBKIT_TYPE_USER_CONTENT_MANAGER)),
        hook_(g_signal_add_emission_hook(signal_, 0, &AddressWatch::on_message, this, nullptr)) {}
  // Must be removed before the object goes away, because the hook holds `this`.
  ~AddressWatch() { g_signal_remove_emission_hook(signal_, hook_); }
  AddressWatch(const AddressWatch&) = delete;
  AddressWatch& operator=(const AddressWatch&) = delete;

  int messages() const { return messages_; }

 private:
  // values[0] is the emitting instance. Messages of other windows' managers are ignored. The URI
  // is read at emission time, before the shell's handler runs, so a count means the shell saw the
  // view reporting `address_` when the message arrived.
  static gboolean on_message(GSignalInvocationHint*, guint count, const GValue* values,
                             gpointer data) {
    auto* self = static_cast<AddressWatch*>(data);
    if (count == 0 || g_value_get_object(&values[0]) != G_OBJECT(self->manager_)) return TRUE;
    const char* uri = webkit_web_view_get_uri(self->view_);
    if (uri && uri == self->address_) ++self->messages_;
    return TRUE;  // stays for the next message
  }

  WebKitWebView* view_;
  WebKitUserContentManager* manager_;
  std::string address_;
  guint signal_;
  gulong hook_;
  int messages_ = 0;
};

// Keeps the document that a load to `target` would replace while that load
// fails: WebKit shows its error page only once "load-failed" returns, so the
// old document lives, and goes on reaching its server, until `done` holds
// (at most the event bound). A failing load of the app's own scheme cannot be
// held at its answer; this holds it at its failure instead.
class FailureHold {
 public:
  // Connects before any load is started, so the target's failure cannot come before the handler is
  // in place.
  FailureHold(const Window& window, std::string target, std::function<bool()> done)
      : view_(web_view_of(window)), target_(std::move(target)), done_(std::move(done)) {
    handler_ = g_signal_connect(view_, "load-failed", G_CALLBACK(on_failed), this);
  }
  ~FailureHold() { g_signal_handler_disconnect(view_, handler_); }
  FailureHold(const FailureHold&) = delete;
  FailureHold& operator=(const FailureHold&) = delete;

  bool failed() const { return failed_; }
  // Whether `done` held before the error page was let in.
  bool done_before_replaced() const { return done_before_replaced_; }

 private:
  static gboolean on_failed(WebKitWebView*, WebKitLoadEvent, const char* uri, GError*,
                            gpointer data) {
    auto* self = static_cast<FailureHold*>(data);
    // Reacts only to the first failure of the target. Later failures, or loads of other addresses,
    // pass straight through.
    if (!uri || uri != self->target_ || self->failed_) return FALSE;
    self->failed_ = true;
    // Turns the main loop from inside the signal handler, so WebKit does not put in its error page
    // until `done_` holds or the bound runs out. The old document meanwhile keeps running and
    // sending reports.
    self->done_before_replaced_ = pump_until(self->done_);
    return FALSE;  // WebKit's error page, as without the hold
  }

  WebKitWebView* view_;
  std::string target_;
  std::function<bool()> done_;
  gulong handler_ = 0;
  bool failed_ = false;
  bool done_before_replaced_ = false;
};

// Counts exact "window:command" entries, so counts from other windows or commands are left out.
int count_seen(Shell& shell, const std::string& entry) {
  int count = 0;
  for (const std::string& seen : shell.seen_commands()) count += seen == entry ? 1 : 0;
  return count;
}

TEST_F(ShellWebViewTest, HomeRefusesEveryNavigationAwayFromTheAppsPages) {
  TinyHttpServer server;
  server.set_page("/remote.html", "<!doctype html><p>remote</p>");
  Window window = home();
  ASSERT_TRUE(wait_for_js(window, "window.pageScriptRan"));
  const std::string page = committed(window);
  ASSERT_EQ(page, "velto-app://localhost/index.html");
  const std::string remote = server.origin() + "/remote.html";

  // One at a time (a later navigation would cancel an earlier one): a
  // location change, a form, a link to a new window, window.open, the
  // program's own load (as a dropped link is). A navigation to another site
  // starts a new web process first: each gets ample time to show up.
  const std::string target = json(remote).dump();
  // Run one at a time, because a later navigation would cancel an earlier pending one. The empty
  // entry stands for the program's own load through the view, which skips the page script.
  const std::string attempts[] = {
      "location.href = " + target + ";",
      "const form = document.createElement('form'); form.method = 'post'; form.action = " + target +
          "; document.body.appendChild(form); form.submit();",
      "const link = document.createElement('a'); link.href = " + target +
          "; link.target = '_blank'; document.body.appendChild(link); link.click();",
      "window.openedRemote = window.open(" + target + ");",
      "",
  };
  for (const std::string& attempt : attempts) {
    if (attempt.empty()) {
      webkit_web_view_load_uri(web_view_of(window), remote.c_str());
    } else {
      ASSERT_TRUE(window.eval_script(attempt));
    }
    // Stops waiting as soon as the remote server sees a request or a new document commits.
    // Otherwise it gives up after 3 seconds, with no failure of its own.
    pump_until([&] { return !server.paths().empty() || committed(window) != page; }, 3s);
    // WebKit may send the program's own request while the policy is being
    // decided; what counts is that no remote document ever commits.
    if (!attempt.empty()) {
      EXPECT_TRUE(server.paths().empty()) << "requested from home by: " << attempt;
    }
    EXPECT_EQ(committed(window), page) << attempt;
  }
  // A refused window.open returns null to the page. Any other value would mean a window object was
  // created.
  EXPECT_EQ(run_js(window, "return window.openedRemote === null;").value_or(json()), true)
      << "window.open made a window";
  // A local file address must be refused like a remote one. The home document is still the one
  // that ran page.js.
  ASSERT_TRUE(window.eval_script("location.href = 'file:///etc/hostname';"));
  pump_until([&] { return committed(window) != page; }, 1s);
  EXPECT_EQ(committed(window), page);
  EXPECT_EQ(window.url().value_or(""), page);
  EXPECT_EQ(run_js(window, "return window.pageScriptRan;").value_or(json()), true)
      << "the home document was replaced";
}

TEST_F(ShellWebViewTest, WebWindowMovesAmongWebPagesOnlyAndOpensNoWindows) {
  TinyHttpServer first;
  TinyHttpServer second;
  first.set_page("/a.html", "<!doctype html><p>a</p>");
  second.set_page("/b.html", "<!doctype html><p>b</p>");
  second.set_page("/new.html", "<!doctype html><p>new</p>");
  Window window = open_window("web-policy", first.origin() + "/a.html");
  const std::string start = first.origin() + "/a.html";

  // A web window may not move to the app scheme, to local files or to inline data documents. Each
  // attempt is given 300 ms before the committed document is checked.
  for (const char* target :
       {"velto-app://localhost/index.html", "file:///etc/hostname", "data:text/html,x"}) {
    ASSERT_TRUE(window.eval_script("location.href = " + json(target).dump() + ";"));
    // There is nothing to wait for when a load is refused, so the loop is turned for a fixed time
    // to let a load that was let through show up.
    pump_until([] { return false; }, 300ms);
    EXPECT_EQ(committed(window), start) << target;
  }
  Result<json> opened = run_js(
      window, "return window.open(" + json(second.origin() + "/new.html").dump() + ") === null;");
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(*opened, true);
  // Waits up to 3 seconds for the popup's page to be requested; the request must never come.
  pump_until([&] { return second.requested("/new.html"); }, 3s);
  EXPECT_FALSE(second.requested("/new.html")) << "a new window loaded a page";

  // Another web page, on another origin (a login page, a redirect): allowed.
  ASSERT_TRUE(window.eval_script("location.href = " + json(second.origin() + "/b.html").dump()));
  EXPECT_TRUE(pump_until([&] { return committed(window) == second.origin() + "/b.html"; }));
  destroy_and_wait(window);
}

// ---- downloads, the program's pages in other windows, focus ---------------------------------

// Every download of the shared web context and what became of it. A
// destination decision that gets past the shell is cancelled here too, so a
// faulty shell still writes nothing.
class DownloadSpy {
 public:
  // One record per download. Callbacks write to it through a raw pointer that stays valid, because
  // the record is kept in a unique_ptr.
  struct Seen {
    // Keeps the download alive, so its destination can still be read after it ends.
    GRef<WebKitDownload> download;
    std::string uri;
    bool destination_asked = false;
    bool destination_created = false;
    bool finished = false;
    std::optional<int> error_code;  // of "failed"
  };

  explicit DownloadSpy(WebKitWebContext* context) : context_(context) {
    handler_ = g_signal_connect(context, "download-started", G_CALLBACK(on_started), this);
  }
  // The downloads are retained by the records and can outlive the spy. Their handlers, which point
  // into the records, are disconnected by data before the records are freed.
  ~DownloadSpy() {
    g_signal_handler_disconnect(context_, handler_);
    for (auto& seen : seen_) g_signal_handlers_disconnect_by_data(seen->download.get(), seen.get());
  }

  const std::vector<std::unique_ptr<Seen>>& seen() const { return seen_; }
  // True for no downloads at all. The tests that use it also check how many downloads were seen.
  bool all_finished() const {
    for (const auto& seen : seen_) {
      if (!seen->finished) return false;
    }
    return true;
  }

 private:
  // Records the request URI, then hooks every stage. If a destination decision still gets past the
  // shell, the download is cancelled on the spot and no file is written.
  static void on_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto* spy = static_cast<DownloadSpy*>(data);
    auto seen = std::make_unique<Seen>();
    seen->download = GRef<WebKitDownload>::retain(download);
    if (WebKitURIRequest* request = webkit_download_get_request(download)) {
      seen->uri = webkit_uri_request_get_uri(request);
    }
    Seen* raw = seen.get();
    g_signal_connect(download, "decide-destination",
                     G_CALLBACK(+[](WebKitDownload* d, gchar*, gpointer out) -> gboolean {
                       static_cast<Seen*>(out)->destination_asked = true;
                       webkit_download_cancel(d);
                       // Returning TRUE marks the decision as handled, so no other handler chooses
                       // a path.
                       return TRUE;
                     }),
                     raw);
    g_signal_connect(download, "created-destination",
                     G_CALLBACK(+[](WebKitDownload*, gchar*, gpointer out) {
                       static_cast<Seen*>(out)->destination_created = true;
                     }),
                     raw);
    g_signal_connect(download, "failed",
                     G_CALLBACK(+[](WebKitDownload*, GError* error, gpointer out) {
                       // -1 records a failure that carried no error object.
                       static_cast<Seen*>(out)->error_code = error ? error->code : -1;
                     }),
                     raw);
    g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload*, gpointer out) {
                       static_cast<Seen*>(out)->finished = true;
                     }),
                     raw);
    spy->seen_.push_back(std::move(seen));
  }

  WebKitWebContext* context_;
  gulong handler_ = 0;
  std::vector<std::unique_ptr<Seen>> seen_;
};

TEST_F(ShellWebViewTest, AnswersTheViewWouldNotShowAreRefusedAndNoDownloadGetsADestination) {
  TinyHttpServer server;
  server.set_page("/page.html", "<!doctype html><p>page</p><script>window.mark = 'kept';</script>");
  // Three paths share this attachment answer, so each case asks the server for a path of its own.
  const std::string attachment =
      "Content-Type: application/pdf\r\n"
      "Content-Disposition: attachment; filename=\"thesis.pdf\"\r\n";
  for (const char* path : {"/thesis.pdf", "/top/thesis.pdf", "/direct/thesis.pdf"}) {
    server.set_answer(path, attachment, "%PDF-1.4 not much of a thesis");
  }
  server.set_answer("/notes.txt", "Content-Type: text/plain\r\nContent-Disposition: attachment\r\n",
                    "notes");
  // Shown by the view as it is, but marked as a file to save; WebKit reads the
  // type case-insensitively, before the first ';'.
  server.set_answer("/page-as-file.html",
                    "Content-Type: text/html\r\nContent-Disposition:  ATTACHMENT ;name=x\r\n",
                    "<p>file</p>");
  for (const char* path : {"/blob.bin", "/top/blob.bin"}) {
    // The string is built with an explicit length of 10 because the body starts with NUL bytes,
    // which a C string would stop at.
    server.set_answer(path, "Content-Type: application/x-velto-unknown\r\n",
                      std::string("\x00\x01\x02 binary", 10));
  }
  server.set_page("/linked.html", "<p>linked</p>");
  Window window = open_window("downloads", server.origin() + "/page.html");
  const std::string page = server.origin() + "/page.html";
  DownloadSpy spy(webkit_web_view_get_context(web_view_of(window)));

  // One loads the path in a new sub-frame, the other navigates the top frame. Between them they
  // cover both places a refused answer can arrive.
  const auto in_frame = [](const char* path) {
    return std::string("{ const f = document.createElement('iframe'); f.src = '") + path +
           "'; document.body.appendChild(f); }";
  };
  const auto top = [](const char* path) { return std::string("location.href = '") + path + "';"; };
  struct Case {
    std::string script;
    const char* path;
  };
  const Case cases[] = {
      {in_frame("/thesis.pdf"), "/thesis.pdf"}, {top("/top/thesis.pdf"), "/top/thesis.pdf"},
      {in_frame("/notes.txt"), "/notes.txt"},   {top("/page-as-file.html"), "/page-as-file.html"},
      {in_frame("/blob.bin"), "/blob.bin"},     {top("/top/blob.bin"), "/top/blob.bin"},
  };
  // For each case: the server must have been asked, the loop runs for 300 ms more, and the
  // original page must still be committed with its window.mark in place, showing that the answer
  // never replaced the document.
  for (const Case& c : cases) {
    ASSERT_TRUE(window.eval_script(c.script));
    EXPECT_TRUE(pump_until([&] { return server.requested(c.path); })) << c.script;
    pump_until([] { return false; }, 300ms);
    EXPECT_EQ(committed(window), page) << c.script;
    EXPECT_EQ(run_js(window, "return window.mark;").value_or(json()), "kept") << c.script;
  }
  // Refused at the response: not one of them became a download, and no
  // refused load of the top frame counts as a page that finished loading.
  EXPECT_TRUE(spy.seen().empty()) << spy.seen().front()->uri;
  // Only the first page finished. A refused top-frame answer is not reported as a finished load.
  EXPECT_EQ(finished_loads("downloads"), 1);

  // What becomes a download before any answer (a link with a download
  // attribute, the program's own call) is cancelled before its destination.
  ASSERT_TRUE(window.eval_script(
      "{ const a = document.createElement('a'); a.href = '/linked.html'; a.download = 'x.html';"
      "document.body.appendChild(a); a.click(); }"));
  const std::string direct = server.origin() + "/direct/thesis.pdf";
  // Waits for the link's download before starting the program's, so the two records come in a
  // known order.
  ASSERT_TRUE(pump_until([&] { return !spy.seen().empty(); }));
  webkit_web_view_download_uri(web_view_of(window), direct.c_str());
  EXPECT_TRUE(pump_until([&] { return spy.seen().size() >= 2 && spy.all_finished(); }));
  pump_until([] { return false; }, 300ms);
  // The 300 ms wait before this lets a third, unexpected download show up and fail the count.
  ASSERT_EQ(spy.seen().size(), 2u);
  EXPECT_EQ(spy.seen()[0]->uri, server.origin() + "/linked.html");
  EXPECT_EQ(spy.seen()[1]->uri, direct);
  for (const auto& seen : spy.seen()) {
    EXPECT_FALSE(seen->destination_asked) << seen->uri;
    EXPECT_FALSE(seen->destination_created) << seen->uri;
    // Each download ended by the shell's cancellation, with no file and no destination.
    EXPECT_EQ(seen->error_code, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER) << seen->uri;
    EXPECT_EQ(webkit_download_get_destination(seen->download.get()), nullptr) << seen->uri;
  }
  EXPECT_EQ(committed(window), page);
  EXPECT_EQ(run_js(window, "return window.mark;").value_or(json()), "kept");
  destroy_and_wait(window);
}

TEST_F(ShellWebViewTest, OnlyWindowsOfTheProgramsPagesGetThem) {
  TinyHttpServer server;
  server.set_page("/a.html", "<!doctype html><p>a</p>");
  Window web = open_window("asset-guard", server.origin() + "/a.html");
  // A script, an image and a fetch of the program's scheme, as any page may
  // write them; each says whether it got an answer.
  const std::string probe = R"(
    const url = 'velto-app://localhost/page.js';
    const element = (tag) => new Promise((done) => {
      const e = document.createElement(tag);
      e.onload = () => done('answered');
      e.onerror = () => done('refused');
      e.src = url;
      document.body.appendChild(e);
    });
    let fetched;
    try { await fetch(url, {mode: 'no-cors'}); fetched = 'answered'; } catch (e) { fetched = 'refused'; }
    return [await element('script'), await element('img'), fetched, !!window.pageScriptRan];
  )";
  Result<json> outcome = run_js(web, probe);
  ASSERT_TRUE(outcome) << outcome.error();
  // All three are refused, and page.js never ran in the web window.
  EXPECT_EQ(*outcome, json::parse(R"(["refused", "refused", "refused", false])"));

  // The same from home: the script comes (an image of it cannot be decoded).
  Window window = home();
  ASSERT_TRUE(wait_for_js(window, "window.pageScriptRan"));
  Result<json> own = run_js(window, probe);
  ASSERT_TRUE(own) << own.error();
  // Only the script result is checked here. As a script it is answered in home, while its image
  // cannot be decoded.
  EXPECT_EQ((*own)[0], "answered");
  destroy_and_wait(web);
}

TEST_F(ShellWebViewTest, FocusBringsForwardOnlyAShownWindow) {
  TinyHttpServer server;
  server.set_page("/a.html", "<!doctype html><p>a</p>");
  Window window = open_window("focus", server.origin() + "/a.html");
  GtkWidget* native = GTK_WIDGET(*window.gtk_window());
  // From a worker, as the launch asks for it.
  Status focused = fail("not run");
  std::atomic<bool> done{false};
  std::thread worker([&] {
    focused = window.focus();
    done = true;
  });
  // The loop is turned while the worker waits for its focus request to run on the main thread.
  // Joining first would block both of them.
  const bool answered = pump_until([&] { return done.load(); });
  worker.join();
  ASSERT_TRUE(answered);
  EXPECT_TRUE(focused) << focused.error();
  pump_until([] { return false; }, 300ms);
  // Focusing a hidden window succeeds but neither shows it nor maps it.
  EXPECT_FALSE(gtk_widget_get_visible(native));
  EXPECT_FALSE(gtk_widget_get_mapped(native));

  ASSERT_TRUE(window.show());
  // Once shown, focus brings it forward, and the window maps.
  EXPECT_TRUE(window.focus());
  EXPECT_TRUE(pump_until([&] { return gtk_widget_get_mapped(native); }));
  destroy_and_wait(window);
}

TEST_F(ShellWebViewTest, RemotePageInHomeIsNeverJudgedByAPendingLoad) {
  TinyHttpServer attacker;
  TinyHttpServer slow;
  attacker.set_page("/attack.html", kAttackPage);
  slow.set_page("/slow.html", "<!doctype html><p>slow</p>");
  slow.hold("/slow.html");
  Window window = home();
  ASSERT_TRUE(wait_for_js(window, "window.pageScriptRan"));
  // The home count is taken before the attack, so only new calls that the handler saw as home's
  // would show up.
  const int before = count_seen(*shell_, "home:installation_info");
  const std::string attack_page = attacker.origin() + "/attack.html";

  // However it got there, a remote page now runs in "home".
  force_load(window, attack_page, NavigationPolicy::kWebPages);

  // To a slow remote page: refused by home's policy, never requested.
  start_attack(window, slow.origin() + "/slow.html", {"installation_info"}, "remote");
  // Nothing signals the end of a refused navigation, so the loop is turned for a fixed 500 ms.
  pump_until([] { return false; }, 500ms);
  EXPECT_FALSE(slow.requested("/slow.html"));
  EXPECT_EQ(committed(window), attack_page);
  expect_all_refused(held_results(window, "remote"), "remote");

  // To a failing page of the app's own scheme: allowed by the policy, and
  // while it is pending the view reports the app's address. The remote
  // document keeps invoking. The load fails at once, so an attack may end
  // before any command came while it was pending: it is made again until
  // one did. Each time the document is kept until it has reported outcomes
  // to its server, which outlives it.
  const std::string missing = "velto-app://localhost/missing.html";
  // Counts messages the shell receives while home's view reports the missing own-scheme page as
  // its address, which is the case where a check of the current URI could mistake the remote
  // document for home's.
  AddressWatch pending(window, missing);
  const auto deadline = std::chrono::steady_clock::now() + test_support::kEventBound;
  int attacks = 0;
  // Each round reloads the attack page and attacks again, until at least one message came while
  // the load was pending or the event bound runs out.
  while (pending.messages() == 0 && std::chrono::steady_clock::now() < deadline) {
    ++attacks;
    force_load(window, attack_page, NavigationPolicy::kWebPages);
    // The count before this round. The hold below lets the error page in only once a new
    // own-scheme report has reached the server.
    const std::size_t reports = reported(attacker, "own-scheme").size();
    FailureHold hold(window, missing,
                     [&] { return reported(attacker, "own-scheme").size() > reports; });
    start_attack(window, missing, {"installation_info"}, "own-scheme");
    // The error page of the failed load commits under the target's address. It appears only after
    // the hold lets go.
    ASSERT_TRUE(pump_until([&] { return committed(window) == missing; }))
        << "the own-scheme load never ended in its error page";
    ASSERT_TRUE(hold.failed());
    ASSERT_TRUE(hold.done_before_replaced()) << "the document never reported an outcome";
  }
  EXPECT_GT(pending.messages(), 0)
      << "no command came while the load was pending, in " << attacks << " attacks";
  expect_all_refused(reported(attacker, "own-scheme"), "own-scheme");
  // Not one call was recorded as coming from home, although home's view briefly reported an app
  // address.
  EXPECT_EQ(count_seen(*shell_, "home:installation_info"), before)
      << "a remote document's command reached the handler as home's";

  // Home again, as the program shows it.
  force_load(window, "velto-app://localhost/index.html", NavigationPolicy::kAppPages);
  ASSERT_TRUE(wait_for_js(window, "window.pageScriptRan"));
}

TEST_F(ShellWebViewTest, GrantedWindowCommandsFollowTheCommittedDocumentOnly) {
  TinyHttpServer attacker;
  TinyHttpServer granted_origin;
  attacker.set_page("/attack.html", kAttackPage);
  granted_origin.set_page("/slow.html", "<!doctype html><p>granted</p>");
  granted_origin.hold("/slow.html");
  const std::string attack_page = attacker.origin() + "/attack.html";
  const std::string slow_page = granted_origin.origin() + "/slow.html";
  Window window = open_window("remote-granted", attack_page);
  // The shell outlives one run of this test (--gtest_repeat): count from here.
  const int local_before = count_seen(*shell_, "remote-granted:local_only");
  const int granted_before = count_seen(*shell_, "remote-granted:presenter_request");

  // Local pages of this window may call local_only; pages of the granted
  // origin presenter_request. The attacker's origin gets nothing.
  Capability local;
  local.identifier = "remote-granted-local";
  local.windows = {"remote-granted"};
  local.local = true;
  local.permissions = {"allow-local-only"};
  ASSERT_TRUE(app().grant_runtime_capability(local));
  Capability remote;
  remote.identifier = "remote-granted-remote";
  remote.windows = {"remote-granted"};
  remote.local = false;
  remote.remote_urls = {granted_origin.origin() + "/*"};
  remote.permissions = {"allow-presenter-request"};
  ASSERT_TRUE(app().grant_runtime_capability(remote));
  const std::vector<std::string> commands = {"local_only", "presenter_request"};

  // The app's own page: refused by the window's policy, nothing pending.
  const std::string missing = "velto-app://localhost/missing.html";
  start_attack(window, missing, commands, "refused");
  // Every call made in the same turn as the refused navigation is answered
  // (ten rounds of both commands); a busy machine may need long for that.
  EXPECT_TRUE(pump_until([&] { return held_results(window, "refused").size() >= 20; }));
  EXPECT_EQ(committed(window), attack_page);
  expect_all_refused(held_results(window, "refused"), "refused");

  // The same with the policy out of the way: the own-scheme load is pending,
  // then fails; the remote document is still judged as itself.
  force_load(window, attack_page, NavigationPolicy::kWebPages);
  // The app-pages policy lets the own-scheme load go ahead, so it is pending and then fails. The
  // window is set back to web pages afterwards, so that the next force_load keeps that policy.
  AppCore::core_of(window)->navigation = NavigationPolicy::kAppPages;
  start_attack(window, missing, commands, "own-scheme");
  // A deadline of 5 seconds, with no failure of its own. A missing error page is caught by the
  // checks that follow.
  pump_until([&] { return committed(window) == missing; }, 5s);
  // Waits for at least one report to reach the attacker's server before the outcomes are checked.
  pump_until([&] { return !reported(attacker, "own-scheme").empty(); });
  AppCore::core_of(window)->navigation = NavigationPolicy::kWebPages;
  expect_all_refused(reported(attacker, "own-scheme"), "own-scheme");

  // A slow page of the granted origin: while it is pending the view reports
  // that origin, and the old document keeps invoking.
  force_load(window, attack_page, NavigationPolicy::kWebPages);
  start_attack(window, slow_page, commands, "slow");
  // The request reached the held server, so the navigation is now pending and stays so until
  // released.
  ASSERT_TRUE(pump_until([&] { return granted_origin.requested("/slow.html"); }));
  // The load stays pending until the server lets it go: however slow the
  // machine, the document gets to invoke many times meanwhile.
  EXPECT_TRUE(pump_until([&] { return held_results(window, "slow").size() > 20; }))
      << "the page stopped invoking while the load was pending";
  std::vector<json> during = held_results(window, "slow");
  expect_all_refused(during, "slow");
  // Letting the load go must commit the granted page. The outcomes already gathered were all made
  // while the old document ran.
  granted_origin.release();
  EXPECT_TRUE(pump_until([&] { return committed(window) == slow_page; }));

  // Neither command of the attacking document reached the handler, not even while the view
  // reported the granted origin.
  EXPECT_EQ(count_seen(*shell_, "remote-granted:local_only"), local_before);
  EXPECT_EQ(count_seen(*shell_, "remote-granted:presenter_request"), granted_before)
      << "a command of the attacking document reached the handler";

  // The granted document itself is answered.
  Result<json> own = page_invoke(window, "presenter_request", R"({request: {action: "ready"}})");
  ASSERT_TRUE(own) << own.error();
  EXPECT_EQ(*own, (json{{"ok", {{"request", {{"action", "ready"}}}}}}));
  destroy_and_wait(window);
}

// A document is judged by the address it was loaded from, which is what the
// view records when the load commits: the same string however the address was
// reached or later rewritten by the page.
TEST_F(ShellWebViewTest, CommandsAreJudgedByTheAddressTheDocumentWasLoadedFrom) {
  TinyHttpServer server;
  server.set_page("/doc.html", "<!doctype html><p>doc</p>");
  // The server matches the query string as part of the path, so a load with ?q=a%20b gets this
  // page.
  server.set_page("/doc.html?q=a%20b", "<!doctype html><p>query</p>");
  server.set_page("/", "<!doctype html><p>root</p>");
  // A load of /moved ends at the query page. The document is then judged by where the redirect
  // led, not by where the load began.
  server.set_redirect("/moved", server.url("/doc.html?q=a%20b"));
  Window window = open_window("doc-address", server.url("/doc.html"));
  Capability grant;
  grant.identifier = "doc-address-caller";
  grant.windows = {"doc-address"};
  grant.local = false;
  grant.remote_urls = {server.origin() + "/*"};
  grant.permissions = {"allow-caller"};
  ASSERT_TRUE(app().grant_runtime_capability(grant));
  auto caller = [&] { return page_invoke(window, "caller"); };
  // The expected answer: the committed document's URL and the current address of the page.
  auto answered = [](const std::string& url, const std::string& address) {
    return json{{"ok", {{"url", url}, {"address", address}}}};
  };

  struct Case {
    std::string load;
    std::string document;
  };
  // Each load against the address the view records: a space becomes %20, an empty fragment is
  // kept, a bare origin gains "/", and a redirect records its target.
  const Case loads[] = {
      {server.url("/doc.html"), server.url("/doc.html")},
      {server.url("/doc.html?q=a b#part"), server.url("/doc.html?q=a%20b#part")},
      {server.url("/moved"), server.url("/doc.html?q=a%20b")},
      {server.url("/doc.html#"), server.url("/doc.html#")},
      {server.origin(), server.origin() + "/"},
  };
  WindowCore& core = *AppCore::core_of(window);
  for (const Case& load : loads) {
    // Cleared so that the wait below ends at this load's commit and not at a leftover one.
    core.committed_url.clear();
    webkit_web_view_load_uri(web_view_of(window), load.load.c_str());
    EXPECT_TRUE(pump_until([&] { return !core.committed_url.empty(); })) << load.load;
    ASSERT_EQ(core.committed_url, load.document) << load.load;
    Result<json> seen = caller();
    ASSERT_TRUE(seen) << seen.error();
    EXPECT_EQ(*seen, answered(load.document, load.document)) << load.load;
  }

  // The page rewrites its address: still the same document, judged as loaded.
  force_load(window, server.url("/doc.html"), NavigationPolicy::kWebPages);
  // pushState changes only the address. The document's URL stays the one it was loaded from.
  ASSERT_TRUE(run_js(window, "history.pushState(null, '', '/pushed?x'); return true;"));
  Result<json> pushed = caller();
  ASSERT_TRUE(pushed) << pushed.error();
  EXPECT_EQ(*pushed, answered(server.url("/doc.html"), server.url("/pushed?x")));
  ASSERT_TRUE(run_js(window, "history.replaceState(null, '', '#again'); return true;"));
  Result<json> replaced = caller();
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_EQ(*replaced, answered(server.url("/doc.html"), server.url("/pushed?x#again")));

  // Back to the rewritten address: the document comes back as the history
  // entry's address, however the view brings it back.
  server.set_page("/other.html", "<!doctype html><p>other</p>");
  force_load(window, server.url("/other.html"), NavigationPolicy::kWebPages);
  core.committed_url.clear();
  // Going back brings the rewritten history entry as its own document. Its URL is then the entry's
  // address, not the one first loaded.
  webkit_web_view_go_back(web_view_of(window));
  EXPECT_TRUE(pump_until([&] { return !core.committed_url.empty(); }));
  Result<json> back = caller();
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, answered(server.url("/pushed?x#again"), server.url("/pushed?x#again")));
  // A page that stages its own return is not believed.
  ASSERT_TRUE(run_js(window, R"(
    history.replaceState(null, '', '/staged');
    dispatchEvent(new PageTransitionEvent('pageshow', {persisted: true}));
    return true;)"));
  Result<json> staged = caller();
  ASSERT_TRUE(staged) << staged.error();
  EXPECT_EQ(*staged, answered(server.url("/pushed?x#again"), server.url("/staged")));

  // A message stamped with any other document than the committed one is
  // refused, even one of the same origin that the grant would admit.
  const std::string secret = AppCore::core_of(window)->secret;
  // Messages with the real secret and origin, each stamped with a document. Only the committed
  // document, which is /pushed?x#again here, is answered. The current address /staged is refused
  // like the other two.
  Result<json> stamped = run_js(window, R"(
    const handler = window.webkit.messageHandlers.veltoInvoke;
    const text = (e) => typeof e === 'string' ? e : (e && e.message) || String(e);
    const send = async (document) => {
      try {
        await handler.postMessage({secret: )" +
                                            json(secret).dump() +
                                            R"(, origin: location.origin, document,
                                   command: 'caller', args: '{}'});
        return 'resolved';
      } catch (e) { return text(e); }
    };
    return [await send(location.href), await send(location.origin + '/pushed?x#again'),
            await send(location.origin + '/doc.html'), await send(location.origin + '/other.html')];)");
  ASSERT_TRUE(stamped) << stamped.error();
  EXPECT_EQ(*stamped, json({kInvokeNotCommittedDocument, "resolved", kInvokeNotCommittedDocument,
                            kInvokeNotCommittedDocument}))
      << "the current address is not the document's own";
  destroy_and_wait(window);
}

TEST_F(ShellWebViewTest, MessagesAreBoundedAndCheckedBeforeTheyAreRead) {
  TinyHttpServer top;
  TinyHttpServer other;
  top.set_page("/frame-host.html",
               "<!doctype html><html><body><script>window.frameReport = null;"
               "addEventListener('message', (e) => { window.frameReport = e.data; });</script>"
               "<iframe src=\"" +
                   other.origin() + "/frame.html\"></iframe></body></html>");
  // The frame sends a 200 MB argument, an 8 MB secret and arguments nested too deep. All three
  // must be refused as not from the page, before the shell reads any of them.
  other.set_page("/frame.html", R"(<!doctype html><html><body><script>
    const handler = window.webkit.messageHandlers.veltoInvoke;
    const text = (e) => typeof e === 'string' ? e : (e && e.message) || String(e);
    addEventListener('message', async (event) => {
      if (event.data !== 'go') return;
      const results = {};
      let big = 'x'.repeat(200 * 1024 * 1024);
      try { await handler.postMessage({command: 'installation_info', args: big});
            results.huge = 'resolved'; }
      catch (e) { results.huge = text(e); }
      big = null;
      try { await handler.postMessage({secret: 'y'.repeat(8 * 1024 * 1024), origin: 'x',
                                       command: 'installation_info', args: '{}'});
            results.hugeSecret = 'resolved'; }
      catch (e) { results.hugeSecret = text(e); }
      // Arguments that would be refused as too deep, were they read at all.
      try { await handler.postMessage({secret: 'z', origin: location.origin,
                                       command: 'echo_arg', args: '['.repeat(200)});
            results.deep = 'resolved'; }
      catch (e) { results.deep = text(e); }
      parent.postMessage(JSON.stringify(results), '*');
    });
  </script></body></html>)");
  // Home's own page has made its call: the counter below moves only for
  // this test's messages.
  ASSERT_TRUE(wait_for_js(home(), "window.pageInvoke"));
  // Opened only after home's own call has been counted, so `calls` covers just this test.
  Window window = open_window("bounded", top.origin() + "/frame-host.html");
  const int calls = shell_->handler_calls.load();

  // Started without waiting: building and posting 200 MB keeps the page
  // busy for a while on a loaded machine.
  ASSERT_TRUE(
      window.eval_script("document.querySelector('iframe').contentWindow.postMessage('go', '*');"));
  Result<json> report = fail("not run");
  // Up to four waits, each limited by the event bound. Building and posting 200 MB can take long
  // on a busy machine.
  for (int attempt = 0; attempt < 4 && !report; ++attempt) {
    report = wait_for_js(window, "window.frameReport");
  }
  ASSERT_TRUE(report) << report.error();
  json frame = json::parse(report->get<std::string>());
  EXPECT_EQ(frame["huge"], std::string(kInvokeNotFromPage));
  EXPECT_EQ(frame["hugeSecret"], std::string(kInvokeNotFromPage));
  EXPECT_EQ(frame["deep"], std::string(kInvokeNotFromPage)) << "a sub-frame's message was read";
  destroy_and_wait(window);

  // The top frame, with the real secret: the bound holds on both sides.
  Window home_window = home();
  ASSERT_TRUE(wait_for_js(home_window, "window.pageScriptRan"));
  const std::string secret = AppCore::core_of(home_window)->secret;
  // `fits` is the length a string can have so that {"key":"…"} is exactly kInvokeMaxArgsBytes
  // long. One character more goes past the bound, and the shell's refusal names that limit.
  const std::size_t fits = kInvokeMaxArgsBytes - std::string(R"({"key":""})").size();
  Result<json> largest =
      page_invoke(home_window, "echo_arg", "{key: 'a'.repeat(" + std::to_string(fits) + ")}");
  ASSERT_TRUE(largest) << largest.error();
  ASSERT_TRUE(largest->contains("ok")) << largest->dump().substr(0, 200);
  EXPECT_EQ((*largest)["ok"].get<std::string>().size(), fits);
  Result<json> larger =
      page_invoke(home_window, "echo_arg", "{key: 'a'.repeat(" + std::to_string(fits + 1) + ")}");
  ASSERT_TRUE(larger) << larger.error();
  EXPECT_EQ(*larger, refused("invoke: the arguments are larger than 1 MiB of JSON"));

  // Each message that a check refuses carries arguments nested too deep:
  // had they been read before that check, the answer would say so.
  Result<json> raw = run_js(home_window, R"(
    const handler = window.webkit.messageHandlers.veltoInvoke;
    const text = (e) => typeof e === 'string' ? e : (e && e.message) || String(e);
    const send = async (message) => {
      try { await handler.postMessage(message); return 'resolved'; } catch (e) { return text(e); }
    };
    const base = {secret: )" + json(secret).dump() +
                                             R"(, origin: location.origin,
                  document: location.href, command: 'echo_arg'};
    const deep = '['.repeat(200);
    return [
      await send({...base, args: '['.repeat()" +
                                             std::to_string(kInvokeMaxArgsBytes + 1) + R"()}),
      await send({...base, origin: 'http://127.0.0.1:1', args: deep}),
      await send({...base, origin: 'null', args: deep}),
      await send({...base, document: location.href + '#elsewhere', args: deep}),
      await send({...base, document: location.href.slice(0, -1), args: deep}),
      await send({...base, document: undefined, args: deep}),
      await send({...base, document: 5, args: deep}),
      await send({...base, args: {key: 'not text'}}),
      await send({...base, command: 5, args: deep}),
      await send({...base, command: 'c'.repeat(300), args: deep}),
      await send({...base, args: '[1]'}),
      await send({...base, args: '{"key":'}),
      await send({...base, args: deep}),
    ];)");
  ASSERT_TRUE(raw) << raw.error();
  // '{"key":' ends after seven bytes, and the error points at byte 8.
  const std::string not_json = kInvokeArgsNotJson;
  EXPECT_EQ(*raw, json({kInvokeTooLarge, kInvokeStaleDocument, kInvokeStaleDocument,
                        kInvokeNotCommittedDocument, kInvokeNotCommittedDocument, kInvokeMalformed,
                        kInvokeMalformed, kInvokeMalformed, kInvokeMalformed, kInvokeMalformed,
                        kInvokeArgsNotObject, not_json + " (at byte 8)", kInvokeTooDeep}));
  EXPECT_EQ(shell_->handler_calls.load(), calls + 1);
}

TEST_F(ShellWebViewTest, InvokeSettlesForArgumentsItCannotSend) {
  Window window = home();
  ASSERT_TRUE(wait_for_js(window, "window.pageScriptRan"));
  const int calls = shell_->handler_calls.load();
  const std::string prefix = "invoke: the arguments cannot be sent: ";
  struct Case {
    std::string args;
    std::string error;
  };
  // Only what JSON.stringify itself cannot write is refused.
  const Case cases[] = {
      {"{key: 10n}", prefix + "`key` is a BigInt"},
      {"{key: [1, 2n]}", prefix + "`1` is a BigInt"},
      {"{toJSON() { return 3n; }}", prefix + "they are a BigInt"},
      {"{key: {toJSON() { return 4n; }}}", prefix + "`key` is a BigInt"},
      {"(() => { const o = {}; o.key = {back: o}; return o; })()",
       prefix + "JSON.stringify cannot serialize cyclic structures."},
      {"{get key() { throw new Error('no access'); }}", prefix + "no access"},
      {"new Proxy({}, {ownKeys() { throw 'trap'; }})", prefix + "trap"},
      {"{toJSON() { return undefined; }}", "invoke: the arguments cannot be sent as JSON"},
      // Written, but not as an object: the native side says so.
      {"{toJSON() { return [1]; }}", kInvokeArgsNotObject},
      {"{toJSON() { return 'text'; }}", kInvokeArgsNotObject},
      {"[]", "invoke: the arguments must be an object"},
      {"'text'", "invoke: the arguments must be an object"},
      {"() => 1", "invoke: the arguments must be an object"},
  };
  for (const Case& c : cases) {
    Result<json> answer = page_invoke(window, "echo_arg", c.args);
    ASSERT_TRUE(answer) << c.args << ": " << answer.error();
    EXPECT_EQ(*answer, refused(c.error)) << c.args;
  }
  // A 300-character name is refused in the page, before any message is sent.
  Result<json> long_name = page_invoke(window, std::string(300, 'c'));
  ASSERT_TRUE(long_name);
  EXPECT_EQ(*long_name, refused("invoke: the command name is too long"));
  // A page that gives every object a toJSON of its own.
  Result<json> poisoned = run_js(window, R"(
    Object.prototype.toJSON = function () { return 7; };
    try { return {ok: await window.__VELTO__.invoke('echo_arg', {key: 'x'})}; }
    catch (e) { return {err: e, type: typeof e}; }
    finally { delete Object.prototype.toJSON; })");
  ASSERT_TRUE(poisoned) << poisoned.error();
  EXPECT_EQ(*poisoned, refused(kInvokeArgsNotObject));
  // Every refusal in this test came before the handler.
  EXPECT_EQ(shell_->handler_calls.load(), calls) << "a refused argument reached the handler";
}

TEST_F(ShellWebViewTest, ArgumentsGoAsJsonStringifyWritesThem) {
  Window window = home();
  ASSERT_TRUE(wait_for_js(window, "window.pageScriptRan"));
  struct Case {
    std::string value;     // a page expression, sent as the argument "request"
    std::string expected;  // the argument's JSON as the command reads it
  };
  // The dump is nlohmann's serialization after parsing, so it shows what JSON.stringify left out
  // or changed: functions and undefined members are dropped, array holes become null, and Map and
  // Set become {}.
  const Case cases[] = {
      {"{slide: 3, render() {}}", R"({"slide":3})"},
      {"{a: undefined, b: 1, c: () => 2}", R"({"b":1})"},
      {"{[Symbol('k')]: 1, s: Symbol('v'), n: null}", R"({"n":null})"},
      {"[1, () => 2, undefined, Symbol('x'), 'y']", R"([1,null,null,null,"y"])"},
      {"{nested: {f() {}, list: [undefined, {g: undefined}]}}", R"({"nested":{"list":[null,{}]}})"},
      {"{toJSON() { return {as: 'json'}; }}", R"({"as":"json"})"},
      {"{inner: {toJSON(key) { return 'key ' + key; }}}", R"({"inner":"key inner"})"},
      {"new Date(0)", R"("1970-01-01T00:00:00.000Z")"},
      {"[document.body, Object.assign(document.createElement('p'), {mark: 1})]",
       R"([{},{"mark":1}])"},
      {"[NaN, -Infinity, -0, new Map([[1, 2]]), new Set([1])]", R"([null,null,0,{},{}])"},
      {"Object.create({inherited: 1}, {own: {value: 2, enumerable: true}})", R"({"own":2})"},
  };
  for (const Case& c : cases) {
    Result<json> answer = page_invoke(window, "raw_arg", "{request: " + c.value + "}");
    ASSERT_TRUE(answer) << c.value << ": " << answer.error();
    ASSERT_TRUE(answer->contains("ok")) << c.value << ": " << answer->dump();
    EXPECT_EQ((*answer)["ok"]["dump"], c.expected) << c.value;
  }
}

// JSON.stringify writes a lone surrogate as an escape (\ud800) that strict
// parsers refuse: the shell reads it as U+FFFD, and only a lone one.
TEST_F(ShellWebViewTest, LoneSurrogatesInArgumentsArriveAsReplacementCharacters) {
  Window window = home();
  ASSERT_TRUE(wait_for_js(window, "window.pageScriptRan"));
  struct Case {
    std::string value;     // a page expression
    std::string expected;  // JSON text of the value the command reads
  };
  const Case cases[] = {
      {R"('\ud800x')", R"("\ufffdx")"},
      {R"('x\ud800y')", R"("x\ufffdy")"},
      {R"('x\udbff')", R"("x\ufffd")"},
      {R"('\ud800\udbff')", R"("\ufffd\ufffd")"},
      {R"('\udc00y')", R"("\ufffdy")"},
      {R"('\ude00\ud83d')", R"("\ufffd\ufffd")"},
      {R"('\ud83d\ude00')", R"("\ud83d\ude00")"},
      {R"('\ud800\ud83d\ude00\udfff')", R"("\ufffd\ud83d\ude00\ufffd")"},
      {R"({['k\ud800']: ['\udc00', 1]})", R"({"k\ufffd":["\ufffd",1]})"},
      // Two keys that become the same: the later one wins, as in JSON.parse.
      {R"({['k\ud800']: 1, ['k\udc00']: 2})", R"({"k\ufffd":2})"},
      {R"({['k\udc00']: 2, ['k\ud800']: 1, m: 3})", R"({"k\ufffd":1,"m":3})"},
      // A backslash before a lone surrogate, and the six characters \ud800.
      {R"('\\\ud800')", R"("\\\ufffd")"},
      {R"('\\ud800 \\\\ud800')", R"("\\ud800 \\\\ud800")"},
      // Characters that look odd but are text: kept as they are.
      {R"('\u0000 \ufffe \uffff \ufeff \u2028 \x7f \xe9 \ud7ff \ue000')",
       R"("\u0000 \ufffe \uffff \ufeff \u2028 \u007f \u00e9 \ud7ff \ue000")"},
  };
  for (const Case& c : cases) {
    Result<json> answer = page_invoke(window, "raw_arg", "{request: " + c.value + "}");
    ASSERT_TRUE(answer) << c.value << ": " << answer.error();
    ASSERT_TRUE(answer->contains("ok")) << c.value << ": " << answer->dump();
    EXPECT_EQ(json::parse((*answer)["ok"]["dump"].get<std::string>()), json::parse(c.expected))
        << c.value;
  }
  // The argument text that commands may read holds the mended escape too.
  Result<json> text = page_invoke(window, "raw_arg", R"({request: 'x\ud800y'})");
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ((*text)["ok"]["text"], R"({"request":"x\ufffdy"})");
}

TEST_F(ShellWebViewTest, ArgumentNestingIsBoundedWithItsOwnRefusal) {
  Window window = home();
  ASSERT_TRUE(wait_for_js(window, "window.pageScriptRan"));
  const int calls = shell_->handler_calls.load();
  // `levels` arrays or objects around a number, as the argument "request".
  auto nested = [&](std::size_t levels, bool objects) {
    const std::string wrap = objects ? "v = {v};" : "v = [v];";
    return run_js(
        window, "let v = 0; for (let i = 0; i < " + std::to_string(levels) + "; i++) " + wrap + R"(
      try { return {ok: await window.__VELTO__.invoke('raw_arg', {request: v})}; }
      catch (e) { return {err: e, type: typeof e}; })");
  };
  for (bool objects : {false, true}) {
    // Nesting right at kJsonMaxDepth is answered, and the dump shows that many opening brackets.
    // kJsonMaxDepth + 1 and 20000 levels are refused with the depth refusal.
    Result<json> deepest = nested(kJsonMaxDepth, objects);
    ASSERT_TRUE(deepest) << deepest.error();
    ASSERT_TRUE(deepest->contains("ok")) << deepest->dump().substr(0, 300);
    const std::string dump = (*deepest)["ok"]["dump"].get<std::string>();
    EXPECT_EQ(static_cast<std::size_t>(std::count(dump.begin(), dump.end(), objects ? '{' : '[')),
              kJsonMaxDepth);
    for (std::size_t levels : {kJsonMaxDepth + 1, std::size_t{20000}}) {
      Result<json> deeper = nested(levels, objects);
      ASSERT_TRUE(deeper) << deeper.error();
      EXPECT_EQ(*deeper, refused(kInvokeTooDeep)) << levels;
    }
  }
  // One accepted call each for arrays and objects. Every deeper call was refused before the
  // handler.
  EXPECT_EQ(shell_->handler_calls.load(), calls + 2);

  // Text that no page script writes, sent with the window's secret: brackets
  // inside strings do not count, and a depth near the size bound is refused
  // without a parser building anything.
  const std::string secret = AppCore::core_of(window)->secret;
  // Argument text sent with home's real secret. Brackets inside strings are not counted, nesting
  // one level apart falls on either side of the bound, and 500000 brackets, whether closed or not,
  // are refused without being parsed. The other cases cover escaped surrogates, truncated text, a
  // raw lone surrogate, an out-of-range number and a string where an object belongs.
  Result<json> raw = run_js(window, R"(
    const handler = window.webkit.messageHandlers.veltoInvoke;
    const text = (e) => typeof e === 'string' ? e : (e && e.message) || String(e);
    const send = async (args) => {
      try { return {ok: await handler.postMessage({secret: )" +
                                        json(secret).dump() + R"(, origin: location.origin,
                                                         document: location.href,
                                                         command: 'echo_arg', args})}; }
      catch (e) { return {err: text(e)}; }
    };
    const open = (n) => '['.repeat(n), close = (n) => ']'.repeat(n);
    return [
      await send('{"key":"' + '[{'.repeat(200) + '\\"[[[\\\\"}'),
      await send('{"other":"\\\\","deep":' + open(128) + close(128) + ',"key":"x"}'),
      await send('{"other":"\\\\","deep":' + open(129) + close(129) + ',"key":"x"}'),
      await send('{"other":' + open(500000) + close(500000) + '}'),
      await send('{"other":' + open(500000) + '}'),
      await send('{"key":"\\uD800\\uDC00 \\uDBFF"}'),
      await send('{"key":"\\ud800"'),
      await send('{"key":"\\ud8"}'),
      // A lone surrogate itself, not escaped (the page script never sends
      // one: JSON.stringify escapes it), does not come out as UTF-8.
      await send('{"key":"a\ud800b"}'),
      await send('{"key":1e400}'),
      await send('"{}"'),
    ];)");
  ASSERT_TRUE(raw) << raw.error();
  const json too_deep = {{"err", kInvokeTooDeep}};
  auto not_json = [](const std::string& where) {
    return json{{"err", std::string(kInvokeArgsNotJson) + " (" + where + ")"}};
  };
  // The expected first answer: the string of 200 "[{" pairs, read as text and not as nesting.
  std::string brackets;
  for (int i = 0; i < 200; ++i) brackets += "[{";
  EXPECT_EQ(*raw, json::array({
                      {{"ok", brackets + "\"[[[\\"}},
                      {{"ok", "x"}},
                      too_deep,
                      too_deep,
                      too_deep,
                      {{"ok", "\xF0\x90\x80\x80 \xEF\xBF\xBD"}},
                      not_json("at byte 16"),
                      not_json("at byte 13"),
                      not_json("at byte 10"),
                      not_json("a number is out of range"),
                      {{"err", kInvokeArgsNotObject}},
                  }));
}

TEST_F(ShellWebViewTest, CommandsGetTheirArgumentsAsRawJsonAndTheirDocumentsUrl) {
  Window window = home();
  ASSERT_TRUE(wait_for_js(window, "window.pageScriptRan"));
  Result<json> answer =
      page_invoke(window, "raw_arg", R"({request: {action: "message", n: 1.5, list: [1, "x"]}})");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["ok"]["dump"], R"({"action":"message","list":[1,"x"],"n":1.5})");
  EXPECT_EQ((*answer)["ok"]["float"], true);
  // The raw text keeps the page's key order (action, n, list), while the dump lists keys sorted,
  // as nlohmann's default object type does.
  EXPECT_EQ((*answer)["ok"]["text"], R"({"request":{"action":"message","n":1.5,"list":[1,"x"]}})");
  EXPECT_EQ((*answer)["ok"]["caller"], "velto-app://localhost/index.html");
  Result<json> missing = page_invoke(window, "raw_arg", "{other: 1}");
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, refused("invalid args `request` for command `raw_arg`: command raw_arg "
                              "missing required key request"));
}

// ---- windows ------------------------------------------------------------------------------

// A world script runs at every page's start in a world of its own: the page
// sees nothing it defines and cannot replace its built-ins; evaluation in
// that world reaches it, evaluation in another world does not.
TEST_F(ShellWebViewTest, WorldScriptsRunApartFromThePage) {
  TinyHttpServer server;
  server.set_page("/worlds.html",
                  "<!doctype html><title>page</title><script>window.pageMark = 'page';"
                  "JSON.parse = () => 'replaced';</script>");
  // The world script runs at each page start in a world named "velto-test-world". The page script,
  // in the main world, replaces JSON.parse and sets pageMark.
  Window window = open_window("worlds", server.url("/worlds.html"), std::nullopt,
                              {{"velto-test-world", "globalThis.worldMark = 'world';"}});
  const std::string report =
      "document.title = [typeof globalThis.worldMark, typeof window.pageMark, "
      "JSON.parse('1')].join(' ');";
  // Run in the script's own world: worldMark is visible there, pageMark is not, and JSON.parse is
  // the original. The report is written to document.title, which both worlds share.
  ASSERT_TRUE(window.eval_script_in_world("velto-test-world", report));
  Result<json> seen = wait_for_js(window, "document.title !== 'page' && document.title");
  ASSERT_TRUE(seen) << seen.error();
  EXPECT_EQ(*seen, "string undefined 1");
  Result<json> page = run_js(window, "return [typeof window.worldMark, JSON.parse('1')];");
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(*page, json::parse(R"(["undefined", "replaced"])"));

  // Run in a world with no world script, neither mark is visible, and JSON.parse is again the
  // original.
  ASSERT_TRUE(window.eval_script_in_world("velto-other-world", report));
  seen = wait_for_js(window, "!document.title.startsWith('string') && document.title");
  ASSERT_TRUE(seen) << seen.error();
  EXPECT_EQ(*seen, "undefined undefined 1");
  destroy_and_wait(window);
}

TEST_F(ShellWebViewTest, DestroyedWindowIsGoneAndItsHandleFails) {
  TinyHttpServer server;
  server.set_page("/a.html", "<!doctype html><p>a</p>");
  Window window = open_window("short-lived", server.origin() + "/a.html");
  std::vector<WindowEvent::Kind> kinds;
  ASSERT_TRUE(app().subscribe_window_events(
      window, [&kinds](const Window&, WindowEvent& event) { kinds.push_back(event.kind()); }));
  ASSERT_TRUE(app().window_by_label("short-lived"));
  WindowDescription duplicate;
  duplicate.label = "short-lived";
  duplicate.url = server.origin() + "/a.html";
  // A second window under a label that is in use is refused, and the first window is left as it
  // was.
  EXPECT_FALSE(app().build_webview_window(duplicate)) << "a second window under a taken label";

  destroy_and_wait(window);
  EXPECT_FALSE(app().window_by_label("short-lived"));
  // Destroying the window raises only the destroyed event, never a close request that a subscriber
  // could prevent.
  EXPECT_EQ(kinds, std::vector<WindowEvent::Kind>{WindowEvent::Kind::kDestroyed})
      << "destroy must raise no close request";
  // Every use of a handle to a destroyed window fails with kWindowGone.
  EXPECT_EQ(window.show().error(), kWindowGone);
  EXPECT_EQ(window.url().error(), kWindowGone);
  EXPECT_EQ(window.eval_script("1").error(), kWindowGone);
  EXPECT_EQ(app().list_monitors(window).error(), kWindowGone);
  EXPECT_FALSE(app().subscribe_window_events(window, [](const Window&, WindowEvent&) {}));

  // The label is free again.
  Window again = open_window("short-lived", server.origin() + "/a.html");
  // A new window under the same label is a different window, so its handle is not equal to the old
  // one.
  EXPECT_FALSE(again == window);
  destroy_and_wait(again);
}

TEST_F(ShellWebViewTest, PreventedCloseRequestKeepsTheWindow) {
  TinyHttpServer server;
  server.set_page("/a.html", "<!doctype html><p>a</p>");
  Window window = open_window("closable", server.origin() + "/a.html");
  int requests = 0;
  bool prevent = true;
  ASSERT_TRUE(app().subscribe_window_events(window, [&](const Window& target, WindowEvent& event) {
    EXPECT_EQ(target.label(), "closable");
    if (event.kind() != WindowEvent::Kind::kCloseRequested) return;
    ++requests;
    if (prevent) event.prevent_close();
  }));
  GtkWindow* native = *window.gtk_window();
  // A hidden window is not realized and would take no close request.
  ASSERT_TRUE(window.show());  // only a realized window takes a close request

  gtk_window_close(native);
  ASSERT_TRUE(pump_until([&] { return requests == 1; }));
  // A 200 ms grace period, so that a destroy coming just after the prevented request would be
  // caught.
  pump_until([] { return false; }, 200ms);
  EXPECT_TRUE(app().window_by_label("closable")) << "a prevented close destroyed the window";
  EXPECT_TRUE(window.show());

  // With prevention turned off, the next close request destroys the window.
  prevent = false;
  gtk_window_close(native);
  ASSERT_TRUE(pump_until([&] { return !app().window_by_label("closable"); }));
  EXPECT_EQ(requests, 2);
}

TEST_F(ShellWebViewTest, PageLoadHookReportsStartAndFinishWithTheUrl) {
  TinyHttpServer server;
  server.set_page("/first.html", "<!doctype html><p>first</p>");
  server.set_page("/second.html", "<!doctype html><p>second</p>");
  auto events = std::make_shared<std::vector<std::pair<PageLoadEvent, std::string>>>();
  WindowDescription description;
  description.label = "loads";
  description.url = server.origin() + "/first.html";
  description.visible = false;
  description.decorations = false;
  // An opaque black background, checked below through the web view.
  description.background = Rgba{0, 0, 0, 1};
  description.on_page_load = [events](const Window& window, const std::string& url,
                                      PageLoadEvent event) {
    EXPECT_EQ(window.label(), "loads");
    events->emplace_back(event, url);
  };
  Result<Window> window = app().build_webview_window(description);
  ASSERT_TRUE(window) << window.error();
  ASSERT_TRUE(pump_until([&] { return events->size() >= 2; }));
  GtkWindow* native = *window->gtk_window();
  EXPECT_FALSE(gtk_window_get_decorated(native));
  // Filled with values other than the expected ones beforehand, so the checks show what the view
  // actually reported.
  GdkRGBA background{1, 1, 1, 0};
  webkit_web_view_get_background_color(web_view_of(*window), &background);
  EXPECT_EQ(background.red, 0);
  EXPECT_EQ(background.alpha, 1);
  ASSERT_TRUE(window->eval_script("location.href = '/second.html';"));
  ASSERT_TRUE(pump_until([&] { return events->size() >= 4; }));
  // Each load reports start then finish, with the address of the page being loaded.
  const std::vector<std::pair<PageLoadEvent, std::string>> expected = {
      {PageLoadEvent::kStarted, server.origin() + "/first.html"},
      {PageLoadEvent::kFinished, server.origin() + "/first.html"},
      {PageLoadEvent::kStarted, server.origin() + "/second.html"},
      {PageLoadEvent::kFinished, server.origin() + "/second.html"},
  };
  EXPECT_EQ(*events, expected);
  EXPECT_EQ(window->url().value_or(""), server.origin() + "/second.html");
  destroy_and_wait(*window);
}

TEST_F(ShellWebViewTest, WindowOperationsFromAWorkerRunOnTheMainThread) {
  Window window = home();
  std::atomic<bool> done{false};
  Status shown = fail("not run"), hidden = fail("not run");
  Result<std::vector<Monitor>> monitors = fail("not run");
  Result<std::optional<Monitor>> primary = fail("not run");
  std::optional<Window> found;
  // Every call comes from a worker. The shell runs them on the main thread, which the test thread
  // keeps turning meanwhile.
  std::thread worker([&] {
    found = app().window_by_label("home");
    shown = window.show();
    monitors = app().list_monitors(window);
    primary = app().query_primary_monitor(window);
    hidden = window.hide();
    done = true;
  });
  const bool finished = pump_until([&] { return done.load(); });
  // Joined only after the loop has let the worker's calls run. Joining first would block the
  // thread that must run them.
  worker.join();
  ASSERT_TRUE(finished);
  EXPECT_TRUE(found && *found == window);
  EXPECT_TRUE(shown) << shown.error();
  EXPECT_TRUE(hidden) << hidden.error();
  ASSERT_TRUE(monitors) << monitors.error();
  ASSERT_FALSE(monitors->empty());
  for (const Monitor& monitor : *monitors) {
    EXPECT_GT(monitor.width, 0u);
    EXPECT_GT(monitor.height, 0u);
    EXPECT_GE(monitor.scale_factor, 1.0);
  }
  ASSERT_TRUE(primary) << primary.error();
  // On the main thread the same query gives the same answer.
  Result<std::vector<Monitor>> direct = app().list_monitors(window);
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->size(), monitors->size());
  // The window was shown, then hidden again, by the worker, so home ends this test hidden as
  // before.
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(*window.gtk_window())));
}

TEST_F(ShellWebViewTest, NativeWindowIsReachableOnTheMainThreadOnly) {
  Window window = home();
  EXPECT_TRUE(window.gtk_window());
  Result<GtkWindow*> elsewhere = fail("not run");
  // From another thread the native window is refused, not handed out.
  std::thread([&] { elsewhere = window.gtk_window(); }).join();
  EXPECT_FALSE(elsewhere);
}

// ---- cookies --------------------------------------------------------------------------------

// The cookie step runs in a task on a worker, as the launch runs it, while
// the test thread turns the main loop. A named coroutine, not a lambda: g++ 12
// mishandles the parameters of coroutine lambdas called as temporaries.
platform::Task<void> cookie_task(App app, Window through, Cookie cookie,
                                 std::shared_ptr<Status> outcome,
                                 std::shared_ptr<std::atomic<bool>> done) {
  // The cookie is stored through the shared web context reached from `through`. The task yields
  // the step's status.
  platform::Task<Status> step = app.set_webview_cookie(through, std::move(cookie));
  *outcome = co_await std::move(step);
  *done = true;
}

Status set_cookie_in_task(const App& app, const Window& through, const Cookie& cookie) {
  // Shared with the task, so the task can still write them even when the wait below gives up
  // first.
  auto outcome = std::make_shared<Status>(fail("the cookie task never ended"));
  auto done = std::make_shared<std::atomic<bool>>(false);
  // The task is spawned here, while the loop below is turned until it ends or the event bound runs
  // out.
  platform::spawn_task(cookie_task(app, through, cookie, outcome, done));
  EXPECT_TRUE(pump_until([&] { return done->load(); }));
  return done->load() ? *outcome : fail("the cookie task never ended");
}

TEST_F(ShellWebViewTest, CookieSetThroughOneWindowIsSentByAnother) {
  TinyHttpServer server;
  server.set_page("/a.html", "<!doctype html><p>a</p>");
  Cookie cookie;
  cookie.name = "login";
  cookie.value = "s3cr3t-value";
  cookie.domain = "127.0.0.1";
  cookie.expires_unix_seconds = 4102444800;  // 2100-01-01
  cookie.http_only = true;
  Status stored = set_cookie_in_task(app(), home(), cookie);
  ASSERT_TRUE(stored) << stored.error();

  Cookie session = cookie;
  session.name = "session";
  session.value = "abc";
  session.expires_unix_seconds.reset();
  Status stored_session = set_cookie_in_task(app(), home(), session);
  ASSERT_TRUE(stored_session) << stored_session.error();

  Window window = open_window("cookie-reader", server.origin() + "/a.html");
  bool sent = false;
  // The opened window's first request must carry both cookies, the persistent one and the session
  // one, stored earlier through home.
  for (const std::string& head : server.request_heads()) {
    if (head.find("login=s3cr3t-value") != std::string::npos &&
        head.find("session=abc") != std::string::npos) {
      sent = true;
    }
  }
  EXPECT_TRUE(sent) << "the new web view did not send the cookies";
  Result<json> visible = run_js(window, "return document.cookie;");
  ASSERT_TRUE(visible);
  // The HttpOnly cookie is sent to the server but must not be visible to page scripts.
  EXPECT_EQ(visible->get<std::string>().find("login"), std::string::npos) << "HttpOnly lost";
  destroy_and_wait(window);

  // Through a window that is gone: the shell's text.
  Status through_gone = set_cookie_in_task(app(), window, cookie);
  ASSERT_FALSE(through_gone);
  EXPECT_EQ(through_gone.error(), platform::kWindowGone);

  // An expiry in the year 10000 is refused. The error text must not contain the cookie's value.
  Cookie far = cookie;
  far.expires_unix_seconds = 253402300800;  // the year 10000
  Status refused_far = set_cookie_in_task(app(), home(), far);
  ASSERT_FALSE(refused_far);
  EXPECT_EQ(refused_far.error().find("s3cr3t"), std::string::npos);
}

// ---- application services --------------------------------------------------------------

TEST_F(ShellWebViewTest, ManagedStateEventsAndConfigFolder) {
  EXPECT_EQ(app().state<TestState>().value, 42);
  // Every call returns the same managed object, not a copy.
  EXPECT_EQ(&app().state<TestState>(), &app().state<TestState>());

  std::vector<std::string> got;
  std::mutex got_mutex;
  // Records each payload under a lock, since one emit comes from a worker. Adding a listener
  // during delivery must neither deadlock nor disturb the event being delivered.
  app().listen_event("test://event", [&](const std::string& payload) {
    std::lock_guard lock(got_mutex);
    got.push_back(payload);
    // A listener may add listeners while the event is delivered.
    if (payload == "first") app().listen_event("test://event", [](const std::string&) {});
  });
  app().emit_event("test://event", "first");
  // The test expects the payload to have been delivered by the time the worker is joined.
  std::thread([&] { app().emit_event("test://event", "second"); }).join();
  // Listeners are matched by event name, so this payload never arrives.
  app().emit_event("test://other", "ignored");
  EXPECT_EQ(got, (std::vector<std::string>{"first", "second"}));

  // Without a user config directory, config_folder reports "unknown path". Otherwise it is that
  // directory joined with the identifier.
  std::optional<std::filesystem::path> base = user_config_dir();
  Result<std::string> folder = app().config_folder();
  if (base) {
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, (*base / "app.velto.shelltest").string());
  } else {
    EXPECT_EQ(folder.error(), "unknown path");
  }
  EXPECT_EQ(app().context().config.identifier, "app.velto.shelltest");
  EXPECT_FALSE(process_args().empty());
}

TEST_F(ShellWebViewTest, MissingManagedStateIsAProgrammingError) {
  // The death test re-runs the test binary for the child, instead of forking a process that
  // already has GTK and worker threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH((void)app().state<NeverManaged>(), "state not managed");
}

// ---- running and exiting ----------------------------------------------------------------

// Each case runs the whole application in a child process and checks how it
// ends: exit code, plugin clean-up, the setup failure text.
class RunAppTest : public ::testing::Test {
 protected:
  // Each test runs the whole app inside an EXPECT_EXIT child, so exiting ends only that child.
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display (DISPLAY unset)";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }

  // Each plugin's clean-up writes a line to stderr. The expected output, "cleanup second" then
  // "cleanup first", shows that plugins are cleaned up in reverse order of registration.
  static AppBuilder builder_with_cleanup_report() {
    AppBuilder builder;
    builder.plugin(Plugin{"first", nullptr, [] { std::fputs("cleanup first\n", stderr); }});
    builder.plugin(Plugin{"second", nullptr, [] { std::fputs("cleanup second\n", stderr); }});
    return builder;
  }

  // Only an identifier, so the app has no configured windows at start.
  static ApplicationContext minimal_context() {
    ApplicationContext context;
    context.config.identifier = "app.velto.runtest";
    return context;
  }
};

TEST_F(RunAppTest, ExitFromTheSetupHookEndsWithItsCodeAfterCleanUp) {
  EXPECT_EXIT(
      {
        AppBuilder builder = builder_with_cleanup_report();
        builder.setup([](App& app) -> Status {
          // Asked for during setup, before the loop runs. The run must still end with 7 and clean
          // up the plugins.
          app.exit(7);
          return {};
        });
        Result<App> app = builder.build(minimal_context());
        if (!app) std::_Exit(99);
        run_app(*app);
      },
      ::testing::ExitedWithCode(7), "cleanup second\ncleanup first");
}

TEST_F(RunAppTest, ExitFromAWorkerEndsTheRunningLoop) {
  EXPECT_EXIT(
      {
        AppBuilder builder = builder_with_cleanup_report();
        builder.setup([](App& app) -> Status {
          // The exit request comes from a worker 100 ms into the run. The loop ends with the first
          // code, and a second request does not change it.
          std::thread([app] {
            std::this_thread::sleep_for(100ms);
            app.exit(5);
            app.exit(6);  // the first code stands
          }).detach();
          return {};
        });
        Result<App> app = builder.build(minimal_context());
        if (!app) std::_Exit(99);
        run_app(*app);
      },
      ::testing::ExitedWithCode(5), "cleanup first");
}

TEST_F(RunAppTest, SetupHookErrorEndsWithTheShellsMessage) {
  EXPECT_EXIT(
      {
        AppBuilder builder = builder_with_cleanup_report();
        builder.setup([](App&) -> Status { return fail("the launcher is gone"); });
        Result<App> app = builder.build(minimal_context());
        if (!app) std::_Exit(99);
        run_app(*app);
      },
      ::testing::ExitedWithCode(1),
      "Failed to setup app: error encountered during setup hook: the launcher is gone");
}

// A window for the cases below, shown so that it takes close requests, with a
// close request (as from the window manager's close button) sent after `delay`.
Window shown_window(App& app, const std::string& label) {
  WindowDescription description;
  description.label = label;
  description.url = "about:blank";
  description.title = label;
  description.visible = true;
  Result<Window> window = app.build_webview_window(description);
  // A distinct exit code, so a failed build is not mistaken for any of the expected endings.
  if (!window) std::_Exit(98);
  return *window;
}

// Ends a child that is still running long after it should have ended.
void exit_unless_ended_within(std::chrono::seconds bound, int code) {
  // Watchdog: if the child is still running after `bound`, it is ended with `code`, which fails
  // the expectation with a recognizable code instead of hanging.
  std::thread([bound, code] {
    std::this_thread::sleep_for(bound);
    std::_Exit(code);
  }).detach();
}

void request_close_later(const Window& window, std::chrono::milliseconds delay) {
  // A copy on the heap is owned by the timeout source. The destroy notify frees it once the source
  // is removed.
  auto* target = new Window(window);
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
      [](gpointer data) {
        // The window may be gone by the time this runs, so the close happens only if its native
        // window can still be reached.
        Result<GtkWindow*> native = static_cast<Window*>(data)->gtk_window();
        if (native) gtk_window_close(*native);
        return G_SOURCE_REMOVE;
      },
      target, [](gpointer data) { delete static_cast<Window*>(data); });
}

TEST_F(RunAppTest, ClosingTheLastWindowEndsTheApplication) {
  EXPECT_EXIT(
      {
        AppBuilder builder = builder_with_cleanup_report();
        builder.setup([](App& app) -> Status {
          // Closing the only window must end the run with code 0. Code 95 means the app kept
          // running until the watchdog fired.
          exit_unless_ended_within(2 * test_support::kEventBound, 95);
          request_close_later(shown_window(app, "only"), 300ms);
          return {};
        });
        Result<App> app = builder.build(minimal_context());
        if (!app) std::_Exit(99);
        run_app(*app);
      },
      ::testing::ExitedWithCode(0), "cleanup first");
}

TEST_F(RunAppTest, WindowsThatRemainOrThatTheProgramDestroysKeepItRunning) {
  EXPECT_EXIT(
      {
        AppBuilder builder = builder_with_cleanup_report();
        builder.setup([](App& app) -> Status {
          exit_unless_ended_within(2 * test_support::kEventBound, 95);
          Window closed = shown_window(app, "closed");
          Window kept = shown_window(app, "kept");
          request_close_later(closed, 300ms);
          // Then the program itself destroys the last one: no close request.
          std::thread([app, kept] {
            // Polls from the worker until the closed window is gone, ending with 97 if that takes
            // longer than the event bound.
            const auto deadline = std::chrono::steady_clock::now() + test_support::kEventBound;
            while (app.window_by_label("closed")) {
              if (std::chrono::steady_clock::now() > deadline) std::_Exit(97);
              std::this_thread::sleep_for(20ms);
            }
            // A close request to "closed" must have left "kept" alone. Otherwise the child ends
            // with 96.
            if (!app.window_by_label("kept")) std::_Exit(96);
            // Both jobs run on the main thread in this order: had the destroy
            // ended the application, its code would be 0.
            (void)kept.destroy();
            // If destroying the last window had ended the run, the code would be 0, not 4.
            app.exit(4);
          }).detach();
          return {};
        });
        Result<App> app = builder.build(minimal_context());
        if (!app) std::_Exit(99);
        run_app(*app);
      },
      ::testing::ExitedWithCode(4), "cleanup first");
}

}  // namespace
}  // namespace velto::platform
