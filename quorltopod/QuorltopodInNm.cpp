// QuorltopodInNm: the incoming-message thread, the only consumer of
// in_nm_queue, and the dispatch of every message by its command. All
// handlers run on this thread, one message at a time; they hold
// devs_map_mutex only for their look-ups of dev_list, never across a queue
// operation or a database write.
//
// Explore replies are merged into the topology, after which TopoDB is
// rewritten and a refresh notice queued. Requests without an arm are
// answered at once with CMD_NOT_SUPPORTED, so no application waits for an
// answer that cannot come.
#include <pthread.h>

#include "ByteCodec.h"
#include "MutexLock.h"
#include "QuorldRc.h"
#include "Quorltopod.h"
#include "QuorltopodTimes.h"
#include "QuorltopodTrace.h"

namespace {
// `text` as an entry, then the payload of `m` dumped, both from the caller's
// place `site`, so that they name the caller.
void dumpPayload(NmTrace& tr, const NmTrace::Site& site, const std::string& appl, const NmMsg& m,
                 int line, const char* text) {
  tr.dumpBytes(site, appl, line, Quorltopod::VERSION, "", m.getPayloadPtr(), m.getPayloadBytes(),
               text);
}
bool isExploreSubCommand(eNmMsgSubCommand s) {
  return s == EXPLORE || s == EXPLORE_MASTER_PORT || s == EXPLORE_MASTER;
}
// The messages a burst is made of: device events and the replies of the
// daemon's own explores. Nothing waits on them, so their TopoDB rewrites can
// wait for the burst's end; anything else may answer an application, which
// then reads TopoDB, so it finds TopoDB rewritten first.
bool joinsBurst(const NmMsg& m) {
  if (m.getCommand() == DEV_ASYNC) return true;
  return m.getCommand() == DEV_REPLY && isExploreSubCommand(m.getSubCommand());
}
}  // namespace

void Quorltopod::exploreFailed(int dev_id, eNmMsgSubCommand scmd, bool counts) {
  quorl::MutexLock lock(&devs_map_mutex);
  auto dev = dev_list.find(dev_id);
  if (dev == dev_list.end()) return;
  TOPO_TRACE(in_nm_appl_name, "explore mark device=%d down.", dev_id);
  dev->second.needsReExplore();
  // Answered, if by a failure: the count of explores awaiting a reply goes
  // down as a merge takes it down, or the device stays exploring for good.
  // Only by the one that took the explore's copy: the sent sweep has
  // counted one it timed out. An EXPLORE_SW was never counted.
  if (counts && isExploreSubCommand(scmd)) dev->second.decrementPending();
}

