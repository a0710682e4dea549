// Desktop integration for the current user: the desktop entry "Velto
// Presenter.desktop", the application icon and the velto-present URL-scheme
// handler.
#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>

#include "platform/base/result.h"

namespace velto::installation {

// The refusal of a launcher path that holds a control character other than
// tab, line feed and carriage return: no escape of a desktop entry carries
// it, and the desktop refuses an entry that holds it.
inline constexpr std::string_view kControlCharacterRefusal =
    "Cannot register the launcher: its path holds a control character that a desktop entry "
    "cannot carry";

// How long each desktop tool (xdg-mime, update-desktop-database) may run: one
// that has not finished by then is killed, and for xdg-mime that is a failed
// registration.
inline constexpr std::chrono::seconds kDesktopToolTimeLimit{10};

// Makes `launcher` the companion known to the desktop for this user: writes
// (or, when a system-wide entry already serves the launcher, withdraws) the
// user's desktop entry and icon, makes the entry the velto-present handler
// through xdg-mime, hides older launchers and refreshes the desktop-file cache.
// The same launcher gives the same files on every call. `tool_limit` is
// there for tests that meet a desktop tool that never ends.
[[nodiscard]] Status register_desktop_integration(
    const std::filesystem::path& launcher,
    std::chrono::milliseconds tool_limit = kDesktopToolTimeLimit);

}  // namespace velto::installation
