// The desktop-entry readers and writers: Exec quoting, key lookup, the
// own-entry and launcher tests, XDG_DATA_DIRS and PATH lookup.
#include "src/installation/desktop_entry.h"

#include <gtest/gtest.h>

#include <ostream>

#include "desktop_test_env.h"

namespace velto::installation {
namespace {

namespace fs = std::filesystem;
using desktop_test::DesktopEnvTest;
using desktop_test::own_entry;
using desktop_test::ScopedEnv;
using desktop_test::write_script;
using desktop_test::write_text;

struct QuoteCase {
  const char* name;
  std::string path;
  std::string quoted;
};

// The row's name, also where GoogleTest and ctest show the parameter.
void PrintTo(const QuoteCase& row, std::ostream* out) {
  *out << row.name;
}

class QuoteExecPathTest : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteExecPathTest, QuotesAndEscapes) {
  EXPECT_EQ(quote_exec_path(GetParam().path), GetParam().quoted);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuoteExecPathTest,
    ::testing::Values(
        QuoteCase{"plain", "/opt/velto-1.2/Velto_Presenter", "/opt/velto-1.2/Velto_Presenter"},
        QuoteCase{"relative_plain", "velto-presenter", "velto-presenter"},
        QuoteCase{"space", "/home/user/My Apps/Velto-Presenter",
                  "\"/home/user/My Apps/Velto-Presenter\""},
        QuoteCase{"percent", "/a%u/b", "\"/a%%u/b\""},
        QuoteCase{"dollar", "/a$HOME", "\"/a\\\\$HOME\""},
        QuoteCase{"backslash", "/a\\b", "\"/a\\\\\\\\b\""},
        QuoteCase{"double_quote", "/a\"b", "\"/a\\\\\"b\""},
        QuoteCase{"grave_accent", "/a`id`", "\"/a\\\\`id\\\\`\""},
        QuoteCase{"apostrophe", "/it's", "\"/it's\""},
        QuoteCase{"all_together", "/%\\\"`$ x", "\"/%%\\\\\\\\\\\\\"\\\\`\\\\$ x\""},
        QuoteCase{"empty", "", ""},
        QuoteCase{"non_ascii", "/home/zoë/Velto", "\"/home/zoë/Velto\""},
        QuoteCase{"invalid_utf8", "/a\xff", "\"/a\xef\xbf\xbd\""},
        // One replacement per maximal ill-formed piece: a cut-short sequence
        // is one piece, an overlong lead and its follower are two.
        QuoteCase{"cut_short_utf8", "/a\xe2\x82", "\"/a\xef\xbf\xbd\""},
        QuoteCase{"overlong_utf8", "/\xc0\xaf", "\"/\xef\xbf\xbd\xef\xbf\xbd\""},
        QuoteCase{"surrogate_utf8", "/\xed\xa0\x80", "\"/\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
        // Line breaks must not end the Exec line.
        QuoteCase{"line_feed", "/a\nExec=x", "\"/a\\nExec=x\""},
        QuoteCase{"carriage_return", "/a\rb", "\"/a\\rb\""},
        // A tab has its escape too: a raw tab is a control character, which
        // the desktop refuses in an entry.
        QuoteCase{"tab", "/a\tb", "\"/a\\tb\""}),
    [](const auto& info) { return std::string(info.param.name); });

struct ValueCase {
  const char* name;
  std::string text;
  std::string key;
  std::optional<std::string> value;
};

void PrintTo(const ValueCase& row, std::ostream* out) {
  *out << row.name;
}

class DesktopEntryValueTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(DesktopEntryValueTest, FindsKeyInMainGroup) {
  EXPECT_EQ(desktop_entry_value(GetParam().text, GetParam().key), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DesktopEntryValueTest,
    ::testing::Values(
        ValueCase{"simple", "[Desktop Entry]\nName=Velto Presenter\n", "Name", "Velto Presenter"},
        ValueCase{"key_before_group", "Name=Early\n[Desktop Entry]\nType=Application\n", "Name",
                  std::nullopt},
        ValueCase{"spaces_around_equals", "[Desktop Entry]\n  Name  =  Velto Presenter  \t\n",
                  "Name", "Velto Presenter"},
        ValueCase{"later_action_group",
                  "[Desktop Entry]\nName=A\n[Desktop Action new]\nExec=/bin/other %u\n", "Exec",
                  std::nullopt},
        ValueCase{"group_again_after_action",
                  "[Desktop Action x]\nExec=a\n[Desktop Entry]\nExec=b\n", "Exec", "b"},
        ValueCase{"first_of_two", "[Desktop Entry]\nExec=/first %u\nExec=/second %u\n", "Exec",
                  "/first %u"},
        ValueCase{"crlf", "[Desktop Entry]\r\nName=Velto Presenter\r\nType=Application\r\n", "Name",
                  "Velto Presenter"},
        ValueCase{"indented_group_line", "  [Desktop Entry]  \nName=X\n", "Name", "X"},
        ValueCase{"unicode_white_space",
                  "[Desktop Entry]\nName=\xc2\xa0Velto Presenter\xe3\x80\x80\n", "Name",
                  "Velto Presenter"},
        ValueCase{"comment", "[Desktop Entry]\n# Name=Comment\nName=Real\n", "Name", "Real"},
        ValueCase{"line_without_equals", "[Desktop Entry]\nName\nName=Y\n", "Name", "Y"},
        ValueCase{"localised_key", "[Desktop Entry]\nName[de]=Vortrag\n", "Name", std::nullopt},
        ValueCase{"value_with_equals", "[Desktop Entry]\nExec=a=b %u\n", "Exec", "a=b %u"},
        ValueCase{"empty_value", "[Desktop Entry]\nHidden=\n", "Hidden", ""},
        ValueCase{"not_unescaped", "[Desktop Entry]\nComment=a\\sb\n", "Comment", "a\\sb"},
        ValueCase{"case_sensitive_key", "[Desktop Entry]\nname=x\n", "Name", std::nullopt},
        ValueCase{"wrong_group_case", "[desktop entry]\nName=x\n", "Name", std::nullopt},
        ValueCase{"no_final_line_feed", "[Desktop Entry]\nName=Last", "Name", "Last"},
        ValueCase{"empty_text", "", "Name", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct OwnCase {
  const char* name;
  std::string text;
  bool own;
};

void PrintTo(const OwnCase& row, std::ostream* out) {
  *out << row.name;
}

class IsOwnDesktopEntryTest : public ::testing::TestWithParam<OwnCase> {};

TEST_P(IsOwnDesktopEntryTest, NeedsNameAndScheme) {
  EXPECT_EQ(is_own_desktop_entry(GetParam().text), GetParam().own);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IsOwnDesktopEntryTest,
    ::testing::Values(
        OwnCase{"written_form", own_entry("/x %u"), true},
        OwnCase{"other_types_spaces_no_final_semicolon",
                "[Desktop Entry]\nName=Velto Presenter\n"
                "MimeType=text/plain; x-scheme-handler/velto-present \n",
                true},
        OwnCase{"scheme_first_of_many",
                "[Desktop Entry]\nName=Velto Presenter\n"
                "MimeType=x-scheme-handler/velto-present;;text/html;\n",
                true},
        OwnCase{"hidden_still_own", own_entry("/x %u", "Hidden=true\n"), true},
        OwnCase{"name_with_more",
                "[Desktop Entry]\nName=Velto Presenter (old)\n"
                "MimeType=x-scheme-handler/velto-present;\n",
                false},
        OwnCase{"no_name", "[Desktop Entry]\nMimeType=x-scheme-handler/velto-present;\n", false},
        OwnCase{"no_mime_type", "[Desktop Entry]\nName=Velto Presenter\n", false},
        OwnCase{"other_scheme",
                "[Desktop Entry]\nName=Velto Presenter\n"
                "MimeType=x-scheme-handler/velto-presenter;\n",
                false},
        OwnCase{"scheme_case_differs",
                "[Desktop Entry]\nName=Velto Presenter\n"
                "MimeType=x-scheme-handler/Velto-Present;\n",
                false},
        OwnCase{"shadow", "[Desktop Entry]\nType=Application\nName=Velto Presenter\nHidden=true\n",
                false},
        OwnCase{"keys_in_action_group",
                "[Desktop Entry]\nName=Velto Presenter\n[Desktop Action a]\n"
                "MimeType=x-scheme-handler/velto-present;\n",
                false}),
    [](const auto& info) { return std::string(info.param.name); });

// The launcher tests need real files and a PATH.
class ExecRunsLauncherTest : public DesktopEnvTest {
 protected:
  void SetUp() override {
    DesktopEnvTest::SetUp();
    launcher_ = root_ / "My Apps" / "Velto-Presenter";
    write_script(launcher_, "exit 0\n");
    bin_ = root_ / "bin";
    fs::create_directories(bin_);
  }
  fs::path launcher_, bin_;
};

TEST_F(ExecRunsLauncherTest, MatchesQuotedLauncherWithSingleUrlField) {
  const std::string quoted = quote_exec_path(launcher_);
  EXPECT_TRUE(exec_runs_launcher(own_entry(quoted + " %u"), launcher_));
  EXPECT_FALSE(exec_runs_launcher(own_entry(quoted + " %U"), launcher_));
  EXPECT_FALSE(exec_runs_launcher(own_entry(quoted + " %f"), launcher_));
  EXPECT_FALSE(exec_runs_launcher(own_entry(quoted), launcher_));
  EXPECT_FALSE(exec_runs_launcher(own_entry(launcher_.string() + " %u"), launcher_))
      << "unquoted path with a space is another command";
  EXPECT_FALSE(exec_runs_launcher(own_entry(quoted + " --x %u"), launcher_));
  EXPECT_FALSE(exec_runs_launcher("[Desktop Entry]\nName=Velto Presenter\n", launcher_));
  EXPECT_FALSE(exec_runs_launcher(own_entry("%u"), launcher_));
  // An empty launcher quotes to nothing: the Exec value is " %u" alone, which
  // trimming leaves as "%u".
  EXPECT_FALSE(exec_runs_launcher(own_entry(" %u"), ""));
}

TEST_F(ExecRunsLauncherTest, PlainCommandNameResolvedThroughPath) {
  const std::string entry = own_entry("velto-presenter %u");
  fs::create_symlink(launcher_, bin_ / "velto-presenter");

  env_.set("PATH", bin_.string());
  EXPECT_TRUE(exec_runs_launcher(entry, launcher_));

  // The same file reached through another link of the launcher.
  fs::create_symlink(launcher_.parent_path(), root_ / "apps-link");
  EXPECT_TRUE(exec_runs_launcher(entry, root_ / "apps-link" / "Velto-Presenter"));

  env_.unset("PATH");
  EXPECT_FALSE(exec_runs_launcher(entry, launcher_));

  env_.set("PATH", (root_ / "empty").string());
  EXPECT_FALSE(exec_runs_launcher(entry, launcher_));

  // Found, but another file.
  write_script(root_ / "other" / "velto-presenter", "exit 0\n");
  env_.set("PATH", (root_ / "other").string() + ":" + bin_.string());
  EXPECT_FALSE(exec_runs_launcher(entry, launcher_));

  // A launcher that does not exist cannot be resolved.
  env_.set("PATH", bin_.string());
  EXPECT_FALSE(exec_runs_launcher(entry, root_ / "missing"));

  EXPECT_FALSE(exec_runs_launcher(own_entry("velto-presenter %U"), launcher_));
  EXPECT_FALSE(exec_runs_launcher(own_entry("/usr/bin/velto-presenter %u"), launcher_));
}

struct DataDirsCase {
  const char* name;
  std::optional<std::string> value;
  std::vector<std::string> folders;
};

void PrintTo(const DataDirsCase& row, std::ostream* out) {
  *out << row.name;
}

class SystemDataDirsTest : public ::testing::TestWithParam<DataDirsCase> {};

TEST_P(SystemDataDirsTest, ReadsAbsoluteFolders) {
  ScopedEnv env;
  if (GetParam().value)
    env.set("XDG_DATA_DIRS", *GetParam().value);
  else
    env.unset("XDG_DATA_DIRS");
  std::vector<std::string> folders;
  for (const auto& folder : system_data_dirs()) folders.push_back(folder.string());
  EXPECT_EQ(folders, GetParam().folders);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SystemDataDirsTest,
    ::testing::Values(DataDirsCase{"unset", std::nullopt, {"/usr/local/share", "/usr/share"}},
                      DataDirsCase{"empty", "", {"/usr/local/share", "/usr/share"}},
                      DataDirsCase{
                          "empty_and_relative_pieces", ":/opt/share::relative", {"/opt/share"}},
                      DataDirsCase{"only_relative", "relative", {}},
                      DataDirsCase{"only_separators", ":::", {}},
                      DataDirsCase{"order_kept", "/b:/a/:/c", {"/b", "/a/", "/c"}}),
    [](const auto& info) { return std::string(info.param.name); });

// PATH lookup over real folders; the current folder is the test's own.
class FindInPathTest : public DesktopEnvTest {
 protected:
  void SetUp() override {
    DesktopEnvTest::SetUp();
    old_cwd_ = fs::current_path();
    fs::create_directories(root_ / "cwd");
    fs::current_path(root_ / "cwd");
  }
  void TearDown() override {
    fs::current_path(old_cwd_);
    DesktopEnvTest::TearDown();
  }
  fs::path old_cwd_;
};

TEST_F(FindInPathTest, TakesFirstExecutableRegularFileInOrder) {
  const auto a = root_ / "a";
  const auto b = root_ / "b";
  write_script(b / "velto-presenter", "exit 0\n");
  const std::string path_value = a.string() + "::" + b.string();

  EXPECT_EQ(find_in_path("velto-presenter", path_value), b / "velto-presenter");

  // An empty piece means the current folder, tried between /a and /b.
  write_script(root_ / "cwd" / "velto-presenter", "exit 0\n");
  EXPECT_EQ(find_in_path("velto-presenter", path_value), fs::path("velto-presenter"));

  write_script(a / "velto-presenter", "exit 0\n");
  EXPECT_EQ(find_in_path("velto-presenter", path_value), a / "velto-presenter");
}

TEST_F(FindInPathTest, EmptyPiecesAtEitherEndAndEmptyValueMeanCurrentFolder) {
  write_script(root_ / "cwd" / "tool", "exit 0\n");
  EXPECT_EQ(find_in_path("tool", ""), fs::path("tool"));
  EXPECT_EQ(find_in_path("tool", ":/nonexistent"), fs::path("tool"));
  EXPECT_EQ(find_in_path("tool", "/nonexistent:"), fs::path("tool"));
  EXPECT_EQ(find_in_path("absent", ":/nonexistent:"), std::nullopt);
}

TEST_F(FindInPathTest, PassesOverFoldersNonExecutablesAndBrokenLinks) {
  const auto skip = root_ / "skip";
  fs::create_directories(skip / "dir-entry" / "velto-presenter");
  write_text(skip / "plain" / "velto-presenter", "not executable\n");
  fs::permissions(skip / "plain" / "velto-presenter", fs::perms(0644));
  fs::create_directories(skip / "dangling");
  fs::create_symlink(root_ / "nowhere", skip / "dangling" / "velto-presenter");
  const auto good = root_ / "good";
  write_script(root_ / "target" / "real-launcher", "exit 0\n");
  fs::create_directories(good);
  fs::create_symlink(root_ / "target" / "real-launcher", good / "velto-presenter");

  const std::string path_value = (skip / "dir-entry").string() + ":" + (skip / "plain").string() +
                                 ":" + (skip / "dangling").string() + ":" + good.string();
  EXPECT_EQ(find_in_path("velto-presenter", path_value), good / "velto-presenter")
      << "a link to an executable counts";

  EXPECT_EQ(find_in_path("velto-presenter", (skip / "plain").string()), std::nullopt);

  // Any single execute bit is enough.
  fs::permissions(skip / "plain" / "velto-presenter", fs::perms(0641));
  EXPECT_EQ(find_in_path("velto-presenter", (skip / "plain").string()),
            skip / "plain" / "velto-presenter");
}

}  // namespace
}  // namespace velto::installation
