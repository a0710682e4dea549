// Running another program and waiting for it, with posix_spawnp.
#include "platform/base/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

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
  int prepare() {
    if (!ok_) return ENOMEM;
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    if (int error = posix_spawnattr_setsigmask(&attributes_, &none)) return error;
    if (int error = posix_spawnattr_setsigdefault(&attributes_, &defaults)) return error;
    return posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_{};
  bool ok_ = false;
};

bool is_removed(const char* entry, const std::vector<std::string>& removed) {
  std::string_view text(entry);
  std::string_view name = text.substr(0, text.find('='));
  return std::find(removed.begin(), removed.end(), name) != removed.end();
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

Result<ExitStatus> Command::status() const {
  std::vector<char*> argv;
  argv.reserve(args_.size() + 2);
  argv.push_back(const_cast<char*>(program_.c_str()));
  for (const auto& value : args_) argv.push_back(const_cast<char*>(value.c_str()));
  argv.push_back(nullptr);

  std::vector<char*> envp;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (!is_removed(*entry, removed_)) envp.push_back(*entry);
  }
  envp.push_back(nullptr);

  SpawnAttributes attributes;
  if (int error = attributes.prepare()) return fail(io_error_text(error));

  pid_t child = 0;
  // glibc reports a failed exec (missing program, no permission) as the result
  // of posix_spawnp itself, so no child is left to reap in that case.
  if (int error = posix_spawnp(&child, program_.c_str(), nullptr, attributes.get(), argv.data(),
                               envp.data())) {
    return fail(io_error_text(error));
  }

  int raw = 0;
  while (waitpid(child, &raw, 0) < 0) {
    if (errno != EINTR) return fail(last_io_error_text());
  }
  ExitStatus result;
  if (WIFEXITED(raw)) {
    result.exited = true;
    result.code = WEXITSTATUS(raw);
  } else if (WIFSIGNALED(raw)) {
    result.signal = WTERMSIG(raw);
  }
  return result;
}

}  // namespace velto::platform
