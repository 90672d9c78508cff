// lineSafe: see LineSafe.h.
#include "LineSafe.h"

namespace quorl {

std::string lineSafe(const std::string& s) {
  std::string out = s;
  for (char& c : out) {
    // Unsigned, so that a byte such as 0xC3 is not negative and blanked.
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = ' ';
  }
  return out;
}

}  // namespace quorl
