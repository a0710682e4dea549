// The application/x-www-form-urlencoded codec: query text to name/value
// pairs and back, as the URL Standard defines it.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velto::platform {

using QueryPair = std::pair<std::string, std::string>;

// Splits at '&' (empty pieces skipped), each piece at its first '=' (a piece
// without one gives an empty value); '+' reads as a space, "%XX" escapes are
// decoded (any other '%' stays), and invalid UTF-8 becomes U+FFFD.
std::vector<QueryPair> parse_query_pairs(std::string_view query);

// Appends one name or value: ASCII letters, digits and "*-._" as they are,
// a space as '+', every other byte as %XX in upper case.
void append_form_urlencoded(std::string& out, std::string_view text);

// Pairs as "name=value" joined with '&'.
std::string serialize_query_pairs(std::span<const QueryPair> pairs);

}  // namespace velto::platform
