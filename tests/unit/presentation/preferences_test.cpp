// "displays.json": the exact written bytes, the accepted and refused forms,
// folder creation errors, and the replace-by-rename write.
#include "src/presentation/preferences.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "platform/base/files.h"
#include "tests/support/child.h"
#include "tests/support/scoped_env.h"

namespace velto::presentation {
namespace {

namespace fs = std::filesystem;
using Id = std::optional<std::string>;

class TempFolder : public testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(root.empty()) << "no temporary folder"; }
  void TearDown() override {
    // A test may have taken the write permission away; the folder goes after.
    std::error_code ignored;
    fs::permissions(root, fs::perms::owner_all, ignored);
  }

  void write(const fs::path& path, std::string_view bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  std::string read(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }

  test_support::TempDir folder;
  const fs::path& root = folder.path();
};

TEST(DisplayPreferencesText, WrittenFormIsCompactOrderedAndEscaped) {
  EXPECT_EQ(display_preferences_text("1920:0:DUMMY1", "0:0:DUMMY0"),
            R"({"display":"1920:0:DUMMY1","notesDisplay":"0:0:DUMMY0"})");
  EXPECT_EQ(display_preferences_text("0:0:DUMMY0", std::nullopt),
            R"({"display":"0:0:DUMMY0","notesDisplay":null})");
  EXPECT_EQ(display_preferences_text(std::nullopt, std::nullopt),
            R"({"display":null,"notesDisplay":null})");
  // Quotation mark, reverse solidus and control characters escaped; other
  // characters (UTF-8, '/', DEL) as themselves.
  EXPECT_EQ(display_preferences_text(std::string("a\"b\\c/\x7f\xc3\xa9", 9),
                                     std::string("\n\t\r\b\f\x01\x1f", 7)),
            "{\"display\":\"a\\\"b\\\\c/\x7f\xc3\xa9\",\"notesDisplay\":"
            "\"\\n\\t\\r\\b\\f\\u0001\\u001f\"}");
  EXPECT_EQ(display_preferences_text(std::string("\0", 1), std::string("-1:-2:", 6)),
            R"({"display":"\u0000","notesDisplay":"-1:-2:"})");
  // A byte that is not UTF-8 cannot stand in a JSON string: it is written as
  // U+FFFD, so the file stays readable and the other id survives.
  EXPECT_EQ(display_preferences_text(std::string("A\xff"), "B"),
            "{\"display\":\"A\xef\xbf\xbd\",\"notesDisplay\":\"B\"}");
}

TEST_F(TempFolder, WritesTheExactBytesAndCreatesMissingFolders) {
  const auto folder = root / "config" / "app.velto.presenter";
  ASSERT_TRUE(write_display_preferences(folder, "1920:0:DUMMY1", std::nullopt).has_value());
  EXPECT_EQ(read(folder / "displays.json"), R"({"display":"1920:0:DUMMY1","notesDisplay":null})");
  // A second save replaces the content as a whole, shorter or not.
  ASSERT_TRUE(write_display_preferences(folder, "a", "b").has_value());
  EXPECT_EQ(read(folder / "displays.json"), R"({"display":"a","notesDisplay":"b"})");
  // Nothing else is left in the folder.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename());
  }
  EXPECT_EQ(names, std::vector<std::string>{"displays.json"});
}

