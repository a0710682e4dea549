// Displays, placement, the wait for old windows and the preferences file on a
// real X server with two monitors (the dummy driver's DUMMY0 and DUMMY1, see
// TESTING.md) and a window manager. The test runs the real shell in-process
// and turns the GTK main loop itself while workers call in; every wait has a
// deadline. Skipped without DISPLAY or with fewer than two monitors.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/runtime/task.h"
#include "platform/shell/app.h"
#include "src/presentation/displays_app.h"
#include "src/presentation/placement.h"
#include "src/presentation/preferences_app.h"
#include "src/presentation/state_app.h"
#include "tests/support/bound.h"
#include "tests/support/main_loop.h"
#include "tests/support/scoped_env.h"
#include "tests/support/started_app.h"

namespace velto::presentation {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using velto::test_support::kEventBound;
using velto::test_support::pump_until;
using velto::test_support::started_app;

void pump_for(std::chrono::milliseconds duration) {
  pump_until([] { return false; }, duration);
}

// Runs `job` on another thread, as the async runtime's workers would, while
// this (main) thread keeps the GTK loop turning.
template <class T>
T on_worker(std::function<T()> job) {
  auto result = std::make_shared<std::optional<T>>();
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread worker([=] {
    result->emplace(job());
    *done = true;
  });
  EXPECT_TRUE(pump_until([&] { return done->load(); })) << "worker did not finish";
  worker.join();
  return std::move(**result);
}

// A child process's standard output (stderr discarded).
std::string run(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  ::pclose(pipe);
  return output;
}

// Polls `check` with the GTK loop turning in between, until it holds.
bool eventually(const std::function<bool()>& check,
                std::chrono::milliseconds timeout = kEventBound) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!check()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    pump_for(100ms);
  }
  return true;
}

struct XWindowState {
  std::string geometry;  // xdotool's "Position: …" and "Geometry: …" lines
  bool fullscreen = false;
};

// The X window with `title`, as the window manager shows it.
std::optional<XWindowState> x_window(const std::string& title) {
  const std::string id = run("xdotool search --onlyvisible --name '^" + title + "$' | head -n1");
  if (id.empty()) return std::nullopt;
  std::string clean = id.substr(0, id.find('\n'));
  XWindowState state;
  state.geometry = run("xdotool getwindowgeometry " + clean);
  state.fullscreen =
      run("xprop -id " + clean + " _NET_WM_STATE").find("_NET_WM_STATE_FULLSCREEN") !=
      std::string::npos;
  return state;
}

bool fullscreen_at(const std::string& title, const std::string& position) {
  auto state = x_window(title);
  return state && state->fullscreen &&
         state->geometry.find("Position: " + position) != std::string::npos &&
         state->geometry.find("Geometry: 1920x1080") != std::string::npos;
}

bool not_fullscreen(const std::string& title) {
  auto state = x_window(title);
  return state && !state->fullscreen;
}

int gdk_monitor_count() {
  return gdk_display_get_n_monitors(gdk_display_get_default());
}

struct Shell {
  std::optional<platform::App> app;
};

Shell* shell_instance() {
  static Shell* shell = [] {
    auto* created = new Shell();
    // No accessibility bus: its helpers would outlive the test's session bus.
    ::setenv("NO_AT_BRIDGE", "1", 0);
    platform::AppBuilder builder;
    builder.manage(std::make_shared<Runtime>());
    builder.manage(std::make_shared<LaunchGate>());
    platform::ApplicationContext context;
    context.product.name = "Display Test";
    context.config.identifier = "app.velto.presenter";
    platform::WindowDescription home;
    home.label = "home";
    home.url = "velto-app://localhost/index.html";
    home.title = "velto-x11-home";
    home.visible = false;
    context.config.windows.push_back(home);
    created->app = started_app(builder, std::move(context));
    return created;
  }();
  return shell;
}

