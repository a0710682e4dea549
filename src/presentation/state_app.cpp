// The session state on the application handle: the launch gate and the
// retirement of a presentation's windows.
#include "src/presentation/state_app.h"

#include <utility>

namespace velto::presentation {

platform::Task<platform::AsyncLock::Guard> LaunchGate::enter() {
  return lock_.lock();
}

Result<OpenPresentation> current_presentation(const platform::App& app) {
  return current_presentation(app.state<Runtime>());
}

Status set_slide_display(const platform::App& app, std::string id) {
  return set_slide_display(app.state<Runtime>(), std::move(id));
}

Status set_notes_display(const platform::App& app, std::string id) {
  return set_notes_display(app.state<Runtime>(), std::move(id));
}

Status clear_fullscreen(const platform::App& app) {
  return clear_fullscreen(app.state<Runtime>());
}

Status mark_window_ready(const platform::App& app, bool presenter) {
  return mark_window_ready(app.state<Runtime>(), presenter);
}

Status store_display_choice(const platform::App& app, std::optional<std::string> slide,
                            std::optional<std::string> notes) {
  return store_display_choice(app.state<Runtime>(), std::move(slide), std::move(notes));
}

void close_presentation(const platform::App& app) {
  // The record goes first, so a page request that arrives while the windows
  // are being destroyed is already answered "No presentation is open".
  clear_presentation_record(app.state<Runtime>());
  for (auto label : {kSlidesLabel, kPresenterLabel}) {
    if (auto window = app.window_by_label(label)) {
      (void)window->destroy();  // only fails when the event loop is gone
    }
  }
}

Status wait_for_previous_windows(const platform::App& app) {
  return wait_until_gone([&app] {
    return app.window_by_label(kSlidesLabel).has_value() ||
           app.window_by_label(kPresenterLabel).has_value();
  });
}

}  // namespace velto::presentation
