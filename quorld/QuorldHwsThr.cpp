// Quorld, hardware-server side: the hardware-server writer, the state machine
// REGISTER -> SYNC -> EXPLORE -> EXPLORING -> STEADY with its reply matching,
// the query replies that fill the device and console registries, the
// asynchronous events, and the switch registry with its duplicate-switch
// checks. Runs on the poll loop's thread, after each complete message from
// the hardware server (and once before the loop).
//
// A hardware-server request that is never answered is given up after
// HWS_REQUEST_TIMEOUT seconds, so one lost reply cannot hold discovery in
// EXPLORING for good; a reply that comes later is still handled.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/time.h>

#include <algorithm>
#include <cstring>

#include "ByteCodec.h"
#include "Clock.h"
#include "DispatchTable.h"
#include "Interfaces.h"
#include "Quorld.h"
#include "QuorldTrace.h"
#include "Settings.h"
#include "hs_constants.h"

namespace {

// Sum of the fields processConsoleList reads for one console: 1 status byte, two 4-byte addresses,
// strings of 20, 30, 12 and 12 bytes and 17 skipped bytes, so 1+4+4+20+30+12+12+17 = 100. A change
// to those reads must change this number too, or the following records are read out of step.
constexpr size_t kConsoleRecordBytes = 100;
constexpr int kClusterMode = 0;
constexpr int kStandaloneMode = 1;
constexpr int kBackupFspRole = 2;

std::string dottedIp(uint32_t ip) {
  return std::to_string((ip >> 24) & 0xFF) + "." + std::to_string((ip >> 16) & 0xFF) + "." +
         std::to_string((ip >> 8) & 0xFF) + "." + std::to_string(ip & 0xFF);
}

// The trace name of a service-processor or BPA record's type.
const char* typeName(eDeviceType type) {
  // Anything but DEV_CEC_FSP is named as a BPA, so callers must pass one of these two types and
  // not DEV_IB_SW.
  return type == DEV_CEC_FSP ? "DEV_CEC_FSP" : "DEV_BPC_FSP";
}

// The data query of one service processor or BPA, and its answers, which
// name that device in their correlator.
bool isDataQuery(HwsMsg& m) {
  return m.getMajor() == HS_QUERY &&
         (m.getMinor() == QUERY_FSP_DATA_REQUEST || m.getMinor() == QUERY_KV_BPA_DATA_REQUEST);
}
bool isDataAnswer(HwsMsg& m) {
  int minor = m.getMinor();
  return m.getMajor() == HS_QUERY &&
         (minor == QUERY_FSP_DATA_RESPONSE || minor == QUERY_FSP_DATA_FAILURE ||
          minor == QUERY_KV_BPA_DATA_RESPONSE || minor == QUERY_KV_BPA_DATA_FAILURE);
}

// With by_correlator the major is left out, because an HS_ERROR answer carries a major of its own
// instead of the one of the request it answers. The vport, the sequence number and the device id
// must agree in both modes.
bool sameRequest(HwsMsg& a, HwsMsg& b, bool by_correlator) {
  return (by_correlator || a.getMajor() == b.getMajor()) && a.getVport() == b.getVport() &&
         a.getCorrelatorSeq() == b.getCorrelatorSeq() &&
         a.getCorrelatorDevId() == b.getCorrelatorDevId();
}

}  // namespace

// ---------------------------------------------------------------------------
// Out queue and writer of the hardware-server connection

int Quorld::enqueueHwsOut(HwsMsg& msg) {
  msg.dumpPacket("enqueueHwsOut", nm_trace);
  int rc = hws_out_msg_queue.addQueue(msg, nm_trace, appl_name);
  // Nothing is written here: the message waits in hws_out_msg_queue, and asking poll for
  // writability on hws_fd is what gets sendHws its turn. Handlers can therefore queue follow-up
  // requests without blocking on the socket.
  setPollFdWrite(hws_fd);
  return rc;
}

// Handles the head of the out queue only, one message per call. Returns 0 when the message went
// out whole or there was nothing to send, 1 when part of it is still to be written, and -1 on an
// error. A message moves from the out queue to the sent queue only once its last byte is written.
int Quorld::sendHws() {
  if (hws_out_msg_queue.sizeQueue(nm_trace, appl_name) == 0) {
    QTRACE("sendHws called with an empty out queue.");
    return 0;
  }
  HwsMsg head;
  int rc = hws_out_msg_queue.getQueue(head, 0, nm_trace, appl_name);
  // A negative code is a queue error; a positive one means no message was handed out, which counts
  // as nothing to do.
  if (rc < 0) return -1;
  if (rc > 0) return 0;
  QTRACE("Sending a message to HWS.");
  head.dumpPacket("sendHws", nm_trace);
  bool done = false;
  try {
    done = head.writeMsg(hws_fd);
  } catch (int e) {
    QTRACE("ERROR: Caught exception, drop packet, socket=%d, seq=%d, device-id=%d, exception=%d %s",
           hws_fd, head.getCorrelatorSeq(), head.getCorrelatorDevId(), e,
           e > 0 ? std::strerror(e) : "");
    // The exception value is printed as an errno text only when it is positive. The message is
    // dropped and not tried again, since a second copy could follow a half-written first one on
    // the same stream.
    hws_out_msg_queue.rmQueue(head, nm_trace, appl_name);
    // Part of the packet may be on the stream: the connection is lost.
    return -1;
  }
  if (!done) {
    QTRACE("writeMsg complete=false.");
    // head is a copy, so how far the write has come must be stored back in the queue; otherwise
    // the next call would start the message again from its old position and corrupt the stream.
    rc = hws_out_msg_queue.modifyQueue(head, nm_trace, appl_name);
    if (rc != 0) {
      QTRACE("ERROR: hws_out_msg_queue.modifyQueue failed, rc=%d", rc);
      return -1;
    }
    return 1;
  }
  QTRACE("writeMsg complete=true.");
  head.msgSent();
  head.dumpPacket("sendHws-write", nm_trace);
  int result = 0;
  rc = hws_sent_msg_queue.addQueue(head, nm_trace, appl_name);
  if (rc != 0) {
    QTRACE("ERROR: hws_sent_msg_queue.addQueue failed, rc=%d", rc);
    result = -1;
  } else {
    // The deadline runs from the moment the whole message is written, so time spent in the out
    // queue does not count. An entry is made only when the sent queue took the message, which
    // keeps hws_pending limited to requests that were also recorded as sent. Appending here is
    // what keeps the deadlines in ascending order.
    hws_pending.push_back(HwsPending{head, quorl::clock().monotonicMillis() +
                                               quorl::settings::scaledMillis(HWS_REQUEST_TIMEOUT)});
  }
  rc = hws_out_msg_queue.rmQueue(head, nm_trace, appl_name);
  if (rc != 0) {
    QTRACE("ERROR: hws_out_msg_queue.rmQueue failed, rc=%d", rc);
    result = -1;
  }
  return result;
}

// ---------------------------------------------------------------------------
// Unanswered requests

int Quorld::hwsPollTimeout() {
  // Requests are appended as they are written, so the oldest deadline is
  // the first.
  if (hws_pending.empty()) return -1;
  // The result is meant as a poll timeout in milliseconds: -1 waits without limit, 0 returns at
  // once for an overdue request. With a deadline of 5000 and a clock at 3200 it is 1800. The cap
  // of one hour keeps the 64-bit difference within an int; waking early is harmless because
  // expireHwsRequests checks the deadlines again.
  int64_t left = hws_pending.front().deadline_ms - quorl::clock().monotonicMillis();
  if (left < 0) return 0;
  return left > 3600000 ? 3600000 : static_cast<int>(left);
}

