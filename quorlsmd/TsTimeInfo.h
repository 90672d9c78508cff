// TsTimeInfo: the switch's NTP date and time (vendor group
// 1.3.6.1.4.1.6203.1.1.4), read by the full explore and by the switch-time
// command.
#ifndef QUORL_TS_TIME_INFO_H
#define QUORL_TS_TIME_INFO_H

#include <string>

#include "TableInfo.h"

class TsTimeInfo : public TableInfo {
 public:
  TsTimeInfo() { clean(); }

  using TableInfo::parseExploreReply;
  void dumpValues() override;
  eExploreState getExploreState() override;
  int parseExploreReply(const VarList& explore_reply_vars);
  std::string dumpInfo() const { return "ntpDate=" + sysNtpDate + ", ntpTime=" + sysNtpTime; }

  std::string getNtpDate() const { return sysNtpDate; }
  std::string getNtpTime() const { return sysNtpTime; }
  // Carried but filled by no walk.
  int getSysUpTime() const { return sysUpTime; }

 protected:
  void clean() override;

 private:
  std::string sysNtpDate;
  std::string sysNtpTime;
  int sysUpTime = 0;
};

#endif