void* Quorltopod::processInNmThr(void* obj) {
  pthread_detach(pthread_self());
  TOPO_TRACE(in_nm_appl_name, "run forever new thread pid=%lu.",
             static_cast<unsigned long>(pthread_self()));
  for (;;) {
    if (in_nm_queue.waitQueue(nm_trace, in_nm_appl_name) < 0) {
      TOPO_TRACE(in_nm_appl_name, "waitQueue fatal error. exit.");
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
      TOPO_TRACE(in_nm_appl_name, "imsg=%d. Fatal error getQueue rc=%d", imsg, rc);
      return false;
    }
    if (rc > 0) break;
    // A burst member may change nothing and so never look at the bound
    // itself: the bound holds for the burst as a whole.
    flushTopoDbWhenDue();
    // While the next message joins the burst too, this one's rewrite is owed;
    // else the burst's rewrite is paid before the next message is handled.
    NmMsg next(in_nm_appl_name, &nm_trace);
    topodb_burst = joinsBurst(nm_req) && imsg + 1 < num_reqs &&
                   in_nm_queue.getQueue(next, imsg + 1, nm_trace, in_nm_appl_name) == 0 &&
                   joinsBurst(next);
    TOPO_TRACE(in_nm_appl_name, "got cmd=%d sub-cmd=%d from dev-id=%d msg sequence=%d.",
               nm_req.getCommand(), nm_req.getSubCommand(), nm_req.getDestination(),
               nm_req.getSequence());
    switch (nm_req.getCommand()) {
      case APPL_QUERY:
        TOPO_TRACE(in_nm_appl_name, "got processApplQuery from client-id=%d", nm_req.getSourceId());
        rc = processApplQuery(nm_req, is_removed);
        TOPO_TRACE(in_nm_appl_name, "processApplQuery rc=%d", rc);
        break;
      case NM_REPLY:
        TOPO_TRACE(in_nm_appl_name, "got processNmReply dev-id=%d", nm_req.getDestination());
        rc = processNmReply(nm_req, is_removed);
        TOPO_TRACE(in_nm_appl_name, "processNmReply rc=%d", rc);
        break;
      case COM_REPLY:
        TOPO_TRACE(in_nm_appl_name, "got processComReply dev-id=%d", nm_req.getDestination());
        rc = processComReply(nm_req, is_removed);
        TOPO_TRACE(in_nm_appl_name, "processComReply rc=%d", rc);
        break;
      case DEV_REPLY:
        TOPO_TRACE(in_nm_appl_name, "got processDevReply dev-id=%d", nm_req.getDestination());
        rc = processDevReply(nm_req, is_removed);
        TOPO_TRACE(in_nm_appl_name, "processDevReply rc=%d", rc);
        break;
      case NM_ASYNC:
        TOPO_TRACE(in_nm_appl_name, "got processNmAsync from client-id=%d", nm_req.getSourceId());
        rc = processNmAsync(nm_req, is_removed);
        TOPO_TRACE(in_nm_appl_name, "processNmAsync rc=%d", rc);
        break;
      case DEV_ASYNC:
        TOPO_TRACE(in_nm_appl_name, "got processDevAsync dev-id=%d", nm_req.getSourceId());
        rc = processDevAsync(nm_req, is_removed);
        TOPO_TRACE(in_nm_appl_name, "processDevAsync rc=%d", rc);
        break;
      default:
        TOPO_TRACE(in_nm_appl_name, "got unsupported sub-command=%d. Drop it.",
                   nm_req.getSubCommand());
        if (in_nm_queue.rmQueue(nm_req, nm_trace, in_nm_appl_name) < 0) {
          TOPO_TRACE(in_nm_appl_name, "Failed unlock in-nm-queue. exit.");
        }
        is_removed = true;
        break;
    }
    if (!topodb_burst) flushTopoDb();
    if (is_removed) {
      --num_reqs;
    } else {
      ++imsg;
    }
  }
  topodb_burst = false;
  flushTopoDb();
  return true;
}

int Quorltopod::processApplQuery(NmMsg& nm_req, bool& is_removed) {
  TOPO_TRACE(in_nm_appl_name, "sub-cmd=%d dev-id=%d seq=%d", nm_req.getSubCommand(),
             nm_req.getDestination(), nm_req.getSequence());
  switch (nm_req.getSubCommand()) {
    case EXPLORE_SW:
      return processExploreSw(nm_req, is_removed);
    case GET_DEVICE_ID:
      return processGetDeviceId(nm_req, is_removed);
    case SET_LOOPBACK_MODE:
      return processSetLoopbackMode(nm_req, is_removed);
    case CHECK_LOOPBACK_ADAPTER:
      return processCheckLoopbackAdapter(nm_req, is_removed);
    case REPORT_DEVICE_ERROR:
      return processReportDeviceError(nm_req, is_removed);
    case IO_IDENTIFY:
    case IO_CHANGE_SM_PRIORTY:
    case IO_NAME_SW:
    case IO_SYNC_TIME:
    case IO_SET_PREFIX_LMC:
    case IO_READ_SW_TIME:
      return processAdminForward(nm_req, is_removed);
    case IO_ADMIN:
      return processPortAdmin(nm_req, is_removed);
    case IO_SW_PARTITION:
      return processPartition(nm_req, is_removed);
    default:
      break;
  }
  // The other requests have no arm yet: each is answered at once that it is not
  // supported, nothing is parked.
  static const NmTrace::Site dump_site(__PRETTY_FUNCTION__, __FILE__);
  dumpPayload(nm_trace, dump_site, in_nm_appl_name, nm_req, __LINE__,
              "default: Unsupported sub-cmd. answer CMD_NOT_SUPPORTED.");
  NmMsg answer = nm_req;
  answer.msgDevReply(notSupportedPayload(nm_req));
  int rc = out_nm_queue.addQueue(answer, nm_trace, in_nm_appl_name);
  if (rc != 0) TOPO_TRACE(in_nm_appl_name, "default: Failed to queue the answer. rc=%d", rc);
  int rm = in_nm_queue.rmQueue(nm_req, nm_trace, in_nm_appl_name);
  if (rm < 0) TOPO_TRACE(in_nm_appl_name, "default: Failed unlock in_nm_queue. rc=%d", rm);
  is_removed = true;
  return rm != 0 ? rm : rc;
}

