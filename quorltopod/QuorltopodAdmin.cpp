// QuorltopodAdmin: the switch administration requests that the topology
// daemon forwards to the switch a location code names (identify, subnet
// manager priority, name, time synchronisation and read, prefix and LMC),
// and the steps every administration arm shares: parking the request behind
// its forwarded copy, the refresh notices, and the check that a reply comes
// from the device its request went to.
#include <algorithm>

#include "ByteCodec.h"
#include "Quorltopod.h"
#include "QuorltopodTimes.h"
#include "QuorltopodTrace.h"

size_t Quorltopod::answerRoom(eNmMsgSubCommand scmd, size_t ports) {
  // The console's time as the switch daemon writes it: date and time of day
  // of at most 9 characters each, a colon between them, a NUL behind.
  const size_t own_time = 9 + 1 + 9 + 1;
  // The switch's date and time of day came in one SNMP response, which a
  // UDP datagram bounds to 64 KiB; a colon between them, a NUL behind.
  const size_t switch_time = 65536 + 1 + 1;
  // A port's result: a 32-bit number in decimal and its NUL.
  const size_t port_result = 11 + 1;
  switch (scmd) {
    case IO_SYNC_TIME:
      return RESULT_BYTES + own_time;
    case IO_READ_SW_TIME:
      return RESULT_BYTES + switch_time + own_time;
    case IO_ADMIN:
      // The overall result is in the echo already; a failure adds one text.
      return std::max(ports, static_cast<size_t>(1)) * port_result;
    default:
      return RESULT_BYTES;
  }
}

int Quorltopod::parkForwarded(NmMsg& nm_req, NmMsg& copy, bool& is_removed, long timeout,
                              const char* who, size_t answer_room, int32_t refusal_code,
                              bool refusal_echoes) {
  const size_t limit = static_cast<size_t>(NmMsg::MAX_PAYLOAD_BYTES);
  const size_t size = static_cast<size_t>(copy.getPayloadBytes());
  // What the arm added to the request can make it too large for a frame:
  // the outgoing thread could only drop the copy, and the request would wait
  // its whole time-out for a reply that cannot come. A copy that fits but
  // leaves no room for what the answer adds would be carried out and
  // answered without its echo, which the reply's reader takes the request's
  // fields from: the switch would have done it, and the console be told it
  // failed and TopoDB not follow. Either way the refusal goes out in its
  // place, before the switch is asked.
  const bool fits = size <= limit;
  const bool answerable = fits && answer_room <= limit - size;
  if (!answerable) {
    if (!fits) {
      TOPO_TRACE(in_nm_appl_name,
                 "%s: forwarded copy of %d bytes is above the frame limit of %d bytes. refuse it. "
                 "rc=%d",
                 who, copy.getPayloadBytes(), NmMsg::MAX_PAYLOAD_BYTES, refusal_code);
    } else {
      TOPO_TRACE(in_nm_appl_name,
                 "%s: forwarded copy of %d bytes leaves no room for the %zu bytes its answer adds "
                 "within the frame limit of %d bytes. refuse it. rc=%d",
                 who, copy.getPayloadBytes(), answer_room, NmMsg::MAX_PAYLOAD_BYTES, refusal_code);
    }
    copy = nm_req;
    copy.msgNmReply(echoAndCode(refusal_echoes ? nm_req.getPayload() : "", refusal_code));
  }
  int rc = out_nm_queue.addQueue(copy, nm_trace, in_nm_appl_name);
  if (rc < 0) TOPO_TRACE(in_nm_appl_name, "%s: Failed unlock out_nm_queue rc=%d.", who, rc);
  int rm = in_nm_queue.rmQueue(nm_req, nm_trace, in_nm_appl_name);
  is_removed = true;
  if (rm < 0) TOPO_TRACE(in_nm_appl_name, "%s: Failed unlock in_nm_queue rc=%d.", who, rm);
  if (!answerable) return rm;
  TOPO_TRACE(in_nm_appl_name, "%s: done when device found.", who);
  NmMsg parked = nm_req;
  // Parked with the device its copy goes to, which its reply comes from.
  parked.setForwardedTo(copy.getDestination());
  parked.msgSent(quorltopod_times::scaledSeconds(timeout));
  int prc = pending_nm_queue.addQueue(parked, nm_trace, in_nm_appl_name);
  if (prc < 0) TOPO_TRACE(in_nm_appl_name, "%s: Failed unlock pending_nm_queue rc=%d.", who, prc);
  TOPO_TRACE(in_nm_appl_name, "%s: nm_msg seq=%d nm_req seq=%d timeout=%ld", who,
             copy.getSequence(), nm_req.getSequence(), timeout);
  return prc;
}

void Quorltopod::queueRefresh(eNmMsgSubCommand kind, const char* who) {
  NmMsg refresh(in_nm_appl_name, &nm_trace);
  refresh.msgRefreshGui(0, kind);
  int rc = out_nm_queue.addQueue(refresh, nm_trace, in_nm_appl_name);
  if (rc != 0)
    TOPO_TRACE(in_nm_appl_name, "%s: failed to queue refresh %d. rc=%d.", who,
               static_cast<int>(kind), rc);
}

