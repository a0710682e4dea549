// Path helpers shared by start-up, the installation checks and the settings
// file: canonical forms, component-wise comparison, the XDG folders.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/base/result.h"

namespace velto::platform {

// The text of a failure to work out a folder because no home folder (or data
// folder) is known.
inline constexpr const char* kUnknownPath = "unknown path";

// The absolute path with every symbolic link, "." and ".." resolved; an error
// text (the OS message) when the path does not exist or cannot be resolved.
[[nodiscard]] Result<std::filesystem::path> canonicalize_path(const std::filesystem::path& path);

// `relative` appended to `base`, with "/" inserted when missing.
std::filesystem::path path_join(const std::filesystem::path& base,
                                const std::filesystem::path& relative);

// True when both paths have the same components ("a//b/" equals "a/b").
bool compare_path_components(const std::filesystem::path& a, const std::filesystem::path& b);

// The user data folder: XDG_DATA_HOME when set, not empty and absolute; else
// HOME (or the password database's home when HOME is unset or empty) joined
// with ".local/share"; else nothing.
std::optional<std::filesystem::path> user_data_dir();

// The user configuration folder: XDG_CONFIG_HOME when set, not empty and
// absolute; else the home folder (as above) joined with ".config"; else nothing.
std::optional<std::filesystem::path> user_config_dir();

// The home folder: HOME when set and not empty, else the password database's
// entry for the real user id when not empty.
std::optional<std::filesystem::path> home_dir();

}  // namespace velto::platform
