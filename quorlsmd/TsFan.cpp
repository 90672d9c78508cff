// TsFan: see TsFan.h.
#include "TsFan.h"

#include <cstdio>

#include "TsCardInfo.h"
#include "TsPowerSupply.h"

namespace {
// Collects one fan row from single SNMP variables. The constructor's clean() fills in the
// sentinels, -1 or empty text, each accepted variable replaces one of them, and getExploreState()
// reads the sentinels to tell whether the row is usable. Status codes stay raw in the fields and
// are converted when a getter asks.
const oid FanTable_oid[] = {1, 3, 6, 1, 4, 1, 6203, 1, 2, 2};
const oid FanEntry_oid[] = {1, 3, 6, 1, 4, 1, 6203, 1, 2, 2, 1, 1};
}  // namespace

// moduleId is left alone, so a number given by setModuleId() outlives a clean().
void TsFan::clean() {
  fanId = -1;
  operStatus = -1;
  fruNum.clear();
  productSerialNum.clear();
  fanSpeed = -1;
  postStatus = -1;
  postErrorCodes.clear();
  fruError.clear();
  first_found = false;
}

int TsFan::parseExploreReply(const netsnmp_variable_list& var, bool doit) {
  if (!quorl::snmp::hasPrefix(var, FanTable_oid, OID_COUNT(FanTable_oid))) return 0;
  switch (columnOf(var, FanEntry_oid, OID_COUNT(FanEntry_oid))) {
    case 1:
      return readIntCol(fanId, var, doit);
    case 2:
      return readIntCol(operStatus, var, doit);
    case 4:
      return readStringCol(productSerialNum, var, doit);
    case 7:
      return readStringCol(fruNum, var, doit);
    case 9:
      return readIntCol(fanSpeed, var, doit);
    case 10:
      return readIntCol(postStatus, var, doit);
    case 12:
      return readStringCol(postErrorCodes, var, doit);
    case 13:
      return readStringCol(fruError, var, doit);
    default:
      return 0;
  }
}

// The serial, FRU and self-test columns do not count, so a fan without them is still COMPLETE.
eExploreState TsFan::getExploreState() {
  return (fanId != -1 && operStatus != -1 && fanSpeed != -1) ? COMPLETE : PARTIAL;
}

eEnvPostStatus TsFan::getPostStatus() const {
  return toPostStatus(postStatus);
}
eEnvStatus TsFan::getOperStatus() const {
  return toEnvStatus(operStatus);
}

std::string TsFan::dumpInfo() const {
  return "fan ID=" + std::to_string(fanId) + ", fanOperStatus=" + std::to_string(operStatus) +
         ", fanSpeed=" + std::to_string(fanSpeed) + ", postStatus=" + std::to_string(postStatus) +
         ", postErrorCodes=" + postErrorCodes + ", fruError=" + fruError;
}

void TsFan::dumpValues() {
  std::printf("%s\n", dumpInfo().c_str());
}
