// Quorlsmd request execution: one administration, time, counter or
// diagnostics request on one switch (processCmd), the two answer builders
// of the common frame (postProcessCmd, postProcessAdmin) and the identity
// query by address (processCmdOnIp). All of it runs on the dispatch thread.
//
// Every request is answered: one for a switch that is not in the map, whose
// session does not open, or whose payload is malformed gets the command's
// failure answer at once, so the requester never waits out its time-out for
// nothing. Integers inside payloads are read at their offsets.
#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "ByteCodec.h"
#include "Clock.h"
#include "OutsideText.h"
#include "QuorldRc.h"
#include "Quorlsmd.h"
#include "QuorlsmdTrace.h"

namespace {

constexpr const char* PORT_WIDTH_SUBNET_PREFIX = "FE80000000000000";
const oid BACKPLANE_PRODUCT_NAME_OID[] = {1, 3, 6, 1, 4, 1, 6203, 1, 2, 13, 1, 0};
const oid BACKPLANE_SERIAL_NUM_OID[] = {1, 3, 6, 1, 4, 1, 6203, 1, 2, 13, 2, 0};

std::string int32Bytes(int32_t v) {
  std::string out;
  quorl::ByteWriter(&out).i32(v);
  return out;
}

// Reads a request payload field by field: texts end at their NUL, integers
// are taken at their offsets. Any field that is not there fails the reader.
class FieldReader {
 public:
  explicit FieldReader(const std::string& payload) : r_(payload.data(), payload.size()) {}
  // A NUL-terminated text, with every white-space character dropped (the
  // way location codes and GUIDs have always been read).
  bool token(std::string& out) {
    std::string raw;
    if (!r_.cstr(raw)) return false;
    out.clear();
    for (char c : raw) {
      if (!std::isspace(static_cast<unsigned char>(c))) out += c;
    }
    return true;
  }
  bool text(std::string& out) { return r_.cstr(out); }
  bool flag(bool& out) {
    uint8_t b = 0;
    if (!r_.u8(b)) return false;
    out = b != 0;
    return true;
  }
  bool i32(int32_t& out) { return r_.i32(out); }

 private:
  quorl::ByteReader r_;
};

// The value text of a GET cleaned into the bare value: outer quotes, the
// type word before ": ", inner quotes.
std::string cleanValue(const std::string& response) {
  std::string v = response;
  if (!v.empty() && v[0] == '"') v = v.size() >= 2 ? v.substr(1, v.size() - 2) : std::string();
  size_t colon = v.find(": ");
  if (colon != std::string::npos) v = v.substr(colon + 2);
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  // Outside text: no control character may end a field a reader relies on.
  return quorl::blankControls(v);
}

// The result part of a sub-command's failure answer: the port texts'
// failure code for a port administration, the 4-byte code otherwise.
std::string failureResult(int scmd) {
  if (scmd == IO_ADMIN) return std::to_string(CMD_FAILED) + std::string(1, '\0');
  return int32Bytes(CMD_FAILED);
}

bool isIpv4(const std::string& text) {
  struct in_addr a;
  return inet_pton(AF_INET, text.c_str(), &a) == 1;
}

}  // namespace

void Quorlsmd::queueAnswer(NmMsg& nm_req, bool& is_removed, NmMsg& reply, const char* who) {
  reply.dumpPacket(in_nm_appl_name);
  int rc = out_nm_queue.addQueue(reply, nm_trace, in_nm_appl_name);
  if (rc < 0) {
    SMD_TRACE(in_nm_appl_name, "%s: failed unlock out_nm_queue. rc=%d. exit.", who, rc);
    return;
  }
  rc = in_nm_queue.rmQueue(nm_req, nm_trace, in_nm_appl_name);
  is_removed = true;
  if (rc < 0) SMD_TRACE(in_nm_appl_name, "%s: failed unlock in_nm_queue. rc=%d. exit.", who, rc);
}

