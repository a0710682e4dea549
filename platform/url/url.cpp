// The basic URL parser's state machine, the serialiser and the URL operations.
// The parser walks the input's bytes: every character the state machine looks
// at is ASCII, and non-ASCII bytes are always percent-encoded, so bytes give
// the same result as code points on valid UTF-8 (invalid input is repaired
// first).
#include "platform/url/url.h"

#include <atomic>
#include <charconv>
#include <limits>

#include "platform/url/percent_encode.h"

namespace velto::platform {
namespace {

constexpr std::string_view kInvalidUrl = "Invalid URL";
constexpr std::string_view kRelativeUrlWithoutBase = "relative URL without a base";
constexpr std::string_view kRelativeUrlWithOpaqueBase = "relative URL with a cannot-be-a-base base";
constexpr std::string_view kInvalidPort = "invalid port number";
constexpr int kEof = -1;

constexpr bool is_ascii_alpha(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool is_ascii_digit(int c) {
  return c >= '0' && c <= '9';
}
constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

// The default port of a special scheme, -1 for "file", -2 when not special.
int special_scheme_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  if (scheme == "file") return -1;
  return -2;
}

bool equals_ignore_case(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != lower[i]) return false;
  }
  return true;
}

bool is_single_dot_segment(std::string_view s) {
  return s == "." || equals_ignore_case(s, "%2e");
}

bool is_double_dot_segment(std::string_view s) {
  return s == ".." || equals_ignore_case(s, ".%2e") || equals_ignore_case(s, "%2e.") ||
         equals_ignore_case(s, "%2e%2e");
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}

bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool is_c0_control_or_space(char c) {
  return static_cast<unsigned char>(c) <= 0x20;
}

// The URL record while it is being parsed. The path is kept serialised: for a
// list path each segment is "/" + segment; an opaque path is the text itself.
struct Record {
  std::string scheme;
  std::string username;
  std::string password;
  ParsedHost host;  // kind kNone: null host
  int port = -1;
  std::string path;
  bool opaque_path = false;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

void shorten_path(Record& url) {
  if (url.path.empty()) return;
  const std::size_t last = url.path.rfind('/');
  if (url.scheme == "file" && last == 0 &&
      is_normalized_windows_drive_letter(std::string_view(url.path).substr(1))) {
    return;
  }
  url.path.resize(last);
}

std::string_view first_segment(std::string_view path) {
  if (path.empty()) return {};
  path.remove_prefix(1);
  return path.substr(0, path.find('/'));
}

enum class State {
  kSchemeStart,
  kScheme,
  kNoScheme,
  kSpecialRelativeOrAuthority,
  kPathOrAuthority,
  kRelative,
  kRelativeSlash,
  kSpecialAuthoritySlashes,
  kSpecialAuthorityIgnoreSlashes,
  kAuthority,
  kHost,
  kPort,
  kFile,
  kFileSlash,
  kFileHost,
  kPathStart,
  kPath,
  kOpaquePath,
  kQuery,
  kFragment,
};

// The input as the state machine reads it: leading and trailing C0 controls
// and spaces trimmed, tabs and newlines removed and invalid UTF-8 repaired.
std::string_view prepare_input(std::string_view raw, std::string& storage) {
  while (!raw.empty() && is_c0_control_or_space(raw.front())) raw.remove_prefix(1);
  while (!raw.empty() && is_c0_control_or_space(raw.back())) raw.remove_suffix(1);
  bool has_tab_or_newline = false;
  for (char c : raw) has_tab_or_newline |= (c == '\t' || c == '\n' || c == '\r');
  if (has_tab_or_newline) {
    storage.reserve(raw.size());
    for (char c : raw) {
      if (c != '\t' && c != '\n' && c != '\r') storage.push_back(c);
    }
    raw = storage;
  }
  std::string repaired;
  if (replace_invalid_utf8(raw, repaired)) {
    storage = std::move(repaired);
    raw = storage;
  }
  return raw;
}

}  // namespace

