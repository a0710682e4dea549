// The libcurl client over real HTTP and HTTPS: a small Python server on
// 127.0.0.1 (http_test_server.py) with a certificate made at test time.
#include "platform/net/http_client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/bound.h"
#include "tests/unit/net/http_test_server.h"

namespace velto::platform {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using test_support::kEventBound;
using test_support::TestServer;

std::string encode(const std::string& text) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// A port on 127.0.0.1 where nothing listens (bound, then closed).
int closed_port() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

class HttpClientTest : public test_support::TestServerSuite {
 protected:
  static std::unique_ptr<HttpClient> client(std::chrono::milliseconds limit = kEventBound,
                                            std::size_t max_body = kHttpMaxBodyBytes) {
    HttpClientOptions options;
    options.total_limit = limit;
    options.ca_file = server().cert();
    options.max_body_bytes = max_body;
    return make_curl_http_client(options);
  }

  // The echo record of a 200 answer.
  static json echo_of(const Result<HttpResponse>& response) {
    EXPECT_TRUE(response) << response.error();
    if (!response) return json::object();
    EXPECT_EQ(response->status, 200);
    EXPECT_TRUE(response->body_complete);
    return json::parse(response->body, nullptr, false);
  }

  static std::vector<std::string> header_names(const json& echo) {
    std::vector<std::string> names;
    for (const auto& pair : echo["headers"]) {
      std::string name = pair[0];
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      names.push_back(name);
    }
    return names;
  }

  static std::string header(const json& echo, const std::string& name) {
    for (const auto& pair : echo["headers"]) {
      if (strcasecmp(pair[0].get<std::string>().c_str(), name.c_str()) == 0) return pair[1];
    }
    return "<absent>";
  }

  static std::vector<std::string> seen_by_plain_server() {
    auto seen = client()->post_json(server().http("/seen"), "");
    if (!seen) return {};
    return json::parse(seen->body).get<std::vector<std::string>>();
  }

  // How the plain server's trickle for `path` ended: "done" when the client
  // stayed to its last byte, "cut" when it went; "" when it has not ended
  // within a generous bound.
  static std::string trickle_outcome(const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + kEventBound;
    do {
      for (const std::string& entry : seen_by_plain_server()) {
        if (entry == "trickle-done " + path) return "done";
        if (entry == "trickle-cut " + path) return "cut";
      }
      std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return "";
  }
};

// ---- the request as it leaves ------------------------------------------------------------

TEST_F(HttpClientTest, PostCarriesTheBodyAndOnlyTheExpectedHeaders) {
  // A small body, and one large enough that libcurl would otherwise ask for
  // "100 Continue" first.
  for (const std::string& body : {std::string(R"({"ticket":"a\"b\\c"})"),
                                  R"({"ticket":")" + std::string(5000, 't') + R"("})"}) {
    const std::string url = server().http("/echo");
    Result<HttpResponse> response = client()->post_json(url, body);
    json echo = echo_of(response);
    EXPECT_EQ(response->final_url, url);
    EXPECT_EQ(echo["method"], "POST");
    EXPECT_EQ(echo["version"], "HTTP/1.1");
    EXPECT_EQ(echo["body"], body);
    EXPECT_EQ(header(echo, "Content-Type"), "application/json");
    EXPECT_EQ(header(echo, "Accept"), "*/*");
    EXPECT_EQ(header(echo, "Content-Length"), std::to_string(body.size()));
    std::vector<std::string> names = header_names(echo);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"accept", "content-length", "content-type", "host"}))
        << "no user agent, no Accept-Encoding, no Expect, no cookie";
  }
}

TEST_F(HttpClientTest, AnyStatusIsAnAnswerAndOnlySuccessHasItsBodyRead) {
  for (int status : {200, 201, 204, 299, 300, 401, 404, 500}) {
    Result<HttpResponse> response =
        client()->post_json(server().http("/status/" + std::to_string(status)), "{}");
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status, status);
    EXPECT_TRUE(response->body_complete);
    const bool success = status >= 200 && status <= 299;
    EXPECT_EQ(response->body, success && status != 204 ? "status body" : "") << status;
  }
}

TEST_F(HttpClientTest, ARefusalEndsAtItsHeadWhileASuccessIsReadToTheEnd) {
  // The server sends the head at once and then trickles the body; it records
  // whether the client stayed until the last byte.
  Result<HttpResponse> refused = client()->post_json(server().http("/trickle/401"), "{}");
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_EQ(refused->status, 401);
  EXPECT_EQ(refused->body, "");
  EXPECT_EQ(trickle_outcome("/trickle/401"), "cut") << "the client read the refusal's body";

  Result<HttpResponse> accepted = client()->post_json(server().http("/trickle/200"), "{}");
  ASSERT_TRUE(accepted) << accepted.error();
  EXPECT_EQ(accepted->status, 200);
  EXPECT_TRUE(accepted->body_complete);
  EXPECT_EQ(accepted->body, std::string(100, 'x'));
  EXPECT_EQ(trickle_outcome("/trickle/200"), "done");
}

