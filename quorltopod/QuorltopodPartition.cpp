// QuorltopodPartition: partition requests (create and remove a key on a
// subnet, assign a logical HCA port to a key and drop it), which the switch
// running the subnet's master subnet manager carries out, and the look-up of
// that switch by location code. A successful reply records the change in the
// subnet's or the ports' partition lists, rewrites TopoDB and sends one
// refresh notice before the application is answered.
//
// The key texts record what the switch applies: the switch daemon sends the
// key's low 15 bits, bit 15 choosing full membership on assign and drop, so
// a port's list holds the key with that bit ("80:10") and a subnet's list
// without it ("00:10").
#include <cstdio>

#include "ByteCodec.h"
#include "MutexLock.h"
#include "QuorldRc.h"
#include "Quorltopod.h"
#include "QuorltopodTimes.h"
#include "QuorltopodTrace.h"

namespace {

std::string i32Bytes(int32_t v) {
  quorl::ByteWriter w;
  w.i32(v);
  return std::string(reinterpret_cast<const char*>(w.data().data()), w.size());
}

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool portRequest(const std::string& request) {
  return request == "assign" || request == "drop";
}

}  // namespace

uint32_t Quorltopod::partitionKeyValueLowBits(const std::string& key_text) {
  // Read as the switch daemon reads it, so the list shows the key the switch
  // was given: colons dropped, an optional 0x, hexadecimal digits up to the
  // first other character, in 32 bits.
  std::string text;
  for (char c : key_text)
    if (c != ':') text.push_back(c);
  size_t pos = 0;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) pos = 2;
  uint32_t value = 0;
  for (; pos < text.size() && isHexDigit(text[pos]); ++pos) {
    const char c = text[pos];
    const uint32_t d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    value = (value << 4) | d;
  }
  return value;
}

std::string Quorltopod::partitionKeyText(uint32_t value) {
  char buf[8];
  std::snprintf(buf, sizeof(buf), "%02x:%02x", (value >> 8) & 0xFFu, value & 0xFFu);
  return buf;
}

std::string Quorltopod::getMasterSMLocationCode(const std::string& loc_code) {
  const std::string::size_type t_pos = loc_code.find("-T");
  const std::string::size_type p_pos = loc_code.find("-P");
  std::string box_code;
  bool found = false;
  if (t_pos != std::string::npos) {
    PortTopo* port = nullptr;
    NodeTopo* node = nullptr;
    found = findPortByLocCode(loc_code, port, node) && port != nullptr;
    if (p_pos != std::string::npos) box_code = loc_code.substr(0, p_pos);
  } else if (p_pos == std::string::npos) {
    box_code = loc_code;
    found = true;
  } else {
    NodeTopo* node = nullptr;
    found = findNodeByLocCode(loc_code, node) && node != nullptr;
    box_code = loc_code.substr(0, p_pos);
  }
  std::string prefix;
  if (found) {
    auto box = topo_devices.find(box_code);
    if (box != topo_devices.end()) prefix = box->second.smm_prefix;
  }
  std::string result;
  if (!prefix.empty()) result = getSMLocCodeByPrefix(prefix);
  if (!result.empty()) {
    TOPO_TRACE(in_nm_appl_name, "Found master-SM-loc-code=%s for port-loc-code=%s on subnet=%s",
               result.c_str(), loc_code.c_str(), prefix.c_str());
  } else {
    TOPO_TRACE(in_nm_appl_name,
               "ERROR: Could not find master-SM-loc-code for port-loc-code=%s on subnet=%s",
               loc_code.c_str(), prefix.c_str());
  }
  return result;
}

