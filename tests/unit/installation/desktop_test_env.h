// Test support for the desktop integration tests: a private temporary home
// with its own XDG folders (set for the test, restored afterwards), and small
// file helpers. Nothing here touches the real user's folders.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/scoped_env.h"

namespace velto::installation::desktop_test {

namespace fs = std::filesystem;

using velto::test_support::ScopedEnv;
using velto::test_support::TempDir;

inline void write_text(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  ASSERT_TRUE(out.good()) << file;
}

inline std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// A shell script with execute permission.
inline void write_script(const fs::path& file, const std::string& body) {
  write_text(file, "#!/bin/sh\n" + body);
  fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

// Every regular file under `root` with its bytes, by relative path.
inline std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> files;
  if (!fs::exists(root)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      files[fs::relative(entry.path(), root).string()] = read_text(entry.path());
    }
  }
  return files;
}

// Names in a folder (sorted).
inline std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Standard output (and error) of a fixed command line, and its exit status.
struct Captured {
  std::string output;
  int status = -1;
};

inline Captured capture(const std::string& command_line) {
  Captured result;
  FILE* pipe = ::popen((command_line + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  size_t count = 0;
  while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    result.output.append(buffer, count);
  result.status = ::pclose(pipe);
  return result;
}

// An own desktop entry as older versions or packagers wrote them.
inline std::string own_entry(const std::string& exec, const std::string& extra = "") {
  return "[Desktop Entry]\nType=Application\nName=Velto Presenter\nExec=" + exec +
         "\nMimeType=x-scheme-handler/velto-present;\n" + extra;
}

// A private home: HOME, XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_DATA_DIRS (two
// system folders) all point into a fresh temporary folder; desktop-session
// variables that would steer xdg-mime to a desktop's own tools are unset.
class DesktopEnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = temp_.path();
    ASSERT_FALSE(root_.empty());
    home_ = root_ / "home";
    data_ = root_ / "data";
    config_ = root_ / "config";
    system1_ = root_ / "system1";
    system2_ = root_ / "system2";
    for (const auto& folder : {home_, data_, config_, system1_, system2_}) {
      fs::create_directories(folder);
    }
    env_.set("HOME", home_.string());
    env_.set("XDG_DATA_HOME", data_.string());
    env_.set("XDG_CONFIG_HOME", config_.string());
    env_.set("XDG_DATA_DIRS", system1_.string() + ":" + system2_.string());
    for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                             "KDE_SESSION_VERSION", "GNOME_DESKTOP_SESSION_ID",
                             "MATE_DESKTOP_SESSION_ID", "XDG_SESSION_DESKTOP", "BROWSER"}) {
      env_.unset(name);
    }
  }

  void TearDown() override {
    std::error_code ignored;
    // Folders made read-only by a test must be writable again to be removed.
    for (auto it = fs::recursive_directory_iterator(root_, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
      if (it->is_directory(ignored))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }

  fs::path applications() const { return data_ / "applications"; }
  fs::path user_entry() const { return applications() / "Velto Presenter.desktop"; }
  fs::path icon() const { return data_ / "icons/hicolor/128x128/apps/app.velto.presenter.png"; }

  TempDir temp_;
  fs::path root_, home_, data_, config_, system1_, system2_;
  ScopedEnv env_;
};

}  // namespace velto::installation::desktop_test
