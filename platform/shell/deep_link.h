// The URL-scheme link plugin ("deep-link"): the link this start was given,
// links of later starts, and the event "deep-link://new-url" that announces
// them as a JSON array of URL texts.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell/app.h"

namespace velto::platform {

inline constexpr const char* kDeepLinkPluginName = "deep-link";
inline constexpr const char* kDeepLinkEvent = "deep-link://new-url";

// The plugin: its schemes come from the configuration's plugin settings
// ("deep-link" -> "desktop" -> "schemes", an array of strings). At initialize
// the start's own link becomes the current link and is announced.
Plugin deep_link_plugin();

// The current links (URL texts) of this application, or nothing when there
// is none or the plugin is not running for it.
std::optional<std::vector<std::string>> current_deep_links(const App& app);

// Applies the plugin's rule to a later start's arguments (program first):
// a link found becomes the current link and is announced with the event.
void forward_cli_deep_links(const App& app, const std::vector<std::string>& args);

// ---- the rule underneath -----------------------------------------------------

// The configured schemes (non-string entries are skipped).
std::vector<std::string> deep_link_schemes(const nlohmann::json& plugin_settings);

// The URL text of the link in `args`: exactly one argument after the program,
// parsing as a URL whose scheme is one of `schemes` (in any case).
std::optional<std::string> find_deep_link(const std::vector<std::string>& args,
                                          const std::vector<std::string>& schemes);

}  // namespace velto::platform
