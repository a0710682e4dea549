// Writing and reading "displays.json".
#include "src/presentation/preferences.h"

#include <nlohmann/json.hpp>

#include "platform/base/files.h"
#include "platform/base/paths.h"

namespace velto::presentation {

namespace {

// A JSON string as nlohmann writes it: quotation mark, reverse solidus and
// control characters escaped, every other character as itself in UTF-8. A
// byte that is not UTF-8 becomes U+FFFD rather than an exception.
void append_json_string(std::string& out, const std::string& text) {
  out += nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void append_optional_id(std::string& out, const std::optional<std::string>& id) {
  if (id) {
    append_json_string(out, *id);
  } else {
    out += "null";
  }
}

}  // namespace

std::string display_preferences_text(const std::optional<std::string>& slide_display,
                                     const std::optional<std::string>& notes_display) {
  std::string text = "{\"display\":";
  append_optional_id(text, slide_display);
  text += ",\"notesDisplay\":";
  append_optional_id(text, notes_display);
  text += "}";
  return text;
}

Status write_display_preferences(const std::filesystem::path& folder,
                                 const std::optional<std::string>& slide_display,
                                 const std::optional<std::string>& notes_display) {
  VELTO_TRY(platform::make_folders(folder));
  // Written beside the file and renamed over it: a reader never sees a
  // cut-short or mixed file, and a link in its place is replaced.
  return platform::write_file_atomic(platform::path_join(folder, kDisplayPreferencesFile),
                                     display_preferences_text(slide_display, notes_display));
}

DisplayPreferences load_display_preferences(const std::filesystem::path& folder) {
  // A pipe, a device or an oversized file is unreadable: no saved choice.
  auto bytes = platform::read_file(platform::path_join(folder, kDisplayPreferencesFile),
                                   kDisplayPreferencesMaxBytes);
  if (!bytes) return DisplayPreferences{};
  auto read = read_display_preferences_json(*bytes);
  if (!read) return DisplayPreferences{};
  return std::move(*read);
}

}  // namespace velto::presentation
