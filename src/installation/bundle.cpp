// Bundle checks and the installation folder.
#include "src/installation/bundle.h"

#include "platform/base/env.h"
#include "platform/base/files.h"
#include "platform/base/paths.h"
#include "src/installation/bundle_marker.h"

namespace velto::installation {
namespace {

bool is_regular_file_following_links(const std::filesystem::path& path) {
  auto metadata = platform::file_metadata(path);
  return metadata && metadata->kind == platform::EntryKind::kRegularFile;
}

}  // namespace

bool is_bundle_dir(const std::filesystem::path& folder) {
  // Only a regular file within the bound is read; anything else (a pipe, a
  // device, a huge file) is an unreadable marker.
  auto marker =
      platform::read_file(platform::path_join(folder, kBundleMarkerFile), kBundleMarkerMaxBytes);
  if (!marker) return false;
  auto bundle = read_bundle_marker(*marker);
  if (!bundle || bundle->identifier != kAppIdentifier) return false;
  for (const char* entry : {kBundleLauncher, "runtime/AppRun", "runtime/usr/bin/velto-presenter"}) {
    if (!is_regular_file_following_links(platform::path_join(folder, entry))) return false;
  }
  return true;
}

Result<std::filesystem::path> installation_dir() {
  auto data = platform::user_data_dir();
  if (!data) return fail(platform::kUnknownPath);
  return platform::path_join(*data, kInstallationSubdir);
}

bool same_installation(const std::filesystem::path& bundle,
                       const std::optional<std::filesystem::path>& installation) {
  auto resolved_bundle = platform::canonicalize_path(bundle);
  std::optional<std::filesystem::path> resolved_installation;
  if (installation) {
    if (auto resolved = platform::canonicalize_path(*installation))
      resolved_installation = *resolved;
  }
  if (resolved_bundle.has_value() != resolved_installation.has_value()) return false;
  if (!resolved_bundle) return true;
  return platform::compare_path_components(*resolved_bundle, *resolved_installation);
}

std::optional<std::filesystem::path> running_bundle_dir() {
  auto value = platform::env_var(kBundleDirVariable);
  if (!value || !is_bundle_dir(*value)) return std::nullopt;
  return std::filesystem::path(*value);
}

}  // namespace velto::installation
