// The launch task: one presentation opened (or re-used) per link, one launch
// at a time, every failure shown on the home page and standard error.
#include "src/presentation/launch.h"

#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <utility>

#include "platform/runtime/main_thread.h"
#include "src/presentation/cookie.h"
#include "src/presentation/diagnostics.h"
#include "src/presentation/displays_app.h"
#include "src/presentation/home_status.h"
#include "src/presentation/launch_jobs.h"
#include "src/presentation/placement.h"
#include "src/presentation/preferences_app.h"
#include "src/presentation/state_app.h"
#include "src/presentation/windows.h"

namespace velto::presentation {
namespace {

// The display a page's wish names among `displays`; none without a wish.
std::optional<std::string> wished_display(const std::optional<BrowserDisplay>& wish,
                                          const std::vector<NativeDisplay>& displays) {
  if (!wish) return std::nullopt;
  return match_browser_display(*wish, displays);
}

// The launch's world on the real shell. Window operations and monitor
// queries go to the main thread as one job each; file work and waits go to
// the blocking pool; no worker is held while they run.
class ShellLaunchWorld final : public LaunchWorld {
 public:
  explicit ShellLaunchWorld(platform::App app) : app_(std::move(app)) {}

  platform::Task<void> hide_home() override {
    std::function<Status()> job = [app = app_]() -> Status {
      if (auto home = app.window_by_label(kHomeLabel)) (void)home->hide();
      return {};
    };
    auto hidden = run_on_main<void>(std::move(job));
    (void)co_await std::move(hidden);
  }

  std::optional<OpenPresentation> open_record() override {
    auto open = current_presentation(app_);
    if (!open) return std::nullopt;
    return std::move(*open);
  }

  platform::Task<bool> presenter_window_exists() override {
    co_return app_.window_by_label(kPresenterLabel).has_value();
  }

  platform::Task<Result<std::vector<NativeDisplay>>> list_displays() override {
    std::function<Result<std::vector<NativeDisplay>>()> job = [app = app_] {
      return presentation::list_displays(app);
    };
    auto listed = run_on_main<std::vector<NativeDisplay>>(std::move(job));
    co_return co_await std::move(listed);
  }

  platform::Task<Status> apply_display_choice(std::optional<std::string> slide,
                                              std::optional<std::string> notes) override {
    VELTO_CO_TRY(store_display_choice(app_, std::move(slide), std::move(notes)));
    std::function<Status()> layout = [app = app_] { return apply_display_layout(app); };
    auto applying = run_on_main<void>(std::move(layout));
    Status applied = co_await std::move(applying);
    VELTO_CO_TRY(std::move(applied));
    std::function<Status()> save = [app = app_] { return save_display_preferences(app); };
    auto saved = run_blocking<void>(std::move(save));
    co_return co_await std::move(saved);
  }

  platform::Task<void> focus_presenter() override {
    std::function<Status()> job = [app = app_]() -> Status {
      if (auto presenter = app.window_by_label(kPresenterLabel)) (void)presenter->focus();
      return {};
    };
    auto focused = run_on_main<void>(std::move(job));
    (void)co_await std::move(focused);
  }

  platform::Task<Result<ExchangedLink>> exchange(platform::Url presentation,
                                                 std::string ticket) override {
    auto exchanged = exchange_launch_ticket(std::move(presentation), std::move(ticket));
    co_return co_await std::move(exchanged);
  }

  platform::Task<Status> end_previous_presentation() override {
    presentation::close_presentation(app_);
    std::function<Status()> wait = [app = app_] { return wait_for_previous_windows(app); };
    auto waited = run_blocking<void>(std::move(wait));
    co_return co_await std::move(waited);
  }

  platform::Task<DisplayPreferences> saved_display_choice() override {
    std::function<Result<DisplayPreferences>()> job = [app = app_]() -> Result<DisplayPreferences> {
      return read_display_preferences(app);
    };
    auto read = run_blocking<DisplayPreferences>(std::move(job));
    auto saved = co_await std::move(read);
    co_return saved ? std::move(*saved) : DisplayPreferences{};
  }

