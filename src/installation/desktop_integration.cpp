// Desktop integration: the user's desktop entry and icon, the URL-scheme
// handler registration, and the desktop-entry readers.
#include "src/installation/desktop_integration.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>

#include "icon_assets.h"
#include "platform/base/env.h"
#include "platform/base/files.h"
#include "platform/base/os_error.h"
#include "platform/base/paths.h"
#include "platform/base/process.h"
#include "platform/base/utf8.h"
#include "src/installation/older_launchers.h"
#include "src/names.h"

namespace velto::installation {

namespace {

constexpr std::string_view kDesktopGroup = "[Desktop Entry]";
// The icon is named after the application identifier.
constexpr std::string_view kIconName = kAppIdentifier;
constexpr std::string_view kIconFolder = "icons/hicolor/128x128/apps";
constexpr std::string_view kIconExtension = ".png";
constexpr std::string_view kCommandName = "velto-presenter";
constexpr std::string_view kDefaultDataDirs = "/usr/local/share:/usr/share";
constexpr std::string_view kRegisterFailed = "Could not register presentation links";
// A desktop tool that has not finished by then is killed; for xdg-mime that
// is a failed registration.
constexpr std::chrono::seconds kDesktopToolTimeLimit{10};

// Variables that a bundle's runtime sets for itself and that would make the
// system's desktop tools load the wrong libraries or GIO modules.
constexpr std::array<const char*, 2> kToolEnvRemoved = {"LD_LIBRARY_PATH", "GIO_MODULE_DIR"};

// The Unicode White_Space characters, as UTF-8.
constexpr std::string_view kWhiteSpace[] = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xc2\x85",     "\xc2\xa0",     "\xe1\x9a\x80", "\xe2\x80\x80", "\xe2\x80\x81", "\xe2\x80\x82",
    "\xe2\x80\x83", "\xe2\x80\x84", "\xe2\x80\x85", "\xe2\x80\x86", "\xe2\x80\x87", "\xe2\x80\x88",
    "\xe2\x80\x89", "\xe2\x80\x8a", "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f",
    "\xe3\x80\x80",
};

std::string_view trim(std::string_view text) {
  bool changed = true;
  while (changed && !text.empty()) {
    changed = false;
    for (auto space : kWhiteSpace) {
      if (text.starts_with(space)) {
        text.remove_prefix(space.size());
        changed = true;
      }
      if (text.ends_with(space)) {
        text.remove_suffix(space.size());
        changed = true;
      }
    }
  }
  return text;
}

bool is_plain_exec_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '/' || c == '_';
}

// Creates the folder with its missing parents. An entry other than a folder
// standing at the folder's own place is reported as "Not a directory", as it
// is when it stands at a parent's place.
Status make_folders(const std::filesystem::path& folder) {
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

Result<std::string> read_text_file(const std::filesystem::path& file) {
  auto text = platform::read_file(file, kDesktopEntryMaxBytes);
  if (!text) return text;
  if (!platform::is_valid_utf8(*text)) return fail("stream did not contain valid UTF-8");
  return text;
}

std::string quote_exec_path(const std::filesystem::path& path) {
  const std::string text = platform::utf8_lossy(path.native());
  if (text.empty()) return text;
  bool plain = true;
  for (char c : text) plain = plain && is_plain_exec_char(c);
  if (plain) return text;

  // Quoting inside the Exec value, then the escaping of the string value
  // itself (which doubles every backslash once more), in one pass.
  std::string quoted = "\"";
  for (char c : text) {
    switch (c) {
      case '%':
        quoted += "%%";
        break;
      case '\\':
        quoted += "\\\\\\\\";
        break;
      case '"':
      case '`':
      case '$':
        quoted += "\\\\";
        quoted += c;
        break;
      // A line break would end the Exec line and let the rest of the path
      // stand as lines of its own; the string escapes keep it inside the value.
      case '\n':
        quoted += "\\n";
        break;
      case '\r':
        quoted += "\\r";
        break;
      // A raw tab is a control character, which a desktop entry may not
      // hold; its escape keeps it.
      case '\t':
        quoted += "\\t";
        break;
      default:
        quoted += c;
    }
  }
  quoted += '"';
  return quoted;
}

std::optional<std::string> desktop_entry_value(std::string_view text, std::string_view key) {
  bool in_group = false;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = trim(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);

    if (line.starts_with('[')) {
      in_group = line == kDesktopGroup;
      continue;
    }
    if (!in_group || line.starts_with('#')) continue;
    size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    if (trim(line.substr(0, equals)) == key) return std::string(trim(line.substr(equals + 1)));
  }
  return std::nullopt;
}

