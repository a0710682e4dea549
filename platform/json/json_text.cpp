// Pre-parse passes over JSON text: lone surrogate escapes and nesting depth.
#include "platform/json/json_text.h"

#include <optional>

#include "platform/base/hex.h"

namespace velto::platform {
namespace {

constexpr std::string_view kReplacementEscape = "\\ufffd";

// The code unit of a \uXXXX escape starting at `at`, if one is there.
std::optional<unsigned> unicode_escape_at(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  unsigned unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    int digit = hex_digit_value(text[i]);
    if (digit < 0) return std::nullopt;
    unit = unit * 16 + static_cast<unsigned>(digit);
  }
  return unit;
}

bool is_high_surrogate(unsigned unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low_surrogate(unsigned unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

std::size_t replace_lone_surrogate_escapes(std::string& text) {
  std::size_t replaced = 0;
  std::size_t at = text.find('\\');
  while (at != std::string::npos) {
    std::optional<unsigned> unit = unicode_escape_at(text, at);
    if (!unit) {
      // Any other escape is two bytes long; skipping both keeps "\\u" (an
      // escaped backslash, then a plain "u") from being read as an escape.
      at = text.find('\\', at + 2);
      continue;
    }
    if (is_high_surrogate(*unit)) {
      std::optional<unsigned> next = unicode_escape_at(text, at + 6);
      if (next && is_low_surrogate(*next)) {
        at = text.find('\\', at + 12);
        continue;
      }
    }
    if (is_high_surrogate(*unit) || is_low_surrogate(*unit)) {
      text.replace(at, kReplacementEscape.size(), kReplacementEscape);
      ++replaced;
    }
    at = text.find('\\', at + 6);
  }
  return replaced;
}

std::size_t json_nesting_depth(std::string_view text, std::size_t stop_above) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped byte cannot end the string
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > deepest) {
          deepest = depth;
          if (deepest > stop_above) return stop_above + 1;
        }
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return deepest;
}

}  // namespace velto::platform
