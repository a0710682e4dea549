// The installer on a real temporary file system: the copy of a bundle tree,
// the swap into the installation folder, and every way back when a step
// fails. Registration and the closing of a running copy are fakes that
// record their calls and look at the disk at the moment they run.
#include "src/installation/installer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "src/installation/bundle.h"
#include "src/installation/close_running.h"
#include "tests/support/bundle_files.h"
#include "tests/unit/installation/desktop_test_env.h"

namespace velto::installation {
namespace {

namespace fs = std::filesystem;
using desktop_test::read_text;
using desktop_test::write_text;
using velto::test_support::ScopedEnv;
using velto::test_support::TempDir;

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

void make_bundle(const fs::path& folder, const std::string& version) {
  test_support::make_bundle(folder, "program " + version);
  fs::permissions(folder / "Velto-Presenter", fs::perms(0755));
}

// Names in the installation's parent that are working folders.
std::vector<std::string> working_folders(const fs::path& parent) {
  std::vector<std::string> found;
  for (const auto& name : desktop_test::names_in(parent)) {
    if (name.starts_with(kInstallingPrefix) || name.starts_with(kPreviousPrefix))
      found.push_back(name);
  }
  return found;
}

class InstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = tmp_ / "data";
    bundle_ = tmp_ / "Downloads/velto";
    installation_ = data_ / "velto/presenter";
    fs::create_directories(data_);
    make_bundle(bundle_, "new");
    env_.set("XDG_DATA_HOME", data_.string());
    env_.set("VELTO_PRESENTER_BUNDLE_DIR", bundle_.string());
  }
  void TearDown() override {
    // Read-only folders made by a test must be writable to be removed.
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(tmp_.path(), ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
      if (it->is_directory(ignored) && !it->is_symlink(ignored))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }

  // Steps that record their calls; `register_result` and `close_result`
  // decide their answers, `on_register` looks at the disk while they run.
  InstallSteps fake_steps() {
    InstallSteps steps;
    steps.register_launcher = [this](const fs::path& installation) -> Status {
      registered_.push_back(installation);
      if (on_register_) on_register_(installation);
      if (registered_.size() == 1 && register_result_) return fail(*register_result_);
      return {};
    };
    steps.close_running = [this]() -> Status {
      ++closed_;
      if (close_result_) return fail(*close_result_);
      return {};
    };
    return steps;
  }

  std::string installed_program() const {
    return read_text(installation_ / "runtime/usr/bin/velto-presenter");
  }

  TempDir tmp_;
  ScopedEnv env_;
  fs::path data_, bundle_, installation_;
  std::vector<fs::path> registered_;
  int closed_ = 0;
  std::optional<std::string> register_result_, close_result_;
  std::function<void(const fs::path&)> on_register_;
};

// ---- copy_tree ------------------------------------------------------------------

TEST_F(InstallerTest, CopyKeepsLinksAsTextModesAndMakesHardLinksIndependent) {
  const fs::path source = tmp_ / "tree";
  write_text(source / "lib/libx.so.1", "library");
  fs::create_symlink("libx.so.1", source / "lib/libx.so");
  fs::create_symlink("/usr/share/doc", source / "doc");
  fs::create_symlink("missing/target", source / "dangling");
  write_text(source / "bin/tool", "tool");
  fs::permissions(source / "bin/tool", fs::perms(0750));
  fs::create_hard_link(source / "bin/tool", source / "bin/tool-again");
  write_text(source / "readonly/inside/file", "content");
  fs::permissions(source / "readonly/inside", fs::perms(0500));
  fs::permissions(source / "readonly", fs::perms(0555));

  const fs::path target = tmp_ / "copy";
  ASSERT_TRUE(copy_tree(source, target));

  EXPECT_EQ(fs::read_symlink(target / "lib/libx.so"), "libx.so.1");
  EXPECT_EQ(read_text(target / "lib/libx.so"), "library");  // resolves inside the copy
  EXPECT_EQ(fs::read_symlink(target / "doc"), "/usr/share/doc");
  EXPECT_EQ(fs::read_symlink(target / "dangling"), "missing/target");
  EXPECT_EQ(mode_of(target / "bin/tool"), 0750u);
  EXPECT_EQ(read_text(target / "readonly/inside/file"), "content");
  EXPECT_EQ(mode_of(target / "readonly"), 0555u);
  EXPECT_EQ(mode_of(target / "readonly/inside"), 0500u);

  EXPECT_EQ(fs::hard_link_count(target / "bin/tool"), 1u);
  write_text(target / "bin/tool-again", "changed");
  EXPECT_EQ(read_text(target / "bin/tool"), "tool");
  EXPECT_EQ(read_text(source / "bin/tool"), "tool");
}

TEST_F(InstallerTest, CopyRefusesPipesAndSockets) {
  const fs::path source = tmp_ / "tree";
  write_text(source / "file", "x");
  ASSERT_EQ(::mkfifo((source / "pipe").c_str(), 0644), 0);
  auto copied = copy_tree(source, tmp_ / "copy");
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error(), kUnsupportedFile);
}

