// The entry of "velto-presenter": decides which copy of the program this is
// and whether it already runs, before any window-system library is loaded.
// A later start of a running copy hands its arguments over the session bus
// and ends; it never initialises GTK, creates no web context and needs no
// display. Only the running copy loads the application library, which then
// takes over the single-instance name claimed here (so no later start can
// slip in between) and runs the program in this same process.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/shell/single_instance.h"
#include "src/start/standard_streams.h"
#include "src/start/startup.h"
#include "src/start/ui_library.h"
#include "src/ui_interface/ui_entry.h"

namespace {

// Before anything else, library constructors included: entries of an
// executable's pre-initialisation array run ahead of every shared library's
// initialisers.
[[gnu::used, gnu::section(".preinit_array")]] void (*const kOpenStreams)() = [] {
  velto::start::open_missing_standard_streams();
};

constexpr int kStartFailed = 101;

// A bus address that every D-Bus client refuses at once ("unknown transport").
constexpr const char* kNoBus = "disabled:";

}  // namespace

int main(int argc, char** argv) {
  namespace platform = velto::platform;
  velto::start::open_missing_standard_streams();  // a no-op after the array's run

  const std::string identifier = velto::start::instance_identifier();
  const std::vector<std::string> args(argv, argv + argc);
  platform::SingleInstanceStart instance =
      platform::start_single_instance(identifier, args, platform::launch_working_folder(), {});
  if (instance.role == platform::SingleInstanceRole::kHandedOver) {
    // The running copy has the arguments.
    std::fflush(stdout);
    std::fflush(stderr);
    return 0;
  }

  if (instance.bus_unresponsive) {
    // A bus that takes connections and never answers would hang GTK and
    // WebKit too (they ask it for portals and settings without a time
    // limit): this process and its children run as with no bus at all.
    setenv("DBUS_SESSION_BUS_ADDRESS", kNoBus, 1);
  }

  auto entry = velto::start::load_ui_library();
  if (!entry) {
    std::fprintf(stderr, "Could not start Velto Presenter: %s\n", entry.error().c_str());
    return kStartFailed;
  }
  velto::ui_interface::UiStart start;
  start.service = &instance.service;
  if (instance.bus_unresponsive && !instance.bus_address.empty()) {
    start.session_bus_address = instance.bus_address.c_str();
  }
  return (**entry)(&start);
}
