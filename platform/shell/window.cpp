// Windows with their web views: creation, the registry by label, the window
// operations carried out on the main thread, window events and page loads.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <functional>
#include <utility>

#include "platform/runtime/main_thread.h"
#include "platform/shell/app.h"
#include "platform/shell/app_core.h"
#include "platform/shell/asset_protocol.h"
#include "platform/shell/invoke_secret.h"

namespace velto::platform {

namespace {

using CorePtr = std::shared_ptr<WindowCore>;

// Connects a signal whose handler data is a strong reference to the window's
// core, dropped when the instance drops its handlers.
gulong connect_window_signal(gpointer instance, const char* signal, GCallback callback,
                             const CorePtr& core) {
  return g_signal_connect_data(
      instance, signal, callback, new CorePtr(core),
      [](gpointer data, GClosure*) { delete static_cast<CorePtr*>(data); }, GConnectFlags(0));
}

const CorePtr& core_from(gpointer data) {
  return *static_cast<CorePtr*>(data);
}

void deliver_event(const CorePtr& core, WindowEvent& event) {
  // A copy: a handler may subscribe another handler while it runs.
  std::vector<WindowEventHandler> handlers = core->event_handlers;
  Window window = AppCore::handle(core);
  for (const WindowEventHandler& handler : handlers) handler(window, event);
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  const CorePtr& core = core_from(data);
  WindowEvent event(WindowEvent::Kind::kCloseRequested);
  deliver_event(core, event);
  if (event.close_prevented()) return TRUE;
  core->closed_by_request = true;
  return FALSE;  // GTK destroys the window
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  WindowEvent event(WindowEvent::Kind::kFocused);
  deliver_event(core_from(data), event);
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  WindowEvent event(WindowEvent::Kind::kUnfocused);
  deliver_event(core_from(data), event);
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  CorePtr core = core_from(data);  // kept for the whole call
  if (core->destroyed.exchange(true)) return;
  if (std::shared_ptr<AppCore> app = core->app.lock()) app->forget_window(core);
  WindowEvent event(WindowEvent::Kind::kDestroyed);
  deliver_event(core, event);
  core->widget = nullptr;
  core->web_view = nullptr;
  core->on_page_load = nullptr;
  core->on_web_process_end = nullptr;
  core->event_handlers.clear();
  // Like closing the last window of any desktop program: once the user has
  // closed every window, nothing could bring one back (a later start only
  // shows windows that exist), so the application ends. A window destroyed
  // by the program itself never ends it.
  std::shared_ptr<AppCore> app = core->app.lock();
  if (core->closed_by_request && app && !app->has_windows()) app->begin_exit(0);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent load_event, gpointer data) {
  const CorePtr& core = core_from(data);
  PageLoadEvent event;
  if (load_event == WEBKIT_LOAD_STARTED) {
    core->load_committed = false;
    core->page_gone = false;
    return;
  }
  if (load_event == WEBKIT_LOAD_COMMITTED) {
    // The document that commands are judged by from now on.
    const char* committed = webkit_web_view_get_uri(view);
    core->committed_url = committed ? committed : "";
    core->load_committed = true;
    event = PageLoadEvent::kStarted;
  } else if (load_event == WEBKIT_LOAD_FINISHED) {
    // A load that failed before it committed (a refused answer, no
    // connection) ends too, but no new page was loaded: the old one stays.
    if (!core->load_committed) return;
    event = PageLoadEvent::kFinished;
  } else {
    return;
  }
  PageLoadHandler handler = core->on_page_load;
  if (!handler || core->destroyed.load()) return;
  const char* uri = webkit_web_view_get_uri(view);
  handler(AppCore::handle(core), uri ? uri : "", event);
}

// The page's process is gone (a crash, a kill, the engine's memory limit):
// the view shows nothing until the program loads the page again.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  const CorePtr& core = core_from(data);
  // Until a reload: a window shown later loads its page first (Window::show).
  core->page_gone = true;
  WebProcessEndHandler handler = core->on_web_process_end;
  if (!handler || core->destroyed.load()) return;
  WebProcessEnd end = WebProcessEnd::kCrashed;
  if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) end = WebProcessEnd::kExceededMemoryLimit;
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) end = WebProcessEnd::kTerminatedByApi;
  handler(AppCore::handle(core), end);
}

