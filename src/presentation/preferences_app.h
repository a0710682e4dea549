// The application's saved display choice: "displays.json" in the shell's
// configuration folder, for the open presentation's displays.
#pragma once

#include "platform/base/result.h"
#include "platform/shell/app.h"
#include "src/presentation/preferences.h"
#include "src/presentation/records.h"

namespace velto::presentation {

// Saves the open presentation's slide and notes display ids. Fails with the
// state's text, the shell's text for a missing configuration folder, or the
// OS text.
[[nodiscard]] Status save_display_preferences(const platform::App& app);

// The saved choice of the application; never fails.
DisplayPreferences read_display_preferences(const platform::App& app);

}  // namespace velto::presentation
