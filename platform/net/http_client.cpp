// The libcurl client: one easy handle per request, owned by RAII, with the
// settings of the header. libcurl's failures become the client's texts here,
// once.
#include "platform/net/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>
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

// What the transfer saw of the server's answers. Every response head passes
// through the header callback, the redirects' heads too: the last one tells
// whether the failure came before the final answer or while reading its body.
struct Transfer {
  CURL* handle = nullptr;
  std::size_t max_body = 0;
  std::string body;

  long status = 0;
  bool has_location = false;
  std::string location;
  bool final_head = false;        // the last complete head was the final answer's
  bool refused = false;           // the final answer is outside 200 to 299: body not read
  bool redirect_pending = false;  // the last complete head asked for a redirect
  std::string redirect_from;      // the address that asked for it
  bool downgrade_refused = false;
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
    t.redirect_pending = false;
    t.body.clear();
    std::size_t space = line.find(' ');
    if (space != std::string_view::npos)
      t.status = std::strtol(line.data() + space + 1, nullptr, 10);
    return length;
  }
  if (iequals_prefix(line, "location:")) {
    std::string_view value = trim(line.substr(9));
    t.has_location = !value.empty();
    t.location.assign(value);
    return length;
  }
  if (trim(line).empty()) {
    // The end of a head. 1xx heads are followed by the real one.
    if (t.status < 200) return length;
    if (t.status >= 300 && t.status < 400 && t.has_location) {
      t.redirect_pending = true;
      char* current = nullptr;
      curl_easy_getinfo(t.handle, CURLINFO_EFFECTIVE_URL, &current);
      t.redirect_from = current ? current : "";
      // Never from https down to plain http, wherever in the chain: what
      // travels on would go in the clear. A relative or scheme-relative
      // location keeps the current scheme.
      if (scheme_of(t.redirect_from) == "https" && scheme_of(t.location) == "http") {
        t.downgrade_refused = true;
        return 0;  // ends the transfer
      }
    } else {
      t.final_head = true;
      // Nobody reads a refusal's body: the answer is complete with its head,
      // and a body that trickles in must not hold the caller.
      if (t.status < 200 || t.status > 299) {
        t.refused = true;
        return 0;  // ends the transfer
      }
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

class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(HttpClientOptions options) : options_(std::move(options)) {}

  Result<HttpResponse> post_json(const std::string& url, const std::string& json_body) override {
    const std::string scheme = scheme_of(url);
    if (scheme != "http" && scheme != "https") return fail(for_url(kHttpBuilderError, url));
    EasyHandle easy(curl_easy_init());
    if (!easy) return fail(for_url(kHttpBuilderError, url));
    CURL* h = easy.get();

    Transfer transfer;
    transfer.handle = h;
    transfer.max_body = options_.max_body_bytes;

    HeaderList headers;
    // "Expect:" keeps libcurl from holding a larger body back for a
    // "100 Continue": the request goes out exactly as given.
    if (!headers.append("Content-Type: application/json") || !headers.append("Expect:")) {
      return fail(for_url(kHttpBuilderError, url));
    }

    bool ok = true;
    auto set = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };
    set(curl_easy_setopt(h, CURLOPT_URL, url.c_str()));
    set(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
#if LIBCURL_VERSION_NUM >= 0x075500  // the text forms came with 7.85
    set(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"));
    set(curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR,
                         scheme == "https" ? "https" : "http,https"));
#else
    set(curl_easy_setopt(h, CURLOPT_PROTOCOLS,
                         static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS)));
    set(curl_easy_setopt(
        h, CURLOPT_REDIR_PROTOCOLS,
        static_cast<long>(scheme == "https" ? CURLPROTO_HTTPS : CURLPROTO_HTTP | CURLPROTO_HTTPS)));
#endif
    set(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L));
    set(curl_easy_setopt(h, CURLOPT_MAXREDIRS, kHttpMaxRedirects));
    set(curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
    set(curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.total_limit.count())));
    // A proxy's own CONNECT answer is not the server's.
    set(curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
    if (!options_.ca_file.empty())
      set(curl_easy_setopt(h, CURLOPT_CAINFO, options_.ca_file.c_str()));
    set(curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()));
    set(curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(json_body.size())));
    set(curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, json_body.c_str()));
    set(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header));
    set(curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer));
    set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body));
    set(curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer));
    if (!ok) return fail(for_url(kHttpBuilderError, url));

    const CURLcode code = curl_easy_perform(h);

    char* effective = nullptr;
    curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
    long redirects = 0;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_COUNT, &redirects);
    // libcurl may write the address in its own normal form; without a
    // redirect the caller's text is the address.
    const std::string current = redirects > 0 && effective ? std::string(effective) : url;

    if (code == CURLE_OK) {
      HttpResponse response;
      curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
      response.final_url = current;
      response.body = std::move(transfer.body);
      return response;
    }
    if (transfer.final_head) {
      // The answer's head is in; its body is not (a refusal's body is never
      // read, any other was cut short).
      HttpResponse response;
      response.status = transfer.status;
      response.final_url = current;
      response.body_complete = transfer.refused;
      return response;
    }
    if (transfer.redirect_pending &&
        (transfer.downgrade_refused || code == CURLE_TOO_MANY_REDIRECTS ||
         code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_URL_MALFORMAT)) {
      return fail(for_url(kHttpRedirectError, transfer.redirect_from));
    }
    return fail(for_url(kHttpSendError, current));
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