class DisplayX11 : public testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display (DISPLAY unset)";
    shell_ = shell_instance();
    ASSERT_TRUE(shell_->app) << "the shell could not be built";
    // The test session always has two; fewer means the session is broken.
    ASSERT_GE(gdk_monitor_count(), 2) << "needs the two monitors of the test X session";
  }
  void TearDown() override {
    if (!shell_ || !shell_->app) return;
    clear_presentation_record(runtime());
    for (auto label : {kSlidesLabel, kPresenterLabel}) {
      if (auto window = app().window_by_label(label)) (void)window->destroy();
    }
    pump_until([&] {
      return !app().window_by_label(kSlidesLabel) && !app().window_by_label(kPresenterLabel);
    });
  }

  platform::App& app() { return *shell_->app; }
  Runtime& runtime() { return app().state<Runtime>(); }

  // The window, or none (with a failure) when the shell refuses it.
  std::optional<platform::Window> open_window(std::string_view label, const std::string& title) {
    platform::WindowDescription description;
    description.label = std::string(label);
    description.url = "about:blank";
    description.title = title;
    description.width = 400;
    description.height = 300;
    description.visible = false;
    description.background = platform::Rgba{0, 0, 0, 1};
    auto window = app().build_webview_window(description);
    EXPECT_TRUE(window.has_value()) << window.error();
    if (!window) return std::nullopt;
    return std::move(*window);
  }

  void open_record(bool ready) {
    auto url = platform::Url::parse("https://velto.example/projects/p/present?session=s");
    ASSERT_TRUE(url.has_value());
    auto guard = state_lock_or_error(runtime().lock());
    ASSERT_TRUE(guard.has_value());
    guard->record() = OpenPresentation{.url = *url,
                                       .session = "s",
                                       .displays = {},
                                       .slide_display = std::nullopt,
                                       .notes_display = std::nullopt,
                                       .fullscreen = true,
                                       .presenter_ready = ready,
                                       .slides_ready = ready,
                                       .format = "svg",
                                       .build = std::nullopt};
  }

  Shell* shell_ = nullptr;
};

TEST_F(DisplayX11, ListsTheDummyMonitorsWithIdsSizesAndPrimary) {
  auto displays =
      on_worker<Result<std::vector<NativeDisplay>>>([this] { return list_displays(app()); });
  ASSERT_TRUE(displays.has_value()) << displays.error();
  ASSERT_EQ(displays->size(), 2u);
  const auto& first = (*displays)[0];
  const auto& second = (*displays)[1];
  EXPECT_EQ(first.id, "0:0:DUMMY0");
  EXPECT_EQ(first.label, "DUMMY0");
  EXPECT_EQ(first.width, 1920u);
  EXPECT_EQ(first.height, 1080u);
  EXPECT_EQ(first.scale, 1.0);
  EXPECT_TRUE(first.is_primary);
  EXPECT_EQ(second.id, "1920:0:DUMMY1");
  EXPECT_EQ(second.left, 1920);
  EXPECT_EQ(second.top, 0);
  EXPECT_EQ(second.width, 1920u);
  EXPECT_EQ(second.height, 1080u);
  EXPECT_FALSE(second.is_primary);
}

TEST_F(DisplayX11, PlacesAWindowFullScreenOnDummy1AndTakesItOut) {
  const std::string title = "velto-x11-place";
  auto opened = open_window(kSlidesLabel, title);
  ASSERT_TRUE(opened.has_value());
  platform::Window& window = *opened;
  auto displays =
      on_worker<Result<std::vector<NativeDisplay>>>([this] { return list_displays(app()); });
  ASSERT_TRUE(displays.has_value());
  const NativeDisplay dummy1 = (*displays)[1];

  // Placed while still hidden, as the layout does, then shown.
  auto placed = on_worker<Status>([&] { return place_window(window, dummy1); });
  ASSERT_TRUE(placed.has_value()) << placed.error();
  ASSERT_TRUE(window.show().has_value());
  EXPECT_TRUE(eventually([&] { return fullscreen_at(title, "1920,0"); }))
      << "geometry: " << (x_window(title) ? x_window(title)->geometry : "no window");

  auto left = on_worker<Status>([&] { return place_window(window, std::nullopt); });
  ASSERT_TRUE(left.has_value()) << left.error();
  EXPECT_TRUE(eventually([&] { return not_fullscreen(title); }));

  // Leaving full screen again, when not in it, is fine and changes nothing.
  auto again = on_worker<Status>([&] { return place_window(window, std::nullopt); });
  EXPECT_TRUE(again.has_value());
  // Called on the main thread itself, the job runs at once.
  EXPECT_TRUE(place_window(window, dummy1).has_value());
  EXPECT_TRUE(eventually([&] { return fullscreen_at(title, "1920,0"); }));
}

