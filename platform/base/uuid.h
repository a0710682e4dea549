// UUIDs: the four textual forms read, the hyphenated lower-case form written,
// and random version-4 UUIDs from the operating system's random source.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace velto::platform {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};
  friend bool operator==(const Uuid&, const Uuid&) = default;
};

// Reads 32 hex digits, the hyphenated 8-4-4-4-12 form, that form in braces,
// or that form after "urn:uuid:" (prefix in any case); hex digits in either
// case, any version and variant.
[[nodiscard]] Result<Uuid> parse_uuid(std::string_view text);

// The hyphenated form in lower case, 36 characters.
std::string format_uuid(const Uuid& uuid);

// A random version-4 UUID (RFC 4122 variant) from getrandom(2). Without random
// bytes there is no safe fallback: the program stops with a message.
Uuid new_uuid_v4();

}  // namespace velto::platform
