// DispatchTable: the one lookup behind every handler table of the daemons
// (a row per command or sub-command, each naming its handler). A table is
// searched, never indexed by what a peer sent, so no command value can
// reach past its end; an unknown one finds no row and gets its daemon's
// "unrecognized" trace.
#ifndef QUORL_DISPATCHTABLE_H
#define QUORL_DISPATCHTABLE_H

#include <cstddef>

namespace quorl {

// The first row of `rows` whose `key` equals `key`; nullptr when none does.
template <typename Row, size_t N, typename Key>
const Row* findRow(const Row (&rows)[N], const Key& key) {
  for (const Row& row : rows) {
    if (row.key == key) return &row;
  }
  return nullptr;
}

}  // namespace quorl

#endif
