// Quorlsmd outgoing thread: the only writer of queued messages to the
// central daemon. Each message is sent once and removed. A send that fails
// or stops part-way leaves the stream unusable, so it ends the process: the
// central daemon then sees the link drop, as it would for any lost daemon.
// A message that sendMsg refuses before it writes a byte (a payload above
// the frame limit) never went out and leaves the stream as it was: it is
// traced and dropped, and the link stays.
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
    switch (outNmPass(count)) {
      case OutNmPass::Done:
        break;
      case OutNmPass::QueueFailed:
        return obj;
      case OutNmPass::LinkLost: {
        int fd = quorld_fd.exchange(-1);
        if (fd != -1) close(fd);
        _exit(0);
      }
    }
  }
}

// The pass's lines are the thread's own and name it, as they always have.
Quorlsmd::OutNmPass Quorlsmd::outNmPass(int count) {
  int pos = 0;
  while (count > 0 && pos < count) {
    NmMsg msg(out_nm_appl_name, &nm_trace);
    int rc = out_nm_queue.getQueue(msg, pos, nm_trace, out_nm_appl_name);
    if (rc < 0) {
      SMD_TRACE_AS("process_out_nm_queue_thr", out_nm_appl_name,
                   "imsg=%d. Fatal error getQueue rc=%d", pos, rc);
      return OutNmPass::QueueFailed;
    }
    if (rc > 0) break;
    if (msg.getPayloadBytes() > NmMsg::MAX_PAYLOAD_BYTES) {
      // sendMsg refuses it before its first byte: it can never go out, and
      // the stream is untouched, so the link stays (only a frame that went
      // out in part leaves it unusable). The requester's time-out answers a
      // request whose answer is dropped so.
      SMD_TRACE_AS("process_out_nm_queue_thr", out_nm_appl_name,
                   "drop cmd=%u scmd=%u seq=%#x to dev=%d: payload of %d bytes is above the frame "
                   "limit of %d bytes. nothing written, link kept.",
                   static_cast<unsigned>(msg.getCommand()),
                   static_cast<unsigned>(msg.getSubCommand()),
                   static_cast<unsigned>(msg.getSequence()), msg.getDestination(),
                   msg.getPayloadBytes(), NmMsg::MAX_PAYLOAD_BYTES);
    } else {
      SMD_TRACE_AS("process_out_nm_queue_thr", out_nm_appl_name,
                   "Quorlsmd::process_out_nm_queue_thr: send cmd=%u, scmd=%u to dev=%d source=%d.",
                   static_cast<unsigned>(msg.getCommand()),
                   static_cast<unsigned>(msg.getSubCommand()), msg.getDestination(),
                   msg.getSourceId());
      rc = msg.sendMsg(quorld_fd);
      if (rc != 0) {
        SMD_TRACE_AS("process_out_nm_queue_thr", out_nm_appl_name,
                     "send to quorld failed rc=%d: connection lost. Exit.", rc);
        return OutNmPass::LinkLost;
      }
      SMD_TRACE_AS("process_out_nm_queue_thr", out_nm_appl_name, "dev reply sent.");
    }
    if (out_nm_queue.rmQueue(msg, nm_trace, out_nm_appl_name) == 0) {
      SMD_TRACE_AS("process_out_nm_queue_thr", out_nm_appl_name, "request remove from out-queue");
      --count;
    } else {
      ++pos;
    }
  }
  return OutNmPass::Done;
}
