// IfToPortMap: see IfToPortMap.h.
#include "IfToPortMap.h"

#include <cstdio>

namespace {
// Fills one interface-to-port row from SNMP variables handed in one at a time: the table prefix
// filters them, and the column number picks the field. The row counts as complete once index, GUID
// and port have all left their cleared values.
const oid IfToPortTable_oid[] = {1, 3, 6, 1, 4, 1, 6203, 1, 4, 6};
const oid IfToPortEntry_oid[] = {1, 3, 6, 1, 4, 1, 6203, 1, 4, 6, 1};
}  // namespace

void IfToPortMap::clean() {
  // -1 and the empty string mean "not read yet"; getExploreState relies on these markers.
  interfaceIndex = -1;
  guid.clear();
  portId = -1;
  interfaceType = -1;
  first_found = false;
}

int IfToPortMap::parseExploreReply(const netsnmp_variable_list& var, bool doit) {
  if (!quorl::snmp::hasPrefix(var, IfToPortTable_oid, OID_COUNT(IfToPortTable_oid))) return 0;
  switch (columnOf(var, IfToPortEntry_oid, OID_COUNT(IfToPortEntry_oid))) {
    case 1:
      return readIntCol(interfaceIndex, var, doit);
    case 2:
      return readBinaryPrm(guid, var, doit);
    case 3:
      return readIntCol(portId, var, doit);
    default:
      return 0;
  }
}

eExploreState IfToPortMap::getExploreState() {
  // interfaceType is left out because no column read here supplies it.
  return (interfaceIndex != -1 && !guid.empty() && portId != -1) ? COMPLETE : PARTIAL;
}

std::string IfToPortMap::dumpInfo() const {
  return "ifindex =" + std::to_string(interfaceIndex) + ", node_guid=" + guid +
         ", port_id=" + std::to_string(portId) + ", if_type=" + std::to_string(interfaceType) +
         "\n";
}

void IfToPortMap::dumpValues() {
  std::printf("ifindex =%d, node_guid=%s, port_id=%d\n", interfaceIndex, guid.c_str(), portId);
}
