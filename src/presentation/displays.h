// Displays: the desktop's monitors as `NativeDisplay` records, the choice of
// the slide and notes displays for the open presentation, and the mapping of
// a display that a presentation page describes in its link onto one of the
// records.
//
// Monitors come through `MonitorSource`, so the logic runs on fake monitor
// lists in tests; `ShellMonitorSource` asks the shell through "home".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/shell/app.h"
#include "src/presentation/display_record.h"
#include "src/presentation/records.h"
#include "src/presentation/state.h"

namespace velto::presentation {

inline constexpr const char* kNoDisplayConnected = "No display is connected";

// A description from the browser is trusted only for this many screens.
inline constexpr std::uint64_t kMaxBrowserScreens = 32;
// Browser and native geometry agree within this many pixels (inclusive).
inline constexpr double kGeometryTolerance = 2.0;

class MonitorSource {
 public:
  virtual ~MonitorSource() = default;
  // The desktop's primary monitor, or nothing when it names none.
  [[nodiscard]] virtual Result<std::optional<platform::Monitor>> query_primary_monitor() const = 0;
  // Every monitor, in the desktop's order.
  [[nodiscard]] virtual Result<std::vector<platform::Monitor>> list_monitors() const = 0;
};

// The real monitors, asked through the "home" window (each query waits for
// the GTK main thread).
class ShellMonitorSource final : public MonitorSource {
 public:
  // Fails with "Presenter is closing" when there is no "home" window.
  [[nodiscard]] static Result<ShellMonitorSource> through_home(const platform::App& app);

  Result<std::optional<platform::Monitor>> query_primary_monitor() const override;
  Result<std::vector<platform::Monitor>> list_monitors() const override;

 private:
  ShellMonitorSource(platform::App app, platform::Window home)
      : app_(std::move(app)), home_(std::move(home)) {}
  platform::App app_;
  platform::Window home_;
};

// The records of `monitors` in their order; unnamed monitors are labelled
// "Display <1-based position>"; a display is primary when `primary` sits at
// its position.
std::vector<NativeDisplay> displays_from_monitors(const std::vector<platform::Monitor>& monitors,
                                                  const std::optional<platform::Monitor>& primary);

// The connected displays as a new list (empty when there is no monitor).
[[nodiscard]] Result<std::vector<NativeDisplay>> list_displays(const MonitorSource& source);
[[nodiscard]] Result<std::vector<NativeDisplay>> list_displays(const platform::App& app);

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

// Lists the displays, works out the choice from the open presentation's ids
// and stores it together with a copy of the list; gives the list.
[[nodiscard]] Result<std::vector<NativeDisplay>> choose_displays(Runtime& runtime,
                                                                 const MonitorSource& source);
[[nodiscard]] Result<std::vector<NativeDisplay>> choose_displays(const platform::App& app);

// `displays` ordered, stably, by (left / scale, top / scale), each compared in
// the total order of doubles (NaN has a place too).
std::vector<const NativeDisplay*> sort_displays_by_position(
    std::vector<const NativeDisplay*> displays);

// The display that a page's description names, or nothing. Never fails.
std::optional<std::string> match_browser_display(const BrowserDisplay& wanted,
                                                 const std::vector<NativeDisplay>& displays);

}  // namespace velto::presentation
