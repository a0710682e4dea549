// Presentation link parsing and rewriting, and every read of a presentation
// URL's query.
#include "src/presentation/link.h"

#include <vector>

#include "platform/base/uuid.h"
#include "platform/url/form_urlencoded.h"
#include "platform/url/query_map.h"

namespace velto::presentation {
namespace {

using platform::QueryMap;
using platform::QueryPair;
using platform::Url;

constexpr std::string_view kLinkScheme = "velto-present";
constexpr std::string_view kLinkHost = "open";
constexpr std::string_view kUrlKey = "url";
constexpr std::string_view kTicketKey = "ticket";
constexpr std::string_view kSessionKey = "session";
constexpr std::string_view kNativeKey = "native";
constexpr std::string_view kNativeValue = "desktop";
constexpr std::string_view kFormatKey = "format";
constexpr std::string_view kDefaultFormat = "svg";
constexpr std::string_view kViewKey = "view";
constexpr std::string_view kBuildKey = "build";
constexpr std::string_view kSlideDisplayKey = "slideDisplay";
constexpr std::string_view kNotesDisplayKey = "notesDisplay";
constexpr std::string_view kPathPrefix = "/projects/";
constexpr std::string_view kPathSuffix = "/present";
constexpr std::size_t kMinProjectIdLength = 3;

bool is_loopback(const Url& url) {
  if (!url.has_host()) return false;
  const std::string_view host = url.hostname();
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

std::optional<std::string> value_of(const QueryMap& query, std::string_view name) {
  if (const std::string* value = query.find(name)) return *value;
  return std::nullopt;
}

// A display description that does not read is no wish at all.
std::optional<BrowserDisplay> display_wish(const QueryMap& query, std::string_view name) {
  const std::string* value = query.find(name);
  if (!value) return std::nullopt;
  auto wanted = read_browser_display(*value);
  if (!wanted) return std::nullopt;
  return *wanted;
}

}  // namespace

bool has_invalid_project_char(std::string_view project_id) {
  for (char c : project_id) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!allowed) return true;
  }
  return false;
}

bool is_supported_format(std::string_view format) {
  return format == "svg" || format == kPdfFormat;
}

Result<PresentationLink> parse_presentation_link(std::string_view text) {
  auto parsed = platform::Url::parse(text);
  if (!parsed) return velto::fail(std::string(kNotALinkMessage));

  std::optional<Url> presentation;
  std::optional<std::string> ticket;
  if (parsed->scheme() == kLinkScheme && parsed->has_host() && parsed->hostname() == kLinkHost) {
    const QueryMap outer(parsed->query());
    const std::string* inner_text = outer.find(kUrlKey);
    if (!inner_text) return velto::fail(std::string(kMissingLinkMessage));
    auto inner = platform::Url::parse(*inner_text);
    if (!inner) return velto::fail(std::string(kInvalidLinkMessage));
    ticket = value_of(outer, kTicketKey);
    presentation = std::move(*inner);
  } else {
    presentation = std::move(*parsed);
  }
  Url& url = *presentation;

  const bool secure = url.scheme() == "https" || (url.scheme() == "http" && is_loopback(url));
  if (!secure || !url.username().empty() || !url.password().empty()) {
    return velto::fail(std::string(kHttpsRequiredMessage));
  }

  const std::string_view path = url.pathname();
  if (path.size() < kPathPrefix.size() + kPathSuffix.size() || !path.starts_with(kPathPrefix) ||
      !path.ends_with(kPathSuffix)) {
    return velto::fail(std::string(kNotAPresentationMessage));
  }
  const std::string_view project_id =
      path.substr(kPathPrefix.size(), path.size() - kPathPrefix.size() - kPathSuffix.size());
  if (project_id.size() < kMinProjectIdLength || has_invalid_project_char(project_id)) {
    return velto::fail(std::string(kInvalidProjectMessage));
  }

  QueryMap query(url.query());
  std::optional<platform::Uuid> session;
  if (const std::string* given = query.find(kSessionKey)) {
    if (auto reused = platform::parse_uuid(*given)) session = *reused;
  }
  if (!session) session = platform::new_uuid_v4();
  std::string session_text = platform::format_uuid(*session);
  query.set(std::string(kSessionKey), session_text);
  query.set(std::string(kNativeKey), std::string(kNativeValue));
  if (!query.find(kFormatKey)) query.set(std::string(kFormatKey), std::string(kDefaultFormat));
  std::string format = *query.find(kFormatKey);
  if (!is_supported_format(format)) return velto::fail(std::string(kUnsupportedFormatMessage));
  query.remove(kViewKey);
  platform::set_url_query_pairs(url, query.pairs());

  // The map holds each name once, so these are the values the rewritten URL
  // carries.
  return PresentationLink{.url = std::move(url),
                          .ticket = std::move(ticket),
                          .session = std::move(session_text),
                          .format = std::move(format),
                          .build = value_of(query, kBuildKey),
                          .slide_display = display_wish(query, kSlideDisplayKey),
                          .notes_display = display_wish(query, kNotesDisplayKey)};
}

platform::Url presentation_window_url(const platform::Url& presentation, std::string_view view) {
  platform::Url url = presentation;
  std::vector<QueryPair> pairs;
  for (auto& pair : platform::parse_query_pairs(url.query().value_or(""))) {
    if (pair.first != kViewKey) pairs.push_back(std::move(pair));
  }
  pairs.emplace_back(std::string(kViewKey), std::string(view));
  platform::set_url_query_pairs(url, pairs);
  return url;
}

bool page_has_session(const platform::Url& page, std::string_view session) {
  auto query = page.query();
  if (!query) return false;
  for (const auto& [name, value] : platform::parse_query_pairs(*query)) {
    if (name == kSessionKey && value == session) return true;
  }
  return false;
}

}  // namespace velto::presentation
