// TsFan: one row of the switch vendor's fan table (1.3.6.1.4.1.6203.1.2.2.1.1).
// The fan-module number is not read from the switch: the full explore reply
// numbers the modules itself.
#ifndef QUORL_TS_FAN_H
#define QUORL_TS_FAN_H

#include <string>

#include "TableInfo.h"

class TsFan : public TableInfo {
 public:
  // The module id of a fan that the reply has not numbered: names no module.
  static constexpr int NO_MODULE = 0;

  TsFan() { clean(); }

  void dumpValues() override;
  int parseExploreReply(const netsnmp_variable_list& var, bool doit) override;
  eExploreState getExploreState() override;
  std::string dumpInfo() const;

  int getFanId() const { return fanId; }
  int getFanSpeed() const { return fanSpeed; }
  std::string getFruNum() const { return fruNum; }
  std::string getProductSerialNum() const { return productSerialNum; }
  std::string getPostErrorCodes() const { return postErrorCodes; }
  std::string getFruError() const { return fruError; }
  int getModuleId() const { return moduleId; }
  void setModuleId(int id) { moduleId = id; }
  eEnvPostStatus getPostStatus() const;
  eEnvStatus getOperStatus() const;

 protected:
  void clean() override;

 private:
  int fanId;
  int moduleId = NO_MODULE;
  int operStatus;
  std::string fruNum;
  std::string productSerialNum;
  int fanSpeed;
  int postStatus;
  std::string postErrorCodes;
  std::string fruError;
};

#endif