void Quorlsmd::answerRequest(NmMsg& nm_req, bool& is_removed, const std::string& payload,
                             int dev_id, bool unlock, const char* who) {
  NmMsg reply = nm_req;
  const size_t limit = static_cast<size_t>(NmMsg::MAX_PAYLOAD_BYTES);
  if (payload.size() <= limit) {
    reply.msgDevReply(payload);
  } else {
    // Only the echo of a request that fills (nearly) a whole frame by
    // itself takes an answer past the limit, and the requester knows its
    // own request: the result goes alone. Should even that not fit (one
    // text per port of a port list), the failure code goes instead.
    const size_t echo = std::min(static_cast<size_t>(nm_req.getPayloadBytes()), payload.size());
    std::string result = payload.substr(echo);
    if (result.size() > limit) result = failureResult(nm_req.getSubCommand());
    SMD_TRACE(in_nm_appl_name,
              "%s: answer of %zu bytes is above the frame limit of %d bytes: %zu bytes of its "
              "result alone.",
              who, payload.size(), NmMsg::MAX_PAYLOAD_BYTES, result.size());
    reply.msgDevReply(result);
  }
  if (unlock) {
    int rc = devIdUnlock(dev_id);
    if (rc < 0)
      SMD_TRACE(in_nm_appl_name, "%s: failed unlock device %d. rc=%d. exit.", who, dev_id, rc);
  }
  queueAnswer(nm_req, is_removed, reply, who);
}

void Quorlsmd::postProcessCmd(NmMsg& nm_req, bool& is_removed, int rc, int dev_id) {
  SMD_TRACE(in_nm_appl_name, "Quorlsmd::postProcessCmd: rc from cmd=%d on dev_id=%d", rc, dev_id);
  std::string payload = nm_req.getPayload() + int32Bytes(rc == 0 ? NM_SUCCESS : CMD_FAILED);
  answerRequest(nm_req, is_removed, payload, dev_id, true, "Quorlsmd::postProcessCmd");
}

void Quorlsmd::postProcessAdmin(NmMsg& nm_req, bool& is_removed, int rc,
                                const std::vector<std::string>& port_loc_codes,
                                const std::map<std::string, int>& loccode_rc_map, int dev_id) {
  SMD_TRACE(in_nm_appl_name, "Quorlsmd::postProcessAdmin: rc from cmd=%d on dev_id=%d", rc, dev_id);
  std::string response_str;
  for (const std::string& code : port_loc_codes) {
    auto it = loccode_rc_map.find(code);
    int port_rc = CMD_FAILED;
    if (it != loccode_rc_map.end()) {
      port_rc = it->second;
    } else {
      // Every port keeps its place in the answer.
      SMD_TRACE(in_nm_appl_name, "didn't find the rc for port_loccode=%s", code.c_str());
    }
    response_str += std::to_string(port_rc);
    response_str += '\0';
  }
  answerRequest(nm_req, is_removed, nm_req.getPayload() + response_str, dev_id, true,
                "Quorlsmd::postProcessAdmin");
}

// The failure answer of each served sub-command, for a request that could
// not be carried out at all.
void Quorlsmd::answerFailure(NmMsg& nm_req, bool& is_removed, int dev_id, int code) {
  SMD_TRACE(in_nm_appl_name, "dev=%d: request sub-cmd=%d not carried out. rc=%d.", dev_id,
            nm_req.getSubCommand(), code);
  switch (nm_req.getSubCommand()) {
    case RESET_STATISTICS:
    case READ_STATISTICS: {
      NmMsg reply = nm_req;
      reply.msgNmReplyRc(code, nm_req.getSubCommand() == RESET_STATISTICS
                                   ? "RESET_STATISTICS failed at switch"
                                   : "READ_STATISTICS failed at switch");
      queueAnswer(nm_req, is_removed, reply, "Quorlsmd::processCmd");
      return;
    }
    case SET_DIAGNOSTICS_MODE:
    case GET_DIAGNOSTICS_MODE: {
      NmMsg reply = nm_req;
      reply.setDiagMode(0);
      // The mode's reply with its leading return code turned to a failure.
      std::string pl = reply.getPayload();
      quorl::ByteWriter(&pl).patchU32(0, static_cast<uint32_t>(CMD_FAILED));
      reply.setPayload(pl);
      queueAnswer(nm_req, is_removed, reply, "Quorlsmd::processCmd");
      return;
    }
    default:
      answerRequest(nm_req, is_removed, nm_req.getPayload() + failureResult(nm_req.getSubCommand()),
                    dev_id, false, "Quorlsmd::processCmd");
      return;
  }
}

