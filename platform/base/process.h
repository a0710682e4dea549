// Running another program: the program is looked up through PATH, gets its
// arguments as a list (never through a shell) and the caller's environment
// minus chosen variables plus added ones. It is either waited for (with or
// without a time limit) or started detached and never waited for by the caller.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/result.h"

namespace velto::platform {

// How a finished child ended.
struct ExitStatus {
  bool exited = false;  // ended through exit(); otherwise killed by `signal`
  int code = 0;         // the exit code when `exited`
  int signal = 0;       // the terminating signal when not `exited`

  // Ended normally with code 0.
  bool success() const { return exited && code == 0; }
};

class Command {
 public:
  // `program` is looked up through the caller's PATH unless it holds a '/'.
  explicit Command(std::string program);

  Command& arg(std::string value);
  // Removes the variable from the child's environment (the caller's own
  // environment is left alone).
  Command& env_remove(std::string name);
  // Sets the variable in the child's environment, replacing the caller's
  // value (the caller's own environment is left alone).
  Command& env(std::string name, std::string value);

  // Starts the program with the caller's standard streams, waits for it and
  // gives how it ended; an error text (io_error_text) when it cannot be
  // started or waited for, e.g. "No such file or directory (os error 2)" for
  // a program not on PATH.
  [[nodiscard]] Result<ExitStatus> status() const;

  // Like status(), but standard input is the null device (a program never
  // waits on our terminal) and the program runs in a process group of its
  // own. When it has not ended within `limit`, the whole group is killed
  // (SIGKILL), the program is reaped, and the call fails with
  // "<program> did not finish within 10 seconds" (or "... 300 milliseconds").
  [[nodiscard]] Result<ExitStatus> status_with_limit(std::chrono::milliseconds limit) const;

  // Starts the program in a session of its own with standard input, output
  // and error on the null device, and does not wait for it: it is reaped in
  // the background once it ends, so it never lingers as a zombie. Gives its
  // process ID, or the start failure as for status().
  [[nodiscard]] Result<pid_t> spawn_detached() const;

 private:
  // How the child's standard streams, group and session are set up.
  enum class Launch { kInherit, kNullInput, kDetached };
  [[nodiscard]] Result<pid_t> start(Launch launch) const;

  std::string program_;
  std::vector<std::string> args_;
  std::vector<std::string> removed_;
  std::vector<std::pair<std::string, std::string>> added_;
};

}  // namespace velto::platform
