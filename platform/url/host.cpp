// Host parsing: domain to ASCII, IPv4 and IPv6 parsers and serialisers, and
// opaque hosts.
#include "platform/url/host.h"

#include <idn2.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <optional>

#include "platform/url/percent_encode.h"

namespace velto::platform {
namespace {

struct IdnFree {
  void operator()(char* p) const { idn2_free(p); }
};

constexpr bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}
constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

constexpr bool is_forbidden_host_code_point(char c) {
  switch (c) {
    case '\0':
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

constexpr bool is_forbidden_domain_code_point(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return is_forbidden_host_code_point(c) || byte < 0x20 || c == '%' || byte == 0x7F;
}

bool starts_with_xn(std::string_view label) {
  return label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
         label[2] == '-' && label[3] == '-';
}

bool is_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Length of a UTS 46 label separator at `i` ('.', U+3002, U+FF0E, U+FF61), or 0.
std::size_t separator_length(std::string_view s, std::size_t i) {
  if (s[i] == '.') return 1;
  if (i + 2 < s.size()) {
    const std::string_view three = s.substr(i, 3);
    if (three == "\xE3\x80\x82" || three == "\xEF\xBC\x8E" || three == "\xEF\xBD\xA1") return 3;
  }
  return 0;
}

// One label through libidn2; ASCII labels that are not A-labels only need
// lower-casing (UTS 46 maps nothing else in ASCII when STD3 rules are off, and
// hyphen positions are not checked).
bool label_to_ascii(std::string_view label, std::string& out) {
  if (is_ascii(label) && !starts_with_xn(label)) {
    for (char c : label) out.push_back(ascii_lower(c));
    return true;
  }
  std::string input;
  input.reserve(label.size());
  for (char c : label) input.push_back(ascii_lower(c));
  char* raw = nullptr;
  const int rc = idn2_to_ascii_8z(input.c_str(), &raw, IDN2_NONTRANSITIONAL);
  std::unique_ptr<char, IdnFree> result(raw);
  if (rc != IDN2_OK || !result) return false;
  out += result.get();
  return true;
}

// The IPv4 number parser: decimal, octal ("0" prefix) or hex ("0x" prefix).
// Values beyond 32 bits saturate, which is enough to fail every range check.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : input) {
    const int digit = hex_digit_value(c);
    if (digit < 0 || static_cast<unsigned>(digit) >= radix) return std::nullopt;
    if (radix != 16 && !is_ascii_digit(c)) return std::nullopt;
    value = value * radix + static_cast<unsigned>(digit);
    if (value > (std::uint64_t{1} << 40)) value = std::uint64_t{1} << 40;
  }
  return value;
}

bool ends_in_a_number(std::string_view input) {
  if (!input.empty() && input.back() == '.') {
    input.remove_suffix(1);
    if (input.empty()) return false;
  }
  const std::size_t dot = input.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
  if (last.empty()) return false;
  bool all_digits = true;
  for (char c : last) all_digits = all_digits && is_ascii_digit(c);
  if (all_digits) return true;
  return parse_ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view input) {
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  if (!input.empty() && input.back() == '.') input.remove_suffix(1);
  while (true) {
    const std::size_t dot = input.find('.');
    const std::string_view part = input.substr(0, dot);
    if (count == 4) return fail(std::string(kInvalidIpv4Address));
    const auto number = parse_ipv4_number(part);
    if (!number) return fail(std::string(kInvalidIpv4Address));
    numbers[count++] = *number;
    if (dot == std::string_view::npos) break;
    input.remove_prefix(dot + 1);
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return fail(std::string(kInvalidIpv4Address));
  }
  if (numbers[count - 1] >= (std::uint64_t{1} << (8 * (5 - count)))) {
    return fail(std::string(kInvalidIpv4Address));
  }
  std::uint64_t address = numbers[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  out.reserve(15);
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out.push_back('.');
  }
  return out;
}

Result<std::string> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const std::size_t n = input.size();
  auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };
  const auto invalid = [] { return fail(std::string(kInvalidIpv6Address)); };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return invalid();
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return invalid();
    if (at(p) == ':') {
      if (compress) return invalid();
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && at(p) != -1 && hex_digit_value(static_cast<char>(at(p))) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_digit_value(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return invalid();
      p -= length;
      if (piece > 6) return invalid();
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return invalid();
          }
        }
        if (at(p) == -1 || !is_ascii_digit(static_cast<char>(at(p)))) return invalid();
        while (at(p) != -1 && is_ascii_digit(static_cast<char>(at(p)))) {
          const int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return invalid();
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return invalid();
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return invalid();
      break;
    }
    if (at(p) == ':') {
      ++p;
      if (at(p) == -1) return invalid();
    } else if (at(p) != -1) {
      return invalid();
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return invalid();
  }

  // Serialise, compressing the first longest run of two or more zero pieces.
  std::optional<std::size_t> run_start;
  std::size_t best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_length) {
      best_length = j - i;
      run_start = i;
    }
    i = j;
  }
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (run_start && i == *run_start) {
      out += i == 0 ? "::" : ":";
      i += best_length - 1;
      continue;
    }
    static constexpr char kLowerHex[] = "0123456789abcdef";
    const unsigned piece_value = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (piece_value >> shift) & 0xF;
      if (digit != 0 || started || shift == 0) {
        out.push_back(kLowerHex[digit]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

}  // namespace

Result<std::string> domain_to_ascii(std::string_view domain) {
  std::string out;
  out.reserve(domain.size());
  bool fast = is_ascii(domain);
  if (fast) {
    std::size_t start = 0;
    while (fast) {
      const std::size_t dot = domain.find('.', start);
      if (starts_with_xn(domain.substr(start, dot - start))) fast = false;
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
  }
  if (fast) {
    for (char c : domain) out.push_back(ascii_lower(c));
  } else {
    std::size_t start = 0;
    for (std::size_t i = 0; i <= domain.size(); ++i) {
      const std::size_t separator = i == domain.size() ? 1 : separator_length(domain, i);
      if (separator == 0) continue;
      if (!label_to_ascii(domain.substr(start, i - start), out)) {
        return fail(std::string(kInvalidInternationalDomainName));
      }
      if (i != domain.size()) out.push_back('.');
      i += separator - 1;
      start = i + 1;
    }
  }
  if (out.empty()) return fail(std::string(kEmptyHost));
  return out;
}

Result<ParsedHost> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return fail(std::string(kInvalidIpv6Address));
    return ParsedHost{VELTO_TRY(parse_ipv6(input.substr(1, input.size() - 2))), HostKind::kIpv6};
  }
  if (is_opaque) {
    for (char c : input) {
      if (is_forbidden_host_code_point(c)) return fail(std::string(kInvalidDomainCharacter));
    }
    ParsedHost host{{}, HostKind::kOpaque};
    append_percent_encoded(host.text, input, kC0ControlSet);
    return host;
  }
  std::string decoded = percent_decode(input);
  std::string repaired;
  if (replace_invalid_utf8(decoded, repaired)) decoded = std::move(repaired);
  std::string ascii = VELTO_TRY(domain_to_ascii(decoded));
  for (char c : ascii) {
    if (is_forbidden_domain_code_point(c)) return fail(std::string(kInvalidDomainCharacter));
  }
  if (ends_in_a_number(ascii)) {
    return ParsedHost{VELTO_TRY(parse_ipv4(ascii)), HostKind::kIpv4};
  }
  return ParsedHost{std::move(ascii), HostKind::kDomain};
}

}  // namespace velto::platform
