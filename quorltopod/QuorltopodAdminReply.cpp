// QuorltopodAdminReply: the switch daemon's replies to the forwarded
// identify, priority, name, time and prefix requests (and to width and
// product requests, which only pass through). When the switch carried the
// request out, its box record follows, TopoDB is rewritten and, where the
// console shows the value, REFRESH_TOPO and REFRESH_MNG go out; then the
// parked request is answered with the reply's payload.
//
// Every field is read at its offset and bounded by the payload: texts end at
// their NUL and keep their blanks, as the switch applied them; a reply too
// short for its fields counts as a failed device result. A reply the switch
// daemon did not try, or one it could not decode, is answered with its state
// (or the failure) behind the payload, so no application takes a failure for
// success.
#include "ByteCodec.h"
#include "OutsideText.h"
#include "QuorldRc.h"
#include "Quorltopod.h"
#include "QuorltopodTrace.h"

namespace {

const char* armName(eNmMsgSubCommand scmd) {
  switch (scmd) {
    case IO_IDENTIFY:
      return "IO_IDENTIFY";
    case IO_CHANGE_SM_PRIORTY:
      return "IO_CHANGE_SM_PRIORTY";
    case IO_NAME_SW:
      return "IO_NAME_SW";
    case IO_SYNC_TIME:
      return "IO_SYNC_TIME";
    case IO_READ_SW_TIME:
      return "IO_READ_SW_TIME";
    case IO_SET_PREFIX_LMC:
      return "IO_SET_PREFIX_LMC";
    default:
      return "IO_SET_PORT_WIDTH";
  }
}

std::string i32Bytes(int32_t v) {
  quorl::ByteWriter w;
  w.i32(v);
  return std::string(reinterpret_cast<const char*>(w.data().data()), w.size());
}

// The name as the console shows it: in double quotes. A name that already
// comes quoted keeps its quotes; inside them, a double quote becomes a
// single one and a control character a blank, as in every other quoted
// value, so the name cannot close its quotes early or end its line.
std::string quotedName(const std::string& name) {
  std::string inner = name;
  if (!inner.empty() && inner.front() == '"') inner.erase(inner.begin());
  if (!inner.empty() && inner.back() == '"') inner.pop_back();
  return "\"" + quorl::quotableText(inner) + "\"";
}

}  // namespace

int Quorltopod::processAdminReply(NmMsg& nm_req, bool& is_removed) {
  const eNmMsgSubCommand scmd = nm_req.getSubCommand();
  const char* who = armName(scmd);
  const eNmMsgDestinationState state = nm_req.getDestinationState();
  // A reply written without the sent state arrives as REPLY: the same.
  const bool replied = state == REPLIED || state == REPLY;
  const std::string payload = nm_req.getPayload();
  TOPO_DUMP(in_nm_appl_name, "", nm_req.getPayloadPtr(), nm_req.getPayloadBytes(),
            "%s: got dev_reply seq=%d dev-id=%d reply-state=%d.", who, nm_req.getSequence(),
            nm_req.getDestination(), static_cast<int>(state));
  if (replyFromOtherDevice(nm_req, is_removed, who)) return 0;

  int32_t result = 0;
  bool short_reply = false;
  if (!replied) {
    result = state;
    TOPO_TRACE(in_nm_appl_name, "%s: state is not REPLIED. rc=%d", who, result);
  } else {
    switch (scmd) {
      case IO_CHANGE_SM_PRIORTY:
        short_reply = !adminReplyPriority(payload, who, result);
        break;
      case IO_NAME_SW:
        short_reply = !adminReplyName(payload, who, result);
        break;
      case IO_IDENTIFY:
        short_reply = !adminReplyIdentify(payload, who, result);
        break;
      case IO_SYNC_TIME:
      case IO_READ_SW_TIME:
        short_reply = !adminReplyTime(payload, result);
        break;
      case IO_SET_PREFIX_LMC:
        short_reply = !adminReplyPrefix(payload, who, result);
        break;
      default:
        TOPO_TRACE(in_nm_appl_name,
                   "get dev_reply for IO_GET_PRODUCTNAME_SERIAL/IO_SET_PORT_WIDTH seq=%d dev-id=%d "
                   "reply-state=%d. No TopoDB update.",
                   nm_req.getSequence(), nm_req.getDestination(), static_cast<int>(state));
        break;
    }
  }
  return adminReplyAnswer(nm_req, is_removed, payload, replied, short_reply, result, who);
}

