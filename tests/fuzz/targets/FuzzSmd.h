// The switch daemon's shared explore call list: every table reader of the
// explore result and the three explore replies, fed by `list` and `name`
// (the seeded ExploreFuzz test draws them from a generator, the harness
// decodes them from its input).
#ifndef QUORL_FUZZ_SMD_H
#define QUORL_FUZZ_SMD_H

#include <functional>
#include <string>
#include <vector>

#include "SessionResult.h"

class Quorlsmd;
class Session;

namespace quorl {
namespace fuzz {

// The roots of the tables the explore walks, and a few around them.
const std::vector<std::vector<oid>>& exploreRoots();
// The lists that readExplore draws first (the table readers, the port
// table's eight columns), then the pairs of a list and its root.
constexpr int kExploreLists = 25;
constexpr int kExplorePairs = 10;
std::string readExplore(Quorlsmd& d, Session& session, const std::function<VarList()>& list,
                        const std::function<std::vector<oid>()>& name);

// The harness input that decodes to these lists (the first kExploreLists,
// then one per pair) and pair roots: a seed from a worked example.
std::string exploreInput(const std::vector<VarList>& lists,
                         const std::vector<std::vector<oid>>& names);

}  // namespace fuzz
}  // namespace quorl

#endif
