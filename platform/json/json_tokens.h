// The flat token form of one JSON document, the input of the strict record
// readers (record_reader.h).
//
// A document is first turned into tokens in document order: keys stay
// separate from values, so a repeated member is still visible, and a number
// keeps the form it was written in (integer, unsigned integer or float), so a
// reader can refuse 1.0 where an integer is due. Text goes through
// nlohmann/json's SAX parser; an already parsed nlohmann::json value can be
// turned into the same tokens, so both kinds of input share one reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"

namespace velto::platform {

enum class JsonTokenKind : std::uint8_t {
  kNull,
  kBoolean,
  kInteger,   // a signed 64-bit integer written without fraction or exponent
  kUnsigned,  // an integer above the signed 64-bit range (up to 2^64-1)
  kFloat,     // any other number
  kString,
  kKey,  // the name of the object member whose value follows
  kBeginObject,
  kEndObject,
  kBeginArray,
  kEndArray,
};

struct JsonToken {
  JsonTokenKind kind = JsonTokenKind::kNull;
  bool boolean = false;
  // For kFloat: written as an integer but outside every 64-bit integer range.
  bool integral_lexeme = false;
  std::int64_t integer = 0;
  std::uint64_t unsigned_integer = 0;
  double number = 0.0;
  std::string text;  // kString and kKey
  // kBeginObject / kBeginArray: the number of members or elements, and the
  // index of the matching end token (so a skipped value costs one step).
  std::size_t count = 0;
  std::size_t end = 0;
};

// Deeper nesting than this is refused, so nothing later (skipping, building
// values, writing them out) can run out of stack on hostile input.
inline constexpr std::size_t kJsonMaxDepth = 128;

// Tokens of one JSON text: strict RFC 8259 with white space (space, tab, LF,
// CR) around the value and nothing else after it. A byte-order mark is
// refused, as are invalid UTF-8, unescaped control characters and lone
// surrogate escapes in strings. Errors are short English texts such as
// "trailing characters" or "EOF while parsing a value"; they never quote the
// input's bytes.
[[nodiscard]] Result<std::vector<JsonToken>> tokenize_json(std::string_view text);

// Tokens of a parsed value (object members come in the value's key order).
[[nodiscard]] Result<std::vector<JsonToken>> tokenize_json_value(const nlohmann::json& value);

// How an unexpected value is named in "invalid type: …" messages, e.g.
// "integer `5`", "floating point `1.5`", "string \"x\"", "map", "sequence".
[[nodiscard]] std::string describe_json_token(const JsonToken& token);

}  // namespace velto::platform