// What one switch request works on: the request, its switch's open
// session, its payload and a field reader over it, and the command's result.
struct Quorlsmd::CmdCall {
  NmMsg& nm_req;
  bool& is_removed;
  Session& sw_session;
  const std::string& payload;
  FieldReader in;
  int dev_id;
  int rc;
};

// ---- one handler per sub-command: true when the request was answered,
// false when its payload does not hold the command's fields ----

bool Quorlsmd::cmdPriorityOrName(CmdCall& c) {
  // location code NUL, then the priority (int32) or the name (NUL or end).
  quorl::ByteReader r(c.payload);
  std::string location_code;
  if (!r.cstr(location_code)) return false;
  if (c.nm_req.getSubCommand() == IO_CHANGE_SM_PRIORTY) {
    int32_t priority = 0;
    if (!r.i32(priority)) return false;
    SMD_TRACE(in_nm_appl_name, "IO_CHANGE_SM_PRIORTY: location_code=%s newControlPriority=%d",
              location_code.c_str(), priority);
    c.rc = c.sw_session.changeSMPriority(priority);
  } else {
    std::string name;
    r.cstrOrRest(name);
    SMD_TRACE(in_nm_appl_name, "IO_NAME_SW: location_code=%s newSwName=%s", location_code.c_str(),
              name.c_str());
    c.rc = c.sw_session.nameSw(name);
  }
  postProcessCmd(c.nm_req, c.is_removed, c.rc, c.dev_id);
  c.sw_session.closeSession();
  return true;
}

bool Quorlsmd::cmdAdmin(CmdCall& c) {
  std::string loc_code;
  bool state = false;
  int32_t reply_rc = 0, num_ports = 0;
  if (!c.in.token(loc_code) || !c.in.flag(state) || !c.in.i32(reply_rc) || !c.in.i32(num_ports) ||
      num_ports < 0) {
    return false;
  }
  std::vector<std::string> port_loc_codes;
  bool ok = true;
  for (int32_t i = 0; i < num_ports && ok; ++i) {
    std::string code;
    ok = c.in.token(code);
    if (ok) port_loc_codes.push_back(code);
  }
  if (!ok) return false;
  SMD_TRACE(in_nm_appl_name, "IO_ADMIN: loc_code=%s state=%d reply_rc=%d num_ports=%d",
            loc_code.c_str(), state ? 1 : 0, reply_rc, num_ports);
  for (const auto& code : port_loc_codes)
    SMD_TRACE(in_nm_appl_name, "port loc_code=%s", code.c_str());
  std::map<std::string, int> loccode_rc_map = c.sw_session.adminInterfaces(port_loc_codes, state);
  postProcessAdmin(c.nm_req, c.is_removed, 0, port_loc_codes, loccode_rc_map, c.dev_id);
  c.sw_session.closeSession();
  return true;
}

