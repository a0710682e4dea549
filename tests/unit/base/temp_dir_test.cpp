// The tests' temporary folder: each one new and private, and gone with its
// whole tree afterwards, also the parts a test made read-only and as a user
// other than root, without following a link out of it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/child.h"
#include "tests/support/scoped_env.h"

namespace velto::test_support {
namespace {

namespace fs = std::filesystem;

TEST(TempDirTest, EachFolderIsNewPrivateAndEmpty) {
  TempDir first;
  TempDir second;
  EXPECT_NE(first.path(), second.path());
  for (const TempDir* tmp : {&first, &second}) {
    struct stat info {};
    ASSERT_EQ(::stat(tmp->path().c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(fs::is_empty(tmp->path()));
  }
  const fs::path written = first.write("a/b/c.txt", "content");
  EXPECT_EQ(written, first / "a/b/c.txt");
  std::ifstream in(written);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "content");
}

TEST(TempDirTest, RemovesItsWholeTreeButNothingOutside) {
  // As a user other than root, whom a folder without write permission stops.
  const auto outcome = run_unprivileged([] {
    TempDir outside;
    const fs::path kept = outside.write("kept.txt", "stays");
    fs::path where;
    {
      TempDir tmp;
      where = tmp.path();
      tmp.write("locked/inner/file.txt", "x");
      tmp.write("shut/file.txt", "x");
      fs::create_symlink(outside.path(), tmp / "out");
      ::chmod((tmp / "locked/inner").c_str(), 0555);
      ::chmod((tmp / "locked").c_str(), 0555);
      ::chmod((tmp / "shut").c_str(), 0);
    }
    return std::string(fs::exists(where) ? "left behind" : "removed") + ", " +
           (fs::exists(kept) ? "outside kept" : "outside removed");
  });
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, "removed, outside kept");
}

}  // namespace
}  // namespace velto::test_support
