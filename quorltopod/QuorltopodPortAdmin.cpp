// QuorltopodPortAdmin: enabling and disabling switch ports (IO_ADMIN). A
// port, a board or a whole switch is expanded into its port codes, which go
// to the switch that holds them, once the master subnet manager of its
// subnet is known: the switch daemon sets each port's administrative status
// on the agent of the switch it is sent to, so the master's switch would
// set its own port of the same number. The reply carries one decimal result
// per port, and every port set ("0") gets its new administrative state,
// with one TopoDB rewrite and one REFRESH_TOPO.
#include "ByteCodec.h"
#include "QuorldRc.h"
#include "Quorltopod.h"
#include "QuorltopodTimes.h"
#include "QuorltopodTrace.h"

void Quorltopod::getPortLocCodes(const std::string& loc_code, int& num_loc_codes,
                                 std::string& port_loc_codes, long& timeout) {
  num_loc_codes = 0;
  auto addPorts = [&](const NodeTopo& node) {
    for (const auto& p : node.ports) {
      TOPO_TRACE(in_nm_appl_name, "Add port = %s", p.second.port_location_code.c_str());
      port_loc_codes += p.second.port_location_code;
      port_loc_codes.push_back('\0');
      ++num_loc_codes;
    }
  };
  if (loc_code.find("-T") != std::string::npos) {
    TOPO_TRACE(in_nm_appl_name, "port loc code = %s", loc_code.c_str());
    port_loc_codes += loc_code;
    port_loc_codes.push_back('\0');
    num_loc_codes = 1;
  } else if (loc_code.find("-P") == std::string::npos) {
    TOPO_TRACE(in_nm_appl_name, "switch loc code = %s", loc_code.c_str());
    auto box = topo_devices.find(loc_code);
    if (box != topo_devices.end()) {
      for (const auto& n : box->second.box_nodes) addPorts(n.second);
    }
  } else {
    TOPO_TRACE(in_nm_appl_name, "node loc code = %s", loc_code.c_str());
    NodeTopo* node = nullptr;
    if (findNodeByLocCode(loc_code, node)) addPorts(*node);
  }
  timeout = quorltopod_times::PORT_ADMIN_BASE_TIMEOUT +
            quorltopod_times::PORT_ADMIN_PER_PORT_TIMEOUT * num_loc_codes;
  TOPO_TRACE(in_nm_appl_name, "Return num=%d, timeout=%ld", num_loc_codes, timeout);
}

int Quorltopod::processPortAdmin(NmMsg& nm_req, bool& is_removed) {
  const std::string payload = nm_req.getPayload();
  quorl::ByteReader r(payload.data(), payload.size());
  std::string loc_code;
  uint8_t state = 0;
  const bool whole = r.cstr(loc_code) && r.u8(state);
  TOPO_DUMP(in_nm_appl_name, "", nm_req.getPayloadPtr(), nm_req.getPayloadBytes(),
            "IO_ADMIN: got cmd=%d from device=%d, seq=%d to loc-code=%s",
            static_cast<int>(nm_req.getCommand()), nm_req.getDestination(), nm_req.getSequence(),
            loc_code.c_str());
  int dev_id = -1;
  int num = 0;
  std::string codes;
  long timeout = 0;
  if (!whole) {
    TOPO_TRACE(in_nm_appl_name, "IO_ADMIN: request without location code and state. refuse it.");
  } else {
    const std::string master = getMasterSMLocationCode(loc_code);
    if (!master.empty()) {
      // The switch of the code's box: for the master's own ports the
      // master's switch.
      const std::string::size_type p = loc_code.find("-P");
      const std::string box = p == std::string::npos ? loc_code : loc_code.substr(0, p);
      dev_id = devIdOfExactLocCode(box);
      TOPO_TRACE(in_nm_appl_name, "IO_ADMIN: master=%s, ports of box=%s on dev-id=%d",
                 master.c_str(), box.c_str(), dev_id);
    }
    if (dev_id >= 1) {
      getPortLocCodes(loc_code, num, codes, timeout);
      if (num < 1) TOPO_TRACE(in_nm_appl_name, "num_loc_codes = 0");
    }
  }
  if (dev_id < 1 || num < 1) {
    quorl::ByteWriter w;
    w.i32(MASTER_SM_NOT_FOUND);
    NmMsg answer = nm_req;
    answer.msgNmReply(std::string(reinterpret_cast<const char*>(w.data().data()), w.size()));
    int rc = out_nm_queue.addQueue(answer, nm_trace, in_nm_appl_name);
    if (rc < 0) TOPO_TRACE(in_nm_appl_name, "IO_ADMIN: Failed unlock out_nm_queue rc=%d.", rc);
    int rm = in_nm_queue.rmQueue(nm_req, nm_trace, in_nm_appl_name);
    if (rm < 0) TOPO_TRACE(in_nm_appl_name, "IO_ADMIN: Failed unlock in_nm_queue rc=%d.", rm);
    is_removed = true;
    return rm;
  }
  // Exactly the fields the switch daemon reads: code, state, our result,
  // the count and the port codes.
  quorl::ByteWriter w;
  w.cstr(loc_code);
  w.u8(state);
  w.i32(0);
  w.i32(num);
  w.str(codes);
  NmMsg copy = nm_req;
  copy.setPayload(std::string(reinterpret_cast<const char*>(w.data().data()), w.size()));
  copy.msgNmForward(dev_id, my_source_id);
  return parkForwarded(nm_req, copy, is_removed, timeout, "IO_ADMIN",
                       answerRoom(IO_ADMIN, static_cast<size_t>(num)), MASTER_SM_NOT_FOUND, false);
}