bool Quorlsmd::cmdPartition(CmdCall& c) {
  SMD_TRACE(in_nm_appl_name, "Quorlsmd::processCmd - IO_SW_PARTITION ");
  c.nm_req.dumpPacket(in_nm_appl_name);
  std::string request, subnet_prefix, p_key, port_guid, port_node_guid;
  int32_t port_num = -1;
  if (!c.in.token(request) || !c.in.token(subnet_prefix) || !c.in.token(p_key)) return false;
  if (request == "assign" || request == "drop") {
    if (!c.in.token(port_guid) || !c.in.token(port_node_guid) || !c.in.i32(port_num)) return false;
    SMD_TRACE(in_nm_appl_name, "IO_SW_PARTITION: port_guid=%s port_node_guid=%s port_num=%d",
              port_guid.c_str(), port_node_guid.c_str(), port_num);
  }
  SMD_TRACE(in_nm_appl_name, "IO_SW_PARTITION: request=%s subnetPrefix=%s p_key=%s",
            request.c_str(), subnet_prefix.c_str(), p_key.c_str());
  if (request == "create") {
    c.rc = c.sw_session.actionOnSwPartition(2, p_key, subnet_prefix);
  } else if (request == "remove") {
    c.rc = c.sw_session.actionOnSwPartition(3, p_key, subnet_prefix);
  } else if (request == "assign") {
    c.rc = c.sw_session.actionHcaToPartition(4, p_key, subnet_prefix, port_node_guid, port_num);
  } else if (request == "drop") {
    c.rc = c.sw_session.actionHcaToPartition(5, p_key, subnet_prefix, port_node_guid, port_num);
  } else {
    // Nothing was done: not a success.
    SMD_TRACE(in_nm_appl_name, "IO_SW_PARTITION: unknown request=%s.", request.c_str());
    c.rc = CMD_FAILED;
  }
  postProcessCmd(c.nm_req, c.is_removed, c.rc, c.dev_id);
  c.sw_session.closeSession();
  return true;
}

bool Quorlsmd::cmdPortWidth(CmdCall& c) {
  std::string location_code, port_guid;
  int32_t port_width = 0, port_id = 0;
  if (!c.in.token(location_code) || !c.in.token(port_guid) || !c.in.i32(port_width) ||
      !c.in.i32(port_id)) {
    return false;
  }
  c.rc = c.sw_session.setPortWidth(PORT_WIDTH_SUBNET_PREFIX, port_guid, port_id, port_width);
  postProcessCmd(c.nm_req, c.is_removed, c.rc, c.dev_id);
  c.sw_session.closeSession();
  return true;
}

bool Quorlsmd::cmdIdentify(CmdCall& c) {
  std::string location_code;
  bool led_state = false;
  if (!c.in.token(location_code) || !c.in.flag(led_state)) return false;
  SMD_TRACE(in_nm_appl_name, "IO_IDENTIFY: location_code=%s led_state=%d", location_code.c_str(),
            led_state ? 1 : 0);
  c.rc = c.sw_session.identifyChassis(led_state);
  postProcessCmd(c.nm_req, c.is_removed, c.rc, c.dev_id);
  c.sw_session.closeSession();
  return true;
}

bool Quorlsmd::cmdPrefixLmc(CmdCall& c) {
  SMD_TRACE(in_nm_appl_name, "Quorlsmd::processCmd - IO_SET_PREFIX_LMC ");
  c.nm_req.dumpPacket(in_nm_appl_name);
  std::string location, orig_prefix, new_prefix;
  int lmc = -1;
  c.nm_req.getPrefixLMC(location, orig_prefix, new_prefix, lmc);
  if (lmc < 0) return false;
  SMD_TRACE(in_nm_appl_name, "IO_SET_PREFIX_LMC: location=%s new_prefix=%s lmc=%d orig_prefix=%s",
            location.c_str(), new_prefix.c_str(), lmc, orig_prefix.c_str());
  c.rc = c.sw_session.setPrefixLMC(orig_prefix, new_prefix, lmc);
  postProcessCmd(c.nm_req, c.is_removed, c.rc, c.dev_id);
  c.sw_session.closeSession();
  return true;
}

