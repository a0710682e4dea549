// Names of the shell that its callers spell too: the scheme and origin of the
// local pages. One spelling: the scheme is the origin's text before its ':'.
#pragma once

#include <string_view>

namespace velto::platform {

// Local pages live at velto-app://localhost/<asset>.
inline constexpr std::string_view kAssetOrigin = "velto-app://localhost";
inline constexpr std::string_view kAssetScheme = kAssetOrigin.substr(0, kAssetOrigin.find(':'));

static_assert(kAssetScheme == "velto-app");

}  // namespace velto::platform
