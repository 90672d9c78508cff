// Clock: the real clock and the process-wide seam.
#include "Clock.h"

#include <atomic>
#include <cerrno>

#include "Settings.h"

namespace quorl {
namespace {

class RealClock : public Clock {
 public:
  int64_t monotonicMillis() override {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Widened before multiplying, so the product is 64-bit; 12 s and 345678901 ns give 12345.
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  }
  struct timeval wallTime() override {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return tv;
  }
  void sleepSeconds(double seconds) override {
    int64_t ms = settings::scaledMillis(seconds);
    if (ms <= 0) return;
    struct timespec req;
    req.tv_sec = static_cast<time_t>(ms / 1000);
    req.tv_nsec = static_cast<long>((ms % 1000) * 1000000);
    // An interrupted nanosleep writes the time left into `req`, so the loop resumes with the rest;
    // any other error ends the wait.
    while (nanosleep(&req, &req) != 0 && errno == EINTR) {
    }
  }
};

RealClock& theRealClock() {
  static RealClock c;
  return c;
}

std::atomic<Clock*> installed{nullptr};

}  // namespace

Clock& realClock() {
  return theRealClock();
}

Clock& clock() {
  // Loaded once, so the test and the dereference see the same pointer. Acquire pairs with
  // setClock's release, making the replacement's earlier set-up visible here.
  Clock* c = installed.load(std::memory_order_acquire);
  return c != nullptr ? *c : theRealClock();
}

void setClock(Clock* replacement) {
  installed.store(replacement, std::memory_order_release);
}

}  // namespace quorl
