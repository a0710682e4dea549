// The presentation windows: URL, bridge script, look, handlers and the
// immediate placement of a "pdf" presentation.
#include "src/presentation/windows.h"

#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "presentation_scripts.h"
#include "src/presentation/diagnostics.h"
#include "src/presentation/displays_app.h"
#include "src/presentation/launch_jobs.h"
#include "src/presentation/link.h"
#include "src/presentation/placement.h"
#include "src/presentation/state_app.h"

namespace velto::presentation {
namespace {

constexpr std::string_view kLoginPrefix = "/login";
// The function of the relay's world that dispatches a message's text.
constexpr const char* kRelayEntry = "__VELTO_RELAY__";

// `value` as a script's string literal: JSON's string form written in ASCII
// alone, so that no line terminator or other character of the text can end
// or bend the script, with "<" escaped as well.
std::string script_string(const std::string& value) {
  const std::string quoted = nlohmann::json(value).dump(-1, ' ', /*ensure_ascii=*/true,
                                                        nlohmann::json::error_handler_t::replace);
  std::string out;
  out.reserve(quoted.size());
  for (char c : quoted) {
    if (c == '<') {
      out += "\\u003c";
    } else {
      out += c;
    }
  }
  return out;
}

// The display a new "pdf" window goes to: the notes display for the
// presenter window (the slide display when there is none), else the slides'.
Result<NativeDisplay> pdf_display(const platform::App& app, bool presenter) {
  auto displays = VELTO_TRY(choose_displays(app));
  auto open = VELTO_TRY(current_presentation(app));
  std::optional<std::string> wanted =
      presenter && open.notes_display ? open.notes_display : open.slide_display;
  if (!wanted) return fail(kDisplayDisconnected);
  for (const auto& display : displays) {
    if (display.id == *wanted) return display;
  }
  return fail(kDisplayDisconnected);
}

std::string_view crash_reason_text(platform::WebProcessEnd reason) {
  switch (reason) {
    case platform::WebProcessEnd::kExceededMemoryLimit:
      return "exceeded its memory limit";
    case platform::WebProcessEnd::kTerminatedByApi:
      return "was stopped";
    case platform::WebProcessEnd::kCrashed:
    default:
      return "crashed";
  }
}

}  // namespace

PresentationEnding& presentation_ending() {
  // One for the run: once a presentation is ending, so is the program.
  static PresentationEnding ending;
  return ending;
}

bool PageCrashes::allow_reload(Clock::time_point now) {
  while (!recent_.empty() && now - recent_.front() >= kPageCrashSpan) recent_.pop_front();
  recent_.push_back(now);
  return recent_.size() < static_cast<std::size_t>(kPageCrashLimit);
}

std::string page_crash_line(std::string_view label, platform::WebProcessEnd reason) {
  return diagnostic_line(std::string(label) + " page " + std::string(crash_reason_text(reason)) +
                         "; loading it again");
}

std::string page_crash_limit_line(std::string_view label, platform::WebProcessEnd reason,
                                  std::string_view consequence) {
  return diagnostic_line(std::string(label) + " page " + std::string(crash_reason_text(reason)) +
                         " again, " + std::to_string(kPageCrashLimit) + " times within " +
                         std::to_string(kPageCrashSpan.count()) + " seconds; " +
                         std::string(consequence));
}

namespace {

// Loads the page again with its line, or, when its process ended once too
// often, writes the line that says `consequence` and gives false.
bool reload_unless_too_often(const platform::Window& window, platform::WebProcessEnd reason,
                             PageCrashes& crashes, std::string_view consequence) {
  if (!crashes.allow_reload(PageCrashes::Clock::now())) {
    write_diagnostic(page_crash_limit_line(window.label(), reason, consequence));
    return false;
  }
  write_diagnostic(page_crash_line(window.label(), reason));
  (void)window.reload();
  return true;
}

}  // namespace

bool PresentationEnding::begin() {
  return !begun_.exchange(true);
}

void on_presentation_web_process_end(const platform::App& app, const platform::Window& window,
                                     platform::WebProcessEnd reason, PageCrashes& crashes,
                                     PresentationEnding& ending) {
  // A window of a presentation that is being replaced is going anyway, and
  // so is every window once the presentation is ending.
  auto current = app.window_by_label(window.label());
  if (!current || !(*current == window) || ending.begun()) return;
  if (crashes.allow_reload(PageCrashes::Clock::now())) {
    write_diagnostic(page_crash_line(window.label(), reason));
    (void)window.reload();
    return;
  }
  // Both pages may reach the bound together: one line says it.
  if (!ending.begin()) return;
  write_diagnostic(page_crash_limit_line(window.label(), reason, "ending the presentation"));
  // The windows are hidden and go with the process. Not destroyed: WebKitGTK
  // (2.50) may crash while it destroys a view whose page process has died.
  for (std::string_view label : {kSlidesLabel, kPresenterLabel}) {
    if (auto shown = app.window_by_label(label)) (void)shown->hide();
  }
  app.exit(kPageCrashExitCode);
}

platform::WebProcessEndHandler home_web_process_end_handler() {
  auto crashes = std::make_shared<PageCrashes>();
  return [crashes](const platform::Window& window, platform::WebProcessEnd reason) {
    if (reload_unless_too_often(window, reason, *crashes, kHomeLoadedWhenShown)) return;
    // Not ended with the program: the speaker may be in the middle of a
    // talk. Nor left on screen dead: the window goes, and the shell loads
    // its page again when it is next shown (a launch error, a second start).
    (void)window.hide();
  };
}

std::string bridge_configuration(const platform::Url& window_url, const std::string& session) {
  // nlohmann's object keeps its keys sorted: "origin", "path", "session".
  nlohmann::json config = {
      {"origin", platform::origin_text(platform::url_origin(window_url))},
      {"path", std::string(window_url.pathname())},
      {"session", session},
  };
  return config.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string bridge_initialization_script(const std::string& configuration_json) {
  return "(" + std::string(js::kBridgeJs) + ")(" + configuration_json + "," +
         script_string(kRelayEvent) + "," + std::string(js::kPresentationDocumentJs) + ")";
}

std::string relay_world_script(const std::string& configuration_json) {
  return "(" + std::string(js::kRelayJs) + ")(" + configuration_json + "," +
         script_string(kRelayEvent) + "," + script_string(kRelayEntry) + "," +
         std::string(js::kPresentationDocumentJs) + ")";
}

std::string relay_script(const std::string& payload_json) {
  // The entry is looked up as an own property of the world's global: never
  // an element or frame that the page named so.
  return "(function (entry) { if (entry && typeof entry.value === 'function') "
         "entry.value(" +
         script_string(payload_json) + "); })(Object.getOwnPropertyDescriptor(globalThis, " +
         script_string(kRelayEntry) + "))";
}

bool is_login_path(std::string_view path) {
  return path.starts_with(kLoginPrefix);
}

std::string page_load_line(std::string_view label, std::string_view url) {
  std::string path;
  if (auto parsed = platform::Url::parse(url)) path = std::string(parsed->pathname());
  return diagnostic_line(std::string(label) + " loaded " + path);
}

void on_presentation_page_load(const platform::App& app, const platform::Window& window,
                               const std::string& url, platform::PageLoadEvent event) {
  if (event != platform::PageLoadEvent::kFinished) return;
  write_diagnostic(page_load_line(window.label(), url));
  auto parsed = platform::Url::parse(url);
  if (!parsed || !is_login_path(parsed->pathname())) return;
  // The user has to sign in: this window comes to the front, "home" goes.
  (void)window.show();
  (void)window.focus();
  if (auto home = app.window_by_label(kHomeLabel)) (void)home->hide();
}

void on_presentation_window_event(const platform::App& app, const platform::Window& /*window*/,
                                  platform::WindowEvent& event) {
  if (event.kind() != platform::WindowEvent::Kind::kCloseRequested) return;
  event.prevent_close();
  app.exit(0);
}

Status build_presentation_window(const platform::App& app, const std::string& label,
                                 const OpenPresentation& record) {
  const platform::Url url = presentation_window_url(record.url, label);
  const bool presenter = label == kPresenterLabel;

  platform::WindowDescription description;
  description.label = label;
  description.url = std::string(url.href());
  description.title = presenter ? kPresenterTitle : kSlidesTitle;
  description.width = kPresentationWindowWidth;
  description.height = kPresentationWindowHeight;
  description.visible = false;
  description.decorations = presenter;
  description.background = platform::Rgba{0, 0, 0, 1};
  const std::string configuration = bridge_configuration(url, record.session);
  description.initialization_script = bridge_initialization_script(configuration);
  description.world_scripts.push_back({kRelayWorld, relay_world_script(configuration)});
  // Presentation pages move among web pages only, never to the program's own.
  description.navigation = platform::NavigationPolicy::kWebPages;
  description.on_page_load = [app](const platform::Window& window, const std::string& page,
                                   platform::PageLoadEvent event) {
    on_presentation_page_load(app, window, page, event);
  };
  description.on_web_process_end = [app, crashes = std::make_shared<PageCrashes>()](
                                       const platform::Window& window,
                                       platform::WebProcessEnd reason) {
    on_presentation_web_process_end(app, window, reason, *crashes, presentation_ending());
  };
  // The login cookie goes with every load, also after WebKit's network
  // process (which holds the cookie store) was replaced.
  description.keep_program_cookies = true;

  auto window = VELTO_TRY(app.build_webview_window(std::move(description)));

  if (record.format == kPdfFormat) {
    auto display = VELTO_TRY(pdf_display(app, presenter));
    VELTO_TRY(place_window(window, display));
    VELTO_TRY(window.show());
  }

  (void)app.subscribe_window_events(
      window, [app](const platform::Window& target, platform::WindowEvent& event) {
        on_presentation_window_event(app, target, event);
      });
  return {};
}

platform::Task<Status> open_presentation_window(platform::App app, std::string label,
                                                OpenPresentation record) {
  auto shared = std::make_shared<OpenPresentation>(std::move(record));
  std::function<Status()> job = [app, label = std::move(label), shared]() -> Status {
    return build_presentation_window(app, label, *shared);
  };
  auto built = run_on_main<void>(std::move(job));
  co_return co_await std::move(built);
}

}  // namespace velto::presentation