TEST_F(DisplayX11, ADisplaySwitchedOffAfterListingIsDisconnected) {
  auto opened = open_window(kSlidesLabel, "velto-x11-unplugged");
  ASSERT_TRUE(opened.has_value());
  platform::Window& window = *opened;
  auto displays =
      on_worker<Result<std::vector<NativeDisplay>>>([this] { return list_displays(app()); });
  ASSERT_TRUE(displays.has_value());
  ASSERT_EQ(displays->size(), 2u);
  const NativeDisplay dummy1 = (*displays)[1];

  struct Restore {
    ~Restore() {
      run("xrandr --output DUMMY1 --mode 1920x1080 --pos 1920x0");
      pump_until([] { return gdk_monitor_count() >= 2; });
    }
  } restore;
  run("xrandr --output DUMMY1 --off");
  ASSERT_TRUE(pump_until([] { return gdk_monitor_count() == 1; }));

  auto placed = on_worker<Status>([&] { return place_window(window, dummy1); });
  ASSERT_FALSE(placed.has_value());
  EXPECT_EQ(placed.error(), kSelectedDisplayDisconnected);
}

TEST_F(DisplayX11, AMonitorIsFoundByItsPositionNotItsSize) {
  const std::string title = "velto-x11-resized";
  auto opened = open_window(kSlidesLabel, title);
  ASSERT_TRUE(opened.has_value());
  platform::Window& window = *opened;
  auto displays =
      on_worker<Result<std::vector<NativeDisplay>>>([this] { return list_displays(app()); });
  ASSERT_TRUE(displays.has_value());
  ASSERT_EQ(displays->size(), 2u);
  const NativeDisplay dummy1 = (*displays)[1];

  auto dummy1_at = [](const char* mode, const char* position) {
    run(std::string("xrandr --output DUMMY1 --mode ") + mode + " --pos " + position);
    std::string geometry = std::string(mode) + "+" + position;  // "WxH+X+Y"
    std::replace(geometry.begin() + geometry.find('+'), geometry.end(), 'x', '+');
    return pump_until([&] {
      GdkMonitor* monitor = gdk_display_get_monitor(gdk_display_get_default(), 1);
      if (monitor == nullptr) return false;
      GdkRectangle g;
      gdk_monitor_get_geometry(monitor, &g);
      return std::to_string(g.width) + "x" + std::to_string(g.height) + "+" + std::to_string(g.x) +
                 "+" + std::to_string(g.y) ==
             geometry;
    });
  };
  struct Restore {
    std::function<bool(const char*, const char*)> back;
    ~Restore() { back("1920x1080", "1920x0"); }
  } restore{dummy1_at};

  // Another mode at the same place: still that display.
  ASSERT_TRUE(dummy1_at("1280x1024", "1920x0"));
  auto placed = on_worker<Status>([&] { return place_window(window, dummy1); });
  ASSERT_TRUE(placed.has_value()) << placed.error();
  ASSERT_TRUE(window.show().has_value());
  EXPECT_TRUE(eventually([&] {
    auto state = x_window(title);
    return state && state->fullscreen &&
           state->geometry.find("Position: 1920,0") != std::string::npos &&
           state->geometry.find("Geometry: 1280x1024") != std::string::npos;
  }));

  // Moved since the listing: gone.
  ASSERT_TRUE(dummy1_at("1280x1024", "1920x56"));
  placed = on_worker<Status>([&] { return place_window(window, dummy1); });
  ASSERT_FALSE(placed.has_value());
  EXPECT_EQ(placed.error(), kSelectedDisplayDisconnected);
}

TEST_F(DisplayX11, APlacementOfADestroyedWindowGivesTheShellsText) {
  auto opened = open_window(kSlidesLabel, "velto-x11-destroyed");
  ASSERT_TRUE(opened.has_value());
  platform::Window& window = *opened;
  ASSERT_TRUE(window.destroy().has_value());
  ASSERT_TRUE(pump_until([&] { return !app().window_by_label(kSlidesLabel); }));
  auto placed = on_worker<Status>([&] { return place_window(window, std::nullopt); });
  ASSERT_FALSE(placed.has_value());
  EXPECT_EQ(placed.error(), platform::kWindowGone);
}