bool Quorlsmd::cmdSyncTime(CmdCall& c) {
  std::string new_sw_time = c.sw_session.syncTime();
  SMD_TRACE(in_nm_appl_name, "IO_SYNC_TIME - new_sw_time=%s", new_sw_time.c_str());
  std::string pld = c.payload;
  if (!new_sw_time.empty()) {
    pld += int32Bytes(NM_SUCCESS) + new_sw_time;
    pld += '\0';
  } else {
    pld += int32Bytes(CMD_FAILED);
  }
  SMD_TRACE(in_nm_appl_name, "IO_SYNC_TIME - rc=%d from cmd.",
            new_sw_time.empty() ? CMD_FAILED : NM_SUCCESS);
  answerRequest(c.nm_req, c.is_removed, pld, c.dev_id, true, "IO_SYNC_TIME");
  c.sw_session.closeSession();
  return true;
}

bool Quorlsmd::cmdReadSwTime(CmdCall& c) {
  std::string location_code;
  c.in.token(location_code);
  SMD_TRACE(in_nm_appl_name, "IO_READ_SW_TIME: location_code=%s", location_code.c_str());
  std::string sw_time, trell_time;
  c.rc = c.sw_session.readSwTime(sw_time, trell_time);
  SMD_TRACE(in_nm_appl_name, "IO_READ_SW_TIME - sw_time=%s trell_time=%s", sw_time.c_str(),
            trell_time.c_str());
  std::string pld = c.payload;
  if (!sw_time.empty()) {
    pld += int32Bytes(c.rc) + sw_time;
    pld += '\0';
    pld += trell_time;
    pld += '\0';
  } else {
    pld += int32Bytes(CMD_FAILED);
  }
  SMD_TRACE(in_nm_appl_name, "IO_READ_SW_TIME - rc=%d from cmd.",
            sw_time.empty() ? CMD_FAILED : c.rc);
  answerRequest(c.nm_req, c.is_removed, pld, c.dev_id, true, "IO_READ_SW_TIME");
  c.sw_session.closeSession();
  return true;
}

bool Quorlsmd::cmdStatistics(CmdCall& c) {
  std::string location, port_index, node_guid, subnet_prefix;
  c.nm_req.getStatsInfo(location, port_index, node_guid, subnet_prefix);
  NmMsg ack_nm = c.nm_req;
  if (c.nm_req.getSubCommand() == RESET_STATISTICS) {
    c.rc = c.sw_session.resetStatistics(location, port_index, node_guid, subnet_prefix);
    if (c.rc != 0) {
      SMD_TRACE(in_nm_appl_name, "RESET_STATISTICS: Error resetStatistics rc=%d.", c.rc);
      ack_nm.msgNmReplyRc(c.rc, "RESET_STATISTICS failed at switch");
    } else {
      SMD_TRACE(in_nm_appl_name, "RESET_STATISTICS: done resetStatistics rc=%d.", c.rc);
      ack_nm.setResetStats();
    }
    c.sw_session.closeSession();
    // Only a reset that happened is a reset time.
    if (c.rc == 0 && pthread_mutex_lock(&sw_ip_map_mutex) == 0) {
      auto it = sw_ip_map.find(ack_nm.getDestination());
      if (it != sw_ip_map.end()) it->second.setResetTime(quorl::clock().wallSeconds());
      pthread_mutex_unlock(&sw_ip_map_mutex);
    }
  } else {
    read_statistics_results stats;
    c.rc = c.sw_session.getReadStatistics(location, port_index, node_guid, subnet_prefix, stats);
    if (c.rc != 0) {
      SMD_TRACE(in_nm_appl_name, "READ_STATISTICS: Error readStatistics rc=%d.", c.rc);
      ack_nm.msgNmReplyRc(c.rc, "READ_STATISTICS failed at switch");
    } else {
      time_t reset_time = 0;
      if (pthread_mutex_lock(&sw_ip_map_mutex) == 0) {
        auto it = sw_ip_map.find(ack_nm.getDestination());
        if (it != sw_ip_map.end()) reset_time = it->second.getResetTime();
        pthread_mutex_unlock(&sw_ip_map_mutex);
      }
      ack_nm.setStats(ack_nm.getDestination(), stats, reset_time);
    }
    c.sw_session.closeSession();
  }
  queueAnswer(c.nm_req, c.is_removed, ack_nm, "Quorlsmd::processCmd");
  return true;
}

