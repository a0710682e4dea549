// Launch entry points and launch error reporting.
#include "src/presentation/launch.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "src/presentation/link.h"
#include "src/presentation/state.h"

namespace velto::presentation {
namespace {

constexpr const char* kNotFromHome = "Open presentations from the launcher";
// Opening the two presentation windows is not part of this version yet; a
// valid link must not look as if it had been opened.
constexpr const char* kLaunchUnavailable = "Opening presentations is not available in this version yet";

}  // namespace

std::string launch_error_script(const std::string& message) {
  const std::string quoted =
      nlohmann::json(message).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return "window.__VELTO_SHOW_ERROR__?.(" + quoted + ")";
}

void show_launch_error(const platform::App& app, const std::string& message) {
  std::string line = "Velto Presenter: " + message + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  auto home = app.window_by_label(kHomeLabel);
  if (!home) return;
  (void)home->show();
  (void)home->focus();
  (void)home->eval_script(launch_error_script(message));
}

platform::Task<Status> launch_presentation(platform::App app, std::string link) {
  // Launches run one at a time, whatever road their link came by.
  auto gate = co_await app.state<LaunchGate>().enter();
  auto parsed = parse_presentation_link(link);
  if (!parsed) co_return fail(parsed.error());
  co_return fail(kLaunchUnavailable);
}

platform::Task<void> open_link_task(platform::App app, std::string link) {
  auto result = co_await launch_presentation(app, std::move(link));
  if (!result) show_launch_error(app, result.error());
}

platform::Task<void> open_presentation(platform::Invoke invoke) {
  auto caller = invoke.caller_window();
  if (!caller) co_return invoke.reject(caller.error());
  auto input = invoke.arg_string("input");
  if (!input) co_return invoke.reject(input.error());
  if (caller->label() != kHomeLabel) co_return invoke.reject(kNotFromHome);
  auto app = invoke.app();
  auto result = co_await launch_presentation(app, std::move(*input));
  if (result) co_return invoke.resolve(nullptr);
  show_launch_error(app, result.error());
  invoke.reject(result.error());
}

}  // namespace velto::presentation
