// Interfaces: the seam through which the programs read the own host's IPv4
// interface list (the hardware-server registration's console address,
// quorld's local-address check, the switch daemon's address facing a switch),
// so that tests choose the list instead of depending on the machine's.
//
// The real list comes from getifaddrs. Tests install a list of their own with
// setInterfaces(). Addresses are IPv4 addresses as four bytes in network
// order, held in a uint32_t exactly as they lie in a struct in_addr.
#ifndef QUORL_INTERFACES_H
#define QUORL_INTERFACES_H

#include <cstdint>
#include <string>
#include <vector>

namespace quorl {

struct InterfaceAddress {
  std::string name;  // the interface's name ("eth0"); may be empty
  uint32_t addr_net = 0;
};

class Interfaces {
 public:
  virtual ~Interfaces() = default;
  // The IPv4 addresses of the host's interfaces, in the system's order.
  // False (errno set) when the list cannot be read; `out` is then empty.
  virtual bool ipv4Addresses(std::vector<InterfaceAddress>& out) = 0;
};

// The process's interface list: the real one unless a test installed another.
Interfaces& interfaces();

// Installs `replacement` (nullptr restores the real one). The caller keeps
// ownership and keeps it alive while installed.
void setInterfaces(Interfaces* replacement);

// The real interface list, for tests that wrap it.
Interfaces& realInterfaces();

}  // namespace quorl

#endif