// Removes the first matching entry and stops, so one answer ends the wait for one request. When
// nothing matches, the list stays as it is.
void Quorld::forgetHwsPending(HwsMsg& req, bool by_correlator) {
  for (auto it = hws_pending.begin(); it != hws_pending.end(); ++it) {
    if (sameRequest(it->req, req, by_correlator)) {
      hws_pending.erase(it);
      return;
    }
  }
}

// Giving up a request takes it out of hws_pending and the sent queue and notes it in hws_given_up.
// The state machine runs once after the loop, and only if something expired, because a last lost
// reply may be all that EXPLORING was waiting for and no further message need come to trigger the
// check.
void Quorld::expireHwsRequests() {
  int64_t now = quorl::clock().monotonicMillis();
  bool expired = false;
  // The loop can stop at the first deadline still ahead, since later entries are due no earlier.
  // With deadlines 1000, 1500 and 9000 and a clock at 1500, the first two expire and the third
  // stays.
  while (!hws_pending.empty() && hws_pending.front().deadline_ms <= now) {
    HwsPending p = hws_pending.front();
    hws_pending.pop_front();
    if (isDataQuery(p.req)) {
      QTRACE(
          "ERROR: HWS request major=0x%X, minor=0x%X, seq=%d, device-id=%d not answered within "
          "%d s, no longer waited for; the device is kept and a late answer is still applied.",
          p.req.getMajor(), p.req.getMinor(), p.req.getCorrelatorSeq(),
          p.req.getCorrelatorDevId(), HWS_REQUEST_TIMEOUT);
    } else {
      QTRACE(
          "ERROR: HWS request major=0x%X, minor=0x%X, seq=%d, device-id=%d not answered within "
          "%d s, no longer waited for; an answer that comes later is still handled.",
          p.req.getMajor(), p.req.getMinor(), p.req.getCorrelatorSeq(),
          p.req.getCorrelatorDevId(), HWS_REQUEST_TIMEOUT);
    }
    // EXPLORING ends only when the sent queue is empty, so this removal is what lets discovery go
    // on without the reply.
    hws_sent_msg_queue.rmQueue(p.req, nm_trace, appl_name);
    hws_given_up.push_back(HwsGivenUp{p.req.getMajor(), static_cast<uint32_t>(p.req.getVport()),
                                      p.req.getCorrelatorSeq(), p.req.getCorrelatorDevId()});
    // The list is bounded by dropping its oldest entry. A late answer to a dropped entry is still
    // dispatched by its major; it is merely traced as having no original request.
    if (hws_given_up.size() > MAX_GIVEN_UP_HWS) hws_given_up.pop_front();
    handleHwsRequestFailed(p);
    expired = true;
  }
  if (expired) checkQuorldHwsState();
}

// Looks for the answer among the requests given up and erases the entry it finds, so a second
// answer with the same correlator is then reported as unknown. The comparison follows the same
// rule as sameRequest, on the few fields HwsGivenUp keeps.
bool Quorld::takeGivenUpHws(HwsMsg& answer, bool by_correlator) {
  for (auto it = hws_given_up.begin(); it != hws_given_up.end(); ++it) {
    if ((by_correlator || it->major == answer.getMajor()) &&
        it->vport == static_cast<uint32_t>(answer.getVport()) &&
        it->seq == answer.getCorrelatorSeq() && it->dev_id == answer.getCorrelatorDevId()) {
      hws_given_up.erase(it);
      return true;
    }
  }
  return false;
}

// Only chooses the words for the trace and changes nothing itself. It is called before the answer
// is dispatched, so the lookup in devs shows whether the device still exists at that point. The
// minors listed here must be kept in step with the rows of processHsQueries that have a handler,
// or the trace will contradict what happens.
const char* Quorld::lateAnswerOutcome(HwsMsg& answer) const {
  if (isDataAnswer(answer)) {
    // Its device may have gone meanwhile (a failure answer to a later
    // query, a removal): then there is nothing left to settle.
    return devs.count(answer.getCorrelatorDevId()) != 0 ? "it is applied."
                                                        : "its device is gone; nothing is applied.";
  }
  if (answer.getMajor() == HS_QUERY) {
    switch (answer.getMinor()) {
      case QUERY_FSPS_RESPONSE:
      case QUERY_KV_BPAS_RESPONSE:
      case QUERY_IB_SWITCHES_RESPONSE:
      case QUERY_GLOBAL_IPS_RESPONSE:
      case QUERY_HWS_MODE_RESPONSE:
        return "it is applied.";
      default:
        break;
    }
  }
  // Failure and error answers, and the answers to a registration or a
  // removal, are only traced, late or not.
  return "it is traced and changes nothing.";
}

// Traces that the device is kept, and does nothing for other kinds of request. The copy is needed
// because isDataQuery takes a non-const message.
void Quorld::handleHwsRequestFailed(const HwsPending& p) {
  HwsMsg req = p.req;
  if (isDataQuery(req)) {
    // No answer is no failure: the device stays as its list made it, and
    // an answer that comes late still settles it, since a data reply names
    // its device in its correlator. Only a failure answer removes it.
    QTRACE("%s vport=0x%X, device-id=%d kept until its data arrives.",
           req.getMinor() == QUERY_FSP_DATA_REQUEST ? "DEV_CEC_FSP" : "DEV_BPC_FSP",
           static_cast<unsigned>(req.getVport()), req.getCorrelatorDevId());
  }
}

// ---------------------------------------------------------------------------
// State machine

int Quorld::checkQuorldHwsState() {
  // Makes at most one transition per call, so it must be called again after each event that could
  // allow the next one. processHwsMessage does so after every message and expireHwsRequests after
  // giving up requests.
  int result = 0;
  if (hws_fd < 1) {
    QTRACE("ERROR: The socket to HWS isn't open.");
    return -1;
  }
  switch (quorld_state) {
    case QUORLD_STATE_HWS_REGISTER:
      result = registerHws();
      QTRACE("Register for async events, rc=%d", result);
      // On any other result the state stays REGISTER, and the next call queues the registration
      // again.
      if (result == 0) {
        quorld_state = QUORLD_STATE_HWS_SYNC;
        QTRACE("QUORLD_STATE_HWS_SYNC");
      }
      break;
    // Nothing to do but wait: hsMode moves the state to EXPLORE when the mode answer arrives, and
    // the check that processHwsMessage makes right after it starts the queries.
    case QUORLD_STATE_HWS_SYNC:
      break;
    case QUORLD_STATE_HWS_EXPLORE: {
      QTRACE("Start exploring HWS hardware.");
      int rc = hwsQueryHwDevices();
      if (rc != 0) {
        QTRACE("ERROR: hwsQueryHwDevices Failed. rc=%d.", rc);
      } else {
        rc = hwsQueryTrells();
        if (rc != 0) QTRACE("ERROR: hwsQueryTrells Failed. rc=%d.", rc);
      }
      if (rc == 0) {
        quorld_state = QUORLD_STATE_HWS_EXPLORING;
        QTRACE("QUORLD_STATE_HWS_EXPLORING");
      }
      break;
    }
    case QUORLD_STATE_HWS_EXPLORING: {
      int n_out = hws_out_msg_queue.sizeQueue(nm_trace, appl_name);
      int n_sent = hws_sent_msg_queue.sizeQueue(nm_trace, appl_name);
      QTRACE("QUORLD_STATE_HWS_EXPLORING n_out_hws=%d, n_sent_hws=%d", n_out, n_sent);
      // Both queues empty means each request was written and then answered or given up. This
      // cannot come true between a device list and its data: processDeviceList queues the data
      // queries before the list request is retired. A list of two new devices, for instance,
      // leaves n_out at 2 when this check runs.
      if (n_out == 0 && n_sent == 0) {
        QTRACE("QUORLD explore connections done. move to steady state.");
        QTRACE("QUORLD_STATE_HWS_STEADY");
        quorld_state = QUORLD_STATE_HWS_STEADY;
        // Must come before the loops below, so that no client is marked up on, or told about, a
        // path that is about to be dropped.
        removeStaleVports();
        for (auto& c : clnts) {
          // A client that waits for its type's role serves nothing yet.
          bool serves = !isRoleType(c.second.getClientType()) || c.second.holdsRole();
          for (auto& d : devs) {
            // A device is marked for each serving client that owns it. This pass is needed because
            // devices found during discovery were created before the final set of devices and
            // clients was known.
            if (serves && c.second.isOwnedDevice(static_cast<eDeviceType>(d.second.getDeviceType()),
                                                 appl_name)) {
              d.second.clientUp(c.first);
              QTRACE("device-id=%d client up for client=%d", d.first, c.first);
            }
          }
          eNmMsgPlugInType t = c.second.getClientType();
          // One that waits to serve devices learns them when it takes over.
          if ((t == QUORL_SMD || t == QUORL_TOPO || t == QUORL_FSPD || t == QUORL_BPCD) &&
              (serves || !servesDevices(t))) {
            sendUpdateDevMap(t, c.first);
          }
        }
      } else if (n_out == 0 && n_sent == 1) {
        // With a single request outstanding, it is dumped to the trace to show what discovery is
        // still waiting for. The message stays in the sent queue.
        HwsMsg pending;
        result = hws_sent_msg_queue.getQueue(pending, 0, nm_trace, appl_name);
        pending.dumpPacket("checkQuorldHwsState", nm_trace);
      }
      break;
    }
    case QUORLD_STATE_HWS_STEADY:
      break;
  }
  return result;
}

