// QuorltopodInNm: the incoming-message thread, the only consumer of
// in_nm_queue, and the dispatch of every message by its command. All
// handlers run on this thread, one message at a time; they hold
// devs_map_mutex only for their look-ups of dev_list, never across a queue
// operation or a database write.
//
// Requests without an arm are answered at once with CMD_NOT_SUPPORTED, so
// no application waits for an answer that cannot come; explore replies,
// device events and notices are traced and dropped until their handlers
// are built.
#include <pthread.h>

#include "ByteCodec.h"
#include "MutexLock.h"
#include "QuorldRc.h"
#include "Quorltopod.h"

#define I_TRACE(...) \
  nm_trace.trace(in_nm_appl_name, __PRETTY_FUNCTION__, __FILE__, __LINE__, VERSION, __VA_ARGS__)

namespace {
void dumpPayload(NmTrace& tr, const std::string& appl, const NmMsg& m, const char* func,
                 const char* text) {
  tr.dumpBytes(appl, func, __FILE__, __LINE__, Quorltopod::VERSION, "", m.getPayloadPtr(),
               m.getPayloadBytes(), "%s", text);
}
bool isExploreSubCommand(eNmMsgSubCommand s) {
  return s == EXPLORE || s == EXPLORE_MASTER_PORT || s == EXPLORE_MASTER;
}
}  // namespace

void* Quorltopod::processInNmThr(void* obj) {
  pthread_detach(pthread_self());
  I_TRACE("run forever new thread pid=%lu.", static_cast<unsigned long>(pthread_self()));
  for (;;) {
    if (in_nm_queue.waitQueue(nm_trace, in_nm_appl_name) < 0) {
      I_TRACE("waitQueue fatal error. exit.");
      return obj;
    }
    if (!inNmPass()) return obj;
  }
}

bool Quorltopod::inNmPass() {
  int num_reqs = in_nm_queue.sizeQueue(nm_trace, in_nm_appl_name);
  int imsg = 0;
  while (num_reqs >= 1 && imsg < num_reqs) {
    bool is_removed = false;
    NmMsg nm_req(in_nm_appl_name, &nm_trace);
    int rc = in_nm_queue.getQueue(nm_req, imsg, nm_trace, in_nm_appl_name);
    if (rc < 0) {
      I_TRACE("imsg=%d. Fatal error getQueue rc=%d", imsg, rc);
      return false;
    }
    if (rc > 0) break;
    I_TRACE("got cmd=%d sub-cmd=%d from dev-id=%d msg sequence=%d.", nm_req.getCommand(),
            nm_req.getSubCommand(), nm_req.getDestination(), nm_req.getSequence());
    switch (nm_req.getCommand()) {
      case APPL_QUERY:
        I_TRACE("got processApplQuery from client-id=%d", nm_req.getSourceId());
        rc = processApplQuery(nm_req, is_removed);
        I_TRACE("processApplQuery rc=%d", rc);
        break;
      case NM_REPLY:
        I_TRACE("got processNmReply dev-id=%d", nm_req.getDestination());
        rc = processNmReply(nm_req, is_removed);
        I_TRACE("processNmReply rc=%d", rc);
        break;
      case COM_REPLY:
        I_TRACE("got processComReply dev-id=%d", nm_req.getDestination());
        rc = processComReply(nm_req, is_removed);
        I_TRACE("processComReply rc=%d", rc);
        break;
      case DEV_REPLY:
        I_TRACE("got processDevReply dev-id=%d", nm_req.getDestination());
        rc = processDevReply(nm_req, is_removed);
        I_TRACE("processDevReply rc=%d", rc);
        break;
      case NM_ASYNC:
        I_TRACE("got processNmAsync from client-id=%d", nm_req.getSourceId());
        rc = processNmAsync(nm_req, is_removed);
        I_TRACE("processNmAsync rc=%d", rc);
        break;
      case DEV_ASYNC:
        I_TRACE("got processDevAsync dev-id=%d", nm_req.getSourceId());
        rc = processDevAsync(nm_req, is_removed);
        I_TRACE("processDevAsync rc=%d", rc);
        break;
      default:
        I_TRACE("got unsupported sub-command=%d. Drop it.", nm_req.getSubCommand());
        if (in_nm_queue.rmQueue(nm_req, nm_trace, in_nm_appl_name) < 0) {
          I_TRACE("Failed unlock in-nm-queue. exit.");
        }
        is_removed = true;
        break;
    }
    if (is_removed) {
      --num_reqs;
    } else {
      ++imsg;
    }
  }
  return true;
}

