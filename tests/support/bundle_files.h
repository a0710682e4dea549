// A bundle of the program on disk, as the bundle check wants it: the marker
// naming the application, the launcher, the runtime's AppRun and the program.
#pragma once

#include <filesystem>
#include <fstream>
#include <string_view>

namespace velto::test_support {

inline constexpr std::string_view kBundleMarkerText = R"({"identifier": "app.velto.presenter"})";

// Writes the bundle's files into `folder` (made when missing). `program` is
// the program file's text, so that tests can tell copies apart; no file gets
// execute bits.
inline void make_bundle(const std::filesystem::path& folder, std::string_view program = "binary",
                        std::string_view marker = kBundleMarkerText) {
  std::filesystem::create_directories(folder / "runtime/usr/bin");
  std::ofstream(folder / ".velto-presenter-bundle.json") << marker;
  std::ofstream(folder / "Velto-Presenter") << "#!/bin/sh\n";
  std::ofstream(folder / "runtime/AppRun") << "#!/bin/sh\n";
  std::ofstream(folder / "runtime/usr/bin/velto-presenter") << program;
}

}  // namespace velto::test_support
