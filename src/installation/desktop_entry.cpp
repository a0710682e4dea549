// Reading desktop entries, the Exec quoting, and the XDG_DATA_DIRS and PATH
// lookups.
#include "src/installation/desktop_entry.h"

#include "platform/base/env.h"
#include "platform/base/files.h"
#include "platform/base/paths.h"
#include "platform/base/utf8.h"

namespace velto::installation {

namespace {

// The name an entry's Exec may give instead of a path, found through PATH.
constexpr std::string_view kCommandName = "velto-presenter";
constexpr std::string_view kDefaultDataDirs = "/usr/local/share:/usr/share";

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
  return platform::compare_path_components(*resolved_launcher, *resolved_found);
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

}  // namespace velto::installation