bool Quorltopod::adminReplyPriority(const std::string& payload, const char* who, int32_t& result) {
  quorl::ByteReader r(payload.data(), payload.size());
  std::string loc_code;
  int32_t priority = 0;
  if (!r.cstr(loc_code) || !r.i32(priority) || !r.i32(result)) return false;
  if (result != 0) {
    TOPO_TRACE_AS("processAdminReply", in_nm_appl_name,
                  "IO_CHANGE_SM_PRIORTY: no need to change node priority. dev_rc=%d", result);
    return true;
  }
  TOPO_TRACE_AS("processAdminReply", in_nm_appl_name,
                "IO_CHANGE_SM_PRIORTY: location_code=%s dev_rc=%d requested_priority=%d "
                "new_priority=%d",
                loc_code.c_str(), result, priority, priority);
  auto box = topo_devices.find(loc_code);
  if (box == topo_devices.end()) return true;
  box->second.box_sm_priority = static_cast<uint16_t>(static_cast<uint32_t>(priority) & 0xFFFFu);
  writeTopoDB(TABLE_CHASSIS);
  queueRefresh(REFRESH_TOPO, who);
  queueRefresh(REFRESH_MNG, who);
  TOPO_TRACE_AS("processAdminReply", in_nm_appl_name, "IO_CHANGE_SM_PRIORTY: refresh GUI.");
  return true;
}

bool Quorltopod::adminReplyName(const std::string& payload, const char* who, int32_t& result) {
  quorl::ByteReader r(payload.data(), payload.size());
  std::string loc_code, name;
  if (!r.cstr(loc_code) || !r.cstr(name) || !r.i32(result)) return false;
  if (result != 0) {
    TOPO_TRACE_AS("processAdminReply", in_nm_appl_name,
                  "IO_NAME_SW failed: location_code=%s requested_name=%s dev_rc=%d",
                  loc_code.c_str(), name.c_str(), result);
    TOPO_TRACE_AS("processAdminReply", in_nm_appl_name,
                  "IO_NAME_SW: no need to change sw name dev_rc=%d.", result);
    return true;
  }
  const std::string new_sw_name = quotedName(name);
  TOPO_TRACE_AS(
      "processAdminReply", in_nm_appl_name,
      "IO_NAME_SW successful: location_code=%s requested_name=%s dev_rc=%d new_sw_name=%s",
      loc_code.c_str(), name.c_str(), result, new_sw_name.c_str());
  auto box = topo_devices.find(loc_code);
  if (box == topo_devices.end()) return true;
  box->second.box_name = new_sw_name;
  writeTopoDB(TABLE_CHASSIS);
  queueRefresh(REFRESH_TOPO, who);
  queueRefresh(REFRESH_MNG, who);
  return true;
}

bool Quorltopod::adminReplyIdentify(const std::string& payload, const char* who, int32_t& result) {
  quorl::ByteReader r(payload.data(), payload.size());
  std::string loc_code;
  uint8_t led = 0;
  if (!r.cstr(loc_code) || !r.u8(led) || !r.i32(result)) return false;
  const eChassisLedState new_led = led != 0 ? LED_FLASHING : LED_NON_FLASHING;
  TOPO_TRACE_AS("processAdminReply", in_nm_appl_name, "IO_IDENTIFY: REPLIED rc=%d led-state=%d",
                result, static_cast<int>(new_led));
  if (result != 0) return true;
  auto box = topo_devices.find(loc_code);
  if (box == topo_devices.end()) return true;
  box->second.box_identify_led = new_led;
  writeTopoDB(TABLE_CHASSIS);
  queueRefresh(REFRESH_TOPO, who);
  queueRefresh(REFRESH_MNG, who);
  return true;
}

