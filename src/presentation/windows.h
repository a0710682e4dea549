// The two presentation windows, "presenter" and "slides": their URL, look,
// bridge script and handlers.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/runtime/task.h"
#include "platform/shell/app.h"
#include "platform/url/url.h"
#include "src/presentation/state.h"

namespace velto::presentation {

inline constexpr const char* kPresenterTitle = "Velto Presenter";
inline constexpr const char* kSlidesTitle = "Velto Slides";
inline constexpr int kPresentationWindowWidth = 1100;
inline constexpr int kPresentationWindowHeight = 760;

// Builds the window `label` ("presenter" or "slides") for the presentation
// `record` (only its URL, session and format are read): hidden, with the bridge
// script and both handlers; for a "pdf" presentation it is placed at once.
// Runs on a worker and awaits the main thread without holding the worker.
platform::Task<Status> open_presentation_window(platform::App app, std::string label,
                                                OpenPresentation record);

// The same, run on the main thread itself (the shell's operations then run at
// once). What open_presentation_window hands to the main thread.
[[nodiscard]] Status build_presentation_window(const platform::App& app, const std::string& label,
                                               const OpenPresentation& record);

// The script world, separate from the page's scripts, in which each
// presentation window judges whether its document is the presentation and
// takes relayed messages (relay_world_script, relay_script).
inline constexpr const char* kRelayWorld = "velto-presenter-relay";
// The event on the window by which the relay's world hands a message's text
// to the page's bridge.
inline constexpr const char* kRelayEvent = "velto-presenter-relay";

// The script, to be evaluated in kRelayWorld, that hands the JSON text
// `payload_json` (written by us, never a page's own text) to the page's
// bridge, which reads it with JSON.parse; only a document that was the open
// presentation when it started takes it, any other runs nothing.
std::string relay_script(const std::string& payload_json);

// ---- the parts, for the tests ------------------------------------------------

// The bridge's configuration object as compact JSON with sorted keys:
// {"origin","path","session"}.
std::string bridge_configuration(const platform::Url& window_url, const std::string& session);

// The initialization script: the bridge script called with `configuration_json`.
std::string bridge_initialization_script(const std::string& configuration_json);

// The initialization script of kRelayWorld: the relay's receiving end called
// with `configuration_json` (the bridge's).
std::string relay_world_script(const std::string& configuration_json);

// The page-load handler of both windows: after a finished load, the line
// "Velto Presenter: <label> loaded <path>" on standard error, and a login
// page ("/login…") shown and focused with "home" hidden. Main thread.
void on_presentation_page_load(const platform::App& app, const platform::Window& window,
                               const std::string& url, platform::PageLoadEvent event);

// The window-event handler of both windows: a close request keeps the window
// and ends the application with code 0. Main thread.
void on_presentation_window_event(const platform::App& app, const platform::Window& window,
                                  platform::WindowEvent& event);

// ---- pages whose process ended --------------------------------------------------

// A window's page is loaded again after its process ended (a crash, a kill,
// the engine's memory limit), unless this is its kPageCrashLimit-th end
// within kPageCrashSpan: a page that cannot stay up is not reloaded for ever.
inline constexpr int kPageCrashLimit = 4;
inline constexpr std::chrono::seconds kPageCrashSpan{120};
// The exit code of a presentation ended because a page kept crashing.
inline constexpr int kPageCrashExitCode = 70;

// The recent ends of one window's page process.
class PageCrashes {
 public:
  using Clock = std::chrono::steady_clock;
  // Counts an end at `now`; true when the page may be loaded again, false
  // when this end is the kPageCrashLimit-th within kPageCrashSpan.
  bool allow_reload(Clock::time_point now);

 private:
  std::deque<Clock::time_point> recent_;
};

// "Velto Presenter: <label> page crashed; loading it again" (or "exceeded its
// memory limit", "was stopped").
std::string page_crash_line(std::string_view label, platform::WebProcessEnd reason);

// The line of the end that is one too many, saying what follows
// (`consequence`: "ending the presentation", "not loading it again").
std::string page_crash_limit_line(std::string_view label, platform::WebProcessEnd reason,
                                  std::string_view consequence);

// That a presentation is being ended because a page kept crashing: set once.
class PresentationEnding {
 public:
  // True for the first call only.
  bool begin();
  bool begun() const { return begun_.load(); }

 private:
  std::atomic<bool> begun_{false};
};

// The program's one: ending a presentation ends the program.
PresentationEnding& presentation_ending();

// The handler of both presentation windows: the page is loaded again with a
// line on standard error; after too many ends the presentation ends with
// one line (also when both pages get there together, which `ending` tells):
// its windows are hidden and the application exits with kPageCrashExitCode.
// Main thread.
void on_presentation_web_process_end(const platform::App& app, const platform::Window& window,
                                     platform::WebProcessEnd reason, PageCrashes& crashes,
                                     PresentationEnding& ending);

// What the line of the home page's end that is one too many says follows.
inline constexpr std::string_view kHomeLoadedWhenShown = "loading it again when it is next shown";

// The handler for the program's own "home" page: loaded again likewise; after
// too many ends the window is hidden, said on standard error, and the shell
// loads its page again when it is next shown.
platform::WebProcessEndHandler home_web_process_end_handler();

// The page-load line for `label` and the page's `url` (the path only).
std::string page_load_line(std::string_view label, std::string_view url);

// True for a path that begins with "/login" (exact bytes).
bool is_login_path(std::string_view path);

}  // namespace velto::presentation
