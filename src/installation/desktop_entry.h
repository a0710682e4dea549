// Reading desktop entries and the places they come from: the companion's
// entry names, the Exec quoting, key lookup, the own-entry and launcher
// tests, XDG_DATA_DIRS and PATH. Both the registration and the hiding of
// older launchers take them from here.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"

namespace velto::installation {

inline constexpr std::string_view kDesktopEntryName = "Velto Presenter.desktop";
inline constexpr std::string_view kAppName = "Velto Presenter";
inline constexpr std::string_view kSchemeMimeType = "x-scheme-handler/velto-present";
inline constexpr std::string_view kDesktopGroup = "[Desktop Entry]";

// Desktop entries are a few KiB: a larger file (or anything but a regular
// file) is read as unreadable, never read whole.
inline constexpr std::size_t kDesktopEntryMaxBytes = 64 * 1024;

// The launcher path as the Exec key wants it (between "Exec=" and " %u"):
// unchanged when it is made of letters, digits and "-./_", else quoted and
// escaped by the Desktop Entry Specification's rules.
std::string quote_exec_path(const std::filesystem::path& path);

// The value of `key` in the "Desktop Entry" group of a desktop entry's text:
// the first matching line wins, the value is trimmed and not unescaped.
std::optional<std::string> desktop_entry_value(std::string_view text, std::string_view key);

// An entry is the companion's own when it is named "Velto Presenter" and
// handles the velto-present scheme.
bool is_own_desktop_entry(std::string_view text);

// Whether the entry's Exec runs `launcher` with a single URL ("... %u"): by its
// quoted path, or as "velto-presenter" found through PATH.
bool exec_runs_launcher(std::string_view text, const std::filesystem::path& launcher);

// The absolute folders of XDG_DATA_DIRS in order ("/usr/local/share:/usr/share"
// when it is unset or empty).
std::vector<std::filesystem::path> system_data_dirs();

// The first executable regular file `name` in the folders of `path_value`, as a
// POSIX shell would find it (an empty piece means the current folder).
std::optional<std::filesystem::path> find_in_path(std::string_view name,
                                                  std::string_view path_value);

// A desktop entry's whole text; an error for a missing or unreadable file, a
// file that is not regular (a pipe, a device, a folder), one larger than
// kDesktopEntryMaxBytes, or one that is not UTF-8.
[[nodiscard]] Result<std::string> read_text_file(const std::filesystem::path& file);

}  // namespace velto::installation
