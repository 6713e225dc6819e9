#pragma once
// A small HTTP server on 127.0.0.1 for one test: a thread with a listening
// socket on a free port, answering each path as the test set it up (a plain
// answer, silence, a header without end, or an answer that stops midway).
// Connections are served one after the other; every path asked for is kept.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

class LoopbackHttpServer {
 public:
  struct Answer {
    enum Kind {
      kSend,           // the bytes, then the connection is closed
      kSilent,         // nothing, the connection held open
      kEndlessHeader,  // a status line, then header lines without end
      kStallAfter,     // the bytes, then the connection held open
    };
    std::string bytes;
    Kind kind = kSend;
  };

  // "HTTP/1.0 200 OK" with a Content-Length, then the body.
  static Answer ok(const std::string& body) {
    return {"HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body, Answer::kSend};
  }

  LoopbackHttpServer() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(listener_, 8) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackHttpServer() {
    stop_ = true;
    thread_.join();
    close(listener_);
  }
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  int port() const { return port_; }
  std::string address(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  void answer(const std::string& path, const Answer& answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_[path] = answer;
  }
  std::vector<std::string> requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  // Readable (or closed) within 50 ms.
  static bool readable(int fd) {
    pollfd entry{fd, POLLIN, 0};
    return poll(&entry, 1, 50) > 0;
  }

  void serve() {
    while (!stop_) {
      if (!readable(listener_)) continue;
      const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      handle(client);
      close(client);
    }
  }

  bool sendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size() && !stop_) {
      pollfd entry{fd, POLLOUT, 0};
      if (poll(&entry, 1, 50) <= 0) continue;
      const ssize_t count = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (count < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (count <= 0) return false;
      sent += size_t(count);
    }
    return sent == bytes.size();
  }

  // Until the client closes its end or the test ends.
  void hold(int fd) {
    char byte;
    while (!stop_) {
      if (readable(fd) && recv(fd, &byte, 1, 0) <= 0) return;
    }
  }

  void handle(int fd) {
    std::string request;
    while (!stop_ && request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
      if (!readable(fd)) continue;
      char buffer[4096];
      const ssize_t count = recv(fd, buffer, sizeof buffer, 0);
      if (count <= 0) return;
      request.append(buffer, size_t(count));
    }
    const size_t pathStart = request.find(' ') + 1;
    const std::string path = request.substr(pathStart, request.find(' ', pathStart) - pathStart);
    Answer reply{"HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n", Answer::kSend};
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(path);
      const auto found = answers_.find(path);
      if (found != answers_.end()) reply = found->second;
    }
    switch (reply.kind) {
      case Answer::kSend:
        sendAll(fd, reply.bytes);
        break;
      case Answer::kSilent:
        hold(fd);
        break;
      case Answer::kEndlessHeader:
        if (!sendAll(fd, "HTTP/1.0 200 OK\r\n")) break;
        while (!stop_ && sendAll(fd, "X-Filler: " + std::string(1000, 'x') + "\r\n")) {
        }
        break;
      case Answer::kStallAfter:
        if (sendAll(fd, reply.bytes)) hold(fd);
        break;
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::map<std::string, Answer> answers_;
  std::vector<std::string> requests_;
  std::thread thread_;
};
