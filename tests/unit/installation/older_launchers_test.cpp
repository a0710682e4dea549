// hide_older_launchers over a private user folder and two system folders.
#include "src/installation/older_launchers.h"

#include <gtest/gtest.h>

#include "desktop_test_env.h"
#include "src/installation/desktop_entry.h"

namespace velto::installation {
namespace {

namespace fs = std::filesystem;
using desktop_test::DesktopEnvTest;
using desktop_test::names_in;
using desktop_test::own_entry;
using desktop_test::read_text;
using desktop_test::snapshot;
using desktop_test::write_text;

TEST(ShadowEntryTest, IsTheHiddenFourLineEntryThatIsNeverOwn) {
  EXPECT_EQ(kShadowEntry.size(), 66u);
  EXPECT_EQ(desktop_entry_value(kShadowEntry, "Hidden"), "true");
  EXPECT_EQ(desktop_entry_value(kShadowEntry, "Name"), "Velto Presenter");
  EXPECT_FALSE(is_own_desktop_entry(kShadowEntry));
}

class HideOlderLaunchersTest : public DesktopEnvTest {
 protected:
  void SetUp() override {
    DesktopEnvTest::SetUp();
    fs::create_directories(applications());
  }
  fs::path system_apps(const fs::path& system) const { return system / "applications"; }
  bool no_temporary_files() const {
    for (const auto& name : names_in(applications())) {
      if (name.starts_with(".presenter-entry-")) return false;
    }
    return true;
  }
};

TEST_F(HideOlderLaunchersTest, ReplacesOwnUserEntriesInPlaceAndLeavesTheRest) {
  const std::string own = own_entry("/old/velto %u");
  const std::string current = own_entry("\"/home/u/My Apps/Velto-Presenter\" %u");
  const std::string name_only = "[Desktop Entry]\nName=Velto Presenter\nExec=/x %u\n";
  const std::string mime_only =
      "[Desktop Entry]\nName=Other\nMimeType=x-scheme-handler/velto-present;\n";
  // What must be shadowed.
  write_text(applications() / "velto-presenter.desktop", own);
  write_text(applications() / "current-launcher.desktop", current);
  write_text(applications() / "..desktop", own);
  // What must stay as it is.
  const std::map<std::string, std::string> untouched = {
      {"Velto Presenter.desktop", own},
      {"x.desktop.bak", own},
      {".desktop", own},
      {"X.DESKTOP", own},
      {"noext", own},
      {"name-only.desktop", name_only},
      {"mime-only.desktop", mime_only},
      {"not-utf8.desktop", own + "Comment=\xff\xfe\n"},
  };
  for (const auto& [name, text] : untouched) write_text(applications() / name, text);
  fs::create_directories(applications() / "folder.desktop");

  auto result = hide_older_launchers(data_);
  ASSERT_TRUE(result) << result.error();

  EXPECT_EQ(read_text(applications() / "velto-presenter.desktop"), kShadowEntry);
  EXPECT_EQ(read_text(applications() / "current-launcher.desktop"), kShadowEntry)
      << "an older entry is hidden whatever launcher it runs";
  EXPECT_EQ(read_text(applications() / "..desktop"), kShadowEntry);
  for (const auto& [name, text] : untouched) {
    EXPECT_EQ(read_text(applications() / name), text) << name;
  }
  EXPECT_TRUE(fs::is_directory(applications() / "folder.desktop"));
  EXPECT_TRUE(no_temporary_files());
}

TEST_F(HideOlderLaunchersTest, MasksSystemEntriesWithoutChangingThem) {
  const std::string own = own_entry("/usr/bin/velto-presenter %u");
  write_text(system_apps(system1_) / "velto.desktop", own);
  write_text(system_apps(system2_) / "app.velto.presenter.desktop", own);
  write_text(system_apps(system2_) / "Velto Presenter.desktop", own);
  write_text(system_apps(system2_) / "foreign.desktop", "[Desktop Entry]\nName=Foreign\n");
  // A foreign file of the same name in the user's folder is replaced too.
  write_text(applications() / "velto.desktop", "[Desktop Entry]\nName=User's own file\n");

  ASSERT_TRUE(hide_older_launchers(data_));

  EXPECT_EQ(names_in(applications()),
            (std::vector<std::string>{"app.velto.presenter.desktop", "velto.desktop"}));
  EXPECT_EQ(read_text(applications() / "velto.desktop"), kShadowEntry);
  EXPECT_EQ(read_text(applications() / "app.velto.presenter.desktop"), kShadowEntry);
  EXPECT_EQ(read_text(system_apps(system1_) / "velto.desktop"), own);
  EXPECT_EQ(read_text(system_apps(system2_) / "app.velto.presenter.desktop"), own);
}

TEST_F(HideOlderLaunchersTest, SecondRunLeavesTheSameFiles) {
  write_text(applications() / "old.desktop", own_entry("/a %u"));
  write_text(system_apps(system1_) / "older.desktop", own_entry("/b %u"));
  ASSERT_TRUE(hide_older_launchers(data_));
  const auto first = snapshot(root_);
  ASSERT_TRUE(hide_older_launchers(data_));
  EXPECT_EQ(snapshot(root_), first);
}

TEST_F(HideOlderLaunchersTest, UserFolderListedAgainAsSystemFolderFindsNothingNew) {
  env_.set("XDG_DATA_DIRS", data_.string() + ":" + system1_.string());
  write_text(applications() / "old.desktop", own_entry("/a %u"));
  ASSERT_TRUE(hide_older_launchers(data_));
  EXPECT_EQ(names_in(applications()), (std::vector<std::string>{"old.desktop"}));
  EXPECT_EQ(read_text(applications() / "old.desktop"), kShadowEntry);
}

TEST_F(HideOlderLaunchersTest, MissingFoldersArePassedOver) {
  env_.set("XDG_DATA_DIRS", (root_ / "absent").string() + ":" + system1_.string());
  write_text(system_apps(system1_) / "old.desktop", own_entry("/a %u"));
  fs::remove_all(applications());
  // Nothing to hide and no user folder: success, and nothing is created.
  fs::remove(system_apps(system1_) / "old.desktop");
  ASSERT_TRUE(hide_older_launchers(data_));
  EXPECT_FALSE(fs::exists(applications()));
}

TEST_F(HideOlderLaunchersTest, TemporaryFileThatCannotBeWrittenGivesOsTextWithoutPrefix) {
  write_text(system_apps(system1_) / "old.desktop", own_entry("/a %u"));
  fs::remove_all(applications());
  auto result = hide_older_launchers(data_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "No such file or directory (os error 2)");
}

TEST_F(HideOlderLaunchersTest, FailedRenameGivesMessageAndRemovesTemporaryFile) {
  write_text(system_apps(system1_) / "blocked.desktop", own_entry("/a %u"));
  write_text(system_apps(system2_) / "later.desktop", own_entry("/b %u"));
  // A non-empty folder cannot be replaced by a file, not even by root.
  fs::create_directories(applications() / "blocked.desktop" / "inside");

  auto result = hide_older_launchers(data_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "Could not replace an older Velto launcher: Is a directory (os error 21)");
  EXPECT_TRUE(no_temporary_files());
  EXPECT_FALSE(fs::exists(applications() / "later.desktop")) << "the first failure ends the walk";
  EXPECT_TRUE(fs::is_directory(applications() / "blocked.desktop" / "inside"));
}

}  // namespace
}  // namespace velto::installation
