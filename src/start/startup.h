// Start-up's decisions that come from the environment: the data folder as
// start-up reckons it and the name of this copy's single-instance service.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace velto::start {

// The single-instance name of a downloaded bundle that is not the installed
// copy: the application identifier with this suffix.
inline constexpr const char* kDownloadedInstanceSuffix = ".Installer";

// XDG_DATA_HOME when set, not empty and absolute; else HOME + ".local/share"
// whenever HOME is set (even empty); else nothing.
std::optional<std::filesystem::path> startup_data_folder();

// "app.velto.presenter" for the installed copy and for a run outside any
// bundle; "app.velto.presenter.Installer" for a bundle that is not the
// installed copy, so that it can run beside it.
std::string instance_identifier();

}  // namespace velto::start