int Quorld::registerHws() {
  if (hws_fd < 0) {
    QTRACE("ERROR: The socket to HWS is not open.");
    return -1;
  }
  HwsMsg reg;
  reg.msgRegister(hws_fd, true);
  int rc = enqueueHwsOut(reg);
  // The mode query is queued only if the registration was. Its answer is needed, not just
  // informative: hsMode is what takes the state machine out of SYNC.
  if (rc >= 0) {
    HwsMsg mode;
    mode.msgHwsModeQuery();
    rc = enqueueHwsOut(mode);
  }
  return rc;
}

int Quorld::hwsQueryHwDevices() {
  HwsMsg q;
  q.msgQueryCecs();
  q.dumpPacket("hwsQueryHwDevices", nm_trace);
  int rc = enqueueHwsOut(q);
  QTRACE("enqueueHwsOut msgQueryCecs rc=%d", rc);
  // One message object serves all three queries, so it is cleared before each reuse to keep fields
  // of the previous query out of the next.
  q.clear();
  q.msgQueryBpcs();
  q.dumpPacket("hwsQueryHwDevices", nm_trace);
  rc = enqueueHwsOut(q);
  QTRACE("enqueueHwsOut msgQueryBpcs rc=%d", rc);
  q.clear();
  q.msgQueryIbSws();
  q.dumpPacket("hwsQueryHwDevices", nm_trace);
  rc = enqueueHwsOut(q);
  QTRACE("enqueueHwsOut msgQueryIbSws rc=%d", rc);
  return rc;
}

int Quorld::hwsQueryTrells() {
  HwsMsg q;
  q.msgQueryTrells();
  q.dumpPacket("hwsQueryTrells", nm_trace);
  int rc = enqueueHwsOut(q);
  QTRACE("enqueueHwsOut msgQueryTrells rc=%d", rc);
  return rc;
}

// Finds the request that the message answers, dispatches on the major, then ends the wait for that
// request and runs the state machine. The handlers get orig as a null pointer when no request
// matched, as for events and late answers, and must cope with that. found is a local copy, so orig
// is valid only during this call.
void Quorld::processHwsMessage(HwsMsg& msg) {
  HwsMsg found;
  HwsMsg* orig = nullptr;
  int major = msg.getMajor();
  bool by_correlator = major == HS_ERROR;
  // An error answer cannot be matched by major, since its own is HS_ERROR, so the correlator alone
  // has to identify the request.
  bool ok = by_correlator
                ? hws_sent_msg_queue.findQueueByCorrelator(found, msg, nm_trace, appl_name)
                : hws_sent_msg_queue.findQueueByHeader(found, msg, nm_trace, appl_name);
  if (ok) {
    orig = &found;
  } else if (major != HS_ASYNC && takeGivenUpHws(msg, by_correlator)) {
    // An answer after its request was given up is handled all the same (a
    // data answer names its device in its correlator); the line says what
    // that handling does.
    QTRACE(
        "HWS answer major=0x%X, minor=0x%X, seq=%d, device-id=%d came after its request was no "
        "longer waited for; %s",
        major, msg.getMinor(), msg.getCorrelatorSeq(), msg.getCorrelatorDevId(),
        lateAnswerOutcome(msg));
  } else if (major != HS_ASYNC) {
    // The message is still dispatched below: an unmatched data answer can be applied, because it
    // names its device in its correlator.
    QTRACE("ERROR: Couldn't find the original HWS request for seq=%d", msg.getCorrelatorSeq());
  }
  int rc = 0;
  const char* name = nullptr;
  switch (major) {
    case HS_QUERY:
      name = "processHsQueries";
      rc = processHsQueries(msg, orig);
      break;
    case HS_REGISTER:
      name = "processHsRegister";
      rc = processHsRegister(msg, orig);
      break;
    case HS_FSP_MAJOR:
      name = "processFsp";
      rc = processFsp(msg, orig);
      break;
    case HS_IB_MAJOR:
      name = "processIbSw";
      rc = processIbSw(msg, orig);
      break;
    case HS_ASYNC:
      name = "processHsAsync";
      rc = processHsAsync(msg, orig);
      break;
    case HS_ERROR:
      name = "processHsError";
      rc = processHsError(msg, orig);
      break;
    default:
      QTRACE("ERROR: Received unrecognized HWS message major=0x%X", major);
      msg.dumpPacket("processHwsMessage", nm_trace);
      break;
  }
  if (orig != nullptr) forgetHwsPending(*orig, by_correlator);
  // Has to follow the handler, which may have queued new requests, retired the old one or changed
  // the state. Run earlier, the check would still count the answered request as outstanding, and
  // no later message might come to correct that.
  checkQuorldHwsState();
  if (rc < 0 && name != nullptr) QTRACE("ERROR: %s returned rc=%d", name, rc);
}

namespace {

// Takes the answered request off the sent queue, which checkQuorldHwsState counts to decide
// whether discovery is complete. A null orig means there is nothing to retire and counts as
// success.
int retire(HwsQueue& q, HwsMsg* orig, NmTrace& nm_trace, const std::string& appl_name) {
  if (orig == nullptr) return 0;
  int rc = q.rmQueue(*orig, nm_trace, appl_name);
  QTRACE("Removed original request from hws_sent_msg_queue, rc=%d", rc);
  return rc;
}

}  // namespace