int Quorltopod::processApplQuery(NmMsg& nm_req, bool& is_removed) {
  I_TRACE("sub-cmd=%d dev-id=%d seq=%d", nm_req.getSubCommand(), nm_req.getDestination(),
          nm_req.getSequence());
  // No request has an arm yet: each is answered at once that it is not
  // supported, nothing is parked.
  dumpPayload(nm_trace, in_nm_appl_name, nm_req, __PRETTY_FUNCTION__,
              "default: Unsupported sub-cmd. answer CMD_NOT_SUPPORTED.");
  NmMsg answer = nm_req;
  answer.msgDevReply(notSupportedPayload(nm_req));
  int rc = out_nm_queue.addQueue(answer, nm_trace, in_nm_appl_name);
  if (rc != 0) I_TRACE("default: Failed to queue the answer. rc=%d", rc);
  int rm = in_nm_queue.rmQueue(nm_req, nm_trace, in_nm_appl_name);
  if (rm < 0) I_TRACE("default: Failed unlock in_nm_queue. rc=%d", rm);
  is_removed = true;
  return rm != 0 ? rm : rc;
}

int Quorltopod::processDevReply(NmMsg& nm_req, bool& is_removed) {
  const eNmMsgSubCommand scmd = nm_req.getSubCommand();
  if (isExploreSubCommand(scmd) || scmd == EXPLORE_SW) {
    // The merge of explore replies is not built here: the reply is traced
    // and its request leaves the sent queue, so no time-out re-explores a
    // device that did answer.
    dumpPayload(nm_trace, in_nm_appl_name, nm_req, __PRETTY_FUNCTION__,
                "explore reply: not merged. drop.");
    NmMsg copy(in_nm_appl_name, &nm_trace);
    sent_nm_queue.takeQueueBySeqAndCommand(copy, nm_req.getSequence(), APPL_QUERY, nm_trace,
                                           in_nm_appl_name);
    int rc = in_nm_queue.rmQueue(nm_req, nm_trace, in_nm_appl_name);
    is_removed = true;
    return rc < 0 ? -1 : 0;
  }
  I_TRACE("default: unexpected reply sub-cmd=%d -> drop it.", scmd);
  int rc = in_nm_queue.rmQueue(nm_req, nm_trace, in_nm_appl_name);
  is_removed = true;
  if (rc < 0) {
    I_TRACE("default: Failed unlock in_nm_queue. rc=%d", rc);
    return -1;
  }
  // A parked request of this sequence gets its payload and -16.
  NmMsg parked(in_nm_appl_name, &nm_trace);
  if (!pending_nm_queue.findQueueBySeq(parked, nm_req.getSequence(), nm_trace, in_nm_appl_name)) {
    NmMsg copy(in_nm_appl_name, &nm_trace);
    sent_nm_queue.takeQueueBySeqAndCommand(copy, nm_req.getSequence(), APPL_QUERY, nm_trace,
                                           in_nm_appl_name);
    return 0;
  }
  return answerParkedRequest(nm_req, notSupportedPayload(parked), "default") < 0 ? -1 : 0;
}

