// The web view shell: the application handle, windows addressed by label,
// managed state by type, events, monitors, cookies and run-time capabilities.
// Program code reaches GTK, WebKit and D-Bus only through this interface (the
// one exception: window placement, which gets the native GtkWindow inside a
// main-thread job).
//
// Threads: every operation here may be called from any thread unless it says
// otherwise. Window operations are carried out on the GTK main thread; called
// from another thread they post a job there and wait for its answer (without
// a time limit), called on the main thread they run at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "platform/base/result.h"
#include "platform/runtime/task.h"
#include "platform/shell/context.h"

typedef struct _GtkWindow GtkWindow;

namespace velto::platform {

class App;
class AppCore;
struct WindowCore;

// A handle of a window, cheap to copy. It does not keep the window alive:
// once the window is destroyed every operation fails with the shell's text
// (kWindowGone), and window_by_label no longer finds it.
class Window {
 public:
  const std::string& label() const;

  // Shows the window; one whose page process ended and whose page was not
  // loaded again since loads it first, so that no dead page is shown.
  [[nodiscard]] Status show() const;
  [[nodiscard]] Status hide() const;
  // Brings a shown window forward. A hidden window stays hidden (and this
  // succeeds): whoever wants it seen shows it first.
  [[nodiscard]] Status focus() const;
  [[nodiscard]] Status set_decorations(bool decorated) const;
  // Destroys the window outright, raising no close request. Posted to the
  // main thread; the only failure is that it cannot be posted.
  [[nodiscard]] Status destroy() const;
  // Evaluates `script` in the top frame of the window's page; nothing comes
  // back from the page.
  [[nodiscard]] Status eval_script(std::string script) const;
  // The same in the script world named `world` (a WorldScript's), which the
  // page's own scripts cannot reach; run there also when the document has no
  // script of that world, with nothing of the world's then.
  [[nodiscard]] Status eval_script_in_world(std::string world, std::string script) const;
  // The URL of the document the top frame shows: the last committed load,
  // never a load still in progress ("about:blank" before the first).
  [[nodiscard]] Result<std::string> url() const;
  // Loads the window's page again: the document last committed, or the
  // first page when no load has committed yet (a page process that ended
  // before its first commit). Also starts a new page process when the old one
  // has ended.
  [[nodiscard]] Status reload() const;
  // The committed document's URL (as url() gives it) and the address the
  // view shows now, which the page itself may have rewritten through the
  // History API without any load. Both read in one main-thread step.
  [[nodiscard]] Result<std::pair<std::string, std::string>> document_and_address() const;
  // The native window. Main thread only.
  [[nodiscard]] Result<GtkWindow*> gtk_window() const;

  bool operator==(const Window& other) const { return core_ == other.core_; }

 private:
  friend class AppCore;
  explicit Window(std::shared_ptr<WindowCore> core) : core_(std::move(core)) {}
  std::shared_ptr<WindowCore> core_;
};

inline constexpr const char* kWindowGone = "window not found";

// An event of a window, delivered on the main thread.
class WindowEvent {
 public:
  enum class Kind { kCloseRequested, kDestroyed, kFocused, kUnfocused };
  Kind kind() const { return kind_; }
  // For kCloseRequested: keeps the window open. Otherwise the window goes,
  // and when it was the last one the application exits with code 0.
  void prevent_close() { prevented_ = true; }
  bool close_prevented() const { return prevented_; }

  explicit WindowEvent(Kind kind) : kind_(kind) {}

 private:
  Kind kind_;
  bool prevented_ = false;
};

using WindowEventHandler = std::function<void(const Window& window, WindowEvent& event)>;

// A monitor as the desktop reports it, in physical pixels (logical geometry
// times the scale factor).
struct Monitor {
  std::optional<std::string> name;  // the output's name on X11 ("DUMMY1")
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale_factor = 1.0;
};

struct Cookie {
  std::string name;
  std::string value;
  std::string domain;  // host the cookie belongs to
  std::string path = "/";
  std::optional<std::int64_t> expires_unix_seconds;  // none: a session cookie
  bool secure = false;
  bool http_only = false;
};

// Answers one page command exactly once. Move-only; thread-safe; the answer
// is delivered to the page on the main thread. An invoke destroyed without an
// answer rejects the page's promise with kInvokeDropped.
class Invoke {
 public:
  Invoke(Invoke&&) noexcept;
  Invoke& operator=(Invoke&&) noexcept;
  ~Invoke();

  const std::string& command() const;
  // The argument object, parsed.
  const nlohmann::json& args() const;
  // The argument object as the page sent it: JSON text of at most
  // kInvokeMaxArgsBytes bytes, for readers that want the text itself.
  const std::string& args_json_text() const;
  // One member of the argument object as a raw JSON value (any type), for
  // the strict record readers (read_json_value); the shell's text for a
  // missing key ("invalid args `key` for command `name`: command name
  // missing required key key"). The pointer lives as long as this Invoke.
  [[nodiscard]] Result<const nlohmann::json*> arg(std::string_view key) const;
  // A named string argument (command_arg_string), or the shell's text for a
  // missing or mistyped one.
  [[nodiscard]] Result<std::string> arg_string(std::string_view key) const;
  App app() const;
  // The window whose web view sent the command (caller_webview_window).
  [[nodiscard]] Result<Window> caller_window() const;
  // The URL of the document that sent the command: the address it was loaded
  // from, which is the window's committed load (messages of any other document
  // are refused), and which access control judged it by.
  const std::string& caller_url() const;
  // The address the calling view showed when the message arrived: the same
  // document, but possibly rewritten by the page (history.replaceState).
  const std::string& caller_address() const;

