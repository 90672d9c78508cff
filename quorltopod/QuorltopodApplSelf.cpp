// QuorltopodApplSelf: the application requests the topology daemon answers
// from its own topology, without asking a switch or a service processor:
// GET_DEVICE_ID, SET_LOOPBACK_MODE, CHECK_LOOPBACK_ADAPTER and
// REPORT_DEVICE_ERROR. Each is answered at once with an NM_REPLY and taken
// off in_nm_queue; nothing is parked.
//
// Every field is read within the payload. A reported location code goes
// into a tagged event text, so it must stay one word there: one that still
// holds a blank once its control characters are blanked could add tags of
// its own (a second EVENTID would win) and is refused with IO_USAGE_ERROR.
// So is a code that no entry could be written for: the report names no
// device, so only a code with a box part before its first "-" locates one
// (an empty code, or a box code alone such as U1.1, would be dropped
// unlogged). Drops the console asks for (a port under diagnose, a row that
// logs nothing) are still answered 0.
#include "ByteCodec.h"
#include "OutsideText.h"
#include "QuorldRc.h"
#include "Quorltopod.h"
#include "QuorltopodTrace.h"

namespace {
std::string rcPayload(int32_t rc) {
  quorl::ByteWriter w;
  w.i32(rc);
  return std::string(w.data().begin(), w.data().end());
}
std::string payloadText(const NmMsg& m, size_t from) {
  const std::string& p = m.getPayload();
  return from < p.size() ? p.substr(from) : std::string();
}
}  // namespace

int Quorltopod::answerSelf(NmMsg& nm_req, bool& is_removed, const std::string& payload,
                           const char* who) {
  NmMsg answer = nm_req;
  answer.msgNmReply(payload);
  int rc = out_nm_queue.addQueue(answer, nm_trace, in_nm_appl_name);
  if (rc < 0) TOPO_TRACE(in_nm_appl_name, "%s: Failed unlock out_nm_queue rc=%d.", who, rc);
  rc = in_nm_queue.rmQueue(nm_req, nm_trace, in_nm_appl_name);
  if (rc < 0) TOPO_TRACE(in_nm_appl_name, "%s: Failed unlock in_nm_queue rc=%d.", who, rc);
  is_removed = true;
  return rc;
}