int Quorltopod::processNmReply(NmMsg& nm_req, bool& is_removed) {
  I_TRACE("quorld failed on command=%d sub-cmd=%d seq=%d. Drop it.", nm_req.getCommand(),
          nm_req.getSubCommand(), nm_req.getSequence());
  dumpPayload(nm_trace, in_nm_appl_name, nm_req, __PRETTY_FUNCTION__, "");
  nm_req.dumpPacket("processNmReply");
  if (nm_req.getPayloadBytes() >= 4) {
    int32_t frc = 0;
    quorl::ByteReader(nm_req.getPayloadPtr(), 4).i32(frc);
    I_TRACE("quorld failed-rc=%d.", frc);
  }
  if (isExploreSubCommand(nm_req.getSubCommand())) {
    I_TRACE("explore failed to device=%d, scmd=%d.", nm_req.getDestination(),
            nm_req.getSubCommand());
    quorl::MutexLock lock(&devs_map_mutex);
    auto dev = dev_list.find(nm_req.getDestination());
    if (dev != dev_list.end()) {
      I_TRACE("explore mark device=%d down.", nm_req.getDestination());
      dev->second.needsReExplore();
    }
  }
  I_TRACE("remove Query from in-nm-queue and sent-nm-queue. rc=%d.", 0);
  int rc = in_nm_queue.rmQueue(nm_req, nm_trace, in_nm_appl_name);
  is_removed = true;
  if (rc < 0) I_TRACE("Failed unlock in-nm-queue. rc=%d.", rc);
  // The copy only: a parked request waits for its time-out answer.
  NmMsg copy(in_nm_appl_name, &nm_trace);
  sent_nm_queue.takeQueueBySeqAndCommand(copy, nm_req.getSequence(), APPL_QUERY, nm_trace,
                                         in_nm_appl_name);
  return rc;
}

int Quorltopod::processComReply(NmMsg& nm_req, bool& is_removed) {
  I_TRACE("quorl-protocol failed on command=%d sub-cmd=%d seq=%d. Drop it.", nm_req.getCommand(),
          nm_req.getSubCommand(), nm_req.getSequence());
  dumpPayload(nm_trace, in_nm_appl_name, nm_req, __PRETTY_FUNCTION__, "");
  nm_req.dumpPacket("processComReply");
  if (nm_req.getPayloadBytes() >= 4) {
    int32_t frc = 0;
    quorl::ByteReader(nm_req.getPayloadPtr(), 4).i32(frc);
    I_TRACE("quorl-protocol failed-rc=%d.", frc);
  }
  if (isExploreSubCommand(nm_req.getSubCommand())) {
    I_TRACE("explore failed to device=%d, scmd=%d.", nm_req.getDestination(),
            nm_req.getSubCommand());
    quorl::MutexLock lock(&devs_map_mutex);
    auto dev = dev_list.find(nm_req.getDestination());
    if (dev != dev_list.end()) {
      I_TRACE("explore mark device=%d down.", nm_req.getDestination());
      dev->second.needsReExplore();
    }
  }
  int rc = in_nm_queue.rmQueue(nm_req, nm_trace, in_nm_appl_name);
  is_removed = true;
  if (rc < 0) I_TRACE("Failed unlock in-nm-queue. rc=%d.", rc);
  // The parked request is discarded without an answer, with its copy.
  NmMsg msg(in_nm_appl_name, &nm_trace);
  pending_nm_queue.takeQueueBySeqAndCommand(msg, nm_req.getSequence(), APPL_QUERY, nm_trace,
                                            in_nm_appl_name);
  sent_nm_queue.takeQueueBySeqAndCommand(msg, nm_req.getSequence(), APPL_QUERY, nm_trace,
                                         in_nm_appl_name);
  return rc;
}

int Quorltopod::processNmAsync(NmMsg& nm_req, bool& is_removed) {
  dumpPayload(nm_trace, in_nm_appl_name, nm_req, __PRETTY_FUNCTION__, "notice not handled. drop.");
  int rc = in_nm_queue.rmQueue(nm_req, nm_trace, in_nm_appl_name);
  is_removed = true;
  return rc;
}

int Quorltopod::processDevAsync(NmMsg& nm_req, bool& is_removed) {
  dumpPayload(nm_trace, in_nm_appl_name, nm_req, __PRETTY_FUNCTION__,
              "device event not handled. drop.");
  int rc = in_nm_queue.rmQueue(nm_req, nm_trace, in_nm_appl_name);
  is_removed = true;
  return rc;
}
