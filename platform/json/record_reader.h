// Strict, declarative JSON record readers.
//
// A record is a struct declared once as a table of its members:
//
//   constexpr platform::JsonField<LoginCookie> kLoginCookieFields[] = {
//       platform::json_required<&LoginCookie::name>("name"),
//       platform::json_required<&LoginCookie::expires_at>("expiresAt"),
//   };
//   constexpr platform::JsonRecord<LoginCookie> json_record(std::type_identity<LoginCookie>) {
//     return {"struct LoginCookie", kLoginCookieFields};
//   }
//
// `json_record` is found by argument-dependent lookup, so it lives in the
// record's own namespace (not an unnamed one), in the one .cpp file that reads
// the record. Then `read_json_text<LoginCookie>(text)` reads it.
//
// A record is read from an object (members in any order; a missing required
// member, or a listed member given twice even with the same value, is an
// error; unlisted members are skipped whatever their value) or from an array
// of its members' values in table order, of exactly the table's length.
// Member types: std::string, bool, integers (a JSON integer within the type's
// range: 1.0, 1.5 and 1e3 are refused), double (any number), nlohmann::json
// (any value, kept as it is), std::optional<T> (null or a T), and records.
//
// A tagged union (std::variant of records) is read from an object whose tag
// member names the alternative and whose other members are its content, or
// from an array of the tag and then the content's values (JsonTaggedUnion).
//
// Error texts are short English messages: "missing field `id`", "duplicate
// field `id`", "invalid type: floating point `1.5`, expected i64", "invalid
// length 5, expected struct X with 6 elements", "unknown variant `x`, expected
// one of `a`, `b`", plus the syntax errors of tokenize_json.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/base/result.h"
#include "platform/json/json_tokens.h"

namespace velto::platform {

// A read position in a token list that is known to be well formed.
class JsonCursor {
 public:
  explicit JsonCursor(std::span<const JsonToken> tokens) : tokens_(tokens) {}

  const JsonToken& peek() const { return tokens_[position_]; }
  const JsonToken& next() { return tokens_[position_++]; }
  std::size_t position() const { return position_; }
  const JsonToken& at(std::size_t index) const { return tokens_[index]; }
  // The index just past the value that starts at `index`.
  std::size_t after_value(std::size_t index) const {
    const JsonToken& token = tokens_[index];
    bool container =
        token.kind == JsonTokenKind::kBeginObject || token.kind == JsonTokenKind::kBeginArray;
    return container ? token.end + 1 : index + 1;
  }
  void skip_value() { position_ = after_value(position_); }
  bool at_end() const { return position_ >= tokens_.size(); }

