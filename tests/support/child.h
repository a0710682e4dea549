// Test helpers that run a piece of code in a forked child, so that a fault
// stays there: a call that would hang is ended by a time limit, one that
// would eat all memory by a cap on the address space, and a permission fault
// happens for real also when the tests run as root (as CI does), because the
// child drops to the unprivileged "nobody" ids. The child hands back one text
// through a pipe and never returns into the test runner.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "tests/support/bound.h"

namespace velto::test_support {

inline constexpr uid_t kNobodyId = 65534;

struct ChildLimits {
  // Drop to the "nobody" user and group when running as root.
  bool unprivileged = false;
  // The child is killed (SIGALRM) when it has not finished by then.
  std::chrono::seconds time = kEventBound;
  // How much the child's address space may grow beyond its size at the
  // fork, in bytes; 0 for no cap. Not applied under AddressSanitizer, whose
  // shadow memory needs the whole space.
  std::size_t extra_address_space = 0;
};

// Runs `body` in a child process with `limits` and gives back the text it
// returned, or nothing when the child could not run it to the end (fork
// failed, the ids could not be dropped, it was killed or it crashed).
inline std::optional<std::string> run_in_child(const std::function<std::string()>& body,
                                               ChildLimits limits = {}) {
  int fds[2];
  // Close-on-exec: programs the body starts must not keep the pipe open.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return std::nullopt;
  }
  if (child == 0) {
    ::close(fds[0]);
    ::alarm(static_cast<unsigned>(limits.time.count()));
#if !defined(__SANITIZE_ADDRESS__)
    if (limits.extra_address_space != 0) {
      // The first field of statm is the whole address space, in pages.
      unsigned long pages = 0;
      FILE* statm = std::fopen("/proc/self/statm", "r");
      if (statm == nullptr || std::fscanf(statm, "%lu", &pages) != 1) ::_exit(2);
      std::fclose(statm);
      const rlim_t size =
          static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) +
          limits.extra_address_space;
      const rlimit cap{size, size};
      if (::setrlimit(RLIMIT_AS, &cap) != 0) ::_exit(2);
    }
#endif
    if (limits.unprivileged && ::geteuid() == 0) {
      // Groups first: after setuid the process may no longer change them.
      if (::setgroups(0, nullptr) != 0 || ::setgid(kNobodyId) != 0 || ::setuid(kNobodyId) != 0) {
        ::_exit(2);
      }
    }
    const std::string text = body();
    std::size_t written = 0;
    while (written < text.size()) {
      const ssize_t n = ::write(fds[1], text.data() + written, text.size() - written);
      if (n <= 0) ::_exit(3);
      written += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

// Runs `body` as an ordinary user, also when the tests run as root.
inline std::optional<std::string> run_unprivileged(const std::function<std::string()>& body) {
  return run_in_child(body, ChildLimits{.unprivileged = true});
}

}  // namespace velto::test_support
