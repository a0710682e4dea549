// The page command `presenter_request` on the real shell: the task, the
// argument reader's wrapping, and the driver that carries the request's steps
// out through the shell.
#include "src/presentation/presenter_request.h"

#include <future>
#include <memory>
#include <utility>
#include <variant>

#include "src/presentation/displays_app.h"
#include "src/presentation/placement.h"
#include "src/presentation/preferences_app.h"
#include "src/presentation/presenter_request_steps.h"
#include "src/presentation/state_app.h"
#include "src/presentation/windows.h"

namespace velto::presentation {

namespace {

// Runs `task` on the worker pool and waits for its result on this thread,
// which must not be a worker (the request runs on the blocking pool).
Status wait_for_task(platform::Task<Status> task) {
  auto done = std::make_shared<std::promise<Status>>();
  std::future<Status> result = done->get_future();
  platform::spawn_task([](platform::Task<Status> task,
                          std::shared_ptr<std::promise<Status>> done) -> platform::Task<void> {
    done->set_value(co_await std::move(task));
  }(std::move(task), done));
  return result.get();
}

class ShellRequestDriver {
 public:
  using Window = platform::Window;

  ShellRequestDriver(const platform::App& app, PageUrls page) : app_(app), page_(std::move(page)) {}

  Result<OpenPresentation> current_presentation() {
    return presentation::current_presentation(app_);
  }
  Result<PageUrls> caller_page() { return page_; }
  Result<std::vector<NativeDisplay>> list_displays() { return presentation::list_displays(app_); }
  Result<std::vector<NativeDisplay>> choose_displays() {
    return presentation::choose_displays(app_);
  }
  Status set_slide_display(std::string id) {
    return presentation::set_slide_display(app_, std::move(id));
  }
  Status set_notes_display(std::string id) {
    return presentation::set_notes_display(app_, std::move(id));
  }
  Status clear_fullscreen() { return presentation::clear_fullscreen(app_); }
  Status toggle_fullscreen() { return presentation::toggle_fullscreen(app_.state<Runtime>()); }
  Status mark_window_ready(bool presenter) {
    return presentation::mark_window_ready(app_, presenter);
  }
  Status apply_display_layout() { return presentation::apply_display_layout(app_); }
  Status save_display_preferences() { return presentation::save_display_preferences(app_); }
  Status open_slides_window(OpenPresentation record) {
    return wait_for_task(
        open_presentation_window(app_, std::string(kSlidesLabel), std::move(record)));
  }
  std::optional<Window> window(std::string_view label) { return app_.window_by_label(label); }
  Status place(const Window& window, std::optional<NativeDisplay> target) {
    return place_window(window, std::move(target));
  }
  Status show(const Window& window) { return window.show(); }
  Status focus(const Window& window) { return window.focus(); }
  Result<PageUrls> page_of(const Window& window) {
    auto urls = VELTO_TRY(window.document_and_address());
    return PageUrls{std::move(urls.first), std::move(urls.second)};
  }
  Status relay(const Window& window, const std::string& payload_json) {
    return window.eval_script_in_world(kRelayWorld, relay_script(payload_json));
  }
  void exit(int code) { app_.exit(code); }

 private:
  const platform::App& app_;
  PageUrls page_;
};

}  // namespace

Result<nlohmann::json> handle_presenter_request(const platform::App& app,
                                                const platform::Window& caller, PageUrls page,
                                                Request request) {
  ShellRequestDriver driver(app, std::move(page));
  return run_presenter_request(driver, caller.label(), std::move(request));
}

namespace {

// The actions other than "message": they wait for the main thread (monitors,
// placement, window building) and write files, so they hold no worker and
// never the main thread.
platform::Task<void> run_on_blocking_pool(platform::Invoke invoke, platform::Window caller,
                                          PageUrls page, Request request) {
  platform::App app = invoke.app();
  auto job = [app, caller = std::move(caller), page = std::move(page),
              request = std::move(request)]() mutable {
    return handle_presenter_request(app, caller, std::move(page), std::move(request));
  };
  Result<Result<nlohmann::json>> answer = co_await platform::spawn_blocking_task(std::move(job));
  if (!answer) co_return invoke.reject(answer.error());  // the job ended abnormally
  invoke.respond(std::move(*answer));
}

}  // namespace

void presenter_request(platform::Invoke invoke) {
  auto caller = invoke.caller_window();
  if (!caller) return invoke.reject(caller.error());
  auto request = read_request_argument(invoke.arg(kRequestArgument));
  if (!request) return invoke.reject(request.error());

  // The page is judged by the document that sent the request (its committed
  // load, not a load that may have started since) and by the address the
  // view showed when it arrived (the page may have rewritten it since).
  PageUrls page{invoke.caller_url(), invoke.caller_address()};

  if (std::holds_alternative<Request::Message>(request->action)) {
    // Nothing here waits: the other window's URLs and the script are main
    // thread operations that run at once, in the order the messages came.
    invoke.respond(
        handle_presenter_request(invoke.app(), *caller, std::move(page), std::move(*request)));
    return;
  }
  platform::spawn_task(run_on_blocking_pool(std::move(invoke), std::move(*caller), std::move(page),
                                            std::move(*request)));
}

}  // namespace velto::presentation
