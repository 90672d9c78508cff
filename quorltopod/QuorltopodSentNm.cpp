// QuorltopodSentNm: the sent sweep. Notices and replies leave the sent
// queue at once; requests stay until their reply or their reply time-out.
// A timed-out explore counts as answered, and a timed-out EXPLORE marks its
// device for a new full explore.
#include <pthread.h>

#include "Clock.h"
#include "MutexLock.h"
#include "Quorltopod.h"
#include "QuorltopodTimes.h"
#include "QuorltopodTrace.h"

void* Quorltopod::processSentNmThr(void* obj) {
  pthread_detach(pthread_self());
  TOPO_TRACE(sent_nm_appl_name, "run forever new thread pid=%lu.",
             static_cast<unsigned long>(pthread_self()));
  for (;;) {
    // Blocks only on an empty queue; otherwise the walks come every sweep
    // period, so a time-out is found on time.
    if (sent_nm_queue.sizeQueue(nm_trace, sent_nm_appl_name) == 0 &&
        sent_nm_queue.waitQueue(nm_trace, sent_nm_appl_name) < 0) {
      TOPO_TRACE(sent_nm_appl_name, "Fatal error on waitQueue - unlock sent_nm_queue -> exit.");
      return obj;
    }
    if (!sentNmPass()) return obj;
    quorl::clock().sleepSeconds(quorltopod_times::SWEEP_PERIOD);
  }
}

bool Quorltopod::sentNmPass() {
  int n = sent_nm_queue.sizeQueue(nm_trace, sent_nm_appl_name);
  int i = 0;
  while (i < n) {
    NmMsg msg(sent_nm_appl_name, &nm_trace);
    int rc = sent_nm_queue.getQueue(msg, i, nm_trace, sent_nm_appl_name);
    if (rc < 0) {
      TOPO_TRACE(sent_nm_appl_name, "Fatal error on getQueue - unlock sent_nm_queue -> exit.");
      return false;
    }
    if (rc > 0) break;
    time_t delta = 0;
    bool timed = msg.getMsgSentDelta(delta);
    TOPO_TRACE(sent_nm_appl_name, "SENT Check timeout: test_timed=%d delta=%d", timed ? 1 : 0,
               static_cast<int>(delta));
    const eNmMsgCommand cmd = msg.getCommand();
    bool remove = false;
    if (cmd == NM_ASYNC || cmd == NM_REPLY || cmd == DEV_REPLY) {
      TOPO_TRACE(sent_nm_appl_name,
                 "Remove immediately device id=%d command=%u sub-command=%u seq=%#x nm-socket=%d",
                 msg.getDestination(), static_cast<unsigned>(cmd),
                 static_cast<unsigned>(msg.getSubCommand()),
                 static_cast<unsigned>(msg.getSequence()), quorld_fd.load());
      remove = true;
    } else if (msg.isMsgTimeout()) {
      TOPO_TRACE(sent_nm_appl_name,
                 "SENT timed out on device id=%d command=%u sub-command=%u seq=%#x nm-socket=%d",
                 msg.getDestination(), static_cast<unsigned>(cmd),
                 static_cast<unsigned>(msg.getSubCommand()),
                 static_cast<unsigned>(msg.getSequence()), quorld_fd.load());
      const eNmMsgSubCommand scmd = msg.getSubCommand();
      if (scmd == EXPLORE || scmd == EXPLORE_MASTER || scmd == EXPLORE_MASTER_PORT) {
        // The copy is taken first, and the explore is counted only when
        // the take succeeds: a reply whose arm took the copy meanwhile is
        // counted by its merge, so counting it here as well would leave the
        // device short of an explore it still has out.
        NmMsg copy(sent_nm_appl_name, &nm_trace);
        const int dev = msg.getDestination();
        if (sent_nm_queue.takeQueueBySeqAndCommand(
                copy, msg.getSequence(), cmd, nm_trace, sent_nm_appl_name,
                [dev](const NmMsg& m) { return m.getDestination() == dev; })) {
          quorl::MutexLock lock(&devs_map_mutex);
          auto dev = dev_list.find(msg.getDestination());
          if (dev == dev_list.end()) {
            TOPO_TRACE(sent_nm_appl_name,
                       "Explore msg timed out. device %d not found - no Re-explore.",
                       msg.getDestination());
          } else {
            // No reply will come: the explore counts as answered.
            dev->second.decrementPending();
            if (scmd == EXPLORE) {
              TOPO_TRACE(sent_nm_appl_name, "Explore msg timed out. Re-explore device %d (now)",
                         msg.getDestination());
              dev->second.setAsyncExplore(ASYNC_EXP_FULL);
            }
          }
        }
        // Gone from position i, taken here or by its reply.
        TOPO_TRACE(sent_nm_appl_name, "Request remove from sent-queue.");
        --n;
        continue;
      }
      remove = true;
    } else {
      TOPO_TRACE(sent_nm_appl_name,
                 "No timeout device id=%d command=%u sub-command=%u seq=%#x nm-socket=%d",
                 msg.getDestination(), static_cast<unsigned>(cmd),
                 static_cast<unsigned>(msg.getSubCommand()),
                 static_cast<unsigned>(msg.getSequence()), quorld_fd.load());
    }
    if (remove) {
      rc = sent_nm_queue.rmQueue(msg, nm_trace, sent_nm_appl_name);
      if (rc < 0) {
        TOPO_TRACE(sent_nm_appl_name, "fatal error on rmQueue - unlock sent_nm_queue -> exit.");
        return false;
      }
      if (rc == 0) {
        TOPO_TRACE(sent_nm_appl_name, "Request remove from sent-queue.");
        --n;
        continue;
      }
    }
    ++i;
  }
  return true;
}
