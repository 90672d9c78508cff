// lineSafe: the one place where text that came from outside (switch and CEC
// names, models, versions, FRU and VPD texts, LPAR names, MTMS) is made fit
// for a line of a text file that other programs parse line by line, such as
// the topology database.
#ifndef QUORL_LINE_SAFE_H
#define QUORL_LINE_SAFE_H

#include <string>

namespace quorl {

// `s` with every control character (below 0x20, and 0x7F) replaced by a
// blank, so that the value cannot end a line or start a record; nothing else
// changes.
std::string lineSafe(const std::string& s);

}  // namespace quorl

#endif
