// The installer: the page command `install_application` and the work behind
// it. The running bundle is copied beside the installation folder, swapped in
// place of the previous installation, registered with the desktop, and the
// running installed copy is closed; the previous installation comes back on
// every failure before that.
#pragma once

#include <filesystem>
#include <functional>

#include "platform/base/result.h"
#include "platform/runtime/task.h"
#include "platform/shell/app.h"

namespace velto::installation {

inline constexpr const char* kNotFromBundle = "Open the downloaded Linux installer first";
inline constexpr const char* kForeignFiles = "The installation folder already contains other files";
inline constexpr const char* kNoInstallationParent = "Installation folder unavailable";
inline constexpr const char* kUnsupportedFile = "The installer contains an unsupported file";
inline constexpr const char* kBundleHoldsInstallation =
    "The installer is unpacked in a folder that would hold the installation: unpack it into a "
    "folder of its own and open it from there";
inline constexpr const char* kCouldNotOpen = "Installed, but could not open the app: ";
inline constexpr const char* kInstallingPrefix = ".presenter-install-";
inline constexpr const char* kPreviousPrefix = ".presenter-previous-";
inline constexpr const char* kWaitForExitArgument = "--wait-for-exit=";

// The page command: installs, starts the installed launcher with
// "--wait-for-exit=<own pid>" and asks the application to exit with code 0;
// or answers the failure's text.
platform::Task<void> install_application(platform::Invoke invoke);

// The two steps of an installation that reach beyond the file system.
struct InstallSteps {
  // Registers the launcher of the installation folder with the desktop.
  std::function<Status(const std::filesystem::path& installation)> register_launcher;
  // Ends the running installed copy.
  std::function<Status()> close_running;
};

// The desktop registration and the session-bus closing.
InstallSteps desktop_install_steps();

// Installs the bundle named by VELTO_PRESENTER_BUNDLE_DIR into the
// installation folder; gives that folder, or the message for the user.
// Blocks for the copy and the closing of a running copy.
[[nodiscard]] Result<std::filesystem::path> install_bundle(const InstallSteps& steps);

// Copies a folder tree: folders (their modes set after their content),
// regular files with their permission bits, symbolic links with their text
// unchanged; any other kind of entry stops the copy with kUnsupportedFile.
// What was copied before a failure stays for the caller to remove.
[[nodiscard]] Status copy_tree(const std::filesystem::path& source,
                               const std::filesystem::path& target);

// Registers "Velto-Presenter" of the installation folder with the desktop.
[[nodiscard]] Status register_installed_launcher(const std::filesystem::path& installation);

}  // namespace velto::installation
