// The URL-scheme link plugin. One application runs per process, so the
// plugin's state is a process-wide record that holds the application it
// belongs to; every access goes through its mutex.
#include "platform/shell/deep_link.h"

#include <algorithm>
#include <mutex>
#include <string_view>

#include "platform/url/url.h"

namespace velto::platform {

namespace {

struct DeepLinkState {
  std::mutex mutex;
  // The application the plugin runs for. Holding it keeps its context at
  // its address, so comparing context addresses identifies it.
  std::optional<App> owner;
  std::optional<std::vector<std::string>> current;
};

DeepLinkState& state() {
  static DeepLinkState* instance = new DeepLinkState();  // used until the process ends
  return *instance;
}

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  });
  return lower;
}

// The one place that parses a link: its serialisation (scheme in lower case)
// and scheme, or nothing when it is not a URL.
struct ParsedLink {
  std::string href;
  std::string scheme;
};
std::optional<ParsedLink> parse_link(std::string_view text) {
  Result<Url> url = Url::parse(text);
  if (!url) return std::nullopt;
  return ParsedLink{std::string(url->href()), std::string(url->scheme())};
}

std::string links_payload(const std::vector<std::string>& links) {
  return nlohmann::json(links).dump();
}

// Records `link` as the current link of `app` and announces it; does nothing
// when the plugin is not running for `app`.
void announce(const App& app, const std::string& link) {
  std::vector<std::string> links{link};
  {
    DeepLinkState& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.owner || &s.owner->context() != &app.context()) return;
    s.current = links;
  }
  // Outside the lock: listeners may read the current links.
  app.emit_event(kDeepLinkEvent, links_payload(links));
}

}  // namespace

std::vector<std::string> deep_link_schemes(const nlohmann::json& plugin_settings) {
  std::vector<std::string> schemes;
  if (!plugin_settings.is_object()) return schemes;
  auto plugin = plugin_settings.find(kDeepLinkPluginName);
  if (plugin == plugin_settings.end() || !plugin->is_object()) return schemes;
  auto desktop = plugin->find("desktop");
  if (desktop == plugin->end() || !desktop->is_object()) return schemes;
  auto list = desktop->find("schemes");
  if (list == desktop->end() || !list->is_array()) return schemes;
  for (const nlohmann::json& scheme : *list) {
    if (scheme.is_string()) schemes.push_back(scheme.get<std::string>());
  }
  return schemes;
}

std::optional<std::string> find_deep_link(const std::vector<std::string>& args,
                                          const std::vector<std::string>& schemes) {
  if (args.size() != 2) return std::nullopt;
  std::optional<ParsedLink> link = parse_link(args[1]);
  if (!link) return std::nullopt;
  for (const std::string& scheme : schemes) {
    if (ascii_lower(scheme) == link->scheme) return link->href;
  }
  return std::nullopt;
}

Plugin deep_link_plugin() {
  Plugin plugin;
  plugin.name = kDeepLinkPluginName;
  plugin.initialize = [](App& app) -> Status {
    std::optional<std::string> link =
        find_deep_link(process_args(), deep_link_schemes(app.context().config.plugin_settings));
    {
      DeepLinkState& s = state();
      std::lock_guard lock(s.mutex);
      s.owner = app;
      s.current.reset();
    }
    // Nobody listens yet at this point; the setup hook reads the current
    // link instead.
    if (link) announce(app, *link);
    return {};
  };
  return plugin;
}

std::optional<std::vector<std::string>> current_deep_links(const App& app) {
  DeepLinkState& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.owner || &s.owner->context() != &app.context()) return std::nullopt;
  return s.current;
}

void forward_cli_deep_links(const App& app, const std::vector<std::string>& args) {
  std::optional<std::string> link =
      find_deep_link(args, deep_link_schemes(app.context().config.plugin_settings));
  if (link) announce(app, *link);
}

}  // namespace velto::platform
