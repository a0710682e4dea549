// The invoke secret: OS randomness and a constant-time comparison.
#include "platform/shell/invoke_secret.h"

#include <cstddef>
#include <cstdint>

#include "platform/base/random.h"

namespace velto::platform {

Result<std::string> make_invoke_secret() {
  std::uint8_t bytes[16];
  if (auto filled = random_bytes(bytes); !filled) {
    return fail("could not read the OS random source: " + filled.error());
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
