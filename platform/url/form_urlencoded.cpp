// application/x-www-form-urlencoded parsing and serialisation.
#include "platform/url/form_urlencoded.h"

#include "platform/url/percent_encode.h"

namespace velto::platform {
namespace {

std::string decode_component(std::string_view text) {
  std::string decoded = percent_decode(text, /*plus_as_space=*/true);
  std::string repaired;
  if (replace_invalid_utf8(decoded, repaired)) return repaired;
  return decoded;
}

}  // namespace

std::vector<QueryPair> parse_query_pairs(std::string_view query) {
  std::vector<QueryPair> pairs;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) {
      pairs.emplace_back(decode_component(piece), std::string());
    } else {
      pairs.emplace_back(decode_component(piece.substr(0, eq)),
                         decode_component(piece.substr(eq + 1)));
    }
  }
  return pairs;
}

void append_form_urlencoded(std::string& out, std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == ' ') {
      out.push_back('+');
    } else if (kFormUrlencodedSet.contains(byte)) {
      append_percent_encoded_byte(out, byte);
    } else {
      out.push_back(c);
    }
  }
}

std::string serialize_query_pairs(std::span<const QueryPair> pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out.push_back('&');
    append_form_urlencoded(out, name);
    out.push_back('=');
    append_form_urlencoded(out, value);
  }
  return out;
}

}  // namespace velto::platform
