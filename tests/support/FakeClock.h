// FakeClock: a clock that stands still until the test moves it.
//
// Installed for the life of the object (quorl::setClock), so logic that reads
// the time or waits sees only what the test sets: wall time for what is
// traced and carried, monotonic time for durations. sleepSeconds() advances
// both instead of waiting.
#ifndef QUORL_FAKE_CLOCK_H
#define QUORL_FAKE_CLOCK_H

#include <sys/time.h>

#include <cstdint>
#include <ctime>
#include <mutex>

#include "Clock.h"

namespace quorl {
namespace test {

class FakeClock : public Clock {
 public:
  FakeClock() { setClock(this); }
  ~FakeClock() override { setClock(nullptr); }
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;

  int64_t monotonicMillis() override {
    std::lock_guard<std::mutex> g(mutex_);
    return mono_ms_;
  }
  struct timeval wallTime() override {
    std::lock_guard<std::mutex> g(mutex_);
    return wall_;
  }
  void sleepSeconds(double seconds) override { advance(static_cast<int64_t>(seconds * 1000)); }

  // Sets the wall clock to a UTC date and time.
  void setWallUtc(int year, int month, int day, int hour, int minute, int second, long usec = 0) {
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    std::lock_guard<std::mutex> g(mutex_);
    wall_.tv_sec = timegm(&t);
    wall_.tv_usec = usec;
  }
  // Moves both clocks forward.
  void advance(int64_t ms) {
    std::lock_guard<std::mutex> g(mutex_);
    mono_ms_ += ms;
    int64_t us = static_cast<int64_t>(wall_.tv_usec) + (ms % 1000) * 1000;
    wall_.tv_sec += static_cast<time_t>(ms / 1000 + us / 1000000);
    wall_.tv_usec = static_cast<suseconds_t>(us % 1000000);
  }

 private:
  std::mutex mutex_;
  int64_t mono_ms_ = 1000000;
  struct timeval wall_ = {0, 0};
};

}  // namespace test
}  // namespace quorl

#endif
