// Percent-encode sets of the URL Standard and the byte-level encode/decode
// helpers the URL parser and the form-urlencoded codec share.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/hex.h"
#include "platform/base/utf8.h"

namespace velto::platform {

// A set of bytes that must be percent-encoded. Every byte of a non-ASCII code
// point is in every set, so encoding byte by byte equals the standard's "UTF-8
// percent-encode" of each code point.
class PercentEncodeSet {
 public:
  constexpr bool contains(unsigned char byte) const {
    return (bits_[byte >> 6] >> (byte & 63)) & 1;
  }

  // The C0 control set: controls, DEL and everything above ASCII.
  static constexpr PercentEncodeSet c0_control() {
    PercentEncodeSet set;
    for (int b = 0; b < 0x20; ++b) set.add(static_cast<unsigned char>(b));
    for (int b = 0x7F; b < 0x100; ++b) set.add(static_cast<unsigned char>(b));
    return set;
  }

  constexpr PercentEncodeSet with(std::string_view bytes) const {
    PercentEncodeSet set = *this;
    for (char c : bytes) set.add(static_cast<unsigned char>(c));
    return set;
  }

  // Every byte that is not an ASCII alphanumeric or one of `keep`.
  static constexpr PercentEncodeSet all_but_alnum(std::string_view keep) {
    PercentEncodeSet set;
    for (int b = 0; b < 0x100; ++b) {
      const bool alnum = (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
      if (!alnum && keep.find(static_cast<char>(b)) == std::string_view::npos) {
        set.add(static_cast<unsigned char>(b));
      }
    }
    return set;
  }

 private:
  constexpr void add(unsigned char byte) { bits_[byte >> 6] |= std::uint64_t{1} << (byte & 63); }
  std::array<std::uint64_t, 4> bits_{};
};

inline constexpr PercentEncodeSet kC0ControlSet = PercentEncodeSet::c0_control();
inline constexpr PercentEncodeSet kFragmentSet = kC0ControlSet.with(" \"<>`");
inline constexpr PercentEncodeSet kQuerySet = kC0ControlSet.with(" \"#<>");
inline constexpr PercentEncodeSet kSpecialQuerySet = kQuerySet.with("'");
inline constexpr PercentEncodeSet kPathSet = kQuerySet.with("?`{}");
inline constexpr PercentEncodeSet kUserinfoSet = kPathSet.with("/:;=@[\\]^|");
// application/x-www-form-urlencoded keeps only alphanumerics and these; the
// space is handled separately (it becomes '+').
inline constexpr PercentEncodeSet kFormUrlencodedSet = PercentEncodeSet::all_but_alnum("*-._");

inline constexpr char kUpperHexDigits[] = "0123456789ABCDEF";

inline void append_percent_encoded_byte(std::string& out, unsigned char byte) {
  const char escape[3] = {'%', kUpperHexDigits[byte >> 4], kUpperHexDigits[byte & 15]};
  out.append(escape, 3);
}

// Appends `input` to `out`, every byte of `set` as %XX. Runs of bytes that
// stay as they are go in with one append.
inline void append_percent_encoded(std::string& out, std::string_view input,
                                   const PercentEncodeSet& set) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < input.size(); ++i) {
    const auto byte = static_cast<unsigned char>(input[i]);
    if (set.contains(byte)) {
      out.append(input.data() + run, i - run);
      append_percent_encoded_byte(out, byte);
      run = i + 1;
    }
  }
  out.append(input.data() + run, input.size() - run);
}

// Percent-decodes bytes: "%XX" with two hex digits becomes that byte; any
// other '%' stays as it is. `plus_as_space` is the form-urlencoded rule.
std::string percent_decode(std::string_view input, bool plus_as_space = false);

}  // namespace velto::platform
