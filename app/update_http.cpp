/*
 * Fetches one address with a plain GET over a non-blocking socket, with a time limit on each phase
 * and a GCancellable that can end the waits. httpGet() leads: it splits the address, calls
 * connectTo(), which gets the host's addresses from resolve(), sends the request, gathers the
 * header for readHeader() and passes the body to the sink piece by piece. Socket waits go through
 * waitFor(), the name lookup through a main loop of its own. Any status but 200 is a failure, so
 * redirects are not followed.
 */
#include "app/update_http.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "app/update_address.h"

namespace {

constexpr size_t kReceiveBytes = 64 * 1024;

enum class Wait { kReady, kTimeout, kCancelled, kError };

// Owns one socket, with -1 for none. reset() closes the old one before taking the new. Copying is
// off because two owners would close the same number twice, and by then it may belong to another
// file.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

bool isCancelled(GCancellable* cancellable) { return cancellable && g_cancellable_is_cancelled(cancellable); }

// Microseconds on the monotonic clock, so setting the system time does not move a deadline. The
// value is widened before multiplying: 3000000 ms times 1000 no longer fits an int.
gint64 deadlineIn(int milliseconds) { return g_get_monotonic_time() + gint64(milliseconds) * 1000; }

// Until the socket is ready for `events`, the deadline passes or the work is cancelled.
Wait waitFor(int fd, short events, gint64 deadline, GCancellable* cancellable) {
  GPollFD cancelFd{};
  // When GLib can give no descriptor for the cancellable, only the socket is polled. Cancelling is
  // then noticed by the tests in the loop, within about a second because of the cap on each poll.
  const bool watchCancel = cancellable && g_cancellable_make_pollfd(cancellable, &cancelFd);
  Wait result = Wait::kTimeout;
  for (;;) {
    if (isCancelled(cancellable)) {
      result = Wait::kCancelled;
      break;
    }
    const gint64 left = deadline - g_get_monotonic_time();
    if (left <= 0) break;
    struct pollfd fds[2] = {{fd, events, 0}, {watchCancel ? cancelFd.fd : -1, POLLIN, 0}};
    // Rounded up to whole milliseconds: 1 microsecond left gives 1 ms, where rounding down would
    // give 0 and make the loop spin. With 2500 left it waits 3 ms.
    const int ready = poll(fds, watchCancel ? 2 : 1, int(std::min<gint64>((left + 999) / 1000, 1000)));
    // A signal only restarts the round. The deadline is an absolute time, so the time already
    // waited still counts.
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      result = Wait::kError;
      break;
    }
    // Asked again after the poll, so that cancelling wins when the socket became ready at the same
    // moment.
    if (isCancelled(cancellable)) {
      result = Wait::kCancelled;
      break;
    }
    // revents is also set for an error or a hang-up. That counts as ready too, and the caller's
    // next call on the socket brings out the actual error.
    if (ready > 0 && fds[0].revents) {
      result = Wait::kReady;
      break;
    }
  }
  // Callers print errno after kError, and releasing the descriptor could change it.
  const int saved = errno;
  if (watchCancel) g_cancellable_release_fd(cancellable);
  errno = saved;
  return result;
}

// Lives on the stack of resolve() and is filled by onResolved(), so resolve() must not return
// before done is set.
struct Lookup {
  GList* addresses = nullptr;
  GError* error = nullptr;
  bool done = false;
};

void onResolved(GObject* resolver, GAsyncResult* result, gpointer data) {
  Lookup* lookup = static_cast<Lookup*>(data);
  lookup->addresses = g_resolver_lookup_by_name_finish(G_RESOLVER(resolver), result, &lookup->error);
  lookup->done = true;
}

// The time limit works by cancelling the lookup, so a timeout also ends in onResolved(), with a
// "cancelled" error.
gboolean onLookupTimeout(gpointer cancellable) {
  g_cancellable_cancel(G_CANCELLABLE(cancellable));
  return G_SOURCE_REMOVE;
}

void cancelLookup(GCancellable*, gpointer lookupCancel) { g_cancellable_cancel(G_CANCELLABLE(lookupCancel)); }

