// The session state: the one open-presentation record behind the `Runtime`
// lock, the small operations that read and change the record, and the bounded
// wait for a retired presentation's windows to go.
//
// Everything here works on a `Runtime&` and needs no shell; the same
// operations on the application handle, the launch gate and the retirement of
// a presentation are in state_app.h.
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

 private:
  std::mutex mutex_;
  bool poisoned_ = false;  // written and read under mutex_
  std::optional<OpenPresentation> record_;
};

// The held lock, or "Presenter state unavailable" (the lock released again)
// when it was poisoned.
[[nodiscard]] Result<Runtime::Guard> state_lock_or_error(Runtime::Locked locked);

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

// Polls until neither window is there: up to `checks` checks, `interval`
// apart; after the last failed check, kPreviousStillClosing. Blocks.
inline constexpr int kWindowGoneChecks = 100;
inline constexpr std::chrono::milliseconds kWindowGoneInterval{20};
[[nodiscard]] Status wait_until_gone(const std::function<bool()>& any_window_left,
                                     int checks = kWindowGoneChecks,
                                     std::chrono::milliseconds interval = kWindowGoneInterval);

}  // namespace velto::presentation
