// Closing the running installed copy: the bus's answers with a fake bus
// client, the checks and the signal with real processes, and the real
// session-bus client against a bus that is missing or never answers.
#include "src/installation/close_running.h"

#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/bound.h"
#include "tests/support/child.h"
#include "tests/support/scoped_env.h"

namespace velto::installation {
namespace {

namespace fs = std::filesystem;
using platform::BusError;
using velto::test_support::ScopedEnv;
using velto::test_support::TempDir;

class FakeBus : public platform::BusClient {
 public:
  explicit FakeBus(std::expected<std::uint32_t, BusError> answer) : answer_(std::move(answer)) {}
  std::expected<std::uint32_t, BusError> name_owner_process(std::string_view name) override {
    asked.emplace_back(name);
    return answer_;
  }
  std::vector<std::string> asked;

 private:
  std::expected<std::uint32_t, BusError> answer_;
};

FakeBus owned_by(pid_t pid) {
  return FakeBus(static_cast<std::uint32_t>(pid));
}

// A short wait keeps the test quick; the checks are the same.
constexpr CloseWait kShortWait{20, std::chrono::milliseconds(10)};

// A child process that runs `program` (sleeping for a while), optionally
// with SIGTERM ignored (an ignored signal stays ignored across exec). Killed
// and reaped when the test ends.
class Child {
 public:
  Child(const fs::path& program, bool ignore_term = false) {
    pid_ = ::fork();
    if (pid_ == 0) {
      if (ignore_term) ::signal(SIGTERM, SIG_IGN);
      const std::string path = program.string();
      ::execl(path.c_str(), path.c_str(), "30", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Wait until the exec happened: the executable link names the program.
    for (int i = 0; i < 200; ++i) {
      std::error_code error;
      auto exe = fs::read_symlink("/proc/" + std::to_string(pid_) + "/exe", error);
      if (!error && exe.filename().string().starts_with(program.filename().string())) break;
      ::usleep(10000);
    }
  }
  ~Child() {
    if (!reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  // How the child ended, when it has.
  std::optional<int> ended_by_signal() {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return std::nullopt;
    reaped_ = true;
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// A copy of sleep(1) under the program's executable name.
fs::path named_like_the_program(const TempDir& tmp) {
  fs::path copy = tmp / "velto-presenter";
  fs::copy_file("/bin/sleep", copy);
  fs::permissions(copy, fs::perms::owner_all);
  return copy;
}

TEST(CloseRunning, AsksForTheInstalledCopysName) {
  FakeBus bus(std::unexpected(BusError{BusError::Kind::kNoOwner, "nobody"}));
  EXPECT_TRUE(close_running_instance(bus, kShortWait));
  EXPECT_EQ(bus.asked, std::vector<std::string>{"app.velto.presenter.SingleInstance"});
}

TEST(CloseRunning, BusFailuresGiveTheirTexts) {
  struct Case {
    BusError::Kind kind;
    std::string expected;
  } cases[] = {
      {BusError::Kind::kConnect, "Could not connect: no bus"},
      {BusError::Kind::kCall, "Could not restart Velto Presenter: Could not connect: no bus"},
      {BusError::Kind::kBadReply, "Could not connect: no bus"},
  };
  for (const auto& c : cases) {
    FakeBus bus(std::unexpected(BusError{c.kind, "Could not connect: no bus"}));
    auto closed = close_running_instance(bus, kShortWait);
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error(), c.expected);
  }
}

TEST(CloseRunning, RefusesItselfAndIdsThatAreNoProcess) {
  for (std::uint32_t pid : {static_cast<std::uint32_t>(::getpid()), 0u, 4294967295u, 2147483648u}) {
    FakeBus bus(pid);
    auto closed = close_running_instance(bus, kShortWait);
    ASSERT_FALSE(closed) << pid;
    EXPECT_EQ(closed.error(), kCloseBeforeInstalling) << pid;
  }
}

TEST(CloseRunning, AnotherProgramIsNeverSignalled) {
  Child other("/bin/sleep");
  auto bus = owned_by(other.pid());
  auto closed = close_running_instance(bus, kShortWait);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), kCloseBeforeInstalling);
  ::usleep(50000);
  EXPECT_EQ(other.ended_by_signal(), std::nullopt);
}

TEST(CloseRunning, AProcessThatIsGoneCannotBeIdentified) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  auto bus = owned_by(pid);
  auto closed = close_running_instance(bus, kShortWait);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), kCloseBeforeInstalling);
}

TEST(CloseRunning, TheProgramIsTerminatedAndAwaited) {
  TempDir tmp;
  Child running(named_like_the_program(tmp));
  auto bus = owned_by(running.pid());
  // The child is ours and is not reaped during the wait: an ended process
  // that its parent has not reaped yet counts as gone.
  EXPECT_TRUE(close_running_instance(bus, kShortWait));
  EXPECT_EQ(running.ended_by_signal(), SIGTERM);
}

TEST(CloseRunning, AReplacedExecutableIsStillTheProgram) {
  TempDir tmp;
  fs::path program = named_like_the_program(tmp);
  Child running(program);
  fs::remove(program);  // the link now reads "velto-presenter (deleted)"
  auto bus = owned_by(running.pid());
  EXPECT_TRUE(close_running_instance(bus, kShortWait));
  EXPECT_EQ(running.ended_by_signal(), SIGTERM);
}

TEST(CloseRunning, AProgramThatIgnoresTheSignalIsWaitedForABoundedTime) {
  TempDir tmp;
  Child stubborn(named_like_the_program(tmp), /*ignore_term=*/true);
  auto bus = owned_by(stubborn.pid());
  const auto started = std::chrono::steady_clock::now();
  auto closed = close_running_instance(bus, kShortWait);
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), kCloseAndRetry);
  EXPECT_GE(waited, kShortWait.checks * kShortWait.pause);
  EXPECT_EQ(stubborn.ended_by_signal(), std::nullopt);
}

