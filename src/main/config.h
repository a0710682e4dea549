// The compiled-in application configuration: the "home" window, the
// content-security policy, the plugin settings, the default window icon and
// the command permissions.
#pragma once

#include <memory>

#include "platform/base/result.h"
#include "platform/shell/context.h"
#include "src/names.h"
#include "src/presentation/home_status.h"
#include "velto_version.h"

namespace velto::app {

inline constexpr const char* kProductName = "Velto Presenter";
inline constexpr const char* kDeepLinkScheme = "velto-present";

// The home page's files as the build embedded them.
platform::AssetTable embedded_asset_table();

// The whole configuration. `home_status` holds the launch error that the
// "home" page shows again whenever it loads (the object the launches report
// to). Fails only on a fault in the compiled-in data (the version, the
// icon), which start-up reports with its own line and exit code.
[[nodiscard]] Result<platform::ApplicationContext> build_generated_context(
    platform::AssetTable assets, std::shared_ptr<presentation::HomeStatus> home_status);

// The access-control tables: the program's own manifest and the static grant
// of the three launcher commands to "home".
platform::AccessTables access_tables();

// "0.1.5" -> {0, 1, 5}; "bad version" for anything else.
[[nodiscard]] Result<platform::SemanticVersion> parse_version(std::string_view text);

}  // namespace velto::app