// What the window manager did to a window while it was watched: every time
// it left or entered full screen or was withdrawn, every unmap, and every
// geometry other than the one it had when the watch began.
class WindowWatch {
 public:
  explicit WindowWatch(GtkWidget* widget) : widget_(widget) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gtk_widget_get_window(widget), &frame);
    start_ = frame;
    handlers_ = {
        g_signal_connect(widget, "window-state-event", G_CALLBACK(on_state), this),
        g_signal_connect(widget, "configure-event", G_CALLBACK(on_configure), this),
        g_signal_connect(widget, "unmap-event", G_CALLBACK(on_unmap), this),
    };
  }
  WindowWatch(const WindowWatch&) = delete;
  WindowWatch& operator=(const WindowWatch&) = delete;
  ~WindowWatch() {
    for (gulong handler : handlers_) g_signal_handler_disconnect(widget_, handler);
  }

  std::vector<std::string> seen;
  GdkWindowState state{};

 private:
  static gboolean on_state(GtkWidget*, GdkEventWindowState* event, WindowWatch* self) {
    self->state = event->new_window_state;
    constexpr auto kWatched = GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_WITHDRAWN;
    if ((event->changed_mask & kWatched) != 0) {
      self->seen.push_back(
          std::string("state ") +
          ((event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0 ? "full screen"
                                                                        : "not full screen") +
          ((event->new_window_state & GDK_WINDOW_STATE_WITHDRAWN) != 0 ? ", withdrawn" : ""));
    }
    return FALSE;
  }
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, WindowWatch* self) {
    if (event->width != self->start_.width || event->height != self->start_.height) {
      self->seen.push_back("size " + std::to_string(event->width) + "x" +
                           std::to_string(event->height));
    }
    return FALSE;
  }
  static gboolean on_unmap(GtkWidget*, GdkEvent*, WindowWatch* self) {
    self->seen.push_back("unmap");
    return FALSE;
  }

  GtkWidget* widget_;
  GdkRectangle start_{};
  std::vector<gulong> handlers_;
};

// Returns once the window manager has handled every request this process
// sent it before: it handles a client's requests in order, so once a new
// window asked for now has been mapped by it, whatever was asked earlier has
// been done (and its events have come in before the map's).
bool window_manager_caught_up() {
  GtkWidget* marker = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(marker), "velto-x11-marker");
  gtk_window_set_default_size(GTK_WINDOW(marker), 10, 10);
  gtk_window_set_accept_focus(GTK_WINDOW(marker), FALSE);
  gtk_window_set_focus_on_map(GTK_WINDOW(marker), FALSE);
  bool mapped = false;
  const gulong handler =
      g_signal_connect(marker, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, bool* seen) {
                         *seen = true;
                         return FALSE;
                       }),
                       &mapped);
  gtk_widget_show(marker);
  const bool caught_up = pump_until([&] { return mapped; });
  g_signal_handler_disconnect(marker, handler);
  gtk_widget_destroy(marker);
  return caught_up;
}

bool sits(const platform::Window& window, const NativeDisplay& display) {
  auto sits = sits_full_screen_on_display(PlacementJob{.window = window, .target = display});
  return sits.value_or(false);
}

struct WaitOutcome {
  std::optional<Status> result;
  std::atomic<bool> done{false};
};

// A named coroutine, not a lambda: g++ 12 mishandles the parameters of
// coroutine lambdas called as temporaries.
platform::Task<void> wait_task(platform::App app, std::shared_ptr<WaitOutcome> outcome) {
  auto job = [app] { return wait_for_previous_windows(app); };
  Result<Status> waited = co_await platform::spawn_blocking_task(job);
  outcome->result = waited ? *waited : Status(fail(waited.error()));
  outcome->done = true;
}

// Runs wait_for_previous_windows on the blocking pool, as the launch does.
Status wait_on_blocking_pool(const platform::App& app) {
  auto outcome = std::make_shared<WaitOutcome>();
  platform::spawn_task(wait_task(app, outcome));
  EXPECT_TRUE(pump_until([&] { return outcome->done.load(); }));
  return outcome->result.value_or(fail("the wait never ended"));
}

