// JSON text and parsed values turned into the flat token form of json_tokens.h.
#include "platform/json/json_tokens.h"

#include <algorithm>
#include <charconv>
#include <utility>

namespace velto::platform {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kRecursionLimit = "recursion limit exceeded";

bool is_integral_lexeme(std::string_view lexeme) {
  return lexeme.find_first_of(".eE") == std::string_view::npos;
}

JsonToken kind_token(JsonTokenKind kind) {
  JsonToken token;
  token.kind = kind;
  return token;
}

JsonToken boolean_token(bool value) {
  JsonToken token = kind_token(JsonTokenKind::kBoolean);
  token.boolean = value;
  return token;
}

JsonToken integer_token(std::int64_t value) {
  JsonToken token = kind_token(JsonTokenKind::kInteger);
  token.integer = value;
  return token;
}

// Non-negative integers that fit the signed range get the signed kind, so
// readers see one form per value whatever produced it.
JsonToken unsigned_token(std::uint64_t value) {
  if (value <= static_cast<std::uint64_t>(INT64_MAX)) {
    return integer_token(static_cast<std::int64_t>(value));
  }
  JsonToken token = kind_token(JsonTokenKind::kUnsigned);
  token.unsigned_integer = value;
  return token;
}

JsonToken float_token(double value, bool integral_lexeme) {
  JsonToken token = kind_token(JsonTokenKind::kFloat);
  token.number = value;
  token.integral_lexeme = integral_lexeme;
  return token;
}

JsonToken text_token(JsonTokenKind kind, std::string text) {
  JsonToken token = kind_token(kind);
  token.text = std::move(text);
  return token;
}

// Shared by both producers: appends tokens and keeps the begin/end links and
// member counts up to date.
class TokenSink {
 public:
  explicit TokenSink(std::vector<JsonToken>& tokens) : tokens_(tokens) {}

  bool top_done() const { return top_done_; }

  void scalar(JsonToken token) {
    count_element();
    tokens_.push_back(std::move(token));
    if (open_.empty()) top_done_ = true;
  }

  [[nodiscard]] bool begin(JsonTokenKind kind) {
    if (open_.size() >= kJsonMaxDepth) return false;
    count_element();
    open_.push_back(tokens_.size());
    tokens_.push_back(kind_token(kind));
    return true;
  }

  void key(std::string text) {
    ++tokens_[open_.back()].count;
    tokens_.push_back(text_token(JsonTokenKind::kKey, std::move(text)));
  }

  void end(JsonTokenKind kind) {
    tokens_[open_.back()].end = tokens_.size();
    open_.pop_back();
    tokens_.push_back(kind_token(kind));
    if (open_.empty()) top_done_ = true;
  }

 private:
  // Members are counted at their key; only array elements count here.
  void count_element() {
    if (!open_.empty() && tokens_[open_.back()].kind == JsonTokenKind::kBeginArray) {
      ++tokens_[open_.back()].count;
    }
  }

  std::vector<JsonToken>& tokens_;
  std::vector<std::size_t> open_;
  bool top_done_ = false;
};

// Keeps the parser's own description of a syntax error ("invalid literal",
// "invalid string: ill-formed UTF-8 byte", "unexpected '}'; expected …") but
// drops its prefix and the "last read" quote of the raw input.
std::string syntax_error_text(const nlohmann::detail::exception& error) {
  std::string_view what = error.what();
  if (auto bracket = what.find("] ");
      what.starts_with("[json.exception.") && bracket != std::string_view::npos) {
    what.remove_prefix(bracket + 2);
  }
  if (auto dash = what.find(" - "); what.starts_with("parse error") && dash != what.npos) {
    what.remove_prefix(dash + 3);
  }
  if (auto quote = what.find("; last read"); quote != std::string_view::npos) {
    what = what.substr(0, quote);
  }
  if (what.starts_with("unexpected end of input")) return "EOF while parsing a value";
  if (what.starts_with("number overflow")) return "number out of range";
  return std::string(what);
}

class SaxCollector {
 public:
  explicit SaxCollector(std::vector<JsonToken>& tokens) : sink_(tokens) {}

  const std::string& error() const { return error_; }

