// TsSensor: one row of the switch vendor's temperature-sensor table
// (1.3.6.1.4.1.6203.1.2.4.1.1).
#ifndef QUORL_TS_SENSOR_H
#define QUORL_TS_SENSOR_H

#include <string>

#include "TableInfo.h"

// Keeps one sensor row as raw integers, filled variable by variable and marked unread by -1.
// Status and operation code have no getters of their own: getOperStatus() gives their combined
// meaning.
class TsSensor : public TableInfo {
 public:
  TsSensor() { clean(); }

  void dumpValues() override;
  int parseExploreReply(const netsnmp_variable_list& var, bool doit) override;
  eExploreState getExploreState() override;
  std::string dumpInfo() const;

  int getSlotId() const { return slotId; }
  int getSensorId() const { return sensorId; }
  int getTemperature() const { return temperature; }
  eEnvStatus getOperStatus() const;

 protected:
  void clean() override;

 private:
  int slotId;
  int sensorId;
  int operStatus;
  int temperature;
  int operCode;
};

#endif