// WebKit's own test for an attachment: the Content-Disposition value (all
// such headers joined) whose first parameter-less token is "attachment".
bool is_attachment(WebKitURIResponse* response) {
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  if (!headers) return false;
  const char* value = soup_message_headers_get_list(headers, "Content-Disposition");
  if (!value) return false;
  std::string_view type(value);
  type = type.substr(0, type.find(';'));
  const auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
  };
  while (!type.empty() && space(type.front())) type.remove_prefix(1);
  while (!type.empty() && space(type.back())) type.remove_suffix(1);
  return g_ascii_strcasecmp(std::string(type).c_str(), "attachment") == 0;
}

// Whether the view displays the answer itself; anything else would be saved.
bool response_is_shown(WebKitResponsePolicyDecision* decision) {
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
  return response && webkit_response_policy_decision_is_mime_type_supported(decision) &&
         !is_attachment(response);
}

// Main thread: hands the cookie to the view's store; `done` gets the store's
// answer (not called when this fails).
Status start_add_cookie(WebKitWebView* view, const Cookie& cookie,
                        std::function<void(Status)> done);

// Main thread: asks the view's store whether it holds the cookie (its name
// and value, for its domain and path); `done` gets the answer.
void start_find_cookie(WebKitWebView* view, const Cookie& cookie, std::function<void(bool)> done);

// How long a navigation waits for the store to hold the program's cookies
// again before it goes on all the same, and the pause between two tries.
constexpr std::chrono::seconds kNavigationCookieLimit{10};
constexpr guint kNavigationCookieRetryMs = 50;

template <class T>
gpointer shared_source_data(const std::shared_ptr<T>& shared) {
  return new std::shared_ptr<T>(shared);
}

template <class T>
void drop_shared_source_data(gpointer data) {
  delete static_cast<std::shared_ptr<T>*>(data);
}

// A navigation held until the program's cookies are in the store again. A
// network process that WebKit started in place of one that died has an
// empty store; and until the program has learnt of the death, what it sends
// to the store is lost without an error. So the cookies are put in, read
// back, and put in again until they are there. Adding a cookie that is
// there already changes nothing.
class HeldNavigation : public std::enable_shared_from_this<HeldNavigation> {
 public:
  HeldNavigation(WebKitWebView* view, WebKitPolicyDecision* decision,
                 const std::vector<AppCore::KeptCookie>& kept)
      : view_(GRef<WebKitWebView>::retain(view)),
        decision_(GRef<WebKitPolicyDecision>::retain(decision)) {
    const std::int64_t now = g_get_real_time() / G_USEC_PER_SEC;
    for (const AppCore::KeptCookie& one : kept) {
      // One that has expired since is not in the store, nor should it be.
      if (one.cookie.expires_unix_seconds && *one.cookie.expires_unix_seconds <= now) continue;
      cookies_.push_back(one);
    }
  }

