// QuorltopodTimes: every wait of the topology daemon, in seconds of the
// system's time. Waits go through quorl::clock() (or are scaled by the
// settings' time scale where a timer is armed), so tests replace the clock
// or shorten them all with QUORL_TIME_SCALE.
#ifndef QUORL_QUORLTOPOD_TIMES_H
#define QUORL_QUORLTOPOD_TIMES_H

#include <cmath>

#include "Settings.h"

namespace quorltopod_times {

// Pause after a rename of the database that failed with EBUSY.
constexpr double DB_RENAME_BUSY_PAUSE = 1.0;
// Registration attempts at start-up (each followed by the connect pause of
// the message core) and the pause before registering again after the
// socket became invalid.
constexpr int REGISTER_ATTEMPTS = 4;
constexpr double REREGISTER_PAUSE = 30.0;
// Longest wait of the main loop for the central daemon's socket: the
// explore pass runs at least this often.
constexpr double MAIN_POLL_WAIT = 40.0;
// How long a written request waits for its reply before the sent sweep
// drops it.
constexpr long REPLY_TIMEOUT = 480;
// How long an application's EXPLORE_SW stays parked for the switch's reply.
constexpr long EXPLORE_SW_TIMEOUT = 600;
// How long a forwarded switch administration request (identify, priority,
// name, time, prefix, partition) stays parked for the switch's reply.
constexpr long ADMIN_TIMEOUT = 180;
// A port enable or disable waits this long, plus the per-port time for
// each port it names.
constexpr long PORT_ADMIN_BASE_TIMEOUT = 120;
constexpr long PORT_ADMIN_PER_PORT_TIMEOUT = 60;
// The sent and pending sweeps walk their queues this often.
constexpr double SWEEP_PERIOD = 30.0;
// While device events and explore replies arrive in a burst, TopoDB is
// rewritten once for the burst, but never later than this after the first
// change it does not show yet.
constexpr double TOPODB_BURST_LIMIT = 1.0;
// The outgoing thread looks again after this pause while there is no
// usable socket to the central daemon.
constexpr double NO_LINK_PAUSE = 1.0;

// Longest wait for the switch log snapshot script: the incoming thread
// waits for it, so a hung script is killed then and the entry goes out
// without its snapshot.
constexpr double TSLOG_LIMIT = 300.0;
// How often the wait looks whether the script has ended.
constexpr double TSLOG_POLL = 0.02;

// A timer of `seconds` under the time scale, at least one second: timers
// are armed in whole seconds.
inline long scaledSeconds(long seconds) {
  long v = std::lround(static_cast<double>(seconds) * quorl::settings::timeScale());
  return v < 1 ? 1 : v;
}

}  // namespace quorltopod_times

#endif
