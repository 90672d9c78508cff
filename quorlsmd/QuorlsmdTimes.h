// QuorlsmdTimes: every long wait of the switch daemon, in seconds of the
// system's time. Waits go through quorl::clock(), so tests replace the clock
// or shorten them all with QUORL_TIME_SCALE.
#ifndef QUORL_QUORLSMD_TIMES_H
#define QUORL_QUORLSMD_TIMES_H

namespace quorlsmd_times {

// Pause before the next connect to the central daemon after a failed one.
constexpr double CONNECT_RETRY_PAUSE = 30.0;
// Connection attempts per connect (each followed by a minute's pause).
constexpr int CONNECT_ATTEMPTS = 4;
// Watchdog period once a switch has been seen, and while none has.
constexpr double WATCHDOG_PERIOD = 120.0;
constexpr double WATCHDOG_IDLE_PERIOD = 15.0;
// How long a switch stays down before it is reported removed.
constexpr long SWITCH_REMOVED_AFTER = 86400;
// Trap listener: checks for switches this often, then waits a little more
// before it opens the listening session.
constexpr double TRAP_DEVICE_CHECK_PERIOD = 15.0;
constexpr double TRAP_LISTEN_DELAY = 5.0;
// A worker whose queue does not signal yet looks again after this pause.
constexpr double IDLE_QUEUE_PAUSE = 0.05;

// The two bounds below are real seconds, never scaled: they keep the
// daemon's end short whatever QUORL_TIME_SCALE says.
// How long, in all, the daemon's end waits for the watchdog and the trap
// listener to return. One still inside an exchange with a switch (a poll of
// a switch that does not answer lasts four SNMP time-outs, 40 s) is not
// waited for: the process ends around it.
constexpr double WATCHER_JOIN_BOUND = 1.5;
// A trap listener that has no wake pipe (it could not be made) looks for
// its stop this often, so that it too returns within that bound.
constexpr double TRAP_STOP_CHECK_PERIOD = 0.25;

}  // namespace quorlsmd_times

#endif
