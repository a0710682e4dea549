// Running another program and waiting for it: the program is looked up through
// PATH, gets its arguments as a list (never through a shell), the caller's
// environment minus chosen variables, and the caller's standard streams.
#pragma once

#include <string>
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

  // Starts the program, waits for it and gives how it ended; an error text
  // (io_error_text) when it cannot be started or waited for, e.g.
  // "No such file or directory (os error 2)" for a program not on PATH.
  [[nodiscard]] Result<ExitStatus> status() const;

 private:
  std::string program_;
  std::vector<std::string> args_;
  std::vector<std::string> removed_;
};

}  // namespace velto::platform
