// QuorlfspdTimes: every wait and time-out of the service-processor daemon, in
// seconds of the system's time. Waits go through quorl::clock(), so tests
// replace the clock or shorten them all with QUORL_TIME_SCALE; time-outs are
// shortened by the same factor (scaledTimeout).
#ifndef QUORL_QUORLFSPD_TIMES_H
#define QUORL_QUORLFSPD_TIMES_H

#include <cmath>

#include "Settings.h"

namespace quorlfspd_times {

// Connection attempts of each start-up registration (each failed one is
// followed by the connect operation's minute of pause).
constexpr int CONNECT_ATTEMPTS = 4;
// A lost socket is dialled again this long after the loss or the last try;
// the poll loop dials the hardware server once each time, without pauses, so
// that it never stops serving quorld while the hardware server stays away.
constexpr double RECONNECT_PAUSE = 30.0;
// The longest wait for the hardware server's handshake on each dial (the
// loop's re-dial and start-up's attempts): a server whose accept queue is
// full, or a host that drops the attempt, fails the dial after this instead
// of holding the poll loop for the kernel's connect time-out.
constexpr double HWS_CONNECT_WAIT = 5.0;
// The poll loop's pause after every pass, and its wait while no socket is
// open at all.
constexpr double POLL_PASS_PAUSE = 0.1;
// The most whole messages the poll loop moves each way on each socket in one
// pass, while the socket takes (or has) them: with the pause above, the
// hardware server gets at most this many requests a tenth of a second.
constexpr int MESSAGES_PER_PASS = 64;
constexpr double NO_SOCKET_PAUSE = 60.0;
// The request thread's pause after every pass over nm_in_queue.
constexpr double REQUEST_PASS_PAUSE = 1.0;
// The hardware-server thread's pause after each pass, which ends once it has
// handled every reply and notice queued (those that came meanwhile too).
constexpr double REPLY_PASS_PAUSE = 1.0;
// A worker whose queue does not signal yet looks again after this pause.
constexpr double IDLE_QUEUE_PAUSE = 0.05;
// How long a device event holds its CEC before it is handled, so that a
// burst of events of one CEC collapses into one refresh.
constexpr long DEV_ASYNC_HOLD = 30;
// Send time-outs: explores, device events, VPD requests and requests that
// cannot be dispatched; port counters and diagnostics modes.
constexpr long TIMEOUT_4_MINUTES = 240;
constexpr long TIMEOUT_2_MINUTES = 120;
constexpr long TIMEOUT_1_MINUTE = 60;

// A send time-out in whole seconds after the time scale, at least 1 so that
// a scaled time-out never turns into none.
inline long scaledTimeout(long seconds) {
  long v = std::lround(static_cast<double>(seconds) * quorl::settings::timeScale());
  return v < 1 ? 1 : v;
}

}  // namespace quorlfspd_times

#endif
