// The application handle and its builder: GTK start, plugins, managed states,
// events, the run loop and the application's exit.
#include "platform/shell/app.h"

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <utility>

#include "platform/base/panic.h"
#include "platform/base/paths.h"
#include "platform/runtime/main_thread.h"
#include "platform/shell/app_core.h"
#include "platform/shell/asset_protocol.h"

namespace velto::platform {

namespace {

constexpr const char* kSetupHookFailed = "error encountered during setup hook: ";

std::vector<std::string> read_process_args() {
  // The kernel's copy of argv: NUL-separated, exactly as the process got it.
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::string::size_type start = 0;
  while (start < raw.size()) {
    std::string::size_type end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    args.emplace_back(raw, start, end - start);
    start = end + 1;
  }
  return args;
}

void set_default_icon(const ApplicationContext& context) {
  const int size = context.default_window_icon_size;
  const std::string_view rgba = context.default_window_icon_rgba;
  if (size <= 0 || rgba.size() != static_cast<std::size_t>(size) * size * 4) return;
  GOwned<GBytes> bytes(g_bytes_new_static(rgba.data(), rgba.size()));
  auto pixbuf = GRef<GdkPixbuf>::adopt(
      gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4));
  if (pixbuf) gtk_window_set_default_icon(pixbuf.get());
}

// Behind the views' response policy: a download that starts anyway (a link
// with a download attribute, a context-menu item) is cancelled before any
// destination is chosen, so no file is made, changed or removed.
gboolean on_decide_destination(WebKitDownload* download, gchar*, gpointer) {
  webkit_download_cancel(download);
  return TRUE;  // handled: WebKit's default would pick the Downloads folder
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  webkit_download_cancel(download);
}

void refuse_downloads(WebKitWebContext* web_context) {
  g_signal_connect(web_context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

[[noreturn]] void end_process(int code) {
  // Worker threads may still run: end without static destructors racing them.
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);
}

}  // namespace

std::string version_text(const SemanticVersion& version) {
  std::string text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                     std::to_string(version.patch);
  if (!version.pre_release.empty()) text += "-" + version.pre_release;
  if (!version.build.empty()) text += "+" + version.build;
  return text;
}

const std::vector<std::string>& process_args() {
  static const std::vector<std::string> args = read_process_args();
  return args;
}

// ---- AppCore -----------------------------------------------------------------

AppCore::AppCore() = default;
AppCore::~AppCore() = default;

std::optional<Window> AppCore::find_window(std::string_view label) const {
  std::lock_guard lock(windows_mutex_);
  auto found = windows_.find(label);
  if (found == windows_.end() || found->second->destroyed.load()) return std::nullopt;
  return Window(found->second);
}

bool AppCore::shows_app_pages(const WebKitWebView* view) const {
  if (!view) return false;
  std::lock_guard lock(windows_mutex_);
  for (const auto& [label, window] : windows_) {
    if (window->web_view == view && !window->destroyed.load()) {
      return window->navigation == NavigationPolicy::kAppPages;
    }
  }
  return false;
}

void AppCore::listen(std::string name, EventListener listener) {
  std::lock_guard lock(listeners_mutex_);
  listeners_[std::move(name)].push_back(std::move(listener));
}

void AppCore::emit(const std::string& name, const std::string& payload) {
  std::vector<EventListener> listeners;
  {
    std::lock_guard lock(listeners_mutex_);
    auto found = listeners_.find(name);
    if (found == listeners_.end()) return;
    listeners = found->second;
  }
  // Called without the lock, so a listener may listen or emit in turn.
  for (const EventListener& listener : listeners) listener(payload);
}

void AppCore::begin_exit(int code) {
  if (exiting.exchange(true)) return;
  exit_code = code;
  close_main_thread_queue();
  for (auto plugin = plugins.rbegin(); plugin != plugins.rend(); ++plugin) {
    if (plugin->cleanup) plugin->cleanup();
  }
  if (loop_running) gtk_main_quit();
}

// ---- App -----------------------------------------------------------------------

void* App::state_ptr(std::type_index type) const {
  auto found = core_->states.find(type);
  if (found == core_->states.end()) {
    panic(std::string("state not managed for type ") + type.name() +
          "; use AppBuilder::manage before build");
  }
  return found->second.get();
}

std::optional<Window> App::window_by_label(std::string_view label) const {
  return core_->find_window(label);
}

Status App::grant_runtime_capability(Capability capability) const {
  return core_->access->add_capability(capability);
}

void App::listen_event(std::string name, EventListener listener) const {
  core_->listen(std::move(name), std::move(listener));
}

void App::emit_event(const std::string& name, const std::string& payload) const {
  core_->emit(name, payload);
}

Result<std::string> App::config_folder() const {
  std::optional<std::filesystem::path> base = user_config_dir();
  if (!base) return fail(kUnknownPath);
  return path_join(*base, core_->context->config.identifier).string();
}

const ApplicationContext& App::context() const {
  return *core_->context;
}

void App::exit(int code) const {
  std::shared_ptr<AppCore> core = core_;
  // Fails only when the application is exiting already; the first code stands.
  (void)post_to_main_thread([core, code] { core->begin_exit(code); });
}

// ---- AppBuilder ----------------------------------------------------------------

AppBuilder::AppBuilder() : core_(std::make_shared<AppCore>()) {}
AppBuilder::~AppBuilder() = default;

AppBuilder& AppBuilder::plugin(Plugin plugin) {
  core_->plugins.push_back(std::move(plugin));
  return *this;
}

void AppBuilder::manage_ptr(std::type_index type, std::shared_ptr<void> value) {
  if (!core_->states.emplace(type, std::move(value)).second) {
    panic(std::string("state for type ") + type.name() + " is already managed");
  }
}

AppBuilder& AppBuilder::invoke_handler(InvokeHandler handler) {
  core_->invoke_handler = std::move(handler);
  return *this;
}

AppBuilder& AppBuilder::setup(SetupHook hook) {
  core_->setup_hook = std::move(hook);
  return *this;
}

Result<App> AppBuilder::build(ApplicationContext context) {
  if (!core_) return fail("the application was built already");
  std::shared_ptr<AppCore> core = std::move(core_);
  (void)process_args();  // recorded now, before anything can change them

  if (!gtk_init_check(nullptr, nullptr)) return fail("failed to initialize GTK");
  set_main_thread();

  core->context.emplace(std::move(context));
  core->access = std::make_unique<AccessControl>(core->context->access);
  core->web_context = GRef<WebKitWebContext>::adopt(webkit_web_context_new());
  refuse_downloads(core->web_context.get());
  // A second guard behind the navigation policy: only the views of windows
  // that show the program's own pages get them.
  register_asset_protocol(core->web_context.get(), *core->context,
                          [weak = std::weak_ptr<AppCore>(core)](WebKitWebView* view) {
                            std::shared_ptr<AppCore> app = weak.lock();
                            return app && app->shows_app_pages(view);
                          });
  set_default_icon(*core->context);

  App app(core);
  for (Plugin& plugin : core->plugins) {
    if (!plugin.initialize) continue;
    VELTO_TRY(plugin.initialize(app));
  }
  return app;
}

// ---- running -----------------------------------------------------------------

Status start_app(const App& app) {
  const std::shared_ptr<AppCore>& core = AppCore::core_of(app);
  for (const WindowDescription& description : core->context->config.windows) {
    VELTO_TRY(core->create_window(description));
  }
  if (core->setup_hook) {
    App handle = app;
    Status setup = core->setup_hook(handle);
    if (!setup) return fail(kSetupHookFailed + setup.error());
  }
  return {};
}

void run_app(App app) {
  const std::shared_ptr<AppCore> core = AppCore::core_of(app);
  Status started = start_app(app);
  if (!started) {
    std::fprintf(stderr, "Failed to setup app: %s\n", started.error().c_str());
    core->begin_exit(1);
    end_process(1);
  }
  if (!core->exiting.load()) {
    core->loop_running = true;
    gtk_main();
    core->loop_running = false;
  }
  end_process(core->exit_code.load());
}

}  // namespace velto::platform
