// Saving and reading the display choice in the application's folder.
#include "src/presentation/preferences_app.h"

#include "src/presentation/state_app.h"

namespace velto::presentation {

Status save_display_preferences(const platform::App& app) {
  auto open = VELTO_TRY(current_presentation(app));
  auto folder = VELTO_TRY(app.config_folder());
  return write_display_preferences(folder, open.slide_display, open.notes_display);
}

DisplayPreferences read_display_preferences(const platform::App& app) {
  auto folder = app.config_folder();
  if (!folder) return DisplayPreferences{};
  return load_display_preferences(*folder);
}

}  // namespace velto::presentation
