// Random bytes from getrandom(2).
#include "platform/base/random.h"

#include <sys/random.h>

#include <cerrno>

#include "platform/base/os_error.h"

namespace velto::platform {

Status random_bytes(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t got = getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(last_io_error_text());
    }
    filled += static_cast<std::size_t>(got);
  }
  return {};
}

}  // namespace velto::platform