TEST_F(TempFolder, NewFileModeFollowsTheUmask) {
  const mode_t old = ::umask(022);
  auto written = write_display_preferences(root, "a", "b");
  ::umask(old);
  ASSERT_TRUE(written.has_value());
  struct stat info;
  ASSERT_EQ(::stat((root / "displays.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST_F(TempFolder, RoundTripsThroughTheReader) {
  ASSERT_TRUE(write_display_preferences(root, "1920:0:DUMMY1", "0:0:\"quoted\"").has_value());
  auto read_back = load_display_preferences(root);
  EXPECT_EQ(read_back.display, Id("1920:0:DUMMY1"));
  EXPECT_EQ(read_back.notes_display, Id("0:0:\"quoted\""));
}

TEST_F(TempFolder, AFileInPlaceOfTheFolderGivesTheOsText) {
  write(root / "app.velto.presenter", "not a folder");
  auto result = write_display_preferences(root / "app.velto.presenter", "a", "b");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "File exists (os error 17)");

  // A file in place of a parent folder.
  write(root / "config", "not a folder");
  result = write_display_preferences(root / "config" / "app.velto.presenter", "a", "b");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Not a directory (os error 20)");
}

TEST_F(TempFolder, AnUnwritableFolderGivesTheOsTextAndKeepsTheOldFile) {
  ASSERT_TRUE(write_display_preferences(root, "old", std::nullopt).has_value());
  // Readable and searchable by everyone, writable by no one: the save runs
  // as an ordinary user (root writes anywhere), which meets the refusal.
  fs::permissions(root, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                            fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
  auto error = test_support::run_unprivileged([&] {
    auto result = write_display_preferences(root, "new", std::nullopt);
    return result.has_value() ? std::string("written") : result.error();
  });
  fs::permissions(root, fs::perms::owner_all);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(*error, "Permission denied (os error 13)");
  EXPECT_EQ(read(root / "displays.json"), R"({"display":"old","notesDisplay":null})");
}

TEST_F(TempFolder, AFailedRenameGivesTheOsTextAndLeavesNoTemporaryFile) {
  // A non-empty folder where the file should be: the rename over it fails.
  fs::create_directories(root / "displays.json" / "keep");
  auto result = write_display_preferences(root, "a", "b");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Is a directory (os error 21)");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(root)) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"displays.json"});
}

TEST_F(TempFolder, MakeFoldersAcceptsAnExistingFolder) {
  EXPECT_TRUE(platform::make_folders(root).has_value());
  EXPECT_TRUE(platform::make_folders(root / "a" / "b" / "c").has_value());
  EXPECT_TRUE(fs::is_directory(root / "a" / "b" / "c"));
  EXPECT_TRUE(platform::make_folders(root / "a" / "b" / "c").has_value());
}

TEST_F(TempFolder, ConcurrentSavesNeverLeaveAMixedOrBrokenFile) {
  const std::string long_id(4096, 'x');
  const std::string first = display_preferences_text(long_id, std::nullopt);
  const std::string second = display_preferences_text("short", "other");
  ASSERT_TRUE(write_display_preferences(root, long_id, std::nullopt).has_value());

  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::thread reader([&] {
    while (!stop) {
      auto text = read(root / "displays.json");
      if (text != first && text != second) ++bad;
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < 2; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < 100; ++i) {
        auto done = w == 0 ? write_display_preferences(root, long_id, std::nullopt)
                           : write_display_preferences(root, "short", "other");
        if (!done) ++bad;
      }
    });
  }
  for (auto& writer : writers) writer.join();
  stop = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0);
}

struct ReadCase {
  const char* name;
  std::string bytes;
  Id display, notes;
};

TEST_F(TempFolder, AcceptedAndRefusedForms) {
  const std::vector<ReadCase> cases = {
      {"written form", R"({"display":"A","notesDisplay":"B"})", "A", "B"},
      {"nulls", R"({"display":null,"notesDisplay":null})", std::nullopt, std::nullopt},
      {"empty object", "{}", std::nullopt, std::nullopt},
      {"notes missing", R"({"display":"A"})", "A", std::nullopt},
      {"keys reversed", R"({"notesDisplay":"B","display":"A"})", "A", "B"},
      {"other keys skipped", R"({"x":[1,{"y":2}],"display":"A","z":null,"notesDisplay":"B"})", "A",
       "B"},
      {"both equal", R"({"display":"A","notesDisplay":"A"})", "A", "A"},
      {"white space", " \t\r\n{ \"display\" : \"A\" }\n ", "A", std::nullopt},
      {"array", R"(["A","B"])", "A", "B"},
      {"array with null", R"([null,"B"])", std::nullopt, "B"},
      {"escapes", R"({"display":"\u0041\"\\"})", "A\"\\", std::nullopt},
      {"empty file", "", std::nullopt, std::nullopt},
      {"empty array", "[]", std::nullopt, std::nullopt},
      {"array of one", R"(["A"])", std::nullopt, std::nullopt},
      {"array of three", R"(["A","B","C"])", std::nullopt, std::nullopt},
      {"repeated key", R"({"display":"A","display":"A","notesDisplay":"B"})", std::nullopt,
       std::nullopt},
      {"number value", R"({"display":1,"notesDisplay":"B"})", std::nullopt, std::nullopt},
      {"bool value", R"({"display":"A","notesDisplay":true})", std::nullopt, std::nullopt},
      {"text after", R"({"display":"A"}x)", std::nullopt, std::nullopt},
      {"two values", R"({"display":"A"}{})", std::nullopt, std::nullopt},
      {"bad json", R"({"display":"A",})", std::nullopt, std::nullopt},
      {"invalid utf-8", "{\"display\":\"\xff\"}", std::nullopt, std::nullopt},
      {"byte order mark", "\xef\xbb\xbf{\"display\":\"A\"}", std::nullopt, std::nullopt},
      {"cut short", R"({"display":"A","notesDi)", std::nullopt, std::nullopt},
      {"a string", R"("A")", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    write(root / "displays.json", c.bytes);
    auto read_back = load_display_preferences(root);
    EXPECT_EQ(read_back.display, c.display) << c.name;
    EXPECT_EQ(read_back.notes_display, c.notes) << c.name;
  }
}

// The file is read only when it is a regular file of at most the bound: a
// pipe, an endless device or an oversized file means no saved choice, and
// never a hang or a flood of memory.
TEST_F(TempFolder, SpecialOrOversizedFileMeansNoSavedChoice) {
  const std::string saved = R"({"display":"A","notesDisplay":"B"})";
  const auto file = root / "displays.json";
  struct Case {
    const char* name;
    std::function<void()> make;
    Id display, notes;
  } cases[] = {
      {"padded up to the bound",
       [&] { write(file, saved + std::string(kDisplayPreferencesMaxBytes - saved.size(), ' ')); },
       "A", "B"},
      {"one byte past the bound",
       [&] {
         write(file, saved + std::string(kDisplayPreferencesMaxBytes - saved.size() + 1, ' '));
       },
       std::nullopt, std::nullopt},
      {"named pipe", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0); }, std::nullopt,
       std::nullopt},
      {"link to an endless device", [&] { fs::create_symlink("/dev/zero", file); }, std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cases) {
    fs::remove(file);
    c.make();
    auto answer = test_support::run_in_child(
        [&] {
          auto read_back = load_display_preferences(root);
          return read_back.display.value_or("none") + "|" +
                 read_back.notes_display.value_or("none");
        },
        {.extra_address_space = 256u << 20});
    ASSERT_TRUE(answer.has_value()) << c.name << ": the read hung or ran out of memory";
    EXPECT_EQ(*answer, c.display.value_or("none") + "|" + c.notes.value_or("none")) << c.name;
  }
}

TEST_F(TempFolder, MissingOrUnreadableFileMeansNoSavedChoice) {
  auto none = load_display_preferences(root / "missing");
  EXPECT_FALSE(none.display.has_value());
  EXPECT_FALSE(none.notes_display.has_value());
  fs::create_directory(root / "displays.json");  // a folder where the file should be
  none = load_display_preferences(root);
  EXPECT_FALSE(none.display.has_value());
}

}  // namespace
}  // namespace velto::presentation