int Quorltopod::processPartition(NmMsg& nm_req, bool& is_removed) {
  nm_req.dumpPacket("processApplQuery:IO_SW_PARTITION");
  const std::string payload = nm_req.getPayload();
  quorl::ByteReader r(payload.data(), payload.size());
  std::string request, subnet_prefix, p_key, portguid;
  // A field missing at the end reads as empty.
  r.cstrOrRest(request);
  r.cstrOrRest(subnet_prefix);
  r.cstrOrRest(p_key);
  r.cstrOrRest(portguid);
  int32_t result = 0;
  const std::string master = getSMLocCodeByPrefix(subnet_prefix);
  TOPO_DUMP(in_nm_appl_name, "", nm_req.getPayloadPtr(), nm_req.getPayloadBytes(),
            "IO_SW_PARTITION: got cmd=%d seq=%d request=%s subnet=%s p_key=%s "
            "portguid=%s master_loc_code=%s.",
            static_cast<int>(nm_req.getCommand()), nm_req.getSequence(), request.c_str(),
            subnet_prefix.c_str(), p_key.c_str(), portguid.c_str(), master.c_str());
  int dev_id = -1;
  if (!master.empty()) {
    quorl::MutexLock lock(&devs_map_mutex);
    dev_id = mapLocCodeToId(master);
  }
  TOPO_TRACE(in_nm_appl_name, "IO_SW_PARTITION: found master dev-id=%d", dev_id);
  NmMsg copy = nm_req;
  if (dev_id < 1) {
    result = MASTER_SM_NOT_FOUND;
    TOPO_TRACE(in_nm_appl_name, "IO_SW_PARTITION: Error reply master device not found. rc=%d",
               result);
  } else if (portRequest(request)) {
    // Without a port GUID it would match any port that has none.
    const std::string node_guid =
        portguid.empty() ? std::string() : mapPortGuidToNodeGuid(subnet_prefix, portguid);
    if (node_guid.size() < 4) {
      result = PORT_INDEX_NOT_FOUND;
      TOPO_TRACE(in_nm_appl_name,
                 "IO_SW_PARTITION: Error reply node_guid or port index not found for port_guid=%s. "
                 "rc=%d",
                 portguid.c_str(), result);
    } else {
      TOPO_TRACE(in_nm_appl_name, "IO_SW_PARTITION: found node_guid=%s for port_guid=%s",
                 node_guid.c_str(), portguid.c_str());
      copy.addPayload(node_guid);
    }
    const int port_id = portguid.empty() ? -1 : mapPortGuidToIndex(subnet_prefix, portguid);
    if (port_id == -1) {
      result = PORT_INDEX_NOT_FOUND;
      TOPO_TRACE(in_nm_appl_name, "IO_SW_PARTITION: Error reply port-index not found. rc=%d",
                 result);
    } else {
      TOPO_TRACE(in_nm_appl_name, "IO_SW_PARTITION: found port-id=%d", port_id);
      copy.addPayload(i32Bytes(port_id));
    }
  }
  if (result != 0) {
    TOPO_TRACE(in_nm_appl_name, "IO_SW_PARTITION: Error reply cmd failed in topod. rc=%d", result);
    NmMsg answer = nm_req;
    answer.msgNmReply(echoAndCode(payload, result));
    int rc = out_nm_queue.addQueue(answer, nm_trace, in_nm_appl_name);
    if (rc < 0)
      TOPO_TRACE(in_nm_appl_name, "IO_SW_PARTITION: Failed unlock out_nm_queue. rc=%d", rc);
    int rm = in_nm_queue.rmQueue(nm_req, nm_trace, in_nm_appl_name);
    if (rm < 0)
      TOPO_TRACE(in_nm_appl_name, "IO_SW_PARTITION: Failed unlock in_nm_queue. rc=%d", rm);
    is_removed = true;
    return rm;
  }
  copy.msgNmForward(dev_id, my_source_id);
  // A copy without room for its answer's result: a port request is refused
  // as a port that cannot be given to the switch is (only a port's node and
  // index make the copy longer than the request), a subnet's key as failed.
  return parkForwarded(nm_req, copy, is_removed, quorltopod_times::ADMIN_TIMEOUT, "IO_SW_PARTITION",
                       answerRoom(IO_SW_PARTITION),
                       portRequest(request) ? PORT_INDEX_NOT_FOUND : CMD_FAILED, true);
}

int Quorltopod::processPartitionReply(NmMsg& nm_req, bool& is_removed) {
  const eNmMsgDestinationState state = nm_req.getDestinationState();
  const bool replied = state == REPLIED || state == REPLY;
  TOPO_TRACE(in_nm_appl_name, "IO_SW_PARTITION: dev-id=%d state=%d sequence=%d.",
             nm_req.getDestination(), static_cast<int>(state), nm_req.getSequence());
  nm_req.dumpPacket("Quorltopod::processDevReply:IO_SW_PARTITION");
  if (replyFromOtherDevice(nm_req, is_removed, "IO_SW_PARTITION")) return 0;
  int32_t result = 0;
  if (!replied) {
    TOPO_TRACE(in_nm_appl_name, "IO_SW_PARTITION: state is not REPLIED with sequence=%d.",
               nm_req.getSequence());
    result = state;
  } else {
    const std::string payload = nm_req.getPayload();
    quorl::ByteReader r(payload.data(), payload.size());
    std::string request, prefix, key_text, port_guid, node_guid;
    int32_t port_id = 0;
    bool ok = r.cstr(request) && r.cstr(prefix) && r.cstr(key_text);
    if (ok && portRequest(request)) ok = r.cstr(port_guid) && r.cstr(node_guid) && r.i32(port_id);
    // The switch daemon puts its result last, behind whatever the request
    // carried.
    if (!ok || r.remaining() < 4) {
      result = CMD_FAILED;
      TOPO_TRACE(in_nm_appl_name, "IO_SW_PARTITION: reply too short. rc=%d", result);
    } else {
      quorl::ByteReader(payload.data(), payload.size()).i32At(payload.size() - 4, result);
    }
    const uint32_t key = partitionKeyValueLowBits(key_text);
    TOPO_TRACE(
        in_nm_appl_name,
        "IO_SW_PARTITION: request=%s subnet=%s p-key=%x port-guid=%s node_guid=%s port-id=%d -> "
        "dev_rc=%d.",
        request.c_str(), prefix.c_str(), key, port_guid.c_str(), node_guid.c_str(), port_id,
        result);
    if (result == 0) {
      TOPO_TRACE(in_nm_appl_name, "IO_SW_PARTITION: command sucessful.");
      std::string table;
      if (updateDbPartition(request, prefix, key, port_guid, port_id, table)) {
        writeTopoDB(table);
        queueRefresh(request == "create" || request == "remove" ? REFRESH_MNG : REFRESH_TOPO,
                     "IO_SW_PARTITION");
      }
    }
  }
  // The application gets back what it sent, with the result behind it.
  int rc = 0;
  NmMsg parked(in_nm_appl_name, &nm_trace);
  if (findParkedOf(nm_req, parked)) {
    TOPO_TRACE(in_nm_appl_name, "IO_SW_PARTITION: reply pending - cmd=%d sub-cmd=%d.",
               static_cast<int>(parked.getCommand()), static_cast<int>(parked.getSubCommand()));
    if (answerParkedRequest(nm_req, echoAndCode(parked.getPayload(), result), "IO_SW_PARTITION") <
        0)
      rc = -1;
  }
  TOPO_TRACE(in_nm_appl_name, "IO_SW_PARTITION: remove device reply.");
  int rm = in_nm_queue.rmQueue(nm_req, nm_trace, in_nm_appl_name);
  is_removed = true;
  if (rm < 0) {
    TOPO_TRACE(in_nm_appl_name, "IO_SW_PARTITION: Failed unlock in_nm_queue. rc=%d. break.", rm);
    rc = -1;
  }
  return rc;
}

