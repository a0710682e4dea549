// Command: real child processes found through PATH, their exit statuses,
// start failures, arguments passed verbatim, variables removed and added,
// runs cut short at a time limit, and detached programs.
#include "platform/base/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/base/files.h"
#include "tests/support/bound.h"
#include "tests/support/scoped_env.h"

namespace velto::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The state letter of a process ("R", "S", "Z", ...), or nothing once it is
// gone (a process that ends while its stat file is read fails the read with
// ESRCH).
std::optional<char> process_state(pid_t pid) {
  auto read = read_file("/proc/" + std::to_string(pid) + "/stat", 4096);
  if (!read) return std::nullopt;
  const std::string& text = *read;
  auto end_of_name = text.rfind(')');
  if (end_of_name == std::string::npos || end_of_name + 2 >= text.size()) return std::nullopt;
  return text[end_of_name + 2];
}

// Polls `done` until it holds, within the event bound.
bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + test_support::kEventBound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Gone, or a zombie left to whoever adopted it: in neither case running.
bool not_running(pid_t pid) {
  auto state = process_state(pid);
  return !state || *state == 'Z';
}

// A descriptor the test leaves open without close-on-exec, at a number no
// shell uses, to see whether children inherit it.
constexpr int kStrayDescriptor = 50;

class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.empty());
    env_.set("PATH", dir_.string() + ":/usr/bin:/bin");
    // Restored (or removed) after the test, whatever the test sets.
    env_.unset("VELTO_PROCESS_GONE");
    env_.unset("VELTO_PROCESS_KEPT");
  }
  void TearDown() override { ::close(kStrayDescriptor); }

  void script(const std::string& name, const std::string& body, fs::perms perms = fs::perms(0755)) {
    std::ofstream(dir_ / name) << "#!/bin/sh\n" << body;
    fs::permissions(dir_ / name, perms);
  }
  std::string read(const std::string& name) {
    std::ifstream in(dir_ / name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  test_support::TempDir temp_;
  const fs::path& dir_ = temp_.path();
  test_support::ScopedEnv env_;
};

TEST_F(CommandTest, ReportsExitCodesAndSignals) {
  script("velto-ok", "exit 0\n");
  script("velto-three", "exit 3\n");
  script("velto-killed", "kill -TERM $$\n");

  auto ok = Command("velto-ok").status();
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_TRUE(ok->success());

  auto three = Command("velto-three").status();
  ASSERT_TRUE(three);
  EXPECT_FALSE(three->success());
  EXPECT_TRUE(three->exited);
  EXPECT_EQ(three->code, 3);

  auto killed = Command("velto-killed").status();
  ASSERT_TRUE(killed);
  EXPECT_FALSE(killed->success());
  EXPECT_FALSE(killed->exited);
  EXPECT_EQ(killed->signal, SIGTERM);
}

TEST_F(CommandTest, StartFailuresGiveOsText) {
  auto missing = Command("velto-no-such-program").status();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

  // The only file of that name cannot be executed.
  script("velto-not-executable", "exit 0\n", fs::perms(0644));
  ::setenv("PATH", dir_.c_str(), 1);
  auto denied = Command("velto-not-executable").status();
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error(), "Permission denied (os error 13)");
}

TEST_F(CommandTest, PassesArgumentsVerbatimWithoutAShell) {
  script("velto-args", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"$0.out\"\n");
  auto status = Command("velto-args")
                    .arg("two words")
                    .arg("$HOME")
                    .arg("`id`; echo x")
                    .arg("")
                    .arg("Velto Presenter.desktop")
                    .status();
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(read("velto-args.out"),
            "[two words]\n[$HOME]\n[`id`; echo x]\n[]\n[Velto Presenter.desktop]\n");
}

TEST_F(CommandTest, RemovesOnlyTheChosenVariablesFromTheChild) {
  script("velto-env", "/usr/bin/env > \"$0.out\"\n");
  ::setenv("VELTO_PROCESS_GONE", "1", 1);
  ::setenv("VELTO_PROCESS_KEPT", "2", 1);
  auto status =
      Command("velto-env").env_remove("VELTO_PROCESS_GONE").env_remove("UNSET_ANYWAY").status();
  ASSERT_TRUE(status) << status.error();
  const std::string env = read("velto-env.out");
  EXPECT_EQ(env.find("VELTO_PROCESS_GONE="), std::string::npos);
  EXPECT_NE(env.find("VELTO_PROCESS_KEPT=2\n"), std::string::npos);
  EXPECT_STREQ(::getenv("VELTO_PROCESS_GONE"), "1") << "the caller keeps its own";
}

TEST_F(CommandTest, ChildStartsWithDefaultSignalState) {
  // A caller that blocks or ignores SIGPIPE must not pass that on.
  // The shell blocks every signal around each program it forks, so a program
  // it forks may read the shell's mask mid-fork; grep reads its own state,
  // which the shell hands on unchanged through exec.
  script("velto-sigs", "exec grep -E '^(SigBlk|SigIgn)' /proc/self/status > \"$0.out\"\n");
  sigset_t blocked, old;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  sigaddset(&blocked, SIGPIPE);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &old), 0);
  auto previous = ::signal(SIGPIPE, SIG_IGN);
  auto status = Command("velto-sigs").status();
  ::signal(SIGPIPE, previous);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_TRUE(status) << status.error();
  const std::string text = read("velto-sigs.out");
  EXPECT_NE(text.find("SigBlk:\t0000000000000000"), std::string::npos) << text;
  // SIGPIPE is signal 13: bit 12 of the ignored mask.
  EXPECT_EQ(text.find("SigIgn:\t0000000000001000"), std::string::npos) << text;
}

