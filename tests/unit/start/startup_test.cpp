// The single-instance name and start-up's data folder, on real folders.
#include "src/start/startup.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/bundle_files.h"
#include "tests/support/scoped_env.h"

namespace velto::start {
namespace {

using velto::test_support::make_bundle;
using velto::test_support::ScopedEnv;
using velto::test_support::TempDir;
namespace fs = std::filesystem;

TEST(StartupDataFolder, XdgDataHomeOnlyWhenAbsolute) {
  ScopedEnv env;
  struct Case {
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::optional<std::string> expected;
  } cases[] = {
      {"/data", "/home/u", "/data"},
      {"", "/home/u", "/home/u/.local/share"},
      {"rel", "/home/u", "/home/u/.local/share"},
      {std::nullopt, "/home/u", "/home/u/.local/share"},
      {"rel", std::nullopt, std::nullopt},
      {std::nullopt, "", ".local/share"},  // HOME set but empty is still used here
  };
  for (const auto& c : cases) {
    c.xdg ? env.set("XDG_DATA_HOME", *c.xdg) : env.unset("XDG_DATA_HOME");
    c.home ? env.set("HOME", *c.home) : env.unset("HOME");
    auto folder = startup_data_folder();
    ASSERT_EQ(folder.has_value(), c.expected.has_value());
    if (folder) {
      EXPECT_EQ(folder->string(), *c.expected);
    }
  }
}

// The five rows of the identifier table, plus the bundle variable's own cases.
class InstanceIdentifier : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("XDG_DATA_HOME", (tmp / "data").string());
    env.set("HOME", (tmp / "home").string());
    installed = tmp / "data/velto/presenter";
  }
  ScopedEnv env;
  TempDir tmp;
  fs::path installed;
};

TEST_F(InstanceIdentifier, WithoutBundleVariableItIsTheInstalledName) {
  env.unset("VELTO_PRESENTER_BUNDLE_DIR");
  EXPECT_EQ(instance_identifier(), "app.velto.presenter");
}

TEST_F(InstanceIdentifier, FolderWithoutMarkerCountsAsNoBundle) {
  fs::create_directories(tmp / "plain");
  env.set("VELTO_PRESENTER_BUNDLE_DIR", (tmp / "plain").string());
  EXPECT_EQ(instance_identifier(), "app.velto.presenter");
}

TEST_F(InstanceIdentifier, InstalledCopyItselfAndThroughALink) {
  make_bundle(installed);
  env.set("VELTO_PRESENTER_BUNDLE_DIR", installed.string());
  EXPECT_EQ(instance_identifier(), "app.velto.presenter");
  fs::create_directory_symlink(installed, tmp / "shortcut");
  env.set("VELTO_PRESENTER_BUNDLE_DIR", (tmp / "shortcut").string());
  EXPECT_EQ(instance_identifier(), "app.velto.presenter");
}

TEST_F(InstanceIdentifier, DownloadedBundleRunsUnderTheInstallerName) {
  make_bundle(tmp / "Downloads/velto");
  env.set("VELTO_PRESENTER_BUNDLE_DIR", (tmp / "Downloads/velto").string());
  EXPECT_EQ(instance_identifier(), "app.velto.presenter.Installer") << "not installed yet";
  make_bundle(installed);
  EXPECT_EQ(instance_identifier(), "app.velto.presenter.Installer") << "installed elsewhere";
}

TEST_F(InstanceIdentifier, NoDataFolderMeansNoInstallationFolder) {
  make_bundle(tmp / "bundle");
  env.set("VELTO_PRESENTER_BUNDLE_DIR", (tmp / "bundle").string());
  env.set("XDG_DATA_HOME", "relative");
  env.unset("HOME");
  EXPECT_EQ(instance_identifier(), "app.velto.presenter.Installer");
}

}  // namespace
}  // namespace velto::start