int Quorld::processHsRegister(HwsMsg& msg, HwsMsg*& orig) {
  if (msg.getMinor() == REG_MASK_RESPONSE) {
    QTRACE("Received a REG_MASK_RESPONSE from HWS.");
  } else if (msg.getMinor() == REG_MASK_FAILURE) {
    QTRACE("ERROR: Received a REG_MASK_FAILURE from HWS.");
  } else {
    QTRACE("ERROR: Received an unexpected registration message from HWS.");
  }
  // Retired whatever the answer says: a refused registration is traced but does not remain as an
  // outstanding request.
  return retire(hws_sent_msg_queue, orig, nm_trace, appl_name);
}

int Quorld::processFsp(HwsMsg& /*msg*/, HwsMsg*& orig) {
  QTRACE("ERROR: Received an unexpected FSP_PASS_THROUGH_RESPONSE from HWS.");
  return retire(hws_sent_msg_queue, orig, nm_trace, appl_name);
}

int Quorld::processIbSw(HwsMsg& /*msg*/, HwsMsg*& orig) {
  QTRACE("Received an IB switch message from HWS.");
  return retire(hws_sent_msg_queue, orig, nm_trace, appl_name);
}

// An error answer removes no device, even if the request was a data query; only a data failure
// answer does that, through applyDeviceDataFailure.
int Quorld::processHsError(HwsMsg& msg, HwsMsg*& orig) {
  QTRACE("ERROR: Received an error response from HWS, seq=%d, device-id=%d.",
         msg.getCorrelatorSeq(), msg.getCorrelatorDevId());
  return retire(hws_sent_msg_queue, orig, nm_trace, appl_name);
}

void Quorld::removeStaleVports() {
  // Two records of one type (service processor or BPA) with the same
  // non-empty MTMS are two paths to one device. Of such paths every path
  // that is up stays and every path that is down goes; when all are down,
  // only the one with the highest device id stays. Settling each group of
  // one type and MTMS finds the same survivors as comparing every pair.
  std::map<std::pair<int, std::string>, bool> groups;
  // The groups are collected first because removeStalePaths erases from devs, which could
  // invalidate the iterator of a loop running over it. The map's bool carries no information; the
  // keys are what counts.
  for (const auto& d : devs) {
    int t = d.second.getDeviceType();
    if ((t == DEV_CEC_FSP || t == DEV_BPC_FSP) && !d.second.getMtms().empty()) {
      groups[{t, d.second.getMtms()}] = true;
    }
  }
  for (const auto& g : groups) removeStalePaths(g.first.first, g.first.second);
}

void Quorld::removeStalePaths(int type, const std::string& mtms) {
  if ((type != DEV_CEC_FSP && type != DEV_BPC_FSP) || mtms.empty()) return;
  std::vector<int> ids;
  // The first path that is up, or -1 while none has been found. For ids 3 down, 5 up and 8 up,
  // keep becomes 5, the second live path 8 is traced and 3 is removed. For 3, 5 and 8 all down,
  // only 8 remains.
  int keep = -1;
  for (const auto& d : devs) {
    if (d.second.getDeviceType() != type || d.second.getMtms() != mtms) continue;
    ids.push_back(d.first);
    if (d.second.isConnectionUp()) {
      if (keep != -1) {
        const NmDevice& a = devs.at(keep);
        QTRACE(
            "ERROR: Two paths up to device mtms=%s, device-id=%d, vport=0x%X and device-id=%d, "
            "vport=0x%X.",
            mtms.c_str(), keep, static_cast<unsigned>(a.getVportIpAddr()), d.first,
            static_cast<unsigned>(d.second.getVportIpAddr()));
      } else {
        keep = d.first;
      }
    }
  }
  if (ids.size() < 2) return;
  // The ids were collected in the ascending order of the registry, so the last one is the highest.
  if (keep == -1) keep = ids.back();
  const NmDevice working = devs.at(keep);
  // Iterates over the collected ids, not over devs, so that erasing is possible inside the loop. A
  // live path is skipped even when it is not the one in keep.
  for (int id : ids) {
    const NmDevice& stale = devs.at(id);
    if (id == keep || stale.isConnectionUp()) continue;
    QTRACE("Removing stale vport for device-id=%d, device-type=%d, mtms=%s, vport=0x%X.", id,
           static_cast<int>(stale.getDeviceType()), stale.getMtms().c_str(),
           static_cast<unsigned>(stale.getVportIpAddr()));
    QTRACE("Leaving working vport for device-id=%d, device-type=%d, mtms=%s, vport=0x%X.", keep,
           static_cast<int>(working.getDeviceType()), working.getMtms().c_str(),
           static_cast<unsigned>(working.getVportIpAddr()));
    devs.erase(id);
  }
}

// Expects the address in host byte order. When the interface list cannot be read the answer is
// false, so a console is then not taken for this machine.
bool Quorld::isLocalIpAddress(unsigned ip) {
  std::string text = dottedIp(ip);
  std::vector<quorl::InterfaceAddress> list;
  if (!quorl::interfaces().ipv4Addresses(list)) {
    QTRACE("ERROR: ioctl to get TRELL ip-addr list failed with errno=%d", errno);
    return false;
  }
  bool match = false;
  std::string all;
  for (const quorl::InterfaceAddress& a : list) {
    // Interface addresses come in network byte order and must be converted before they are
    // compared or printed. The loop does not stop at a match, because the trace lists all
    // addresses.
    uint32_t addr = ntohl(a.addr_net);
    all += dottedIp(addr) + " ";
    if (addr == ip) match = true;
  }
  if (match) {
    QTRACE("%s matches one of the local IP addresses, %s", text.c_str(), all.c_str());
  } else {
    QTRACE("%s does not match any of the local IP addresses, %s", text.c_str(), all.c_str());
  }
  return match;
}

// ---------------------------------------------------------------------------
// Query replies

int Quorld::findDeviceByVport(eDeviceType type, int vport) const {
  int id = -1;
  for (const auto& d : devs) {
    if (d.second.getDeviceType() == type && d.second.getVportIpAddr() == vport) id = d.first;
  }
  return id;
}

void Quorld::applyDeviceDataFailure(int dev_id, eDeviceType type) {
  const char* tname = typeName(type);
  auto d = devs.find(dev_id);
  if (d == devs.end()) {
    QTRACE("ERROR: Could not find device-id=%d in device list.", dev_id);
    return;
  }
  QTRACE("%s vport=0x%X, device-id=%d permanently removed.", tname,
         static_cast<unsigned>(d->second.getVportIpAddr()), dev_id);
  // Comes after the trace, which still reads the record through d.
  devs.erase(d);
  // Before STEADY no update is sent, since the step that ends EXPLORING sends the maps anyway.
  if (quorld_state == QUORLD_STATE_HWS_STEADY) {
    sendUpdateDevMap(type == DEV_CEC_FSP ? QUORL_FSPD : QUORL_BPCD, -1);
    sendUpdateDevMap(QUORL_TOPO, -1);
  }
}

// The device id travels in the query's correlator and comes back with the answer.
// processDeviceData and applyDeviceDataFailure find the device by that id alone, which is why an
// answer works even after its request was given up.
int Quorld::queueDeviceDataQuery(eDeviceType type, int vport, int id) {
  HwsMsg q;
  if (type == DEV_CEC_FSP) {
    q.msgQueryCecsData(vport, id);
  } else {
    q.msgQueryBpcsData(vport, id);
  }
  int rc = enqueueHwsOut(q);
  QTRACE("Added %s vport=0x%X, device-id=%d to hws out queue. rc=%d.",
         type == DEV_CEC_FSP ? "msgQueryCecsData" : "msgQueryBpcsData",
         static_cast<unsigned>(vport), id, rc);
  return rc;
}

