// The page command `presenter_request` on the real shell: the task, the
// argument reader's wrapping, and the driver that carries the request's steps
// out through the shell.
#include "src/presentation/presenter_request.h"

#include <future>
#include <memory>
#include <utility>
#include <variant>

#include "platform/runtime/main_thread.h"
#include "src/presentation/displays.h"
#include "src/presentation/placement.h"
#include "src/presentation/preferences.h"
#include "src/presentation/presenter_request_steps.h"
#include "src/presentation/state.h"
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

  ShellRequestDriver(const platform::App& app, std::string page_url)
      : app_(app), page_url_(std::move(page_url)) {}

  Result<OpenPresentation> current_presentation() {
    return presentation::current_presentation(app_);
  }
  Result<std::string> caller_url() { return page_url_; }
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
  Status relay(const Window& window, const std::string& payload_json) {
    return window.eval_script(relay_script(payload_json));
  }
  void exit(int code) { app_.exit(code); }

 private:
  const platform::App& app_;
  std::string page_url_;
};

}  // namespace

Result<nlohmann::json> handle_presenter_request(const platform::App& app,
                                                const platform::Window& caller,
                                                std::string page_url, Request request) {
  ShellRequestDriver driver(app, std::move(page_url));
  return run_presenter_request(driver, caller.label(), std::move(request));
}

platform::Task<void> presenter_request(platform::Invoke invoke) {
  platform::App app = invoke.app();
  auto caller = invoke.caller_window();
  if (!caller) co_return invoke.reject(caller.error());
  auto request = read_request_argument(invoke.arg(kRequestArgument));
  if (!request) co_return invoke.reject(request.error());

  // The page is judged by the document that sent the request (its committed
  // load), not by a load that may have started since.
  std::string invoke_url = invoke.caller_url();

  if (std::holds_alternative<Request::Message>(request->action)) {
    // A message needs nothing but the main thread (the page's URL, the other
    // window, the script): one job there, answered from there, instead of a
    // round of thread hand-overs per message.
    auto shared = std::make_shared<platform::Invoke>(std::move(invoke));
    auto job = [app, window = *caller, page_url = invoke_url,
                request = std::make_shared<Request>(std::move(*request)), shared] {
      shared->respond(handle_presenter_request(app, window, page_url, std::move(*request)));
    };
    if (auto posted = platform::post_to_main_thread(std::move(job)); !posted) {
      shared->reject(posted.error());
    }
    co_return;
  }

  // The other actions wait for the main thread (monitors, placement, window
  // building) and write files: on the blocking pool they hold no worker.
  auto job = [app, window = std::move(*caller), page_url = std::move(invoke_url),
              request = std::move(*request)]() mutable {
    return handle_presenter_request(app, window, std::move(page_url), std::move(request));
  };
  Result<Result<nlohmann::json>> answer = co_await platform::spawn_blocking_task(std::move(job));
  if (!answer) co_return invoke.reject(answer.error());  // the job ended abnormally
  invoke.respond(std::move(*answer));
}

}  // namespace velto::presentation