  void resolve(nlohmann::json value);
  void reject(std::string message);
  void respond(Result<nlohmann::json> answer);
  // Resolves with a value already written as JSON text, so that a document
  // whose member order matters reaches the page as written.
  void resolve_json_text(std::string text);

 private:
  friend class AppCore;
  struct State;
  explicit Invoke(std::unique_ptr<State> state);
  void answer_with(Result<std::string> answer);
  std::unique_ptr<State> state_;
};

inline constexpr const char* kInvokeDropped = "command was dropped without an answer";
// A command's argument object is at most this much JSON text; a larger one is
// refused, unread, with kInvokeTooLarge.
inline constexpr std::size_t kInvokeMaxArgsBytes = 1024 * 1024;
inline constexpr const char* kInvokeTooLarge =
    "invoke refused: the arguments are larger than 1 MiB of JSON";

// The program's single command handler: true when it took the invoke (it must
// then answer it, possibly later, from any thread); false leaves the invoke
// to the shell, which answers that the command was not found.
using InvokeHandler = std::function<bool(Invoke& invoke)>;

using EventListener = std::function<void(const std::string& payload)>;

// The application handle, cheap to copy.
class App {
 public:
  // Managed state by type (get_state). A missing state is a programming error
  // that aborts with a panic message.
  template <class T>
  T& state() const {
    return *static_cast<T*>(state_ptr(typeid(T)));
  }

  // The window with `label`, or nothing. A destroyed window is not found.
  std::optional<Window> window_by_label(std::string_view label) const;

  // Creates a window with its web view on the main thread. Fails when the
  // label is taken or the first page does not fit the navigation policy.
  [[nodiscard]] Result<Window> build_webview_window(WindowDescription description) const;

  // Registers a handler for a window's events.
  [[nodiscard]] Status subscribe_window_events(const Window& window,
                                               WindowEventHandler handler) const;

  // Monitors through a window; the query runs on the main thread.
  [[nodiscard]] Result<std::vector<Monitor>> list_monitors(const Window& through) const;
  [[nodiscard]] Result<std::optional<Monitor>> query_primary_monitor(const Window& through) const;

  // Puts a cookie into the store that all web views share, through a window's
  // web view. For tasks: the task (not its worker thread) waits until the
  // cookie is in the store, or the store's, the shell's or the wait's text.
  // The shell keeps it (in memory) and puts it in again before each
  // navigation of a window that keeps the program's cookies
  // (WindowDescription::keep_program_cookies).
  [[nodiscard]] Task<Status> set_webview_cookie(const Window& through, Cookie cookie) const;

  // Adds a capability to the access control for the rest of the run.
  [[nodiscard]] Status grant_runtime_capability(Capability capability) const;

  // Events: listeners are called with each later payload, on any thread.
  void listen_event(std::string name, EventListener listener) const;
  void emit_event(const std::string& name, const std::string& payload) const;

  // The application's configuration folder (the user configuration folder
  // joined with the identifier), or the shell's text.
  [[nodiscard]] Result<std::string> config_folder() const;

  const ApplicationContext& context() const;

  // Asks the application to exit with `code`: the main loop ends, the
  // plugins clean up (the single-instance bus name is given back), and the
  // process ends with that code.
  void exit(int code) const;

 private:
  friend class AppCore;
  friend class AppBuilder;
  explicit App(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}
  void* state_ptr(std::type_index type) const;
  std::shared_ptr<AppCore> core_;
};

// A plugin: initialised by build() in the order of registration.
struct Plugin {
  std::string name;
  std::function<Status(App& app)> initialize;
  // Runs on the main thread when the application exits, after the main
  // thread stopped taking jobs; plugins clean up in reverse order.
  std::function<void()> cleanup;
};

using SetupHook = std::function<Status(App& app)>;

class AppBuilder {
 public:
  AppBuilder();
  ~AppBuilder();

  AppBuilder& plugin(Plugin plugin);
  // Places a managed state; a second one of the same type is a programming
  // error that aborts.
  template <class T>
  AppBuilder& manage(std::shared_ptr<T> value) {
    manage_ptr(typeid(T), std::static_pointer_cast<void>(std::move(value)));
    return *this;
  }
  AppBuilder& invoke_handler(InvokeHandler handler);
  AppBuilder& setup(SetupHook hook);

  // Initialises GTK and the plugins (a second start of a running copy hands
  // over its arguments here and ends the process with code 0) and returns the
  // application; the configured windows are made by run().
  [[nodiscard]] Result<App> build(ApplicationContext context);

 private:
  void manage_ptr(std::type_index type, std::shared_ptr<void> value);
  std::shared_ptr<AppCore> core_;
};

// Creates the configured windows, runs the setup hook, then the GTK main
// loop until the application exits; never returns. A setup hook error ends
// the program with "Failed to setup app: error encountered during setup hook: "
// and the hook's text on standard error.
[[noreturn]] void run_app(App app);

// The first part of run_app without the main loop: creates the configured
// windows and runs the setup hook, on the main thread. A failure carries the
// text that follows "Failed to setup app: ". For programs that drive the GTK
// main loop themselves (tests); run_app calls it first.
[[nodiscard]] Status start_app(const App& app);

// The process's arguments as the shell recorded them at start (program first).
const std::vector<std::string>& process_args();

}  // namespace velto::platform
