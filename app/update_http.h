#pragma once
// An HTTP/1.0 GET over one TCP connection, for the update feed, the installer
// and its signature. It runs on a worker thread: it writes no log and touches
// no window, every step has a deadline, and cancelling the GCancellable ends
// any step at once. Only a 200 answer is taken; no redirect is followed.
#include <gio/gio.h>

#include <cstddef>
#include <cstdint>
#include <string>

struct HttpDeadlines {
  int lookupMs = 15000;   // the host name to addresses
  int connectMs = 15000;  // each address tried
  int sendMs = 15000;     // the request
  int receiveMs = 30000;  // each receive, of the header and of the body
};

// Where the body goes, piece by piece.
class HttpSink {
 public:
  virtual ~HttpSink() = default;
  // A piece of the body; false (with `error`) stops the transfer.
  virtual bool write(const char* data, size_t size, std::string& error) = 0;
};

// Collects the body in memory.
class HttpStringSink : public HttpSink {
 public:
  bool write(const char* data, size_t size, std::string&) override {
    text.append(data, size);
    return true;
  }
  std::string text;
};

// Longest header taken; a server sending more is not answering a GET.
constexpr size_t kMaxHttpHeaderBytes = 64 * 1024;

enum class HttpResult { kDone, kFailed, kCancelled };

// Fetches the address into the sink. A body longer than maxBody, a
// Content-Length above it, or a body that ends before its Content-Length fails.
// On kFailed `error` says why (the system's text for a socket error).
HttpResult httpGet(const std::string& address, uint64_t maxBody, const HttpDeadlines& deadlines,
                   GCancellable* cancellable, HttpSink& sink, std::string& error);
