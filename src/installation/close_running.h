// Ending a running installed copy before the freshly installed one starts: the
// owner of the installed copy's single-instance name is asked to terminate,
// and waited for a bounded time.
#pragma once

#include <chrono>

#include "platform/base/result.h"
#include "platform/shell/bus_client.h"

namespace velto::installation {

inline constexpr const char* kCloseBeforeInstalling =
    "Close the running Velto Presenter before installing";
inline constexpr const char* kCouldNotRestart = "Could not restart Velto Presenter: ";
inline constexpr const char* kCouldNotClose =
    "Installed, but could not close the running Velto Presenter";
inline constexpr const char* kCloseAndRetry =
    "Installed. Close the running Velto Presenter, then try again.";

// How long the end of the signalled process is awaited: `checks` looks at
// it, `pause` apart (about 10 seconds in all).
struct CloseWait {
  int checks = 200;
  std::chrono::milliseconds pause{50};
};

// The bus name that the installed copy owns while it runs.
std::string installed_instance_bus_name();

// Sends SIGTERM to the process that owns the installed copy's bus name, when
// that process runs this program's executable and is not the caller, and
// waits for it to end. Nothing owning the name is success. Blocks the calling
// thread for the bus question and the wait.
[[nodiscard]] Status close_running_instance(platform::BusClient& bus, const CloseWait& wait = {});

// The same on the user's session bus.
[[nodiscard]] Status close_running_instance();

}  // namespace velto::installation