// ---- redirects ---------------------------------------------------------------------------

TEST_F(HttpClientTest, RedirectsAreFollowedTheWayLibcurlDoes) {
  // 301, 302 and 303 turn the POST into a GET without the body; 307 and 308
  // repeat the POST with it.
  // The repeated request carries the same headers as the first, and a GET
  // no length.
  struct Case {
    int status;
    const char* method;
    const char* body;
  };
  const std::vector<std::string> get_headers = {"accept", "content-type", "host"};
  const std::vector<std::string> post_headers = {"accept", "content-length", "content-type",
                                                 "host"};
  for (const Case& c : {Case{301, "GET", ""}, Case{302, "GET", ""}, Case{303, "GET", ""},
                        Case{307, "POST", "{\"a\":1}"}, Case{308, "POST", "{\"a\":1}"},
                        Case{300, "POST", "{\"a\":1}"}}) {
    Result<HttpResponse> response = client()->post_json(
        server().http("/status/" + std::to_string(c.status) + "?to=/echo"), "{\"a\":1}");
    json echo = echo_of(response);
    EXPECT_EQ(response->final_url, server().http("/echo")) << c.status;
    EXPECT_EQ(echo["method"], c.method) << c.status;
    EXPECT_EQ(echo["body"], c.body) << c.status;
    std::vector<std::string> names = header_names(echo);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, std::string(c.method) == "GET" ? get_headers : post_headers) << c.status;
  }

  // Once a GET, a 307 further on keeps it a GET.
  Result<HttpResponse> twice = client()->post_json(
      server().http("/status/302?to=" + encode("/status/307?to=/echo")), "{\"a\":1}");
  EXPECT_EQ(echo_of(twice)["method"], "GET");

  // Locations resolve against the address that gave them, as libcurl does.
  struct Location {
    std::string to;
    std::string reached;
  };
  for (const Location& l :
       {Location{"../echo/a", "/echo/a"},
        Location{"//127.0.0.1:" + server().http("").substr(17) + "/echo", "/echo"},
        Location{"/echo#part", "/echo#part"}, Location{"/echo?q=a b", "/echo?q=a+b"}}) {
    Result<HttpResponse> response =
        client()->post_json(server().http("/status/307?to=" + encode(l.to)), "{}");
    ASSERT_TRUE(response) << l.to << ": " << response.error();
    EXPECT_EQ(response->final_url, server().http(l.reached)) << l.to;
  }
}

TEST_F(HttpClientTest, ARedirectIsFollowedAtItsHeadWithoutWaitingForItsBody) {
  // Each redirect's head comes at once and its body would take a minute,
  // far beyond the limit: the chain still reaches its end.
  struct Case {
    std::string start;
    long status;
    std::string reached;
    std::string method;  // of the request that reached it; "" for a refusal
  };
  const std::string slow = "seconds=60&case=";
  const std::vector<Case> cases = {
      {"/trickle/302?" + slow + "to-401&to=/status/401", 401, "/status/401", ""},
      {"/trickle/307?" + slow + "to-echo&to=/echo", 200, "/echo", "POST"},
      {"/trickle/303?" + slow + "to-echo&to=/echo", 200, "/echo", "GET"},
      // A redirect to a redirect, both trickling.
      {"/trickle/308?" + slow + "chain&to=" + encode("/trickle/307?" + slow + "inner&to=/echo"),
       200, "/echo", "POST"},
  };
  for (const Case& c : cases) {
    Result<HttpResponse> response = client()->post_json(server().http(c.start), "{\"t\":1}");
    ASSERT_TRUE(response) << c.start << ": " << response.error();
    EXPECT_EQ(response->status, c.status) << c.start;
    EXPECT_EQ(response->final_url, server().http(c.reached)) << c.start;
    EXPECT_TRUE(response->body_complete) << c.start;
    if (!c.method.empty()) {
      EXPECT_EQ(json::parse(response->body)["method"], c.method) << c.start;
    }
    EXPECT_EQ(trickle_outcome(c.start), "cut") << c.start;
  }
}

TEST_F(HttpClientTest, TenRedirectsAreFollowedAndAnEleventhIsRefused) {
  Result<HttpResponse> ten = client()->post_json(server().http("/chain/10"), "{}");
  json echo = echo_of(ten);
  EXPECT_EQ(ten->final_url, server().http("/chain/0"));

  Result<HttpResponse> eleven = client()->post_json(server().http("/chain/11"), "{}");
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error(), "error following redirect for url (" + server().http("/chain/1") + ")");
}

