// The HTTP client: one POST with a JSON body, over libcurl. Narrow on
// purpose, so that code above it is tested with a fake and the real client
// end to end against a real server.
//
// Every request: HTTP/1.1, only http and https (redirects included), at most
// 10 redirects (each followed as soon as its head is in, its body never
// waited for) and never from https to plain http, a total limit of 20
// seconds from connecting until the body is read, no compressed answers
// asked for, no user agent, the system's CA certificates, proxies from the
// environment as libcurl takes them, no signals (threads are in use).
// Blocking: call it from the blocking pool.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "platform/base/result.h"

namespace velto::platform {

struct HttpResponse {
  long status = 0;        // the final answer's status code
  std::string final_url;  // the address that gave the final answer
  // The body of an answer whose status is in 200 to 299. The body of any
  // other answer is not read: the transfer ends when its head has come, and
  // `body` stays empty.
  std::string body;
  // False when the final answer's head arrived but its body could not be
  // read whole (time limit, broken connection, larger than the bound); `body`
  // is then empty. The status still tells what the server answered.
  bool body_complete = true;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // POSTs `json_body` with Content-Type application/json to `url` and gives
  // the final answer whatever its status, or the client's failure text when
  // no final answer's head arrived: "error sending request for url (URL)"
  // (no connection, TLS, the time limit), "error following redirect for url
  // (URL)" (too many redirects, a refused scheme), "builder error for url
  // (URL)" (not an http or https address).
  [[nodiscard]] virtual Result<HttpResponse> post_json(const std::string& url,
                                                       const std::string& json_body) = 0;
};

inline constexpr std::chrono::seconds kHttpTotalLimit{20};
inline constexpr long kHttpMaxRedirects = 10;
// Answers here are small records; a larger body is not read on.
inline constexpr std::size_t kHttpMaxBodyBytes = std::size_t{1} << 20;

inline constexpr const char* kHttpSendError = "error sending request";
inline constexpr const char* kHttpRedirectError = "error following redirect";
inline constexpr const char* kHttpBuilderError = "builder error";

struct HttpClientOptions {
  std::chrono::milliseconds total_limit = kHttpTotalLimit;
  // Certificates to trust instead of the system's (tests with their own
  // authority); empty: the system's store.
  std::string ca_file;
  std::size_t max_body_bytes = kHttpMaxBodyBytes;
};

// Initialises libcurl for the process; call once in main before any thread
// starts. Later calls do nothing. make_curl_http_client calls it too, so a
// client is safe to build without it.
void http_global_init();

// The real client over libcurl.
std::unique_ptr<HttpClient> make_curl_http_client(
    std::chrono::milliseconds total_limit = kHttpTotalLimit);
std::unique_ptr<HttpClient> make_curl_http_client(HttpClientOptions options);

}  // namespace velto::platform