// Runs the state machine and turns the finished record into a Url.
class UrlBuilder {
 public:
  static Result<Url> parse(std::string_view input, const Url* base);
  // The basic URL parser on `url`. False when the standard returns failure;
  // `error` then holds the text of the failure's kind.
  static bool run(std::string_view input, const Url* base, Record& url, std::string& error);
  static Url serialize(const Record& url);
};

Result<Url> Url::parse(std::string_view input, const Url* base) {
  return UrlBuilder::parse(input, base);
}

Result<Url> UrlBuilder::parse(std::string_view raw, const Url* base) {
  std::string storage;
  const std::string_view input = prepare_input(raw, storage);
  Record url;
  std::string error(kInvalidUrl);
  if (!run(input, base, url, error)) return fail(std::move(error));
  return serialize(url);
}

bool UrlBuilder::run(std::string_view input, const Url* base, Record& url, std::string& error) {
  const auto failure = [&error](std::string_view why) {
    error.assign(why);
    return false;
  };
  State state = State::kSchemeStart;
  std::string buffer;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  bool special = false;
  const std::ptrdiff_t size = static_cast<std::ptrdiff_t>(input.size());

  // Copies the base's authority (user information, host, port) into the record.
  const auto copy_base_authority = [&] {
    url.username = base->username();
    url.password = base->password();
    url.host = ParsedHost{std::string(base->hostname()), base->host_kind()};
    url.port = base->port() ? *base->port() : -1;
  };

  for (std::ptrdiff_t p = 0;; ++p) {
    const int c = p < size ? static_cast<unsigned char>(input[static_cast<std::size_t>(p)]) : kEof;
    const auto remaining = [&] {
      return p + 1 < size ? input.substr(static_cast<std::size_t>(p + 1)) : std::string_view();
    };
    const auto rest_from_pointer = [&] {
      return p < size ? input.substr(static_cast<std::size_t>(p)) : std::string_view();
    };

    switch (state) {
      case State::kSchemeStart:
        if (is_ascii_alpha(c)) {
          buffer.push_back(ascii_lower(static_cast<char>(c)));
          state = State::kScheme;
        } else {
          state = State::kNoScheme;
          --p;
        }
        break;

      case State::kScheme:
        if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer.push_back(ascii_lower(static_cast<char>(c)));
        } else if (c == ':') {
          url.scheme = std::move(buffer);
          buffer.clear();
          special = special_scheme_port(url.scheme) != -2;
          if (url.scheme == "file") {
            state = State::kFile;
          } else if (special && base && base->scheme() == url.scheme) {
            state = State::kSpecialRelativeOrAuthority;
          } else if (special) {
            state = State::kSpecialAuthoritySlashes;
          } else if (remaining().starts_with('/')) {
            state = State::kPathOrAuthority;
            ++p;
          } else {
            url.opaque_path = true;
            state = State::kOpaquePath;
          }
        } else {
          buffer.clear();
          state = State::kNoScheme;
          p = -1;
        }
        break;

      case State::kNoScheme:
        if (!base) return failure(kRelativeUrlWithoutBase);
        if (base->has_opaque_path() && c != '#') return failure(kRelativeUrlWithOpaqueBase);
        if (base->has_opaque_path() && c == '#') {
          url.scheme = base->scheme();
          special = base->is_special();
          url.path = base->pathname();
          url.opaque_path = true;
          if (auto q = base->query()) url.query = std::string(*q);
          url.fragment.emplace();
          state = State::kFragment;
        } else if (base->scheme() != "file") {
          state = State::kRelative;
          --p;
        } else {
          state = State::kFile;
          --p;
        }
        break;

      case State::kSpecialRelativeOrAuthority:
        if (c == '/' && remaining().starts_with('/')) {
          state = State::kSpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::kRelative;
          --p;
        }
        break;

      case State::kPathOrAuthority:
        if (c == '/') {
          state = State::kAuthority;
        } else {
          state = State::kPath;
          --p;
        }
        break;

      case State::kRelative:
        url.scheme = base->scheme();
        special = base->is_special();
        if (c == '/' || (special && c == '\\')) {
          state = State::kRelativeSlash;
        } else {
          copy_base_authority();
          url.path = base->pathname();
          if (auto q = base->query()) url.query = std::string(*q);
          if (c == '?') {
            url.query.emplace();
            state = State::kQuery;
          } else if (c == '#') {
            url.fragment.emplace();
            state = State::kFragment;
          } else if (c != kEof) {
            url.query.reset();
            shorten_path(url);
            state = State::kPath;
            --p;
          }
        }
        break;

      case State::kRelativeSlash:
        if (special && (c == '/' || c == '\\')) {
          state = State::kSpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::kAuthority;
        } else {
          copy_base_authority();
          state = State::kPath;
          --p;
        }
        break;

      case State::kSpecialAuthoritySlashes:
        state = State::kSpecialAuthorityIgnoreSlashes;
        if (c == '/' && remaining().starts_with('/')) {
          ++p;
        } else {
          --p;
        }
        break;

      case State::kSpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::kAuthority;
          --p;
        }
        break;

      case State::kAuthority:
        if (c == '@') {
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char b : buffer) {
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_percent_encoded(password_token_seen ? url.password : url.username,
                                   std::string_view(&b, 1), kUserinfoSet);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return failure(kEmptyHost);
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::kHost;
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::kHost:
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return failure(kEmptyHost);
          auto host = parse_host(buffer, !special);
          if (!host) return failure(host.error());
          url.host = std::move(*host);
          buffer.clear();
          state = State::kPort;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          --p;
          if (special && buffer.empty()) return failure(kEmptyHost);
          if (buffer.empty()) {
            url.host = ParsedHost{{}, HostKind::kEmpty};
          } else {
            auto host = parse_host(buffer, !special);
            if (!host) return failure(host.error());
            url.host = std::move(*host);
          }
          buffer.clear();
          state = State::kPathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::kPort:
        if (is_ascii_digit(c)) {
          buffer.push_back(static_cast<char>(c));
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char digit : buffer) {
              port = port * 10 + static_cast<std::uint32_t>(digit - '0');
              if (port > 65535) return failure(kInvalidPort);
            }
            url.port = static_cast<int>(port) == special_scheme_port(url.scheme)
                           ? -1
                           : static_cast<int>(port);
            buffer.clear();
          }
          state = State::kPathStart;
          --p;
        } else {
          return failure(kInvalidPort);
        }
        break;

      case State::kFile:
        url.scheme = "file";
        special = true;
        url.host = ParsedHost{{}, HostKind::kEmpty};
        if (c == '/' || c == '\\') {
          state = State::kFileSlash;
        } else if (base && base->scheme() == "file") {
          url.host = ParsedHost{std::string(base->hostname()), base->host_kind()};
          url.path = base->pathname();
          if (auto q = base->query()) url.query = std::string(*q);
          if (c == '?') {
            url.query.emplace();
            state = State::kQuery;
          } else if (c == '#') {
            url.fragment.emplace();
            state = State::kFragment;
          } else if (c != kEof) {
            url.query.reset();
            if (!starts_with_windows_drive_letter(rest_from_pointer())) {
              shorten_path(url);
            } else {
              url.path.clear();
            }
            state = State::kPath;
            --p;
          }
        } else {
          state = State::kPath;
          --p;
        }
        break;

      case State::kFileSlash:
        if (c == '/' || c == '\\') {
          state = State::kFileHost;
        } else {
          if (base && base->scheme() == "file") {
            url.host = ParsedHost{std::string(base->hostname()), base->host_kind()};
            const std::string_view base_first = first_segment(base->pathname());
            if (!starts_with_windows_drive_letter(rest_from_pointer()) &&
                is_normalized_windows_drive_letter(base_first)) {
              url.path.push_back('/');
              url.path += base_first;
            }
          }
          state = State::kPath;
          --p;
        }
        break;

      case State::kFileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buffer)) {
            // The drive letter stays in the buffer and becomes the first
            // path segment.
            state = State::kPath;
          } else if (buffer.empty()) {
            url.host = ParsedHost{{}, HostKind::kEmpty};
            state = State::kPathStart;
          } else {
            auto host = parse_host(buffer, /*is_opaque=*/false);
            if (!host) return failure(host.error());
            url.host = std::move(*host);
            if (url.host.text == "localhost") url.host = ParsedHost{{}, HostKind::kEmpty};
            buffer.clear();
            state = State::kPathStart;
          }
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::kPathStart:
        if (special) {
          state = State::kPath;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query.emplace();
          state = State::kQuery;
        } else if (c == '#') {
          url.fragment.emplace();
          state = State::kFragment;
        } else if (c != kEof) {
          state = State::kPath;
          if (c != '/') --p;
        }
        break;

      case State::kPath:
        if (c == kEof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special && c == '\\');
          if (is_double_dot_segment(buffer)) {
            shorten_path(url);
            if (!slash) url.path.push_back('/');
          } else if (is_single_dot_segment(buffer)) {
            if (!slash) url.path.push_back('/');
          } else {
            if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer)) {
              buffer[1] = ':';
            }
            url.path.push_back('/');
            url.path += buffer;
          }
          buffer.clear();
          if (c == '?') {
            url.query.emplace();
            state = State::kQuery;
          } else if (c == '#') {
            url.fragment.emplace();
            state = State::kFragment;
          }
        } else {
          // Take the whole run up to the next delimiter at once.
          std::size_t end = static_cast<std::size_t>(p) + 1;
          while (end < input.size() && input[end] != '/' && input[end] != '?' &&
                 input[end] != '#' && !(special && input[end] == '\\')) {
            ++end;
          }
          append_percent_encoded(buffer, input.substr(static_cast<std::size_t>(p), end - p),
                                 kPathSet);
          p = static_cast<std::ptrdiff_t>(end) - 1;
        }
        break;

      case State::kOpaquePath:
        if (c == '?') {
          url.query.emplace();
          state = State::kQuery;
        } else if (c == '#') {
          url.fragment.emplace();
          state = State::kFragment;
        } else if (c != kEof) {
          const char b = static_cast<char>(c);
          append_percent_encoded(url.path, std::string_view(&b, 1), kC0ControlSet);
        }
        break;

      case State::kQuery:
        if (c == '#' || c == kEof) {
          append_percent_encoded(*url.query, buffer, special ? kSpecialQuerySet : kQuerySet);
          buffer.clear();
          if (c == '#') {
            url.fragment.emplace();
            state = State::kFragment;
          }
        } else {
          // The query runs to the next '#' or the end.
          const std::size_t hash = input.find('#', static_cast<std::size_t>(p));
          const std::size_t end = hash == std::string_view::npos ? input.size() : hash;
          buffer.append(input.substr(static_cast<std::size_t>(p), end - p));
          p = static_cast<std::ptrdiff_t>(end) - 1;
        }
        break;

      case State::kFragment:
        if (c != kEof) {
          // Everything left belongs to the fragment.
          append_percent_encoded(*url.fragment, input.substr(static_cast<std::size_t>(p)),
                                 kFragmentSet);
          p = size - 1;
        }
        break;
    }
    if (p >= size) break;
  }
  return true;
}

