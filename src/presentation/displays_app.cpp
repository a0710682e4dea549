// Display listing through the shell and the choice on a fresh listing.
#include "src/presentation/displays_app.h"

#include <cstddef>
#include <string>
#include <utility>

#include "src/names.h"

namespace velto::presentation {

Result<ShellMonitorSource> ShellMonitorSource::through_home(const platform::App& app) {
  auto home = app.window_by_label(kHomeLabel);
  if (!home) return fail(kPresenterClosing);
  return ShellMonitorSource(app, *home);
}

Result<std::optional<platform::Monitor>> ShellMonitorSource::query_primary_monitor() const {
  return app_.query_primary_monitor(home_);
}

Result<std::vector<platform::Monitor>> ShellMonitorSource::list_monitors() const {
  return app_.list_monitors(home_);
}

std::vector<NativeDisplay> displays_from_monitors(const std::vector<platform::Monitor>& monitors,
                                                  const std::optional<platform::Monitor>& primary) {
  std::vector<NativeDisplay> displays;
  displays.reserve(monitors.size());
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const auto& monitor = monitors[i];
    NativeDisplay display;
    display.label = monitor.name ? *monitor.name : "Display " + std::to_string(i + 1);
    display.scale = monitor.scale_factor;
    display.left = monitor.x;
    display.top = monitor.y;
    display.width = monitor.width;
    display.height = monitor.height;
    display.id = display_id(display.left, display.top, display.label);
    // Only the position identifies the primary monitor: mirrored monitors
    // at the same place are all primary.
    display.is_primary = primary && primary->x == display.left && primary->y == display.top;
    displays.push_back(std::move(display));
  }
  return displays;
}

Result<std::vector<NativeDisplay>> list_displays(const MonitorSource& source) {
  auto primary = VELTO_TRY(source.query_primary_monitor());
  auto monitors = VELTO_TRY(source.list_monitors());
  return displays_from_monitors(monitors, primary);
}

Result<std::vector<NativeDisplay>> list_displays(const platform::App& app) {
  auto source = VELTO_TRY(ShellMonitorSource::through_home(app));
  return list_displays(source);
}

Result<std::vector<NativeDisplay>> choose_displays(Runtime& runtime, const MonitorSource& source) {
  auto displays = VELTO_TRY(list_displays(source));
  return choose_displays(runtime, std::move(displays));
}

Result<std::vector<NativeDisplay>> choose_displays(const platform::App& app) {
  auto source = VELTO_TRY(ShellMonitorSource::through_home(app));
  return choose_displays(app.state<Runtime>(), source);
}

}  // namespace velto::presentation
