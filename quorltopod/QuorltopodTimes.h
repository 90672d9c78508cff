// QuorltopodTimes: every wait of the topology daemon, in seconds of the
// system's time. Waits go through quorl::clock(), so tests replace the clock
// or shorten them all with QUORL_TIME_SCALE.
#ifndef QUORL_QUORLTOPOD_TIMES_H
#define QUORL_QUORLTOPOD_TIMES_H

namespace quorltopod_times {

// Pause after a rename of the database that failed with EBUSY.
constexpr double DB_RENAME_BUSY_PAUSE = 1.0;

}  // namespace quorltopod_times

#endif
