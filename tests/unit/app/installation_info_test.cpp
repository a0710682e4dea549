// The answer to "installation_info" for the copy that runs: from which
// bundle it runs and whether that bundle is the installed copy, on real
// folders.
#include <gtest/gtest.h>

#include <fstream>

#include "src/main/dispatch.h"
#include "tests/support/bundle_files.h"
#include "tests/support/scoped_env.h"

namespace velto::app {
namespace {

using velto::test_support::make_bundle;
using velto::test_support::ScopedEnv;
using velto::test_support::TempDir;
namespace fs = std::filesystem;

TEST(InstallationInfo, FlagsFollowTheRunningBundle) {
  ScopedEnv env;
  TempDir tmp;
  env.set("XDG_DATA_HOME", (tmp / "data").string());
  env.set("HOME", (tmp / "home").string());
  const fs::path installed = tmp / "data/velto/presenter";

  env.unset("VELTO_PRESENTER_BUNDLE_DIR");
  EXPECT_EQ(installation_info_json(current_installation_info("0.1.5")),
            R"({"needsInstall":false,"installed":false,"version":"0.1.5"})");

  make_bundle(tmp / "Downloads/velto");
  env.set("VELTO_PRESENTER_BUNDLE_DIR", (tmp / "Downloads/velto").string());
  EXPECT_EQ(installation_info_json(current_installation_info("0.1.5")),
            R"({"needsInstall":true,"installed":false,"version":"0.1.5"})");

  make_bundle(installed);
  env.set("VELTO_PRESENTER_BUNDLE_DIR", installed.string());
  EXPECT_EQ(installation_info_json(current_installation_info("0.1.5")),
            R"({"needsInstall":false,"installed":true,"version":"0.1.5"})");

  // Without XDG_DATA_HOME and HOME the installation folder is the account's
  // own or unknown: a downloaded bundle in a temporary folder is neither.
  env.set("VELTO_PRESENTER_BUNDLE_DIR", (tmp / "Downloads/velto").string());
  env.unset("XDG_DATA_HOME");
  env.unset("HOME");
  auto info = current_installation_info("0.1.5");
  EXPECT_TRUE(info.needs_install);
  EXPECT_FALSE(info.installed);
}

}  // namespace
}  // namespace velto::app
