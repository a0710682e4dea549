// The parts of the strict record readers that do not depend on the record's
// type: messages, scalar members and values kept as JSON.
#include "platform/json/record_reader.h"

namespace velto::platform {
namespace {

using Json = nlohmann::json;

// Builds the value that starts at the cursor without recursion (the depth is
// bounded by the tokenizer, but a loop costs nothing extra).
Json build_value(JsonCursor& cursor) {
  Json result;
  std::vector<Json*> open;
  std::string pending_key;
  auto place = [&](Json&& item) -> Json* {
    if (open.empty()) {
      result = std::move(item);
      return &result;
    }
    Json& parent = *open.back();
    if (parent.is_array()) {
      parent.push_back(std::move(item));
      return &parent.back();
    }
    Json& slot = parent[pending_key];
    slot = std::move(item);
    return &slot;
  };
  do {
    const JsonToken& token = cursor.next();
    switch (token.kind) {
      case JsonTokenKind::kNull:
        place(nullptr);
        break;
      case JsonTokenKind::kBoolean:
        place(token.boolean);
        break;
      case JsonTokenKind::kInteger:
        place(token.integer);
        break;
      case JsonTokenKind::kUnsigned:
        place(token.unsigned_integer);
        break;
      case JsonTokenKind::kFloat:
        place(token.number);
        break;
      case JsonTokenKind::kString:
        place(token.text);
        break;
      case JsonTokenKind::kKey:
        pending_key = token.text;
        break;
      case JsonTokenKind::kBeginObject:
        open.push_back(place(Json::object()));
        break;
      case JsonTokenKind::kBeginArray:
        open.push_back(place(Json::array()));
        break;
      case JsonTokenKind::kEndObject:
      case JsonTokenKind::kEndArray:
        open.pop_back();
        break;
    }
  } while (!open.empty());
  return result;
}

}  // namespace

std::string json_invalid_type(const JsonToken& found, std::string_view expected) {
  std::string message = "invalid type: " + describe_json_token(found);
  message += ", expected ";
  message += expected;
  return message;
}

std::string json_missing_field(std::string_view name) {
  return "missing field `" + std::string(name) + "`";
}

std::string json_duplicate_field(std::string_view name) {
  return "duplicate field `" + std::string(name) + "`";
}

std::string json_invalid_length(std::size_t found, std::string_view record, std::size_t expected) {
  std::string message = "invalid length " + std::to_string(found) + ", expected ";
  if (!record.empty()) {
    message += record;
    message += " with ";
  }
  message += std::to_string(expected);
  message += expected == 1 ? " element" : " elements";
  return message;
}

std::string json_unknown_variant(std::string_view found, std::span<const std::string_view> names) {
  std::string message = "unknown variant `" + std::string(found) + "`, expected ";
  if (names.empty()) return message + "nothing";
  message += names.size() == 1 ? "`" : "one of `";
  for (std::size_t index = 0; index < names.size(); ++index) {
    if (index > 0) message += "`, `";
    message += names[index];
  }
  message += "`";
  return message;
}

namespace json_detail {

std::string integer_out_of_range(const JsonToken& token, std::string_view expected) {
  std::string message = "invalid value: ";
  if (token.kind == JsonTokenKind::kFloat) {
    message += "integer out of range";
  } else {
    message += describe_json_token(token);
  }
  message += ", expected ";
  message += expected;
  return message;
}

}  // namespace json_detail

Status read_json_into(JsonCursor& cursor, std::string& out) {
  const JsonToken& token = cursor.peek();
  if (token.kind != JsonTokenKind::kString) return fail(json_invalid_type(token, "a string"));
  out = cursor.next().text;
  return {};
}

Status read_json_into(JsonCursor& cursor, bool& out) {
  const JsonToken& token = cursor.peek();
  if (token.kind != JsonTokenKind::kBoolean) return fail(json_invalid_type(token, "a boolean"));
  out = cursor.next().boolean;
  return {};
}

Status read_json_into(JsonCursor& cursor, double& out) {
  const JsonToken& token = cursor.peek();
  switch (token.kind) {
    case JsonTokenKind::kInteger:
      out = static_cast<double>(token.integer);
      break;
    case JsonTokenKind::kUnsigned:
      out = static_cast<double>(token.unsigned_integer);
      break;
    case JsonTokenKind::kFloat:
      out = token.number;
      break;
    default:
      return fail(json_invalid_type(token, "f64"));
  }
  cursor.next();
  return {};
}

Status read_json_into(JsonCursor& cursor, nlohmann::json& out) {
  out = build_value(cursor);
  return {};
}

}  // namespace velto::platform