TEST_F(CommandTest, AddedVariablesReplaceTheCallersAndTheLastValueWins) {
  script("velto-env", "/usr/bin/env > \"$0.out\"\n");
  ::setenv("VELTO_PROCESS_KEPT", "caller", 1);
  ::setenv("VELTO_PROCESS_GONE", "caller", 1);
  auto status = Command("velto-env")
                    .env("VELTO_PROCESS_KEPT", "first")
                    .env("VELTO_PROCESS_KEPT", "second=with equals")
                    .env_remove("VELTO_PROCESS_GONE")
                    .env("VELTO_PROCESS_GONE", "back")
                    .status();
  ASSERT_TRUE(status) << status.error();
  const std::string env = read("velto-env.out");
  EXPECT_NE(env.find("\nVELTO_PROCESS_KEPT=second=with equals\n"), std::string::npos) << env;
  EXPECT_EQ(env.find("VELTO_PROCESS_KEPT=first"), std::string::npos);
  EXPECT_EQ(env.find("VELTO_PROCESS_KEPT=caller"), std::string::npos);
  EXPECT_NE(env.find("\nVELTO_PROCESS_GONE=back\n"), std::string::npos) << env;
  EXPECT_STREQ(::getenv("VELTO_PROCESS_KEPT"), "caller");
}

TEST_F(CommandTest, LimitKillsAProgramThatDoesNotFinish) {
  const auto start = std::chrono::steady_clock::now();
  auto late = Command("sleep").arg("30").status_with_limit(300ms);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "sleep did not finish within 300 milliseconds");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

  // What the program started in the meantime goes with it.
  script("velto-hang", "sleep 30 &\necho $$ $! > \"$0.pids\"\nwait\n");
  auto group = Command("velto-hang").status_with_limit(2s);
  ASSERT_FALSE(group);
  EXPECT_EQ(group.error(), "velto-hang did not finish within 2 seconds");
  pid_t shell = 0;
  pid_t background = 0;
  std::istringstream(read("velto-hang.pids")) >> shell >> background;
  ASSERT_GT(shell, 0);
  ASSERT_GT(background, 0);
  EXPECT_FALSE(process_state(shell)) << "the program is reaped";
  EXPECT_TRUE(eventually([&] { return not_running(background); }));
}

TEST_F(CommandTest, LimitedRunGivesTheStatusWithNullInputAndNoStrayDescriptors) {
  ASSERT_EQ(::dup2(STDERR_FILENO, kStrayDescriptor), kStrayDescriptor);
  script("velto-quick",
         "readlink /proc/$$/fd/0 > \"$0.out\"\n"
         "if [ -e /proc/$$/fd/50 ]; then echo inherited; else echo closed; fi >> \"$0.out\"\n"
         "cat\n"
         "exit 4\n");
  auto status = Command("velto-quick").status_with_limit(test_support::kEventBound);
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 4);
  EXPECT_EQ(read("velto-quick.out"), "/dev/null\nclosed\n");

  script("velto-killed", "kill -TERM $$\n");
  auto killed = Command("velto-killed").status_with_limit(test_support::kEventBound);
  ASSERT_TRUE(killed) << killed.error();
  EXPECT_EQ(killed->signal, SIGTERM);

  auto missing = Command("velto-no-such-program").status_with_limit(test_support::kEventBound);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST_F(CommandTest, DetachedProgramGetsNullStreamsAndIsReaped) {
  ASSERT_EQ(::dup2(STDERR_FILENO, kStrayDescriptor), kStrayDescriptor);
  script("velto-detached",
         "in=$(readlink /proc/$$/fd/0)\n"
         "out=$(readlink /proc/$$/fd/1)\n"
         "err=$(readlink /proc/$$/fd/2)\n"
         "session=$(cut -d' ' -f6 /proc/$$/stat)\n"
         "if [ -e /proc/$$/fd/50 ]; then stray=inherited; else stray=closed; fi\n"
         "printf '%s\\n' \"$in\" \"$out\" \"$err\" \"$session\" \"$stray\" > \"$0.part\"\n"
         "mv \"$0.part\" \"$0.out\"\n");
  auto child = Command("velto-detached").spawn_detached();
  ASSERT_TRUE(child) << child.error();
  ASSERT_TRUE(eventually([&] { return fs::exists(dir_ / "velto-detached.out"); }));
  EXPECT_EQ(read("velto-detached.out"),
            "/dev/null\n/dev/null\n/dev/null\n" + std::to_string(*child) + "\nclosed\n")
      << "null streams, a session of its own, nothing else inherited";
  EXPECT_TRUE(eventually([&] { return !process_state(*child); }))
      << "still there in state " << process_state(*child).value_or('?');
}

TEST_F(CommandTest, DetachedStartFailuresGiveOsText) {
  auto missing = Command("velto-no-such-program").spawn_detached();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

  script("velto-not-executable", "exit 0\n", fs::perms(0644));
  ::setenv("PATH", dir_.c_str(), 1);
  auto denied = Command("velto-not-executable").spawn_detached();
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error(), "Permission denied (os error 13)");
}

}  // namespace
}  // namespace velto::platform
