// Percent-decoding and UTF-8 repair shared by the URL parser and the
// form-urlencoded codec.
#include "platform/url/percent_encode.h"

namespace velto::platform {

std::string percent_decode(std::string_view input, bool plus_as_space) {
  std::string out;
  out.reserve(input.size());
  std::size_t run = 0;
  for (std::size_t i = 0; i < input.size(); ++i) {
    const char c = input[i];
    if (c == '%' && i + 2 < input.size()) {
      const int high = hex_digit_value(input[i + 1]);
      const int low = hex_digit_value(input[i + 2]);
      if (high >= 0 && low >= 0) {
        out.append(input.data() + run, i - run);
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        run = i + 1;
      }
    } else if (plus_as_space && c == '+') {
      out.append(input.data() + run, i - run);
      out.push_back(' ');
      run = i + 1;
    }
  }
  out.append(input.data() + run, input.size() - run);
  return out;
}

namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at `i`, or 0 when the bytes there start
// an invalid one; `bad_length` is then the length of the maximal subpart that
// one U+FFFD replaces.
std::size_t valid_sequence_length(std::string_view s, std::size_t i, std::size_t& bad_length) {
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
    if (b0 == 0xE0) lower = 0xA0;
    if (b0 == 0xED) upper = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    needed = 3;
    if (b0 == 0xF0) lower = 0x90;
    if (b0 == 0xF4) upper = 0x8F;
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

}  // namespace

bool replace_invalid_utf8(std::string_view input, std::string& out) {
  std::size_t i = 0;
  std::size_t bad = 0;
  // Fast scan: most input is valid.
  while (i < input.size()) {
    if (static_cast<unsigned char>(input[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t length = valid_sequence_length(input, i, bad);
    if (length == 0) break;
    i += length;
  }
  if (i == input.size()) return false;
  std::string result(input.substr(0, i));
  while (i < input.size()) {
    const std::size_t length = valid_sequence_length(input, i, bad);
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

}  // namespace velto::platform