// Creates a record for each vport not yet known and queries the data of known and new devices
// alike. A device missing from the list is not removed here; removal takes a data failure answer,
// a backup role or a stale path.
int Quorld::processDeviceList(quorl::ByteReader& rd, eDeviceType type) {
  int result = 0;
  const char* tname = typeName(type);
  // The records of this type by vport, the highest device id winning as in
  // findDeviceByVport: one pass over the registry instead of one a vport.
  std::map<int, int> by_vport;
  for (const auto& d : devs) {
    if (d.second.getDeviceType() == type) by_vport[d.second.getVportIpAddr()] = d.first;
  }
  const int owner = lastClientOfType(type == DEV_CEC_FSP ? QUORL_FSPD : QUORL_BPCD);
  uint32_t vport = 0;
  while (rd.u32(vport)) {
    int v = static_cast<int>(vport);
    auto known = by_vport.find(v);
    int id;
    if (known != by_vport.end()) {
      id = known->second;
      QTRACE("Found %s vport=0x%X, device-id=%d.", tname, vport, id);
    } else {
      id = next_device_id++;
      // Served by the plug-in of the type from the start, as a device an
      // event brings: a list answered after STEADY has no later step that
      // would hand its devices to that plug-in.
      NmDevice dev(appl_name, &nm_trace, id, owner, type, v);
      // A new device counts as down until its data answer reports the connection, so a mere entry
      // in the list cannot make it look usable.
      dev.connectionDown();
      devs.emplace(id, dev);
      // Keeps the index current while the list is read: a vport that occurs twice in one list
      // finds the record just made instead of getting a second id.
      by_vport[v] = id;
      QTRACE("Creating new %s vport=0x%X, device-id=%d.", tname, vport, id);
    }
    result = queueDeviceDataQuery(type, v, id);
  }
  return result;
}

void Quorld::processDeviceData(HwsMsg& req, eDeviceType type) {
  const char* tname = typeName(type);
  int id = req.getCorrelatorDevId();
  auto d = devs.find(id);
  if (d == devs.end()) {
    QTRACE("ERROR: Could not find device-id=%d in device list.", id);
    return;
  }
  // Tested before anything is stored, so a backup service processor never enters the comparison of
  // paths by MTMS, where it could be taken for a second path to the primary.
  if (type == DEV_CEC_FSP && req.getFspDataFspRole(nm_trace) == kBackupFspRole) {
    QTRACE("DEV_CEC_FSP vport=0x%X, device-id=%d is a backup, removing it.", req.getVport(), id);
    devs.erase(d);
    return;
  }
  d->second.setIpAddr(req.getFspDataIpAddr());
  d->second.setMtms(req.getFspDataMtms());
  d->second.setFspMajorVersion(req.getFspDataFspMajorVersion(nm_trace));
  // Read before the connection state is changed below, so that the comparison with now_up reports
  // a real change and not just another data answer.
  bool was_up = d->second.isUp();
  if (req.getFspDataIsConnectionUp(nm_trace)) {
    d->second.connectionUp();
    QTRACE("%s vport=0x%X, device-id=%d connection up", tname, req.getVport(), id);
  } else {
    d->second.connectionDown();
    QTRACE("%s vport=0x%X, device-id=%d connection down", tname, req.getVport(), id);
  }
  // Read before removeStalePaths, which may erase this very device: if it is down while another
  // path to the same MTMS is up, d no longer refers to a record afterwards and must not be used.
  bool now_up = d->second.isUp();
  // Only this device's paths can have become stale: every other group of
  // paths was settled when its own data arrived.
  removeStalePaths(type, d->second.getMtms());
  if (quorld_state == QUORLD_STATE_HWS_STEADY && now_up != was_up) {
    sendUpdateDevMap(type == DEV_CEC_FSP ? QUORL_FSPD : QUORL_BPCD, -1);
    sendUpdateDevMap(QUORL_TOPO, -1);
  }
}

void Quorld::processConsoleList(quorl::ByteReader& rd) {
  // A new list replaces the consoles known so far; a console that is
  // still listed keeps its id.
  std::map<int, TrellInfo> old;
  // The swap empties trells_info and keeps the former entries only for looking up their ids.
  // Consoles absent from the new list vanish when old goes out of scope.
  old.swap(trells_info);
  // Checking for a whole record first means the reads below need no checks of their own. A payload
  // of 250 bytes yields two records, and the remaining 50 bytes are ignored.
  while (rd.fits(kConsoleRecordBytes)) {
    uint8_t status = 0;
    uint32_t ip = 0, ip2 = 0;
    std::string mtms, trell_version, ela_version, quorl_version;
    rd.u8(status);
    rd.u32(ip);
    rd.u32(ip2);
    rd.fixedStr(mtms, 20);
    rd.fixedStr(trell_version, 30);
    rd.fixedStr(ela_version, 12);
    rd.fixedStr(quorl_version, 12);
    // Bytes 83 to 99 of the record are not used, but must be passed over so that the next record
    // starts at its first byte. This happens before the TRELL test, so an ignored record is also
    // consumed completely.
    rd.skip(17);
    if (trell_version.compare(0, 5, "TRELL") != 0) {
      QTRACE(
          "Ignoring non-TRELL record: mtms=%s, ip_addr=0x%X, connection_status=%d, "
          "trell_version=%s, ela_version=%s, quorl_version=%s",
          mtms.c_str(), ip, status, trell_version.c_str(), ela_version.c_str(),
          quorl_version.c_str());
      continue;
    }
    struct timeval up = quorl::clock().wallTime();
    // A console counts as master when its address is one of this machine's own.
    bool master = isLocalIpAddress(ip);
    int id = -1;
    for (auto& o : old) {
      if (o.second.getIpAddr() == ip) id = o.first;
    }
    // A former id is reused only once. If two records carry the address that had id 4, the first
    // keeps 4 and the second gets a fresh id, because emplace would otherwise silently discard it.
    if (id == -1 || trells_info.count(id) != 0) id = next_device_id++;
    trells_info.emplace(id, TrellInfo(appl_name, &nm_trace, mtms, up, master, id, ip, ip2, status,
                                      trell_version, ela_version, quorl_version));
    QTRACE(
        "Added new TRELL record: mtms=%s, ip_addr=0x%X, connection_status=%d, "
        "trell_version=%s, ela_version=%s, quorl_version=%s",
        mtms.c_str(), ip, status, trell_version.c_str(), ela_version.c_str(),
        quorl_version.c_str());
  }
}

// ---- query replies: one handler per minor behind processHsQueries' table ----

int Quorld::hsFspList(HwsMsg&, quorl::ByteReader& rd) {
  return processDeviceList(rd, DEV_CEC_FSP);
}

// The data handlers leave the reader alone and take their fields from the message's own accessors;
// both parameters are there because the table of processHsQueries needs one signature for all
// handlers.
int Quorld::hsFspData(HwsMsg& req, quorl::ByteReader&) {
  processDeviceData(req, DEV_CEC_FSP);
  return 0;
}

int Quorld::hsFspDataFailure(HwsMsg& req, quorl::ByteReader&) {
  applyDeviceDataFailure(req.getCorrelatorDevId(), DEV_CEC_FSP);
  return 0;
}

int Quorld::hsBpaList(HwsMsg&, quorl::ByteReader& rd) {
  return processDeviceList(rd, DEV_BPC_FSP);
}

int Quorld::hsBpaData(HwsMsg& req, quorl::ByteReader&) {
  processDeviceData(req, DEV_BPC_FSP);
  return 0;
}

int Quorld::hsBpaDataFailure(HwsMsg& req, quorl::ByteReader&) {
  applyDeviceDataFailure(req.getCorrelatorDevId(), DEV_BPC_FSP);
  return 0;
}

