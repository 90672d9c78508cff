// PortInfo: one row of the subnet-manager port table (1.3.6.1.3.117.1.4.1):
// subnet prefix, node GUID, port number (ifIndex column), states, link widths
// and base LID of one port, as the master subnet manager reports it.
//
// Column 2 of the table holds the GUID of the node the port belongs to (the
// master reply matches it against the neighbour table's local node GUID and
// the partition members' GUIDs), so it is kept as the record's `guid`.
#ifndef QUORL_PORT_INFO_H
#define QUORL_PORT_INFO_H

#include <string>

#include "TableInfo.h"

class PortInfo : public TableInfo {
 public:
  PortInfo() { clean(); }

  void dumpValues() override;
  int parseExploreReply(const netsnmp_variable_list& var, bool doit) override;
  eExploreState getExploreState() override;
  std::string dumpInfo() const;

  // Per-column readers (one column walked at a time).
  void parseNodeGuid(const netsnmp_variable_list& var);
  void parseIfIndex(const netsnmp_variable_list& var);
  void parseLinkwidthEnabled(const netsnmp_variable_list& var);
  void parseLinkwidthActive(const netsnmp_variable_list& var);
  void parseLinkwidthSupported(const netsnmp_variable_list& var);
  void parsePortState(const netsnmp_variable_list& var);
  void parsePortPhyState(const netsnmp_variable_list& var);
  void parsePortBaseLID(const netsnmp_variable_list& var);

  // Per-node readers: `target` is the column followed by the node's 16 index
  // sub-identifiers (27 in all); the value is read only under it.
  void parseIfIndexByNode(const netsnmp_variable_list& var, const oid* target, size_t len);
  void parseLinkwidthEnabledByNode(const netsnmp_variable_list& var, const oid* target, size_t len);
  void parseLinkwidthActiveByNode(const netsnmp_variable_list& var, const oid* target, size_t len);
  void parseLinkwidthSupportedByNode(const netsnmp_variable_list& var, const oid* target,
                                     size_t len);
  void parsePortStateByNode(const netsnmp_variable_list& var, const oid* target, size_t len);
  void parsePortPhyStateByNode(const netsnmp_variable_list& var, const oid* target, size_t len);

  int getIfIndex() const { return PortIfIndex; }
  int getLinkWidthSupported() const { return PortLinkWidthSupported; }
  int getLinkWidthActive() const { return PortLinkWidthActive; }
  int getLinkWidthEnabled() const { return PortLinkWidthEnabled; }
  ePortState getPortState() const;
  ePortPhysicalState getPortPhyState() const;
  std::string getBaseLID() const;
  std::string getSubnetPrefix() const { return PortSubnetPrefix; }

 protected:
  void clean() override;

 private:
  void readColumnInt(int& field, const netsnmp_variable_list& var, int column);

  std::string PortSubnetPrefix;
  int PortIfIndex;
  int PortState;
  int PortPhyState;
  int PortLinkWidthSupported;
  int PortLinkWidthActive;
  int PortLinkWidthEnabled;
  std::string PortBaseLID;
};

#endif
