// The file layer on the real file system: special files refused without
// blocking, size bounds, atomic replacement, links never followed where they
// must not be, and removal that stays inside the tree.
#include "platform/base/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "tests/support/scoped_env.h"

namespace velto::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNoSuchFile = "No such file or directory (os error 2)";

// Runs `work` in a child process and gives the text it returns, or nothing
// when it did not finish within `seconds` (the child is then killed), so a
// call that blocks fails the test instead of hanging the suite.
std::optional<std::string> run_bounded(const std::function<std::string()>& work, int seconds = 10) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
  pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    std::string text = work();
    ssize_t ignored = ::write(pipe_fds[1], text.data(), text.size());
    (void)ignored;
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::optional<std::string> result = std::string();
  char buffer[4096];
  for (;;) {
    pollfd wait_for{pipe_fds[0], POLLIN, 0};
    if (::poll(&wait_for, 1, seconds * 1000) <= 0) {
      result.reset();
      break;
    }
    ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (got <= 0) break;
    result->append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipe_fds[0]);
  if (!result) ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  return result;
}

// The outcome of a read as one text, for comparing across the process edge.
std::string read_outcome(const fs::path& path, std::size_t max_bytes) {
  auto content = read_file(path, max_bytes);
  return content ? "ok:" + *content : "error:" + content.error();
}

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }
  void TearDown() override {
    // Folders a test made unreadable are opened up so that the folder's
    // removal (which does not use the code under test) can remove them.
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(dir_, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
      if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
      }
    }
  }

  fs::path put(const std::string& name, const std::string& content) {
    fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  static std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
      names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  static mode_t mode_of(const fs::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
  }

  test_support::TempDir temp_;
  const fs::path& dir_ = temp_.path();
};

TEST_F(FilesTest, ReadRefusesSpecialFilesWithoutBlocking) {
  const fs::path fifo = dir_ / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path zero_link = dir_ / "zero";
  ASSERT_EQ(::symlink("/dev/zero", zero_link.c_str()), 0);
  const fs::path folder = dir_ / "folder";
  fs::create_directory(folder);

  for (const fs::path& path : {fifo, fs::path("/dev/zero"), zero_link, folder}) {
    auto outcome = run_bounded([&] { return read_outcome(path, 1 << 20); });
    ASSERT_TRUE(outcome) << path << " blocked";
    EXPECT_EQ(*outcome, std::string("error:") + kNotRegularFile) << path;
  }
  EXPECT_EQ(read_outcome(dir_ / "missing", 10), std::string("error:") + kNoSuchFile);
}

TEST_F(FilesTest, ReadHoldsToTheBound) {
  const std::string ten = "0123456789";
  const fs::path file = put("ten", ten);
  struct Case {
    std::size_t max_bytes;
    std::string expected;
  } cases[] = {
      {10, "ok:" + ten},
      {11, "ok:" + ten},
      {9, std::string("error:") + kFileTooLarge},
      {0, std::string("error:") + kFileTooLarge},
  };
  for (const auto& c : cases) EXPECT_EQ(read_outcome(file, c.max_bytes), c.expected) << c.max_bytes;

  EXPECT_EQ(read_outcome(put("empty", ""), 0), "ok:");
  // Binary content, a NUL included, comes back byte for byte.
  const std::string binary("\0\xff\xfe\n\x80", 5);
  EXPECT_EQ(read_outcome(put("binary", binary), 5), "ok:" + binary);
}

TEST_F(FilesTest, ReadDoesNotTrustTheReportedSize) {
  // Kernel files report size 0 yet have content; the bound still holds.
  auto status = read_file("/proc/self/status", 1 << 20);
  ASSERT_TRUE(status) << status.error();
  EXPECT_NE(status->find("Name:"), std::string::npos);
  auto small = read_file("/proc/self/status", 8);
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error(), kFileTooLarge);
}

TEST_F(FilesTest, ReadRefusesAHugeSparseFileWithoutReadingIt) {
  const fs::path huge = dir_ / "huge";
  {
    int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t{8} << 30), 0);
    ::close(fd);
  }
  auto outcome = run_bounded([&] { return read_outcome(huge, 1 << 20); });
  ASSERT_TRUE(outcome) << "the read did not end";
  EXPECT_EQ(*outcome, std::string("error:") + kFileTooLarge);
}

