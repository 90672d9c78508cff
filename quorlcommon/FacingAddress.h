// FacingAddress: the console's address facing a switch, shared by the switch
// daemon (its trap registration) and the topology daemon (the switch log
// snapshot).
//
// The console's interface on the switch's network faces it; the network is
// the address's first octet, and the first interface, in the system's order,
// whose first octet matches wins. The list is read through the interface-list
// seam (quorl::interfaces()), so it has no size limit and needs no socket.
// Each daemon traces in its own words (and from its own function): the walk
// tells how many leading interfaces it considered.
#ifndef QUORL_FACING_ADDRESS_H
#define QUORL_FACING_ADDRESS_H

#include <cstddef>
#include <string>
#include <vector>

namespace quorl {

class FacingAddress {
 public:
  // No interface on the switch's network (or none at all).
  static constexpr int NOT_FOUND = 2;

  // The host's IPv4 interface addresses as dotted text, in the system's order.
  // False (errno set) when the list cannot be read; `out` is then empty.
  static bool interfaceTexts(std::vector<std::string>& out);

  // The network (the text before the first '.') of a dotted address.
  static std::string network(const std::string& ip);

  // The first of `addrs` on `sw_ip`'s network goes to `out` and gives 0;
  // else NOT_FOUND and `out` is left as it is. `considered` (when given)
  // gets the number of leading entries of `addrs` looked at: the match's
  // place plus one, or all of them.
  static int find(const std::string& sw_ip, const std::vector<std::string>& addrs, std::string& out,
                  size_t* considered = nullptr);
};

}  // namespace quorl

#endif
