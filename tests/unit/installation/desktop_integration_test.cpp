// register_desktop_integration against the real desktop tools (xdg-mime,
// update-desktop-database, desktop-file-validate) in a private home, and with
// failing or missing tools put first on PATH.
#include "src/installation/desktop_integration.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <ostream>

#include "desktop_test_env.h"
#include "icon_assets.h"
#include "platform/base/env.h"
#include "src/installation/desktop_entry.h"
#include "src/installation/older_launchers.h"
#include "tests/support/child.h"

namespace velto::installation {
namespace {

using desktop_test::capture;
namespace fs = std::filesystem;
using desktop_test::DesktopEnvTest;
using desktop_test::names_in;
using desktop_test::own_entry;
using desktop_test::read_text;
using desktop_test::snapshot;
using desktop_test::write_script;
using desktop_test::write_text;

std::string expected_entry(const std::string& quoted_exec) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Velto Presenter\n"
         "Comment=Present slides with private notes on a separate display\n"
         "Exec=" +
         quoted_exec +
         " %u\n"
         "Icon=app.velto.presenter\n"
         "Terminal=false\n"
         "Categories=Office;Presentation;\n"
         "MimeType=x-scheme-handler/velto-present;\n"
         "StartupWMClass=velto-presenter\n";
}

std::uint32_t big_endian(const std::string& bytes, size_t at) {
  auto b = [&](size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i]));
  };
  return b(at) << 24 | b(at + 1) << 16 | b(at + 2) << 8 | b(at + 3);
}

// The limit on the desktop tools for tests that meet a tool that never ends
// (a stand-in that sleeps, update-desktop-database reading a pipe): the real
// limit would only make them wait longer. The real tools take milliseconds.
constexpr std::chrono::seconds kShortToolLimit{2};

class RegisterDesktopIntegrationTest : public DesktopEnvTest {
 protected:
  void SetUp() override {
    DesktopEnvTest::SetUp();
    // Debian's xdg-mime only answers a handler whose program exists.
    launcher_ = root_ / "My Apps" / "Velto-Presenter";
    write_script(launcher_, "exit 0\n");
    stubs_ = root_ / "stubs";
    fs::create_directories(stubs_);
  }

  std::string query_default() {
    auto result = capture("xdg-mime query default x-scheme-handler/velto-present");
    EXPECT_EQ(result.status, 0) << result.output;
    if (!result.output.empty() && result.output.back() == '\n') result.output.pop_back();
    return result.output;
  }

  void write_system_entry(const fs::path& system, const std::string& name,
                          const std::string& text) {
    write_text(system / "applications" / name, text);
  }

  // Registers in a child process that may neither hang nor grow without
  // bound; gives "ok", the failure text, or nothing when the child did not
  // finish (hung, out of memory, crashed).
  std::optional<std::string> register_bounded(
      const fs::path& launcher, std::chrono::milliseconds tool_limit = kDesktopToolTimeLimit) {
    return test_support::run_in_child(
        [&] {
          auto result = register_desktop_integration(launcher, tool_limit);
          return result ? std::string("ok") : result.error();
        },
        {.extra_address_space = 512u << 20});
  }

  fs::path launcher_, stubs_;
};

// A desktop entry padded with comment lines to exactly `size` bytes.
std::string padded_entry(const std::string& entry, std::size_t size) {
  std::string text = entry + "#";
  text += std::string(size - text.size() - 1, 'x');
  return text + "\n";
}

// Whether the process still runs; one that does is killed, so that a failed
// test leaves nothing behind.
bool still_running(pid_t pid) {
  if (::kill(pid, 0) != 0) return false;
  ::kill(pid, SIGKILL);
  return true;
}

bool is_pipe(const fs::path& path) {
  return fs::is_fifo(fs::symlink_status(path));
}