int Quorld::hsConsoleList(HwsMsg&, quorl::ByteReader& rd) {
  processConsoleList(rd);
  return 0;
}

// Each listed switch is asked of the switch daemon for its identity, or
// added without one while no switch daemon is connected.
int Quorld::hsSwitchList(HwsMsg&, quorl::ByteReader& rd) {
  // Looked up once for the whole list, so all its switches take the same route. Those added
  // without an identity are asked for later by checkIbSwDups, which queries each switch whose MTMS
  // is empty.
  int smd = lastClientOfType(QUORL_SMD);
  uint32_t ip = 0;
  while (rd.u32(ip)) {
    std::string text = dottedIp(ip);
    if (smd == -1) {
      addIbSwitch(text, "");
    } else {
      queueSwitchMtmsQuery(smd, text);
    }
  }
  return 0;
}

int Quorld::hsMode(HwsMsg&, quorl::ByteReader& rd) {
  int32_t mode = -1;
  // A short payload leaves mode at -1, which falls into the unrecognized branch below and so is
  // treated as not cluster ready.
  if (rd.size() < 4) {
    QTRACE("ERROR: Invalid payload length %d", static_cast<int>(rd.size()));
  } else {
    rd.i32(mode);
  }
  QTRACE("Received a QUERY_HWS_MODE_RESPONSE, mode = 0x%X", static_cast<unsigned>(mode));
  if (mode == kClusterMode) {
    // The flag decides what happens to a stale switch address in processSwitchMtmsResponse: in
    // cluster mode the hardware server's configuration is left as it is, otherwise the server is
    // asked to remove the switch.
    hws_cluster_ready = true;
    QTRACE("HWS Mode: Cluster Ready Mode");
  } else if (mode == kStandaloneMode) {
    hws_cluster_ready = false;
    QTRACE("HWS Mode: Standalone Mode");
  } else {
    hws_cluster_ready = false;
    QTRACE("ERROR: HWS Mode: unrecognized mode 0x%X", static_cast<unsigned>(mode));
  }
  // Set for any mode value, recognized or not, so an odd answer does not stop discovery. The state
  // it comes from is not checked either: a mode answer starts exploration whenever it arrives.
  quorld_state = QUORLD_STATE_HWS_EXPLORE;
  QTRACE("Move quorld_state to QUORLD_STATE_HWS_EXPLORE.");
  return 0;
}

int Quorld::processHsQueries(HwsMsg& req, HwsMsg*& phws_orig) {
  // One row per query minor: the line traced first (none when null), then
  // the handler (none for a trace-only row). Requests come from consoles,
  // never from the hardware server, so they are only traced.
  struct Row {
    int key;  // the minor
    const char* trace;
    HsQueryHandler handle;
  };
  static const Row kRows[] = {
      {QUERY_FSPS_REQUEST, "ERROR: Received a QUERY_FSPS_REQUEST.", nullptr},
      {QUERY_FSPS_RESPONSE, nullptr, &Quorld::hsFspList},
      {QUERY_FSPS_FAILURE, "ERROR: Received a QUERY_FSPS_FAILURE.", nullptr},
      {QUERY_FSP_DATA_REQUEST, "ERROR: Received a QUERY_FSP_DATA_REQUEST.", nullptr},
      {QUERY_FSP_DATA_RESPONSE, nullptr, &Quorld::hsFspData},
      {QUERY_FSP_DATA_FAILURE, nullptr, &Quorld::hsFspDataFailure},
      {QUERY_KV_BPAS_REQUEST, "ERROR: Received a QUERY_KV_BPAS_REQUEST.", nullptr},
      {QUERY_KV_BPAS_RESPONSE, nullptr, &Quorld::hsBpaList},
      {QUERY_KV_BPAS_FAILURE, "Received a QUERY_KV_BPAS_FAILURE.", nullptr},
      {QUERY_KV_BPA_DATA_REQUEST, "ERROR: Received a QUERY_KV_BPA_DATA_REQUEST.", nullptr},
      {QUERY_KV_BPA_DATA_RESPONSE, nullptr, &Quorld::hsBpaData},
      {QUERY_KV_BPA_DATA_FAILURE, "ERROR: Received a QUERY_KV_BPA_DATA_FAILURE.",
       &Quorld::hsBpaDataFailure},
      {QUERY_GLOBAL_IPS_REQUEST, "ERROR: Received a QUERY_GLOBAL_IPS_REQUEST.", nullptr},
      {QUERY_GLOBAL_IPS_RESPONSE, nullptr, &Quorld::hsConsoleList},
      {QUERY_GLOBAL_IPS_FAILURE, "ERROR: Received a QUERY_GLOBAL_IPS_FAILURE.", nullptr},
      {QUERY_IB_SWITCHES_REQUEST, "ERROR: Received a QUERY_IB_SWITCHES_REQUEST.", nullptr},
      {QUERY_IB_SWITCHES_RESPONSE, nullptr, &Quorld::hsSwitchList},
      {QUERY_IB_SWITCHES_FAILURE, "ERROR: Received a QUERY_IB_SWITCHES_FAILURE.", nullptr},
      {QUERY_HWS_MODE_REQUEST, "ERROR: Received a QUERY_HWS_MODE_REQUEST.", nullptr},
      {QUERY_HWS_MODE_RESPONSE, nullptr, &Quorld::hsMode},
      {QUERY_HWS_MODE_FAILURE, "ERROR: Received a QUERY_HWS_MODE_FAILURE.", nullptr},
  };
  int result = 0;
  int minor = req.getMinor();
  std::string pl = req.getPayload();
  quorl::ByteReader rd(pl);

  // The minor selects the row; one without a row is traced and dumped, and its request is still
  // retired below.
  const Row* row = quorl::findRow(kRows, minor);
  if (row == nullptr) {
    QTRACE("ERROR: Unrecognized minor=0x%X.", minor);
    req.dumpPacket("processHsQueries", nm_trace);
  } else {
    if (row->trace != nullptr) QTRACE("%s", row->trace);
    // The handler runs before the request is retired, so that follow-up queries are already in the
    // out queue when the sent queue shrinks.
    if (row->handle != nullptr) result = (this->*row->handle)(req, rd);
  }
  if (phws_orig != nullptr) result = retire(hws_sent_msg_queue, phws_orig, nm_trace, appl_name);
  return result;
}

// ---------------------------------------------------------------------------
// Asynchronous events