bool is_own_desktop_entry(std::string_view text) {
  if (desktop_entry_value(text, "Name") != kAppName) return false;
  auto mime_types = desktop_entry_value(text, "MimeType");
  if (!mime_types) return false;
  std::string_view rest = *mime_types;
  for (;;) {
    size_t end = rest.find(';');
    if (trim(rest.substr(0, end)) == kSchemeMimeType) return true;
    if (end == std::string_view::npos) return false;
    rest.remove_prefix(end + 1);
  }
}

bool exec_runs_launcher(std::string_view text, const std::filesystem::path& launcher) {
  auto exec = desktop_entry_value(text, "Exec");
  constexpr std::string_view kUrlField = " %u";
  if (!exec || !exec->ends_with(kUrlField)) return false;
  std::string_view command = std::string_view(*exec).substr(0, exec->size() - kUrlField.size());

  if (command == quote_exec_path(launcher)) return true;
  if (command != kCommandName) return false;

  auto resolved_launcher = platform::canonicalize_path(launcher);
  if (!resolved_launcher) return false;
  auto path_value = platform::env_var("PATH");
  if (!path_value) return false;
  auto found = find_in_path(kCommandName, *path_value);
  if (!found) return false;
  auto resolved_found = platform::canonicalize_path(*found);
  if (!resolved_found) return false;
  return paths_equal(*resolved_launcher, std::move(*resolved_found));
}

std::vector<std::filesystem::path> system_data_dirs() {
  auto value = platform::env_var("XDG_DATA_DIRS");
  std::string_view rest = value && !value->empty() ? std::string_view(*value) : kDefaultDataDirs;
  std::vector<std::filesystem::path> folders;
  for (;;) {
    size_t end = rest.find(':');
    std::string_view piece = rest.substr(0, end);
    if (piece.starts_with('/')) folders.emplace_back(piece);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return folders;
}

std::optional<std::filesystem::path> find_in_path(std::string_view name,
                                                  std::string_view path_value) {
  for (;;) {
    size_t end = path_value.find(':');
    std::string_view piece = path_value.substr(0, end);
    std::filesystem::path candidate = piece.empty()
                                          ? std::filesystem::path(name)
                                          : platform::path_join(std::filesystem::path(piece), name);
    auto metadata = platform::file_metadata(candidate);
    if (metadata && metadata->kind == platform::EntryKind::kRegularFile &&
        (metadata->mode & 0111) != 0) {
      return candidate;
    }
    if (end == std::string_view::npos) return std::nullopt;
    path_value.remove_prefix(end + 1);
  }
}

bool paths_equal(const std::filesystem::path& a, std::filesystem::path b) {
  return platform::compare_path_components(a, b);
}

Status register_desktop_integration(const std::filesystem::path& launcher) {
  // Nothing is written or registered for an entry the desktop would refuse.
  if (has_unescapable_control_character(launcher.native())) {
    return fail(std::string(kControlCharacterRefusal));
  }
  auto data_dir = platform::user_data_dir();
  if (!data_dir) return fail(platform::kUnknownPath);

  const auto applications = platform::path_join(*data_dir, "applications");
  if (auto made = make_folders(applications); !made) return made;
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
      if (auto removed = platform::remove_file(user_entry); !removed) return removed;
    }
  } else {
    const auto icon_folder = platform::path_join(*data_dir, kIconFolder);
    if (auto made = make_folders(icon_folder); !made) return made;
    // Written beside their place and renamed into it: a link there is
    // replaced, never followed out of the data folder, and a pipe there is
    // never waited on.
    const auto icon_file =
        platform::path_join(icon_folder, std::string(kIconName) + std::string(kIconExtension));
    if (auto written = platform::write_file_atomic(icon_file, velto::icons::k128x128Png);
        !written) {
      return written;
    }
    if (auto written = platform::write_file_atomic(user_entry, desktop_entry_text(launcher));
        !written) {
      return written;
    }
  }

  auto registered = desktop_tool("xdg-mime")
                        .arg("default")
                        .arg(std::string(kDesktopEntryName))
                        .arg(std::string(kSchemeMimeType))
                        .status_with_limit(kDesktopToolTimeLimit);
  if (!registered) return fail(std::string(kRegisterFailed) + ": " + registered.error());
  if (!registered->success()) return fail(std::string(kRegisterFailed));

  if (auto hidden = hide_older_launchers(*data_dir); !hidden) return hidden;

  // A stale cache only delays menus; it never stops the registration.
  (void)desktop_tool("update-desktop-database")
      .arg(applications.native())
      .status_with_limit(kDesktopToolTimeLimit);
  return {};
}

}  // namespace velto::installation
