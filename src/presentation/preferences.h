// The saved display choice, "displays.json" in the application's
// configuration folder: which displays the slides and the notes were last
// shown on, so the next presentation opens there without asking. These forms
// take the folder; preferences_app.h reads and writes the application's own.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/base/result.h"
#include "src/presentation/records.h"

namespace velto::presentation {

inline constexpr const char* kDisplayPreferencesFile = "displays.json";
// The file holds two display ids: a larger file is unusable, never read whole.
inline constexpr std::size_t kDisplayPreferencesMaxBytes = 64 * 1024;

// The file's text: compact, "display" then "notesDisplay", a missing id as
// null, no line break at the end.
std::string display_preferences_text(const std::optional<std::string>& slide_display,
                                     const std::optional<std::string>& notes_display);

// Writes the file into `folder` (created when missing). The text goes to a
// temporary file beside it that is then renamed over "displays.json", so a
// reader never sees a cut-short or mixed file. Fails with the OS text.
[[nodiscard]] Status write_display_preferences(const std::filesystem::path& folder,
                                               const std::optional<std::string>& slide_display,
                                               const std::optional<std::string>& notes_display);

// The saved choice in `folder`; both ids none when the file is missing,
// unreadable (also a pipe, a device or a file past the bound) or unusable in
// any way.
DisplayPreferences load_display_preferences(const std::filesystem::path& folder);

}  // namespace velto::presentation
