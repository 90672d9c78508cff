// Quorlfspd hardware-server thread: takes every message the poll loop read
// from the hardware server off hws_in_queue and decides what it is: a reply
// to a pending request (matched by the correlator's sequence and handed to
// the reply dispatch), the answer to the daemon's registration, a reply whose
// request has gone, or a notice from a CEC. See Quorlfspd.h.
#include <pthread.h>

#include "Clock.h"
#include "NmMsgEnums.h"
#include "NmTrace.h"
#include "Quorlfspd.h"
#include "QuorlfspdTimes.h"
#include "QuorlfspdTrace.h"
#include "StringTokenizer.h"
#include "hs_constants.h"

std::vector<HwsMsg>*& Quorlfspd::replySends() {
  thread_local std::vector<HwsMsg>* sends = nullptr;
  return sends;
}

namespace {

const char* const BANG_LINE =
    "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!";
const char* const V_LINE = "vvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvv";
const char* const CARET_LINE = "^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^";

// The CEC a request concerns: a device event names it as its source.
int cecOf(const NmMsg& m) {
  return m.getCommand() == DEV_ASYNC ? m.getSourceId() : m.getDestination();
}

}  // namespace

void* Quorlfspd::processHwsThr(void* daemon) {
  FSPD_TRACE(hws_appl_name, "Run forever on new thread pid = %lu.",
             static_cast<unsigned long>(pthread_self()));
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
    pruneChains();
    if (stop_workers) break;
    quorl::clock().sleepSeconds(quorlfspd_times::REPLY_PASS_PAUSE);
  }
  return daemon;
}

bool Quorlfspd::processHwsPass() {
  int num_hws_msgs = hws_in_queue.sizeQueue(trace, hws_appl_name);
  while (num_hws_msgs > 0 && !stop_workers) {
    HwsMsg msg;
    int rc = hws_in_queue.getQueue(msg, 0, trace, hws_appl_name);
    if (rc < 0) {
      FSPD_TRACE(hws_appl_name, "Fatal error nm_in_queue.getQueue(). rc = %d. Exiting.", rc);
      return false;
    }
    if (rc != 0) return true;
    if (msg.getCorrelatorSeq() == 0) {
      handleNotice(msg);
    } else if (!handleReply(msg)) {
      return false;
    }
    rc = hws_in_queue.rmQueue(msg, trace, hws_appl_name);
    if (rc < 0) {
      FSPD_TRACE(hws_appl_name, "hws_in_queue.rmQueue() failed. rc = %d. Exiting.", rc);
      return false;
    }
    --num_hws_msgs;
    FSPD_TRACE(hws_appl_name, "hws_msg_index = %d, num_hws_msgs = %d.", 0, num_hws_msgs);
    // What arrived meanwhile belongs to this pass too: a reply never waits
    // out the pause while its chain's next request could be on its way.
    if (num_hws_msgs == 0) num_hws_msgs = hws_in_queue.sizeQueue(trace, hws_appl_name);
  }
  return true;
}

void Quorlfspd::handleNotice(HwsMsg& notice) {
  const uint32_t vport = notice.getVport();
  if (vport == 0) return;
  FSPD_TRACE(hws_appl_name, "FSP async received from vport %#010x.", vport);
  int dev_id = 0;
  {
    std::lock_guard<std::mutex> g(hws_devs_mutex);
    FSPD_TRACE(hws_appl_name, "Number of Device IDs = %d.", static_cast<int>(hws_devs.size()));
    for (auto& kv : hws_devs) {
      if (static_cast<uint32_t>(kv.second.getVport()) == vport) {
        dev_id = kv.first;
        break;
      }
    }
  }
  FSPD_TRACE(hws_appl_name, "Device ID = %d.", dev_id);
  if (dev_id > 0) {
    parseAsync(notice, dev_id);
    FSPD_TRACE(hws_appl_name, "Sending data to processNmThr().");
  } else {
    FSPD_TRACE(hws_appl_name, "Device ID invalid. Dropping async.");
  }
}

void Quorlfspd::updateHwsRegistrationState(HwsMsg& reply, NmMsg& /*request*/) {
  FSPD_TRACE(hws_appl_name, "major = %#04x, minor = %#04x.",
             static_cast<unsigned>(reply.getMajor()), static_cast<unsigned>(reply.getMinor()));
  reply.dumpPacket(hws_appl_name, nm_trace);
  FSPD_TRACE(hws_appl_name, "%s", V_LINE);
  if (reply.getMinor() == REG_MASK_RESPONSE) {
    FSPD_TRACE(hws_appl_name, "Successfully registered with Hardware Server.");
    hws_state_async = true;
  } else if (reply.getMinor() == REG_MASK_FAILURE) {
    // The daemon goes on without notices: explores still work.
    FSPD_TRACE(hws_appl_name, "Did not successfully register with Hardware Server.");
    hws_state_async = false;
  }
  FSPD_TRACE(hws_appl_name, "%s", CARET_LINE);
}

