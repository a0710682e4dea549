// Running another program with posix_spawnp: glibc reports a failed exec as
// the spawn's own result, so every start failure reaches the caller as text.
#include "platform/base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/base/files.h"
#include "platform/base/os_error.h"

extern char** environ;

namespace velto::platform {

namespace {

// posix_spawn attributes, destroyed on every way out.
class SpawnAttributes {
 public:
  SpawnAttributes() { ok_ = posix_spawnattr_init(&attributes_) == 0; }
  ~SpawnAttributes() {
    if (ok_) posix_spawnattr_destroy(&attributes_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  // The child starts with no blocked signals and SIGPIPE at its default, like a
  // program started from a terminal, whatever the caller's threads did to theirs.
  // `extra_flags` adds a process group or session of its own.
  int prepare(short extra_flags) {
    if (!ok_) return ENOMEM;
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    if (int error = posix_spawnattr_setsigmask(&attributes_, &none)) return error;
    if (int error = posix_spawnattr_setsigdefault(&attributes_, &defaults)) return error;
    if (extra_flags & POSIX_SPAWN_SETPGROUP) {
      if (int error = posix_spawnattr_setpgroup(&attributes_, 0)) return error;
    }
    return posix_spawnattr_setflags(&attributes_,
                                    POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | extra_flags);
  }
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_{};
  bool ok_ = false;
};

// posix_spawn file actions, destroyed on every way out.
class SpawnFileActions {
 public:
  SpawnFileActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
  ~SpawnFileActions() {
    if (ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;

  // Standard input (and with `all_streams` output and error too) on the null
  // device; every other descriptor closed, so that a stray inherited one (the
  // write end of some pipe of ours, say) never lives on in the child.
  int prepare(bool all_streams) {
    if (!ok_) return ENOMEM;
    if (int error = posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0)) {
      return error;
    }
    if (all_streams) {
      for (int fd : {1, 2}) {
        if (int error = posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null", O_WRONLY, 0)) {
          return error;
        }
      }
    }
    return posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
  }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

std::string_view variable_name(std::string_view entry) {
  return entry.substr(0, entry.find('='));
}

ExitStatus exit_status_of(int raw) {
  ExitStatus result;
  if (WIFEXITED(raw)) {
    result.exited = true;
    result.code = WEXITSTATUS(raw);
  } else if (WIFSIGNALED(raw)) {
    result.signal = WTERMSIG(raw);
  }
  return result;
}

Result<ExitStatus> wait_for(pid_t child) {
  int raw = 0;
  while (waitpid(child, &raw, 0) < 0) {
    if (errno != EINTR) return fail(last_io_error_text());
  }
  return exit_status_of(raw);
}

// "10 seconds", "1 second", "300 milliseconds".
std::string describe(std::chrono::milliseconds limit) {
  const auto count = limit.count();
  if (count % 1000 == 0) {
    const auto seconds = count / 1000;
    return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
  }
  return std::to_string(count) + (count == 1 ? " millisecond" : " milliseconds");
}

// Kills the child's whole process group (the child leads it) and reaps the
// child. The child is not reaped yet, so its ID cannot have been reused.
void kill_and_reap(pid_t child) {
  ::kill(-child, SIGKILL);
  ::kill(child, SIGKILL);
  int raw = 0;
  while (waitpid(child, &raw, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

Command::Command(std::string program) : program_(std::move(program)) {}

Command& Command::arg(std::string value) {
  args_.push_back(std::move(value));
  return *this;
}

Command& Command::env_remove(std::string name) {
  removed_.push_back(std::move(name));
  return *this;
}

Command& Command::env(std::string name, std::string value) {
  added_.emplace_back(std::move(name), std::move(value));
  return *this;
}

Result<pid_t> Command::start(Launch launch) const {
  std::vector<char*> argv;
  argv.reserve(args_.size() + 2);
  argv.push_back(const_cast<char*>(program_.c_str()));
  for (const auto& value : args_) argv.push_back(const_cast<char*>(value.c_str()));
  argv.push_back(nullptr);

  // A variable both removed and added ends up added; the last value added wins.
  std::vector<std::string> added_entries;
  for (auto it = added_.rbegin(); it != added_.rend(); ++it) {
    bool later = std::any_of(added_.rbegin(), it,
                             [&](const auto& other) { return other.first == it->first; });
    if (!later) added_entries.push_back(it->first + "=" + it->second);
  }
  auto is_replaced = [&](std::string_view name) {
    return std::find(removed_.begin(), removed_.end(), name) != removed_.end() ||
           std::any_of(added_.begin(), added_.end(),
                       [&](const auto& added) { return added.first == name; });
  };
  std::vector<char*> envp;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (!is_replaced(variable_name(*entry))) envp.push_back(*entry);
  }
  for (auto& entry : added_entries) envp.push_back(entry.data());
  envp.push_back(nullptr);

  short flags = 0;
  if (launch == Launch::kNullInput) flags = POSIX_SPAWN_SETPGROUP;
  if (launch == Launch::kDetached) flags = POSIX_SPAWN_SETSID;
  SpawnAttributes attributes;
  if (int error = attributes.prepare(flags)) return fail(io_error_text(error));
  SpawnFileActions actions;
  if (launch != Launch::kInherit) {
    if (int error = actions.prepare(launch == Launch::kDetached)) return fail(io_error_text(error));
  }

  pid_t child = 0;
  // glibc reports a failed exec (missing program, no permission) as the result
  // of posix_spawnp itself, so no child is left to reap in that case.
  if (int error = posix_spawnp(&child, program_.c_str(),
                               launch == Launch::kInherit ? nullptr : actions.get(),
                               attributes.get(), argv.data(), envp.data())) {
    return fail(io_error_text(error));
  }
  return child;
}

Result<ExitStatus> Command::status() const {
  return wait_for(VELTO_TRY(start(Launch::kInherit)));
}

Result<ExitStatus> Command::status_with_limit(std::chrono::milliseconds limit) const {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limit;
  const pid_t child = VELTO_TRY(start(Launch::kNullInput));

  // A pidfd becomes readable when the child ends, so the wait is one poll;
  // without one (old kernels) the child is looked at in growing steps.
  FileDescriptor exit_notice(static_cast<int>(::syscall(SYS_pidfd_open, child, 0)));
  std::chrono::milliseconds step(1);
  for (;;) {
    int raw = 0;
    pid_t done = waitpid(child, &raw, WNOHANG);
    if (done == child) return exit_status_of(raw);
    // ECHILD: someone else reaped it (or SIGCHLD is ignored); its ID may be
    // reused already, so nothing is killed.
    if (done < 0 && errno != EINTR) return fail(last_io_error_text());
    const auto now = Clock::now();
    if (now >= deadline) {
      kill_and_reap(child);
      return fail(program_ + " did not finish within " + describe(limit));
    }
    // Rounded up, so that the last poll does not end just short of the limit.
    auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    if (exit_notice.valid()) {
      pollfd ended{exit_notice.get(), POLLIN, 0};
      ::poll(
          &ended, 1,
          static_cast<int>(std::min<std::chrono::milliseconds::rep>(remaining.count(), INT_MAX)));
    } else {
      std::this_thread::sleep_for(std::min(remaining, step));
      step = std::min(step * 2, std::chrono::milliseconds(50));
    }
  }
}

Result<pid_t> Command::spawn_detached() const {
  auto child = start(Launch::kDetached);
  if (!child) return child;
  // The child stays ours until it is reaped; a thread of its own waits for it
  // so that it never lingers as a zombie. Without a thread (the system is out
  // of them) the program still runs, and its exit record waits for ours.
  try {
    std::thread([pid = *child] {
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
  }
  return child;
}

}  // namespace velto::platform
