// tsPowerSupply: one row of the switch vendor's power-supply table
// (1.3.6.1.4.1.6203.1.2.3.1.1).
#ifndef QUORL_TS_POWER_SUPPLY_H
#define QUORL_TS_POWER_SUPPLY_H

#include <string>

#include "TableInfo.h"

// Holds one power-supply row that starts out unread, is filled one variable at a time through
// parseExploreReply() and is then read through the getters. Numbers start at -1 and texts empty,
// so a getter called too early returns those markers; getExploreState() tells when the row is
// complete.
class tsPowerSupply : public TableInfo {
 public:
  // The call in the constructor runs this class's own clean(), since virtual dispatch does not
  // reach a further derived class there.
  tsPowerSupply() { clean(); }

  void dumpValues() override;
  int parseExploreReply(const netsnmp_variable_list& var, bool doit) override;
  eExploreState getExploreState() override;
  std::string dumpInfo() const;

  int getPowerSupplyId() const { return powerSupplyId; }
  int getPowerSupplyVoltage() const { return powerSupplyVoltage; }
  std::string getFruNum() const { return powerSupplyFruNum; }
  std::string getProductSerialNum() const { return powerSupplyProductSerialNum; }
  std::string getPostErrorCodes() const { return postErrorCodes; }
  std::string getFruError() const { return fruError; }
  eEnvPostStatus getPostStatus() const;
  eEnvStatus getPowerSupplyOperStatus() const;
  std::string getPowerSupplyType() const;

 protected:
  void clean() override;

 private:
  int powerSupplyId;
  int powerSupplyType;
  int powerSupplyOperStatus;
  std::string powerSupplyProductName;
  std::string powerSupplyProductSerialNum;
  std::string powerSupplyFruNum;
  int powerSupplyVoltage;
  int postStatus;
  std::string postErrorCodes;
  std::string fruError;
};

// The environment status conversion shared by supplies and fans.
eEnvStatus toEnvStatus(int oper_status);

#endif
