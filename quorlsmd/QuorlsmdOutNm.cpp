// Quorlsmd outgoing thread: the only writer of queued messages to the
// central daemon. Each message is sent once and removed. A send that fails
// or stops part-way leaves the stream unusable, so it ends the process: the
// central daemon then sees the link drop, as it would for any lost daemon.
#include <pthread.h>
#include <unistd.h>

#include "Clock.h"
#include "Quorlsmd.h"
#include "QuorlsmdTimes.h"
#include "QuorlsmdTrace.h"

void* c_process_out_nm_queue_thr(void* obj) {
  return static_cast<Quorlsmd*>(obj)->process_out_nm_queue_thr(obj);
}

void* Quorlsmd::process_out_nm_queue_thr(void* obj) {
  pthread_detach(pthread_self());
  SMD_TRACE(out_nm_appl_name, "Quorlsmd::process_out_nm_queue_thr: run forever new thread pid=%lu.",
            static_cast<unsigned long>(pthread_self()));
  for (;;) {
    int count = out_nm_queue.waitQueue(nm_trace, out_nm_appl_name);
    if (count < 0) {
      SMD_TRACE(out_nm_appl_name, "waitQueue fatal error. exit.");
      return obj;
    }
    if (count == 0 || quorld_fd == -1) {
      // Not signalling yet, or not connected yet: look again shortly.
      quorl::clock().sleepSeconds(quorlsmd_times::IDLE_QUEUE_PAUSE);
      continue;
    }
    int pos = 0;
    while (count > 0 && pos < count) {
      NmMsg msg(out_nm_appl_name, &nm_trace);
      int rc = out_nm_queue.getQueue(msg, pos, nm_trace, out_nm_appl_name);
      if (rc < 0) {
        SMD_TRACE(out_nm_appl_name, "imsg=%d. Fatal error getQueue rc=%d", pos, rc);
        return obj;
      }
      if (rc > 0) break;
      SMD_TRACE(out_nm_appl_name,
                "Quorlsmd::process_out_nm_queue_thr: send cmd=%u, scmd=%u to dev=%d source=%d.",
                static_cast<unsigned>(msg.getCommand()), static_cast<unsigned>(msg.getSubCommand()),
                msg.getDestination(), msg.getSourceId());
      rc = msg.sendMsg(quorld_fd);
      if (rc != 0) {
        SMD_TRACE(out_nm_appl_name, "send to quorld failed rc=%d: connection lost. Exit.", rc);
        int fd = quorld_fd.exchange(-1);
        if (fd != -1) close(fd);
        _exit(0);
      }
      SMD_TRACE(out_nm_appl_name, "dev reply sent.");
      if (out_nm_queue.rmQueue(msg, nm_trace, out_nm_appl_name) == 0) {
        SMD_TRACE(out_nm_appl_name, "request remove from out-queue");
        --count;
      } else {
        ++pos;
      }
    }
  }
}
