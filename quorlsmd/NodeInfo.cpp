// NodeInfo: see NodeInfo.h.
#include "NodeInfo.h"

#include <cstdio>

namespace {
// Collects one node row column by column and turns raw values into the daemon's own types on
// request. clean() sets empty strings and -1 as unset marks, parseExploreReply replaces them in
// whatever order the columns arrive, and getExploreState reads the marks to decide whether the row
// is whole. Conversion happens in the getters, so the fields and the dump keep the raw values.
const oid NodeTable_oid[] = {1, 3, 6, 1, 3, 117, 1, 2};
const oid NodeEntry_oid[] = {1, 3, 6, 1, 3, 117, 1, 2, 1, 1};
}  // namespace

// control_priority is not reset here: it comes from setNewPriority, not from the table, so it
// outlives a clean.
void NodeInfo::clean() {
  node_subnet_prefix.clear();
  guid.clear();
  node_type = -1;
  node_num_ports = -1;
  node_device_id.clear();
  node_description.clear();
  system_image_guid.clear();
  first_found = false;
}

int NodeInfo::parseExploreReply(const netsnmp_variable_list& var, bool doit) {
  if (!quorl::snmp::hasPrefix(var, NodeTable_oid, OID_COUNT(NodeTable_oid))) return 0;
  switch (columnOf(var, NodeEntry_oid, OID_COUNT(NodeEntry_oid))) {
    case 1:
      return readBinaryPrm(node_subnet_prefix, var, doit);
    case 2:
      return readBinaryPrm(guid, var, doit);
    case 5:
      return readIntCol(node_type, var, doit);
    case 6:
      return readIntCol(node_num_ports, var, doit);
    case 9:
      return readStringCol(node_device_id, var, doit);
    case 13:
      return readStringCol(node_description, var, doit);
    case 14:
      return readBinaryPrm(system_image_guid, var, doit);
    default:
      return 0;
  }
}

eExploreState NodeInfo::getExploreState() {
  // Device id, description and system image GUID are not required: a row with those three empty is
  // still COMPLETE.
  bool complete =
      !node_subnet_prefix.empty() && !guid.empty() && node_type != -1 && node_num_ports != -1;
  return complete ? COMPLETE : PARTIAL;
}

std::string NodeInfo::getSystemImageGuid() const {
  std::string text = system_image_guid;
  recomposeHexStr(text);
  return text;
}

eNodeType NodeInfo::getNodeType() const {
  switch (node_type) {
    case 1:
      return HCA;
    case 2:
      return SW;
    case 3:
      return ROUTER;
    case 4:
      return ERR;
    // Takes the unset -1 too, so a node whose type was not read is UNKNOWN, while a 4 from the
    // table is ERR.
    default:
      return UNKNOWN;
  }
}

std::string NodeInfo::dumpInfo() const {
  return "subnet_prefix=" + node_subnet_prefix + ", node_guid=" + guid +
         ", node_type=" + std::to_string(node_type) +
         ", node_num_ports=" + std::to_string(node_num_ports) +
         ", node_device_id=" + node_device_id + ", node_description=" + node_description +
         ", system_image_guid=" + system_image_guid + "\n";
}

void NodeInfo::dumpValues() {
  std::printf("%s", dumpInfo().c_str());
}
