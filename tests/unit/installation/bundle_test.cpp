// Bundle checks, the installation folder and the same-installation rule, on
// real folders.
#include "src/installation/bundle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "tests/support/bundle_files.h"
#include "tests/support/child.h"
#include "tests/support/scoped_env.h"

namespace velto::installation {
namespace {

using velto::test_support::make_bundle;
using velto::test_support::ScopedEnv;
using velto::test_support::TempDir;
namespace fs = std::filesystem;

TEST(BundleDir, CompleteBundleIsAcceptedWithoutExecuteBits) {
  TempDir tmp;
  make_bundle(tmp.path());
  EXPECT_TRUE(is_bundle_dir(tmp.path()));
}

TEST(BundleDir, MarkerFormsDecideTheAnswer) {
  struct Case {
    const char* marker;
    bool accepted;
  } cases[] = {
      {R"({"identifier": "app.velto.presenter", "version": 3})", true},
      {R"(["app.velto.presenter"])", true},
      {"{\"identifier\": \"app.velto.presenter\"}\n", true},
      {R"({"identifier": "app.velto.pre\u0073enter"})", true},
      {R"({"identifier": "App.velto.presenter"})", false},
      {R"({"identifier": "app.velto.presenter "})", false},
      {R"({"identifier": "app.velto.presenter", "identifier": "app.velto.presenter"})", false},
      {R"([])", false},
      {R"(["app.velto.presenter", 1])", false},
      {R"({"identifier": "app.velto.presenter"} {})", false},
      {"\xEF\xBB\xBF{\"identifier\": \"app.velto.presenter\"}", false},
      {R"({"identifier": 1})", false},
      {R"({})", false},
      {"", false},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    make_bundle(tmp.path(), "binary", c.marker);
    EXPECT_EQ(is_bundle_dir(tmp.path()), c.accepted) << c.marker;
  }
}

TEST(BundleDir, EntriesMustBeRegularFilesAfterFollowingLinks) {
  TempDir tmp;
  make_bundle(tmp.path());
  fs::rename(tmp / "Velto-Presenter", tmp / "real-launcher");
  fs::create_symlink(tmp / "real-launcher", tmp / "Velto-Presenter");
  EXPECT_TRUE(is_bundle_dir(tmp.path())) << "a link to a regular file counts";

  fs::remove(tmp / "real-launcher");
  EXPECT_FALSE(is_bundle_dir(tmp.path())) << "a dangling link does not";

  TempDir other;
  make_bundle(other.path());
  fs::remove(other / "runtime/AppRun");
  fs::create_directory(other / "runtime/AppRun");
  EXPECT_FALSE(is_bundle_dir(other.path())) << "a folder is not a regular file";

  TempDir missing;
  make_bundle(missing.path());
  fs::remove(missing / "runtime/usr/bin/velto-presenter");
  EXPECT_FALSE(is_bundle_dir(missing.path()));
}

// The marker is read only when it is a regular file of at most the bound;
// anything else is an unreadable marker: not a bundle, and never a hang.
TEST(BundleDir, SpecialOrOversizedMarkerIsNoBundle) {
  const std::string marker(test_support::kBundleMarkerText);
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    bool accepted;
  } cases[] = {
      {"padded up to the bound",
       [&](const fs::path& file) {
         std::ofstream(file) << marker << std::string(kBundleMarkerMaxBytes - marker.size(), ' ');
       },
       true},
      {"one byte past the bound",
       [&](const fs::path& file) {
         std::ofstream(file) << marker
                             << std::string(kBundleMarkerMaxBytes - marker.size() + 1, ' ');
       },
       false},
      {"named pipe", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0); },
       false},
      {"link to an endless device",
       [](const fs::path& file) { fs::create_symlink("/dev/zero", file); }, false},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    make_bundle(tmp.path());
    const auto file = tmp / ".velto-presenter-bundle.json";
    fs::remove(file);
    c.make(file);
    auto answer = test_support::run_in_child(
        [&] { return std::string(is_bundle_dir(tmp.path()) ? "bundle" : "no bundle"); },
        {.extra_address_space = 256u << 20});
    ASSERT_TRUE(answer.has_value()) << c.name << ": the check hung or ran out of memory";
    EXPECT_EQ(*answer, c.accepted ? "bundle" : "no bundle") << c.name;
  }
}

TEST(BundleDir, EmptyPathMeansTheWorkingFolder) {
  TempDir tmp;
  make_bundle(tmp.path());
  auto previous = fs::current_path();
  fs::current_path(tmp.path());
  EXPECT_TRUE(is_bundle_dir(""));
  fs::current_path(previous);
}

TEST(InstallationDir, FollowsTheDataFolderRule) {
  ScopedEnv env;
  env.set("HOME", "/home/u");
  struct Case {
    std::optional<std::string> xdg;
    std::string expected;
  } cases[] = {
      {std::nullopt, "/home/u/.local/share/velto/presenter"},
      {"", "/home/u/.local/share/velto/presenter"},
      {"relative/data", "/home/u/.local/share/velto/presenter"},
      {"/data", "/data/velto/presenter"},
  };
  for (const auto& c : cases) {
    if (c.xdg)
      env.set("XDG_DATA_HOME", *c.xdg);
    else
      env.unset("XDG_DATA_HOME");
    auto dir = installation_dir();
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(dir->string(), c.expected);
  }
}

TEST(SameInstallation, ComparesResolvedFolders) {
  TempDir tmp;
  fs::create_directories(tmp / "data/velto/presenter");
  fs::create_directories(tmp / "elsewhere");
  fs::create_directory_symlink(tmp / "data/velto/presenter", tmp / "link");
  const fs::path installed = tmp / "data/velto/presenter";

  EXPECT_TRUE(same_installation(tmp / "link", installed)) << "reached through a link";
  EXPECT_TRUE(same_installation(tmp.path() / "data//velto/./presenter/../presenter/", installed))
      << "redundant separators, '.' and '..'";
  EXPECT_FALSE(same_installation(tmp / "elsewhere", installed));
  EXPECT_FALSE(same_installation(tmp / "elsewhere", tmp / "not-created-yet"))
      << "an installation folder that does not exist yet differs from a bundle that does";
  EXPECT_FALSE(same_installation(tmp / "elsewhere", std::nullopt));
  EXPECT_TRUE(same_installation(tmp / "missing-a", tmp / "missing-b")) << "neither resolves";
  EXPECT_TRUE(same_installation(tmp / "missing-a", std::nullopt));
}

}  // namespace
}  // namespace velto::installation