int Quorltopod::processDevReply(NmMsg& nm_req, bool& is_removed) {
  const eNmMsgSubCommand scmd = nm_req.getSubCommand();
  if (isExploreSubCommand(scmd) || scmd == EXPLORE_SW)
    return processExploreReply(nm_req, is_removed);
  switch (scmd) {
    case IO_IDENTIFY:
    case IO_CHANGE_SM_PRIORTY:
    case IO_NAME_SW:
    case IO_SYNC_TIME:
    case IO_READ_SW_TIME:
    case IO_SET_PREFIX_LMC:
    case IO_SET_PORT_WIDTH:
    case IO_GET_PRODUCTNAME_SERIAL:
      return processAdminReply(nm_req, is_removed);
    case IO_ADMIN:
      return processPortAdminReply(nm_req, is_removed);
    case IO_SW_PARTITION:
      return processPartitionReply(nm_req, is_removed);
    default:
      break;
  }
  TOPO_TRACE(in_nm_appl_name, "default: unexpected reply sub-cmd=%d -> drop it.", scmd);
  int rc = in_nm_queue.rmQueue(nm_req, nm_trace, in_nm_appl_name);
  is_removed = true;
  if (rc < 0) {
    TOPO_TRACE(in_nm_appl_name, "default: Failed unlock in_nm_queue. rc=%d", rc);
    return -1;
  }
  // A parked request of this sequence gets its payload and -16.
  NmMsg parked(in_nm_appl_name, &nm_trace);
  if (!findParkedOf(nm_req, parked)) {
    NmMsg copy(in_nm_appl_name, &nm_trace);
    takeSentCopyOf(nm_req, copy, in_nm_appl_name);
    return 0;
  }
  return answerParkedRequest(nm_req, notSupportedPayload(parked), "default") < 0 ? -1 : 0;
}

int Quorltopod::processNmReply(NmMsg& nm_req, bool& is_removed) {
  TOPO_TRACE(in_nm_appl_name, "quorld failed on command=%d sub-cmd=%d seq=%d. Drop it.",
             nm_req.getCommand(), nm_req.getSubCommand(), nm_req.getSequence());
  static const NmTrace::Site dump_site(__PRETTY_FUNCTION__, __FILE__);
  dumpPayload(nm_trace, dump_site, in_nm_appl_name, nm_req, __LINE__, "");
  nm_req.dumpPacket("processNmReply");
  if (nm_req.getPayloadBytes() >= 4) {
    int32_t frc = 0;
    quorl::ByteReader(nm_req.getPayloadPtr(), 4).i32(frc);
    TOPO_TRACE(in_nm_appl_name, "quorld failed-rc=%d.", frc);
  }
  // The copy only: a parked request waits for its time-out answer. Taken
  // first, as the explore is counted only by the one that takes it.
  NmMsg copy(in_nm_appl_name, &nm_trace);
  const bool took = takeSentCopyOf(nm_req, copy, in_nm_appl_name);
  if (isExploreSubCommand(nm_req.getSubCommand())) {
    TOPO_TRACE(in_nm_appl_name, "explore failed to device=%d, scmd=%d.", nm_req.getDestination(),
               nm_req.getSubCommand());
    exploreFailed(nm_req.getDestination(), nm_req.getSubCommand(), took);
  }
  TOPO_TRACE(in_nm_appl_name, "remove Query from in-nm-queue and sent-nm-queue. rc=%d.", 0);
  int rc = in_nm_queue.rmQueue(nm_req, nm_trace, in_nm_appl_name);
  is_removed = true;
  if (rc < 0) TOPO_TRACE(in_nm_appl_name, "Failed unlock in-nm-queue. rc=%d.", rc);
  return rc;
}

