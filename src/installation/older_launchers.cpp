// Hiding older launchers of the companion.
#include "src/installation/older_launchers.h"

#include <stdio.h>
#include <unistd.h>

#include <string>
#include <system_error>
#include <vector>

#include "platform/base/os_error.h"
#include "platform/base/paths.h"
#include "platform/base/uuid.h"
#include "src/installation/desktop_integration.h"

namespace velto::installation {

namespace {

constexpr std::string_view kReplaceFailed = "Could not replace an older Velto launcher: ";

// "desktop" after the last '.', where a leading '.' alone starts no extension.
bool has_desktop_extension(const std::string& name) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return std::string_view(name).substr(dot + 1) == "desktop";
}

Status write_shadow(const std::filesystem::path& applications, const std::string& name) {
  auto temporary =
      platform::path_join(applications, std::string(kShadowTempPrefix) +
                                            platform::format_uuid(platform::new_uuid_v4()));
  if (auto written = write_whole_file(temporary, kShadowEntry); !written) return written;
  if (::rename(temporary.c_str(), platform::path_join(applications, name).c_str()) != 0) {
    std::string error = platform::last_io_error_text();
    ::unlink(temporary.c_str());  // best effort: the rename's error is the one to report
    return fail(std::string(kReplaceFailed) + error);
  }
  return {};
}

}  // namespace

Status hide_older_launchers(const std::filesystem::path& data_dir) {
  const auto applications = platform::path_join(data_dir, "applications");

  std::vector<std::filesystem::path> folders{data_dir};
  for (auto& folder : system_data_dirs()) folders.push_back(std::move(folder));

  for (const auto& folder : folders) {
    const auto listed = platform::path_join(folder, "applications");
    std::error_code error;
    std::filesystem::directory_iterator entries(listed, error);
    // A folder that cannot be opened, or a read error while listing, only ends
    // that folder's walk.
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
      const std::string name = entries->path().filename().native();
      if (name == kDesktopEntryName || !has_desktop_extension(name)) continue;
      auto text = read_text_file(platform::path_join(listed, name));
      if (!text || !is_own_desktop_entry(*text)) continue;
      if (auto shadowed = write_shadow(applications, name); !shadowed) return shadowed;
    }
  }
  return {};
}

}  // namespace velto::installation
