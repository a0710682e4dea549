// The libcurl client over real HTTP and HTTPS: a small Python server on
// 127.0.0.1 (http_test_server.py) with a certificate made at test time.
#include "platform/net/http_client.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velto::platform {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The Python server as a child process: started once for the suite, ended
// by closing its standard input (and a kill, should that not do).
class TestServer {
 public:
  static std::optional<TestServer> start() {
    int in_pipe[2];
    int out_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) != 0) return std::nullopt;
    if (pipe2(out_pipe, O_CLOEXEC) != 0) return std::nullopt;
    const std::string script = VELTO_SOURCE_DIR "/tests/unit/net/http_test_server.py";
    pid_t pid = fork();
    if (pid == 0) {
      dup2(in_pipe[0], 0);
      dup2(out_pipe[1], 1);
      // The system's interpreter starts fastest; any python3 on PATH will do.
      // Its full path as argv[0]: given a bare name, Python looks its own
      // files up through PATH and may take another installation's library.
      execl("/usr/bin/python3", "/usr/bin/python3", script.c_str(), static_cast<char*>(nullptr));
      execlp("python3", "python3", script.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    TestServer server;
    server.pid_ = pid;
    server.stdin_ = in_pipe[1];
    // One line, bounded: "READY <http> <https> <cert>".
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (line.find('\n') == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) break;
      pollfd p{out_pipe[0], POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buffer[256];
      ssize_t n = read(out_pipe[0], buffer, sizeof buffer);
      if (n <= 0) break;
      line.append(buffer, static_cast<std::size_t>(n));
    }
    close(out_pipe[0]);
    std::istringstream words(line);
    std::string ready;
    words >> ready >> server.http_port_ >> server.https_port_ >> server.cert_;
    if (ready != "READY") return std::nullopt;
    return server;
  }

  TestServer(TestServer&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)),
        stdin_(std::exchange(other.stdin_, -1)),
        http_port_(other.http_port_),
        https_port_(other.https_port_),
        cert_(std::move(other.cert_)) {}
  TestServer& operator=(TestServer&&) = delete;

  ~TestServer() {
    if (stdin_ >= 0) close(stdin_);
    if (pid_ <= 0) return;
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(20ms);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }

  std::string http(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(http_port_) + path;
  }
  std::string https(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(https_port_) + path;
  }
  const std::string& cert() const { return cert_; }

 private:
  TestServer() = default;
  pid_t pid_ = -1;
  int stdin_ = -1;
  int http_port_ = 0;
  int https_port_ = 0;
  std::string cert_;
};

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

class HttpClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The machine's proxy settings must not route the loopback tests.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      unsetenv(name);
    }
    http_global_init();
    server_ = new std::optional<TestServer>(TestServer::start());
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(server_->has_value()) << "the test server did not start"; }

  static const TestServer& server() { return **server_; }

  static std::unique_ptr<HttpClient> client(std::chrono::milliseconds limit = 10s,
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

  static inline std::optional<TestServer>* server_ = nullptr;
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
  auto outcomes = [] {
    std::vector<std::string> found;
    for (const std::string& entry : seen_by_plain_server()) {
      if (entry.starts_with("trickle-")) found.push_back(entry);
    }
    return found;
  };
  auto wait_for_outcomes = [&](std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    std::vector<std::string> found = outcomes();
    while (found.size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
      found = outcomes();
    }
    return found;
  };

  Result<HttpResponse> refused = client()->post_json(server().http("/trickle/401"), "{}");
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_EQ(refused->status, 401);
  EXPECT_EQ(refused->body, "");
  std::vector<std::string> after_refusal = wait_for_outcomes(1);
  ASSERT_EQ(after_refusal.size(), 1u);
  EXPECT_EQ(after_refusal.back(), "trickle-cut") << "the client read the refusal's body";

  Result<HttpResponse> accepted = client()->post_json(server().http("/trickle/200"), "{}");
  ASSERT_TRUE(accepted) << accepted.error();
  EXPECT_EQ(accepted->status, 200);
  EXPECT_TRUE(accepted->body_complete);
  EXPECT_EQ(accepted->body, std::string(100, 'x'));
  std::vector<std::string> after_success = wait_for_outcomes(2);
  ASSERT_EQ(after_success.size(), 2u);
  EXPECT_EQ(after_success.back(), "trickle-done");
}

// ---- redirects ---------------------------------------------------------------------------

TEST_F(HttpClientTest, RedirectsAreFollowedTheWayLibcurlDoes) {
  // 301, 302 and 303 turn the POST into a GET without the body; 307 and 308
  // repeat the POST with it.
  struct Case {
    int status;
    const char* method;
    const char* body;
  };
  for (const Case& c : {Case{301, "GET", ""}, Case{302, "GET", ""}, Case{303, "GET", ""},
                        Case{307, "POST", "{\"a\":1}"}, Case{308, "POST", "{\"a\":1}"}}) {
    Result<HttpResponse> response = client()->post_json(
        server().http("/status/" + std::to_string(c.status) + "?to=/echo"), "{\"a\":1}");
    json echo = echo_of(response);
    EXPECT_EQ(response->final_url, server().http("/echo")) << c.status;
    EXPECT_EQ(echo["method"], c.method) << c.status;
    EXPECT_EQ(echo["body"], c.body) << c.status;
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
  system_store.total_limit = 10s;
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
