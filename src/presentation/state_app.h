// The session state as the running application holds it: the launch gate, the
// record operations of state.h on the application handle (they find the
// managed `Runtime` through the shell), and the retirement of a presentation
// (forget the record, destroy its windows, wait for them to go).
//
// The gate lives here rather than beside the record because it is an
// asynchronous lock of the shell's runtime, which the window-system-free core
// does not link.
#pragma once

#include <optional>
#include <string>

#include "platform/base/result.h"
#include "platform/runtime/async_lock.h"
#include "platform/runtime/task.h"
#include "platform/shell/app.h"
#include "src/presentation/state.h"

namespace velto::presentation {

// The gate a launch holds from its first step to its end, so that launches
// never overlap; waiters are admitted in the order they arrived.
class LaunchGate {
 public:
  LaunchGate() = default;
  LaunchGate(const LaunchGate&) = delete;
  LaunchGate& operator=(const LaunchGate&) = delete;

  platform::Task<platform::AsyncLock::Guard> enter();

 private:
  platform::AsyncLock lock_;
};

// ---- the operations of state.h on the application ----------------------------

[[nodiscard]] Result<OpenPresentation> current_presentation(const platform::App& app);
[[nodiscard]] Status set_slide_display(const platform::App& app, std::string id);
[[nodiscard]] Status set_notes_display(const platform::App& app, std::string id);
[[nodiscard]] Status clear_fullscreen(const platform::App& app);
[[nodiscard]] Status mark_window_ready(const platform::App& app, bool presenter);
[[nodiscard]] Status store_display_choice(const platform::App& app,
                                          std::optional<std::string> slide,
                                          std::optional<std::string> notes);

// Forgets the record, then asks the shell to destroy "slides" and "presenter"
// (no close request is raised, so the application does not exit). Never fails.
void close_presentation(const platform::App& app);

// Waits until neither a "slides" nor a "presenter" window exists (about 2
// seconds at most). It sleeps, so run it on the blocking pool (the outer
// result says whether that task completed, the inner one is the wait's):
//   auto job = [app] { return wait_for_previous_windows(app); };
//   Result<Status> waited = co_await platform::spawn_blocking_task(job);
[[nodiscard]] Status wait_for_previous_windows(const platform::App& app);

}  // namespace velto::presentation
