// Path helpers.
#include "platform/base/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "platform/base/env.h"
#include "platform/base/os_error.h"

namespace velto::platform {

Result<std::filesystem::path> canonicalize_path(const std::filesystem::path& path) {
  std::error_code error;
  auto resolved = std::filesystem::canonical(path, error);
  if (error) return fail(io_error_text(error));
  return resolved;
}

std::filesystem::path path_join(const std::filesystem::path& base,
                                const std::filesystem::path& relative) {
  return base / relative;
}

bool compare_path_components(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto components = [](const std::filesystem::path& p) {
    std::vector<std::string> parts;
    for (const auto& part : p) {
      // The empty element that a trailing "/" yields is not a component, and
      // neither is a "." inside the path (only a leading one counts).
      if (part.empty() || (part == "." && !parts.empty())) continue;
      parts.push_back(part.string());
    }
    return parts;
  };
  return components(a) == components(b);
}

std::optional<std::filesystem::path> home_dir() {
  if (auto home = env_var("HOME"); home && !home->empty()) return std::filesystem::path(*home);
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
    return std::filesystem::path(found->pw_dir);
  }
  return std::nullopt;
}

namespace {

std::optional<std::filesystem::path> xdg_dir(const char* variable, const char* fallback) {
  if (auto value = env_var(variable); value && !value->empty() && (*value)[0] == '/') {
    return std::filesystem::path(*value);
  }
  if (auto home = home_dir()) return *home / fallback;
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> user_data_dir() {
  return xdg_dir("XDG_DATA_HOME", ".local/share");
}

std::optional<std::filesystem::path> user_config_dir() {
  return xdg_dir("XDG_CONFIG_HOME", ".config");
}

}  // namespace velto::platform
