// SnmpCommunity: the switch daemon's SNMP read and write communities, read
// from the settings file "/opt/qwt/data/quorl/SnmpCommunity":
//   # comment
//   READ_COMMUNITY value
//   WRITE_COMMUNITY value
// There is no built-in value: a missing file or entry leaves the community
// empty, and a session that needs it does not open. A value longer than
// MAX_COMMUNITY_BYTES is refused (left empty). Values never go into a trace,
// a dump or a reply.
#ifndef QUORL_SNMP_COMMUNITY_H
#define QUORL_SNMP_COMMUNITY_H

#include <cstddef>
#include <string>

class SnmpCommunity {
 public:
  // The longest community SNMP carries in practice; anything longer is a
  // broken settings file, not a community.
  static constexpr size_t MAX_COMMUNITY_BYTES = 255;

  // Reads the file; a community it does not name, or names with a value
  // that is too long, stays empty; `too_long` (when given) lists the
  // refused keywords. Returns false when the file cannot be read.
  static bool read(std::string& read_community, std::string& write_community,
                   std::string* too_long = nullptr);

  // The communities the file holds, as read on the first call and again
  // only when the file has changed (modification time, size or identity).
  // `fresh` is true for the one call that read this version of the file, so
  // that its caller traces what was refused or missing once per version.
  // Safe to call from any thread.
  struct Loaded {
    std::string read_community;
    std::string write_community;
    std::string too_long;  // the refused keywords ("" when none)
    std::string path;      // the file, with its root
    bool file_read = false;
    bool fresh = false;
  };
  static Loaded current();
};

#endif