TEST_F(FilesTest, AtomicWriteCreatesAndReplaces) {
  const fs::path target = dir_ / "record.json";
  ASSERT_TRUE(write_file_atomic(target, "first", 0640));
  EXPECT_EQ(slurp(target), "first");
  EXPECT_EQ(
      mode_of(target), 0640 & ~[] {
        mode_t mask = ::umask(0);
        ::umask(mask);
        return mask;
      }());
  ASSERT_TRUE(write_file_atomic(target, std::string(200000, 'x')));
  EXPECT_EQ(slurp(target), std::string(200000, 'x'));
  ASSERT_TRUE(write_file_atomic(target, ""));
  EXPECT_EQ(slurp(target), "");
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"record.json"}) << "no temporary is left";
}

TEST_F(FilesTest, AtomicWriteReplacesALinkInsteadOfWritingThroughIt) {
  const fs::path outside = dir_ / "outside";
  fs::create_directory(outside);
  const fs::path victim = outside / "victim";
  std::ofstream(victim) << "keep";
  const fs::path inside = dir_ / "inside";
  fs::create_directory(inside);

  const fs::path link = inside / "link";
  fs::create_symlink(victim, link);
  ASSERT_TRUE(write_file_atomic(link, "new"));
  EXPECT_EQ(slurp(victim), "keep");
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(slurp(link), "new");

  const fs::path dangling = inside / "dangling";
  fs::create_symlink(outside / "created", dangling);
  ASSERT_TRUE(write_file_atomic(dangling, "new"));
  EXPECT_EQ(names_in(outside), std::vector<std::string>{"victim"});
  EXPECT_EQ(slurp(dangling), "new");
}

TEST_F(FilesTest, FailedAtomicWriteLeavesNoTemporary) {
  // Failures that hold for root too: the target is a folder, or the parent
  // is a file.
  const fs::path folder = dir_ / "folder";
  fs::create_directory(folder);
  std::ofstream(folder / "inner") << "kept";
  auto onto_folder = write_file_atomic(folder, "x");
  ASSERT_FALSE(onto_folder);
  EXPECT_EQ(onto_folder.error(), "Is a directory (os error 21)");
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"folder"});
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"inner"});

  const fs::path file = put("file", "content");
  auto under_file = write_file_atomic(file / "child", "x");
  ASSERT_FALSE(under_file);
  EXPECT_EQ(under_file.error(), "Not a directory (os error 20)");
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"file", "folder"}));
  EXPECT_EQ(slurp(file), "content");

  auto missing_parent = write_file_atomic(dir_ / "missing" / "child", "x");
  ASSERT_FALSE(missing_parent);
  EXPECT_EQ(missing_parent.error(), kNoSuchFile);
}

TEST_F(FilesTest, CopyKeepsModeBitsAndRefusesWhatItMustNot) {
  const fs::path source = put("source", "payload");
  ASSERT_EQ(::chmod(source.c_str(), 0751), 0);
  const fs::path target = dir_ / "target";
  ASSERT_TRUE(platform::copy_file(source, target));
  EXPECT_EQ(slurp(target), "payload");
  EXPECT_EQ(mode_of(target), 0751);

  // An existing, longer target is cut to the copy and takes the new bits.
  const fs::path existing = put("existing", "a much longer old content");
  ASSERT_EQ(::chmod(existing.c_str(), 0600), 0);
  ASSERT_TRUE(platform::copy_file(source, existing));
  EXPECT_EQ(slurp(existing), "payload");
  EXPECT_EQ(mode_of(existing), 0751);

  // Set-ID bits do not travel.
  ASSERT_EQ(::chmod(source.c_str(), 06755), 0);
  ASSERT_TRUE(platform::copy_file(source, dir_ / "plain"));
  EXPECT_EQ(mode_of(dir_ / "plain"), 0755);

  // A copy onto itself (also through a link to it) keeps the content.
  const fs::path self_link = dir_ / "self-link";
  fs::create_symlink(source, self_link);
  EXPECT_FALSE(platform::copy_file(source, source));
  EXPECT_FALSE(platform::copy_file(self_link, source));
  EXPECT_EQ(slurp(source), "payload");

  // A link at the target is not followed.
  const fs::path victim = put("victim", "keep");
  const fs::path link = dir_ / "link";
  fs::create_symlink(victim, link);
  EXPECT_FALSE(platform::copy_file(source, link));
  EXPECT_EQ(slurp(victim), "keep");

  const fs::path fifo = dir_ / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const fs::path& special : {fifo, fs::path("/dev/zero"), dir_}) {
    auto outcome = run_bounded([&] {
      auto copied = platform::copy_file(special, dir_ / "from-special");
      return copied ? std::string("ok") : copied.error();
    });
    ASSERT_TRUE(outcome) << special << " blocked";
    EXPECT_EQ(*outcome, kNotRegularFile) << special;
  }
  // Nor is a pipe at the target written to (or waited on).
  auto into_pipe = run_bounded([&] {
    auto copied = platform::copy_file(source, fifo);
    return copied ? std::string("ok") : copied.error();
  });
  ASSERT_TRUE(into_pipe) << "copy into a pipe blocked";
  EXPECT_NE(*into_pipe, "ok");
  // With a reader at the other end the open succeeds; the copy still stops.
  int reader = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  auto into_open_pipe = run_bounded([&] {
    auto copied = platform::copy_file(source, fifo);
    return copied ? std::string("ok") : copied.error();
  });
  ::close(reader);
  ASSERT_TRUE(into_open_pipe) << "copy into an open pipe blocked";
  EXPECT_EQ(*into_open_pipe, kNotRegularFile);
  EXPECT_EQ(platform::copy_file(dir_ / "missing", target).error(), kNoSuchFile);
}