  void start() {
    // A store that never answers must not hold the page for ever.
    deadline_ = g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(kNavigationCookieLimit.count()),
        [](gpointer data) -> gboolean {
          auto& held = *static_cast<std::shared_ptr<HeldNavigation>*>(data);
          held->deadline_ = 0;
          held->release();
          return G_SOURCE_REMOVE;
        },
        shared_source_data(shared_from_this()), drop_shared_source_data<HeldNavigation>);
    add_all();
  }

 private:
  void add_all() {
    const std::uint64_t round = ++round_;
    auto self = shared_from_this();
    pending_ = cookies_.size();
    for (const AppCore::KeptCookie& kept : cookies_) {
      Status started = start_add_cookie(view_.get(), kept.cookie, [self, round](Status) {
        if (round == self->round_ && --self->pending_ == 0) self->find_all();
      });
      if (!started) --pending_;
    }
    if (pending_ == 0) find_all();
  }

  void find_all() {
    const std::uint64_t round = round_;
    auto self = shared_from_this();
    missing_ = false;
    pending_ = std::count_if(cookies_.begin(), cookies_.end(),
                             [](const AppCore::KeptCookie& kept) { return kept.findable; });
    if (pending_ == 0) {
      release();
      return;
    }
    for (const AppCore::KeptCookie& kept : cookies_) {
      if (!kept.findable) continue;
      start_find_cookie(view_.get(), kept.cookie, [self, round](bool found) {
        if (round != self->round_) return;
        if (!found) self->missing_ = true;
        if (--self->pending_ == 0) self->found_all();
      });
    }
  }

  void found_all() {
    if (!missing_) {
      release();
      return;
    }
    if (!decision_ || retry_ != 0) return;
    retry_ = g_timeout_add_full(
        G_PRIORITY_DEFAULT, kNavigationCookieRetryMs,
        [](gpointer data) -> gboolean {
          auto& held = *static_cast<std::shared_ptr<HeldNavigation>*>(data);
          held->retry_ = 0;
          if (held->decision_) held->add_all();
          return G_SOURCE_REMOVE;
        },
        shared_source_data(shared_from_this()), drop_shared_source_data<HeldNavigation>);
  }

  // Lets the navigation go, once.
  void release() {
    if (!decision_) return;
    if (deadline_ != 0) g_source_remove(deadline_);
    if (retry_ != 0) g_source_remove(retry_);
    deadline_ = retry_ = 0;
    webkit_policy_decision_use(decision_.get());
    decision_ = {};
  }

  GRef<WebKitWebView> view_;
  GRef<WebKitPolicyDecision> decision_;
  std::vector<AppCore::KeptCookie> cookies_;
  std::uint64_t round_ = 0;
  std::size_t pending_ = 0;
  bool missing_ = false;
  guint deadline_ = 0;
  guint retry_ = 0;
};

