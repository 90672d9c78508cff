// PortInfo: see PortInfo.h.
#include "PortInfo.h"

#include <cstdio>

namespace {
// Fills one port row by any of three routes and reports when enough of it is there.
// parseExploreReply takes any variable of the table and chooses the field by column; the
// per-column readers accept one fixed column; the ByNode readers accept whatever lies under a
// target the caller built. All three write the same fields, and a variable that does not match
// leaves them unchanged. clean() sets the unset marks that getExploreState later tests.
const oid PortInfo_oid[] = {1, 3, 6, 1, 3, 117, 1, 4};
const oid PortEntry_oid[] = {1, 3, 6, 1, 3, 117, 1, 4, 1, 1};

bool underTarget(const netsnmp_variable_list& var, const oid* target, size_t len) {
  return quorl::snmp::hasPrefix(var, target, len);
}

bool inColumn(const netsnmp_variable_list& var, int column) {
  // The length test must come before the index: a name that is just the 10 sub-identifiers of the
  // entry passes the prefix test but has no name[10]. For 1.3.6.1.3.117.1.4.1.1.15 plus an index,
  // name[10] is 15, the port state column.
  return quorl::snmp::hasPrefix(var, PortEntry_oid, OID_COUNT(PortEntry_oid)) &&
         var.name_length > OID_COUNT(PortEntry_oid) &&
         var.name[OID_COUNT(PortEntry_oid)] == static_cast<oid>(column);
}
}  // namespace

void PortInfo::clean() {
  PortSubnetPrefix.clear();
  guid.clear();
  PortIfIndex = -1;
  PortState = -1;
  PortPhyState = -1;
  PortLinkWidthSupported = -1;
  PortLinkWidthActive = -1;
  PortLinkWidthEnabled = -1;
  PortBaseLID.clear();
  first_found = false;
}

int PortInfo::parseExploreReply(const netsnmp_variable_list& var, bool doit) {
  if (!quorl::snmp::hasPrefix(var, PortInfo_oid, OID_COUNT(PortInfo_oid))) return 0;
  switch (columnOf(var, PortEntry_oid, OID_COUNT(PortEntry_oid))) {
    case 1:
      return readBinaryPrm(PortSubnetPrefix, var, doit);
    case 2:
      return readBinaryPrm(guid, var, doit);
    case 3:
      return readIntCol(PortIfIndex, var, doit);
    case 15:
      return readIntCol(PortState, var, doit);
    case 16:
      return readIntCol(PortPhyState, var, doit);
    case 12:
      return readIntCol(PortLinkWidthSupported, var, doit);
    case 13:
      return readIntCol(PortLinkWidthActive, var, doit);
    case 11:
      return readIntCol(PortLinkWidthEnabled, var, doit);
    case 6:
      return readBinaryPrm(PortBaseLID, var, doit);
    default:
      return 0;
  }
}

void PortInfo::readColumnInt(int& field, const netsnmp_variable_list& var, int column) {
  // The integer goes through its printed text, so the result depends on how the SNMP library is
  // set to print values.
  if (inColumn(var, column)) readValueInt(field, quorl::snmp::printValue(var).c_str());
}

void PortInfo::parseNodeGuid(const netsnmp_variable_list& var) {
  if (inColumn(var, 2)) {
    guid = quorl::snmp::binaryText(var);
    // The GUID is assigned directly rather than through readValueInt, so the flag is raised here,
    // and only when the column matched.
    took_value = true;
  }
}
void PortInfo::parseIfIndex(const netsnmp_variable_list& var) {
  readColumnInt(PortIfIndex, var, 3);
}
void PortInfo::parseLinkwidthEnabled(const netsnmp_variable_list& var) {
  readColumnInt(PortLinkWidthEnabled, var, 11);
}
void PortInfo::parseLinkwidthActive(const netsnmp_variable_list& var) {
  readColumnInt(PortLinkWidthActive, var, 13);
}
void PortInfo::parseLinkwidthSupported(const netsnmp_variable_list& var) {
  readColumnInt(PortLinkWidthSupported, var, 12);
}
void PortInfo::parsePortState(const netsnmp_variable_list& var) {
  readColumnInt(PortState, var, 15);
}
void PortInfo::parsePortPhyState(const netsnmp_variable_list& var) {
  readColumnInt(PortPhyState, var, 16);
}
void PortInfo::parsePortBaseLID(const netsnmp_variable_list& var) {
  if (inColumn(var, 6)) {
    PortBaseLID = quorl::snmp::binaryText(var);
    took_value = true;
  }
}

// Defines one ByNode reader per field. The column is not checked against the field: it is part of
// `target`, so a target built for column 15 passed to parseIfIndexByNode would put a port state
// into PortIfIndex.
#define QUORL_BY_NODE(method, field)                                                              \
  void PortInfo::method(const netsnmp_variable_list& var, const oid* target, size_t len) {        \
    if (underTarget(var, target, len)) readValueInt(field, quorl::snmp::printValue(var).c_str()); \
  }
QUORL_BY_NODE(parseIfIndexByNode, PortIfIndex)
QUORL_BY_NODE(parseLinkwidthEnabledByNode, PortLinkWidthEnabled)
QUORL_BY_NODE(parseLinkwidthActiveByNode, PortLinkWidthActive)
QUORL_BY_NODE(parseLinkwidthSupportedByNode, PortLinkWidthSupported)
QUORL_BY_NODE(parsePortStateByNode, PortState)
QUORL_BY_NODE(parsePortPhyStateByNode, PortPhyState)
#undef QUORL_BY_NODE

eExploreState PortInfo::getExploreState() {
  // The base LID is not required. The subnet prefix is, and no per-column or ByNode reader fills
  // it, so a record read only through those stays PARTIAL.
  bool complete = !PortSubnetPrefix.empty() && !guid.empty() && PortIfIndex != -1 &&
                  PortState != -1 && PortPhyState != -1 && PortLinkWidthEnabled != -1 &&
                  PortLinkWidthSupported != -1 && PortLinkWidthActive != -1;
  return complete ? COMPLETE : PARTIAL;
}

ePortState PortInfo::getPortState() const {
  switch (PortState) {
    case 1:
      return DOWN;
    case 2:
      return INITIALIZED;
    case 3:
      return ARMED;
    case 4:
      return ACTIVE;
    case 5:
      return RESERVED_PORT_STATE;
    // Reached for the unset -1 as well as for 0 and values above 5.
    default:
      return NO_PORT_STATE_CHANGE;
  }
}

ePortPhysicalState PortInfo::getPortPhyState() const {
  // The cast relies on the enumerators having the same numbers as the column, 0 to 7; the range
  // test keeps out the unset -1 and, for example, an 8.
  if (PortPhyState >= 0 && PortPhyState <= 7) return static_cast<ePortPhysicalState>(PortPhyState);
  return NO_PHYSICAL_STATE_CHANGE;
}

std::string PortInfo::getBaseLID() const {
  std::string lid = PortBaseLID;
  recomposeHexStr(lid);
  return lid;
}

std::string PortInfo::dumpInfo() const {
  // Unlike the dumps of the node and slot rows, this text has no line end; dumpValues adds it.
  // Link widths and base LID are not part of it.
  return "port subnet_prefix=" + PortSubnetPrefix + ", port_guid=" + guid +
         ", port_if_index=" + std::to_string(PortIfIndex) +
         ", port state=" + std::to_string(PortState) +
         ", port physical state=" + std::to_string(PortPhyState);
}

void PortInfo::dumpValues() {
  std::printf("%s\n", dumpInfo().c_str());
}
