// Desktop integration: the user's desktop entry and icon, and the URL-scheme
// handler registration.
#include "src/installation/desktop_integration.h"

#include <algorithm>
#include <array>
#include <cerrno>

#include "icon_assets.h"
#include "platform/base/files.h"
#include "platform/base/os_error.h"
#include "platform/base/paths.h"
#include "platform/base/process.h"
#include "src/installation/desktop_entry.h"
#include "src/installation/older_launchers.h"
#include "src/names.h"

namespace velto::installation {

namespace {

// The icon is named after the application identifier.
constexpr std::string_view kIconName = kAppIdentifier;
constexpr std::string_view kIconFolder = "icons/hicolor/128x128/apps";
constexpr std::string_view kIconExtension = ".png";
constexpr std::string_view kRegisterFailed = "Could not register presentation links";

// Variables that a bundle's runtime sets for itself and that would make the
// system's desktop tools load the wrong libraries or GIO modules.
constexpr std::array<const char*, 2> kToolEnvRemoved = {"LD_LIBRARY_PATH", "GIO_MODULE_DIR"};

// Creates the folder with its missing parents (platform::make_folders). An
// entry other than a folder standing at the folder's own place is reported as
// "Not a directory", as it is when it stands at a parent's place, where
// platform::make_folders would report "File exists".
Status make_folder_or_not_a_directory(const std::filesystem::path& folder) {
  if (auto existing = platform::file_metadata(folder);
      existing && existing->kind != platform::EntryKind::kFolder) {
    return fail(platform::io_error_text(ENOTDIR));
  }
  return platform::make_folders(folder);
}

// True when the path holds a control character that no escape of a desktop
// entry's string value carries (tab, line feed and carriage return have one).
bool has_unescapable_control_character(const std::string& path) {
  return std::ranges::any_of(path, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\t' && c != '\n' && c != '\r') || byte == 0x7f;
  });
}

std::string desktop_entry_text(const std::filesystem::path& launcher) {
  std::string text;
  text += kDesktopGroup;
  text += "\nType=Application\nName=";
  text += kAppName;
  text += "\nComment=Present slides with private notes on a separate display\nExec=";
  text += quote_exec_path(launcher);
  text += " %u\nIcon=";
  text += kIconName;
  text += "\nTerminal=false\nCategories=Office;Presentation;\nMimeType=";
  text += kSchemeMimeType;
  text += ";\nStartupWMClass=velto-presenter\n";
  return text;
}

// A system entry serves the launcher when it is the companion's own, is not
// hidden and runs this very launcher.
bool serves_launcher(const std::filesystem::path& entry, const std::filesystem::path& launcher) {
  auto text = read_text_file(entry);
  if (!text) return false;
  if (!is_own_desktop_entry(*text)) return false;
  if (desktop_entry_value(*text, "Hidden") == "true") return false;
  return exec_runs_launcher(*text, launcher);
}

platform::Command desktop_tool(std::string name) {
  platform::Command command(std::move(name));
  for (const char* variable : kToolEnvRemoved) command.env_remove(variable);
  return command;
}

}  // namespace

Status register_desktop_integration(const std::filesystem::path& launcher,
                                    std::chrono::milliseconds tool_limit) {
  // Nothing is written or registered for an entry the desktop would refuse.
  if (has_unescapable_control_character(launcher.native())) {
    return fail(std::string(kControlCharacterRefusal));
  }
  auto data_dir = platform::user_data_dir();
  if (!data_dir) return fail(platform::kUnknownPath);

  const auto applications = platform::path_join(*data_dir, "applications");
  VELTO_TRY(make_folder_or_not_a_directory(applications));
  const auto user_entry = platform::path_join(applications, kDesktopEntryName);

  bool served_by_system = false;
  for (const auto& folder : system_data_dirs()) {
    if (platform::compare_path_components(folder, *data_dir)) continue;
    auto entry =
        platform::path_join(platform::path_join(folder, "applications"), kDesktopEntryName);
    if (serves_launcher(entry, launcher)) {
      served_by_system = true;
      break;
    }
  }

  if (served_by_system) {
    // The system entry does the job; a user copy for the same launcher would
    // only shadow it. Anything else the user keeps under that name stays.
    auto text = read_text_file(user_entry);
    if (text && is_own_desktop_entry(*text) && exec_runs_launcher(*text, launcher)) {
      VELTO_TRY(platform::remove_file(user_entry));
    }
  } else {
    const auto icon_folder = platform::path_join(*data_dir, kIconFolder);
    VELTO_TRY(make_folder_or_not_a_directory(icon_folder));
    // Written beside their place and renamed into it: a link there is
    // replaced, never followed out of the data folder, and a pipe there is
    // never waited on.
    const auto icon_file =
        platform::path_join(icon_folder, std::string(kIconName) + std::string(kIconExtension));
    VELTO_TRY(platform::write_file_atomic(icon_file, velto::icons::k128x128Png));
    VELTO_TRY(platform::write_file_atomic(user_entry, desktop_entry_text(launcher)));
  }

  auto registered = desktop_tool("xdg-mime")
                        .arg("default")
                        .arg(std::string(kDesktopEntryName))
                        .arg(std::string(kSchemeMimeType))
                        .status_with_limit(tool_limit);
  if (!registered) return fail(std::string(kRegisterFailed) + ": " + registered.error());
  if (!registered->success()) return fail(std::string(kRegisterFailed));

  VELTO_TRY(hide_older_launchers(*data_dir));

  // A stale cache only delays menus; it never stops the registration.
  (void)desktop_tool("update-desktop-database")
      .arg(applications.native())
      .status_with_limit(tool_limit);
  return {};
}

}  // namespace velto::installation
