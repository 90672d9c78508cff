// smConfigInfo: one row of the subnet-manager configuration table
// (1.3.6.1.3.117.1.1.1): one subnet manager of the switch, with its state,
// priority and LMC. The subnet manager key column is not read: nothing in
// the system uses it, and a key has no place in traces or replies.
#ifndef QUORL_SM_CONFIG_INFO_H
#define QUORL_SM_CONFIG_INFO_H

#include <string>

#include "TableInfo.h"

class smConfigInfo : public TableInfo {
 public:
  smConfigInfo() { clean(); }

  void dumpValues() override;
  int parseExploreReply(const netsnmp_variable_list& var, bool doit) override;
  eExploreState getExploreState() override;
  std::string dumpInfo() const;

  std::string getSubnetPrefix() const { return smConfigSubnetPrefix; }
  int getSmAdminStatus() const { return smConfigAdminStatus; }
  int getSmOperStatus() const { return smConfigOperStatus; }
  int getControlPriority() const { return smConfigPriority; }
  int getLMC() const { return smConfigLMC; }

 protected:
  void clean() override;

 private:
  std::string fields(const char* prefix_label) const;

  std::string smConfigSubnetPrefix;
  int smConfigPriority;
  int smConfigAdminStatus;
  int smConfigOperStatus;
  int smConfigActCount;
  bool smConfigStatus;
  int smConfigSweepInterval;
  int smConfigResponseTimeout;
  int smConfigLMC;
};

#endif
