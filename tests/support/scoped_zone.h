#pragma once
// Sets TZ for this process (and the tools it starts) and has the C library take it
// up; the old zone comes back, and is taken up again, when the object goes.
#include "support/scoped_env.h"

#include <ctime>

class ScopedZone {
 public:
  explicit ScopedZone(const char* zone) : env_("TZ", zone) { tzset(); }

 private:
  // Members go in reverse order: the environment is put back first, then read again.
  struct Retake {
    ~Retake() { tzset(); }
  };
  Retake retake_;
  ScopedEnv env_;
};
