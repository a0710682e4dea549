// Programming errors.
#include "platform/base/panic.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace velto::platform {

void panic(std::string_view message) {
  // One write, so that lines of two threads that panic at once do not mix,
  // and no stdio lock that the failing code might hold.
  std::string line = "panic: ";
  line.append(message);
  line.push_back('\n');
  const char* cursor = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    ssize_t written = ::write(STDERR_FILENO, cursor, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    cursor += written;
    left -= static_cast<std::size_t>(written);
  }
  std::abort();
}

}  // namespace velto::platform
