// LinkInfo: see LinkInfo.h.
#include "LinkInfo.h"

#include <cstdio>
#include <cstring>

namespace {
// Builds one neighbour row in either of two ways: parseExploreReply sorts variables into fields by
// column, while the ByNode readers each take one field from a variable under a caller-given
// prefix. GUIDs are stored as the text read and converted by colonForm each time a getter is
// called, so dumpInfo shows the unconverted form.
const oid NeighborTable_oid[] = {1, 3, 6, 1, 4, 1, 6203, 1, 4, 7};
const oid NeighborEntry_oid[] = {1, 3, 6, 1, 4, 1, 6203, 1, 4, 7, 1};
}  // namespace

void LinkInfo::clean() {
  SubnetPrefix.clear();
  LocalNodeGuid.clear();
  LocalPortId = -1;
  LocalNodeType = -1;
  RemoteNodeGuid.clear();
  RemotePortId = -1;
  RemoteNodeType = -1;
  LinkState = -1;
  LinkWidthActive = -1;
  first_found = false;
}

// Returns 0 for a variable outside the table or in a column not kept here; otherwise the result is
// that of the column reader.
int LinkInfo::parseExploreReply(const netsnmp_variable_list& var, bool doit) {
  if (!quorl::snmp::hasPrefix(var, NeighborTable_oid, OID_COUNT(NeighborTable_oid))) return 0;
  switch (columnOf(var, NeighborEntry_oid, OID_COUNT(NeighborEntry_oid))) {
    case 1:
      return readBinaryPrm(SubnetPrefix, var, doit);
    case 2:
      return readBinaryPrm(LocalNodeGuid, var, doit);
    case 3:
      return readIntCol(LocalPortId, var, doit);
    case 4:
      return readIntCol(LocalNodeType, var, doit);
    case 5:
      return readBinaryPrm(RemoteNodeGuid, var, doit);
    case 6:
      return readIntCol(RemotePortId, var, doit);
    case 7:
      return readIntCol(RemoteNodeType, var, doit);
    case 8:
      return readIntCol(LinkState, var, doit);
    case 9:
      return readIntCol(LinkWidthActive, var, doit);
    default:
      return 0;
  }
}

// The target prefix has 11 sub-identifiers for the table entry, 1 for the column and 16 for the
// node, 28 in total. A variable that does not match leaves the field as it was.
void LinkInfo::parseLocalPortidByNode(const netsnmp_variable_list& var, const oid* target,
                                      size_t len) {
  if (quorl::snmp::hasPrefix(var, target, len))
    readValueInt(LocalPortId, quorl::snmp::printValue(var).c_str());
}

void LinkInfo::parseNbrNodeGuidByNode(const netsnmp_variable_list& var, const oid* target,
                                      size_t len) {
  if (quorl::snmp::hasPrefix(var, target, len)) {
    RemoteNodeGuid = quorl::snmp::binaryText(var);
    // Set here because the GUID is assigned directly instead of through readBinaryPrm.
    took_value = true;
  }
}

void LinkInfo::parseNbrPortIdByNode(const netsnmp_variable_list& var, const oid* target,
                                    size_t len) {
  if (quorl::snmp::hasPrefix(var, target, len))
    readValueInt(RemotePortId, quorl::snmp::printValue(var).c_str());
}

void LinkInfo::parseNbrNodeTypeByNode(const netsnmp_variable_list& var, const oid* target,
                                      size_t len) {
  if (quorl::snmp::hasPrefix(var, target, len))
    readValueInt(RemoteNodeType, quorl::snmp::printValue(var).c_str());
}

eExploreState LinkInfo::getExploreState() {
  // One missing column keeps the row PARTIAL, so a row filled only by the ByNode readers does not
  // become COMPLETE: they leave the prefix, local GUID, local node type, state and width unset.
  bool complete = !SubnetPrefix.empty() && !LocalNodeGuid.empty() && !RemoteNodeGuid.empty() &&
                  LocalPortId != -1 && LocalNodeType != -1 && RemotePortId != -1 &&
                  RemoteNodeType != -1 && LinkState != -1 && LinkWidthActive != -1;
  return complete ? COMPLETE : PARTIAL;
}

std::string LinkInfo::colonForm(const std::string& text) {
  std::string out = text;
  const char* label = "Hex-STRING: ";
  size_t pos = out.find(label);
  if (pos != std::string::npos) {
    // Drops the label with anything before it, then the last character, taken to be a trailing
    // separator: "Hex-STRING: 00 1B " becomes "00 1B". Text without the label goes to
    // recomposeHexStr uncut.
    out = out.substr(pos + std::strlen(label));
    // The check matters when nothing follows the label, since pop_back on an empty string is
    // undefined.
    if (!out.empty()) out.pop_back();
  }
  recomposeHexStr(out);
  return out;
}

std::string LinkInfo::dumpInfo() const {
  return "subnet_prefix=" + SubnetPrefix + ", local node GUID =" + LocalNodeGuid +
         ", LocalPortId=" + std::to_string(LocalPortId) +
         ",LocalNodeType =" + std::to_string(LocalNodeType) + ", RemoteNodeGuid=" + RemoteNodeGuid +
         ", RemotePortId=" + std::to_string(RemotePortId) +
         ", RemoteNodeType=" + std::to_string(RemoteNodeType) +
         ", LinkState=" + std::to_string(LinkState) +
         ", LinkWidthActive=" + std::to_string(LinkWidthActive) + "\n";
}

void LinkInfo::dumpValues() {
  std::printf("%s", dumpInfo().c_str());
}
