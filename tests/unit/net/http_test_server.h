// The HTTP test server (http_test_server.py) as a child process, for the
// tests that drive the real HTTP client: plain HTTP and HTTPS on 127.0.0.1,
// with a certificate made at test time.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "platform/net/http_client.h"
#include "tests/support/bound.h"

namespace velto::test_support {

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
    const auto deadline = std::chrono::steady_clock::now() + kEventBound;
    while (line.find('\n') == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left <= std::chrono::milliseconds::zero()) break;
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
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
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

// A suite of tests on one test server, started for the whole suite, with the
// machine's proxy settings out of the way of the loopback requests.
class TestServerSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      unsetenv(name);
    }
    platform::http_global_init();
    server_ = new std::optional<TestServer>(TestServer::start());
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(server_->has_value()) << "the test server did not start"; }

  static const TestServer& server() { return **server_; }

 private:
  static inline std::optional<TestServer>* server_ = nullptr;
};

}  // namespace velto::test_support
