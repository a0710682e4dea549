// Hexadecimal digits, as the parsers of URLs, JSON escapes and UUIDs read
// them.
#pragma once

namespace velto::platform {

// The value of an ASCII hex digit, or -1.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace velto::platform
