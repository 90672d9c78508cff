// tsPowerSupply: see TsPowerSupply.h.
#include "TsPowerSupply.h"

#include <cstdio>

#include "TsCardInfo.h"

namespace {
// Builds one power-supply row from SNMP variables and holds the status conversion that fans and
// trap decoding also use. parseExploreReply() matches a variable to a column and fills that field;
// clean() has put -1 or empty text there before, which is how getExploreState() sees what is still
// unread. Getters translate the raw codes on demand.
const oid PowerTable_oid[] = {1, 3, 6, 1, 4, 1, 6203, 1, 2, 3};
const oid PowerEntry_oid[] = {1, 3, 6, 1, 4, 1, 6203, 1, 2, 3, 1, 1};
}  // namespace

// Codes outside 2 to 4 give ENV_STATUS_UNKNOWN, and that includes the -1 of a status not yet read.
eEnvStatus toEnvStatus(int oper_status) {
  switch (oper_status) {
    case 2:
      return ENV_STATUS_UP;
    case 3:
      return ENV_STATUS_DOWN;
    case 4:
      return ENV_STATUS_FAILURE;
    default:
      return ENV_STATUS_UNKNOWN;
  }
}

void tsPowerSupply::clean() {
  powerSupplyId = -1;
  powerSupplyType = -1;
  powerSupplyOperStatus = -1;
  powerSupplyProductName.clear();
  powerSupplyProductSerialNum.clear();
  powerSupplyFruNum.clear();
  powerSupplyVoltage = -1;
  postStatus = -1;
  postErrorCodes.clear();
  fruError.clear();
  first_found = false;
}

// A return of 0 covers both a variable of another table and a column that is not kept, such as 4
// or 11.
int tsPowerSupply::parseExploreReply(const netsnmp_variable_list& var, bool doit) {
  if (!quorl::snmp::hasPrefix(var, PowerTable_oid, OID_COUNT(PowerTable_oid))) return 0;
  switch (columnOf(var, PowerEntry_oid, OID_COUNT(PowerEntry_oid))) {
    case 1:
      return readIntCol(powerSupplyId, var, doit);
    case 2:
      return readIntCol(powerSupplyType, var, doit);
    case 3:
      return readIntCol(powerSupplyOperStatus, var, doit);
    case 5:
      return readIntCol(powerSupplyVoltage, var, doit);
    case 6:
      return readStringCol(powerSupplyProductName, var, doit);
    case 7:
      return readStringCol(powerSupplyProductSerialNum, var, doit);
    case 10:
      return readStringCol(powerSupplyFruNum, var, doit);
    case 12:
      return readIntCol(postStatus, var, doit);
    case 14:
      return readStringCol(postErrorCodes, var, doit);
    case 15:
      return readStringCol(fruError, var, doit);
    default:
      return 0;
  }
}

eExploreState tsPowerSupply::getExploreState() {
  // Stricter than the fan row: product name, serial and FRU number must be non-empty too, so a
  // supply with an empty serial stays PARTIAL. The self-test fields are left out of the test.
  bool complete = powerSupplyId != -1 && powerSupplyType != -1 && powerSupplyVoltage != -1 &&
                  powerSupplyOperStatus != -1 && !powerSupplyProductName.empty() &&
                  !powerSupplyProductSerialNum.empty() && !powerSupplyFruNum.empty();
  return complete ? COMPLETE : PARTIAL;
}

eEnvPostStatus tsPowerSupply::getPostStatus() const {
  return toPostStatus(postStatus);
}
eEnvStatus tsPowerSupply::getPowerSupplyOperStatus() const {
  return toEnvStatus(powerSupplyOperStatus);
}

// "error" also stands for a type not yet read (-1), whereas "unknown" is the switch's own code 1.
std::string tsPowerSupply::getPowerSupplyType() const {
  switch (powerSupplyType) {
    case 1:
      return "unknown";
    case 2:
      return "ac";
    case 3:
      return "dc";
    default:
      return "error";
  }
}

std::string tsPowerSupply::dumpInfo() const {
  // The supply's id is not in this text, so it cannot tell two supplies apart.
  return "power supply type=" + std::to_string(powerSupplyType) +
         ", powerSupplyOperStatus=" + std::to_string(powerSupplyOperStatus) +
         ", powerSupplyProductName=" + powerSupplyProductName +
         ", powerSupplyProductSerialNum=" + powerSupplyProductSerialNum +
         ", powerSupplyFruNum=" + powerSupplyFruNum +
         ", powerSupplyVoltage=" + std::to_string(powerSupplyVoltage) +
         ", postStatus=" + std::to_string(postStatus) + ", postErrorCodes=" + postErrorCodes +
         ", fruError=" + fruError;
}

void tsPowerSupply::dumpValues() {
  std::printf("%s\n", dumpInfo().c_str());
}
