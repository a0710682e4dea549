// UUID parsing, formatting and random generation.
#include "platform/base/uuid.h"

#include <string>

#include "platform/base/hex.h"
#include "platform/base/panic.h"
#include "platform/base/random.h"

namespace velto::platform {
namespace {

constexpr std::string_view kInvalidUuid = "Invalid UUID";
constexpr std::string_view kUrnPrefix = "urn:uuid:";

bool starts_with_ignore_case(std::string_view text, std::string_view lower_prefix) {
  if (text.size() < lower_prefix.size()) return false;
  for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != lower_prefix[i]) return false;
  }
  return true;
}

// Reads 32 hex digits, with hyphens exactly at the 8-4-4-4-12 places when
// `hyphenated`.
Result<Uuid> read_hex(std::string_view text, bool hyphenated) {
  if (text.size() != (hyphenated ? 36u : 32u)) return fail(std::string(kInvalidUuid));
  Uuid uuid;
  std::size_t nibble = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (text[i] != '-') return fail(std::string(kInvalidUuid));
      continue;
    }
    const int value = hex_digit_value(text[i]);
    if (value < 0) return fail(std::string(kInvalidUuid));
    uuid.bytes[nibble / 2] = static_cast<std::uint8_t>(uuid.bytes[nibble / 2] * 16 + value);
    ++nibble;
  }
  return uuid;
}

}  // namespace

Result<Uuid> parse_uuid(std::string_view text) {
  if (text.size() == 32) return read_hex(text, false);
  if (text.size() == 36) return read_hex(text, true);
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    return read_hex(text.substr(1, 36), true);
  }
  if (text.size() == kUrnPrefix.size() + 36 && starts_with_ignore_case(text, kUrnPrefix)) {
    return read_hex(text.substr(kUrnPrefix.size()), true);
  }
  return fail(std::string(kInvalidUuid));
}

std::string format_uuid(const Uuid& uuid) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[uuid.bytes[i] >> 4]);
    out.push_back(kHex[uuid.bytes[i] & 15]);
  }
  return out;
}

Uuid new_uuid_v4() {
  Uuid uuid;
  if (auto filled = random_bytes(uuid.bytes); !filled) {
    panic("could not read random bytes for a UUID: " + filled.error());
  }
  uuid.bytes[6] = static_cast<std::uint8_t>((uuid.bytes[6] & 0x0F) | 0x40);
  uuid.bytes[8] = static_cast<std::uint8_t>((uuid.bytes[8] & 0x3F) | 0x80);
  return uuid;
}

}  // namespace velto::platform