// Every navigation of the view (top frame and sub-frames alike: WebKit does
// not say which) is held to the window's policy, and only answers the view
// shows itself are taken; new windows are never made.
gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  const CorePtr& core = core_from(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // An answer the view would not show becomes a download, which writes
    // (and on a name clash deletes) files in the user's folders: refused.
    if (response_is_shown(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (uri && navigation_allowed(core->navigation, uri)) {
    std::shared_ptr<AppCore> app = core->app.lock();
    if (core->keep_program_cookies && app && !app->program_cookies.empty()) {
      std::make_shared<HeldNavigation>(view, decision, app->program_cookies)->start();
    } else {
      webkit_policy_decision_use(decision);
    }
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// window.open and target="_blank": no window is ever made for a page.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;
}

// window.print(): WebKit's own handler runs GTK's modal print dialog over
// whatever screen the window is on (the audience's, for a full-screen
// window), holding the page until someone answers it there, and GTK ends the
// whole process while it builds that dialog when no icon theme is installed.
// No page of the program prints: handled here, so nothing runs.
gboolean on_print(WebKitWebView*, WebKitPrintOperation*, gpointer) {
  return TRUE;
}

std::string_view scheme_of(std::string_view uri) {
  // RFC 3986: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":"
  const std::size_t colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = uri[i];
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alpha && (i == 0 || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) {
      return {};
    }
  }
  return uri.substr(0, colon);
}

bool scheme_is(std::string_view uri, std::string_view scheme) {
  const std::string_view found = scheme_of(uri);
  if (found.size() != scheme.size()) return false;
  for (std::size_t i = 0; i < found.size(); ++i) {
    char c = found[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != scheme[i]) return false;
  }
  return true;
}

constexpr std::string_view kEmptyPage = "about:blank";

std::string css_alpha(double alpha) {
  char buffer[32];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, alpha);
  if (error != std::errc()) return "1";
  return std::string(buffer, end);
}

int css_channel(double value) {
  if (!(value >= 0)) return 0;
  if (value >= 1) return 255;
  return static_cast<int>(value * 255 + 0.5);
}

void set_background(GtkWidget* window, WebKitWebView* view, const Rgba& colour) {
  GdkRGBA rgba{colour.red, colour.green, colour.blue, colour.alpha};
  webkit_web_view_set_background_color(view, &rgba);
  // Written without the locale's decimal separator (GTK sets the locale).
  std::string css = "window { background-color: rgba(" + std::to_string(css_channel(colour.red)) +
                    "," + std::to_string(css_channel(colour.green)) + "," +
                    std::to_string(css_channel(colour.blue)) + "," + css_alpha(colour.alpha) +
                    "); }";
  auto provider = GRef<GtkCssProvider>::adopt(gtk_css_provider_new());
  if (gtk_css_provider_load_from_data(provider.get(), css.c_str(), -1, nullptr)) {
    gtk_style_context_add_provider(gtk_widget_get_style_context(window),
                                   GTK_STYLE_PROVIDER(provider.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
}

// Runs `operation` on the main thread against the live window.
template <class T>
Result<T> on_window(const CorePtr& core, std::function<Result<T>(WindowCore&)> operation) {
  return run_on_main_thread<T>([core, operation = std::move(operation)]() -> Result<T> {
    WindowCore* live = VELTO_TRY(AppCore::live(core));
    return operation(*live);
  });
}

Monitor monitor_of(GdkMonitor* monitor) {
  GdkRectangle geometry{};
  gdk_monitor_get_geometry(monitor, &geometry);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  Monitor result;
  if (const char* model = gdk_monitor_get_model(monitor)) result.name = model;
  result.x = geometry.x * scale;
  result.y = geometry.y * scale;
  result.width = static_cast<std::uint32_t>(std::max(0, geometry.width) * scale);
  result.height = static_cast<std::uint32_t>(std::max(0, geometry.height) * scale);
  result.scale_factor = scale;
  return result;
}

// Main thread: loads the window's page again (see Window::reload).
void reload_page(WindowCore& window) {
  window.page_gone = false;
  // A view that never committed has nothing to reload: WebKit would start
  // a page process and load no page.
  if (!window.committed_url.empty()) {
    webkit_web_view_reload(window.web_view);
  } else if (window.initial_url != kEmptyPage) {
    webkit_web_view_load_uri(window.web_view, window.initial_url.c_str());
  }
}

// ---- cookies ---------------------------------------------------------------

constexpr std::chrono::seconds kCookieStoreLimit{10};

struct CookieWait {
  std::function<void(Status)> done;
};

void on_cookie_added(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<CookieWait> wait(static_cast<CookieWait*>(data));
  GErrorPtr error;
  webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, out_param(error));
  if (error) {
    wait->done(fail(std::string("could not store the cookie: ") + error->message));
  } else {
    wait->done({});
  }
}

Status start_add_cookie(WebKitWebView* view, const Cookie& cookie,
                        std::function<void(Status)> done) {
  GOwned<GDateTime> expires;
  if (cookie.expires_unix_seconds) {
    // GLib takes years 1 to 9999 only, as the cookie store does.
    expires.reset(g_date_time_new_from_unix_utc(*cookie.expires_unix_seconds));
    if (!expires) return fail("timestamp was not in range");
  }
  GOwned<SoupCookie> soup(soup_cookie_new(cookie.name.c_str(), cookie.value.c_str(),
                                          cookie.domain.c_str(), cookie.path.c_str(), -1));
  if (!soup) return fail("could not build the cookie");
  if (expires) soup_cookie_set_expires(soup.get(), expires.get());
  soup_cookie_set_secure(soup.get(), cookie.secure);
  soup_cookie_set_http_only(soup.get(), cookie.http_only);
  WebKitWebsiteDataManager* data_manager = webkit_web_view_get_website_data_manager(view);
  WebKitCookieManager* manager = webkit_website_data_manager_get_cookie_manager(data_manager);
  if (!manager) return fail("the web view has no cookie store");
  webkit_cookie_manager_add_cookie(manager, soup.get(), nullptr, on_cookie_added,
                                   new CookieWait{std::move(done)});
  return {};
}

struct CookieSearch {
  std::string name;
  std::string value;
  std::function<void(bool)> done;
};

void on_cookies_listed(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<CookieSearch> search(static_cast<CookieSearch*>(data));
  GList* cookies =
      webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
  bool found = false;
  for (GList* item = cookies; item; item = item->next) {
    auto* cookie = static_cast<SoupCookie*>(item->data);
    if (search->name == soup_cookie_get_name(cookie) &&
        search->value == soup_cookie_get_value(cookie)) {
      found = true;
    }
  }
  g_list_free_full(cookies, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
  search->done(found);
}

void start_find_cookie(WebKitWebView* view, const Cookie& cookie, std::function<void(bool)> done) {
  WebKitCookieManager* manager = webkit_website_data_manager_get_cookie_manager(
      webkit_web_view_get_website_data_manager(view));
  if (!manager) {
    done(false);
    return;
  }
  // The address the cookie goes to.
  const std::string uri =
      std::string(cookie.secure ? "https://" : "http://") + cookie.domain + cookie.path;
  webkit_cookie_manager_get_cookies(manager, uri.c_str(), nullptr, on_cookies_listed,
                                    new CookieSearch{cookie.name, cookie.value, std::move(done)});
}

}  // namespace

// ---- AppCore: windows ------------------------------------------------------------

bool AppCore::has_windows() const {
  std::lock_guard lock(windows_mutex_);
  return !windows_.empty();
}

Result<WindowCore*> AppCore::live(const CorePtr& core) {
  if (!core || core->destroyed.load() || !core->widget) return fail(kWindowGone);
  return core.get();
}

void AppCore::keep_program_cookie(const Cookie& cookie, bool findable) {
  std::erase_if(program_cookies, [&](const KeptCookie& kept) {
    return kept.cookie.name == cookie.name && kept.cookie.domain == cookie.domain &&
           kept.cookie.path == cookie.path;
  });
  program_cookies.push_back({cookie, findable});
}

void AppCore::forget_window(const CorePtr& window) {
  std::lock_guard lock(windows_mutex_);
  auto found = windows_.find(window->label);
  if (found != windows_.end() && found->second == window) windows_.erase(found);
}

bool navigation_allowed(NavigationPolicy policy, std::string_view uri) {
  switch (policy) {
    case NavigationPolicy::kAppPages:
      return scheme_is(uri, kAssetScheme);
    case NavigationPolicy::kWebPages:
      // The empty documents stand for frames without a page of their own.
      return scheme_is(uri, "https") || scheme_is(uri, "http") || uri == kEmptyPage ||
             uri == "about:srcdoc";
    case NavigationPolicy::kFromUrl:
    default:
      return false;
  }
}

Result<NavigationPolicy> resolve_navigation_policy(const WindowDescription& description) {
  const std::string& url = description.url;
  NavigationPolicy policy = description.navigation;
  if (policy == NavigationPolicy::kFromUrl) {
    policy =
        scheme_is(url, kAssetScheme) ? NavigationPolicy::kAppPages : NavigationPolicy::kWebPages;
  }
  if (url != kEmptyPage && !navigation_allowed(policy, url)) {
    return fail("the first page of the window `" + description.label +
                "` is not allowed by its navigation policy");
  }
  return policy;
}

Result<Window> AppCore::create_window(WindowDescription spec) {
  if (find_window(spec.label)) {
    return fail("a window with the label `" + spec.label + "` already exists");
  }
  const NavigationPolicy policy = VELTO_TRY(resolve_navigation_policy(spec));
  std::string secret = VELTO_TRY(make_invoke_secret());

  auto core = std::make_shared<WindowCore>();
  core->label = spec.label;
  core->app = weak_from_this();
  core->secret = std::move(secret);
  core->navigation = policy;
  core->on_page_load = std::move(spec.on_page_load);
  core->on_web_process_end = std::move(spec.on_web_process_end);
  core->initial_url = spec.url;
  core->keep_program_cookies = spec.keep_program_cookies;

  auto manager = GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  VELTO_TRY(install_invoke_bridge(manager.get(), core, context->config.global_script_api,
                                  spec.initialization_script));
  for (const WorldScript& script : spec.world_scripts) {
    GOwned<WebKitUserScript> user_script(webkit_user_script_new_for_world(
        script.source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, script.world.c_str(), nullptr, nullptr));
    webkit_user_content_manager_add_script(manager.get(), user_script.get());
  }

  // Floating until the window takes it.
  GtkWidget* view_widget =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context.get(),
                              "user-content-manager", manager.get(), nullptr));
  WebKitWebView* view = WEBKIT_WEB_VIEW(view_widget);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), spec.width, spec.height);
  gtk_window_set_decorated(GTK_WINDOW(window), spec.decorations ? TRUE : FALSE);
  if (spec.min_width || spec.min_height) {
    gtk_widget_set_size_request(view_widget, spec.min_width.value_or(-1),
                                spec.min_height.value_or(-1));
  }
  if (spec.background) set_background(window, view, *spec.background);
  gtk_container_add(GTK_CONTAINER(window), view_widget);

  core->widget = window;
  core->web_view = view;
  connect_window_signal(window, "destroy", G_CALLBACK(on_destroy), core);
  connect_window_signal(window, "delete-event", G_CALLBACK(on_delete_event), core);
  connect_window_signal(window, "focus-in-event", G_CALLBACK(on_focus_in), core);
  connect_window_signal(window, "focus-out-event", G_CALLBACK(on_focus_out), core);
  connect_window_signal(view, "load-changed", G_CALLBACK(on_load_changed), core);
  connect_window_signal(view, "decide-policy", G_CALLBACK(on_decide_policy), core);
  connect_window_signal(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                        core);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "print", G_CALLBACK(on_print), nullptr);

  {
    std::lock_guard lock(windows_mutex_);
    windows_[core->label] = core;
  }
  gtk_widget_show(view_widget);
  // "about:blank" is a window without a page: nothing is loaded.
  if (spec.url != kEmptyPage) webkit_web_view_load_uri(view, spec.url.c_str());
  if (spec.visible) gtk_widget_show(window);
  return Window(core);
}

