// TsSysInfo: uptime and name from the MIB-II system group (1.3.6.1.2.1.1).
// The name is kept from the raw octets, always between double quotes; an
// empty name is kept as two double quotes.
#ifndef QUORL_TS_SYS_INFO_H
#define QUORL_TS_SYS_INFO_H

#include <string>

#include "TableInfo.h"

class TsSysInfo : public TableInfo {
 public:
  // The longest name taken from a switch.
  static constexpr size_t MAX_SYS_NAME = 256;

  TsSysInfo() { clean(); }

  using TableInfo::parseExploreReply;
  void dumpValues() override;
  eExploreState getExploreState() override;
  int parseExploreReply(const VarList& explore_reply_vars);
  std::string dumpInfo() const {
    return "sysUpTime=" + std::to_string(sysUpTime) + " sysName = " + sysName;
  }

  int getSysUpTime() const { return sysUpTime; }
  // With its double quotes.
  std::string getSysName() const { return sysName; }

 protected:
  void clean() override;

 private:
  int sysUpTime;
  std::string sysName;
};

#endif
