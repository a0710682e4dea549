// The program's command handler: the four page commands by name, with
// "installation_info" answered at once.
#pragma once

#include <string>

#include "platform/shell/app.h"

namespace velto::app {

struct InstallationInfo {
  bool needs_install = false;
  bool installed = false;
  std::string version;
};

// Compact JSON with the members in the fixed order "needsInstall",
// "installed", "version".
std::string installation_info_json(const InstallationInfo& info);

// The flags for the copy that runs now (environment and disk read afresh).
InstallationInfo current_installation_info(const std::string& version);

// True when the invoke was one of the four commands and has been (or will
// be) answered; false leaves it to the shell.
bool handle_invoke(platform::Invoke& invoke);

}  // namespace velto::app
