// TsTimeInfo: see TsTimeInfo.h.
#include "TsTimeInfo.h"

#include <cstdio>

namespace {
// Takes the NTP date and time out of a variable list by the arc that follows the group prefix, 1
// for the date and 2 for the time. Later entries overwrite earlier ones.
const oid Ntp_oid[] = {1, 3, 6, 1, 4, 1, 6203, 1, 1, 4};
}  // namespace

void TsTimeInfo::clean() {
  sysNtpDate.clear();
  sysNtpTime.clear();
  first_found = false;
}

int TsTimeInfo::parseExploreReply(const VarList& explore_reply_vars) {
  const size_t n = OID_COUNT(Ntp_oid);
  for (const netsnmp_variable_list* var : explore_reply_vars) {
    if (var == nullptr || quorl::snmp::isException(*var)) continue;
    if (!quorl::snmp::hasPrefix(*var, Ntp_oid, n) || var->name_length <= n) continue;
    if (var->name[n] == 1) {
      sysNtpDate = trimString(quorl::snmp::printValue(*var).c_str());
    } else if (var->name[n] == 2) {
      sysNtpTime = trimString(quorl::snmp::printValue(*var).c_str());
    }
  }
  return 0;
}

// One text without the other is PARTIAL; sysUpTime plays no part.
eExploreState TsTimeInfo::getExploreState() {
  return (sysNtpDate.empty() || sysNtpTime.empty()) ? PARTIAL : COMPLETE;
}

void TsTimeInfo::dumpValues() {
  std::printf("%s\n", dumpInfo().c_str());
}
