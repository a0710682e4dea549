// The shell's private state behind the App and Window handles: the window
// registry, managed states, events, access control and the one web context
// all web views share. Only the shell's own sources include this.
#pragma once

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "platform/glib/owned.h"
#include "platform/shell/acl.h"
#include "platform/shell/app.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;
typedef struct _JSCValue JSCValue;

namespace velto::platform {

// The name under which the invoke bridge's script message handler is
// registered in every web view.
inline constexpr const char* kInvokeHandlerName = "veltoInvoke";

// Refusals of the invoke bridge for messages that did not come from the
// window's own page script, or that do not have the bridge's shape.
inline constexpr const char* kInvokeNotFromPage =
    "invoke refused: the message did not come from the window's page";
inline constexpr const char* kInvokeMalformed = "invoke refused: malformed message";
// Argument text that does not parse as JSON (followed by where the parser
// stopped, " (at byte N)" counted from 1, or " (a number is out of range)"),
// and argument JSON that is not an object (what JSON.stringify writes for an
// object whose toJSON, perhaps one a page put on Object.prototype, gives
// something else).
inline constexpr const char* kInvokeArgsNotJson =
    "invoke refused: the arguments are not valid JSON";
inline constexpr const char* kInvokeArgsNotObject =
    "invoke refused: the arguments are not a JSON object";
// Arguments nested deeper than the JSON readers take (kJsonMaxDepth levels
// within each argument).
inline constexpr const char* kInvokeTooDeep =
    "invoke refused: an argument is nested deeper than 128 levels";
// A message sent by a document other than the one the window shows now (an
// old document still running while a new load is pending, or one whose load
// has been replaced).
inline constexpr const char* kInvokeStaleDocument =
    "invoke refused: the message came from a document the window no longer shows";
// A message whose document was loaded from an address other than the
// window's committed load: one that has been replaced, or one whose load the
// window has not seen committed yet.
inline constexpr const char* kInvokeNotCommittedDocument =
    "invoke refused: the message came from a document that is not the window's committed one";
inline constexpr std::size_t kInvokeMaxCommandBytes = 256;

// Whether a window under `policy` (kAppPages or kWebPages) may load `uri`.
bool navigation_allowed(NavigationPolicy policy, std::string_view uri);

// The policy a description asks for once kFromUrl is resolved, or an error
// text when its first page does not fit.
[[nodiscard]] Result<NavigationPolicy> resolve_navigation_policy(
    const WindowDescription& description);

struct WindowCore {
  std::string label;
  std::weak_ptr<AppCore> app;
  // The secret that only this window's top-frame page script holds.
  std::string secret;
  // kAppPages or kWebPages (never kFromUrl). Main thread only.
  NavigationPolicy navigation = NavigationPolicy::kWebPages;
  // The URL of the document the top frame shows: set when a load commits,
  // never by a load still in progress. Empty before the first commit. Main
  // thread only.
  std::string committed_url;
  // The load under way has committed (set at commit, cleared when a load
  // starts). Main thread only.
  bool load_committed = false;

  // Main thread only. Null once the window is destroyed.
  GtkWidget* widget = nullptr;
  WebKitWebView* web_view = nullptr;
  PageLoadHandler on_page_load;
  WebProcessEndHandler on_web_process_end;
  // The first page, loaded again by reload() when no load has committed yet.
  std::string initial_url;
  std::vector<WindowEventHandler> event_handlers;
  // A close request that nobody prevented is what is destroying the window.
  bool closed_by_request = false;
  // The page's process ended and no load has started since. Main thread only.
  bool page_gone = false;
  // See WindowDescription::keep_program_cookies. Main thread only.
  bool keep_program_cookies = false;

  // Set on the main thread when the window goes; read from any thread.
  std::atomic<bool> destroyed{false};
};

class AppCore : public std::enable_shared_from_this<AppCore> {
 public:
  AppCore();
  ~AppCore();

  // ---- set up by the builder (before build() returns) -------------------
  std::vector<Plugin> plugins;
  InvokeHandler invoke_handler;
  SetupHook setup_hook;
  std::map<std::type_index, std::shared_ptr<void>> states;
  std::optional<ApplicationContext> context;
  std::unique_ptr<AccessControl> access;
  GRef<WebKitWebContext> web_context;  // main thread only after build
  // A cookie the program put into the store, and whether the store gave it
  // back when asked for the cookies of its address (only such a one can be
  // checked for later).
  struct KeptCookie {
    Cookie cookie;
    bool findable = false;
  };
  // The cookies the program put into the store, newest per name, domain and
  // path: put in again before the navigations of windows that keep them.
  // Memory only. Main thread only.
  std::vector<KeptCookie> program_cookies;
  // Main thread: remembers a cookie the store has taken, in place of one of
  // the same name, domain and path.
  void keep_program_cookie(const Cookie& cookie, bool findable);

  // ---- windows --------------------------------------------------------------
  std::optional<Window> find_window(std::string_view label) const;
  bool has_windows() const;
  // Main thread: whether `view` belongs to a live window whose policy is the
  // program's own pages (kAppPages).
  bool shows_app_pages(const WebKitWebView* view) const;
  // Main thread: builds the window with its web view and registers it.
  [[nodiscard]] Result<Window> create_window(WindowDescription description);
  // Main thread: called from the widget's "destroy" signal.
  void forget_window(const std::shared_ptr<WindowCore>& window);
  // Main thread: the live core behind a handle, or the shell's text.
  static Result<WindowCore*> live(const std::shared_ptr<WindowCore>& core);
  static Window handle(std::shared_ptr<WindowCore> core) { return Window(std::move(core)); }
  static const std::shared_ptr<WindowCore>& core_of(const Window& window) { return window.core_; }

  static App app_handle(std::shared_ptr<AppCore> core) { return App(std::move(core)); }
  static const std::shared_ptr<AppCore>& core_of(const App& app) { return app.core_; }

  // ---- invoke bridge (main thread) ------------------------------------------
  // One message posted to a window's invoke handler: checks its secret and
  // shape, then access control, then hands it to the program's handler.
  void dispatch_invoke(const std::shared_ptr<WindowCore>& window, JSCValue* message,
                       WebKitScriptMessageReply* reply);

  // ---- events ---------------------------------------------------------------
  void listen(std::string name, EventListener listener);
  void emit(const std::string& name, const std::string& payload);

  // ---- exit -----------------------------------------------------------------
  // Main thread: stops taking jobs, runs plugin clean-ups, ends the main loop.
  void begin_exit(int code);
  std::atomic<bool> exiting{false};
  std::atomic<int> exit_code{0};
  bool loop_running = false;  // main thread only

 private:
  mutable std::mutex windows_mutex_;
  std::map<std::string, std::shared_ptr<WindowCore>, std::less<>> windows_;

  std::mutex listeners_mutex_;
  std::map<std::string, std::vector<EventListener>> listeners_;
};

// Main thread: the invoke bridge's pieces used by window.cpp.
// Registers the bridge's handler and, with the global script API on, the
// shell's page script (then the window's own initialization script) on a
// window's user content manager.
[[nodiscard]] Status install_invoke_bridge(WebKitUserContentManager* manager,
                                           const std::shared_ptr<WindowCore>& window,
                                           bool global_script_api,
                                           const std::optional<std::string>& initialization_script);

}  // namespace velto::platform