bool Quorlsmd::cmdGetDiagMode(CmdCall& c) {
  NmMsg ack_nm = c.nm_req;
  ack_nm.setDiagMode(0);
  c.sw_session.closeSession();
  queueAnswer(c.nm_req, c.is_removed, ack_nm, "Quorlsmd::processCmd");
  return true;
}

bool Quorlsmd::cmdSetDiagMode(CmdCall& c) {
  // The switches offer no diagnostics mode to set: the request fails.
  c.sw_session.closeSession();
  answerFailure(c.nm_req, c.is_removed, c.dev_id, CMD_FAILED);
  return true;
}

void Quorlsmd::processCmd(NmMsg& nm_req, bool& is_removed) {
  int dev_id = nm_req.getDestination();
  int found = 0;
  DevMap sw_map_cp = devCopy(dev_id, &found);
  if (found != 0) {
    SMD_TRACE(in_nm_appl_name, "dev=%d is not a switch of this daemon.", dev_id);
    answerFailure(nm_req, is_removed, dev_id, CMD_FAILED);
    return;
  }
  SMD_TRACE(in_nm_appl_name, "copied device");
  Session sw_session(nm_trace, in_nm_appl_name);
  int rc = connectToSw(sw_session, nm_req, is_removed, dev_id, sw_map_cp);
  if (rc != 0) {
    if (!is_removed) answerFailure(nm_req, is_removed, dev_id, CMD_FAILED);
    return;
  }
  const std::string payload = nm_req.getPayload();
  CmdCall call{nm_req, is_removed, sw_session, payload, FieldReader(payload), dev_id, 0};
  const SubCommandRow* row = subCommandRow(nm_req.getSubCommand());
  if (row == nullptr || row->cmd == nullptr) {
    SMD_TRACE(in_nm_appl_name, "got unsupported sub-command=0x%x, drop it.",
              static_cast<unsigned>(nm_req.getSubCommand()));
    rc = in_nm_queue.rmQueue(nm_req, nm_trace, in_nm_appl_name);
    is_removed = true;
    if (rc < 0)
      SMD_TRACE(in_nm_appl_name, "Quorlsmd::processCmd: failed unlock in_nm_queue. rc=%d. exit.",
                rc);
    return;
  }
  if ((this->*row->cmd)(call)) return;
  // A payload that does not hold its command's fields.
  SMD_TRACE(in_nm_appl_name, "malformed request payload sub-cmd=%d bytes=%d.",
            nm_req.getSubCommand(), nm_req.getPayloadBytes());
  sw_session.closeSession();
  answerFailure(nm_req, is_removed, dev_id, CMD_FAILED);
}

