// Fuzzes the URL parser: any input must parse or fail cleanly, and a parsed
// URL's href must parse again to the same href (the standard's idempotence).
// The input is also tried as relative to a fixed base, and its query goes
// through the form-urlencoded codec both ways.
//
// Then one setter runs on the parsed URL: the first byte picks it, and the
// value is what follows the first 0xFF byte (else the input itself). Whatever
// the setter does, the URL must still agree with a fresh parse of its href.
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

// The getters of a URL a setter changed against a fresh parse of its href.
void check_matches_fresh_parse(const Url& url) {
  auto again = Url::parse(url.href());
  if (!again || again->href() != url.href()) std::abort();
  if (url.protocol() != again->protocol() || url.username() != again->username() ||
      url.password() != again->password() || url.host() != again->host() ||
      url.hostname() != again->hostname() || url.port() != again->port() ||
      url.pathname() != again->pathname() || url.query() != again->query() ||
      url.fragment() != again->fragment() || url.host_kind() != again->host_kind() ||
      url.has_opaque_path() != again->has_opaque_path()) {
    std::abort();
  }
}

using Setter = velto::Status (Url::*)(std::string_view);
constexpr Setter kSetters[] = {
    &Url::set_href,     &Url::set_protocol, &Url::set_username, &Url::set_password, &Url::set_host,
    &Url::set_hostname, &Url::set_port,     &Url::set_pathname, &Url::set_search,   &Url::set_hash,
};

void check_setter(Url url, std::uint8_t choice, std::string_view value) {
  const std::string before(url.href());
  const auto status = (url.*kSetters[choice % std::size(kSetters)])(value);
  // A refused href leaves the URL exactly as it was.
  if (!status && choice % std::size(kSetters) == 0 && url.href() != before) std::abort();
  // The one setter result the standard does not keep stable: a special URL
  // with host "localhost" turned into "file" keeps that host, which parsing
  // the href drops.
  if (url.scheme() == "file" && url.hostname() == "localhost") return;
  check_matches_fresh_parse(url);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  static const auto base = Url::parse("https://user:pw@h.example:8080/a/b/c?q#f");
  if (auto url = Url::parse(input)) check_round_trip(*url);
  if (auto url = Url::parse(input, &*base)) check_round_trip(*url);

  if (size < 1) return 0;
  std::string_view rest = input.substr(1);
  std::string_view value = rest;
  const std::size_t split = rest.find('\xFF');
  if (split != std::string_view::npos) {
    value = rest.substr(split + 1);
    rest = rest.substr(0, split);
  }
  if (auto url = Url::parse(rest)) check_setter(*url, data[0], value);
  if (auto url = Url::parse(rest, &*base)) check_setter(*url, data[0], value);
  return 0;
}
