// A parsed URL following the WHATWG URL Standard: the parser (with and
// without a base URL), the serialiser, the component getters, the origin and
// the query operations the program uses.
//
// A Url keeps its serialisation (href) as one string plus component offsets,
// so getters hand out views without allocating.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "platform/base/result.h"
#include "platform/url/form_urlencoded.h"
#include "platform/url/host.h"

namespace velto::platform {

class Url {
 public:
  // Parses `input` (UTF-8; invalid sequences are read as U+FFFD) against the
  // optional `base`. When the standard's basic URL parser returns failure,
  // fails with the text of its kind: "relative URL without a base", "relative
  // URL with a cannot-be-a-base base", "empty host", "invalid port number",
  // "invalid IPv4 address", "invalid IPv6 address", "invalid domain
  // character", "invalid international domain name" ("Invalid URL" for any
  // other).
  [[nodiscard]] static Result<Url> parse(std::string_view input, const Url* base = nullptr);

  // The serialisation of the whole URL.
  std::string_view href() const { return href_; }

  // The scheme in lower case, without ':'.
  std::string_view scheme() const { return view(0, scheme_end_); }
  // The scheme followed by ':'.
  std::string_view protocol() const { return view(0, scheme_end_ + 1); }
  std::string_view username() const { return view(username_begin_, username_end_); }
  std::string_view password() const { return view(password_begin_, password_end_); }
  // Host and port ("example.com:8080"); empty without a host.
  std::string_view host() const;
  // The serialised host; empty without a host.
  std::string_view hostname() const { return view(host_begin_, host_end_); }
  HostKind host_kind() const { return host_kind_; }
  bool has_host() const { return host_kind_ != HostKind::kNone; }
  // The port when one was given and it is not the scheme's default.
  std::optional<std::uint16_t> port() const;
  // The port as the standard's getter shows it: digits, or empty.
  std::string_view port_text() const;
  // The serialised path ("/a/b", or the opaque path).
  std::string_view pathname() const { return view(path_begin_, path_end_); }
  bool has_opaque_path() const { return opaque_path_; }
  bool is_special() const { return special_; }
  // The query without '?', or nothing when the URL has none.
  std::optional<std::string_view> query() const;
  // "?" + query, or empty when the query is missing or empty.
  std::string_view search() const;
  // The fragment without '#', or nothing when the URL has none.
  std::optional<std::string_view> fragment() const;
  // "#" + fragment, or empty when the fragment is missing or empty.
  std::string_view hash() const;

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  friend class UrlBuilder;
  friend void set_url_query_pairs(Url& url, std::span<const QueryPair> pairs);
  Url() = default;

  // Replaces the query (already encoded text, without '?'); nothing removes it.
  // The fragment stays in place.
  void set_encoded_query(std::optional<std::string_view> query);

  std::string_view view(std::uint32_t begin, std::uint32_t end) const {
    return std::string_view(href_).substr(begin, end - begin);
  }

  std::string href_;
  std::uint32_t scheme_end_ = 0;  // index of the ':' after the scheme
  std::uint32_t username_begin_ = 0;
  std::uint32_t username_end_ = 0;
  std::uint32_t password_begin_ = 0;
  std::uint32_t password_end_ = 0;
  std::uint32_t host_begin_ = 0;
  std::uint32_t host_end_ = 0;
  std::uint32_t port_end_ = 0;  // equals host_end_ when there is no port
  std::uint32_t path_begin_ = 0;
  std::uint32_t path_end_ = 0;
  std::uint32_t query_begin_ = 0;     // index of '?'; equals path_end_ without one
  std::uint32_t fragment_begin_ = 0;  // index of '#'; equals size() without one
  bool has_query_ = false;
  bool has_fragment_ = false;
  bool opaque_path_ = false;
  bool special_ = false;
  HostKind host_kind_ = HostKind::kNone;
};

// An origin: the (scheme, host, port) tuple of http(s), ws(s) and ftp URLs
// (and of blob URLs wrapping one of http(s)), else an opaque origin, which
// equals only itself (copies of one opaque origin are the same origin).
struct TupleOrigin {
  std::string scheme;
  std::string host;  // serialised
  std::optional<std::uint16_t> port;
  friend bool operator==(const TupleOrigin&, const TupleOrigin&) = default;
};
struct OpaqueOrigin {
  std::uint64_t id = 0;
  friend bool operator==(const OpaqueOrigin&, const OpaqueOrigin&) = default;
};
using Origin = std::variant<TupleOrigin, OpaqueOrigin>;

// Replaces the query by `pairs` in application/x-www-form-urlencoded form; an
// empty list leaves the URL without a query. The fragment stays.
void set_url_query_pairs(Url& url, std::span<const QueryPair> pairs);

// The URL's origin; an opaque one is new on every call.
Origin url_origin(const Url& url);
// The ASCII serialisation: "https://example.com", "http://[::1]:8080", or "null".
std::string origin_text(const Origin& origin);
// Same origin: tuples compare member by member, opaque origins by identity.
inline bool same_origin(const Origin& a, const Origin& b) {
  return a == b;
}

}  // namespace velto::platform
