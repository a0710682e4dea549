// Finding and loading the application library (see src/ui_interface/ui_entry.h).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "src/ui_interface/ui_entry.h"

namespace velto::start {

using ui_interface::UiEntry;

// The places the library is looked for, for an executable at `executable`
// (its real path), in order.
std::vector<std::filesystem::path> ui_library_candidates(const std::filesystem::path& executable);

// Loads the first library found for the running executable (its path read
// from /proc/self/exe), checks its stamp and gives its entry. The library
// stays loaded for the life of the process.
[[nodiscard]] Result<UiEntry*> load_ui_library();

// The same for an explicit list of candidates.
[[nodiscard]] Result<UiEntry*> load_ui_library(
    const std::vector<std::filesystem::path>& candidates);

}  // namespace velto::start
