// The session state: the one open-presentation record behind the `Runtime`
// lock, the launch gate that makes launches follow one another, the small
// operations that read and change the record, and the retirement of a
// presentation (forget the record, destroy its windows, wait for them to go).
//
// Every operation has two forms: one on a `Runtime&` (what the tests use, no
// shell needed) and one on the application handle, which finds the managed
// `Runtime` and the windows through the shell.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/runtime/async_lock.h"
#include "platform/shell/app.h"
#include "platform/url/url.h"
#include "src/names.h"
#include "src/presentation/display_record.h"

namespace velto::presentation {

inline constexpr const char* kStateUnavailable = "Presenter state unavailable";
inline constexpr const char* kNoPresentation = "No presentation is open";
inline constexpr const char* kPreviousStillClosing = "The previous presentation is still closing";
// What the steps that need the "home" window give when it is gone.
inline constexpr const char* kPresenterClosing = "Presenter is closing";

inline constexpr std::string_view kSlidesLabel = "slides";
inline constexpr std::string_view kPresenterLabel = "presenter";

// The open presentation. `url`, `session`, `format` and `build` come from the
// presentation link and never change while the record exists; a new launch
// replaces the record as a whole. A copy is a deep copy.
struct OpenPresentation {
  platform::Url url;    // the rewritten presentation link, base of both windows' URLs
  std::string session;  // the link's "session" value (a hyphenated UUID)
  std::vector<NativeDisplay> displays;  // as last listed by the display choice
  std::optional<std::string> slide_display;
  std::optional<std::string> notes_display;
  bool fullscreen = true;
  bool presenter_ready = false;
  bool slides_ready = false;
  std::string format;                // the link's "format": "svg" or "pdf"
  std::optional<std::string> build;  // the link's "build", when it has one
};

// The managed state holding the record. The lock is an ordinary mutex with a
// permanent poisoned mark: an exception that leaves a scope while it holds a
// Guard marks the lock poisoned for the rest of the run, because the record
// may then be half-changed.
class Runtime {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept = default;
    Guard& operator=(Guard&&) = delete;
    ~Guard();

    std::optional<OpenPresentation>& record() { return runtime_->record_; }

   private:
    friend class Runtime;
    explicit Guard(Runtime& runtime);
    std::unique_lock<std::mutex> lock_;
    Runtime* runtime_;
    int exceptions_at_entry_;
  };

  // The outcome of locking: the held lock, and whether it was found poisoned.
  struct Locked {
    Guard guard;
    bool poisoned;
  };

  Runtime() = default;
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  [[nodiscard]] Locked lock();
  bool is_poisoned() const;

 private:
  mutable std::mutex mutex_;
  bool poisoned_ = false;  // written and read under mutex_
  std::optional<OpenPresentation> record_;
};

// The held lock, or "Presenter state unavailable" (the lock released again)
// when it was poisoned.
[[nodiscard]] Result<Runtime::Guard> state_lock_or_error(Runtime::Locked locked);

// The gate a launch holds from its first step to its end, so that launches
// never overlap; waiters are admitted in the order they arrived.
class LaunchGate {
 public:
  LaunchGate() = default;
  LaunchGate(const LaunchGate&) = delete;
  LaunchGate& operator=(const LaunchGate&) = delete;

  platform::Task<platform::AsyncLock::Guard> enter();
  bool is_free() const { return lock_.is_free(); }

 private:
  platform::AsyncLock lock_;
};

// ---- operations on a Runtime ----------------------------------------------
// Each fails with kStateUnavailable or kNoPresentation and then changes nothing.

[[nodiscard]] Result<OpenPresentation> current_presentation(Runtime& runtime);
// Makes `id` the slide display; a notes display with the same id takes the
// slide display's previous id (or none).
[[nodiscard]] Status set_slide_display(Runtime& runtime, std::string id);
// The mirror of set_slide_display.
[[nodiscard]] Status set_notes_display(Runtime& runtime, std::string id);
[[nodiscard]] Status clear_fullscreen(Runtime& runtime);
// `presenter` true marks the presenter page ready, false the slides page.
[[nodiscard]] Status mark_window_ready(Runtime& runtime, bool presenter);
// A present id replaces its field; an absent one leaves it alone. No swap.
[[nodiscard]] Status store_display_choice(Runtime& runtime, std::optional<std::string> slide,
                                          std::optional<std::string> notes);
// Forgets the record unless the lock is poisoned; never fails.
void clear_presentation_record(Runtime& runtime);

// ---- the same on the application -------------------------------------------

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

// Polls until neither window is there: up to `checks` checks, `interval`
// apart; after the last failed check, kPreviousStillClosing. Blocks.
inline constexpr int kWindowGoneChecks = 100;
inline constexpr std::chrono::milliseconds kWindowGoneInterval{20};
[[nodiscard]] Status wait_until_gone(const std::function<bool()>& any_window_left,
                                     int checks = kWindowGoneChecks,
                                     std::chrono::milliseconds interval = kWindowGoneInterval);

// Waits until neither a "slides" nor a "presenter" window exists (about 2
// seconds at most). It sleeps, so run it on the blocking pool (the outer
// result says whether that task completed, the inner one is the wait's):
//   auto job = [app] { return wait_for_previous_windows(app); };
//   Result<Status> waited = co_await platform::spawn_blocking_task(job);
[[nodiscard]] Status wait_for_previous_windows(const platform::App& app);

}  // namespace velto::presentation
