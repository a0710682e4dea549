// Loads the application library from beside the executable.
#include "src/start/ui_library.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstring>
#include <system_error>

#include "platform/base/os_error.h"

namespace velto::start {

namespace {

using ui_interface::kUiEntrySymbol;
using ui_interface::kUiLibraryFolder;
using ui_interface::kUiLibraryName;
using ui_interface::kUiStamp;
using ui_interface::kUiStampSymbol;

bool is_library_file(const std::filesystem::path& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string dl_error_text() {
  const char* text = dlerror();
  return text ? text : "unknown error";
}

}  // namespace

std::vector<std::filesystem::path> ui_library_candidates(const std::filesystem::path& executable) {
  const std::filesystem::path folder = executable.parent_path();
  return {folder / kUiLibraryName, (folder / kUiLibraryFolder / kUiLibraryName).lexically_normal()};
}

Result<UiEntry*> load_ui_library(const std::vector<std::filesystem::path>& candidates) {
  for (const std::filesystem::path& path : candidates) {
    if (!is_library_file(path)) continue;
    // Lazy binding, as for the libraries a program links directly: the
    // window-system libraries behind it are large, and binding all their
    // functions up front would slow the first start.
    void* library = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!library) return fail("cannot load " + path.string() + ": " + dl_error_text());
    const auto* stamp = static_cast<const char*>(dlsym(library, kUiStampSymbol));
    if (!stamp || std::strcmp(stamp, kUiStamp) != 0) {
      dlclose(library);
      return fail(path.string() + " belongs to another build of the program");
    }
    auto* entry = reinterpret_cast<UiEntry*>(dlsym(library, kUiEntrySymbol));
    if (!entry) {
      std::string why = dl_error_text();
      dlclose(library);
      return fail("cannot load " + path.string() + ": " + why);
    }
    return entry;
  }
  std::string places;
  for (const std::filesystem::path& path : candidates) {
    places += (places.empty() ? "" : ", ") + path.string();
  }
  return fail(std::string(kUiLibraryName) + " is missing (looked for " + places + ")");
}

Result<UiEntry*> load_ui_library() {
  std::error_code error;
  std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    return fail("cannot find the program's own file: " + platform::io_error_text(error));
  }
  return load_ui_library(ui_library_candidates(executable));
}

}  // namespace velto::start