bool Quorltopod::replyFromOtherDevice(NmMsg& reply, bool& is_removed, const char* who) {
  NmMsg copy(in_nm_appl_name, &nm_trace);
  if (takeSentCopyOf(reply, copy, in_nm_appl_name)) {
    TOPO_TRACE(in_nm_appl_name, "%s: remove sent - cmd=%d sub-cmd=%d.", who,
               static_cast<int>(copy.getCommand()), static_cast<int>(copy.getSubCommand()));
    return false;
  }
  // Without a copy of its own the reply is late (its copy timed out); one
  // with its sequence that went elsewhere belongs to another request, which
  // keeps waiting for its own device's reply.
  if (!sentCopyElsewhere(reply, copy)) return false;
  TOPO_TRACE(in_nm_appl_name,
             "%s: reply seq=%d from device %d, but the request went to device %d. Drop it.", who,
             reply.getSequence(), reply.getDestination(), copy.getDestination());
  int rm = in_nm_queue.rmQueue(reply, nm_trace, in_nm_appl_name);
  if (rm < 0) TOPO_TRACE(in_nm_appl_name, "%s: Failed unlock in_nm_queue. rc=%d", who, rm);
  is_removed = true;
  return true;
}

size_t Quorltopod::bytesBehindFields(eNmMsgSubCommand scmd, const std::string& payload) {
  quorl::ByteReader r(payload.data(), payload.size());
  std::string text;
  bool whole = r.cstr(text);  // the location code
  switch (scmd) {
    case IO_IDENTIFY:
      whole = whole && r.skip(1);  // the LED state
      break;
    case IO_CHANGE_SM_PRIORTY:
      whole = whole && r.skip(4);  // the priority
      break;
    case IO_NAME_SW:
      whole = whole && r.cstr(text);  // the name
      break;
    case IO_SET_PREFIX_LMC:
      whole = whole && r.cstr(text) && r.skip(4);  // the new prefix, the LMC
      break;
    default:
      break;  // the times: the location code alone
  }
  return whole ? r.remaining() : 0;
}

int Quorltopod::processAdminForward(NmMsg& nm_req, bool& is_removed) {
  const std::string payload = nm_req.getPayload();
  // The location code ends at the first NUL (or the payload's end).
  const std::string loc_code = payload.substr(0, payload.find('\0'));
  // Matched whole: a card or port code names no switch here.
  int dev_id = devIdOfExactLocCode(loc_code);
  TOPO_DUMP(in_nm_appl_name, "", nm_req.getPayloadPtr(), nm_req.getPayloadBytes(),
            "IO_CMDS: got cmd=%d from device=%d, seq=%d to loc-code=%s dev-id=%d",
            static_cast<int>(nm_req.getCommand()), nm_req.getDestination(), nm_req.getSequence(),
            loc_code.c_str(), dev_id);
  // The switch daemon answers with the whole request, then its result; the
  // reply's reader takes the result, and the switch daemon the old prefix
  // added here, right behind the request's own fields. Bytes behind those
  // would be read in their place: a change the switch refused recorded as
  // done, the switch asked with an old prefix it does not have. Such a
  // request goes nowhere, as one for a code no device has.
  const size_t behind = bytesBehindFields(nm_req.getSubCommand(), payload);
  if (behind > 0 && dev_id >= 1) {
    TOPO_TRACE(in_nm_appl_name,
               "IO_CMDS: request of %d bytes has %zu bytes behind its fields. refuse it. rc=-1",
               nm_req.getPayloadBytes(), behind);
    dev_id = -1;
  }
  NmMsg copy = nm_req;
  if (nm_req.getSubCommand() == IO_SET_PREFIX_LMC && dev_id >= 1) {
    auto box = topo_devices.find(loc_code);
    if (box != topo_devices.end()) {
      // The switch daemon needs the prefix the switch has now.
      const std::string& orig = box->second.assigned_prefix;
      copy.addPayload(std::string(orig.empty() ? "-" : orig) + std::string(1, '\0'));
      TOPO_TRACE(in_nm_appl_name, "IO_CMDS: Adding orig prefix=%s", orig.c_str());
    } else {
      TOPO_TRACE(in_nm_appl_name, "IO_SET_PREFIX_LMC: Failed to get subnet");
      dev_id = -1;
    }
  }
  if (dev_id < 1) {
    int rc = queueNoDeviceAnswer(nm_req);
    if (rc < 0) TOPO_TRACE(in_nm_appl_name, "IO_CMDS: Failed unlock out_nm_queue rc=%d.", rc);
    int rm = in_nm_queue.rmQueue(nm_req, nm_trace, in_nm_appl_name);
    if (rm < 0) TOPO_TRACE(in_nm_appl_name, "IO_CMDS: Failed unlock in_nm_queue rc=%d.", rm);
    is_removed = true;
    return rm;
  }
  copy.msgNmForward(dev_id, my_source_id);
  // Refused as a request for a switch without a topology record is.
  return parkForwarded(nm_req, copy, is_removed, quorltopod_times::ADMIN_TIMEOUT, "IO_CMDS",
                       answerRoom(nm_req.getSubCommand()), -1, false);
}
