// Quorliod idle thread: traces its start and then only sleeps; it shares
// nothing with the rest of the daemon.
#include <pthread.h>

#include "Clock.h"
#include "Quorliod.h"
#include "QuorliodTimes.h"
#include "QuorliodTrace.h"

void* Quorliod::process_eio_thr(void* /*obj*/) {
  pthread_detach(pthread_self());
  IOD_TRACE("QUORLIOD_EIOD", "Start EIO thread pid=%lu.",
            static_cast<unsigned long>(pthread_self()));
  for (;;) quorl::clock().sleepSeconds(quorliod_times::EIO_IDLE_PERIOD);
}
