// Fuzzes the URL parser: any input must parse or fail cleanly, and a parsed
// URL's href must parse again to the same href (the standard's idempotence).
// The input is also tried as relative to a fixed base, and its query goes
// through the form-urlencoded codec both ways.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/url/url.h"

namespace {

using velto::platform::Url;

void check_round_trip(const Url& url) {
  auto again = Url::parse(url.href());
  if (!again || again->href() != url.href()) std::abort();
  const auto pairs = velto::platform::parse_query_pairs(url.query().value_or(""));
  const std::string text = velto::platform::serialize_query_pairs(pairs);
  if (velto::platform::parse_query_pairs(text) != pairs) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  static const auto base = Url::parse("https://user:pw@h.example:8080/a/b/c?q#f");
  if (auto url = Url::parse(input)) check_round_trip(*url);
  if (auto url = Url::parse(input, &*base)) check_round_trip(*url);
  return 0;
}
