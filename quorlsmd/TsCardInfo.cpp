// tsCardInfo: see TsCardInfo.h.
#include "TsCardInfo.h"

#include <cstdio>

namespace {
// Collects one card row, one variable per call: the table prefix is checked, the column number
// picks a field, and a base reader stores the value if the field is still unset. The state and the
// dump are then computed from whatever fields have arrived.
const oid CardTable_oid[] = {1, 3, 6, 1, 4, 1, 6203, 1, 2, 5};
const oid CardEntry_oid[] = {1, 3, 6, 1, 4, 1, 6203, 1, 2, 5, 1, 1};
}  // namespace

// Any other number, including the unset -1, becomes unknown.
eEnvPostStatus toPostStatus(int post_status) {
  if (post_status == 1) return ENV_POST_STATUS_PASSED;
  if (post_status == 2) return ENV_POST_STATUS_FAILED;
  return ENV_POST_STATUS_UNKNOWN;
}

// Integers go back to -1 rather than 0, since the readers test for -1 and 0 can be a value that
// was read.
void tsCardInfo::clean() {
  slotId = -1;
  adminType = -1;
  operType = -1;
  guid.clear();
  bootStatus = -1;
  productName.clear();
  productSerialNum.clear();
  fruNum.clear();
  postStatus = -1;
  postErrorCodes.clear();
  fruError.clear();
  first_found = false;
}

int tsCardInfo::parseExploreReply(const netsnmp_variable_list& var, bool doit) {
  if (!quorl::snmp::hasPrefix(var, CardTable_oid, OID_COUNT(CardTable_oid))) return 0;
  switch (columnOf(var, CardEntry_oid, OID_COUNT(CardEntry_oid))) {
    case 1:
      return readIntCol(slotId, var, doit);
    case 2:
      return readIntCol(adminType, var, doit);
    case 3:
      return readIntCol(operType, var, doit);
    case 9:
      // Taken from the octets rather than the printed text, so the stored guid does not depend on
      // print format.
      return readBinaryPrm(guid, var, doit);
    case 10:
      return readStringCol(productName, var, doit);
    case 11:
      return readStringCol(productSerialNum, var, doit);
    case 14:
      return readStringCol(fruNum, var, doit);
    case 16:
      return readIntCol(bootStatus, var, doit);
    case 17:
      return readIntCol(postStatus, var, doit);
    case 19:
      return readStringCol(postErrorCodes, var, doit);
    case 20:
      return readStringCol(fruError, var, doit);
    // Also reached for -1, when the name lies outside the entry or ends at it.
    default:
      return 0;
  }
}

eExploreState tsCardInfo::getExploreState() {
  // Only these five fields are required; a card without product name, serial number, boot status,
  // POST results or FRU error still counts as COMPLETE.
  bool complete =
      slotId != -1 && adminType != -1 && operType != -1 && !guid.empty() && !fruNum.empty();
  return complete ? COMPLETE : PARTIAL;
}

eEnvPostStatus tsCardInfo::getPostStatus() const {
  return toPostStatus(postStatus);
}

// Unset integers appear as -1 and unset strings as nothing; postStatus is the raw number, not the
// mapped one.
std::string tsCardInfo::dumpInfo() const {
  return "slot id =" + std::to_string(slotId) + ", adminType=" + std::to_string(adminType) +
         ", open_type=" + std::to_string(operType) + ", guid=" + guid +
         ", boot_status=" + std::to_string(bootStatus) + ", product name=" + productName +
         ", product serial=" + productSerialNum + ", fru num=" + fruNum +
         ", postStatus=" + std::to_string(postStatus) + ", postErrorCodes=" + postErrorCodes +
         ", fruError=" + fruError;
}

void tsCardInfo::dumpValues() {
  std::printf("%s\n", dumpInfo().c_str());
}