bool Quorltopod::adminReplyTime(const std::string& payload, int32_t& result) {
  quorl::ByteReader r(payload.data(), payload.size());
  std::string loc_code, sw_time;
  if (!r.cstr(loc_code) || !r.i32(result)) return false;
  r.cstrOrRest(sw_time);
  TOPO_TRACE_AS("processAdminReply", in_nm_appl_name,
                "IO_SYNC_TIME (READ_SW_TIME): REPLIED rc=%d local-time=%s", result,
                sw_time.c_str());
  if (result != 0) return true;
  auto box = topo_devices.find(loc_code);
  if (box == topo_devices.end()) return true;
  box->second.box_local_time = sw_time;
  writeTopoDB(TABLE_CHASSIS);
  return true;
}

bool Quorltopod::adminReplyPrefix(const std::string& payload, const char* who, int32_t& result) {
  quorl::ByteReader r(payload.data(), payload.size());
  std::string loc_code, new_prefix, old_prefix;
  int32_t lmc = 0;
  if (!r.cstr(loc_code) || !r.cstr(new_prefix) || !r.i32(lmc) || !r.cstr(old_prefix) ||
      !r.i32(result))
    return false;
  if (result != 0) {
    TOPO_TRACE_AS("processAdminReply", in_nm_appl_name,
                  "IO_SET_PREFIX_LMC: no need to change LMC. dev_rc=%d", result);
    return true;
  }
  TOPO_TRACE_AS("processAdminReply", in_nm_appl_name,
                "IO_SET_PREFIX_LMC: location_code=%s dev_rc=%d old_subnet_prefix=%s "
                "new_subnet_prefix=%s LMC=%d new_LMC=%d",
                loc_code.c_str(), result, old_prefix.c_str(), new_prefix.c_str(), lmc, lmc);
  auto box = topo_devices.find(loc_code);
  if (box == topo_devices.end()) return true;
  box->second.assigned_lmc = lmc;
  box->second.assigned_prefix = new_prefix;
  for (auto& s : sm_subnets) {
    if (s.second.master_loc_code != loc_code) continue;
    s.second.subnet_prefix = new_prefix;
    s.second.lmc = lmc;
    for (auto& b : topo_devices) setSmmPrefix(b.second);
    break;
  }
  writeTopoDB(TABLE_CHASSIS);
  queueRefresh(REFRESH_TOPO, who);
  queueRefresh(REFRESH_MNG, who);
  TOPO_TRACE_AS("processAdminReply", in_nm_appl_name, "IO_SET_PREFIX_LMC: refresh GUI.");
  return true;
}

int Quorltopod::adminReplyAnswer(NmMsg& nm_req, bool& is_removed, const std::string& payload,
                                 bool replied, bool short_reply, int32_t result, const char* who) {
  std::string answer = payload;
  if (short_reply) {
    // Not what the switch daemon writes: a failed device result, behind the
    // request the application sent.
    result = CMD_FAILED;
    TOPO_TRACE_AS("processAdminReply", in_nm_appl_name, "%s: reply too short for its fields. rc=%d",
                  who, result);
    NmMsg parked(in_nm_appl_name, &nm_trace);
    if (findParkedOf(nm_req, parked))
      answer = parked.getPayload();
    answer += i32Bytes(result);
  } else if (!replied) {
    answer += i32Bytes(result);
  }
  int result_rc = 0;
  if (answerParkedRequest(nm_req, answer, who) < 0) result_rc = -1;
  TOPO_TRACE_AS("processAdminReply", in_nm_appl_name, "%s: remove device reply.", who);
  int rm = in_nm_queue.rmQueue(nm_req, nm_trace, in_nm_appl_name);
  is_removed = true;
  if (rm < 0) {
    TOPO_TRACE_AS("processAdminReply", in_nm_appl_name, "%s: Failed unlock in_nm_queue. rc=%d", who,
                  rm);
    result_rc = -1;
  }
  return result_rc;
}
