// The compiled-in configuration the shell is built from: windows made at
// start, the asset protocol's files and content-security policy, plugin
// settings, the default window icon and the access-control tables, and the
// description every window is built from. Plain data; no GTK here.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto::platform {

// ---- access control ----------------------------------------------------

// A permission of a manifest: the commands it allows and denies.
struct PermissionEntry {
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> commands_allow;
  std::vector<std::string> commands_deny;
};

struct PermissionGroup {
  std::string identifier;  // "default" for a manifest's default group
  std::string description;
  std::vector<std::string> permissions;  // references ("allow-x", "core:path:default")
};

struct PermissionManifest {
  std::optional<PermissionGroup> default_group;
  std::map<std::string, PermissionEntry> permissions;
  std::map<std::string, PermissionGroup> groups;
};

// Where a granted page may come from.
struct GrantContext {
  // Local: only the program's own pages served by the asset protocol.
  // Remote: only pages whose URL matches `url_pattern` (see acl.h).
  bool local = true;
  std::string url_pattern;
};

struct CommandGrant {
  GrantContext context;
  std::vector<std::string> windows;   // glob patterns of window labels
  std::vector<std::string> webviews;  // glob patterns of web view labels
};

struct AccessTables {
  std::map<std::string, PermissionManifest> manifests;
  // Command key -> grants. Keys: the bare name of a program command
  // ("open_presentation"), or "plugin:<family>|<command>" for the shell's own.
  std::map<std::string, std::vector<CommandGrant>> allowed_commands;
  std::map<std::string, std::vector<CommandGrant>> denied_commands;
};

// A capability added at run time: its permissions are resolved through the
// manifests into command grants for its windows and contexts.
struct Capability {
  std::string identifier;
  std::string description;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  bool local = true;                     // the windows' local pages included
  std::vector<std::string> remote_urls;  // remote URL patterns
  std::vector<std::string> permissions;  // permission identifiers of the app's manifest
};

// The key of the program's own manifest.
inline constexpr std::string_view kAppManifestKey = "__app-acl__";

// ---- assets --------------------------------------------------------------

struct Asset {
  std::string mime_type;
  std::string_view brotli;  // the file's bytes, Brotli-compressed (static storage)
};

struct AssetTable {
  std::map<std::string, Asset> files;  // "/index.html" -> asset
  // Script hash-sources for every HTML page ("'sha256-…'").
  std::vector<std::string> common_hash_sources;
  // Script hash-sources per page path.
  std::map<std::string, std::vector<std::string>> page_hash_sources;
};

// ---- the configuration ---------------------------------------------------

struct SemanticVersion {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release;
  std::string build;
};

// "major.minor.patch[-pre][+build]".
std::string version_text(const SemanticVersion& version);

struct ProductInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string short_name;
};

// ---- windows -------------------------------------------------------------

class Window;

enum class PageLoadEvent { kStarted, kFinished };

using PageLoadHandler =
    std::function<void(const Window& window, const std::string& url, PageLoadEvent event)>;

// Why the process that ran a window's page ended: it crashed (or was killed
// by a signal, the out-of-memory killer's included), the web engine stopped
// it for using too much memory, or the engine's API was asked to stop it.
enum class WebProcessEnd { kCrashed, kExceededMemoryLimit, kTerminatedByApi };

// Called on the main thread when the process of the window's page has ended;
// the window then shows no page until it loads one again (Window::reload).
using WebProcessEndHandler = std::function<void(const Window& window, WebProcessEnd reason)>;

struct Rgba {
  double red = 0, green = 0, blue = 0, alpha = 1;
};

// Where a window's web view may go. Every navigation of the top frame or of a
// sub-frame (a link, a location change, a form, a dropped link, a redirect)
// is checked against it; a window never opens another window.
enum class NavigationPolicy {
  // Taken from the first page: kAppPages for a page of the asset protocol,
  // kWebPages for an http(s) page.
  kFromUrl,
  // Only the program's own pages (the asset protocol's scheme).
  kAppPages,
  // Only http and https pages (plus the empty "about:blank" and
  // "about:srcdoc" documents of frames); never the program's own pages,
  // local files or any other scheme.
  kWebPages,
};

// A script that runs at the start of every page loaded in a window's top
// frame (never in sub-frames) in a script world of its own, named `world`:
// the world shares the page's document but none of its script objects, so
// the page's scripts can neither reach what the script defines nor replace
// the built-ins it uses. Window::eval_script_in_world runs more code there.
struct WorldScript {
  std::string world;
  std::string source;
};

// A web view window: the configured windows (made by the shell at start) and
// the ones built at run time alike.
struct WindowDescription {
  std::string label;
  // The first page: a page of the asset protocol ("velto-app://localhost/index.html"),
  // an http(s) address, or "about:blank" for a window that loads nothing.
  std::string url;
  std::string title;
  int width = 800;  // inner size, logical pixels
  int height = 600;
  std::optional<int> min_width;
  std::optional<int> min_height;
  bool visible = true;
  bool decorations = true;
  std::optional<Rgba> background;  // window and web view
  // Runs at the start of every page loaded in the top frame, before the
  // page's own scripts; never in sub-frames.
  std::optional<std::string> initialization_script;
  // Run likewise, each in its named script world (see WorldScript).
  std::vector<WorldScript> world_scripts;
  PageLoadHandler on_page_load;
  NavigationPolicy navigation = NavigationPolicy::kFromUrl;
  // Without one, a window whose page process ended stays without a page
  // until it is shown again (Window::show loads it then).
  WebProcessEndHandler on_web_process_end;
  // Each navigation of the view waits until the cookies the program has put
  // into the store (App::set_webview_cookie) are there again. The store lives
  // in WebKit's network process, and one that replaces a process that died
  // starts without them: a signed-in page would load signed out.
  bool keep_program_cookies = false;
};

struct Configuration {
  std::string identifier;
  std::string product_name;
  std::string version;
  std::vector<WindowDescription> windows;  // made at start, in order
  std::string content_security_policy;
  bool global_script_api = true;
  nlohmann::json plugin_settings = nlohmann::json::object();
};

struct ApplicationContext {
  ProductInfo product;
  Configuration config;
  std::string_view default_window_icon_rgba;  // 32 x 32, RGBA, rows from the top
  int default_window_icon_size = 32;
  AssetTable assets;
  AccessTables access;
};

}  // namespace velto::platform