  Status grant_capability(platform::Capability capability) override {
    return app_.grant_runtime_capability(std::move(capability));
  }

  Status store_record(OpenPresentation record) override {
    auto guard = VELTO_TRY(state_lock_or_error(app_.state<Runtime>().lock()));
    guard.record() = std::move(record);
    return {};
  }

  platform::Task<Status> set_cookie(platform::Url presentation, LoginCookie cookie) override {
    auto set = set_login_cookie(app_, std::move(presentation), std::move(cookie));
    co_return co_await std::move(set);
  }

  platform::Task<Status> open_presenter_window(OpenPresentation record) override {
    auto opened = open_presentation_window(app_, std::string(kPresenterLabel), std::move(record));
    co_return co_await std::move(opened);
  }

  void close_presentation() override { presentation::close_presentation(app_); }

 private:
  platform::App app_;
};

// The link names the open presentation and its "presenter" window is there:
// the display choice the link asks for is applied again, and the window
// focused.
platform::Task<Status> reuse_presentation(LaunchWorld& world, const PresentationLink& link) {
  auto listing = world.list_displays();
  auto listed = co_await std::move(listing);
  auto displays = VELTO_CO_TRY(std::move(listed));
  auto slide = wished_display(link.slide_display, displays);
  auto notes = wished_display(link.notes_display, displays);
  if (slide || notes) {
    auto applying = world.apply_display_choice(std::move(slide), std::move(notes));
    Status applied = co_await std::move(applying);
    VELTO_CO_TRY(std::move(applied));
  }
  auto focused = world.focus_presenter();
  co_await std::move(focused);
  co_return Status{};
}

}  // namespace

bool same_presentation(const PresentationLink& link, const OpenPresentation& open) {
  return platform::same_origin(platform::url_origin(link.url), platform::url_origin(open.url)) &&
         link.url.pathname() == open.url.pathname() && link.build == open.build &&
         link.format == open.format;
}

platform::Capability presentation_capability(const platform::Url& presentation,
                                             const std::string& session) {
  platform::Capability capability;
  capability.identifier = std::string(kCapabilityPrefix) + session;
  capability.remote_urls = {platform::origin_text(platform::url_origin(presentation)) + "/*"};
  capability.windows = {std::string(kSlidesLabel), std::string(kPresenterLabel)};
  capability.permissions = {std::string(kPresenterRequestPermission)};
  return capability;
}

// The coroutine frame is allocated and freed by Asio's own pair,
// awaitable_frame_base::operator new and operator delete (one recycling
// allocator over ::operator new and ::operator delete). g++ 12 inlines the
// allocation down to ::operator new but calls the class's operator delete,
// and reports that as a mismatch: GCC bug 103993.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
platform::Task<Status> run_launch(LaunchWorld& world, std::string text) {
  // The link is read first: nothing has changed when it is refused.
  PresentationLink link = VELTO_CO_TRY(parse_presentation_link(text));

  // "home" goes; only a failure brings it back.
  auto hidden = world.hide_home();
  co_await std::move(hidden);

  // The presentation already open, with its presenter window, is reused.
  if (auto open = world.open_record(); open && same_presentation(link, *open)) {
    auto exists = world.presenter_window_exists();
    if (co_await std::move(exists)) {
      auto reused = reuse_presentation(world, link);
      co_return co_await std::move(reused);
    }
  }

  // The ticket is traded for the link to open and a login cookie; up to
  // here the open presentation is untouched.
  std::optional<LoginCookie> cookie;
  if (std::optional<std::string> ticket = std::exchange(link.ticket, std::nullopt)) {
    if (ticket->size() > kMaxTicketBytes) co_return fail(kInvalidTicket);
    auto exchanging = world.exchange(link.url, std::move(*ticket));
    auto answer = co_await std::move(exchanging);
    ExchangedLink exchanged = VELTO_CO_TRY(std::move(answer));
    link = std::move(exchanged.link);
    cookie = std::move(exchanged.cookie);
  }

  // The previous presentation goes, and its windows with it.
  auto ending = world.end_previous_presentation();
  Status ended = co_await std::move(ending);
  VELTO_CO_TRY(std::move(ended));

  // The display choice: what the link asks for, else what was saved.
  auto reading = world.saved_display_choice();
  DisplayPreferences saved = co_await std::move(reading);
  auto listing = world.list_displays();
  auto listed = co_await std::move(listing);
  auto displays = VELTO_CO_TRY(std::move(listed));
  auto slide = wished_display(link.slide_display, displays);
  auto notes = wished_display(link.notes_display, displays);
  OpenPresentation record{.url = link.url,
                          .session = link.session,
                          .displays = {},
                          .slide_display = slide ? std::move(slide) : saved.display,
                          .notes_display = notes ? std::move(notes) : saved.notes_display,
                          .fullscreen = true,
                          .presenter_ready = false,
                          .slides_ready = false,
                          .format = link.format,
                          .build = link.build};

  // The pages of the presentation may call presenter_request.
  VELTO_CO_TRY(world.grant_capability(presentation_capability(link.url, record.session)));
  VELTO_CO_TRY(world.store_record(record));

  // Signed in before the first page load.
  if (cookie) {
    auto setting = world.set_cookie(link.url, std::move(*cookie));
    Status set = co_await std::move(setting);
    VELTO_CO_TRY(std::move(set));
  }

  // The presenter window; "slides" follows when its page is ready.
  auto opening = world.open_presenter_window(std::move(record));
  if (auto opened = co_await std::move(opening); !opened) {
    world.close_presentation();
    co_return opened;
  }
  co_return Status{};
}
#pragma GCC diagnostic pop

std::string launch_error_script(const std::string& message) {
  const std::string quoted =
      nlohmann::json(message).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return "window.__VELTO_SHOW_ERROR__?.(" + quoted + ")";
}

void show_launch_error(const platform::App& app, const std::string& message) {
  // Kept before the line is written: whoever reads the line and then looks
  // at "home" finds the error owed to it, however far its page has loaded.
  app.state<HomeStatus>().keep_error(message);
  write_diagnostic(diagnostic_line(message));
  // One job on the main thread, so show, focus and the script keep their
  // order and no thread waits for them. A page that has no hook yet gets the
  // error when its load finishes (home_page_load_handler).
  (void)platform::post_to_main_thread([app, message] {
    auto home = app.window_by_label(kHomeLabel);
    if (!home) return;
    (void)home->show();
    (void)home->focus();
    auto newest = app.state<HomeStatus>().newest_error();
    (void)home->eval_script(launch_error_script(newest.value_or(message)));
  });
}

platform::Task<Status> launch_presentation(platform::App app, std::string link) {
  // Launches run one at a time, whatever road their link came by.
  auto entering = app.state<LaunchGate>().enter();
  auto gate = co_await std::move(entering);
  ShellLaunchWorld world(app);
  auto launched = run_launch(world, std::move(link));
  co_return co_await std::move(launched);
}

platform::Task<void> open_link_task(platform::App app, std::string link) {
  auto launching = launch_presentation(app, std::move(link));
  auto result = co_await std::move(launching);
  if (!result) show_launch_error(app, result.error());
}

platform::Task<void> open_presentation(platform::Invoke invoke) {
  auto caller = invoke.caller_window();
  if (!caller) co_return invoke.reject(caller.error());
  auto input = invoke.arg_string("input");
  if (!input) co_return invoke.reject(input.error());
  if (caller->label() != kHomeLabel) co_return invoke.reject(kNotFromHome);
  auto app = invoke.app();
  auto launching = launch_presentation(app, std::move(*input));
  auto result = co_await std::move(launching);
  if (result) {
    // The page empties its line on this answer: an older error is no longer
    // owed to a later load of the page.
    app.state<HomeStatus>().page_replaced_error();
    co_return invoke.resolve(nullptr);
  }
  show_launch_error(app, result.error());
  invoke.reject(result.error());
}

}  // namespace velto::presentation
