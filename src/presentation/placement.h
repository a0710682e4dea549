// Window placement and layout: a presentation window put full screen on a
// chosen display (or taken out of full screen) by a job on the GTK main
// thread, and the layout of the "slides" and "presenter" windows once both
// pages have reported ready.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/shell/app.h"
#include "src/presentation/display_record.h"
#include "src/presentation/state.h"

namespace velto::presentation {

inline constexpr const char* kSelectedDisplayDisconnected = "The selected display disconnected";
inline constexpr const char* kSlideWindowUnavailable = "Slide window is unavailable";
inline constexpr const char* kNotesWindowUnavailable = "Notes window is unavailable";
inline constexpr const char* kDisplayDisconnected = "Display disconnected";

// How long a worker waits for the main thread to place a window.
inline constexpr std::chrono::seconds kPlacementDeadline{10};

// `value` rounded to the nearest integer (halves away from zero) and
// saturated to int32; NaN gives 0.
std::int32_t round_saturating(double value);

// Where GDK has the monitor of a display at physical `coordinate` with
// `scale`: coordinate / scale, rounded as above. A scale of 0 gives a
// saturated (or, for 0 / 0, zero) position that normally matches no monitor.
std::int32_t logical_coordinate(std::int32_t coordinate, double scale);

// One placement, run once on the main thread.
struct PlacementJob {
  platform::Window window;
  std::optional<NativeDisplay> target;  // none: leave full screen
};

// Carries out `job`. Main thread only: it calls GTK and GDK directly.
[[nodiscard]] Status place_window_on_display(const PlacementJob& job);

// Whether the window of `job` already sits full screen on the monitor that
// placing it on `job.target` would choose: the window manager has it mapped,
// full screen and covering exactly that monitor, and the last placement asked
// of it was for that monitor (so that a request still on its way is never
// taken as done). A window without a target never sits anywhere. Main thread
// only.
[[nodiscard]] Result<bool> sits_full_screen_on_display(const PlacementJob& job);

// The same from any thread: asks the main thread and waits, at most
// kPlacementDeadline; any failure counts as "no".
bool sits_full_screen(const platform::Window& window, const NativeDisplay& target);

// Hands the placement to the main thread and waits for its answer, at most
// kPlacementDeadline; no answer gives "timed out waiting on channel" or
// "channel is empty and sending half is closed". Blocks the calling thread.
[[nodiscard]] Status place_window(const platform::Window& window,
                                  std::optional<NativeDisplay> target);

// Lays the two windows out again once both pages are ready: both leave full
// screen, the presenter window loses its decorations and goes full screen on
// the notes display (or is hidden without one), the slides go full screen on
// their display when full screen is on, "home" is hidden and the focus goes
// to the presenter window (the slides without notes display). A window that
// already sits full screen where it would be put is left there: taking it
// out and back would show the audience a flicker of a small window. Before
// both pages are ready it stores the display choice and does nothing else. A
// failure stops it at once; what was done stays done.
[[nodiscard]] Status apply_display_layout(const platform::App& app);

// The layout's steps over a driver, so they can run against fakes. A Driver
// has a `Window` type and:
//   Result<std::vector<NativeDisplay>> choose_displays();
//   Result<OpenPresentation> current_presentation();
//   std::optional<Window> window(std::string_view label);
//   Status place(const Window&, std::optional<NativeDisplay> target);
//   bool sits_full_screen(const Window&, const NativeDisplay& target);
//   Status set_decorations(const Window&, bool);
//   Status show(const Window&); Status hide(const Window&); Status focus(const Window&);
template <class Driver>
[[nodiscard]] Status run_display_layout(Driver& driver) {
  auto displays = VELTO_TRY(driver.choose_displays());
  auto open = VELTO_TRY(driver.current_presentation());
  if (!open.slides_ready || !open.presenter_ready) return {};

  auto slides = driver.window(kSlidesLabel);
  if (!slides) return fail(kSlideWindowUnavailable);
  auto presenter = driver.window(kPresenterLabel);
  if (!presenter) return fail(kNotesWindowUnavailable);

  auto listed = [&](const std::optional<std::string>& id) -> const NativeDisplay* {
    if (!id) return nullptr;
    for (const auto& display : displays) {
      if (display.id == *id) return &display;
    }
    return nullptr;
  };
  const NativeDisplay* slide_display = listed(open.slide_display);
  if (!slide_display) return fail(kDisplayDisconnected);
  const NativeDisplay* notes_display = listed(open.notes_display);

  // A window already full screen where it belongs stays as it is. Both are
  // looked at before either is touched.
  const bool slides_stay = open.fullscreen && driver.sits_full_screen(*slides, *slide_display);
  const bool presenter_stays =
      notes_display != nullptr && driver.sits_full_screen(*presenter, *notes_display);

  // The others leave full screen first, so that they start from the same
  // place whatever the layout before was.
  if (!slides_stay) VELTO_TRY(driver.place(*slides, std::nullopt));
  if (!presenter_stays) VELTO_TRY(driver.place(*presenter, std::nullopt));
  VELTO_TRY(driver.set_decorations(*presenter, false));
  if (notes_display) {
    if (!presenter_stays) VELTO_TRY(driver.place(*presenter, *notes_display));
    VELTO_TRY(driver.show(*presenter));
  } else {
    VELTO_TRY(driver.hide(*presenter));
  }
  if (open.fullscreen && !slides_stay) {
    VELTO_TRY(driver.place(*slides, *slide_display));
  }
  VELTO_TRY(driver.show(*slides));

  // Cosmetic from here on: a failure does not undo a good layout.
  if (auto home = driver.window(kHomeLabel)) (void)driver.hide(*home);
  (void)driver.focus(notes_display ? *presenter : *slides);
  return {};
}

}  // namespace velto::presentation