int Quorld::processHsAsync(HwsMsg& req, HwsMsg*& /*phws_orig*/) {
  int minor = req.getMinor();
  unsigned vport = req.getVport();
  int fspd_id = lastClientOfType(QUORL_FSPD);
  int bpcd_id = lastClientOfType(QUORL_BPCD);
  int smd_id = lastClientOfType(QUORL_SMD);
  int topod_id = lastClientOfType(QUORL_TOPO);
  QTRACE("Minor=0x%X, vport=0x%X", minor, vport);

  // Both events lead to a data query, and the connection state itself is set only by the answer,
  // in processDeviceData. An up event for an unknown vport creates the device first, since the
  // query needs an id for its correlator; a down event for an unknown vport has nothing to change.
  auto upOrDown = [&](eDeviceType type, bool up) -> int {
    int v = static_cast<int>(vport);
    int id = findDeviceByVport(type, v);
    const char* tname = typeName(type);
    if (id == -1) {
      if (!up) {
        QTRACE("ERROR: vport is not in the device list, ignoring. vport=0x%X, device-id=0x%d",
               vport, 0);
        return 0;
      }
      id = next_device_id++;
      NmDevice dev(appl_name, &nm_trace, id, type == DEV_CEC_FSP ? fspd_id : bpcd_id, type, v);
      dev.connectionDown();
      devs.emplace(id, dev);
      QTRACE("Creating new %s vport=0x%X, device-id=%d.", tname, vport, id);
    }
    return queueDeviceDataQuery(type, v, id);
  };

  std::string pl = req.getPayload();
  uint32_t sw_ip = 0;
  // The address of a switch event is the first four bytes of the payload. The flag is checked only
  // in the two switch cases, because the other events carry what they need in the vport.
  bool has_ip = pl.size() >= 4 && quorl::ByteReader(pl.data(), pl.size()).u32At(0, sw_ip);

  switch (minor) {
    case FSP_ASYNC:
      QTRACE("ERROR: Received unexpected FSP_ASYNC.");
      return 0;
    case FSP_STATE_CHANGE_ASYNC:
      QTRACE("ERROR: Received unexpected FSP_STATE_CHANGE_ASYNC.");
      return 0;
    case KV_BPA_UP_ASYNC:
      return upOrDown(DEV_BPC_FSP, true);
    case KV_BPA_DOWN_ASYNC:
      return upOrDown(DEV_BPC_FSP, false);
    case KV_FSP_UP_ASYNC:
      return upOrDown(DEV_CEC_FSP, true);
    case KV_FSP_DOWN_ASYNC:
      return upOrDown(DEV_CEC_FSP, false);
    case IB_SWITCH_ADDED_ASYNC: {
      if (!has_ip) {
        QTRACE("ERROR: switch event with a payload of %d bytes ignored.",
               static_cast<int>(pl.size()));
        return 0;
      }
      std::string text = dottedIp(sw_ip);
      if (smd_id != -1) {
        QTRACE("Attempting to query mtms for switch ip-addr=%s", text.c_str());
        queueSwitchMtmsQuery(smd_id, text);
      } else {
        QTRACE("SMD is unavailable. Adding switch ip-addr=%s to the dev_list.", text.c_str());
        addIbSwitch(text, "");
      }
      return 0;
    }
    case IB_SWITCH_REMOVED_ASYNC: {
      if (!has_ip) {
        QTRACE("ERROR: switch event with a payload of %d bytes ignored.",
               static_cast<int>(pl.size()));
        return 0;
      }
      bool removed = false;
      // For a switch the vport field holds its IPv4 address as a number, so that is what gets
      // compared. The loop goes on after a match, so each record with this address is removed.
      for (auto d = devs.begin(); d != devs.end();) {
        if (d->second.getDeviceType() == DEV_IB_SW &&
            static_cast<uint32_t>(d->second.getVportIpAddr()) == sw_ip) {
          QTRACE("DEV_IB_SW ipaddr=0x%X, device-id=%d removed.", sw_ip, d->first);
          d = devs.erase(d);
          removed = true;
        } else {
          ++d;
        }
      }
      if (removed && quorld_state == QUORLD_STATE_HWS_STEADY) {
        sendUpdateDevMap(QUORL_SMD, smd_id);
        sendUpdateDevMap(QUORL_TOPO, topod_id);
      }
      // Called even when no record was removed: the address may so far exist only as an
      // outstanding identity query or as one side of a duplicate check.
      forgetRemovedSwitch(dottedIp(sw_ip));
      return 0;
    }
    default:
      QTRACE("ERROR: Received unexpected async from HWS.");
      return 0;
  }
}

// ---------------------------------------------------------------------------
// Switch registry and duplicate switches

void Quorld::queueSwitchMtmsQuery(int smd_id, const std::string& ip) {
  NmMsg q(appl_name, &nm_trace);
  q.releasePayload();
  q.msgSwitchMtmsQuery(0, smd_id, ip);
  enqueueNmOut(q);
  // Counts the queries per address instead of just marking it, because the same address can be
  // asked about again before the first answer is in. With two queries out, the first answer leaves
  // the count at 1, and the second one is still accepted.
  ++sw_mtms_pending[ip];
}

void Quorld::forgetRemovedSwitch(const std::string& ip) {
  // The switch's record is made only when its identity answer is settled:
  // an answer still to come would register the removed switch for good.
  if (sw_mtms_pending.erase(ip) != 0) {
    QTRACE("Switch ip-addr=%s removed while its identity query is out; the query is forgotten.",
           ip.c_str());
  }
  for (auto c = sw_dup_checks.begin(); c != sw_dup_checks.end();) {
    // In a check, ip_string[0] is the new address waiting to be registered and ip_string[1] the
    // known one being asked again. If the waiting address goes, the query to the other stays
    // counted, and its answer is then settled like an ordinary identity answer.
    if (c->ip_string[0] == ip) {
      // The removed address was waiting for the check of the other one.
      QTRACE("Duplicate switch check for removed ip-addr=%s against ip-addr=%s dropped.",
             ip.c_str(), c->ip_string[1].c_str());
      c = sw_dup_checks.erase(c);
    } else if (c->ip_string[1] == ip) {
      // The address checked is gone: the one waiting for it is no
      // duplicate any more.
      QTRACE(
          "Duplicate switch check of removed ip-addr=%s settled, adding switch ip-addr=%s to "
          "device list.",
          ip.c_str(), c->ip_string[0].c_str());
      DupSwitchRecord rec = *c;
      c = sw_dup_checks.erase(c);
      addIbSwitch(rec.ip_string[0], rec.mtms);
    } else {
      ++c;
    }
  }
}

// Registers a switch or refreshes the record that already has its address, and in STEADY sends the
// maps in both cases. An empty mtms is allowed and means the identity is not known yet.
void Quorld::addIbSwitch(std::string ip_string, std::string mtms) {
  if (ip_string.empty()) {
    QTRACE("ERROR: ip_string is not set.");
    return;
  }
  in_addr a{};
  int rc = ::inet_aton(ip_string.c_str(), &a);
  if (rc == 0) {
    // An address that does not parse is refused rather than registered
    // as 0.0.0.0.
    QTRACE("ERROR: inet_aton returned rc=%d.", rc);
    return;
  }
  uint32_t number = ntohl(a.s_addr);
  int smd = lastClientOfType(QUORL_SMD);
  int topo = lastClientOfType(QUORL_TOPO);
  bool matched = false;
  for (auto& d : devs) {
    if (d.second.getDeviceType() != DEV_IB_SW ||
        static_cast<uint32_t>(d.second.getVportIpAddr()) != number) {
      continue;
    }
    matched = true;
    d.second.clientUp(smd);
    // A record registered before the switch daemon could be asked has no
    // identity yet; without it a second address of the same switch could
    // never be recognised.
    if (d.second.getMtms().empty() && !mtms.empty()) d.second.setMtms(mtms);
    QTRACE("DEV_IB_SW ip-addr=0x%X, ip-addr=%s, device-id=%d, client-id=%d up", number,
           ip_string.c_str(), d.first, smd);
  }
  if (!matched) {
    int id = next_device_id++;
    NmDevice dev(appl_name, &nm_trace, id, smd, DEV_IB_SW, static_cast<int>(number));
    QTRACE("Add DEV_IB_SW ip-addr=0x%X, ip-addr=%s, device-id=%d, client-id=%d", number,
           ip_string.c_str(), id, smd);
    dev.setIpAddr(ip_string);
    dev.connectionDown();
    dev.clientUp(smd);
    dev.setMtms(mtms);
    devs.emplace(id, dev);
  }
  if (quorld_state == QUORLD_STATE_HWS_STEADY) {
    sendUpdateDevMap(QUORL_SMD, smd);
    sendUpdateDevMap(QUORL_TOPO, topo);
  }
}

