// The HTTP client: one POST with a JSON body, over libcurl. Narrow on
// purpose, so that code above it is tested with a fake and the real client
// end to end against a real server.
//
// Every request: HTTP/1.1, only http and https (redirects included), at most
// 10 redirects and never from https to plain http, a total limit of 20
// seconds from connecting until the body is read, no compressed answers
// asked for, no user agent, the system's CA certificates, proxies from the
// environment as libcurl takes them, no signals (threads are in use).
// Blocking: call it from the blocking pool.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/base/result.h"

namespace velto::platform {

struct HttpResponse {
  long status = 0;        // the final answer's status code
  std::string final_url;  // the address that gave the final answer
  std::string body;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // POSTs `json_body` with Content-Type application/json to `url` and gives
  // the final answer whatever its status, or the client's failure text
  // (connection refused, time limit, TLS, a refused redirect…).
  [[nodiscard]] virtual Result<HttpResponse> post_json(const std::string& url,
                                                       const std::string& json_body) = 0;
};

inline constexpr std::chrono::seconds kHttpTotalLimit{20};
inline constexpr long kHttpMaxRedirects = 10;

// Initialises libcurl for the process; call once in main before any thread
// starts. Later calls do nothing.
void http_global_init();

// The real client over libcurl.
std::unique_ptr<HttpClient> make_curl_http_client(
    std::chrono::milliseconds total_limit = kHttpTotalLimit);

}  // namespace velto::platform