TEST_F(InstallerTest, CopyOfAMissingSourceGivesTheSystemsText) {
  auto copied = copy_tree(tmp_ / "nowhere", tmp_ / "copy");
  ASSERT_FALSE(copied);
  EXPECT_NE(copied.error().find("(os error 2)"), std::string::npos) << copied.error();
}

// ---- install_bundle ----------------------------------------------------------------

TEST_F(InstallerTest, RefusesToRunOutsideABundleAndTouchesNothing) {
  for (std::optional<std::string> value :
       {std::optional<std::string>(), std::optional<std::string>((tmp_ / "Downloads").string())}) {
    if (value)
      env_.set("VELTO_PRESENTER_BUNDLE_DIR", *value);
    else
      env_.unset("VELTO_PRESENTER_BUNDLE_DIR");
    auto installed = install_bundle(fake_steps());
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), kNotFromBundle);
    EXPECT_TRUE(fs::is_empty(data_));
  }
  EXPECT_TRUE(registered_.empty());
  EXPECT_EQ(closed_, 0);
}

// A bundle unpacked where the installation goes (the home folder, the data
// folder itself, or reached there through a link) would copy into itself.
TEST_F(InstallerTest, ABundleThatHoldsTheInstallationIsRefusedBeforeAnyCopy) {
  fs::create_symlink(tmp_.path(), tmp_ / "home-link");
  struct Case {
    const char* name;
    fs::path bundle;
  };
  for (const Case& c :
       {Case{"the folder above the data folder", tmp_.path()}, Case{"the data folder", data_},
        Case{"the installation's parent", data_ / "velto"},
        Case{"through a link", tmp_ / "home-link"}}) {
    make_bundle(c.bundle, "new");
    env_.set("VELTO_PRESENTER_BUNDLE_DIR", c.bundle.string());
    const std::vector<std::string> before = desktop_test::names_in(data_);
    auto installed = install_bundle(fake_steps());
    ASSERT_FALSE(installed) << c.name;
    EXPECT_EQ(installed.error(), kBundleHoldsInstallation) << c.name;
    EXPECT_EQ(desktop_test::names_in(data_), before) << c.name;
    EXPECT_FALSE(fs::exists(installation_)) << c.name;
  }
  EXPECT_TRUE(registered_.empty());
  EXPECT_EQ(closed_, 0);

  // A bundle beside the data folder, whose name only begins like it, is fine.
  const fs::path beside = tmp_ / "data-bundle";
  make_bundle(beside, "beside");
  env_.set("VELTO_PRESENTER_BUNDLE_DIR", beside.string());
  auto installed = install_bundle(fake_steps());
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(installed_program(), "program beside");
}

TEST_F(InstallerTest, FirstInstallationCopiesRegistersAndCloses) {
  on_register_ = [this](const fs::path& installation) {
    // Registered only once the whole copy is in place.
    EXPECT_TRUE(is_bundle_dir(installation));
    EXPECT_TRUE(working_folders(installation.parent_path()).empty());
  };
  auto installed = install_bundle(fake_steps());
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(*installed, installation_);
  EXPECT_EQ(installed_program(), "program new");
  EXPECT_EQ(registered_, std::vector<fs::path>{installation_});
  EXPECT_EQ(closed_, 1);
  EXPECT_TRUE(working_folders(data_ / "velto").empty());
}

TEST_F(InstallerTest, ReinstallationKeepsThePreviousAsideUntilRegistered) {
  make_bundle(installation_, "old");
  write_text(installation_ / "old-only", "gone afterwards");
  on_register_ = [this](const fs::path& installation) {
    EXPECT_EQ(installed_program(), "program new");
    auto aside = working_folders(installation.parent_path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(aside[0].starts_with(kPreviousPrefix));
    EXPECT_EQ(aside[0].size(), std::string(kPreviousPrefix).size() + 36);
    EXPECT_EQ(read_text(installation.parent_path() / aside[0] / "runtime/usr/bin/velto-presenter"),
              "program old");
  };
  auto installed = install_bundle(fake_steps());
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(installed_program(), "program new");
  EXPECT_FALSE(fs::exists(installation_ / "old-only"));
  EXPECT_TRUE(working_folders(data_ / "velto").empty());
  EXPECT_EQ(registered_.size(), 1u);
}

TEST_F(InstallerTest, FailedRegistrationPutsThePreviousBackAndRegistersItAgain) {
  make_bundle(installation_, "old");
  register_result_ = "Could not register presentation links";
  auto installed = install_bundle(fake_steps());
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "Could not register presentation links");
  EXPECT_EQ(installed_program(), "program old");
  EXPECT_EQ(registered_, (std::vector<fs::path>{installation_, installation_}));
  EXPECT_TRUE(working_folders(data_ / "velto").empty());
  EXPECT_EQ(closed_, 0);
}

