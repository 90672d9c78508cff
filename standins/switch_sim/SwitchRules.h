// SwitchRules: what a switch does beyond storing a written value, so that a
// later read shows the effect of the console's requests:
//   - the partition configuration scalars: an action (create, remove, assign,
//     drop) changes the partition table;
//   - a port-counter reset zeroes the counters of that port;
//   - the chassis identify objects turn the diagnostic result on and off.
#ifndef QUORL_SWITCHSIM_SWITCHRULES_H
#define QUORL_SWITCHSIM_SWITCHRULES_H

#include <vector>

#include "MibStore.h"

namespace quorl {
namespace switchsim {

class SwitchRules {
 public:
  // Members per partition-table row: a long member vector is split over
  // rows whose last index sub-identifier counts 1, 2, ...
  static constexpr size_t kMembersPerRow = 32;
  static constexpr size_t kMemberBytes = 10;

  // Checks values the table alone cannot judge; {0,0} when all is well.
  static SetResult check(const std::vector<VarBind>& vars);
  // Applies the effects of a SET that the store has accepted.
  static void apply(MibStore& store, const std::vector<VarBind>& vars);

  // Rewrites the partition rows of (prefix, key) to hold `members`
  // (10-byte elements); no members and !keep removes the partition.
  static void writePartition(MibStore& store, const std::string& prefix, unsigned key,
                             const std::vector<std::string>& members, bool keep);
  static std::vector<std::string> readPartition(const MibStore& store, const std::string& prefix,
                                                unsigned key, bool& exists);
};

}  // namespace switchsim
}  // namespace quorl

#endif