 private:
  std::span<const JsonToken> tokens_;
  std::size_t position_ = 0;
};

// --- messages --------------------------------------------------------------

[[nodiscard]] std::string json_invalid_type(const JsonToken& found, std::string_view expected);
[[nodiscard]] std::string json_missing_field(std::string_view name);
[[nodiscard]] std::string json_duplicate_field(std::string_view name);
// "invalid length 5, expected struct X with 6 elements"; without a record
// name: "invalid length 1, expected 0 elements".
[[nodiscard]] std::string json_invalid_length(std::size_t found, std::string_view record,
                                              std::size_t expected);
[[nodiscard]] std::string json_unknown_variant(std::string_view found,
                                               std::span<const std::string_view> names);

// --- scalar members ----------------------------------------------------------

[[nodiscard]] Status read_json_into(JsonCursor& cursor, std::string& out);
[[nodiscard]] Status read_json_into(JsonCursor& cursor, bool& out);
[[nodiscard]] Status read_json_into(JsonCursor& cursor, double& out);
// Any value, kept as a value (repeated keys inside it: the last one stays).
[[nodiscard]] Status read_json_into(JsonCursor& cursor, nlohmann::json& out);

namespace json_detail {

template <class T>
constexpr std::string_view integer_name() {
  constexpr bool kSigned = std::is_signed_v<T>;
  switch (sizeof(T)) {
    case 1:
      return kSigned ? "i8" : "u8";
    case 2:
      return kSigned ? "i16" : "u16";
    case 4:
      return kSigned ? "i32" : "u32";
    default:
      return kSigned ? "i64" : "u64";
  }
}

[[nodiscard]] std::string integer_out_of_range(const JsonToken& token, std::string_view expected);

}  // namespace json_detail

template <std::integral T>
requires(!std::same_as<T, bool>) [[nodiscard]] Status read_json_into(JsonCursor& cursor, T& out) {
  constexpr std::string_view kExpected = json_detail::integer_name<T>();
  const JsonToken& token = cursor.peek();
  bool in_range = false;
  if (token.kind == JsonTokenKind::kInteger) {
    in_range = std::in_range<T>(token.integer);
    if (in_range) out = static_cast<T>(token.integer);
  } else if (token.kind == JsonTokenKind::kUnsigned) {
    in_range = std::in_range<T>(token.unsigned_integer);
    if (in_range) out = static_cast<T>(token.unsigned_integer);
  } else if (token.kind == JsonTokenKind::kFloat && token.integral_lexeme) {
    return fail(json_detail::integer_out_of_range(token, kExpected));
  } else {
    return fail(json_invalid_type(token, kExpected));
  }
  if (!in_range) return fail(json_detail::integer_out_of_range(token, kExpected));
  cursor.next();
  return {};
}

template <class T>
[[nodiscard]] Status read_json_into(JsonCursor& cursor, std::optional<T>& out);

// --- records -----------------------------------------------------------------

template <class R>
struct JsonField {
  std::string_view name;
  bool required;
  Status (*read)(JsonCursor&, R&);
};

template <class R>
struct JsonRecord {
  // How the record is named in messages, e.g. "struct Exchange"; may be empty.
  std::string_view expecting;
  std::span<const JsonField<R>> fields;
};

template <class T>
concept JsonRecordType = requires {
  { json_record(std::type_identity<T>{}) } -> std::same_as<JsonRecord<T>>;
};

namespace json_detail {

template <class M>
struct MemberPointer;
template <class C, class T>
struct MemberPointer<T C::*> {
  using Class = C;
  using Type = T;
};

template <auto Member>
using MemberClass = typename MemberPointer<decltype(Member)>::Class;

template <auto Member>
Status read_member(JsonCursor& cursor, MemberClass<Member>& record) {
  return read_json_into(cursor, record.*Member);
}

// Members of an object, cursor on its begin token; consumes the object.
template <class R>
Status read_record_object(JsonCursor& cursor, R& record, const JsonRecord<R>& schema) {
  std::size_t members = cursor.next().count;
  std::vector<bool> seen(schema.fields.size(), false);
  for (std::size_t m = 0; m < members; ++m) {
    const std::string& key = cursor.next().text;
    std::size_t index = 0;
    while (index < schema.fields.size() && schema.fields[index].name != key) ++index;
    if (index == schema.fields.size()) {
      cursor.skip_value();
      continue;
    }
    if (seen[index]) return fail(json_duplicate_field(schema.fields[index].name));
    seen[index] = true;
    if (auto status = schema.fields[index].read(cursor, record); !status) return status;
  }
  cursor.next();  // end of the object
  for (std::size_t index = 0; index < schema.fields.size(); ++index) {
    if (!seen[index] && schema.fields[index].required) {
      return fail(json_missing_field(schema.fields[index].name));
    }
  }
  return {};
}

// `elements` values in field order (the positional form), cursor on the first.
template <class R>
Status read_record_sequence(JsonCursor& cursor, R& record, const JsonRecord<R>& schema,
                            std::size_t elements) {
  if (elements != schema.fields.size()) {
    return fail(json_invalid_length(elements, schema.expecting, schema.fields.size()));
  }
  for (const JsonField<R>& field : schema.fields) {
    if (auto status = field.read(cursor, record); !status) return status;
  }
  return {};
}

template <class R>
Status read_record(JsonCursor& cursor, R& record, const JsonRecord<R>& schema) {
  const JsonToken& token = cursor.peek();
  if (token.kind == JsonTokenKind::kBeginObject) {
    return read_record_object(cursor, record, schema);
  }
  if (token.kind == JsonTokenKind::kBeginArray) {
    std::size_t elements = cursor.next().count;
    if (auto status = read_record_sequence(cursor, record, schema, elements); !status) {
      return status;
    }
    cursor.next();  // end of the array
    return {};
  }
  return fail(json_invalid_type(token, schema.expecting));
}

}  // namespace json_detail

// A member that must be present.
template <auto Member>
requires std::is_member_object_pointer_v<decltype(Member)>
constexpr JsonField<json_detail::MemberClass<Member>> json_required(std::string_view name) {
  return {name, true, &json_detail::read_member<Member>};
}

// A member that may be missing (the struct's default then stays). Whether it
// may also be null is up to its type: std::optional<T> takes null.
template <auto Member>
requires std::is_member_object_pointer_v<decltype(Member)>
constexpr JsonField<json_detail::MemberClass<Member>> json_optional(std::string_view name) {
  return {name, false, &json_detail::read_member<Member>};
}

template <JsonRecordType R>
[[nodiscard]] Status read_json_into(JsonCursor& cursor, R& out) {
  return json_detail::read_record(cursor, out, json_record(std::type_identity<R>{}));
}

template <class T>
Status read_json_into(JsonCursor& cursor, std::optional<T>& out) {
  if (cursor.peek().kind == JsonTokenKind::kNull) {
    cursor.next();
    out.reset();
    return {};
  }
  T value{};
  if (auto status = read_json_into(cursor, value); !status) return status;
  out = std::move(value);
  return {};
}

// --- tagged unions -------------------------------------------------------------

// Where the content of a tagged alternative is: the whole object (the tag
// member is skipped as an unlisted member), or the array's elements after
// the tag.
struct JsonContent {
  bool object;
  std::size_t elements;
};

template <class V>
struct JsonCase {
  std::string_view name;
  Status (*read)(JsonCursor&, V&, JsonContent);
};

template <class V>
struct JsonTaggedUnion {
  std::string_view expecting;      // the whole union, e.g. "internally tagged enum Request"
  std::string_view tag;            // the member that names the alternative
  std::string_view tag_expecting;  // a tag that is not a string, e.g. "variant identifier"
  std::span<const JsonCase<V>> cases;
};

template <class T>
concept JsonTaggedUnionType = requires {
  { json_tagged_union(std::type_identity<T>{}) } -> std::same_as<JsonTaggedUnion<T>>;
};

namespace json_detail {

// An alternative without a record declaration holds no data: its object
// content is ignored and its array content must be empty.
template <class A>
constexpr JsonRecord<A> case_record() {
  if constexpr (JsonRecordType<A>) {
    return json_record(std::type_identity<A>{});
  } else {
    static_assert(std::is_empty_v<A>, "an alternative with data needs a json_record");
    return {{}, {}};
  }
}

template <class V, class A>
Status read_case(JsonCursor& cursor, V& out, JsonContent content) {
  constexpr JsonRecord<A> kSchema = case_record<A>();
  A alternative{};
  Status status = content.object
                      ? read_record_object(cursor, alternative, kSchema)
                      : read_record_sequence(cursor, alternative, kSchema, content.elements);
  if (!status) return status;
  out.template emplace<A>(std::move(alternative));
  return {};
}

}  // namespace json_detail

template <class A, class V>
constexpr JsonCase<V> json_case(std::string_view name) {
  return {name, &json_detail::read_case<V, A>};
}

// The alternative that a tag value names (its index in `cases`).
template <class V>
[[nodiscard]] Result<std::size_t> read_json_tag(const JsonToken& token,
                                                const JsonTaggedUnion<V>& schema) {
  if (token.kind != JsonTokenKind::kString) {
    return fail(json_invalid_type(token, schema.tag_expecting));
  }
  for (std::size_t index = 0; index < schema.cases.size(); ++index) {
    if (schema.cases[index].name == token.text) return index;
  }
  std::vector<std::string_view> names;
  for (const JsonCase<V>& item : schema.cases) names.push_back(item.name);
  return fail(json_unknown_variant(token.text, names));
}

template <JsonTaggedUnionType V>
[[nodiscard]] Status read_json_into(JsonCursor& cursor, V& out) {
  const JsonTaggedUnion<V> schema = json_tagged_union(std::type_identity<V>{});
  const JsonToken& token = cursor.peek();
  if (token.kind == JsonTokenKind::kBeginObject) {
    // The tag may stand anywhere among the members: find it first.
    std::optional<std::size_t> tag_value;
    std::size_t position = cursor.position() + 1;
    for (std::size_t m = 0; m < token.count; ++m) {
      bool is_tag = cursor.at(position).text == schema.tag;
      if (is_tag && tag_value) return fail(json_duplicate_field(schema.tag));
      if (is_tag) tag_value = position + 1;
      position = cursor.after_value(position + 1);
    }
    if (!tag_value) return fail(json_missing_field(schema.tag));
    const std::size_t index = VELTO_TRY(read_json_tag(cursor.at(*tag_value), schema));
    return schema.cases[index].read(cursor, out, JsonContent{.object = true, .elements = 0});
  }
  if (token.kind == JsonTokenKind::kBeginArray) {
    if (token.count == 0) return fail(json_missing_field(schema.tag));
    std::size_t elements = cursor.next().count;
    const std::size_t index = VELTO_TRY(read_json_tag(cursor.next(), schema));
    VELTO_TRY(schema.cases[index].read(cursor, out,
                                       JsonContent{.object = false, .elements = elements - 1}));
    cursor.next();  // end of the array
    return {};
  }
  return fail(json_invalid_type(token, schema.expecting));
}

// --- whole documents -------------------------------------------------------------

// Reads a whole JSON text into `out` (white space around it, nothing after
// it). On failure `out` may be partly written.
template <class T>
[[nodiscard]] Status read_json_text_into(std::string_view text, T& out) {
  auto tokens = VELTO_TRY(tokenize_json(text));
  JsonCursor cursor(tokens);
  return read_json_into(cursor, out);
}

// Reads an already parsed JSON value into `out`, by the same rules.
template <class T>
[[nodiscard]] Status read_json_value_into(const nlohmann::json& value, T& out) {
  auto tokens = VELTO_TRY(tokenize_json_value(value));
  JsonCursor cursor(tokens);
  return read_json_into(cursor, out);
}

template <class T>
[[nodiscard]] Result<T> read_json_text(std::string_view text) {
  Result<T> out;
  VELTO_TRY(read_json_text_into(text, *out));
  return out;
}

template <class T>
[[nodiscard]] Result<T> read_json_value(const nlohmann::json& value) {
  Result<T> out;
  VELTO_TRY(read_json_value_into(value, *out));
  return out;
}

}  // namespace velto::platform
