// The libcurl client: one easy handle per request, owned by RAII, with the
// settings of the header. libcurl's failures become the client's texts here,
// once.
#include "platform/net/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

namespace velto::platform {

namespace {

std::once_flag g_curl_init_once;

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// A header list that keeps its head on a failed append (curl_slist_append
// gives NULL then and leaves the old list alone).
class HeaderList {
 public:
  bool append(const char* line) {
    curl_slist* head = curl_slist_append(list_.get(), line);
    if (!head) return false;
    list_.release();
    list_.reset(head);
    return true;
  }
  curl_slist* get() const { return list_.get(); }

 private:
  std::unique_ptr<curl_slist, SlistDeleter> list_;
};

bool iequals_prefix(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// The scheme of an absolute address in lower case, or empty when `text`
// does not start with one (a relative reference).
std::string scheme_of(std::string_view text) {
  std::string scheme;
  for (char c : text) {
    if (c == ':') return scheme;
    const auto u = static_cast<unsigned char>(c);
    const bool ok = std::isalpha(u) ||
                    (!scheme.empty() && (std::isdigit(u) || c == '+' || c == '-' || c == '.'));
    if (!ok) return {};
    scheme.push_back(static_cast<char>(std::tolower(u)));
  }
  return {};
}

// What one request of the chain saw of the server's answer. Every response
// head passes through the header callback: the last complete one tells
// whether the request ended at a redirect, at the final answer's head, or
// while reading its body.
struct Transfer {
  std::size_t max_body = 0;
  std::string body;

  long status = 0;
  bool has_location = false;
  std::string location;
  bool final_head = false;  // the last complete head was the final answer's
  bool refused = false;     // the final answer is outside 200 to 299: body not read
  bool redirect = false;    // the last complete head asked for a redirect
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  std::string_view line(data, length);
  if (iequals_prefix(line, "http/")) {
    // A new response: its status line.
    t.status = 0;
    t.has_location = false;
    t.location.clear();
    t.final_head = false;
    t.redirect = false;
    t.body.clear();
    std::size_t space = line.find(' ');
    if (space != std::string_view::npos)
      t.status = std::strtol(line.data() + space + 1, nullptr, 10);
    return length;
  }
  if (iequals_prefix(line, "location:")) {
    // The first one counts, as libcurl takes it.
    std::string_view value = trim(line.substr(9));
    if (!t.has_location && !value.empty()) {
      t.has_location = true;
      t.location.assign(value);
    }
    return length;
  }
  if (trim(line).empty()) {
    // The end of a head. 1xx heads are followed by the real one.
    if (t.status < 200) return length;
    if (t.status >= 300 && t.status < 400 && t.has_location) {
      // A redirect is complete with its head. Its body is nobody's answer,
      // and one that trickles in must not hold the chain: the request ends
      // here and the next one is made by the caller.
      t.redirect = true;
      return 0;  // ends the transfer
    }
    t.final_head = true;
    // Nobody reads a refusal's body: the answer is complete with its head,
    // and a body that trickles in must not hold the caller.
    if (t.status < 200 || t.status > 299) {
      t.refused = true;
      return 0;  // ends the transfer
    }
  }
  return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (t.body.size() + length > t.max_body) return 0;  // ends the transfer
  t.body.append(data, length);
  return length;
}

std::string for_url(const char* kind, std::string_view url) {
  std::string text = kind;
  text += " for url (";
  text += url;
  text += ")";
  return text;
}

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// `location` resolved against the address in `base` the way libcurl follows
// a redirect (relative references, spaces and other bytes encoded as it
// does); `base` then holds the new address. Nothing when it does not parse.
std::optional<std::string> resolve_location(CURLU* base, const std::string& location) {
  if (curl_url_set(base, CURLUPART_URL, location.c_str(), CURLU_URLENCODE | CURLU_ALLOW_SPACE) !=
      CURLUE_OK) {
    return std::nullopt;
  }
  char* text = nullptr;
  if (curl_url_get(base, CURLUPART_URL, &text, 0) != CURLUE_OK || text == nullptr) {
    return std::nullopt;
  }
  std::string resolved(text);
  curl_free(text);
  return resolved;
}

// Whether a redirect from an address of scheme `from` may go to `to`: only
// http and https, and never from https down to plain http, wherever in the
// chain (what travels on would go in the clear).
bool redirect_allowed(std::string_view from, std::string_view to) {
  if (to == "https") return true;
  return to == "http" && from != "https";
}

// How the method changes on a redirect, as libcurl does it: 301 and 302
// turn a POST into a GET, 303 turns anything into a GET; the others repeat
// the request as it was, body included.
bool redirect_turns_into_get(long status) {
  return status == 301 || status == 302 || status == 303;
}

class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(HttpClientOptions options) : options_(std::move(options)) {}

  Result<HttpResponse> post_json(const std::string& url, const std::string& json_body) override {
    // One limit for the whole chain, from the first connection until the
    // final answer's body is read.
    const auto deadline = std::chrono::steady_clock::now() + options_.total_limit;
    const std::string scheme = scheme_of(url);
    if (scheme != "http" && scheme != "https") return fail(for_url(kHttpBuilderError, url));
    EasyHandle easy(curl_easy_init());
    UrlHandle base(curl_url());
    if (!easy || !base) return fail(for_url(kHttpBuilderError, url));
    CURL* h = easy.get();
    // The first address as libcurl reads it, so relative locations resolve
    // against it. One that does not parse fails at the request below.
    (void)curl_url_set(base.get(), CURLUPART_URL, url.c_str(),
                       CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE);

    HeaderList headers;
    // "Expect:" keeps libcurl from holding a larger body back for a
    // "100 Continue": the request goes out exactly as given.
    if (!headers.append("Content-Type: application/json") || !headers.append("Expect:")) {
      return fail(for_url(kHttpBuilderError, url));
    }

    bool ok = true;
    auto set = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };
    set(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
#if LIBCURL_VERSION_NUM >= 0x075500  // the text forms came with 7.85
    set(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"));
#else
    set(curl_easy_setopt(h, CURLOPT_PROTOCOLS,
                         static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS)));
#endif
    // Redirects are followed below, one request each, so that no redirect's
    // body is waited for (libcurl reads it to the end to keep the connection).
    set(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L));
    set(curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
    // A proxy's own CONNECT answer is not the server's.
    set(curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
    if (!options_.ca_file.empty())
      set(curl_easy_setopt(h, CURLOPT_CAINFO, options_.ca_file.c_str()));
    set(curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()));
    set(curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(json_body.size())));
    set(curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, json_body.c_str()));
    set(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header));
    set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body));
    if (!ok) return fail(for_url(kHttpBuilderError, url));

    // The address of the request under way: the caller's text first, then
    // each redirect's target as libcurl would have written it.
    std::string current = url;
    for (long followed = 0;; ++followed) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= std::chrono::milliseconds::zero()) return fail(for_url(kHttpSendError, current));

      Transfer transfer;
      transfer.max_body = options_.max_body_bytes;
      set(curl_easy_setopt(h, CURLOPT_URL, current.c_str()));
      set(curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count())));
      set(curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer));
      set(curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer));
      if (!ok) return fail(for_url(kHttpBuilderError, current));

      const CURLcode code = curl_easy_perform(h);

      if (transfer.redirect) {
        if (followed == kHttpMaxRedirects) return fail(for_url(kHttpRedirectError, current));
        const std::string from_scheme = scheme_of(current);
        std::optional<std::string> next = resolve_location(base.get(), transfer.location);
        if (!next || !redirect_allowed(from_scheme, scheme_of(*next))) {
          return fail(for_url(kHttpRedirectError, current));
        }
        if (redirect_turns_into_get(transfer.status)) {
          set(curl_easy_setopt(h, CURLOPT_HTTPGET, 1L));
        }
        current = std::move(*next);
        continue;
      }
      if (code == CURLE_OK) {
        HttpResponse response;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
        response.final_url = current;
        response.body = std::move(transfer.body);
        return response;
      }
      if (transfer.final_head) {
        // The answer's head is in; its body is not (a refusal's body is
        // never read, any other was cut short).
        HttpResponse response;
        response.status = transfer.status;
        response.final_url = current;
        response.body_complete = transfer.refused;
        return response;
      }
      return fail(for_url(kHttpSendError, current));
    }
  }

 private:
  HttpClientOptions options_;
};

}  // namespace

void http_global_init() {
  std::call_once(g_curl_init_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::unique_ptr<HttpClient> make_curl_http_client(std::chrono::milliseconds total_limit) {
  HttpClientOptions options;
  options.total_limit = total_limit;
  return make_curl_http_client(std::move(options));
}

std::unique_ptr<HttpClient> make_curl_http_client(HttpClientOptions options) {
  http_global_init();
  return std::make_unique<CurlHttpClient>(std::move(options));
}

}  // namespace velto::platform
