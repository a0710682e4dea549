// Hiding older launchers: desktop entries of the companion under other file
// names are replaced (in the user's folder) or masked (system folders) by a
// short hidden entry, so only "Velto Presenter.desktop" stays visible.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/base/result.h"

namespace velto::installation {

// The hidden entry that takes an older entry's file name. It has no MimeType,
// so it never counts as the companion's own entry again.
inline constexpr std::string_view kShadowEntry =
    "[Desktop Entry]\nType=Application\nName=Velto Presenter\nHidden=true\n";

// Prefix of the temporary file a shadow is written to before it is renamed
// into place; the rest is a random UUID, so the name has no extension.
inline constexpr std::string_view kShadowTempPrefix = ".presenter-entry-";

// Walks the "applications" folders of `data_dir` (the user data folder) and of
// every system data folder, and shadows each own entry other than "Velto
// Presenter.desktop" in `data_dir`/applications.
[[nodiscard]] Status hide_older_launchers(const std::filesystem::path& data_dir);

}  // namespace velto::installation
