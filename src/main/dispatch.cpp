// Command dispatch and installation info.
#include "src/main/dispatch.h"

#include <nlohmann/json.hpp>

#include "platform/base/env.h"
#include "platform/runtime/task.h"
#include "src/installation/bundle.h"
#include "src/installation/installer.h"
#include "src/main/config.h"
#include "src/names.h"
#include "src/presentation/launch.h"
#include "src/presentation/presenter_request.h"

namespace velto::app {
namespace {

void answer_installation_info(platform::Invoke& invoke) {
  auto caller = invoke.caller_window();
  if (!caller) return invoke.reject(caller.error());
  if (caller->label() != kHomeLabel) return invoke.reject(kInstallationRefusal);
  auto info =
      current_installation_info(platform::version_text(invoke.app().context().product.version));
  invoke.resolve_json_text(installation_info_json(info));
}

}  // namespace

std::string installation_info_json(const InstallationInfo& info) {
  // Written by hand: the order of the members is part of the answer.
  return std::string("{\"needsInstall\":") + (info.needs_install ? "true" : "false") +
         ",\"installed\":" + (info.installed ? "true" : "false") +
         ",\"version\":" + nlohmann::json(info.version).dump() + "}";
}

InstallationInfo current_installation_info(const std::string& version) {
  InstallationInfo info;
  info.version = version;
  auto bundle = platform::env_var(installation::kBundleDirVariable);
  if (!bundle || !installation::is_bundle_dir(*bundle)) return info;
  std::optional<std::filesystem::path> installation;
  if (auto dir = installation::installation_dir()) installation = *dir;
  info.installed = installation::same_installation(*bundle, installation);
  info.needs_install = !info.installed;
  return info;
}

bool handle_invoke(platform::Invoke& invoke) {
  const std::string& command = invoke.command();
  if (command == "install_application") {
    platform::spawn_task(installation::install_application(std::move(invoke)));
  } else if (command == "open_presentation") {
    platform::spawn_task(presentation::open_presentation(std::move(invoke)));
  } else if (command == "presenter_request") {
    // Taken here, on the main thread, so that a page's messages keep their
    // order; the request starts its own task where it needs one.
    presentation::presenter_request(std::move(invoke));
  } else if (command == "installation_info") {
    answer_installation_info(invoke);
  } else {
    return false;
  }
  return true;
}

}  // namespace velto::app
