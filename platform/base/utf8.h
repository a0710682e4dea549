// UTF-8 checks shared by the URL parser, the access control's patterns and
// the desktop-file readers: well-formed sequences as the Unicode standard
// defines them (no overlong forms, no surrogates, nothing above U+10FFFF).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velto::platform {

// Length of the well-formed sequence that starts at `pos`, or 0 when the
// bytes there start an ill-formed one; `bad_length` is then the length of the
// maximal subpart that one U+FFFD replaces (at least 1).
std::size_t utf8_sequence_length(std::string_view text, std::size_t pos, std::size_t& bad_length);

// Decodes the code point at `pos` and advances past it; nothing for an
// ill-formed sequence (`pos` is then left alone).
std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& pos);

bool is_valid_utf8(std::string_view text);

// When `input` holds ill-formed sequences: `out` becomes the text with each
// maximal ill-formed subpart replaced by U+FFFD, and the answer is true.
// Otherwise `out` is left alone and the answer is false (no copy is made).
bool replace_invalid_utf8(std::string_view input, std::string& out);

// The text with every ill-formed subpart replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

}  // namespace velto::platform
