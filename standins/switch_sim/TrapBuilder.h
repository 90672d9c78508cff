// TrapBuilder: the variables of the traps a switch sends, taken from the
// switch's own tables so that a trap agrees with what a later read shows.
//
// Kinds (control command "trap KIND ARGS"):
//   coldStart | warmStart | authenticationFailure | other
//   linkDown IFINDEX | linkUp IFINDEX
//   cardDown SLOT | cardUp SLOT | cardInsert SLOT | cardRemove SLOT
//   psuDown ID | psuUp ID | fanDown ID | fanUp ID
//   sensor SLOT SENSOR [TEMPERATURE]
//   event CATEGORY TYPE SUBTYPE [INFO...]      (the vendor event trap)
//   raw TRAPOID {OID TYPE VALUE}               (anything else; VALUE one word)
//   bare {OID TYPE VALUE}                      (only these variables: a malformed
//                                               trap without sysUpTime.0 and
//                                               snmpTrapOID.0)
#ifndef QUORL_SWITCHSIM_TRAPBUILDER_H
#define QUORL_SWITCHSIM_TRAPBUILDER_H

#include <string>
#include <vector>

#include "MibStore.h"

namespace quorl {
namespace switchsim {

struct TrapSpec {
  Oid trapOid;
  std::vector<VarBind> vars;  // after sysUpTime.0 and snmpTrapOID.0
  bool bare = false;          // send `vars` alone
};

class TrapBuilder {
 public:
  // `words` is the command after "trap"; `rest` the text after KIND (for the
  // event's information text). False with `error` set on a bad command.
  static bool build(const MibStore& store, const std::vector<std::string>& words,
                    const std::string& infoText, TrapSpec& out, std::string& error);
};

}  // namespace switchsim
}  // namespace quorl

#endif