bool Quorlfspd::handleReply(HwsMsg& reply) {
  const int seq = reply.getCorrelatorSeq();
  std::vector<HwsMsg> sends;
  NmMsg answer;
  bool send_answer = false;
  {
    // The whole read-modify-write of the request is one step against the
    // request thread's own updates of it.
    std::lock_guard<std::mutex> g(nm_update_mutex);
    NmMsg request;
    const bool found = nm_in_queue.findQueueBySeq(request, seq, trace, hws_appl_name);
    FSPD_TRACE(
        hws_appl_name,
        "vport = %#010x, mjr = %#04x, mnr = %#04x, correlator seq = %#010x. Find NmMsg = %d.",
        reply.getVport(), static_cast<unsigned>(reply.getMajor()),
        static_cast<unsigned>(reply.getMinor()), static_cast<unsigned>(seq), found ? 1 : 0);
    if (reply.getMajor() == HS_REGISTER) {
      // The registration's correlator names no request of this daemon: no
      // pending request is touched.
      NmMsg none;
      updateHwsRegistrationState(reply, none);
      return true;
    }
    if (!found) {
      const int dev_id = reply.getCorrelatorDevId();
      FSPD_TRACE(hws_appl_name, "%s", BANG_LINE);
      FSPD_TRACE(hws_appl_name,
                 "This is a reply to timed out NmMsg seq %#010x. Release Lock and Drop it.",
                 static_cast<unsigned>(seq));
      FSPD_TRACE(hws_appl_name, "Trying to unlock Device ID %d.", dev_id);
      {
        std::lock_guard<std::mutex> d(hws_devs_mutex);
        auto it = hws_devs.find(dev_id);
        if (it != hws_devs.end()) {
          FSPD_TRACE(hws_appl_name, "Locked Sequence number = %#010x.",
                     static_cast<unsigned>(it->second.getLockedSeq()));
          if (it->second.getLockedSeq() == seq) {
            it->second.releaseLock(seq);
            it->second.clearVisitedHCAs();
            if (it->second.isLocked()) {
              FSPD_TRACE(hws_appl_name, "ERROR: CEC vport %#010x was not released.",
                         reply.getVport());
            } else {
              FSPD_TRACE(hws_appl_name, "CEC vport %#010x was successfully released.",
                         reply.getVport());
            }
          }
        } else {
          releaseCarriedLock(dev_id, seq);
        }
      }
      FSPD_TRACE(hws_appl_name, "%s", BANG_LINE);
      chains.erase(seq);
      return true;
    }
    ChainState& cs = chains[seq];
    current_chain = &cs;
    replySends() = &sends;
    NmMsg saved_nm = request;
    bool use_saved_nm_for_rm = false;
    const bool done = updateCommandWithResponse(reply, request, use_saved_nm_for_rm);
    replySends() = nullptr;
    current_chain = nullptr;
    FSPD_TRACE(hws_appl_name,
               "updateCommandWithResponse done = %d, expected-sub-cmds = %d, vport %#010x!",
               done ? 1 : 0, request.getExpectedSubReplies(), reply.getVport());
    if (!done) {
      FSPD_TRACE(hws_appl_name, "More data needed before we send.");
      if (!nm_in_queue.updateQueueBySeq(request, nm_trace, hws_appl_name)) {
        // Timed out meanwhile: its follow-up requests would only bring
        // replies that find nothing.
        FSPD_TRACE(hws_appl_name,
                   "Request seq %#010x left nm_in_queue meanwhile. Dropping its %d follow-up(s).",
                   static_cast<unsigned>(seq), static_cast<int>(sends.size()));
        sends.clear();
        chains.erase(seq);
      }
    } else {
      // A chain that is done is answered whether or not its CEC is in the
      // map: a CEC away from quorld's map keeps the lock for its request
      // (carried_locks), and a request left queued here would hold the
      // returned CEC until its time-out and then be answered as timed out.
      const int dev_id = cecOf(saved_nm);
      NmMsg taken;
      if (!nm_in_queue.takeQueueBySeqAndCommand(taken, seq, saved_nm.getCommand(), nm_trace,
                                                hws_appl_name)) {
        FSPD_TRACE(hws_appl_name,
                   "Request seq %#010x left nm_in_queue meanwhile; nothing to answer.",
                   static_cast<unsigned>(seq));
      } else {
        bool known = false;
        {
          std::lock_guard<std::mutex> d(hws_devs_mutex);
          known = hws_devs.count(dev_id) != 0;
        }
        if (!known) {
          FSPD_TRACE(hws_appl_name,
                     "Device ID %d not found: seq %#010x is answered all the same and its lock "
                     "is released.",
                     dev_id, static_cast<unsigned>(seq));
        }
        releaseCecLock(dev_id, seq, true);
        FSPD_TRACE(hws_appl_name, "Update operation complete. Sending data to quorld.");
        answer = request;
        if (answer.getCommand() != DEV_ASYNC) answer.msgDevReplyOnly();
        answer.msgReSend();
        send_answer = true;
      }
      chains.erase(seq);
    }
  }
  for (HwsMsg& m : sends) {
    int rc = hws_out_queue.addQueue(m, nm_trace, hws_appl_name);
    if (rc == 1) rc = hws_out_queue.addQueue(m, nm_trace, hws_appl_name);
    if (rc != 0) FSPD_TRACE(hws_appl_name, "hws_out_queue.addQueue() failed. rc = %d.", rc);
  }
  if (send_answer) {
    int rc = nm_out_queue.addQueue(answer, nm_trace, hws_appl_name);
    if (rc == 1) rc = nm_out_queue.addQueue(answer, nm_trace, hws_appl_name);
    if (rc < 0) {
      FSPD_TRACE(hws_appl_name, "nm_out_queue.addQueue() failed. rc = %d. Exiting.", rc);
      return false;
    }
    if (rc != 0) FSPD_TRACE(hws_appl_name, "nm_out_queue.addQueue() failed. rc = %d.", rc);
  }
  return true;
}

void Quorlfspd::pruneChains() {
  std::lock_guard<std::mutex> g(nm_update_mutex);
  for (auto it = chains.begin(); it != chains.end();) {
    NmMsg probe;
    it = nm_in_queue.findQueueBySeq(probe, it->first, trace, hws_appl_name) ? std::next(it)
                                                                            : chains.erase(it);
  }
}
