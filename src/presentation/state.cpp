// The session state: the Runtime lock with its poisoned mark, the record
// operations and the wait for windows to go.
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

Result<Runtime::Guard> state_lock_or_error(Runtime::Locked locked) {
  if (locked.poisoned) return fail(kStateUnavailable);  // the guard goes here, unlocking
  return std::move(locked.guard);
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

Status wait_until_gone(const std::function<bool()>& any_window_left, int checks,
                       std::chrono::milliseconds interval) {
  for (int check = 0; check < checks; ++check) {
    if (!any_window_left()) return {};
    // libstdc++ resumes an interrupted sleep for the time that is left.
    std::this_thread::sleep_for(interval);
  }
  return fail(kPreviousStillClosing);
}

}  // namespace velto::presentation