Url UrlBuilder::serialize(const Record& url) {
  Url out;
  std::string& href = out.href_;
  href.reserve(url.scheme.size() + url.username.size() + url.password.size() +
               url.host.text.size() + url.path.size() + (url.query ? url.query->size() : 0) +
               (url.fragment ? url.fragment->size() : 0) + 16);
  const auto mark = [&href] { return static_cast<std::uint32_t>(href.size()); };
  href += url.scheme;
  out.scheme_end_ = mark();
  href.push_back(':');
  out.username_begin_ = out.username_end_ = out.password_begin_ = out.password_end_ = mark();
  if (url.host.kind != HostKind::kNone) {
    href += "//";
    out.username_begin_ = mark();
    if (!url.username.empty() || !url.password.empty()) {
      href += url.username;
      out.username_end_ = mark();
      if (!url.password.empty()) {
        href.push_back(':');
        out.password_begin_ = mark();
        href += url.password;
      } else {
        out.password_begin_ = mark();
      }
      out.password_end_ = mark();
      href.push_back('@');
    } else {
      out.username_end_ = out.password_begin_ = out.password_end_ = mark();
    }
    out.host_begin_ = mark();
    href += url.host.text;
    out.host_end_ = mark();
    if (url.port >= 0) {
      href.push_back(':');
      href += std::to_string(url.port);
    }
    out.port_end_ = mark();
  } else {
    out.host_begin_ = out.host_end_ = out.port_end_ = mark();
    if (!url.opaque_path && url.path.size() > 1 && url.path[1] == '/') href += "/.";
  }
  out.path_begin_ = mark();
  href += url.path;
  out.path_end_ = out.query_begin_ = mark();
  if (url.query) {
    href.push_back('?');
    href += *url.query;
  }
  out.fragment_begin_ = mark();
  if (url.fragment) {
    href.push_back('#');
    href += *url.fragment;
  }
  out.has_query_ = url.query.has_value();
  out.has_fragment_ = url.fragment.has_value();
  out.opaque_path_ = url.opaque_path;
  out.special_ = special_scheme_port(url.scheme) != -2;
  out.host_kind_ = url.host.kind;
  return out;
}