// The host's addresses. A name is looked up asynchronously on a context of this
// thread's own, so that the deadline and Cancel end the wait.
HttpResult resolve(const std::string& host, const HttpDeadlines& deadlines, GCancellable* cancellable,
                   std::vector<GInetAddress*>& addresses, std::string& error) {
  // A numeric IPv4 or IPv6 address needs no lookup and takes none of the steps below.
  if (GInetAddress* literal = g_inet_address_new_from_string(host.c_str())) {
    addresses.push_back(literal);
    return HttpResult::kDone;
  }
  GMainContext* context = g_main_context_new();
  // Must come before the lookup starts: GLib delivers the result to the context that is the
  // thread's default at that moment, and this is the one the loop below runs.
  g_main_context_push_thread_default(context);
  // The lookup has a cancellable of its own so that the timeout can stop it without marking the
  // caller's as cancelled. Cancelling the caller's is passed on to it.
  GCancellable* lookupCancel = g_cancellable_new();
  // The handler holds its own reference to lookupCancel, dropped on disconnecting. If the caller's
  // is cancelled already, GLib runs the handler at once and returns 0, which the disconnect below
  // accepts.
  const gulong link = cancellable ? g_cancellable_connect(cancellable, G_CALLBACK(cancelLookup),
                                                          g_object_ref(lookupCancel), g_object_unref)
                                  : 0;
  GSource* timeout = g_timeout_source_new(guint(deadlines.lookupMs));
  g_source_set_callback(timeout, onLookupTimeout, lookupCancel, nullptr);
  g_source_attach(timeout, context);
  Lookup lookup;
  GResolver* resolver = g_resolver_get_default();
  // The loop after this runs until onResolved() has been called, even after a timeout or a cancel.
  // Leaving sooner would let the callback write into a frame that is gone.
  g_resolver_lookup_by_name_async(resolver, host.c_str(), lookupCancel, onResolved, &lookup);
  while (!lookup.done) g_main_context_iteration(context, TRUE);
  g_source_destroy(timeout);
  g_source_unref(timeout);
  g_object_unref(resolver);
  if (cancellable) g_cancellable_disconnect(cancellable, link);
  g_object_unref(lookupCancel);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);

  HttpResult result = HttpResult::kDone;
  // Asked first because a cancel by the caller also shows up as a cancelled lookup. If the
  // caller's cancellable is untouched, that error can only come from the timeout.
  if (isCancelled(cancellable)) {
    result = HttpResult::kCancelled;
  } else if (lookup.error) {
    error = "cannot look up " + host + ": " +
            (g_error_matches(lookup.error, G_IO_ERROR, G_IO_ERROR_CANCELLED)
                 ? "no answer within " + std::to_string(deadlines.lookupMs) + " ms"
                 : std::string(lookup.error->message));
    result = HttpResult::kFailed;
  }
  if (lookup.error) g_error_free(lookup.error);
  for (GList* item = lookup.addresses; item; item = item->next) addresses.push_back(G_INET_ADDRESS(item->data));
  g_list_free(lookup.addresses);  // the addresses now belong to the vector
  if (result == HttpResult::kDone && addresses.empty()) {
    error = "no address for " + host;
    result = HttpResult::kFailed;
  }
  return result;
}