  bool null() {
    sink_.scalar(kind_token(JsonTokenKind::kNull));
    return true;
  }
  bool boolean(bool value) {
    sink_.scalar(boolean_token(value));
    return true;
  }
  bool number_integer(std::int64_t value) {
    sink_.scalar(integer_token(value));
    return true;
  }
  bool number_unsigned(std::uint64_t value) {
    sink_.scalar(unsigned_token(value));
    return true;
  }
  bool number_float(double value, const std::string& lexeme) {
    sink_.scalar(float_token(value, is_integral_lexeme(lexeme)));
    return true;
  }
  bool string(std::string& value) {
    // The parser clears its buffer before the next token, so moving is safe.
    sink_.scalar(text_token(JsonTokenKind::kString, std::move(value)));
    return true;
  }
  bool binary(Json::binary_t&) {
    error_ = "binary values are not JSON";
    return false;
  }
  bool start_object(std::size_t) { return begin(JsonTokenKind::kBeginObject); }
  bool key(std::string& name) {
    sink_.key(std::move(name));
    return true;
  }
  bool end_object() {
    sink_.end(JsonTokenKind::kEndObject);
    return true;
  }
  bool start_array(std::size_t) { return begin(JsonTokenKind::kBeginArray); }
  bool end_array() {
    sink_.end(JsonTokenKind::kEndArray);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    error_ = sink_.top_done() ? "trailing characters" : syntax_error_text(error);
    return false;
  }

 private:
  bool begin(JsonTokenKind kind) {
    if (sink_.begin(kind)) return true;
    error_ = kRecursionLimit;
    return false;
  }

  TokenSink sink_;
  std::string error_;
};

JsonToken scalar_token(const Json& value) {
  switch (value.type()) {
    case Json::value_t::boolean:
      return boolean_token(value.get<bool>());
    case Json::value_t::number_integer:
      return integer_token(value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return unsigned_token(value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return float_token(value.get<double>(), false);
    case Json::value_t::string:
      return text_token(JsonTokenKind::kString, value.get<std::string>());
    default:
      return kind_token(JsonTokenKind::kNull);
  }
}

std::string number_text(double number) {
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, number);
  if (error != std::errc()) return "?";
  return std::string(buffer, end);
}

}  // namespace

Result<std::vector<JsonToken>> tokenize_json(std::string_view text) {
  // nlohmann skips a leading byte-order mark; JSON text must not have one.
  if (text.starts_with(kByteOrderMark)) return fail("expected value");
  std::vector<JsonToken> tokens;
  // Enough for a typical record without regrowth; larger documents grow.
  tokens.reserve(std::min<std::size_t>(text.size() / 8, 256) + 4);
  SaxCollector collector(tokens);
  if (!Json::sax_parse(text.begin(), text.end(), &collector, Json::input_format_t::json,
                       /*strict=*/true, /*ignore_comments=*/false)) {
    return fail(collector.error().empty() ? "invalid JSON" : collector.error());
  }
  // The parser takes a NUL byte for the end of the input. Inside a string it
  // is refused as a control character, so one left over here stands after the
  // value.
  if (text.find('\0') != std::string_view::npos) return fail("trailing characters");
  return tokens;
}

Result<std::vector<JsonToken>> tokenize_json_value(const nlohmann::json& value) {
  std::vector<JsonToken> tokens;
  TokenSink sink(tokens);
  struct Frame {
    const Json* container;
    Json::const_iterator next;
  };
  std::vector<Frame> stack;

  // Emits one value: a scalar whole, a container as its begin token (its
  // members follow from the loop below).
  auto emit = [&](const Json& item) -> Status {
    if (item.is_binary()) return fail("binary values are not JSON");
    if (item.is_object() || item.is_array()) {
      if (!sink.begin(item.is_object() ? JsonTokenKind::kBeginObject
                                       : JsonTokenKind::kBeginArray)) {
        return fail(std::string(kRecursionLimit));
      }
      stack.push_back(Frame{&item, item.cbegin()});
      return {};
    }
    sink.scalar(scalar_token(item));
    return {};
  };

  VELTO_TRY(emit(value));
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.container->cend()) {
      sink.end(frame.container->is_object() ? JsonTokenKind::kEndObject : JsonTokenKind::kEndArray);
      stack.pop_back();
      continue;
    }
    auto item = frame.next++;
    if (frame.container->is_object()) sink.key(item.key());
    // emit may grow the stack, so `frame` is not used after this point.
    VELTO_TRY(emit(*item));
  }
  return tokens;
}

std::string describe_json_token(const JsonToken& token) {
  switch (token.kind) {
    case JsonTokenKind::kNull:
      return "null";
    case JsonTokenKind::kBoolean:
      return token.boolean ? "boolean `true`" : "boolean `false`";
    case JsonTokenKind::kInteger:
      return "integer `" + std::to_string(token.integer) + "`";
    case JsonTokenKind::kUnsigned:
      return "integer `" + std::to_string(token.unsigned_integer) + "`";
    case JsonTokenKind::kFloat:
      return "floating point `" + number_text(token.number) + "`";
    case JsonTokenKind::kString:
      return "string " + Json(token.text).dump(-1, ' ', false, Json::error_handler_t::replace);
    case JsonTokenKind::kBeginObject:
      return "map";
    case JsonTokenKind::kBeginArray:
      return "sequence";
    case JsonTokenKind::kKey:
    case JsonTokenKind::kEndObject:
    case JsonTokenKind::kEndArray:
      break;
  }
  return "unexpected token";
}

}  // namespace velto::platform
