// UTF-8 checks.
#include "platform/base/utf8.h"

namespace velto::platform {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

}  // namespace

std::size_t utf8_sequence_length(std::string_view s, std::size_t i, std::size_t& bad_length) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  bad_length = 1;
  if (b0 < 0x80) return 1;
  std::size_t needed = 0;
  unsigned char lower = 0x80;
  unsigned char upper = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    needed = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    needed = 2;
    if (b0 == 0xE0) lower = 0xA0;  // no overlong forms
    if (b0 == 0xED) upper = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    needed = 3;
    if (b0 == 0xF0) lower = 0x90;  // no overlong forms
    if (b0 == 0xF4) upper = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= needed; ++k) {
    if (i + k >= s.size()) return 0;
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (b < lower || b > upper) return 0;
    lower = 0x80;
    upper = 0xBF;
    bad_length = k + 1;
  }
  return needed + 1;
}

std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& pos) {
  std::size_t bad = 0;
  const std::size_t length = utf8_sequence_length(text, pos, bad);
  if (length == 0) return std::nullopt;
  const auto lead = static_cast<unsigned char>(text[pos]);
  static constexpr unsigned char kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t value = lead & kLeadMask[length];
  for (std::size_t k = 1; k < length; ++k) {
    value = (value << 6) | (static_cast<unsigned char>(text[pos + k]) & 0x3F);
  }
  pos += length;
  return value;
}

bool is_valid_utf8(std::string_view text) {
  std::size_t bad = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t length = utf8_sequence_length(text, i, bad);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

bool replace_invalid_utf8(std::string_view input, std::string& out) {
  std::size_t i = 0;
  std::size_t bad = 0;
  // Fast scan: most input is valid.
  while (i < input.size()) {
    if (static_cast<unsigned char>(input[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t length = utf8_sequence_length(input, i, bad);
    if (length == 0) break;
    i += length;
  }
  if (i == input.size()) return false;
  std::string result(input.substr(0, i));
  while (i < input.size()) {
    const std::size_t length = utf8_sequence_length(input, i, bad);
    if (length == 0) {
      result += kReplacementCharacter;
      i += bad;
    } else {
      result.append(input.substr(i, length));
      i += length;
    }
  }
  out = std::move(result);
  return true;
}

std::string utf8_lossy(std::string_view text) {
  std::string out;
  if (replace_invalid_utf8(text, out)) return out;
  return std::string(text);
}

}  // namespace velto::platform
