// InterfaceInfo: one row of the IF-MIB interface table (1.3.6.1.2.1.2.2.1):
// an interface index and its administrative status.
#ifndef QUORL_INTERFACE_INFO_H
#define QUORL_INTERFACE_INFO_H

#include <string>

#include "TableInfo.h"

class InterfaceInfo : public TableInfo {
 public:
  InterfaceInfo() { clean(); }

  void dumpValues() override;
  int parseExploreReply(const netsnmp_variable_list& var, bool doit) override;
  eExploreState getExploreState() override;
  // Ends with a line end.
  std::string dumpInfo() const;

  ePortAdminStatus getAdminStatus() const;
  int getIfIndex() const { return ifIndex; }

 protected:
  void clean() override;

 private:
  int ifIndex;
  int ifAdminStatus;
};

#endif
