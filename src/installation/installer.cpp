// The page command `install_application`.
#include "src/installation/installer.h"

namespace velto::installation {

platform::Task<void> install_application(platform::Invoke invoke) {
  auto caller = invoke.caller_window();
  if (!caller) co_return invoke.reject(caller.error());
  if (caller->label() != "home") co_return invoke.reject("Use the desktop app to manage installation");
  invoke.reject("Installation is not available in this version yet");
}

}  // namespace velto::installation
