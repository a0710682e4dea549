// The compiled-in application configuration.
#include "src/main/config.h"

#include <charconv>
#include <string>

#include "home_assets.h"
#include "icon_assets.h"
#include "platform/base/panic.h"
#include "platform/shell/asset_protocol.h"
#include "src/presentation/windows.h"

namespace velto::app {
namespace {

constexpr const char* kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; connect-src 'self' ipc:";

// The program's four commands and who may call them without a run-time grant.
constexpr const char* kCommands[] = {"install_application", "installation_info",
                                     "open_presentation", "presenter_request"};
constexpr const char* kHomeGrants[] = {"allow-install-application", "allow-installation-info",
                                       "allow-open-presentation"};

std::string permission_name(const char* prefix, std::string_view command) {
  std::string name = prefix;
  for (char c : command) name.push_back(c == '_' ? '-' : c);
  return name;
}

}  // namespace

Result<platform::SemanticVersion> parse_version(std::string_view text) {
  platform::SemanticVersion version;
  std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
  const char* cursor = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    auto [next, error] = std::from_chars(cursor, end, *parts[i]);
    if (error != std::errc() || (i < 2 && (next == end || *next != '.'))) {
      return fail("bad version");
    }
    cursor = i < 2 ? next + 1 : next;
  }
  if (cursor != end) return fail("bad version");
  return version;
}

platform::AccessTables access_tables() {
  platform::AccessTables tables;
  platform::PermissionManifest manifest;
  for (const char* command : kCommands) {
    platform::PermissionEntry allow;
    allow.identifier = permission_name("allow-", command);
    allow.commands_allow = {command};
    manifest.permissions[allow.identifier] = allow;
    platform::PermissionEntry deny;
    deny.identifier = permission_name("deny-", command);
    deny.commands_deny = {command};
    manifest.permissions[deny.identifier] = deny;
  }
  // The static capability: the "home" window's own (local) pages may call
  // the three launcher commands; presenter_request is only ever granted at
  // run time, to the presentation windows.
  for (const char* permission : kHomeGrants) {
    auto granted = manifest.permissions.find(permission);
    if (granted == manifest.permissions.end()) platform::panic("home grant without permission");
    for (const auto& command : granted->second.commands_allow) {
      platform::CommandGrant grant;
      grant.context.local = true;
      grant.windows = {kHomeLabel};
      tables.allowed_commands[command].push_back(grant);
    }
  }
  tables.manifests[std::string(platform::kAppManifestKey)] = std::move(manifest);
  return tables;
}

platform::AssetTable embedded_asset_table() {
  platform::AssetTable table;
  for (const auto& asset : assets::kHomeAssets) {
    table.files[std::string(asset.path)] = {std::string(asset.mime_type), asset.brotli};
  }
  table.common_hash_sources = {std::string(assets::kHomeScriptHashSource)};
  table.page_hash_sources["/index.html"] = {};
  return table;
}

Result<platform::ApplicationContext> build_generated_context(
    platform::AssetTable assets, std::shared_ptr<presentation::HomeStatus> home_status) {
  platform::ApplicationContext context;
  context.product.name = kProductName;
  context.product.version = VELTO_TRY(parse_version(kVersion));
  context.product.authors = "";
  context.product.description = "Velto's native presentation companion";
  context.product.short_name = "velto-presenter";

  auto& config = context.config;
  config.identifier = kAppIdentifier;
  config.product_name = kProductName;
  config.version = kVersion;
  platform::WindowDescription home;
  home.label = kHomeLabel;
  home.url = std::string(platform::kAssetOrigin) + "/index.html";
  home.navigation = platform::NavigationPolicy::kAppPages;
  home.title = kProductName;
  home.width = 560;
  home.height = 380;
  home.min_width = 440;
  home.min_height = 300;
  home.visible = false;
  // The program's own page comes back after a crash like any browser tab.
  home.on_web_process_end = presentation::home_web_process_end_handler();
  // A launch error that came before the page could show it is shown once
  // the page has loaded, also when it loads again after its process ended.
  home.on_page_load = presentation::home_page_load_handler(std::move(home_status));
  config.windows = {home};
  config.content_security_policy = std::string(kPolicy) + " " + std::string(platform::kIpcOrigin);
  config.global_script_api = true;
  config.plugin_settings = nlohmann::json::object();
  config.plugin_settings["deep-link"]["desktop"]["schemes"] =
      nlohmann::json::array({kDeepLinkScheme});

  if (icons::k32x32Rgba.size() != 32 * 32 * 4) return fail("default window icon is not 32x32 RGBA");
  context.default_window_icon_rgba = icons::k32x32Rgba;
  context.default_window_icon_size = 32;
  context.assets = std::move(assets);
  context.access = access_tables();
  return context;
}

}  // namespace velto::app