std::string_view Url::host() const {
  if (!has_host()) return {};
  return view(host_begin_, port_end_);
}

std::string_view Url::port_text() const {
  if (port_end_ == host_end_) return {};
  return view(host_end_ + 1, port_end_);
}

std::optional<std::uint16_t> Url::port() const {
  const std::string_view text = port_text();
  if (text.empty()) return std::nullopt;
  std::uint16_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

std::optional<std::string_view> Url::query() const {
  if (!has_query_) return std::nullopt;
  return view(query_begin_ + 1, fragment_begin_);
}

std::string_view Url::search() const {
  if (!has_query_ || fragment_begin_ - query_begin_ <= 1) return {};
  return view(query_begin_, fragment_begin_);
}

std::optional<std::string_view> Url::fragment() const {
  if (!has_fragment_) return std::nullopt;
  return view(fragment_begin_ + 1, static_cast<std::uint32_t>(href_.size()));
}

std::string_view Url::hash() const {
  if (!has_fragment_ || href_.size() - fragment_begin_ <= 1) return {};
  return view(fragment_begin_, static_cast<std::uint32_t>(href_.size()));
}

void Url::set_encoded_query(std::optional<std::string_view> query) {
  const std::string fragment(view(fragment_begin_, static_cast<std::uint32_t>(href_.size())));
  href_.resize(query_begin_);
  if (query) {
    href_.push_back('?');
    href_ += *query;
  }
  fragment_begin_ = static_cast<std::uint32_t>(href_.size());
  href_ += fragment;
  has_query_ = query.has_value();
}

void set_url_query_pairs(Url& url, std::span<const QueryPair> pairs) {
  const std::string serialized = serialize_query_pairs(pairs);
  if (serialized.empty()) {
    url.set_encoded_query(std::nullopt);
  } else {
    url.set_encoded_query(serialized);
  }
}

Origin url_origin(const Url& url) {
  static std::atomic<std::uint64_t> next_opaque_id{1};
  const std::string_view scheme = url.scheme();
  if (scheme == "blob") {
    auto inner = Url::parse(url.pathname());
    if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) {
      return url_origin(*inner);
    }
  } else if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
             scheme == "ftp") {
    return TupleOrigin{std::string(scheme), std::string(url.hostname()), url.port()};
  }
  return OpaqueOrigin{next_opaque_id.fetch_add(1, std::memory_order_relaxed)};
}

std::string origin_text(const Origin& origin) {
  const auto* tuple = std::get_if<TupleOrigin>(&origin);
  if (!tuple) return "null";
  std::string out = tuple->scheme;
  out += "://";
  out += tuple->host;
  if (tuple->port) {
    out.push_back(':');
    out += std::to_string(*tuple->port);
  }
  return out;
}

}  // namespace velto::platform