TEST_F(HttpClientTest, RedirectsNeverLeaveHttpAndHttpsNorGoDownToPlainHttp) {
  const std::string marker = "/echo?downgrade";
  const std::string to_plain = server().http(marker);
  struct Case {
    std::string start;
    std::string redirect_from;  // the address whose redirect is refused
  };
  const std::string https_to_plain = server().https("/status/302?to=" + encode(to_plain));
  const std::string https_307_to_plain = server().https("/status/307?to=" + encode(to_plain));
  const std::vector<Case> cases = {
      {https_to_plain, https_to_plain},
      {https_307_to_plain, https_307_to_plain},
      // Through https on the way: the step down is refused wherever it comes.
      {server().http("/status/302?to=" + encode(https_to_plain)), https_to_plain},
      {server().http("/status/302?to=" + encode("ftp://127.0.0.1/x")), ""},
      {server().http("/status/302?to=" + encode("file:///etc/passwd")), ""},
  };
  for (const Case& c : cases) {
    Result<HttpResponse> response = client()->post_json(c.start, "{\"ticket\":\"t\"}");
    ASSERT_FALSE(response) << c.start << " reached " << response->final_url;
    const std::string from = c.redirect_from.empty() ? c.start : c.redirect_from;
    EXPECT_EQ(response.error(), "error following redirect for url (" + from + ")");
  }
  for (const std::string& path : seen_by_plain_server()) {
    EXPECT_NE(path, marker) << "the plain http server was reached from https";
  }

  // Within https, and up from http to https, redirects go on.
  Result<HttpResponse> within = client()->post_json(server().https("/status/302?to=/echo"), "{}");
  echo_of(within);
  EXPECT_EQ(within->final_url, server().https("/echo"));
  Result<HttpResponse> up =
      client()->post_json(server().http("/status/302?to=" + encode(server().https("/echo"))), "{}");
  echo_of(up);
  EXPECT_EQ(up->final_url, server().https("/echo"));
}

// ---- refusals and failures ---------------------------------------------------------------

TEST_F(HttpClientTest, OnlyHttpAndHttpsAddressesAreTried) {
  for (const std::string url :
       {"ftp://127.0.0.1/x", "file:///etc/passwd", "gopher://127.0.0.1/", "127.0.0.1/echo", ""}) {
    Result<HttpResponse> response = client()->post_json(url, "{}");
    ASSERT_FALSE(response) << url;
    EXPECT_EQ(response.error(), "builder error for url (" + url + ")");
  }
}

TEST_F(HttpClientTest, FailuresBeforeTheAnswerAreSendingErrors) {
  const std::string refused = "http://127.0.0.1:" + std::to_string(closed_port()) + "/x";
  const std::string silent = server().http("/hang");
  // The server's self-signed certificate is not in the system's store.
  const std::string untrusted = server().https("/echo");
  HttpClientOptions system_store;
  system_store.total_limit = kEventBound;
  for (const std::string& url : {refused, silent, untrusted}) {
    auto started = std::chrono::steady_clock::now();
    Result<HttpResponse> response = url == untrusted
                                        ? make_curl_http_client(system_store)->post_json(url, "{}")
                                        : client(500ms)->post_json(url, "{}");
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(response) << url;
    EXPECT_EQ(response.error(), "error sending request for url (" + url + ")");
    EXPECT_LT(took, 8s) << url;
  }
}

TEST_F(HttpClientTest, TheLimitCoversTheWholeRedirectChain) {
  // The redirect answers at once; the limit still ends the wait at its target.
  const std::string url = server().http("/status/302?to=/hang");
  auto started = std::chrono::steady_clock::now();
  Result<HttpResponse> response = client(500ms)->post_json(url, "{}");
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error(), "error sending request for url (" + server().http("/hang") + ")");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
}

TEST_F(HttpClientTest, ABodyNotReadWholeStillGivesTheStatus) {
  struct Case {
    std::string path;
    std::size_t max_body;
    bool complete;
  };
  for (const Case& c :
       {Case{"/stall-body", kHttpMaxBodyBytes, false}, Case{"/big/1000", 1000, true},
        Case{"/big/1001", 1000, false}, Case{"/big/3000000", kHttpMaxBodyBytes, false}}) {
    Result<HttpResponse> response =
        client(500ms, c.max_body)->post_json(server().http(c.path), "{}");
    ASSERT_TRUE(response) << c.path << ": " << response.error();
    EXPECT_EQ(response->status, 200) << c.path;
    EXPECT_EQ(response->body_complete, c.complete) << c.path;
    EXPECT_EQ(response->body.size(), c.complete ? c.max_body : 0u) << c.path;
  }
}

}  // namespace
}  // namespace velto::platform
