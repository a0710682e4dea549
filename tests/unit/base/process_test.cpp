// Command: real child processes found through PATH, their exit statuses,
// start failures, arguments passed verbatim and variables removed.
#include "platform/base/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace velto::platform {
namespace {

namespace fs = std::filesystem;

class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "velto-process-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    const char* path = ::getenv("PATH");
    old_path_ = path ? std::optional<std::string>(path) : std::nullopt;
    ::setenv("PATH", (dir_.string() + ":/usr/bin:/bin").c_str(), 1);
  }
  void TearDown() override {
    if (old_path_)
      ::setenv("PATH", old_path_->c_str(), 1);
    else
      ::unsetenv("PATH");
    ::unsetenv("VELTO_PROCESS_GONE");
    ::unsetenv("VELTO_PROCESS_KEPT");
    fs::remove_all(dir_);
  }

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

  fs::path dir_;
  std::optional<std::string> old_path_;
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
  script("velto-sigs", "grep -E '^(SigBlk|SigIgn)' /proc/$$/status > \"$0.out\"\n");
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

}  // namespace
}  // namespace velto::platform
