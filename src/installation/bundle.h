// The bundle the program may run from, and the installation folder: is a
// folder a bundle of this application, where is the installed copy, and is
// the running bundle that installed copy.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/base/result.h"
#include "src/names.h"

namespace velto::installation {

inline constexpr const char* kBundleDirVariable = "VELTO_PRESENTER_BUNDLE_DIR";
inline constexpr const char* kBundleMarkerFile = ".velto-presenter-bundle.json";
inline constexpr const char* kBundleLauncher = "Velto-Presenter";
inline constexpr const char* kInstallationSubdir = "velto/presenter";
// The marker is a few bytes: a larger file is unreadable, never read whole.
inline constexpr std::size_t kBundleMarkerMaxBytes = 64 * 1024;

// True only for a complete bundle of this application: a marker naming
// "app.velto.presenter" and the launcher, "runtime/AppRun" and
// "runtime/usr/bin/velto-presenter" as regular files (links followed).
// Never fails; reads the disk afresh at every call.
bool is_bundle_dir(const std::filesystem::path& folder);

// The installation folder inside the user data folder, or "unknown path".
[[nodiscard]] Result<std::filesystem::path> installation_dir();

// Whether the two folders are the same: both resolve and are equal
// component by component, or neither resolves.
bool same_installation(const std::filesystem::path& bundle,
                       const std::optional<std::filesystem::path>& installation);

// The bundle named by VELTO_PRESENTER_BUNDLE_DIR when it is one, else nothing.
std::optional<std::filesystem::path> running_bundle_dir();

}  // namespace velto::installation