// Looks for switch records without an identity or with an identity that occurs twice, and queries
// them again; it changes no record itself. The answers do that in processSwitchMtmsResponse.
// Without a switch daemon there is nobody to ask, so it returns at once.
void Quorld::checkIbSwDups() {
  int smd = lastClientOfType(QUORL_SMD);
  if (smd == -1) return;
  // Runs from the highest device id down, so that of two records for one switch the later one is
  // queried, and the older one is then checked as the possibly stale address.
  for (auto d = devs.rbegin(); d != devs.rend(); ++d) {
    if (d->second.getDeviceType() != DEV_IB_SW) continue;
    std::string dm = d->second.getMtms();
    std::string dip = d->second.getIpAddr();
    unsigned dnum = static_cast<unsigned>(d->second.getVportIpAddr());
    if (dm.empty()) {
      QTRACE("No MTMS for switch ip-addr=0x%X, ip-addr=%s, device-id=%d.", dnum, dip.c_str(),
             d->first);
      QTRACE("Attempting to request MTMS from SMD.");
      queueSwitchMtmsQuery(smd, dip);
      continue;
    }
    // Compares only with lower ids, so each pair is seen once. If ids 4, 7 and 9 share an MTMS, 9
    // is queried twice, for 7 and for 4, and 7 once for 4; the count in sw_mtms_pending takes in
    // the repeated query.
    for (auto e = std::next(d); e != devs.rend(); ++e) {
      if (e->second.getDeviceType() != DEV_IB_SW || e->second.getMtms() != dm) continue;
      QTRACE("Two connections detected for the same switch MTMS.");
      QTRACE("ip-addr=0x%X, ip-addr=%s, device-id=%d and ip-addr=0x%X, ip-addr=%s, device-id=%d.",
             dnum, dip.c_str(), d->first, static_cast<unsigned>(e->second.getVportIpAddr()),
             e->second.getIpAddr().c_str(), e->first);
      QTRACE("Attempting to request MTMS from SMD.");
      queueSwitchMtmsQuery(smd, dip);
    }
  }
}

void Quorld::processSwitchMtmsResponse(NmMsg& reply) {
  // "ip NUL [mtms NUL]": only a payload that ends in its NUL is read.
  std::string pl = reply.getPayload();
  std::string switch_ip, mtms;
  quorl::ByteReader rd(pl);
  // Starts at a value other than zero, so a failed read is not mistaken for a terminator. For an
  // empty payload size() - 1 wraps to the largest size_t, an offset with no byte behind it.
  uint8_t last = 1;
  if (rd.u8At(pl.size() - 1, last) && last == 0 && rd.cstr(switch_ip) && rd.remaining() > 0) {
    rd.cstr(mtms);
  }
  QTRACE("switch_ip=%s (size=%d), mtms=%s (size=%d)", switch_ip.c_str(),
         static_cast<int>(switch_ip.size()), mtms.c_str(), static_cast<int>(mtms.size()));

  // Only an address the hub asked about may be settled.
  auto pending = sw_mtms_pending.find(switch_ip);
  if (pending == sw_mtms_pending.end()) {
    QTRACE("ERROR: no identity query outstanding for ip-addr=%s, reply dropped.",
           switch_ip.c_str());
    return;
  }
  // One answer uses up one query. The entry goes at zero, so that a further unrequested answer for
  // the address is refused above.
  if (--pending->second <= 0) sw_mtms_pending.erase(pending);

  auto check = sw_dup_checks.end();
  for (auto c = sw_dup_checks.begin(); c != sw_dup_checks.end(); ++c) {
    // Matches on the address being checked, not on the waiting one: the outcome of a check depends
    // on whether the known address still answers.
    if (c->ip_string[1] == switch_ip) {
      QTRACE("Found a duplicate switch connection check for ip-addr=%s", switch_ip.c_str());
      check = c;
    }
  }
  int smd = lastClientOfType(QUORL_SMD);
  int state = reply.getDestinationState();

  if (state == REPLY && check == sw_dup_checks.end()) {
    std::string other;
    // Switches without an identity must not be compared, or any two of them would look like the
    // same switch.
    if (!mtms.empty()) {
      for (const auto& d : devs) {
        if (d.second.getDeviceType() == DEV_IB_SW && d.second.getMtms() == mtms &&
            d.second.getIpAddr() != switch_ip) {
          other = d.second.getIpAddr();
        }
      }
    }
    if (!other.empty() && smd != -1) {
      QTRACE("Two connections detected to a single switch, attempting to remove stale connection.");
      DupSwitchRecord rec;
      rec.ip_string[0] = switch_ip;
      rec.ip_string[1] = other;
      rec.mtms = mtms;
      // The new address is not registered yet. It exists only in this record until the answer for
      // the other address arrives or that address is removed, so each path that erases the record
      // must also decide what becomes of it.
      sw_dup_checks.push_back(rec);
      queueSwitchMtmsQuery(smd, other);
    } else {
      if (smd == -1) {
        QTRACE("SMD is not available, adding switch to device list.");
      } else {
        QTRACE("No duplicate connection detected, adding switch to device list.");
      }
      addIbSwitch(switch_ip, mtms);
    }
  } else if (state == REPLY) {
    QTRACE("ERROR: Found two working connections ip-addr=%s/ip-addr=%s to switch mtms=%s.",
           check->ip_string[0].c_str(), check->ip_string[1].c_str(), check->mtms.c_str());
    // Copied first, because check is invalid once the entry is erased. The old address answered,
    // so its record is kept and the waiting one is registered beside it.
    DupSwitchRecord rec = *check;
    sw_dup_checks.erase(check);
    addIbSwitch(rec.ip_string[0], rec.mtms);
  } else if (state == DEV_TIMED_OUT && check == sw_dup_checks.end()) {
    QTRACE("Attempt to gather switch mtms failed, adding switch to device list.");
    // A timeout is no reason to leave the switch out: it is registered with whatever identity came
    // along, usually to be asked again by checkIbSwDups if that is empty.
    addIbSwitch(switch_ip, mtms);
  } else if (state == DEV_TIMED_OUT) {
    DupSwitchRecord rec = *check;
    sw_dup_checks.erase(check);
    for (auto d = devs.begin(); d != devs.end();) {
      if (d->second.getIpAddr() != switch_ip) {
        ++d;
        continue;
      }
      QTRACE("Removing stale IP address for device-id=%d, mtms=%s, ip-addr=0x%X, ip-addr=%s.",
             d->first, d->second.getMtms().c_str(),
             static_cast<unsigned>(d->second.getVportIpAddr()), switch_ip.c_str());
      if (hws_cluster_ready) {
        QTRACE(
            "HWS Cluster Ready Mode: Removing device from device list, but leaving HWS config "
            "untouched.");
      } else {
        QTRACE("HWS Standalone Mode: Requesting HWS remove IB switch.");
        HwsMsg rm;
        // Reads the address from the record, so the request has to be built before the record is
        // erased below.
        rm.msgRemoveIbSwitch(static_cast<unsigned>(d->second.getVportIpAddr()));
        enqueueHwsOut(rm);
      }
      d = devs.erase(d);
    }
    // Added after the stale record is gone, so the maps that addIbSwitch sends in STEADY show the
    // removal and the new address together.
    addIbSwitch(rec.ip_string[0], rec.mtms);
  } else {
    QTRACE("ERROR: unexpected destination state. %s", reply.getHeaderFieldsStr().c_str());
    // The query stays outstanding: a later answer may still settle it.
    ++sw_mtms_pending[switch_ip];
  }
}