TEST_F(InstallerTest, FailedFirstRegistrationLeavesNoInstallation) {
  register_result_ = "boom (os error 5)";
  auto installed = install_bundle(fake_steps());
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "boom (os error 5)");
  EXPECT_FALSE(fs::exists(installation_));
  EXPECT_EQ(registered_.size(), 1u);
  EXPECT_TRUE(working_folders(data_ / "velto").empty());
}

TEST_F(InstallerTest, ForeignInstallationFolderIsLeftUntouched) {
  for (bool as_file : {false, true}) {
    fs::remove_all(data_ / "velto");
    if (as_file)
      write_text(installation_, "not a folder");
    else
      write_text(installation_ / "notes.txt", "mine");
    auto before = desktop_test::snapshot(data_);
    auto installed = install_bundle(fake_steps());
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), kForeignFiles);
    EXPECT_EQ(desktop_test::snapshot(data_), before);
    EXPECT_EQ(desktop_test::names_in(data_ / "velto"), std::vector<std::string>{"presenter"});
  }
  EXPECT_TRUE(registered_.empty());
}

TEST_F(InstallerTest, UnsupportedFileLeavesNoWorkingFolderAndThePreviousInPlace) {
  make_bundle(installation_, "old");
  ASSERT_EQ(::mkfifo((bundle_ / "runtime/pipe").c_str(), 0644), 0);
  auto installed = install_bundle(fake_steps());
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), kUnsupportedFile);
  EXPECT_EQ(installed_program(), "program old");
  EXPECT_TRUE(working_folders(data_ / "velto").empty());
  EXPECT_TRUE(registered_.empty());
}

TEST_F(InstallerTest, AFailedClosingKeepsTheNewInstallation) {
  make_bundle(installation_, "old");
  close_result_ = kCloseAndRetry;
  auto installed = install_bundle(fake_steps());
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), kCloseAndRetry);
  EXPECT_EQ(installed_program(), "program new");
  EXPECT_TRUE(working_folders(data_ / "velto").empty());
  // Trying again installs once more and closes again.
  close_result_.reset();
  ASSERT_TRUE(install_bundle(fake_steps()));
  EXPECT_EQ(closed_, 2);
}

TEST_F(InstallerTest, RunningFromTheInstallationCopiesNothingAndOnlyCloses) {
  make_bundle(installation_, "installed");
  env_.set("VELTO_PRESENTER_BUNDLE_DIR", (data_ / "velto/./presenter/").string());
  close_result_ = kCloseBeforeInstalling;
  auto before = desktop_test::snapshot(data_);
  auto installed = install_bundle(fake_steps());
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), kCloseBeforeInstalling);
  EXPECT_EQ(desktop_test::snapshot(data_), before);
  EXPECT_TRUE(registered_.empty());
  EXPECT_EQ(closed_, 1);
}

TEST_F(InstallerTest, AnInstallationReachedThroughALinkIsReplacedNotItsTarget) {
  // The user keeps the installation elsewhere and links to it: the link is
  // moved aside and removed, the folder it named is left alone.
  const fs::path elsewhere = tmp_ / "elsewhere/presenter";
  make_bundle(elsewhere, "old");
  fs::create_directories(installation_.parent_path());
  fs::create_directory_symlink(elsewhere, installation_);
  auto installed = install_bundle(fake_steps());
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_FALSE(fs::is_symlink(installation_));
  EXPECT_EQ(installed_program(), "program new");
  EXPECT_EQ(read_text(elsewhere / "runtime/usr/bin/velto-presenter"), "program old");
}

// The previous installation cannot be moved aside: the sticky parent belongs
// to root, the installation too, and the installer runs as another user
// (a child process that gives up root, so that root meets the fault too).
TEST_F(InstallerTest, APreviousInstallationThatCannotBeMovedAsideStaysAndNoCopyRemains) {
  make_bundle(installation_, "old");
  fs::permissions(tmp_.path(), fs::perms(0755));
  fs::permissions(data_ / "velto", fs::perms(01777));
  fs::permissions(tmp_ / "Downloads", fs::perms(0755));

  int channel[2];
  ASSERT_EQ(::pipe(channel), 0);
  pid_t child = ::fork();
  if (child == 0) {
    ::close(channel[0]);
    std::string answer = "could not drop root";
    if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
      auto installed = install_bundle(fake_steps());
      answer = installed ? "installed" : installed.error();
    }
    (void)!::write(channel[1], answer.data(), answer.size());
    ::_exit(0);
  }
  ::close(channel[1]);
  std::string answer;
  char buffer[512];
  ssize_t count;
  while ((count = ::read(channel[0], buffer, sizeof buffer)) > 0) answer.append(buffer, count);
  ::close(channel[0]);
  ::waitpid(child, nullptr, 0);

  EXPECT_EQ(answer, "Operation not permitted (os error 1)");
  EXPECT_EQ(installed_program(), "program old");
  EXPECT_TRUE(working_folders(data_ / "velto").empty());
}

}  // namespace
}  // namespace velto::installation