TEST_F(FilesTest, MetadataOfALinkAndOfItsTarget) {
  const fs::path file = put("file", "12345");
  ASSERT_EQ(::chmod(file.c_str(), 0604), 0);
  const fs::path link = dir_ / "link";
  ASSERT_TRUE(platform::create_symlink("file", link));

  auto own = entry_metadata(link);
  ASSERT_TRUE(own) << own.error();
  EXPECT_EQ(own->kind, EntryKind::kSymlink);
  EXPECT_EQ(own->size, 4u) << "a link's size is its text's length";

  auto followed = file_metadata(link);
  ASSERT_TRUE(followed) << followed.error();
  EXPECT_EQ(followed->kind, EntryKind::kRegularFile);
  EXPECT_EQ(followed->size, 5u);
  EXPECT_EQ(followed->mode, 0604);

  EXPECT_EQ(file_metadata(dir_)->kind, EntryKind::kFolder);
  EXPECT_EQ(file_metadata("/dev/null")->kind, EntryKind::kOther);

  const fs::path dangling = dir_ / "dangling";
  ASSERT_TRUE(platform::create_symlink("nowhere/../x", dangling));
  EXPECT_EQ(entry_metadata(dangling)->kind, EntryKind::kSymlink);
  EXPECT_EQ(file_metadata(dangling).error(), kNoSuchFile);
  EXPECT_EQ(read_symlink_target(dangling).value(), "nowhere/../x");
  EXPECT_EQ(read_symlink_target(file).error(), "Invalid argument (os error 22)");
  EXPECT_EQ(platform::create_symlink("other", dangling).error(), "File exists (os error 17)");

  // A link text longer than any first guess comes back whole.
  const std::string long_text(1000, 'a');
  ASSERT_TRUE(platform::create_symlink(long_text, dir_ / "long"));
  EXPECT_EQ(read_symlink_target(dir_ / "long").value(), long_text);
}

TEST_F(FilesTest, ListFolderGivesEveryNameButDotAndDotDot) {
  put("a", "");
  put(".hidden", "");
  fs::create_directory(dir_ / "sub");
  fs::create_symlink("/nowhere", dir_ / "link");
  auto names = list_folder(dir_);
  ASSERT_TRUE(names) << names.error();
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{".hidden", "a", "link", "sub"}));
  EXPECT_EQ(list_folder(dir_ / "sub").value(), std::vector<std::string>{});
  EXPECT_EQ(list_folder(dir_ / "a").error(), "Not a directory (os error 20)");
  EXPECT_EQ(list_folder(dir_ / "missing").error(), kNoSuchFile);
}

TEST_F(FilesTest, MakeFoldersMakesAncestorsAndRefusesAFileInTheWay) {
  const fs::path deep = dir_ / "a" / "b" / "c";
  ASSERT_TRUE(make_folders(deep, 0750));
  EXPECT_TRUE(fs::is_directory(deep));
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(mode_of(dir_ / "a"), 0750 & ~mask);
  EXPECT_EQ(mode_of(deep), 0750 & ~mask);

  EXPECT_TRUE(make_folders(deep)) << "an existing folder is no error";
  EXPECT_TRUE(make_folders(dir_ / "a" / "b" / "d" / "")) << "a final separator";
  EXPECT_TRUE(fs::is_directory(dir_ / "a" / "b" / "d"));
  fs::create_directory_symlink(deep, dir_ / "to-c");
  EXPECT_TRUE(make_folders(dir_ / "to-c")) << "a link to a folder is a folder";

  const fs::path file = put("file", "");
  EXPECT_EQ(make_folders(file).error(), "File exists (os error 17)");
  EXPECT_EQ(make_folders(file / "below").error(), "Not a directory (os error 20)");
  EXPECT_TRUE(fs::is_regular_file(file));
}

