// NodeGuidToSlotMap: one row of the switch vendor's node-GUID-to-slot table
// (1.3.6.1.4.1.6203.1.4.4.1): which switch chip sits in which slot.
#ifndef QUORL_NODE_GUID_TO_SLOT_MAP_H
#define QUORL_NODE_GUID_TO_SLOT_MAP_H

#include <string>

#include "TableInfo.h"

class NodeGuidToSlotMap : public TableInfo {
 public:
  NodeGuidToSlotMap() { clean(); }

  void dumpValues() override;
  int parseExploreReply(const netsnmp_variable_list& var, bool doit) override;
  eExploreState getExploreState() override;
  // Ends with a line end.
  std::string dumpInfo() const;

  std::string getNodeGuid() const;
  int getSlotId() const { return slot_id; }
  // Every chip of a switch is a switch node.
  eNodeType getType() const { return SW; }

 protected:
  void clean() override;

 private:
  std::string node_guid;
  int slot_id;
  int type;
};

#endif