// A connected socket to the first address that answers in time.
HttpResult connectTo(const HttpAddress& address, const HttpDeadlines& deadlines, GCancellable* cancellable,
                     Descriptor& socket, std::string& error) {
  std::vector<GInetAddress*> addresses;
  HttpResult result = resolve(address.host, deadlines, cancellable, addresses, error);
  // An address that fails leaves result at kDone and the next one is tried. Cancelling, or having
  // no socket to try with, changes result and ends the loop.
  for (size_t index = 0; result == HttpResult::kDone && index < addresses.size(); ++index) {
    GSocketAddress* target = g_inet_socket_address_new(addresses[index], address.port);
    struct sockaddr_storage native {};
    const gssize nativeSize = g_socket_address_get_native_size(target);
    const bool converted = nativeSize > 0 && g_socket_address_to_native(target, &native, sizeof native, nullptr);
    g_object_unref(target);
    // Skipped without an error text; if no other address sets one, the general message after the
    // loop is used.
    if (!converted) continue;
    const std::string where = address.host + ":" + std::to_string(address.port);
    // Non-blocking, so that connect() returns at once and waitFor() can limit the wait.
    // Close-on-exec keeps the socket from programs started later.
    socket.reset(::socket(native.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (socket.get() < 0) {
      error = std::string("no socket: ") + g_strerror(errno);
      result = HttpResult::kFailed;
      break;
    }
    if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&native), socklen_t(nativeSize)) == 0) break;
    if (errno != EINPROGRESS) {
      error = "cannot connect to " + where + ": " + g_strerror(errno);
      socket.reset(-1);
      continue;
    }
    const Wait wait = waitFor(socket.get(), POLLOUT, deadlineIn(deadlines.connectMs), cancellable);
    if (wait == Wait::kCancelled) {
      result = HttpResult::kCancelled;
      break;
    }
    int code = 0;
    socklen_t codeSize = sizeof code;
    // A writable socket only means that the attempt is over; SO_ERROR tells whether it worked,
    // with 0 for connected.
    if (wait == Wait::kReady && getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &code, &codeSize) == 0 && code == 0) {
      break;
    }
    error = "cannot connect to " + where + ": " +
            (wait == Wait::kTimeout ? "no answer within " + std::to_string(deadlines.connectMs) + " ms"
                                    : std::string(g_strerror(code ? code : errno)));
    // Back to -1, so that after the last address an empty descriptor shows that none could be
    // reached.
    socket.reset(-1);
  }
  // resolve() gives its references to this vector even when it fails, so they are dropped here on
  // every path.
  for (GInetAddress* item : addresses) g_object_unref(item);
  if (result == HttpResult::kDone && socket.get() < 0) {
    if (error.empty()) error = "no usable address for " + address.host;
    result = HttpResult::kFailed;
  }
  return result;
}

HttpResult sendAll(int fd, const std::string& request, const HttpDeadlines& deadlines, GCancellable* cancellable,
                   std::string& error) {
  // One deadline for the whole request: pieces that trickle out do not extend it.
  const gint64 deadline = deadlineIn(deadlines.sendMs);
  size_t sent = 0;
  while (sent < request.size()) {
    // Without MSG_NOSIGNAL, a server that has closed the connection would raise SIGPIPE, which by
    // default ends the program. With it the call fails with EPIPE. Sending is tried first, and
    // waiting happens only when nothing could be taken.
    const ssize_t count = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (count > 0) {
      sent += size_t(count);
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      error = std::string("cannot send the request: ") + g_strerror(errno);
      return HttpResult::kFailed;
    }
    const Wait wait = waitFor(fd, POLLOUT, deadline, cancellable);
    if (wait == Wait::kCancelled) return HttpResult::kCancelled;
    if (wait == Wait::kTimeout) {
      error = "the request could not be sent within " + std::to_string(deadlines.sendMs) + " ms";
      return HttpResult::kFailed;
    }
    if (wait == Wait::kError) {
      error = std::string("cannot send the request: ") + g_strerror(errno);
      return HttpResult::kFailed;
    }
  }
  return HttpResult::kDone;
}

// One receive with its own deadline: the byte count, 0 at the end of the answer.
HttpResult receive(int fd, char* buffer, size_t size, const HttpDeadlines& deadlines, GCancellable* cancellable,
                   size_t& received, std::string& error) {
  // Set anew at each call, so the limit is on silence and not on the whole transfer. With 30000
  // ms, a download of ten minutes passes as long as no gap gets that long.
  const gint64 deadline = deadlineIn(deadlines.receiveMs);
  for (;;) {
    const ssize_t count = ::recv(fd, buffer, size, 0);
    if (count >= 0) {
      received = size_t(count);
      return HttpResult::kDone;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      error = std::string("cannot receive the answer: ") + g_strerror(errno);
      return HttpResult::kFailed;
    }
    const Wait wait = waitFor(fd, POLLIN, deadline, cancellable);
    if (wait == Wait::kCancelled) return HttpResult::kCancelled;
    if (wait == Wait::kTimeout) {
      error = "the server sent nothing within " + std::to_string(deadlines.receiveMs) + " ms";
      return HttpResult::kFailed;
    }
    if (wait == Wait::kError) {
      error = std::string("cannot receive the answer: ") + g_strerror(errno);
      return HttpResult::kFailed;
    }
  }
}

