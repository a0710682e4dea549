// Host parsing of the URL Standard: domains (to ASCII through UTS 46 with
// libidn2), IPv4 in all its number forms, IPv6, and opaque hosts of
// non-special schemes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace velto::platform {

enum class HostKind : std::uint8_t {
  kNone,    // the URL has no host
  kEmpty,   // an empty host ("file:///", "sc://")
  kDomain,  // an ASCII domain, lower case
  kIpv4,    // dotted decimal
  kIpv6,    // compressed, in square brackets
  kOpaque,  // a percent-encoded host of a non-special scheme
};

struct ParsedHost {
  std::string text;  // the serialised host
  HostKind kind = HostKind::kNone;
};

// The host parser's failures, one text per kind.
inline constexpr std::string_view kEmptyHost = "empty host";
inline constexpr std::string_view kInvalidIpv4Address = "invalid IPv4 address";
inline constexpr std::string_view kInvalidIpv6Address = "invalid IPv6 address";
inline constexpr std::string_view kInvalidDomainCharacter = "invalid domain character";
inline constexpr std::string_view kInvalidInternationalDomainName =
    "invalid international domain name";

// The host parser: `input` is the raw host text of the URL (not yet
// percent-decoded); `is_opaque` is true for non-special schemes.
[[nodiscard]] Result<ParsedHost> parse_host(std::string_view input, bool is_opaque);

// The URL Standard's "domain to ASCII" with beStrict false (UTS 46
// non-transitional processing, CheckHyphens false, CheckBidi and CheckJoiners
// true, no DNS length check). `domain` is UTF-8.
[[nodiscard]] Result<std::string> domain_to_ascii(std::string_view domain);

}  // namespace velto::platform
