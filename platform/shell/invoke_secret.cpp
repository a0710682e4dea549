// The invoke secret: OS randomness and a constant-time comparison.
#include "platform/shell/invoke_secret.h"

#include <sys/random.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "platform/base/os_error.h"

namespace velto::platform {

Result<std::string> make_invoke_secret() {
  unsigned char bytes[16];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail("could not read the OS random source: " + io_error_text(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * sizeof bytes);
  for (unsigned char byte : bytes) {
    text.push_back(kHex[byte >> 4]);
    text.push_back(kHex[byte & 0x0f]);
  }
  return text;
}

bool secrets_equal(std::string_view expected, std::string_view given) {
  if (expected.size() != given.size() || expected.empty()) return false;
  std::uint8_t difference = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    difference |= static_cast<std::uint8_t>(expected[i] ^ given[i]);
  }
  // Keeps the compiler from turning the loop into an early-exit comparison.
  volatile std::uint8_t result = difference;
  return result == 0;
}

}  // namespace velto::platform