int Quorltopod::processPortAdminReply(NmMsg& nm_req, bool& is_removed) {
  const eNmMsgDestinationState state = nm_req.getDestinationState();
  const bool replied = state == REPLIED || state == REPLY;
  std::string payload = nm_req.getPayload();
  TOPO_TRACE(in_nm_appl_name, "IO_ADMIN: dev-id=%d state=%d sequence=%d.", nm_req.getDestination(),
             static_cast<int>(state), nm_req.getSequence());
  nm_req.dumpPacket("Quorltopod::processDevReply:IO_ADMIN");
  if (replyFromOtherDevice(nm_req, is_removed, "IO_ADMIN")) return 0;
  NmMsg parked(in_nm_appl_name, &nm_trace);
  if (!findParkedOf(nm_req, parked))
    pending_nm_queue.dumpQueue(__PRETTY_FUNCTION__, nm_trace, in_nm_appl_name);

  quorl::ByteReader r(payload.data(), payload.size());
  std::string loc_code;
  uint8_t cmd_state = 0;
  int32_t reply_rc = 0;
  const bool head = r.cstr(loc_code) && r.u8(cmd_state);
  // Where the overall result stands: behind the code and the state.
  const size_t rc_pos = r.pos();
  if (!replied) {
    TOPO_TRACE(in_nm_appl_name, "IO_ADMIN: state is not REPLIED with sequence=%d.",
               nm_req.getSequence());
    // The application reads the overall result in its place: it carries the
    // state, not the request's echoed 0.
    if (!head) {
      std::string req = parked.getPayload();
      quorl::ByteReader pr(req.data(), req.size());
      std::string pl;
      uint8_t ps = 0;
      pr.cstr(pl);
      pr.u8(ps);
      payload = req.substr(0, pr.pos());
    }
    const size_t at = head ? rc_pos : payload.size();
    if (payload.size() < at + 4) payload.resize(at + 4, '\0');
    quorl::ByteWriter(&payload).patchU32(at, static_cast<uint32_t>(static_cast<int32_t>(state)));
  } else if (!head || !r.i32(reply_rc)) {
    TOPO_TRACE(in_nm_appl_name, "IO_ADMIN: reply too short. nothing changed.");
  } else {
    TOPO_TRACE(in_nm_appl_name, "IO_ADMIN: port-location-code=%s state=%d device-reply-rc=%d.",
               loc_code.c_str(), cmd_state, reply_rc);
    if (reply_rc != 0) {
      TOPO_TRACE(in_nm_appl_name, "IO_ADMIN: device-reply-rc=%d. nothing changed.", reply_rc);
    } else {
      int32_t num = 0;
      std::vector<std::string> codes;
      if (r.i32(num)) {
        // The count is the peer's: the codes and results stop at the end.
        for (int32_t i = 0; i < num; ++i) {
          std::string c;
          if (!r.cstr(c)) break;
          codes.push_back(c);
        }
      }
      std::string joined;
      for (const auto& c : codes) joined += c + " ";
      TOPO_TRACE(in_nm_appl_name, "IO_ADMIN: loc_codes=%s", joined.c_str());
      bool changed = false;
      const ePortAdminStatus new_state = cmd_state != 0 ? ADMIN_UP : ADMIN_DOWN;
      for (const auto& c : codes) {
        std::string port_rc;
        if (!r.cstr(port_rc)) break;
        if (port_rc != "0") continue;
        PortTopo* port = nullptr;
        NodeTopo* node = nullptr;
        if (!findPortByLocCode(c, port, node) || port == nullptr) continue;
        port->port_admin_status = new_state;
        changed = true;
        TOPO_TRACE(in_nm_appl_name,
                   "IO_ADMIN: port_location_code=%s requested_state=%d dev_rc=%d new_state=%d.",
                   c.c_str(), cmd_state, reply_rc, static_cast<int>(new_state));
      }
      if (changed) {
        writeTopoDB(TABLE_PORT);
        queueRefresh(REFRESH_TOPO, "IO_ADMIN");
      } else {
        TOPO_TRACE(
            in_nm_appl_name,
            "IO_ADMIN: ERROR: Could not find port_location_code=%s requested_state=%d dev_rc=%d",
            loc_code.c_str(), cmd_state, reply_rc);
      }
    }
  }
  int result = 0;
  if (answerParkedRequest(nm_req, payload, "IO_ADMIN") < 0) result = -1;
  TOPO_TRACE(in_nm_appl_name, "IO_ADMIN: Nm reply.");
  int rm = in_nm_queue.rmQueue(nm_req, nm_trace, in_nm_appl_name);
  is_removed = true;
  if (rm < 0) {
    TOPO_TRACE(in_nm_appl_name, "IO_ADMIN: Failed unlock in_nm_queue rc=%d. break.", rm);
    result = -1;
  }
  return result;
}
