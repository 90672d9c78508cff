// QuorltopodPendingNm: parked application requests and the pending sweep.
//
// A request that a device must carry out is forwarded to it and parked on
// pending_nm_queue until the device's reply or its time-out. Every parked
// request gets exactly one answer: the reply handling and the sweep each
// take the request off the queue first (under the queue's lock), and only
// the one whose take succeeded answers.
#include <pthread.h>

#include "ByteCodec.h"
#include "Clock.h"
#include "QuorldRc.h"
#include "Quorltopod.h"
#include "QuorltopodTimes.h"
#include "QuorltopodTrace.h"

std::string Quorltopod::echoAndCode(const std::string& echo, int32_t code) {
  quorl::ByteWriter w;
  w.i32(code);
  const std::string code_bytes(reinterpret_cast<const char*>(w.data().data()), w.size());
  // A request may fill a frame by itself: its echo is cut, so that the
  // answer can go out at all.
  if (echo.size() > static_cast<size_t>(NmMsg::MAX_PAYLOAD_BYTES) - code_bytes.size()) {
    return code_bytes;
  }
  return echo + code_bytes;
}

std::string Quorltopod::notSupportedPayload(const NmMsg& request) {
  return echoAndCode(request.getPayload(), CMD_NOT_SUPPORTED);
}

namespace {
// Of the messages with a request's sequence, those that belong to it: its
// sub-command, and the device it went to. A forwarded copy and the device's
// reply carry that device as their destination ...
NmQueue::Match sentTo(int dev, eNmMsgSubCommand scmd) {
  return [dev, scmd](const NmMsg& m) {
    return m.getDestination() == dev && m.getSubCommand() == scmd;
  };
}
// ... and the parked request as the device its copy went to.
NmQueue::Match parkedFor(int dev, eNmMsgSubCommand scmd) {
  return [dev, scmd](const NmMsg& m) {
    return m.getForwardedTo() == dev && m.getSubCommand() == scmd;
  };
}
}  // namespace

bool Quorltopod::takeSentCopyOf(const NmMsg& reply, NmMsg& copy, const std::string& who) {
  return sent_nm_queue.takeQueueBySeqAndCommand(
      copy, reply.getSequence(), APPL_QUERY, nm_trace, who,
      sentTo(reply.getDestination(), reply.getSubCommand()));
}

bool Quorltopod::sentCopyElsewhere(const NmMsg& reply, NmMsg& copy) {
  const int dev = reply.getDestination();
  return sent_nm_queue.findQueueBySeqAndCommand(
      copy, reply.getSequence(), APPL_QUERY, nm_trace, in_nm_appl_name,
      [dev](const NmMsg& m) { return m.getDestination() != dev; });
}

bool Quorltopod::takeParkedOf(const NmMsg& reply, NmMsg& parked, const std::string& who) {
  return pending_nm_queue.takeQueueBySeqAndCommand(
      parked, reply.getSequence(), APPL_QUERY, nm_trace, who,
      parkedFor(reply.getDestination(), reply.getSubCommand()));
}

bool Quorltopod::findParkedOf(const NmMsg& reply, NmMsg& parked) {
  return pending_nm_queue.findQueueBySeqAndCommand(
      parked, reply.getSequence(), APPL_QUERY, nm_trace, in_nm_appl_name,
      parkedFor(reply.getDestination(), reply.getSubCommand()));
}

int Quorltopod::parkRequest(NmMsg& nm_req, bool& is_removed, int dev_id, long timeout,
                            const char* who) {
  NmMsg copy = nm_req;
  copy.msgNmForward(dev_id, my_source_id);
  int rc = out_nm_queue.addQueue(copy, nm_trace, in_nm_appl_name);
  if (rc != 0) {
    TOPO_TRACE(in_nm_appl_name, "%s: failed to queue the forwarded request. rc=%d.", who, rc);
    return rc;
  }
  rc = in_nm_queue.rmQueue(nm_req, nm_trace, in_nm_appl_name);
  is_removed = true;
  TOPO_TRACE(in_nm_appl_name, "%s: done when device found.", who);
  NmMsg parked = nm_req;
  parked.setForwardedTo(dev_id);
  parked.msgSent(quorltopod_times::scaledSeconds(timeout));
  int prc = pending_nm_queue.addQueue(parked, nm_trace, in_nm_appl_name);
  if (prc != 0) TOPO_TRACE(in_nm_appl_name, "%s: failed to park the request. rc=%d.", who, prc);
  return prc != 0 ? prc : rc;
}

