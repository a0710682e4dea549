// The session state: the Runtime lock with its poisoned mark, the record
// operations, the launch gate and the retirement of a presentation.
#include "src/presentation/state.h"

#include <exception>
#include <thread>
#include <utility>

namespace velto::presentation {

// ---- Runtime -----------------------------------------------------------------

Runtime::Guard::Guard(Runtime& runtime)
    : lock_(runtime.mutex_), runtime_(&runtime), exceptions_at_entry_(std::uncaught_exceptions()) {}

Runtime::Guard::~Guard() {
  // More exceptions in flight than when the lock was taken: this scope is
  // being left by an exception, and the record may be half-written.
  if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_entry_) {
    runtime_->poisoned_ = true;
  }
}

Runtime::Locked Runtime::lock() {
  Guard guard(*this);
  const bool poisoned = poisoned_;
  return Locked{std::move(guard), poisoned};
}

bool Runtime::is_poisoned() const {
  std::lock_guard lock(mutex_);
  return poisoned_;
}

Result<Runtime::Guard> state_lock_or_error(Runtime::Locked locked) {
  if (locked.poisoned) return fail(kStateUnavailable);  // the guard goes here, unlocking
  return std::move(locked.guard);
}

platform::Task<platform::AsyncLock::Guard> LaunchGate::enter() {
  return lock_.lock();
}

namespace {

// Runs `change` on the open record under the lock, after the two state checks.
template <class Change>
Status with_open_record(Runtime& runtime, Change&& change) {
  auto guard = VELTO_TRY(state_lock_or_error(runtime.lock()));
  auto& record = guard.record();
  if (!record) return fail(kNoPresentation);
  change(*record);
  return {};
}

}  // namespace

Result<OpenPresentation> current_presentation(Runtime& runtime) {
  auto guard = VELTO_TRY(state_lock_or_error(runtime.lock()));
  const auto& record = guard.record();
  if (!record) return fail(kNoPresentation);
  return *record;
}

Status set_slide_display(Runtime& runtime, std::string id) {
  return with_open_record(runtime, [&](OpenPresentation& record) {
    if (record.notes_display && *record.notes_display == id) {
      record.notes_display = record.slide_display;
    }
    record.slide_display = std::move(id);
  });
}

Status set_notes_display(Runtime& runtime, std::string id) {
  return with_open_record(runtime, [&](OpenPresentation& record) {
    if (record.slide_display && *record.slide_display == id) {
      record.slide_display = record.notes_display;
    }
    record.notes_display = std::move(id);
  });
}

Status clear_fullscreen(Runtime& runtime) {
  return with_open_record(runtime, [](OpenPresentation& record) { record.fullscreen = false; });
}

Status mark_window_ready(Runtime& runtime, bool presenter) {
  return with_open_record(runtime, [presenter](OpenPresentation& record) {
    if (presenter) {
      record.presenter_ready = true;
    } else {
      record.slides_ready = true;
    }
  });
}

Status store_display_choice(Runtime& runtime, std::optional<std::string> slide,
                            std::optional<std::string> notes) {
  return with_open_record(runtime, [&](OpenPresentation& record) {
    if (slide) record.slide_display = std::move(slide);
    if (notes) record.notes_display = std::move(notes);
  });
}

void clear_presentation_record(Runtime& runtime) {
  auto locked = runtime.lock();
  // A poisoned state is left as it is: nothing in it can be trusted, and
  // every later operation reports it anyway.
  if (!locked.poisoned) locked.guard.record().reset();
}

// ---- on the application ------------------------------------------------------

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

Status wait_until_gone(const std::function<bool()>& any_window_left, int checks,
                       std::chrono::milliseconds interval) {
  for (int check = 0; check < checks; ++check) {
    if (!any_window_left()) return {};
    // libstdc++ resumes an interrupted sleep for the time that is left.
    std::this_thread::sleep_for(interval);
  }
  return fail(kPreviousStillClosing);
}

Status wait_for_previous_windows(const platform::App& app) {
  return wait_until_gone([&app] {
    return app.window_by_label(kSlidesLabel).has_value() ||
           app.window_by_label(kPresenterLabel).has_value();
  });
}

}  // namespace velto::presentation
