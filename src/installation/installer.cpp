// The installer. Every path it touches lies in the parent of the
// installation folder; it removes only what it made itself (the fresh copy)
// or moved aside itself (the previous installation), and never follows a
// symbolic link while removing. The fresh copy is swapped with the previous
// installation in one step where the file system allows it, so a crash at any
// moment leaves one complete installation in place.
#include "src/installation/installer.h"

#include <unistd.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>

#include "platform/base/env.h"
#include "platform/base/files.h"
#include "platform/base/paths.h"
#include "platform/base/process.h"
#include "platform/base/uuid.h"
#include "src/installation/bundle.h"
#include "src/installation/close_running.h"
#include "src/installation/desktop_integration.h"
#include "src/names.h"

namespace velto::installation {
namespace {

namespace fs = std::filesystem;

// Any kind of entry, symbolic links followed; a path that cannot be examined
// counts as missing.
bool entry_exists(const fs::path& path) {
  return platform::file_metadata(path).has_value();
}

fs::path working_folder(const fs::path& parent, const char* prefix) {
  return platform::path_join(parent, prefix + platform::format_uuid(platform::new_uuid_v4()));
}

// Whether `inner` is `outer` or lies inside it, both taken with every link
// resolved (`inner` need not exist yet). A path that cannot be resolved
// counts as holding: the copy would not be safe to start.
bool folder_holds(const fs::path& outer, const fs::path& inner) {
  std::error_code error;
  const fs::path resolved_outer = fs::canonical(outer, error);
  if (error) return true;
  const fs::path resolved_inner = fs::weakly_canonical(inner, error);
  if (error) return true;
  auto [outer_end, inner_end] = std::mismatch(resolved_outer.begin(), resolved_outer.end(),
                                              resolved_inner.begin(), resolved_inner.end());
  return outer_end == resolved_outer.end();
}

// Clean-up after a failure: its own failures are ignored, the first failure's
// text is the one reported.
void remove_ignoring(const fs::path& folder) {
  (void)platform::remove_folder_tree(folder);
}
void rename_ignoring(const fs::path& from, const fs::path& to) {
  (void)platform::rename_path(from, to);
}

// Puts the fresh copy in place of the installation folder. Gives where the
// previous installation went (empty when there was none), or the failure.
Result<fs::path> move_into_place(const fs::path& fresh, const fs::path& installation,
                                 const fs::path& parent) {
  const fs::path previous = working_folder(parent, kPreviousPrefix);
  if (!entry_exists(installation)) {
    if (auto moved = platform::rename_path(fresh, installation); !moved) {
      remove_ignoring(fresh);
      return fail(moved.error());
    }
    return fs::path();
  }
  // One atomic swap: the installation folder is never missing.
  if (platform::exchange_paths(fresh, installation)) {
    // The previous installation now sits under the fresh copy's name; its
    // own name only makes a leftover recognisable.
    if (platform::rename_path(fresh, previous)) return previous;
    return fresh;
  }
  // A file system without the swap: move aside, then in.
  if (auto aside = platform::rename_path(installation, previous); !aside) {
    remove_ignoring(fresh);
    return fail(aside.error());
  }
  if (auto moved = platform::rename_path(fresh, installation); !moved) {
    rename_ignoring(previous, installation);
    remove_ignoring(fresh);
    return fail(moved.error());
  }
  return previous;
}

// Brings the previous installation back in place of the fresh copy, which is
// removed.
void restore_previous(const fs::path& previous, const fs::path& installation) {
  if (platform::exchange_paths(previous, installation)) {
    remove_ignoring(previous);
    return;
  }
  remove_ignoring(installation);
  rename_ignoring(previous, installation);
}

}  // namespace

Status register_installed_launcher(const fs::path& installation) {
  return register_desktop_integration(platform::path_join(installation, kBundleLauncher));
}

InstallSteps desktop_install_steps() {
  InstallSteps steps;
  steps.register_launcher = [](const fs::path& installation) {
    return register_installed_launcher(installation);
  };
  steps.close_running = [] { return close_running_instance(); };
  return steps;
}

Status copy_tree(const fs::path& source, const fs::path& target) {
  VELTO_TRY(platform::make_folders(target, 0777));
  for (const std::string& name : VELTO_TRY(platform::list_folder(source))) {
    const fs::path from = platform::path_join(source, name);
    const fs::path to = platform::path_join(target, name);
    const platform::EntryMetadata entry = VELTO_TRY(platform::entry_metadata(from));
    switch (entry.kind) {
      case platform::EntryKind::kFolder: {
        VELTO_TRY(copy_tree(from, to));
        // Only now: a read-only folder could not have taken its content.
        VELTO_TRY(platform::set_mode_bits(to, entry.mode));
        break;
      }
      case platform::EntryKind::kRegularFile: {
        VELTO_TRY(platform::copy_file(from, to));
        break;
      }
      case platform::EntryKind::kSymlink: {
        const std::string text = VELTO_TRY(platform::read_symlink_target(from));
        VELTO_TRY(platform::create_symlink(text, to));
        break;
      }
      case platform::EntryKind::kOther:
        return fail(kUnsupportedFile);
    }
  }
  return {};
}

Result<fs::path> install_bundle(const InstallSteps& steps) {
  auto bundle_variable = platform::env_var(kBundleDirVariable);
  if (!bundle_variable || !is_bundle_dir(*bundle_variable)) return fail(kNotFromBundle);
  const fs::path bundle(*bundle_variable);

  const fs::path installation = VELTO_TRY(installation_dir());

  if (!same_installation(bundle, installation)) {
    if (entry_exists(installation) && !is_bundle_dir(installation)) return fail(kForeignFiles);
    const fs::path parent = installation.parent_path();
    if (parent.empty() || parent == installation) return fail(kNoInstallationParent);
    // The working folders go into the parent: inside the bundle, the copy
    // would copy itself until the paths grew too long.
    if (folder_holds(bundle, parent)) return fail(kBundleHoldsInstallation);
    VELTO_TRY(platform::make_folders(parent, 0777));

    const fs::path fresh = working_folder(parent, kInstallingPrefix);
    if (auto copied = copy_tree(bundle, fresh); !copied) {
      remove_ignoring(fresh);
      return fail(copied.error());
    }
    const fs::path previous = VELTO_TRY(move_into_place(fresh, installation, parent));

    if (auto registered = steps.register_launcher(installation); !registered) {
      if (previous.empty()) {
        remove_ignoring(installation);
      } else {
        restore_previous(previous, installation);
        (void)steps.register_launcher(installation);
      }
      return fail(registered.error());
    }
    if (!previous.empty()) remove_ignoring(previous);
  }

  VELTO_TRY(steps.close_running());
  return installation;
}

platform::Task<void> install_application(platform::Invoke invoke) {
  auto caller = invoke.caller_window();
  if (!caller) co_return invoke.reject(caller.error());
  if (caller->label() != kHomeLabel) co_return invoke.reject(kInstallationRefusal);

  auto job = [] { return install_bundle(desktop_install_steps()); };
  Result<Result<fs::path>> task = co_await platform::spawn_blocking_task(job);
  if (!task) co_return invoke.reject(task.error());
  Result<fs::path>& installed = *task;
  if (!installed) co_return invoke.reject(installed.error());

  platform::Command launcher(platform::path_join(*installed, kBundleLauncher).string());
  launcher.arg(kWaitForExitArgument + std::to_string(::getpid()));
  auto started = launcher.spawn_detached();
  if (!started) co_return invoke.reject(kCouldNotOpen + started.error());
  invoke.app().exit(0);
  invoke.resolve(nullptr);
}

}  // namespace velto::installation