int Quorltopod::answerParkedRequest(const NmMsg& reply, const std::string& payload,
                                    const char* who) {
  const int seq = reply.getSequence();
  NmMsg copy(in_nm_appl_name, &nm_trace);
  // Its own copy (the arm may have taken it already); another request's
  // copy with the same sequence keeps waiting for its own device.
  const bool own_copy = takeSentCopyOf(reply, copy, in_nm_appl_name);
  NmMsg parked(in_nm_appl_name, &nm_trace);
  if (!takeParkedOf(reply, parked, in_nm_appl_name)) {
    if (!own_copy && sentCopyElsewhere(reply, copy)) {
      TOPO_TRACE(in_nm_appl_name,
                 "%s: reply seq=%d from device %d, but the request went to device %d. Drop it.",
                 who, seq, reply.getDestination(), copy.getDestination());
    }
    return 0;
  }
  NmMsg answer = parked;
  if (payload.size() > static_cast<size_t>(NmMsg::MAX_PAYLOAD_BYTES)) {
    // Only an answer that repeats its request behind the switch's reply can
    // grow past the frame limit (the reply arrived within it), and each arm
    // puts its 4-byte result last: the echo is cut, as echoAndCode cuts it.
    TOPO_TRACE(in_nm_appl_name,
               "%s: answer of %zu bytes is above the frame limit: its result alone.", who,
               payload.size());
    answer.msgDevReply(payload.substr(payload.size() - 4));
  } else {
    answer.msgDevReply(payload);
  }
  int rc = out_nm_queue.addQueue(answer, nm_trace, in_nm_appl_name);
  if (rc != 0) {
    TOPO_TRACE(in_nm_appl_name, "%s: failed to queue the answer. rc=%d.", who, rc);
    // Parked again, so its time-out still answers it.
    pending_nm_queue.addQueue(parked, nm_trace, in_nm_appl_name);
    return -1;
  }
  TOPO_TRACE(in_nm_appl_name, "%s: remove pending cmd.", who);
  return 1;
}

void* Quorltopod::processPendingNmThr(void* obj) {
  pthread_detach(pthread_self());
  TOPO_TRACE(pending_nm_appl_name, "run forever new thread pid=%lu.",
             static_cast<unsigned long>(pthread_self()));
  for (;;) {
    // Blocks only on an empty queue; otherwise a walk every sweep period, so
    // a request is answered at most one period after its time-out.
    if (pending_nm_queue.sizeQueue(nm_trace, pending_nm_appl_name) == 0) {
      int n = pending_nm_queue.waitQueue(nm_trace, pending_nm_appl_name);
      if (n < 0) {
        TOPO_TRACE(pending_nm_appl_name, "waitQueue fatal error rc=%d. Exit.", n);
        return obj;
      }
    }
    if (!pendingNmPass()) return obj;
    quorl::clock().sleepSeconds(quorltopod_times::SWEEP_PERIOD);
  }
}

bool Quorltopod::pendingNmPass() {
  int n = pending_nm_queue.sizeQueue(nm_trace, pending_nm_appl_name);
  int i = 0;
  while (i < n) {
    NmMsg msg(pending_nm_appl_name, &nm_trace);
    int rc = pending_nm_queue.getQueue(msg, i, nm_trace, pending_nm_appl_name);
    if (rc < 0) {
      TOPO_TRACE(pending_nm_appl_name,
                 "imsg=%d. Fatal error on out_nm_queue.getQueue rc=%d -> exit", i, rc);
      return false;
    }
    if (rc > 0) break;
    bool removed = false;
    if (msg.isMsgTimeout()) {
      TOPO_TRACE(pending_nm_appl_name,
                 "timed out msg device id=%d command=%u sub-command=%u nm-socket=%d",
                 msg.getDestination(), static_cast<unsigned>(msg.getCommand()),
                 static_cast<unsigned>(msg.getSubCommand()), quorld_fd.load());
      NmMsg parked(pending_nm_appl_name, &nm_trace);
      NmMsg reply(pending_nm_appl_name, &nm_trace);
      const int dev = msg.getForwardedTo();
      const NmQueue::Match to_dev = sentTo(dev, msg.getSubCommand());
      if (in_nm_queue.findQueueBySeqAndCommand(reply, msg.getSequence(), DEV_REPLY, nm_trace,
                                               pending_nm_appl_name, to_dev)) {
        // Its device has answered, and the answer waits for the incoming
        // thread (held by a switch log snapshot, say): that thread answers
        // it from the reply, as the device did it.
        TOPO_TRACE(pending_nm_appl_name,
                   "reply of device id=%d seq=%#x waits on in_nm_queue -> no time-out answer.",
                   dev, static_cast<unsigned>(msg.getSequence()));
      } else if (pending_nm_queue.takeQueueBySeqAndCommand(
                     parked, msg.getSequence(), APPL_QUERY, nm_trace, pending_nm_appl_name,
                     [&msg](const NmMsg& m) {
                       return m.getSourceId() == msg.getSourceId() &&
                              m.getForwardedTo() == msg.getForwardedTo();
                     })) {
        // Taken first: when a reply took it meanwhile, that reply answers.
        removed = true;
        NmMsg copy(pending_nm_appl_name, &nm_trace);
        // Its own forwarded copy, never the answer with the same sequence,
        // nor another request's copy with it.
        out_nm_queue.takeQueueBySeqAndCommand(copy, msg.getSequence(), APPL_QUERY, nm_trace,
                                              pending_nm_appl_name, to_dev);
        sent_nm_queue.takeQueueBySeqAndCommand(copy, msg.getSequence(), APPL_QUERY, nm_trace,
                                               pending_nm_appl_name, to_dev);
        NmMsg answer = parked;
        answer.msgComTimedout();
        rc = out_nm_queue.addQueue(answer, nm_trace, pending_nm_appl_name);
        if (rc != 0) {
          TOPO_TRACE(pending_nm_appl_name,
                     "msg timed out. Fatal error in out_nm_queue.addQueue rc=%d", rc);
          if (rc < 0) return false;
        }
        TOPO_TRACE(pending_nm_appl_name, "Request remove from out-queue.");
      } else {
        removed = true;  // gone from position i meanwhile
      }
    }
    TOPO_TRACE(pending_nm_appl_name, "deal with msg index: %d of size: %d", i, n);
    if (removed) {
      --n;
    } else {
      ++i;
    }
  }
  return true;
}