bool Quorltopod::updateDbPartition(const std::string& cmd_request, const std::string& cmd_prefix,
                                   uint32_t cmd_pkey, const std::string& cmd_port_guid,
                                   int cmd_port_id, std::string& updated_table) {
  if (cmd_request == "create" || cmd_request == "remove") {
    const std::string key = partitionKeyText(cmd_pkey & 0x7FFFu);
    TOPO_TRACE(in_nm_appl_name, "subnet=%s %s -> partitions=%s", cmd_prefix.c_str(),
               cmd_request.c_str(), key.c_str());
    auto subnet = sm_subnets.find(getSMLocCodeByPrefix(cmd_prefix));
    if (subnet == sm_subnets.end()) return false;
    std::string& list = subnet->second.partitions;
    list = removeSubStr(list, key);
    // A created key ends up once, at the end of the list.
    if (cmd_request == "create") list = addSubStr(list, key);
    updated_table = TABLE_CLUSTER;
    return true;
  }
  if (!portRequest(cmd_request)) return false;
  // The membership bit stays: a full member's key shows it.
  const std::string key = partitionKeyText(cmd_pkey & 0xFFFFu);
  TOPO_TRACE(in_nm_appl_name, "subnet=%s request=%s -> partitions=%s port-guid=%s, port=%d",
             cmd_prefix.c_str(), cmd_request.c_str(), key.c_str(), cmd_port_guid.c_str(),
             cmd_port_id);
  bool changed = false;
  for (auto& box : topo_devices) {
    for (auto& n : box.second.box_nodes) {
      if (n.second.node_type != LHCA) continue;
      for (auto& p : n.second.ports) {
        PortTopo& port = p.second;
        if (port.port_guid != cmd_port_guid || port.id != cmd_port_id) continue;
        port.partitions = removeSubStr(port.partitions, key);
        if (cmd_request == "assign") port.partitions = addSubStr(port.partitions, key);
        TOPO_TRACE(in_nm_appl_name,
                   "find SmDevice info by port: subnet=%s, node-guid=%s and port-index=%d",
                   port.subnet_prefix.c_str(), port.node_guid.c_str(), port.index);
        auto subnet = sm_subnets.find(getSMLocCodeByPrefix(port.subnet_prefix));
        if (subnet != sm_subnets.end()) {
          TOPO_TRACE(in_nm_appl_name, "found port subnet=%s in sm_subnets.",
                     port.subnet_prefix.c_str());
          auto sm_node = subnet->second.sm_nodes.find(port.node_guid);
          if (sm_node != subnet->second.sm_nodes.end()) {
            TOPO_TRACE(in_nm_appl_name, "found port node-guid=%s in sm_subnets.",
                       port.node_guid.c_str());
            auto sm_port = sm_node->second.ports.find(port.id);
            if (sm_port != sm_node->second.ports.end()) {
              TOPO_TRACE(in_nm_appl_name,
                         "found port index=%d in subnet_sm_nodes -> update SM  port with new "
                         "partitions=%s",
                         port.index, port.partitions.c_str());
              sm_port->second.partitions = port.partitions;
            }
          }
        }
        changed = true;
        break;  // the rest of this node's ports is not looked at
      }
    }
  }
  if (changed) updated_table = TABLE_PORT;
  return changed;
}