TEST_F(DisplayX11, ClosingThePresentationLetsTheWaitSucceed) {
  open_record(false);
  open_window(kSlidesLabel, "velto-x11-close-slides");
  open_window(kPresenterLabel, "velto-x11-close-presenter");
  close_presentation(app());
  EXPECT_EQ(current_presentation(runtime()).error(), kNoPresentation);
  auto waited = wait_on_blocking_pool(app());
  EXPECT_TRUE(waited.has_value()) << waited.error();
  EXPECT_FALSE(app().window_by_label(kSlidesLabel));
  EXPECT_FALSE(app().window_by_label(kPresenterLabel));
  // Nothing open at all: succeeds at once.
  EXPECT_TRUE(wait_on_blocking_pool(app()).has_value());
}

TEST_F(DisplayX11, AWindowThatStaysMakesTheWaitFail) {
  open_window(kPresenterLabel, "velto-x11-stays");
  const auto started = std::chrono::steady_clock::now();
  auto waited = wait_on_blocking_pool(app());
  const auto waited_for = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(waited.has_value());
  EXPECT_EQ(waited.error(), kPreviousStillClosing);
  // It gives the window its full chance: 100 checks, 20 ms apart. (The upper
  // end is bounded by the pump's own deadline above.)
  EXPECT_GE(waited_for, 2000ms);
}

// A configuration folder of the test's own, with HOME and XDG_CONFIG_HOME
// given back as they were afterwards.
class ConfigHome {
 public:
  ConfigHome() {
    EXPECT_FALSE(folder_.path().empty()) << "no temporary folder";
    // Remembered as they are now; the tests change them at will.
    for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
      if (const char* value = std::getenv(name)) {
        env_.set(name, value);
      } else {
        env_.unset(name);
      }
    }
  }
  const fs::path& root() const { return folder_.path(); }

 private:
  test_support::ScopedEnv env_;
  test_support::TempDir folder_;
};

std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST_F(DisplayX11, SavingWithoutAnOpenPresentationWritesNothing) {
  ConfigHome config;
  ::setenv("XDG_CONFIG_HOME", (config.root() / "config").c_str(), 1);
  auto saved = on_worker<Status>([this] { return save_display_preferences(app()); });
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), kNoPresentation);
  EXPECT_FALSE(fs::exists(config.root() / "config"));
}

TEST_F(DisplayX11, LayoutThenSaveAndAFolderThatCannotBeCreated) {
  open_record(true);
  open_window(kSlidesLabel, "velto-x11-layout-slides");
  open_window(kPresenterLabel, "velto-x11-layout-presenter");

  auto laid_out = on_worker<Status>([this] { return apply_display_layout(app()); });
  ASSERT_TRUE(laid_out.has_value()) << laid_out.error();
  // Notes on the primary display, slides on the other one.
  EXPECT_TRUE(eventually([] { return fullscreen_at("velto-x11-layout-slides", "1920,0"); }));
  EXPECT_TRUE(eventually([] { return fullscreen_at("velto-x11-layout-presenter", "0,0"); }));

  ConfigHome config;
  ::setenv("XDG_CONFIG_HOME", (config.root() / "config").c_str(), 1);
  auto saved = on_worker<Status>([this] { return save_display_preferences(app()); });
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(read_file(config.root() / "config" / "app.velto.presenter" / "displays.json"),
            R"({"display":"1920:0:DUMMY1","notesDisplay":"0:0:DUMMY0"})");
  auto read_back = read_display_preferences(app());
  EXPECT_EQ(read_back.display, std::optional<std::string>("1920:0:DUMMY1"));
  EXPECT_EQ(read_back.notes_display, std::optional<std::string>("0:0:DUMMY0"));

  // A relative XDG_CONFIG_HOME is ignored: ".config" in the home folder.
  ::setenv("HOME", (config.root() / "home").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", "relative/config", 1);
  saved = on_worker<Status>([this] { return save_display_preferences(app()); });
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_TRUE(
      fs::exists(config.root() / "home" / ".config" / "app.velto.presenter" / "displays.json"));

  // A file where the configuration folder should be.
  ::setenv("XDG_CONFIG_HOME", (config.root() / "blocked").c_str(), 1);
  fs::create_directories(config.root() / "blocked");
  std::ofstream(config.root() / "blocked" / "app.velto.presenter") << "not a folder";
  saved = on_worker<Status>([this] { return save_display_preferences(app()); });
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), "File exists (os error 17)");
  // The layout stays applied.
  pump_for(300ms);
  EXPECT_TRUE(fullscreen_at("velto-x11-layout-slides", "1920,0"));
  EXPECT_TRUE(fullscreen_at("velto-x11-layout-presenter", "0,0"));
}

