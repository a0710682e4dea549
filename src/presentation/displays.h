// Displays: the choice of the slide and notes displays for the open
// presentation among the listed `NativeDisplay` records, and the mapping of a
// display that a presentation page describes in its link onto one of them.
//
// Listing the desktop's monitors, and the choice on a fresh listing, are in
// displays_app.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "src/presentation/display_record.h"
#include "src/presentation/records.h"
#include "src/presentation/state.h"

namespace velto::presentation {

inline constexpr const char* kNoDisplayConnected = "No display is connected";

// A description from the browser is trusted only for this many screens.
inline constexpr std::uint64_t kMaxBrowserScreens = 32;
// Browser and native geometry agree within this many pixels (inclusive).
inline constexpr double kGeometryTolerance = 2.0;

// The slide display (always one when the list is not empty) and the notes
// display (none when only one display exists); never the same display.
struct DisplayChoice {
  std::string slide;
  std::optional<std::string> notes;
};
// The choice over a non-empty list, starting from the wished ids.
DisplayChoice choose_from(const std::vector<NativeDisplay>& displays,
                          const std::optional<std::string>& wanted_slide,
                          const std::optional<std::string>& wanted_notes);

// Works out the choice over the just-listed `displays` from the open
// presentation's ids and stores it together with a copy of the list; gives
// the list. Fails with kNoDisplayConnected for an empty list, else with the
// state's text.
[[nodiscard]] Result<std::vector<NativeDisplay>> choose_displays(
    Runtime& runtime, std::vector<NativeDisplay> displays);

// `displays` ordered, stably, by (left / scale, top / scale), each compared in
// the total order of doubles (NaN has a place too).
std::vector<const NativeDisplay*> sort_displays_by_position(
    std::vector<const NativeDisplay*> displays);

// The display that a page's description names, or nothing. Never fails.
std::optional<std::string> match_browser_display(const BrowserDisplay& wanted,
                                                 const std::vector<NativeDisplay>& displays);

}  // namespace velto::presentation