int Quorltopod::processComReply(NmMsg& nm_req, bool& is_removed) {
  TOPO_TRACE(in_nm_appl_name, "quorl-protocol failed on command=%d sub-cmd=%d seq=%d. Drop it.",
             nm_req.getCommand(), nm_req.getSubCommand(), nm_req.getSequence());
  static const NmTrace::Site dump_site(__PRETTY_FUNCTION__, __FILE__);
  dumpPayload(nm_trace, dump_site, in_nm_appl_name, nm_req, __LINE__, "");
  nm_req.dumpPacket("processComReply");
  if (nm_req.getPayloadBytes() >= 4) {
    int32_t frc = 0;
    quorl::ByteReader(nm_req.getPayloadPtr(), 4).i32(frc);
    TOPO_TRACE(in_nm_appl_name, "quorl-protocol failed-rc=%d.", frc);
  }
  // The parked request is discarded without an answer, with its copy, whose
  // take decides whether the explore counts.
  NmMsg msg(in_nm_appl_name, &nm_trace);
  const bool took = takeSentCopyOf(nm_req, msg, in_nm_appl_name);
  if (isExploreSubCommand(nm_req.getSubCommand())) {
    TOPO_TRACE(in_nm_appl_name, "explore failed to device=%d, scmd=%d.", nm_req.getDestination(),
               nm_req.getSubCommand());
    exploreFailed(nm_req.getDestination(), nm_req.getSubCommand(), took);
  }
  int rc = in_nm_queue.rmQueue(nm_req, nm_trace, in_nm_appl_name);
  is_removed = true;
  if (rc < 0) TOPO_TRACE(in_nm_appl_name, "Failed unlock in-nm-queue. rc=%d.", rc);
  takeParkedOf(nm_req, msg, in_nm_appl_name);
  return rc;
}

int Quorltopod::processDevAsync(NmMsg& nm_req, bool& is_removed) {
  // Checked against its sender, logged and applied (QuorltopodAsync.cpp).
  return handleDevAsync(nm_req, is_removed);
}