TEST_F(FilesTest, RemoveFolderTreeNeverLeavesTheTree) {
  const fs::path outside = dir_ / "outside";
  fs::create_directories(outside / "nested");
  std::ofstream(outside / "nested" / "precious") << "keep";
  const fs::path outside_file = put("outside-file", "keep");

  const fs::path tree = dir_ / "tree";
  fs::create_directories(tree / "one" / "two");
  std::ofstream(tree / "one" / "two" / "file") << "x";
  std::ofstream(tree / "top") << "x";
  fs::create_directory_symlink(outside, tree / "folder-link");
  fs::create_directory_symlink(outside, tree / "one" / "deep-link");
  fs::create_symlink(outside_file, tree / "file-link");
  fs::create_symlink("/nowhere", tree / "dangling");
  ASSERT_EQ(::mkfifo((tree / "one" / "pipe").c_str(), 0600), 0);
  // Folders the owner made read-only or unreadable are still removed.
  fs::create_directories(tree / "read-only" / "inner");
  std::ofstream(tree / "read-only" / "inner" / "file") << "x";
  ASSERT_EQ(::chmod((tree / "read-only" / "inner").c_str(), 0555), 0);
  ASSERT_EQ(::chmod((tree / "read-only").c_str(), 0500), 0);
  fs::create_directories(tree / "closed" / "inner");
  ASSERT_EQ(::chmod((tree / "closed").c_str(), 0), 0);

  auto removed = run_bounded([&] {
    auto done = remove_folder_tree(tree);
    return done ? std::string("ok") : done.error();
  });
  ASSERT_TRUE(removed) << "the removal did not end";
  EXPECT_EQ(*removed, "ok");
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_EQ(slurp(outside / "nested" / "precious"), "keep");
  EXPECT_EQ(slurp(outside_file), "keep");

  EXPECT_TRUE(remove_folder_tree(tree)) << "a missing folder is no error";
  EXPECT_TRUE(remove_folder_tree(dir_ / "no" / "such" / "parent"));
}

TEST_F(FilesTest, RemoveFolderTreeGivenALinkRemovesOnlyTheLink) {
  const fs::path outside = dir_ / "outside";
  fs::create_directory(outside);
  std::ofstream(outside / "precious") << "keep";
  const fs::path link = dir_ / "link";
  fs::create_directory_symlink(outside, link);
  ASSERT_TRUE(remove_folder_tree(link));
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  EXPECT_EQ(slurp(outside / "precious"), "keep");

  // A final separator names the folder, as written.
  fs::create_directories(dir_ / "with-slash" / "sub");
  ASSERT_TRUE(remove_folder_tree(dir_ / "with-slash" / ""));
  EXPECT_FALSE(fs::exists(dir_ / "with-slash"));
  // A final "." or ".." names no entry of its own: refused, nothing removed.
  fs::create_directories(dir_ / "kept" / "sub");
  for (const fs::path& dots :
       {dir_ / "kept" / ".", dir_ / "kept" / "sub" / "..", dir_ / "kept" / "./"}) {
    auto refused = remove_folder_tree(dots);
    ASSERT_FALSE(refused) << dots;
    EXPECT_EQ(refused.error(), "Invalid argument (os error 22)");
  }
  EXPECT_TRUE(fs::is_directory(dir_ / "kept" / "sub"));
}

TEST_F(FilesTest, RenameRemoveAndModeBits) {
  const fs::path file = put("file", "x");
  ASSERT_TRUE(set_mode_bits(file, 0601));
  EXPECT_EQ(mode_of(file), 0601);
  EXPECT_EQ(set_mode_bits(dir_ / "missing", 0600).error(), kNoSuchFile);

  ASSERT_TRUE(rename_path(file, dir_ / "moved"));
  EXPECT_EQ(slurp(dir_ / "moved"), "x");
  EXPECT_EQ(rename_path(file, dir_ / "again").error(), kNoSuchFile);

  fs::create_symlink(dir_ / "moved", dir_ / "link");
  ASSERT_TRUE(remove_file(dir_ / "link"));
  EXPECT_TRUE(fs::exists(dir_ / "moved")) << "the link goes, not its target";
  ASSERT_TRUE(remove_file(dir_ / "moved"));
  EXPECT_TRUE(remove_file(dir_ / "moved")) << "a missing file is no error";
  fs::create_directory(dir_ / "folder");
  EXPECT_EQ(remove_file(dir_ / "folder").error(), "Is a directory (os error 21)");
}

}  // namespace
}  // namespace velto::platform
