// OwnFile: the one test of a file a program is about to truncate, write or
// change in mode at one of its own paths.
#include "OwnFile.h"

#include <unistd.h>

namespace quorl {

std::string whyNotOwnFile(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  if (st.st_uid != ::geteuid()) {
    return "owned by uid " + std::to_string(st.st_uid) + ", not by this user (uid " +
           std::to_string(::geteuid()) + ")";
  }
  // A second name makes it another file of this user's too (another lock, a
  // configuration table, a file of root's): never ours to rewrite.
  if (st.st_nlink != 1) {
    return "has " + std::to_string(static_cast<unsigned long>(st.st_nlink)) +
           " links, so it is also another file";
  }
  return "";
}

}  // namespace quorl
