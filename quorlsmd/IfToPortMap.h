// IfToPortMap: one row of the switch vendor's interface-to-port table
// (1.3.6.1.4.1.6203.1.4.6.1): which interface index is which port of which
// switch chip (node GUID), and, set later from the port table, whether the
// port's connection is cable or fibre.
#ifndef QUORL_IF_TO_PORT_MAP_H
#define QUORL_IF_TO_PORT_MAP_H

#include <string>

#include "TableInfo.h"

class IfToPortMap : public TableInfo {
 public:
  IfToPortMap() { clean(); }

  void dumpValues() override;
  int parseExploreReply(const netsnmp_variable_list& var, bool doit) override;
  eExploreState getExploreState() override;
  // Ends with a line end.
  std::string dumpInfo() const;

  void setIfType(int t) { interfaceType = t; }
  eInterfaceType getIfType() const { return interfaceType == 2 ? FIBER : CABLE; }
  int getPortId() const { return portId; }
  int getIfIndex() const { return interfaceIndex; }

 protected:
  void clean() override;

 private:
  int interfaceIndex;
  int portId;
  int interfaceType;
};

#endif