int Quorltopod::processExploreReply(NmMsg& nm_req, bool& is_removed) {
  const int seq = nm_req.getSequence();
  const int dev_id = nm_req.getDestination();
  const eNmMsgDestinationState state = nm_req.getDestinationState();
  const eNmMsgSubCommand scmd = nm_req.getSubCommand();
  // A peer that writes its reply without the sent state (the switch
  // daemon's own writer) delivers it as REPLY: the same outcome.
  const bool replied = state == REPLIED || state == REPLY;
  int result = 0;
  TOPO_TRACE(in_nm_appl_name, "got dev_reply for EXPLORE seq=%d dev-id=%d reply-state=%d, scmd=%d.",
             seq, dev_id, static_cast<int>(state), static_cast<int>(scmd));
  // The request's copy leaves the sent queue with its reply, a failed one
  // too, so that the sent sweep never counts the explore a second time.
  NmMsg copy(in_nm_appl_name, &nm_trace);
  const bool took = takeSentCopyOf(nm_req, copy, in_nm_appl_name);
  if (took) {
    TOPO_TRACE(in_nm_appl_name, "EXPLORE: remove msg from sent_nm_queue.");
  } else if (sentCopyElsewhere(nm_req, copy)) {
    // Not from the device the request went to: the request keeps
    // waiting for its own device's reply.
    TOPO_TRACE(in_nm_appl_name,
               "EXPLORE: reply seq=%d from device %d, but the request went to device %d. Drop it.",
               seq, dev_id, copy.getDestination());
    // A parked request is answered only by its own device's reply (or
    // its time-out).
    int rm = in_nm_queue.rmQueue(nm_req, nm_trace, in_nm_appl_name);
    is_removed = true;
    return rm < 0 ? -1 : 0;
  }
  // Only the thread that took the copy counts the explore: a reply whose
  // copy the sent sweep timed out (and counted) is merged for its data
  // alone, so that it cannot count a newer explore of the device as
  // answered. An EXPLORE_SW was never counted.
  const bool counts = took && scmd != EXPLORE_SW;
  if (!replied) {
    TOPO_TRACE(in_nm_appl_name, "EXPLORE reply-state=%d: re-explore device%d.",
               static_cast<int>(state), dev_id);
    exploreFailed(dev_id, scmd, counts);
  } else if (nm_req.getPayloadBytes() <= 0) {
    TOPO_TRACE(in_nm_appl_name, "EXPLORE: Empty payload. drop packet.");
    exploreFailed(dev_id, scmd, counts);
  } else {
    const std::string payload = nm_req.getPayload();
    int rc = 1;
    explore_reply_counts = counts;
    if (scmd == EXPLORE || scmd == EXPLORE_SW) {
      rc = updateDbWithExplore(dev_id, payload);
    } else if (scmd == EXPLORE_MASTER) {
      rc = updateDbWithExploreMaster(dev_id, payload);
    } else {
      rc = updateDbWithExploreMasterPort(dev_id, payload);
    }
    explore_reply_counts = true;
    TOPO_TRACE(in_nm_appl_name, "EXPLORE: updateDbWithExplore rc=%d.", rc);
    if (rc == 0 && topoDbChanged("EXPLORE", "") != 0) result = -1;
  }

  if (scmd == EXPLORE_SW) {
    // A REPLIED reply without a payload explored nothing: the application
    // hears of a failure, not of success.
    int32_t code = 0;
    if (!replied) {
      code = state;
      TOPO_TRACE(in_nm_appl_name, "EXPLORE_SW: state is not REPLIED. rc=%d", code);
    } else if (nm_req.getPayloadBytes() <= 0) {
      code = -1;
      TOPO_TRACE(in_nm_appl_name, "EXPLORE_SW: empty reply. rc=%d", code);
    }
    quorl::ByteWriter w;
    w.i32(code);
    const std::string answer(reinterpret_cast<const char*>(w.data().data()), w.size());
    if (answerParkedRequest(nm_req, answer, "EXPLORE_SW") < 0) result = -1;
  }

  int rm = in_nm_queue.rmQueue(nm_req, nm_trace, in_nm_appl_name);
  is_removed = true;
  if (rm < 0) {
    TOPO_TRACE(in_nm_appl_name, "EXPLORE: Failed unlock in_nm_queue. rc=%d.", rm);
    result = -1;
  }
  return result;
}

int Quorltopod::queueNoDeviceAnswer(const NmMsg& nm_req) {
  quorl::ByteWriter w;
  w.i32(-1);
  NmMsg answer = nm_req;
  answer.msgNmReply(std::string(reinterpret_cast<const char*>(w.data().data()), w.size()));
  return out_nm_queue.addQueue(answer, nm_trace, in_nm_appl_name);
}

int Quorltopod::processExploreSw(NmMsg& nm_req, bool& is_removed) {
  const std::string payload = nm_req.getPayload();
  const std::string loc_code = payload.substr(0, payload.find('\0'));
  int dev_id = devIdOfExactLocCode(loc_code);
  static const NmTrace::Site dump_site(__PRETTY_FUNCTION__, __FILE__);
  dumpPayload(nm_trace, dump_site, in_nm_appl_name, nm_req, __LINE__, "EXPLORE_SW request.");
  TOPO_TRACE(in_nm_appl_name,
             "EXPLORE_SW: got cmd=%d from device=%d, seq=%d to loc-code=%s dev-id=%d",
             static_cast<int>(nm_req.getCommand()), nm_req.getDestination(), nm_req.getSequence(),
             loc_code.c_str(), dev_id);
  if (dev_id < 1) {
    int rc = queueNoDeviceAnswer(nm_req);
    if (rc != 0)
      TOPO_TRACE(in_nm_appl_name, "EXPLORE_SW: Failed unlock out_nm_queue rc=%d. exit.", rc);
    int rm = in_nm_queue.rmQueue(nm_req, nm_trace, in_nm_appl_name);
    if (rm < 0)
      TOPO_TRACE(in_nm_appl_name, "EXPLORE_SW: Failed unlock in_nm_queue rc=%d. exit.", rm);
    is_removed = true;
    return rm != 0 ? rm : rc;
  }
  return parkRequest(nm_req, is_removed, dev_id, quorltopod_times::EXPLORE_SW_TIMEOUT,
                     "EXPLORE_SW");
}
