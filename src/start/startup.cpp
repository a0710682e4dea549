// Start-up's data folder and single-instance name.
#include "src/start/startup.h"

#include "platform/base/env.h"
#include "platform/base/paths.h"
#include "src/installation/bundle.h"
#include "src/names.h"

namespace velto::start {

std::optional<std::filesystem::path> startup_data_folder() {
  if (auto value = platform::env_var("XDG_DATA_HOME");
      value && !value->empty() && (*value)[0] == '/') {
    return std::filesystem::path(*value);
  }
  if (auto home = platform::env_var("HOME")) return platform::path_join(*home, ".local/share");
  return std::nullopt;
}

std::string instance_identifier() {
  auto bundle = installation::running_bundle_dir();
  if (!bundle) return kAppIdentifier;
  std::optional<std::filesystem::path> installation;
  if (auto data = startup_data_folder()) {
    installation = platform::path_join(*data, installation::kInstallationSubdir);
  }
  if (installation::same_installation(*bundle, installation)) return kAppIdentifier;
  return std::string(kAppIdentifier) + kDownloadedInstanceSuffix;
}

}  // namespace velto::start
