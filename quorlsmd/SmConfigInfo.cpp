// smConfigInfo: see SmConfigInfo.h.
#include "SmConfigInfo.h"

#include <cstdio>

namespace {
// Turns the variables of an SNMP walk into one configuration row, one column per call.
// parseExploreReply picks the field by column number, getExploreState reports COMPLETE once the
// needed columns have arrived, and the dump methods print the row. The link between them is the
// unread state that clean() sets: empty text or -1.
const oid SmConfigTable_oid[] = {1, 3, 6, 1, 3, 117, 1, 1, 1};
const oid SmConfigEntry_oid[] = {1, 3, 6, 1, 3, 117, 1, 1, 1, 1};
}  // namespace

// The constructor calls this too, and the integer fields have no initializers, so it gives them
// their first values. A field added to the completeness test must be reset here, or a reused row
// would count an old value as read.
void smConfigInfo::clean() {
  smConfigSubnetPrefix.clear();
  guid.clear();
  smConfigPriority = -1;
  smConfigAdminStatus = -1;
  smConfigOperStatus = -1;
  smConfigActCount = -1;
  smConfigStatus = false;
  smConfigSweepInterval = -1;
  smConfigResponseTimeout = -1;
  smConfigLMC = -1;
  first_found = false;
}

// A variable outside the table returns 0 before its column is looked at, and so does a column with
// no case, such as 4 or 8. Neither changes a field.
int smConfigInfo::parseExploreReply(const netsnmp_variable_list& var, bool doit) {
  if (!quorl::snmp::hasPrefix(var, SmConfigTable_oid, OID_COUNT(SmConfigTable_oid))) return 0;
  switch (columnOf(var, SmConfigEntry_oid, OID_COUNT(SmConfigEntry_oid))) {
    case 1:
      return readBinaryPrm(smConfigSubnetPrefix, var, doit);
    case 2:
      return readBinaryPrm(guid, var, doit);
    case 3:
      return readIntCol(smConfigPriority, var, doit);
    case 5:
      return readIntCol(smConfigAdminStatus, var, doit);
    case 6:
      return readIntCol(smConfigOperStatus, var, doit);
    case 7:
      return readIntCol(smConfigActCount, var, doit);
    case 9:
      return readIntCol(smConfigSweepInterval, var, doit);
    case 10:
      return readIntCol(smConfigResponseTimeout, var, doit);
    case 14:
      return readIntCol(smConfigLMC, var, doit);
    default:
      return 0;
  }
}

eExploreState smConfigInfo::getExploreState() {
  // A column counts as read once it differs from its reset value, so a priority or LMC of 0 is
  // complete. An agent that leaves out one of these nine columns keeps the row PARTIAL.
  bool complete = !smConfigSubnetPrefix.empty() && !guid.empty() && smConfigPriority != -1 &&
                  smConfigAdminStatus != -1 && smConfigOperStatus != -1 && smConfigActCount != -1 &&
                  smConfigSweepInterval != -1 && smConfigResponseTimeout != -1 && smConfigLMC != -1;
  return complete ? COMPLETE : PARTIAL;
}

std::string smConfigInfo::fields(const char* prefix_label) const {
  return prefix_label + smConfigSubnetPrefix + " GUID " + guid + " Priority " +
         std::to_string(smConfigPriority) + " AdminStatus " + std::to_string(smConfigAdminStatus) +
         " OperStatus " + std::to_string(smConfigOperStatus) + " ActCount " +
         std::to_string(smConfigActCount) + " ConfigStatus " +
         std::to_string(smConfigStatus ? 1 : 0) + " SweepInterval " +
         std::to_string(smConfigSweepInterval) + " ResponseTimeout " +
         std::to_string(smConfigResponseTimeout) + " LMC " + std::to_string(smConfigLMC);
}

std::string smConfigInfo::dumpInfo() const {
  return fields("subnet previx ");
}

void smConfigInfo::dumpValues() {
  std::printf("%s\n", fields("subnet prefix ").c_str());
}
