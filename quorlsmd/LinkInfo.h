// LinkInfo: one row of the switch vendor's neighbour table
// (1.3.6.1.4.1.6203.1.4.7.1): the local end of a link (prefix, node GUID,
// port, node type) and the remote end (node GUID, port, node type), with the
// link state and active width.
#ifndef QUORL_LINK_INFO_H
#define QUORL_LINK_INFO_H

#include <string>

#include "TableInfo.h"

class LinkInfo : public TableInfo {
 public:
  LinkInfo() { clean(); }

  void dumpValues() override;
  int parseExploreReply(const netsnmp_variable_list& var, bool doit) override;
  eExploreState getExploreState() override;
  // Ends with a line end.
  std::string dumpInfo() const;

  // Per-node readers: `target` is the column followed by the node's 16 index
  // sub-identifiers (28 in all).
  void parseLocalPortidByNode(const netsnmp_variable_list& var, const oid* target, size_t len);
  void parseNbrNodeGuidByNode(const netsnmp_variable_list& var, const oid* target, size_t len);
  void parseNbrPortIdByNode(const netsnmp_variable_list& var, const oid* target, size_t len);
  void parseNbrNodeTypeByNode(const netsnmp_variable_list& var, const oid* target, size_t len);

  std::string getLocalNodeGuid() const { return colonForm(LocalNodeGuid); }
  std::string getRemoteNodeGuid() const { return colonForm(RemoteNodeGuid); }
  int getLocalPortId() const { return LocalPortId; }
  int getRemotePortId() const { return RemotePortId; }
  int getRemoteNodeType() const { return RemoteNodeType; }

 protected:
  void clean() override;

 private:
  static std::string colonForm(const std::string& text);

  std::string SubnetPrefix;
  std::string LocalNodeGuid;
  int LocalPortId;
  int LocalNodeType;
  std::string RemoteNodeGuid;
  int RemotePortId;
  int RemoteNodeType;
  int LinkState;
  int LinkWidthActive;
};

#endif