TEST_F(RegisterDesktopIntegrationTest, WritesValidEntryIconAndSchemeHandler) {
  auto result = register_desktop_integration(launcher_);
  ASSERT_TRUE(result) << result.error();

  EXPECT_EQ(read_text(user_entry()), expected_entry("\"" + launcher_.string() + "\""));

  auto validated = capture("desktop-file-validate '" + user_entry().string() + "'");
  EXPECT_EQ(validated.status, 0) << validated.output;
  EXPECT_EQ(validated.output, "");

  EXPECT_EQ(query_default(), "Velto Presenter.desktop");
  EXPECT_NE(read_text(config_ / "mimeapps.list")
                .find("x-scheme-handler/velto-present=Velto Presenter.desktop"),
            std::string::npos);

  const std::string icon_bytes = read_text(icon());
  EXPECT_EQ(icon_bytes, std::string(velto::icons::k128x128Png));
  ASSERT_GT(icon_bytes.size(), 33u);
  EXPECT_EQ(icon_bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(icon_bytes.substr(12, 4), "IHDR");
  EXPECT_EQ(big_endian(icon_bytes, 16), 128u);  // width
  EXPECT_EQ(big_endian(icon_bytes, 20), 128u);  // height
  EXPECT_EQ(icon_bytes[24], 8);                 // bits per channel
  EXPECT_EQ(icon_bytes[25], 6);                 // RGBA

  // update-desktop-database ran on the user's applications folder.
  EXPECT_NE(read_text(applications() / "mimeinfo.cache")
                .find("x-scheme-handler/velto-present=Velto Presenter.desktop;"),
            std::string::npos);
}

TEST_F(RegisterDesktopIntegrationTest, SecondRegistrationLeavesByteIdenticalFiles) {
  ASSERT_TRUE(register_desktop_integration(launcher_));
  const auto data_before = snapshot(data_);
  const auto config_before = snapshot(config_);
  ASSERT_TRUE(register_desktop_integration(launcher_));
  EXPECT_EQ(snapshot(data_), data_before);
  EXPECT_EQ(snapshot(config_), config_before);
}

TEST_F(RegisterDesktopIntegrationTest, OverwritesExistingUserEntryAndIcon) {
  write_text(user_entry(), own_entry("/old/launcher %u", "X-Extra=1\n"));
  write_text(icon(), "not a png at all, and longer than nothing");
  ASSERT_TRUE(register_desktop_integration(launcher_));
  EXPECT_EQ(read_text(user_entry()), expected_entry("\"" + launcher_.string() + "\""));
  EXPECT_EQ(read_text(icon()), std::string(velto::icons::k128x128Png));
}

TEST_F(RegisterDesktopIntegrationTest, PlainLauncherPathIsWrittenUnquoted) {
  const auto plain = root_ / "apps" / "Velto-Presenter";
  write_script(plain, "exit 0\n");
  ASSERT_TRUE(register_desktop_integration(plain));
  EXPECT_EQ(read_text(user_entry()), expected_entry(plain.string()));
  EXPECT_EQ(query_default(), "Velto Presenter.desktop");
}

TEST_F(RegisterDesktopIntegrationTest, LineBreakInLauncherPathStaysInsideExecValue) {
  const auto odd = root_ / "odd\nExec=evil" / "Velto-Presenter";
  write_script(odd, "exit 0\n");
  ASSERT_TRUE(register_desktop_integration(odd));
  const std::string text = read_text(user_entry());
  EXPECT_EQ(desktop_entry_value(text, "Exec"), quote_exec_path(odd) + " %u");
  EXPECT_TRUE(exec_runs_launcher(text, odd));
  auto validated = capture("desktop-file-validate '" + user_entry().string() + "'");
  EXPECT_EQ(validated.status, 0) << validated.output;
}

TEST_F(RegisterDesktopIntegrationTest, ServingSystemEntryWithdrawsUserEntryAndWritesNoIcon) {
  // xdg-mime 1.1.3 cannot follow a quoted Exec path with a space to its
  // program when no cache names the handler, so this launcher has none.
  const auto plain = root_ / "apps" / "Velto-Presenter";
  write_script(plain, "exit 0\n");
  write_system_entry(system2_, "Velto Presenter.desktop", own_entry(plain.string() + " %u"));
  write_text(user_entry(), own_entry(plain.string() + " %u"));

  ASSERT_TRUE(register_desktop_integration(plain));
  EXPECT_FALSE(fs::exists(user_entry()));
  EXPECT_FALSE(fs::exists(icon()));
  EXPECT_TRUE(fs::is_directory(applications()));
  // The desktop now finds the handler in the system folder.
  EXPECT_EQ(query_default(), "Velto Presenter.desktop");
}

TEST_F(RegisterDesktopIntegrationTest, ServingSystemEntryKeepsUserEntriesForOtherLaunchers) {
  write_system_entry(system1_, "Velto Presenter.desktop",
                     own_entry(quote_exec_path(launcher_) + " %u"));
  const std::string other = own_entry("/other/launcher %u");
  write_text(user_entry(), other);
  ASSERT_TRUE(register_desktop_integration(launcher_));
  EXPECT_EQ(read_text(user_entry()), other);
  EXPECT_FALSE(fs::exists(icon()));

  const std::string foreign =
      "[Desktop Entry]\nName=Something Else\nExec=" + quote_exec_path(launcher_) + " %u\n";
  write_text(user_entry(), foreign);
  ASSERT_TRUE(register_desktop_integration(launcher_));
  EXPECT_EQ(read_text(user_entry()), foreign);
}

struct HiddenCase {
  const char* name;
  std::string extra;
  bool serves;
};

// The row's name, also where GoogleTest and ctest show the parameter.
void PrintTo(const HiddenCase& row, std::ostream* out) {
  *out << row.name;
}

class HiddenSystemEntryTest : public RegisterDesktopIntegrationTest,
                              public ::testing::WithParamInterface<HiddenCase> {};

TEST_P(HiddenSystemEntryTest, OnlyExactlyTrueHidesIt) {
  write_system_entry(system1_, "Velto Presenter.desktop",
                     own_entry(quote_exec_path(launcher_) + " %u", GetParam().extra));
  ASSERT_TRUE(register_desktop_integration(launcher_));
  EXPECT_EQ(fs::exists(user_entry()), !GetParam().serves);
  EXPECT_EQ(fs::exists(icon()), !GetParam().serves);
}

INSTANTIATE_TEST_SUITE_P(Cases, HiddenSystemEntryTest,
                         ::testing::Values(HiddenCase{"hidden_true", "Hidden=true\n", false},
                                           HiddenCase{"hidden_spaced", "Hidden = true \n", false},
                                           HiddenCase{"hidden_false", "Hidden=false\n", true},
                                           HiddenCase{"hidden_capitals", "Hidden=TRUE\n", true},
                                           HiddenCase{"no_hidden_key", "", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RegisterDesktopIntegrationTest, SystemEntriesThatDoNotServeAreIgnored) {
  const std::string quoted = quote_exec_path(launcher_);
  // Another launcher, another field code, another name: none serves.
  write_system_entry(system1_, "Velto Presenter.desktop", own_entry("/other %u"));
  write_system_entry(system2_, "Velto Presenter.desktop", own_entry(quoted + " %U"));
  ASSERT_TRUE(register_desktop_integration(launcher_));
  EXPECT_TRUE(fs::exists(user_entry()));
  EXPECT_TRUE(fs::exists(icon()));

  write_system_entry(system2_, "Velto Presenter.desktop",
                     "[Desktop Entry]\nName=Velto Presenter Beta\n"
                     "MimeType=x-scheme-handler/velto-present;\nExec=" +
                         quoted + " %u\n");
  fs::remove(icon());
  ASSERT_TRUE(register_desktop_integration(launcher_));
  EXPECT_TRUE(fs::exists(icon()));
}

TEST_F(RegisterDesktopIntegrationTest, SystemEntryRunningCommandNameThroughPath) {
  write_system_entry(system1_, "Velto Presenter.desktop", own_entry("velto-presenter %u"));
  const auto bin = root_ / "bin";
  fs::create_directories(bin);
  fs::create_symlink(launcher_, bin / "velto-presenter");
  env_.set("PATH", bin.string() + ":" + platform::env_var("PATH").value_or("/usr/bin:/bin"));

  ASSERT_TRUE(register_desktop_integration(launcher_));
  EXPECT_FALSE(fs::exists(user_entry()));
  EXPECT_FALSE(fs::exists(icon()));
}

TEST_F(RegisterDesktopIntegrationTest, UserDataFolderListedAsSystemFolderIsNotSearched) {
  // The user's own entry must not count as a system entry that serves the
  // launcher, or it would delete itself.
  env_.set("XDG_DATA_DIRS", data_.string() + "/:" + system1_.string());
  ASSERT_TRUE(register_desktop_integration(launcher_));
  ASSERT_TRUE(register_desktop_integration(launcher_));
  EXPECT_TRUE(fs::exists(user_entry()));
  EXPECT_TRUE(fs::exists(icon()));
}

TEST_F(RegisterDesktopIntegrationTest, HidesOlderLaunchersButNeverItsOwnEntry) {
  const std::string older = own_entry("/old/velto %u");
  write_text(applications() / "velto-presenter.desktop", older);
  write_system_entry(system1_, "app.velto.presenter.desktop", older);

  ASSERT_TRUE(register_desktop_integration(launcher_));
  EXPECT_EQ(read_text(applications() / "velto-presenter.desktop"), kShadowEntry);
  EXPECT_EQ(read_text(applications() / "app.velto.presenter.desktop"), kShadowEntry);
  EXPECT_EQ(read_text(system1_ / "applications" / "app.velto.presenter.desktop"), older);
  EXPECT_EQ(read_text(user_entry()), expected_entry(quote_exec_path(launcher_)));
  EXPECT_EQ(query_default(), "Velto Presenter.desktop");
}

// Failing, missing and recording stand-ins for the desktop tools.

TEST_F(RegisterDesktopIntegrationTest, RunsToolsWithArgumentsAndWithoutBundleVariables) {
  const auto record = root_ / "record";
  write_script(stubs_ / "xdg-mime", "printf '%s\\n' \"$@\" > '" +
                                        (record / "xdg-mime.args").string() +
                                        "'\n"
                                        "/usr/bin/env > '" +
                                        (record / "xdg-mime.env").string() + "'\n");
  write_script(stubs_ / "update-desktop-database",
               "printf '%s\\n' \"$@\" > '" + (record / "udd.args").string() +
                   "'\n"
                   "/usr/bin/env > '" +
                   (record / "udd.env").string() + "'\nexit 3\n");
  fs::create_directories(record);
  env_.set("PATH", stubs_.string());
  env_.set("LD_LIBRARY_PATH", "/bundle/usr/lib");
  env_.set("GIO_MODULE_DIR", "/bundle/usr/lib/gio/modules");
  env_.set("VELTO_TEST_KEPT", "kept");

  auto result = register_desktop_integration(launcher_);
  ASSERT_TRUE(result) << result.error() << " (a failing cache refresh is not an error)";

  EXPECT_EQ(read_text(record / "xdg-mime.args"),
            "default\nVelto Presenter.desktop\nx-scheme-handler/velto-present\n");
  EXPECT_EQ(read_text(record / "udd.args"), applications().string() + "\n");
  for (const char* tool : {"xdg-mime.env", "udd.env"}) {
    const std::string env = read_text(record / tool);
    EXPECT_EQ(env.find("LD_LIBRARY_PATH="), std::string::npos) << tool;
    EXPECT_EQ(env.find("GIO_MODULE_DIR="), std::string::npos) << tool;
    EXPECT_NE(env.find("VELTO_TEST_KEPT=kept\n"), std::string::npos) << tool;
    EXPECT_NE(env.find("XDG_CONFIG_HOME=" + config_.string() + "\n"), std::string::npos) << tool;
  }
  // The caller's own environment is untouched.
  EXPECT_EQ(platform::env_var("LD_LIBRARY_PATH"), "/bundle/usr/lib");
}

TEST_F(RegisterDesktopIntegrationTest, MissingXdgMimeFailsAfterWritingEntryAndIcon) {
  const std::string older = own_entry("/old/velto %u");
  write_text(applications() / "velto-presenter.desktop", older);
  env_.set("PATH", stubs_.string());  // holds neither tool

  auto result = register_desktop_integration(launcher_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "Could not register presentation links: No such file or directory (os error 2)");
  EXPECT_TRUE(fs::exists(user_entry()));
  EXPECT_TRUE(fs::exists(icon()));
  EXPECT_EQ(read_text(applications() / "velto-presenter.desktop"), older)
      << "older launchers are hidden only after the registration";
}

TEST_F(RegisterDesktopIntegrationTest, FailingXdgMimeGivesFixedMessage) {
  for (const std::string body : {"exit 1\n", "exit 255\n", "kill -9 $$\n"}) {
    write_script(stubs_ / "xdg-mime", body);
    env_.set("PATH", stubs_.string());
    auto result = register_desktop_integration(launcher_);
    ASSERT_FALSE(result) << body;
    EXPECT_EQ(result.error(), "Could not register presentation links") << body;
  }
}

TEST_F(RegisterDesktopIntegrationTest, MissingUpdateDesktopDatabaseStillSucceeds) {
  write_script(stubs_ / "xdg-mime", "exit 0\n");
  env_.set("PATH", stubs_.string());
  auto result = register_desktop_integration(launcher_);
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(fs::exists(user_entry()));
  EXPECT_FALSE(fs::exists(applications() / "mimeinfo.cache"));
}

TEST_F(RegisterDesktopIntegrationTest, FolderAndWriteFailuresGiveTheOsText) {
  // The applications folder cannot be made: a file stands in its way.
  write_text(applications(), "a file");
  auto result = register_desktop_integration(launcher_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Not a directory (os error 20)");
  fs::remove(applications());

  // The icon folder cannot be made.
  write_text(data_ / "icons", "a file");
  result = register_desktop_integration(launcher_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Not a directory (os error 20)");
  EXPECT_FALSE(fs::exists(user_entry()));
  fs::remove(data_ / "icons");

  // The entry cannot be written: a folder has its name.
  fs::create_directories(user_entry() / "inside");
  result = register_desktop_integration(launcher_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Is a directory (os error 21)");
  EXPECT_TRUE(fs::exists(icon())) << "the icon written before stays";
}

TEST_F(RegisterDesktopIntegrationTest, HidingFailureIsReturnedUnchanged) {
  write_system_entry(system1_, "legacy.desktop", own_entry("/old %u"));
  fs::create_directories(applications() / "legacy.desktop" / "blocker");
  auto result = register_desktop_integration(launcher_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "Could not replace an older Velto launcher: Is a directory (os error 21)");
  for (const auto& name : names_in(applications())) {
    EXPECT_FALSE(name.starts_with(".presenter-entry-")) << name;
  }
}

// Special files where the program reads desktop entries (the system folders
// searched for a serving entry, every folder of the older-launcher walk) are
// unreadable entries: passed over, never waited on, never read whole.
TEST_F(RegisterDesktopIntegrationTest, SpecialOrOversizedEntriesAreUnreadableNeverAHang) {
  fs::create_directories(system1_ / "applications");
  fs::create_directories(system2_ / "applications");
  fs::create_directories(applications());
  // A pipe where a serving system entry would be, and among older entries.
  ASSERT_EQ(::mkfifo((system1_ / "applications" / "Velto Presenter.desktop").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo((applications() / "pipe.desktop").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo((system2_ / "applications" / "pipe.desktop").c_str(), 0644), 0);
  // Links to an endless device.
  fs::create_symlink("/dev/zero", system2_ / "applications" / "Velto Presenter.desktop");
  fs::create_symlink("/dev/zero", applications() / "zero.desktop");
  // A huge sparse entry.
  {
    std::ofstream(system2_ / "applications" / "huge.desktop") << own_entry("/huge %u");
    fs::resize_file(system2_ / "applications" / "huge.desktop", std::uintmax_t{1} << 30);
  }
  // Own older entries exactly at the bound and one byte past it.
  write_text(system1_ / "applications" / "at-bound.desktop",
             padded_entry(own_entry("/old %u"), kDesktopEntryMaxBytes));
  write_text(system1_ / "applications" / "past-bound.desktop",
             padded_entry(own_entry("/old %u"), kDesktopEntryMaxBytes + 1));

  // update-desktop-database itself blocks on the pipes, and is stopped.
  auto outcome = register_bounded(launcher_, kShortToolLimit);
  ASSERT_TRUE(outcome.has_value()) << "the registration hung or ran out of memory";
  EXPECT_EQ(*outcome, "ok");
  EXPECT_EQ(read_text(user_entry()), expected_entry("\"" + launcher_.string() + "\""))
      << "no system entry served: the user entry is written";
  EXPECT_EQ(read_text(applications() / "at-bound.desktop"), kShadowEntry);
  EXPECT_FALSE(fs::exists(applications() / "past-bound.desktop"))
      << "an entry past the bound is unreadable, so not taken for an older launcher";
  EXPECT_FALSE(fs::exists(applications() / "huge.desktop"));
  EXPECT_TRUE(is_pipe(applications() / "pipe.desktop")) << "left alone";
  EXPECT_TRUE(fs::is_symlink(applications() / "zero.desktop")) << "left alone";
}

// With a serving system entry the user's own entry is read to decide whether
// to withdraw it: a pipe there is unreadable, so left alone.
TEST_F(RegisterDesktopIntegrationTest, PipeAsUserEntryBesideAServingSystemEntryIsLeftAlone) {
  const auto plain = root_ / "apps" / "Velto-Presenter";
  write_script(plain, "exit 0\n");
  write_system_entry(system2_, "Velto Presenter.desktop", own_entry(plain.string() + " %u"));
  fs::create_directories(applications());
  ASSERT_EQ(::mkfifo(user_entry().c_str(), 0644), 0);

  auto outcome = register_bounded(plain, kShortToolLimit);
  ASSERT_TRUE(outcome.has_value()) << "the registration hung";
  EXPECT_EQ(*outcome, "ok");
  EXPECT_TRUE(is_pipe(user_entry()));
  EXPECT_FALSE(fs::exists(icon()));
}

// The entry and the icon are written beside their place and renamed into
// it: whatever stands there (a link to a file elsewhere, a dangling link, a
// pipe) is replaced, never followed or waited on.
TEST_F(RegisterDesktopIntegrationTest, EntryAndIconReplaceLinksAndPipesInTheirPlace) {
  const auto outside = root_ / "outside";
  fs::create_directories(outside);
  write_text(outside / "victim.desktop", "kept");
  fs::create_directories(applications());
  fs::create_directories(icon().parent_path());

  struct Case {
    const char* name;
    std::function<void()> entry;
    std::function<void()> icon;
  } cases[] = {
      {"links", [&] { fs::create_symlink(outside / "victim.desktop", user_entry()); },
       [&] { fs::create_symlink(outside / "created.png", icon()); }},
      {"pipes", [&] { ASSERT_EQ(::mkfifo(user_entry().c_str(), 0644), 0); },
       [&] { ASSERT_EQ(::mkfifo(icon().c_str(), 0644), 0); }},
  };
  for (const auto& c : cases) {
    fs::remove(user_entry());
    fs::remove(icon());
    c.entry();
    c.icon();
    auto outcome = register_bounded(launcher_);
    ASSERT_TRUE(outcome.has_value()) << c.name << ": the registration hung";
    EXPECT_EQ(*outcome, "ok") << c.name;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(user_entry()))) << c.name;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(icon()))) << c.name;
    EXPECT_EQ(read_text(user_entry()), expected_entry("\"" + launcher_.string() + "\"")) << c.name;
    EXPECT_EQ(read_text(icon()), std::string(velto::icons::k128x128Png)) << c.name;
    EXPECT_EQ(read_text(outside / "victim.desktop"), "kept") << c.name;
    EXPECT_FALSE(fs::exists(fs::symlink_status(outside / "created.png"))) << c.name;
    EXPECT_EQ(names_in(icon().parent_path()), std::vector<std::string>{"app.velto.presenter.png"})
        << c.name << ": no temporary file is left";
  }
}

// A tab is escaped as the Desktop Entry rules allow; the entry validates.
TEST_F(RegisterDesktopIntegrationTest, TabInLauncherPathIsEscapedAndTheEntryValidates) {
  const auto odd = root_ / "tab\there" / "Velto-Presenter";
  write_script(odd, "exit 0\n");
  ASSERT_TRUE(register_desktop_integration(odd));
  const std::string text = read_text(user_entry());
  EXPECT_EQ(desktop_entry_value(text, "Exec"),
            "\"" + (root_ / "tab\\there").string() + "/Velto-Presenter\" %u");
  EXPECT_TRUE(exec_runs_launcher(text, odd));
  auto validated = capture("desktop-file-validate '" + user_entry().string() + "'");
  EXPECT_EQ(validated.status, 0) << validated.output;
}

// A control character that no escape can carry is refused before anything is
// written or registered, with a message that says why.
TEST_F(RegisterDesktopIntegrationTest, ControlCharacterWithoutEscapeIsRefused) {
  const fs::path record = root_ / "record";
  write_script(stubs_ / "xdg-mime", "echo xdg-mime >> '" + record.string() + "'\n");
  write_script(stubs_ / "update-desktop-database",
               "echo update-desktop-database >> '" + record.string() + "'\n");
  env_.set("PATH", stubs_.string());
  for (const char* piece : {"a\x01b", "esc\x1b[1m", "del\x7f", "vt\v", "ff\f"}) {
    const auto odd = root_ / piece / "Velto-Presenter";
    auto result = register_desktop_integration(odd);
    ASSERT_FALSE(result) << piece;
    EXPECT_EQ(result.error(), kControlCharacterRefusal) << piece;
    EXPECT_FALSE(fs::exists(user_entry())) << piece;
    EXPECT_FALSE(fs::exists(icon())) << piece;
    EXPECT_FALSE(fs::exists(record)) << piece << ": no desktop tool ran";
  }
  // Proof that such an entry would be refused by the desktop's own checker.
  write_text(root_ / "probe.desktop", expected_entry("\"/a\x01b/Velto-Presenter\""));
  EXPECT_NE(capture("desktop-file-validate '" + (root_ / "probe.desktop").string() + "'").status,
            0);
}

// The desktop tools are waited for at most the limit; a stand-in that never
// ends is killed.
TEST_F(RegisterDesktopIntegrationTest, HangingXdgMimeFailsTheRegistrationAfterTheLimit) {
  const fs::path pid_file = root_ / "xdg-mime.pid";
  write_script(stubs_ / "xdg-mime", "echo $$ > '" + pid_file.string() + "'\nexec /bin/sleep 600\n");
  write_script(stubs_ / "update-desktop-database", "exit 0\n");
  env_.set("PATH", stubs_.string());

  auto outcome = register_bounded(launcher_, kShortToolLimit);
  ASSERT_TRUE(outcome.has_value()) << "the registration hung";
  EXPECT_EQ(*outcome,
            "Could not register presentation links: xdg-mime did not finish within 2 seconds");
  EXPECT_FALSE(still_running(std::stoi(read_text(pid_file)))) << "the stand-in is killed";
}

TEST_F(RegisterDesktopIntegrationTest, HangingUpdateDesktopDatabaseIsStoppedAndIgnored) {
  const fs::path pid_file = root_ / "update.pid";
  write_script(stubs_ / "xdg-mime", "exit 0\n");
  write_script(stubs_ / "update-desktop-database",
               "echo $$ > '" + pid_file.string() + "'\nexec /bin/sleep 600\n");
  env_.set("PATH", stubs_.string());

  auto outcome = register_bounded(launcher_, kShortToolLimit);
  ASSERT_TRUE(outcome.has_value()) << "the registration hung";
  EXPECT_EQ(*outcome, "ok");
  EXPECT_FALSE(still_running(std::stoi(read_text(pid_file)))) << "the stand-in is killed";
}

TEST_F(RegisterDesktopIntegrationTest, XdgDataHomeRelativeFallsBackToHome) {
  env_.set("XDG_DATA_HOME", "relative/data");
  ASSERT_TRUE(register_desktop_integration(launcher_));
  EXPECT_TRUE(fs::exists(home_ / ".local/share/applications/Velto Presenter.desktop"));
  EXPECT_TRUE(
      fs::exists(home_ / ".local/share/icons/hicolor/128x128/apps/app.velto.presenter.png"));
}

}  // namespace
}  // namespace velto::installation