int Quorltopod::processGetDeviceId(NmMsg& nm_req, bool& is_removed) {
  const std::string& payload = nm_req.getPayload();
  quorl::ByteReader r(payload.data(), payload.size());
  std::string loc_code, mtms;
  r.cstrOrRest(loc_code);
  r.cstrOrRest(mtms);
  int32_t cmd_rc = NM_SUCCESS;
  int32_t dev_id = -1;
  std::string port_index = loc_code, node_guid, subnet_prefix;
  TOPO_TRACE(in_nm_appl_name, "GET_DEVICE_ID: lc=%s, mtms=%s", loc_code.c_str(), mtms.c_str());

  PortTopo* port = nullptr;
  NodeTopo* node = nullptr;
  if (!findPortByLocCode(loc_code, port, node)) {
    cmd_rc = NO_SUCH_DEVICE_IN_TOPODB;
    TOPO_TRACE(in_nm_appl_name, "GET_DEVICE_ID: device not found Location-Code=%s rc=%d.",
               loc_code.c_str(), cmd_rc);
  } else {
    std::string box_key = mtms;
    if (mtms == loc_code) {
      const std::string::size_type p = loc_code.find("-P");
      box_key = p == std::string::npos ? loc_code : loc_code.substr(0, p);
    }
    auto box = topo_devices.find(box_key);
    if (box != topo_devices.end()) dev_id = box->second.dev_id;
    if (box != topo_devices.end() && node->node_type == PSW) {
      node_guid = port->node_guid;
      port_index = std::to_string(port->index);
      subnet_prefix = box->second.smm_prefix;
      TOPO_TRACE(
          in_nm_appl_name,
          "GET_DEVICE_ID: found device Location-Code=%s, mtms=%s, node_guid=%s, port_index=%s, "
          "subnet_prefix=%s",
          loc_code.c_str(), mtms.c_str(), node_guid.c_str(), port_index.c_str(),
          subnet_prefix.c_str());
      // The counters are read on the switch that holds the port (its own
      // agent), so the device stays the port's box's; the port must still
      // be in a subnet whose master is known.
      const std::string master = getSMLocCodeByPrefix(subnet_prefix);
      if (master.empty() || topo_devices.find(master) == topo_devices.end()) {
        cmd_rc = MASTER_SM_NOT_FOUND;
        TOPO_TRACE(in_nm_appl_name, "GET_DEVICE_ID: port subnet master not found rc=%d", cmd_rc);
      }
    } else {
      const std::string::size_type t = loc_code.find("-T");
      if (t != std::string::npos && t + 2 < loc_code.size()) port_index = loc_code.substr(t + 2);
      if (box == topo_devices.end()) {
        cmd_rc = NO_SUCH_DEVICE_IN_TOPODB;
        TOPO_TRACE(in_nm_appl_name,
                   "GET_DEVICE_ID: device not found 2 Location-Code=%s dev_lc=%s upi=%s rc=%d.",
                   loc_code.c_str(), mtms.c_str(), port_index.c_str(), cmd_rc);
      }
    }
  }
  TOPO_DUMP(in_nm_appl_name, "", nm_req.getPayloadPtr(), nm_req.getPayloadBytes(),
            "GET_DEVICE_ID: got cmd=%d to device loc-code=%s seq=%d -> cmd_rc=%d "
            "dev-id=%d port-index=%s node-guid=%s subnet-prefix=%s",
            nm_req.getSubCommand(), loc_code.c_str(), nm_req.getSequence(), cmd_rc, dev_id,
            port_index.c_str(), node_guid.c_str(), subnet_prefix.c_str());
  // The answer repeats the location code, and the port index too when the
  // code names no port: a code that would take the answer past the frame
  // limit is not repeated, so that the answer still goes out with its code.
  const size_t fixed = 2 * sizeof(int32_t) + 4 + node_guid.size() + subnet_prefix.size();
  if (loc_code.size() + port_index.size() > static_cast<size_t>(NmMsg::MAX_PAYLOAD_BYTES) - fixed) {
    TOPO_TRACE(in_nm_appl_name,
               "GET_DEVICE_ID: location code of %zu bytes is not repeated in the answer.",
               loc_code.size());
    loc_code.clear();
    port_index.clear();
  }
  quorl::ByteWriter w;
  w.i32(cmd_rc);
  w.i32(dev_id);
  w.cstr(loc_code);
  w.cstr(port_index);
  w.cstr(node_guid);
  w.cstr(subnet_prefix);
  int rc = answerSelf(nm_req, is_removed, std::string(w.data().begin(), w.data().end()),
                      "GET_DEVICE_ID");
  TOPO_TRACE(in_nm_appl_name, "GET_DEVICE_ID: done.");
  return rc;
}

int Quorltopod::processSetLoopbackMode(NmMsg& nm_req, bool& is_removed) {
  const std::string& payload = nm_req.getPayload();
  const unsigned char mode = payload.empty() ? 0 : static_cast<unsigned char>(payload[0]);
  std::string code = payloadText(nm_req, 1);
  const std::string requested = code;
  int32_t cmd_rc = NM_SUCCESS;
  for (int pass = 0; pass < 2; ++pass) {
    if (code.empty()) {
      if (pass == 0) {
        cmd_rc = IO_USAGE_ERROR;
        TOPO_TRACE(in_nm_appl_name, "SET_LOOPBACK_MODE: no device requested rc=%d.", cmd_rc);
      } else {
        TOPO_TRACE(in_nm_appl_name, "SET_LOOPBACK_MODE: no neighbor device.");
      }
      break;
    }
    PortTopo* port = nullptr;
    NodeTopo* node = nullptr;
    if (findPortByLocCode(code, port, node)) {
      TOPO_TRACE(in_nm_appl_name,
                 "SET_LOOPBACK_MODE: found device Location-Code=%s, node_guid=%s, port_index=%d",
                 code.c_str(), port->node_guid.c_str(), port->index);
      code = port->nbr_location_code;
      if (mode != 0) {
        TOPO_TRACE(in_nm_appl_name, "SET_LOOPBACK_MODE: Turning on diagnose mode");
        port->setToDiagnoseMode();
      } else {
        TOPO_TRACE(in_nm_appl_name, "SET_LOOPBACK_MODE: Turning off diagnose mode");
        port->clearDiagnoseMode();
      }
    } else {
      cmd_rc = NO_SUCH_DEVICE_IN_TOPODB;
      TOPO_TRACE(in_nm_appl_name, "SET_LOOPBACK_MODE: device not found Location-Code=%s rc=%d.",
                 code.c_str(), cmd_rc);
    }
  }
  TOPO_DUMP(in_nm_appl_name, "", nm_req.getPayloadPtr(), nm_req.getPayloadBytes(),
            "SET_LOOPBACK_MODE: cmd=%d to device loc-code=%s seq=%d -> cmd_rc=%d.",
            nm_req.getSubCommand(), requested.c_str(), nm_req.getSequence(), cmd_rc);
  int rc = answerSelf(nm_req, is_removed, rcPayload(cmd_rc), "SET_LOOPBACK_MODE");
  TOPO_TRACE(in_nm_appl_name, "SET_LOOPBACK_MODE: done.");
  return rc;
}

