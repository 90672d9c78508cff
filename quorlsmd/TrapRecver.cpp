// TrapRecver: see TrapRecver.h.
#include "TrapRecver.h"

namespace {
// Fills one receiver record from single variables: column 1 under the table entry supplies the
// address, anything else is skipped with 0, and the record is complete once that address is not
// empty.
const oid TrapRecverTable_oid[] = {1, 3, 6, 1, 4, 1, 6203, 1, 1, 3};
const oid TrapRecverEntry_oid[] = {1, 3, 6, 1, 4, 1, 6203, 1, 1, 3, 1, 1};
}  // namespace

void TrapRecver::clean() {
  trap_recver_ip.clear();
  first_found = false;
}

int TrapRecver::parseExploreReply(const netsnmp_variable_list& var, bool doit) {
  if (!quorl::snmp::hasPrefix(var, TrapRecverTable_oid, OID_COUNT(TrapRecverTable_oid))) return 0;
  if (columnOf(var, TrapRecverEntry_oid, OID_COUNT(TrapRecverEntry_oid)) == 1) {
    return readStringCol(trap_recver_ip, var, doit);
  }
  return 0;
}

eExploreState TrapRecver::getExploreState() {
  return trap_recver_ip.empty() ? PARTIAL : COMPLETE;
}