bool parseCount(std::string text, uint64_t& value) {
  // For a text of blanks alone the search gives npos and everything is erased; the second erase
  // then starts at 0, and the empty text is refused below.
  text.erase(0, text.find_first_not_of(" \t"));
  text.erase(text.find_last_not_of(" \t") + 1);
  if (text.empty() || text.size() > 20) return false;
  uint64_t result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = uint64_t(c - '0');
    // Checked ahead of the multiplication, so 18446744073709551616 is refused rather than wrapping
    // round to 0.
    if (result > (UINT64_MAX - digit) / 10) return false;
    result = result * 10 + digit;
  }
  value = result;
  return true;
}

// The status line shown in an error: printable ASCII, shortened.
std::string printable(const std::string& text) {
  std::string result;
  for (char c : text.substr(0, 120)) result += (c >= ' ' && c < 0x7f) ? c : '?';
  return result;
}

// Checks the status and reads Content-Length (hasLength false without one).
bool readHeader(const std::string& header, bool& hasLength, uint64_t& length, std::string& error) {
  // The caller includes the line break of the last header line, so one is always found here.
  const size_t lineEnd = header.find("\r\n");
  const std::string status = header.substr(0, lineEnd);
  // In "HTTP/1.1 200 OK" the minor version is at index 7, a blank at 8 and the status code at 9 to
  // 11, so 12 characters are the least that can hold a code.
  if (status.compare(0, 7, "HTTP/1.") != 0 || status.size() < 12 || status[8] != ' ') {
    error = "not an HTTP answer: " + printable(status);
    return false;
  }
  // The code must end at index 12 with the line or a blank, so "2000" is not taken for 200.
  if (status.compare(9, 3, "200") != 0 || (status.size() > 12 && status[12] != ' ')) {
    error = "the server answered " + printable(status.substr(9));
    return false;
  }
  hasLength = false;
  for (size_t at = lineEnd + 2; at < header.size();) {
    // min() turns npos into the end of the header, so that a line without a break would still be
    // handled and end the loop.
    const size_t end = std::min(header.find("\r\n", at), header.size());
    const std::string line = header.substr(at, end - at);
    at = end + 2;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string name = line.substr(0, colon);
    const std::string value = line.substr(colon + 1);
    if (g_ascii_strcasecmp(name.c_str(), "Content-Length") == 0) {
      if (!parseCount(value, length)) {
        error = "a bad Content-Length: " + printable(value);
        return false;
      }
      hasLength = true;
    } else if (g_ascii_strcasecmp(name.c_str(), "Transfer-Encoding") == 0 &&
               value.find_first_not_of(" \t") != std::string::npos &&
               g_ascii_strcasecmp(value.substr(value.find_first_not_of(" \t")).c_str(), "identity") != 0) {
      // The body goes to the sink exactly as received. With a chunked answer the chunk sizes would
      // end up in the data.
      error = "an encoded answer (" + printable(value) + ")";
      return false;
    }
  }
  return true;
}

}  // namespace