// ---- Window ------------------------------------------------------------------------

const std::string& Window::label() const {
  return core_->label;
}

Status Window::show() const {
  return on_window<void>(core_, [](WindowCore& window) -> Status {
    // A window whose page process ended and was not loaded again would
    // look alive and do nothing: its page comes back as it is shown.
    if (window.page_gone) reload_page(window);
    gtk_widget_show(window.widget);
    return {};
  });
}

Status Window::hide() const {
  return on_window<void>(core_, [](WindowCore& window) -> Status {
    gtk_widget_hide(window.widget);
    return {};
  });
}

Status Window::focus() const {
  return on_window<void>(core_, [](WindowCore& window) -> Status {
    // Presenting a hidden window would map it at its default size before
    // anything has placed it: only a shown window is brought forward.
    if (gtk_widget_get_visible(window.widget)) gtk_window_present(GTK_WINDOW(window.widget));
    return {};
  });
}

Status Window::set_decorations(bool decorated) const {
  return on_window<void>(core_, [decorated](WindowCore& window) -> Status {
    gtk_window_set_decorated(GTK_WINDOW(window.widget), decorated ? TRUE : FALSE);
    return {};
  });
}

Status Window::destroy() const {
  std::shared_ptr<WindowCore> core = core_;
  return post_to_main_thread([core] {
    if (!core->destroyed.load() && core->widget) gtk_widget_destroy(core->widget);
  });
}

