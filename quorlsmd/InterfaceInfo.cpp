// InterfaceInfo: see InterfaceInfo.h.
#include "InterfaceInfo.h"

#include <cstdio>

namespace {
// Collects an interface's index and administrative status from SNMP variables that arrive one by
// one, ignoring other tables and columns. Both fields start at -1, which getExploreState takes as
// still missing.
const oid IfTable_oid[] = {1, 3, 6, 1, 2, 1, 2, 2};
const oid IfEntry_oid[] = {1, 3, 6, 1, 2, 1, 2, 2, 1};
}  // namespace

void InterfaceInfo::clean() {
  ifIndex = -1;
  ifAdminStatus = -1;
  first_found = false;
}

int InterfaceInfo::parseExploreReply(const netsnmp_variable_list& var, bool doit) {
  if (!quorl::snmp::hasPrefix(var, IfTable_oid, OID_COUNT(IfTable_oid))) return 0;
  switch (columnOf(var, IfEntry_oid, OID_COUNT(IfEntry_oid))) {
    case 1:
      return readIntCol(ifIndex, var, doit);
    case 7:
      // Column 7 goes through readConstCol, unlike the plain integer index in column 1.
      return readConstCol(ifAdminStatus, var, doit);
    default:
      return 0;
  }
}

eExploreState InterfaceInfo::getExploreState() {
  return (ifIndex != -1 && ifAdminStatus != -1) ? COMPLETE : PARTIAL;
}

ePortAdminStatus InterfaceInfo::getAdminStatus() const {
  // Maps the stored number to the enum: 2 gives ADMIN_DOWN, while the cleared -1 or an unlisted
  // number gives NO_PORT_ADMIN_STATE_CHANGE.
  switch (ifAdminStatus) {
    case 1:
      return ADMIN_UP;
    case 2:
      return ADMIN_DOWN;
    case 3:
      return ADMIN_TESTING;
    default:
      return NO_PORT_ADMIN_STATE_CHANGE;
  }
}

std::string InterfaceInfo::dumpInfo() const {
  return "ifindex =" + std::to_string(ifIndex) +
         ", ifAdminStatus=" + std::to_string(ifAdminStatus) + "\n";
}

void InterfaceInfo::dumpValues() {
  std::printf("%s", dumpInfo().c_str());
}
