// Clock: the seam through which all logic that waits or measures time gets
// its clock and its sleeper, so that unit tests can replace both.
//
// Durations (time-outs, down times, up times) are measured on the monotonic
// clock, so a step of the wall clock fires no timer. Wall-clock time is what
// is traced and carried in payloads. sleepSeconds() applies the time scale of
// the settings; the values returned by the clocks are never scaled.
#ifndef QUORL_CLOCK_H
#define QUORL_CLOCK_H

#include <sys/time.h>

#include <cstdint>
#include <ctime>

namespace quorl {

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic time in milliseconds since an arbitrary start.
  virtual int64_t monotonicMillis() = 0;
  // Wall-clock time.
  virtual struct timeval wallTime() = 0;
  time_t wallSeconds() { return wallTime().tv_sec; }
  // Waits `seconds` of the system's time, scaled by QUORL_TIME_SCALE.
  virtual void sleepSeconds(double seconds) = 0;
};

// The process's clock: the real one unless a test installed another.
Clock& clock();

// Installs `replacement` as the process's clock (nullptr restores the real
// one). The caller keeps ownership and keeps it alive while installed.
void setClock(Clock* replacement);

// The real clock, for tests that wrap it.
Clock& realClock();

}  // namespace quorl

#endif