int Quorltopod::processCheckLoopbackAdapter(NmMsg& nm_req, bool& is_removed) {
  const std::string loc_code = payloadText(nm_req, 0);
  TOPO_DUMP(in_nm_appl_name, "", nm_req.getPayloadPtr(), nm_req.getPayloadBytes(),
            "CHECK_LOOPBACK_ADAPTER: got cmd=%d to device loc-code=%s seq=%d -> "
            "cmd_rc=%d.",
            nm_req.getSubCommand(), loc_code.c_str(), nm_req.getSequence(), NM_SUCCESS);
  int rc = answerSelf(nm_req, is_removed, rcPayload(NM_SUCCESS), "CHECK_LOOPBACK_ADAPTER");
  TOPO_TRACE(in_nm_appl_name, "CHECK_LOOPBACK_ADAPTER: done.");
  return rc;
}

int Quorltopod::processReportDeviceError(NmMsg& nm_req, bool& is_removed) {
  const std::string& payload = nm_req.getPayload();
  quorl::ByteReader r(payload.data(), payload.size());
  int32_t report_type = 0;
  const bool has_type = r.i32(report_type);
  const std::string loc_code = quorl::blankControls(payloadText(nm_req, 4));
  int32_t cmd_rc = NM_SUCCESS;
  const std::string::size_type dash = loc_code.find('-');
  const bool locatable = dash != std::string::npos && dash > 0;
  if (!has_type || !locatable || loc_code.find(' ') != std::string::npos) cmd_rc = IO_USAGE_ERROR;
  TOPO_DUMP(in_nm_appl_name, "", nm_req.getPayloadPtr(), nm_req.getPayloadBytes(),
            "REPORT_DEVICE_ERROR: got cmd=%d to device loc-code=%s seq=%d "
            "report-type=%d -> cmd_rc=%d.",
            nm_req.getSubCommand(), loc_code.c_str(), nm_req.getSequence(), report_type, cmd_rc);
  if (cmd_rc == NM_SUCCESS) {
    uint32_t event_id = 0xFFFFFFFFu;
    if (report_type >= 0 && report_type <= 2) event_id = 0xCBFF0000u + report_type;
    logAsyncEvent(-1, eventText(event_id, loc_code, GUI_REPORTED_EVENT));
  } else {
    TOPO_TRACE(
        in_nm_appl_name,
        "REPORT_DEVICE_ERROR: no report type, or a location code that is empty, names no part "
        "of a box or holds blanks: not logged");
  }
  return answerSelf(nm_req, is_removed, rcPayload(cmd_rc), "REPORT_DEVICE_ERROR");
}

std::string Quorltopod::eventText(uint32_t event_id, const std::string& loc_code,
                                  int32_t event_type) {
  quorl::ByteWriter w;
  w.str("EVENTID ");
  w.u32(event_id);
  w.str(" LOCCODE ");
  w.str(loc_code);
  w.str(" EVENTTYPE ");
  w.i32(event_type);
  return std::string(w.data().begin(), w.data().end());
}