HttpResult httpGet(const std::string& address, uint64_t maxBody, const HttpDeadlines& deadlines,
                   GCancellable* cancellable, HttpSink& sink, std::string& error) {
  HttpAddress target;
  if (!parseHttpAddress(address, target, error)) return HttpResult::kFailed;
  Descriptor socket(-1);
  HttpResult result = connectTo(target, deadlines, cancellable, socket, error);
  if (result != HttpResult::kDone) return result;
  // HTTP/1.0 with "Connection: close" asks the server to close after the body, which gives an end
  // to an answer without Content-Length. The Host line takes the host as written, with brackets
  // and port.
  const std::string request = "GET " + target.path + " HTTP/1.0\r\nHost: " + target.hostHeader +
                              "\r\nConnection: close\r\n\r\n";
  result = sendAll(socket.get(), request, deadlines, cancellable, error);
  if (result != HttpResult::kDone) return result;

  std::vector<char> buffer(kReceiveBytes);
  std::string header;
  size_t headerEnd = std::string::npos;
  while (headerEnd == std::string::npos) {
    size_t received = 0;
    result = receive(socket.get(), buffer.data(), buffer.size(), deadlines, cancellable, received, error);
    if (result != HttpResult::kDone) return result;
    if (received == 0) {
      error = "the connection ended before the answer's header did";
      return HttpResult::kFailed;
    }
    // The terminator may straddle two pieces: search from a little before the new bytes.
    const size_t searchFrom = header.size() >= 3 ? header.size() - 3 : 0;
    header.append(buffer.data(), received);
    headerEnd = header.find("\r\n\r\n", searchFrom);
    if (headerEnd == std::string::npos && header.size() > kMaxHttpHeaderBytes) {
      error = "the answer's header is longer than " + std::to_string(kMaxHttpHeaderBytes) + " bytes";
      return HttpResult::kFailed;
    }
  }
  // The test in the loop is skipped when the terminator is found, and the piece that brought it
  // may also have taken the header over the limit.
  if (headerEnd > kMaxHttpHeaderBytes) {
    error = "the answer's header is longer than " + std::to_string(kMaxHttpHeaderBytes) + " bytes";
    return HttpResult::kFailed;
  }
  bool hasLength = false;
  uint64_t length = 0;
  // The 2 keeps the last line's break and drops the empty line: for "HTTP/1.0 200 OK" alone
  // headerEnd is 15 and 17 bytes are passed on.
  if (!readHeader(header.substr(0, headerEnd + 2), hasLength, length, error)) return HttpResult::kFailed;
  // Refused before the sink has been given a single byte.
  if (hasLength && length > maxBody) {
    error = "the answer is " + std::to_string(length) + " bytes, more than " + std::to_string(maxBody);
    return HttpResult::kFailed;
  }

  uint64_t total = 0;
  // Passes a piece on; true when the whole body has come.
  auto take = [&](const char* data, size_t size, bool& complete) {
    complete = false;
    uint64_t count = size;
    // With a length of 10, 8 bytes passed on and a piece of 5, count becomes 2. total does not
    // exceed length or maxBody, so neither subtraction can wrap.
    if (hasLength && count > length - total) count = length - total;  // what follows the body is not read
    if (count > maxBody - total) {
      error = "the answer is longer than " + std::to_string(maxBody) + " bytes";
      return false;
    }
    if (count > 0 && !sink.write(data, size_t(count), error)) return false;
    total += count;
    // Without a Content-Length this stays false, and only the end of the connection finishes the
    // body.
    complete = hasLength && total == length;
    return true;
  };
  bool complete = false;
  // The last header piece may already carry body bytes behind the 4-byte terminator. The call is
  // needed even with none: for a Content-Length of 0 it sets complete, and no further receive is
  // waited for.
  if (!take(header.data() + headerEnd + 4, header.size() - headerEnd - 4, complete)) return HttpResult::kFailed;
  while (!complete) {
    size_t received = 0;
    result = receive(socket.get(), buffer.data(), buffer.size(), deadlines, cancellable, received, error);
    if (result != HttpResult::kDone) return result;
    // The regular end when no length was given; otherwise the comparison below reports the missing
    // bytes.
    if (received == 0) break;
    if (!take(buffer.data(), received, complete)) return HttpResult::kFailed;
  }
  if (hasLength && total < length) {
    error = "the connection ended after " + std::to_string(total) + " of " + std::to_string(length) + " bytes";
    return HttpResult::kFailed;
  }
  return HttpResult::kDone;
}