TEST_F(DisplayX11, ALayoutThatChangesNothingMovesNothingAndAChangeStillMoves) {
  open_record(true);
  auto slides = open_window(kSlidesLabel, "velto-x11-again-slides");
  auto presenter = open_window(kPresenterLabel, "velto-x11-again-presenter");
  ASSERT_TRUE(slides && presenter);
  auto displays =
      on_worker<Result<std::vector<NativeDisplay>>>([this] { return list_displays(app()); });
  ASSERT_TRUE(displays.has_value());
  ASSERT_EQ(displays->size(), 2u);
  const NativeDisplay& dummy0 = (*displays)[0];
  const NativeDisplay& dummy1 = (*displays)[1];

  // Neither sits anywhere before it is placed.
  EXPECT_FALSE(sits(*slides, dummy1));
  auto laid_out = on_worker<Status>([this] { return apply_display_layout(app()); });
  ASSERT_TRUE(laid_out.has_value()) << laid_out.error();
  // Placed as asked is not yet placed: only once the window manager has done it.
  ASSERT_TRUE(eventually([&] { return sits(*slides, dummy1) && sits(*presenter, dummy0); }));
  EXPECT_TRUE(fullscreen_at("velto-x11-again-slides", "1920,0"));
  EXPECT_TRUE(fullscreen_at("velto-x11-again-presenter", "0,0"));
  EXPECT_FALSE(sits(*slides, dummy0));
  EXPECT_FALSE(sits(*presenter, dummy1));

  GtkWidget* slides_widget = GTK_WIDGET(*slides->gtk_window());
  GtkWidget* presenter_widget = GTK_WIDGET(*presenter->gtk_window());
  // What the first layout made happen has all come in before the watch.
  ASSERT_TRUE(window_manager_caught_up());
  {
    WindowWatch slides_watch(slides_widget);
    WindowWatch presenter_watch(presenter_widget);
    // The same choice again, twice, as a second start of the same link does.
    for (int i = 0; i < 2; ++i) {
      auto again = on_worker<Status>([this] { return apply_display_layout(app()); });
      ASSERT_TRUE(again.has_value()) << again.error();
    }
    ASSERT_TRUE(window_manager_caught_up());
    EXPECT_EQ(slides_watch.seen, std::vector<std::string>{});
    EXPECT_EQ(presenter_watch.seen, std::vector<std::string>{});
  }
  EXPECT_TRUE(fullscreen_at("velto-x11-again-slides", "1920,0"));
  EXPECT_TRUE(fullscreen_at("velto-x11-again-presenter", "0,0"));

  // Taken out of full screen behind the layout's back: the next layout puts
  // it back.
  gtk_window_unfullscreen(GTK_WINDOW(slides_widget));
  ASSERT_TRUE(eventually([&] {
    return (gdk_window_get_state(gtk_widget_get_window(slides_widget)) &
            GDK_WINDOW_STATE_FULLSCREEN) == 0;
  }));
  auto back = on_worker<Status>([this] { return apply_display_layout(app()); });
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_TRUE(eventually([] { return fullscreen_at("velto-x11-again-slides", "1920,0"); }));

  // A real change still moves both windows.
  ASSERT_TRUE(set_slide_display(runtime(), dummy0.id).has_value());  // swaps the notes display
  auto moved = on_worker<Status>([this] { return apply_display_layout(app()); });
  ASSERT_TRUE(moved.has_value()) << moved.error();
  EXPECT_TRUE(eventually([] { return fullscreen_at("velto-x11-again-slides", "0,0"); }));
  EXPECT_TRUE(eventually([] { return fullscreen_at("velto-x11-again-presenter", "1920,0"); }));
  EXPECT_TRUE(eventually([&] { return sits(*slides, dummy0) && sits(*presenter, dummy1); }));
}

}  // namespace
}  // namespace velto::presentation
