// TrapRecver: one row of the switch's trap-receiver table
// (1.3.6.1.4.1.6203.1.1.3.1.1): the address of one registered receiver.
#ifndef QUORL_TRAP_RECVER_H
#define QUORL_TRAP_RECVER_H

#include <string>

#include "TableInfo.h"

class TrapRecver : public TableInfo {
 public:
  TrapRecver() { clean(); }

  int parseExploreReply(const netsnmp_variable_list& var, bool doit) override;
  eExploreState getExploreState() override;
  // "ip=" and the address, with a line end.
  std::string dumpInfo() const { return "ip=" + trap_recver_ip + "\n"; }
  std::string getIp() const { return trap_recver_ip; }

 protected:
  void clean() override;

 private:
  std::string trap_recver_ip;
};

#endif
