// QuorliodTimes: every wait of the I/O gateway daemon, in seconds of the
// system's time. Waits go through quorl::clock() and are scaled by
// QUORL_TIME_SCALE, so tests replace the clock or shorten them all.
#ifndef QUORL_QUORLIOD_TIMES_H
#define QUORL_QUORLIOD_TIMES_H

namespace quorliod_times {

// Limit of reading a client's registration line and of writing one line.
constexpr double IO_LINE_LIMIT = 10.0;
// Longest single wait of a line read or write, so that a replaced clock is
// looked at again soon.
constexpr int IO_POLL_SLICE_MS = 100;
// Connection attempts to the central daemon (a minute apart, in NmMsg).
constexpr int CONNECT_ATTEMPTS = 4;
// Bind retries of the client port and the pause between them.
constexpr int BIND_RETRIES = 10;
constexpr double BIND_RETRY_PAUSE = 30.0;
// The shared refresh window, and the central-daemon thread's step in it.
constexpr double REFRESH_WINDOW = 15.0;
constexpr double REFRESH_WINDOW_STEP = 1.0;
// Period of the port-counter reads.
constexpr double TIMED_OP_PERIOD = 15.0;
// A request to the central daemon unanswered this long is given up.
constexpr double SENT_REQUEST_AGE_LIMIT = 120.0;
// The idle thread's sleep.
constexpr double EIO_IDLE_PERIOD = 5.0;
// How long the listen socket rests after accept() found no descriptor or no
// kernel memory free (EMFILE, ENFILE, ENOBUFS, ENOMEM): the waiting
// connection keeps it readable, so polling it at once again would only spin.
constexpr double ACCEPT_PAUSE = 1.0;
// The main loop's poll time-out while nothing is queued for quorld, in ms
// (not scaled: it only bounds how long an idle loop sleeps).
constexpr int MAIN_POLL_MS = 1000;

}  // namespace quorliod_times

#endif
