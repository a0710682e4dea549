// The boundary between the program's start-up part (the executable
// "velto-presenter", which needs GLib/GIO alone) and the application
// library it loads once it knows that it is the running copy. Both sides
// include it from here and it includes neither of them, so the two parts
// meet at this one header and depend on each other nowhere else. Both are
// built together from one source tree; the stamp keeps a library of another
// build from being used.
#pragma once

#include <memory>

#include "velto_version.h"

namespace velto::platform {
class SingleInstanceService;
}

namespace velto::ui_interface {

// The library's file name, and where it is looked for, in this order:
// next to the executable (the build tree), then in "../lib/velto-presenter"
// beside the executable's folder (a bundle's runtime/usr, an installation
// prefix).
inline constexpr const char* kUiLibraryName = "libvelto-presenter-ui.so";
inline constexpr const char* kUiLibraryFolder = "../lib/velto-presenter";

// Exported by the library: its stamp (a NUL-terminated text) and its entry.
inline constexpr const char* kUiStampSymbol = "velto_presenter_ui_stamp";
inline constexpr const char* kUiEntrySymbol = "velto_presenter_ui_main";

// Raised whenever UiStart or the entry's meaning changes.
#define VELTO_UI_INTERFACE "2"
// The stamp both sides must share: the interface and the program's version.
// A macro, so that the library can spell its exported stamp as an array.
#define VELTO_UI_STAMP VELTO_UI_INTERFACE "/" VELTO_VERSION_TEXT
inline constexpr const char* kUiStamp = VELTO_UI_STAMP;

// What the start-up part hands to the library.
struct UiStart {
  // The single-instance name claimed by the start-up part; the library takes
  // it over (moves out of it). Null, or holding null, when the program runs
  // without the service.
  std::shared_ptr<platform::SingleInstanceService>* service = nullptr;
  // When the start-up part found the session bus unresponsive and cut the
  // process off from it (DBUS_SESSION_BUS_ADDRESS then names no bus): the
  // address it had tried, so that a later question with its own time limit
  // can still reach the real bus. Null otherwise.
  const char* session_bus_address = nullptr;
};

// The entry: runs the application on the calling (main) thread and does not
// return while it runs; a returned value is the process's exit code.
using UiEntry = int(const UiStart* start);

}  // namespace velto::ui_interface
