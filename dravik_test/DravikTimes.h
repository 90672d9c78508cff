// DravikTimes: the waits of the test shell's client object.
#ifndef DRAVIK_TIMES_H
#define DRAVIK_TIMES_H

namespace dravik_times {

// How long a request whose write the socket took only in part may wait for
// the socket to take the rest before the connection counts as lost, in
// seconds of the system's time (scaled by QUORL_TIME_SCALE).
constexpr double WRITE_COMPLETE_WAIT = 5.0;

}  // namespace dravik_times

#endif
