// Window placement on the GTK main thread, and the layout on the shell.
#include "src/presentation/placement.h"

#include <gtk/gtk.h>

#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "platform/runtime/main_thread.h"
#include "src/presentation/displays_app.h"
#include "src/presentation/state_app.h"

namespace velto::presentation {

std::int32_t round_saturating(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);  // halves away from zero
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  if (rounded <= static_cast<double>(kMin)) return kMin;
  if (rounded >= static_cast<double>(kMax)) return kMax;
  return static_cast<std::int32_t>(rounded);
}

std::int32_t logical_coordinate(std::int32_t coordinate, double scale) {
  return round_saturating(static_cast<double>(coordinate) / scale);
}

namespace {

// The monitor a window was last asked to fill, kept on the window itself:
// the window manager answers a request later, and until it has, the state it
// reports is that of the request before.
constexpr const char* kRequestedMonitorKey = "velto-requested-full-screen-monitor";

void forget_rectangle(gpointer rectangle) {
  delete static_cast<GdkRectangle*>(rectangle);
}

void remember_request(GtkWindow* window, const GdkRectangle* monitor) {
  if (monitor == nullptr) {
    g_object_set_data(G_OBJECT(window), kRequestedMonitorKey, nullptr);
    return;
  }
  g_object_set_data_full(G_OBJECT(window), kRequestedMonitorKey, new GdkRectangle(*monitor),
                         forget_rectangle);
}

bool same_rectangle(const GdkRectangle& a, const GdkRectangle& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

struct TargetMonitor {
  int index = -1;
  GdkRectangle geometry{};
};

// The GDK monitor of `target` on `display`: the first one at its logical
// position. GDK knows monitors by their logical position; the record holds
// physical pixels. Width and height are not compared: a monitor at the same
// place with another mode is still that display.
std::optional<TargetMonitor> target_monitor(GdkDisplay* display, const NativeDisplay& target) {
  const int monitors = gdk_display_get_n_monitors(display);
  const std::int32_t x = logical_coordinate(target.left, target.scale);
  const std::int32_t y = logical_coordinate(target.top, target.scale);
  for (int i = 0; i < monitors; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (monitor == nullptr) continue;
    GdkRectangle geometry;
    gdk_monitor_get_geometry(monitor, &geometry);
    if (geometry.x == x && geometry.y == y) return TargetMonitor{i, geometry};
  }
  return std::nullopt;
}

}  // namespace

Status place_window_on_display(const PlacementJob& job) {
  GtkWindow* window = VELTO_TRY(job.window.gtk_window());
  if (!job.target) {
    remember_request(window, nullptr);
    gtk_window_unfullscreen(window);
    return {};
  }

  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  auto monitor = target_monitor(display, *job.target);
  if (!monitor) return fail(kSelectedDisplayDisconnected);
  // A window that is not shown yet is mapped wherever the window manager
  // puts new windows (the first monitor), and full screen then follows that
  // monitor: start it on the target monitor instead.
  if (!gtk_widget_get_mapped(GTK_WIDGET(window))) {
    gtk_window_move(window, monitor->geometry.x, monitor->geometry.y);
  }
  remember_request(window, &monitor->geometry);
  gtk_window_fullscreen_on_monitor(window, gdk_display_get_default_screen(display), monitor->index);
  return {};
}

Result<bool> sits_full_screen_on_display(const PlacementJob& job) {
  GtkWindow* window = VELTO_TRY(job.window.gtk_window());
  if (!job.target) return false;
  GtkWidget* widget = GTK_WIDGET(window);
  GdkWindow* native = gtk_widget_get_window(widget);
  if (!gtk_widget_get_visible(widget) || native == nullptr) return false;

  GdkDisplay* display = gtk_widget_get_display(widget);
  auto monitor = target_monitor(display, *job.target);
  if (!monitor) return false;
  const auto* requested =
      static_cast<const GdkRectangle*>(g_object_get_data(G_OBJECT(window), kRequestedMonitorKey));
  if (requested == nullptr || !same_rectangle(*requested, monitor->geometry)) return false;

  // What the window manager made of it, as the X server has told GDK: shown,
  // full screen, and covering exactly that monitor.
  const GdkWindowState state = gdk_window_get_state(native);
  if ((state & GDK_WINDOW_STATE_WITHDRAWN) != 0 || (state & GDK_WINDOW_STATE_FULLSCREEN) == 0) {
    return false;
  }
  GdkRectangle frame;
  gdk_window_get_frame_extents(native, &frame);
  return same_rectangle(frame, monitor->geometry);
}

bool sits_full_screen(const platform::Window& window, const NativeDisplay& target) {
  PlacementJob job{.window = window, .target = target};
  const auto deadline = std::chrono::steady_clock::now() + kPlacementDeadline;
  auto sits = platform::run_on_main_thread<bool>(
      [job = std::move(job)]() -> Result<bool> { return sits_full_screen_on_display(job); },
      deadline);
  return sits.value_or(false);
}

Status place_window(const platform::Window& window, std::optional<NativeDisplay> target) {
  PlacementJob job{.window = window, .target = std::move(target)};
  const auto deadline = std::chrono::steady_clock::now() + kPlacementDeadline;
  return platform::run_on_main_thread<void>(
      [job = std::move(job)]() -> Status { return place_window_on_display(job); }, deadline);
}

namespace {

// The layout's driver on the real shell.
class ShellLayout {
 public:
  using Window = platform::Window;

  explicit ShellLayout(const platform::App& app) : app_(app) {}

  Result<std::vector<NativeDisplay>> choose_displays() {
    return presentation::choose_displays(app_);
  }
  Result<OpenPresentation> current_presentation() {
    return presentation::current_presentation(app_);
  }
  std::optional<Window> window(std::string_view label) { return app_.window_by_label(label); }
  Status place(const Window& window, std::optional<NativeDisplay> target) {
    return place_window(window, std::move(target));
  }
  bool sits_full_screen(const Window& window, const NativeDisplay& target) {
    return presentation::sits_full_screen(window, target);
  }
  Status set_decorations(const Window& window, bool decorated) {
    return window.set_decorations(decorated);
  }
  Status show(const Window& window) { return window.show(); }
  Status hide(const Window& window) { return window.hide(); }
  Status focus(const Window& window) { return window.focus(); }

 private:
  const platform::App& app_;
};

}  // namespace

Status apply_display_layout(const platform::App& app) {
  ShellLayout driver(app);
  return run_display_layout(driver);
}

}  // namespace velto::presentation
