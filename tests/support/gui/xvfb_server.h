#pragma once
// A private X server for one test program: Xvfb picks a free display number
// itself and reports it through -displayfd, so test programs run side by side
// (ctest -j) never race for a number.
#include <sys/types.h>

#include <string>

namespace guitest {

class XvfbServer {
 public:
  XvfbServer() = default;
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // Starts the server and sets DISPLAY; false with the reason in `error`.
  bool start(std::string& error);
  void stop();

 private:
  pid_t pid_ = -1;
};

}  // namespace guitest
