// SnmpCommunity: the switch daemon's SNMP read and write communities, read
// from the settings file "/opt/qwt/data/quorl/SnmpCommunity":
//   # comment
//   READ_COMMUNITY value
//   WRITE_COMMUNITY value
// There is no built-in value: a missing file or entry leaves the community
// empty, and a session that needs it does not open. Values never go into a
// trace, a dump or a reply.
#ifndef QUORL_SNMP_COMMUNITY_H
#define QUORL_SNMP_COMMUNITY_H

#include <string>

class SnmpCommunity {
 public:
  // Reads the file; a community it does not name stays empty. Returns false
  // when the file cannot be read.
  static bool read(std::string& read_community, std::string& write_community);
};

#endif