Status Window::eval_script(std::string script) const {
  return on_window<void>(core_, [script = std::move(script)](WindowCore& window) -> Status {
    webkit_web_view_evaluate_javascript(window.web_view, script.data(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return {};
  });
}

Status Window::eval_script_in_world(std::string world, std::string script) const {
  return on_window<void>(
      core_, [world = std::move(world), script = std::move(script)](WindowCore& window) -> Status {
        webkit_web_view_evaluate_javascript(window.web_view, script.data(),
                                            static_cast<gssize>(script.size()), world.c_str(),
                                            nullptr, nullptr, nullptr, nullptr);
        return {};
      });
}

Result<std::string> Window::url() const {
  // The document shown, not a load still in progress.
  return on_window<std::string>(core_, [](WindowCore& window) -> Result<std::string> {
    if (window.committed_url.empty()) return std::string(kEmptyPage);
    return window.committed_url;
  });
}

Status Window::reload() const {
  return on_window<void>(core_, [](WindowCore& window) -> Status {
    reload_page(window);
    return {};
  });
}

Result<std::pair<std::string, std::string>> Window::document_and_address() const {
  using Pair = std::pair<std::string, std::string>;
  return on_window<Pair>(core_, [](WindowCore& window) -> Result<Pair> {
    std::string document(window.committed_url.empty() ? kEmptyPage : window.committed_url);
    const char* address = webkit_web_view_get_uri(window.web_view);
    return Pair(std::move(document),
                std::string(address && *address ? std::string_view(address) : kEmptyPage));
  });
}

Result<GtkWindow*> Window::gtk_window() const {
  if (!on_main_thread()) return fail("the native window is reachable on the main thread only");
  WindowCore* live = VELTO_TRY(AppCore::live(core_));
  return GTK_WINDOW(live->widget);
}

// ---- App: windows, monitors, cookies -------------------------------------------------

Result<Window> App::build_webview_window(WindowDescription description) const {
  std::shared_ptr<AppCore> core = core_;
  auto shared = std::make_shared<WindowDescription>(std::move(description));
  return run_on_main_thread<Window>(
      [core, shared]() -> Result<Window> { return core->create_window(std::move(*shared)); });
}

Status App::subscribe_window_events(const Window& window, WindowEventHandler handler) const {
  auto shared = std::make_shared<WindowEventHandler>(std::move(handler));
  return on_window<void>(AppCore::core_of(window), [shared](WindowCore& core) -> Status {
    core.event_handlers.push_back(*shared);
    return {};
  });
}

Result<std::vector<Monitor>> App::list_monitors(const Window& through) const {
  return on_window<std::vector<Monitor>>(
      AppCore::core_of(through), [](WindowCore& window) -> Result<std::vector<Monitor>> {
        GdkDisplay* display = gtk_widget_get_display(window.widget);
        std::vector<Monitor> monitors;
        const int count = gdk_display_get_n_monitors(display);
        for (int i = 0; i < count; ++i) {
          if (GdkMonitor* monitor = gdk_display_get_monitor(display, i)) {
            monitors.push_back(monitor_of(monitor));
          }
        }
        return monitors;
      });
}

Result<std::optional<Monitor>> App::query_primary_monitor(const Window& through) const {
  return on_window<std::optional<Monitor>>(
      AppCore::core_of(through), [](WindowCore& window) -> Result<std::optional<Monitor>> {
        GdkDisplay* display = gtk_widget_get_display(window.widget);
        GdkMonitor* primary = gdk_display_get_primary_monitor(display);
        if (!primary) return std::optional<Monitor>();
        return std::optional<Monitor>(monitor_of(primary));
      });
}

Task<Status> App::set_webview_cookie(const Window& through, Cookie cookie) const {
  // Not a coroutine itself: what the job needs is copied before this returns,
  // so the task may outlive the caller's window handle.
  std::shared_ptr<WindowCore> core = AppCore::core_of(through);
  auto shared_cookie = std::make_shared<Cookie>(std::move(cookie));
  std::function<void(MainThreadReply<void>)> add = [core,
                                                    shared_cookie](MainThreadReply<void> reply) {
    Result<WindowCore*> live = AppCore::live(core);
    if (!live) {
      reply(fail(live.error()));
      return;
    }
    std::weak_ptr<AppCore> app = (*live)->app;
    auto view = GRef<WebKitWebView>::retain((*live)->web_view);
    Status started = start_add_cookie(
        view.get(), *shared_cookie, [reply, app, view, shared_cookie](Status status) {
          if (!status) {
            reply(std::move(status));
            return;
          }
          // Kept for the navigations of windows that keep the program's
          // cookies; checked for later only when the store shows it now.
          // The store's own answer (success) goes back once the cookie is kept:
          // a fresh success built here trips g++ 12's -Wmaybe-uninitialized at -O3.
          start_find_cookie(view.get(), *shared_cookie,
                            [reply, app, shared_cookie, added = std::move(status)](bool found) {
                              if (std::shared_ptr<AppCore> core = app.lock()) {
                                core->keep_program_cookie(*shared_cookie, found);
                              }
                              reply(added);
                            });
        });
    if (!started) reply(std::move(started));
  };
  // The store answers through another process; a stuck one must not hold
  // the task for ever.
  return await_main_thread_reply<void>(std::move(add), kCookieStoreLimit);
}

}  // namespace velto::platform
