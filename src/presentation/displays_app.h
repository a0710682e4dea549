// The desktop's monitors as `NativeDisplay` records, and the display choice
// on a fresh listing of them.
//
// Monitors come through `MonitorSource`, so the logic runs on fake monitor
// lists in tests; `ShellMonitorSource` asks the shell through "home".
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "platform/base/result.h"
#include "platform/shell/app.h"
#include "src/presentation/display_record.h"
#include "src/presentation/displays.h"
#include "src/presentation/state.h"

namespace velto::presentation {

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

// Lists the displays, works out the choice from the open presentation's ids
// and stores it together with a copy of the list; gives the list.
[[nodiscard]] Result<std::vector<NativeDisplay>> choose_displays(Runtime& runtime,
                                                                 const MonitorSource& source);
[[nodiscard]] Result<std::vector<NativeDisplay>> choose_displays(const platform::App& app);

}  // namespace velto::presentation
