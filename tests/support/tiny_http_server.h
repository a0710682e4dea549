// Test helper: a small HTTP server on 127.0.0.1 for real web view loads. It
// answers one connection at a time (Connection: close, never cached), from
// pages set by path; it records every request head, and can hold the answer
// for one path so that a load of it stays pending.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/base/panic.h"
#include "tests/support/bound.h"

namespace velto::test_support {

class TinyHttpServer {
 public:
  TinyHttpServer() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd_, 16) != 0) {
      velto::platform::panic("the test's HTTP server could not listen on 127.0.0.1");
    }
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~TinyHttpServer() {
    release();
    {
      // A connection on which the client never sends (a web engine's
      // speculative one) would keep its thread reading for as long as the
      // client keeps it open.
      std::lock_guard lock(clients_mutex_);
      stopping_ = true;
      for (int client : clients_) shutdown(client, SHUT_RDWR);
    }
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    for (std::thread& worker : workers_) worker.join();
    close(fd_);
  }
  TinyHttpServer(const TinyHttpServer&) = delete;
  TinyHttpServer& operator=(const TinyHttpServer&) = delete;

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& path) const { return origin() + path; }

  void set_page(const std::string& path, std::string html) {
    std::lock_guard lock(mutex_);
    pages_[path] = std::move(html);
  }
  // An answer with its own header lines ("Content-Type: ...\r\n..."), each
  // ending in CRLF, in place of the HTML content type.
  void set_answer(const std::string& path, std::string head_lines, std::string body) {
    std::lock_guard lock(mutex_);
    pages_[path] = std::move(body);
    heads_[path] = std::move(head_lines);
  }

  // A "302 Found" answer for `path` that sends the client on to `location`.
  void set_redirect(const std::string& path, const std::string& location) {
    std::lock_guard lock(mutex_);
    pages_[path] = "";
    heads_[path] = "Location: " + location + "\r\n";
    redirects_.insert(path);
  }

  // The request heads as received, in order.
  std::vector<std::string> request_heads() const {
    std::lock_guard lock(mutex_);
    return request_heads_;
  }
  // The request paths (with their queries), in order.
  std::vector<std::string> paths() const {
    std::lock_guard lock(mutex_);
    return paths_;
  }
  int request_count(const std::string& path) const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count(paths_.begin(), paths_.end(), path));
  }
  bool requested(const std::string& path) const { return request_count(path) > 0; }

  // The answer for `path` waits until release() (at most kEventBound): a
  // load of it stays pending meanwhile, while other requests are answered.
  void hold(const std::string& path) {
    std::lock_guard lock(mutex_);
    held_ = path;
    released_ = false;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
      held_.clear();
    }
    released_changed_.notify_all();
  }

 private:
  // Each connection is answered on a thread of its own, so that one whose
  // client is silent or whose answer is held holds back no other.
  void serve() {
    while (!stopping_) {
      int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        if (stopping_) return;
        continue;
      }
      {
        std::lock_guard lock(clients_mutex_);
        if (stopping_) {
          close(client);
          return;
        }
        clients_.insert(client);
      }
      try {
        workers_.emplace_back([this, client] { answer_and_close(client); });
      } catch (const std::system_error&) {
        answer_and_close(client);  // no thread to be had: answer it here
      }
    }
  }

  void answer_and_close(int client) {
    answer(client);
    // Closed under the lock: the destructor never shuts down a number that
    // another socket took meanwhile.
    std::lock_guard lock(clients_mutex_);
    clients_.erase(client);
    close(client);
  }

  void answer(int client) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      ssize_t got = read(client, buffer, sizeof buffer);
      if (got <= 0) break;
      head.append(buffer, static_cast<std::size_t>(got));
    }
    std::string path;
    if (auto space = head.find(' '); space != std::string::npos) {
      path = head.substr(space + 1, head.find(' ', space + 1) - space - 1);
    }
    // A connection that ended or was cut before its request is no request.
    if (path.empty()) return;
    std::string body;
    std::string head_lines = "Content-Type: text/html; charset=utf-8\r\n";
    bool found = false;
    bool redirect = false;
    {
      std::unique_lock lock(mutex_);
      request_heads_.push_back(head);
      paths_.push_back(path);
      if (!held_.empty() && path == held_) {
        released_changed_.wait_for(lock, kEventBound, [this] { return released_; });
      }
      if (auto page = pages_.find(path); page != pages_.end()) {
        body = page->second;
        found = true;
      }
      if (auto own = heads_.find(path); own != heads_.end()) head_lines = own->second;
      redirect = redirects_.contains(path);
    }
    // Never cached: a reload or a later load asks this server again.
    const char* status = redirect ? "HTTP/1.1 302 Found"
                         : found  ? "HTTP/1.1 200 OK"
                                  : "HTTP/1.1 404 Not Found";
    std::string answer = std::string(status) + "\r\n" + head_lines +
                         "Content-Length: " + std::to_string(body.size()) +
                         "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
    std::size_t sent = 0;
    while (sent < answer.size()) {
      ssize_t wrote = send(client, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
      if (wrote <= 0) break;
      sent += static_cast<std::size_t>(wrote);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::vector<std::thread> workers_;  // only the accepting thread adds to it
  std::mutex clients_mutex_;
  std::set<int> clients_;  // connections open now
  mutable std::mutex mutex_;
  std::map<std::string, std::string> pages_;
  std::map<std::string, std::string> heads_;
  std::set<std::string> redirects_;
  std::vector<std::string> request_heads_;
  std::vector<std::string> paths_;
  std::string held_;
  bool released_ = true;
  std::condition_variable released_changed_;
};

}  // namespace velto::test_support
