// TsSysInfo: see TsSysInfo.h.
#include "TsSysInfo.h"

#include <cstdio>
#include <cstdlib>

namespace {
// Picks the uptime and the name out of a variable list and ignores the rest. Both start as unread,
// -1 and empty, and getExploreState() wants both.
const oid SysUpTime_oid[] = {1, 3, 6, 1, 2, 1, 1, 3};
const oid SysName_oid[] = {1, 3, 6, 1, 2, 1, 1, 5};
}  // namespace

void TsSysInfo::clean() {
  sysUpTime = -1;
  sysName.clear();
  first_found = false;
}

int TsSysInfo::parseExploreReply(const VarList& explore_reply_vars) {
  for (const netsnmp_variable_list* var : explore_reply_vars) {
    if (var == nullptr || quorl::snmp::isException(*var)) continue;
    if (quorl::snmp::hasPrefix(*var, SysUpTime_oid, OID_COUNT(SysUpTime_oid))) {
      // "Timeticks: (" is 12 characters; the hundredths follow.
      std::string text = quorl::snmp::printValue(*var);
      // "Timeticks: (123456) 0:20:34.56" gives 123456, as strtol stops at the closing bracket. A
      // text without digits there gives 0, which counts as read.
      sysUpTime =
          text.size() > 12 ? static_cast<int>(std::strtol(text.c_str() + 12, nullptr, 10)) : 0;
    } else if (quorl::snmp::hasPrefix(*var, SysName_oid, OID_COUNT(SysName_oid))) {
      std::string name;
      if (var->type == ASN_OCTET_STR && var->val.string != nullptr) {
        size_t len = var->val_len < MAX_SYS_NAME ? var->val_len : MAX_SYS_NAME;
        name.assign(reinterpret_cast<const char*>(var->val.string), len);
      }
      size_t pos = name.find(": ");
      if (pos != std::string::npos) name.erase(0, pos + 2);
      // Even an empty name becomes two quotes, so sysName is not empty once the variable has been
      // seen, and a nameless switch can be COMPLETE.
      if (name.empty() || name[0] != '"') name = "\"" + name + "\"";
      sysName = name;
    }
  }
  return 0;
}

eExploreState TsSysInfo::getExploreState() {
  return (sysUpTime == -1 || sysName.empty()) ? PARTIAL : COMPLETE;
}

void TsSysInfo::dumpValues() {
  std::printf("%s\n", dumpInfo().c_str());
}
