// smNetPartition: one row of the subnet-manager partition table
// (1.3.6.1.3.117.1.15.1): a partition key with its member vector, decoded
// into partitionMember records (node GUID, port, membership type).
//
// The member vector is kept as the agent's raw octets, so a partition of any
// size keeps all its members.
#ifndef QUORL_SM_NET_PARTITION_H
#define QUORL_SM_NET_PARTITION_H

#include <string>
#include <vector>

#include "TableInfo.h"

class partitionMember {
 public:
  std::string getGuid() const { return guid; }
  int getPortNum() const { return port_num; }
  int getMemberType() const { return memberType; }
  void setGuid(const std::string& g) { guid = g; }
  void setPortNum(int p) { port_num = p; }
  void setMemberType(int t) { memberType = t; }

 private:
  std::string guid;
  int port_num = 0;
  int memberType = 0;
};

class smNetPartition : public TableInfo {
 public:
  // Bytes of one member element that carry meaning: GUID (8), port, type.
  static constexpr int MEMBER_BYTES = 10;

  smNetPartition() { clean(); }

  int parseExploreReply(const netsnmp_variable_list& var, bool doit) override;
  eExploreState getExploreState() override;
  std::string dumpInfo() const;

  // Decodes the member vector into `members` (appends).
  void buildMembers();
  std::string getPartitionKey() const { return pKey; }
  std::vector<partitionMember> getMembers() const { return members; }
  // The members without a copy, for the reply builders' loops.
  const std::vector<partitionMember>& membersRef() const { return members; }

 protected:
  void clean() override;

 private:
  std::string subnetPrefix;
  std::string pKey;
  std::string partitionVec;  // raw octets
  int partitionVecSize;
  int partitionVecElementSize;
  std::vector<partitionMember> members;
};

#endif