// Refuses pidfd_open with ENOSYS for the rest of the calling process's life,
// as an older kernel or a sandbox does; every other call goes through.
bool forbid_pidfd_open() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_open, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Without a pidfd (here pidfd_open is refused with ENOSYS, as by an older
// kernel or a sandbox) the process is still checked, signalled and awaited
// by its id.
TEST(CloseRunning, WithoutAPidfdTheProcessIsAddressedByItsId) {
  TempDir tmp;
  const fs::path program = named_like_the_program(tmp);
  struct Case {
    const char* name;
    bool like_the_program;
    bool ignore_term;
    const char* expected;  // empty for success
  };
  for (const Case& c : {Case{"the program", true, false, ""},
                        Case{"another program", false, false, kCloseBeforeInstalling},
                        Case{"a program that ignores the signal", true, true, kCloseAndRetry}}) {
    Child running(c.like_the_program ? program : fs::path("/bin/sleep"), c.ignore_term);
    const pid_t pid = running.pid();
    auto outcome = test_support::run_in_child([pid] {
      if (!forbid_pidfd_open()) return std::string("could not forbid pidfd_open");
      if (::syscall(SYS_pidfd_open, ::getpid(), 0) >= 0 || errno != ENOSYS) {
        return std::string("pidfd_open is still allowed");
      }
      FakeBus bus(static_cast<std::uint32_t>(pid));
      Status closed = close_running_instance(bus, kShortWait);
      return closed ? std::string() : closed.error();
    });
    ASSERT_TRUE(outcome.has_value()) << c.name;
    EXPECT_EQ(*outcome, c.expected) << c.name;
    const bool terminated = c.like_the_program && !c.ignore_term;
    if (!terminated) ::usleep(50000);
    EXPECT_EQ(running.ended_by_signal(), terminated ? std::optional<int>(SIGTERM) : std::nullopt)
        << c.name;
  }
}

// ---- the real session-bus client ------------------------------------------

// A bus daemon of the test's own, on a socket in `folder`; ended with the test.
class PrivateBus {
 public:
  explicit PrivateBus(const fs::path& folder) : address_("unix:path=" + (folder / "bus").string()) {
    pid_ = ::fork();
    if (pid_ == 0) {
      const std::string listen = "--address=" + address_;
      ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", listen.c_str(),
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 500 && !fs::exists(folder / "bus"); ++i) ::usleep(10000);
  }
  ~PrivateBus() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  const std::string& address() const { return address_; }

 private:
  std::string address_;
  pid_t pid_ = -1;
};

// A process cut off from an unresponsive bus at start names no bus in its
// environment; the address it remembered still reaches the real one.
TEST(SessionBusClient, TheRememberedAddressIsUsedOverTheEnvironment) {
  TempDir tmp;
  PrivateBus real(tmp.path());
  ScopedEnv env;
  env.set("DBUS_SESSION_BUS_ADDRESS", "disabled:");
  const std::string nobody = "app.velto.presenter.SingleInstance";

  auto cut_off =
      platform::SessionBusClient(velto::test_support::kEventBound).name_owner_process(nobody);
  ASSERT_FALSE(cut_off);
  EXPECT_EQ(cut_off.error().kind, BusError::Kind::kConnect);

  platform::remember_session_bus_address(real.address());
  auto reached =
      platform::SessionBusClient(velto::test_support::kEventBound).name_owner_process(nobody);
  platform::remember_session_bus_address(std::nullopt);
  ASSERT_FALSE(reached);
  EXPECT_EQ(reached.error().kind, BusError::Kind::kNoOwner) << reached.error().text;
}

TEST(SessionBusClient, AMissingBusIsAConnectionFailure) {
  TempDir tmp;
  ScopedEnv env;
  env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (tmp / "no-bus").string());
  platform::SessionBusClient bus(velto::test_support::kEventBound);
  auto owner = bus.name_owner_process("app.velto.presenter.SingleInstance");
  ASSERT_FALSE(owner);
  EXPECT_EQ(owner.error().kind, BusError::Kind::kConnect);
  EXPECT_FALSE(owner.error().text.empty());
}

TEST(SessionBusClient, ABusThatNeverAnswersIsGivenUpAfterTheLimit) {
  TempDir tmp;
  const std::string socket_path = (tmp / "silent-bus").string();
  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  socket_path.copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);  // accepted by the kernel, never answered

  ScopedEnv env;
  env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socket_path);
  platform::SessionBusClient bus(std::chrono::milliseconds(300));
  const auto started = std::chrono::steady_clock::now();
  auto owner = bus.name_owner_process("app.velto.presenter.SingleInstance");
  const auto waited = std::chrono::steady_clock::now() - started;
  ::close(listener);
  ASSERT_FALSE(owner);
  EXPECT_EQ(owner.error().kind, BusError::Kind::kConnect);
  EXPECT_LT(waited, std::chrono::seconds(5));
}

}  // namespace
}  // namespace velto::installation
