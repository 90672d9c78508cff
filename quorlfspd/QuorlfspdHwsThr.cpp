// Quorlfspd hardware-server thread: takes every message the poll loop read
// from the hardware server off hws_in_queue. The reply handling (matching by
// correlator, the explore chain, notices) is built on this loop. See
// Quorlfspd.h.
#include <pthread.h>

#include "Clock.h"
#include "Quorlfspd.h"
#include "QuorlfspdTimes.h"

#define W_TRACE(...) \
  nm_trace.trace(hws_appl_name, __PRETTY_FUNCTION__, __FILE__, __LINE__, VERSION, __VA_ARGS__)

void* Quorlfspd::processHwsThr(void* daemon) {
  W_TRACE("Run forever on new thread pid = %lu.", static_cast<unsigned long>(pthread_self()));
  while (!stop_workers) {
    // The untraced wait reports nothing: the count is asked afterwards.
    hws_in_queue.waitQueue(trace, hws_appl_name);
    if (stop_workers) break;
    int n = hws_in_queue.sizeQueue(trace, hws_appl_name);
    if (n <= 0) {
      // Not signalling yet (start-up), or nothing queued.
      quorl::clock().sleepSeconds(quorlfspd_times::IDLE_QUEUE_PAUSE);
      continue;
    }
    if (!processHwsPass()) return daemon;
  }
  return daemon;
}

bool Quorlfspd::processHwsPass() {
  HwsMsg msg;
  int rc = hws_in_queue.getQueue(msg, 0, trace, hws_appl_name);
  if (rc < 0) {
    W_TRACE("Fatal error hws_in_queue.getQueue(). rc = %d. Exiting.", rc);
    return false;
  }
  if (rc != 0) return true;
  W_TRACE("Got hws msg: major = %#x, minor = %#x, vport = %#010x, seq = %#010x, dev = %d.",
          static_cast<unsigned>(msg.getMajor()), static_cast<unsigned>(msg.getMinor()),
          msg.getVport(), static_cast<unsigned>(msg.getCorrelatorSeq()), msg.getCorrelatorDevId());
  rc = hws_in_queue.rmQueue(msg, trace, hws_appl_name);
  if (rc < 0) {
    W_TRACE("hws_in_queue.rmQueue() failed. rc = %d. Exiting.", rc);
    return false;
  }
  return true;
}
