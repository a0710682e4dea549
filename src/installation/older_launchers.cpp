// Hiding older launchers of the companion.
#include "src/installation/older_launchers.h"

#include <string>
#include <vector>

#include "platform/base/files.h"
#include "platform/base/paths.h"
#include "platform/base/uuid.h"
#include "src/installation/desktop_entry.h"

namespace velto::installation {

namespace {

constexpr std::string_view kReplaceFailed = "Could not replace an older Velto launcher: ";

// "desktop" after the last '.', where a leading '.' alone starts no extension.
bool has_desktop_extension(const std::string& name) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return std::string_view(name).substr(dot + 1) == "desktop";
}

// The shadow is complete under its temporary name before it takes the
// entry's name, so the rename replaces whatever is there (a link included)
// in one step and never writes through it. The rename is a step of its own,
// not left to write_file_atomic, because its failure is told apart: a shadow
// that cannot be written fails with the system's text alone, one that cannot
// take the entry's place says so.
Status write_shadow(const std::filesystem::path& applications, const std::string& name) {
  auto temporary =
      platform::path_join(applications, std::string(kShadowTempPrefix) +
                                            platform::format_uuid(platform::new_uuid_v4()));
  VELTO_TRY(platform::write_file_atomic(temporary, kShadowEntry));
  if (auto renamed = platform::rename_path(temporary, platform::path_join(applications, name));
      !renamed) {
    (void)platform::remove_file(temporary);  // the rename's error is the one to report
    return fail(std::string(kReplaceFailed) + renamed.error());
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
    // A folder that cannot be opened or read is passed over. The names are
    // taken before any shadow is written, so the walk never meets its own.
    auto names = platform::list_folder(listed);
    if (!names) continue;
    for (const auto& name : *names) {
      if (name == kDesktopEntryName || !has_desktop_extension(name)) continue;
      auto text = read_text_file(platform::path_join(listed, name));
      if (!text || !is_own_desktop_entry(*text)) continue;
      VELTO_TRY(write_shadow(applications, name));
    }
  }
  return {};
}

}  // namespace velto::installation