void Quorlsmd::processCmdOnIp(NmMsg& nm_req, bool& is_removed) {
  const std::string payload = nm_req.getPayload();
  std::string destination_ip;
  quorl::ByteReader(payload).cstrOrRest(destination_ip);
  // The answer always carries the address with its NUL, then the identity
  // and its NUL; an empty identity says that none could be read.
  std::string answer_head = destination_ip;
  answer_head += '\0';
  NmMsg ack_nm = nm_req;
  // Only the central daemon asks, and only for a switch address: the query
  // makes this daemon send its community to that address.
  if (nm_req.getSourceId() != 0 || !isIpv4(destination_ip)) {
    SMD_TRACE(in_nm_appl_name, "IO_GET_PRODUCTNAME_SERIAL from src=%d for ip=%s refused.",
              nm_req.getSourceId(), destination_ip.c_str());
    int rc = in_nm_queue.rmQueue(nm_req, nm_trace, in_nm_appl_name);
    is_removed = true;
    if (rc < 0)
      SMD_TRACE(in_nm_appl_name,
                "Quorlsmd::processCmdOnIp: failed unlock in_nm_queue. rc=%d. exit.", rc);
    return;
  }
  Session sw_session(nm_trace, in_nm_appl_name);
  sw_session.setDevIp(destination_ip);
  if (sw_session.openSession(sw_session.readCommunity()) != 0) {
    SMD_TRACE(in_nm_appl_name, "IO_GET_PRODUCTNAME_SERIAL - Err openSession, ip-addr=%s.",
              destination_ip.c_str());
    ack_nm.msgDevReply(answer_head + '\0');
    queueAnswer(nm_req, is_removed, ack_nm, "Quorlsmd::processCmdOnIp");
    return;
  }
  SMD_TRACE(in_nm_appl_name, "IO_GET_PRODUCTNAME_SERIAL");
  const struct {
    const oid* id;
    unsigned len;
    const char* what;
  } reads[] = {
      {BACKPLANE_PRODUCT_NAME_OID, sizeof BACKPLANE_PRODUCT_NAME_OID / sizeof(oid), "product name"},
      {BACKPLANE_SERIAL_NUM_OID, sizeof BACKPLANE_SERIAL_NUM_OID / sizeof(oid), "serial num"},
  };
  std::string values[2];
  bool timed_out = false, failed = false;
  for (int i = 0; i < 2 && !timed_out; ++i) {
    int rc = 0;
    bool no_value = false;
    std::string response = sw_session.exploreVariable(rc, reads[i].id, reads[i].len, &no_value);
    SMD_TRACE(in_nm_appl_name, "IO_GET_PRODUCTNAME_SERIAL - original %s=%s", reads[i].what,
              response.c_str());
    if (rc == SNMP_STAT_TIMEOUT) {
      SMD_TRACE(in_nm_appl_name, "IO_GET_PRODUCTNAME_SERIAL - timed out querying %s",
                reads[i].what);
      timed_out = true;
    } else if (rc != 0) {
      failed = true;
    } else if (no_value) {
      // An agent without the object answers the library's same words for
      // every switch: taken as an identity, they would make distinct
      // switches one.
      SMD_TRACE(in_nm_appl_name, "IO_GET_PRODUCTNAME_SERIAL - ip=%s has no %s.",
                destination_ip.c_str(), reads[i].what);
      failed = true;
    } else {
      values[i] = cleanValue(response);
      if (values[i].empty()) failed = true;
    }
  }
  sw_session.closeSession();
  if (timed_out) {
    ack_nm.msgDevReply(answer_head);
    ack_nm.setDestinationState(DEV_TIMED_OUT);
  } else {
    std::string& name = values[0];
    std::string& serial = values[1];
    SMD_TRACE(in_nm_appl_name, "backplane_product_name=%s, backplane_serial_num=%s", name.c_str(),
              serial.c_str());
    std::string location_code;
    if (!failed) {
      if (name.size() > 4 && name.compare(0, 4, "7391") == 0 && name[4] == '-') name[4] = '.';
      location_code = "U" + name + "." + serial;
    } else {
      SMD_TRACE(in_nm_appl_name, "IO_GET_PRODUCTNAME_SERIAL - identity of ip=%s could not be read.",
                destination_ip.c_str());
    }
    SMD_TRACE(in_nm_appl_name, "locationCode=%s.", location_code.c_str());
    ack_nm.msgDevReply(answer_head + location_code + '\0');
  }
  queueAnswer(nm_req, is_removed, ack_nm, "Quorlsmd::processCmdOnIp");
}
