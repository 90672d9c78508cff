// TsSensor: see TsSensor.h.
#include "TsSensor.h"

#include <cstdio>

namespace {
// Collects one temperature-sensor row and reduces its two status columns to one environment
// status. clean() marks the five fields as unread with -1, parseExploreReply() fills the field
// that a matching variable belongs to, and the row is COMPLETE when no -1 is left.
const oid SensorTable_oid[] = {1, 3, 6, 1, 4, 1, 6203, 1, 2, 4};
const oid SensorEntry_oid[] = {1, 3, 6, 1, 4, 1, 6203, 1, 2, 4, 1, 1};
}  // namespace

void TsSensor::clean() {
  slotId = -1;
  sensorId = -1;
  operStatus = -1;
  temperature = -1;
  operCode = -1;
  first_found = false;
}

// Returns 0 for a variable of another table and for a column above 5.
int TsSensor::parseExploreReply(const netsnmp_variable_list& var, bool doit) {
  if (!quorl::snmp::hasPrefix(var, SensorTable_oid, OID_COUNT(SensorTable_oid))) return 0;
  switch (columnOf(var, SensorEntry_oid, OID_COUNT(SensorEntry_oid))) {
    case 1:
      return readIntCol(slotId, var, doit);
    case 2:
      return readIntCol(sensorId, var, doit);
    case 3:
      return readIntCol(operStatus, var, doit);
    case 4:
      return readIntCol(temperature, var, doit);
    case 5:
      return readIntCol(operCode, var, doit);
    default:
      return 0;
  }
}

eExploreState TsSensor::getExploreState() {
  bool complete =
      slotId != -1 && sensorId != -1 && operStatus != -1 && temperature != -1 && operCode != -1;
  return complete ? COMPLETE : PARTIAL;
}

// The operation code counts only while the status is 2. With operStatus 2 and operCode 3 the
// result is ENV_STATUS_CUR_ALERT; with operStatus 3 it is ENV_STATUS_DOWN whatever operCode holds.
eEnvStatus TsSensor::getOperStatus() const {
  if (operStatus == 3) return ENV_STATUS_DOWN;
  if (operStatus == 4) return ENV_STATUS_FAILURE;
  if (operStatus != 2) return ENV_STATUS_UNKNOWN;
  // The switch's operation codes put the current alert before the voltage
  // alert, the other way round from the status values.
  switch (operCode) {
    case 1:
      return ENV_STATUS_NORMAL;
    case 2:
      return ENV_STATUS_WARNING_TEMP;
    case 3:
      return ENV_STATUS_CUR_ALERT;
    case 4:
      return ENV_STATUS_VOLT_ALERT;
    case 5:
      return ENV_STATUS_CRITICAL_TEMP;
    default:
      // A sensor that is up but whose code is unread (-1) or unlisted ends here.
      return ENV_STATUS_UNKNOWN;
  }
}

std::string TsSensor::dumpInfo() const {
  return "slot id=" + std::to_string(slotId) + ", sensorId=" + std::to_string(sensorId) +
         ", oper status=" + std::to_string(operStatus) +
         ", temperature=" + std::to_string(temperature) + ", operCode=" + std::to_string(operCode);
}

void TsSensor::dumpValues() {
  std::printf("%s\n", dumpInfo().c_str());
}
