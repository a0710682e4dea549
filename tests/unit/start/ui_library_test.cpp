// Finding and loading the application library: where it is looked for, in
// which order, and the failures a broken or mixed installation gives.
#include "src/start/ui_library.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/scoped_env.h"

namespace velto::start {
namespace {

namespace fs = std::filesystem;

TEST(UiLibrary, IsLookedForNextToTheExecutableThenInLibBesideItsFolder) {
  EXPECT_EQ(ui_library_candidates("/opt/velto/runtime/usr/bin/velto-presenter"),
            (std::vector<fs::path>{
                "/opt/velto/runtime/usr/bin/libvelto-presenter-ui.so",
                "/opt/velto/runtime/usr/lib/velto-presenter/libvelto-presenter-ui.so"}));
  EXPECT_EQ(ui_library_candidates("/work/build/velto-presenter"),
            (std::vector<fs::path>{"/work/build/libvelto-presenter-ui.so",
                                   "/work/lib/velto-presenter/libvelto-presenter-ui.so"}));
}

class UiLibraryFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "usr/bin");
    fs::create_directories(root_ / "usr/lib/velto-presenter");
  }

  std::vector<fs::path> candidates() const {
    return ui_library_candidates(root_ / "usr/bin/velto-presenter");
  }
  fs::path next_to_executable() const { return candidates()[0]; }
  fs::path in_lib() const { return candidates()[1]; }

  test_support::TempDir root_;
};

TEST_F(UiLibraryFolder, MissingEverywhereNamesThePlacesLookedAt) {
  auto loaded = load_ui_library(candidates());
  ASSERT_FALSE(loaded);
  EXPECT_NE(loaded.error().find("libvelto-presenter-ui.so is missing"), std::string::npos);
  EXPECT_NE(loaded.error().find(next_to_executable().string()), std::string::npos);
  EXPECT_NE(loaded.error().find(in_lib().string()), std::string::npos);
}

TEST_F(UiLibraryFolder, AFolderOfThatNameIsNoLibrary) {
  fs::create_directory(next_to_executable());
  fs::copy_file(VELTO_FIXTURE_THIS_BUILD, in_lib());
  auto loaded = load_ui_library(candidates());
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ((**loaded)(nullptr), 42);
}

TEST_F(UiLibraryFolder, AFileThatIsNoLibraryIsAClearError) {
  std::ofstream(in_lib()) << "not a shared object";
  auto loaded = load_ui_library(candidates());
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().rfind("cannot load " + in_lib().string() + ": ", 0), 0u)
      << loaded.error();
}

TEST_F(UiLibraryFolder, ALibraryOfAnotherBuildIsRefused) {
  fs::copy_file(VELTO_FIXTURE_OTHER_BUILD, next_to_executable());
  fs::copy_file(VELTO_FIXTURE_THIS_BUILD, in_lib());
  auto loaded = load_ui_library(candidates());
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(),
            next_to_executable().string() + " belongs to another build of the program");
}

TEST_F(UiLibraryFolder, TheOneNextToTheExecutableComesFirst) {
  // The build tree's layout; a bundle has nothing next to the executable.
  fs::copy_file(VELTO_FIXTURE_THIS_BUILD, next_to_executable());
  std::ofstream(in_lib()) << "not a shared object";
  auto loaded = load_ui_library(candidates());
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ((**loaded)(nullptr), 42);
}

}  // namespace
}  // namespace velto::start
