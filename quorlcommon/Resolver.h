// Resolver: the seam through which the message core looks up host names and
// addresses, so that tests never depend on the machine's DNS.
//
// The real resolver uses the thread-safe getnameinfo/getaddrinfo calls and
// gethostname. Tests install a table of their own with setResolver().
// Addresses are IPv4 addresses as four bytes in network order, held in a
// uint32_t exactly as they lie in a struct in_addr.
#ifndef QUORL_RESOLVER_H
#define QUORL_RESOLVER_H

#include <cstdint>
#include <string>
#include <vector>

namespace quorl {

class Resolver {
 public:
  virtual ~Resolver() = default;
  // The own host's name; "" when it cannot be read.
  virtual std::string hostName() = 0;
  // The official name of an IPv4 address; false when the address has none.
  virtual bool nameOfAddress(uint32_t addr_net, std::string& name) = 0;
  // The IPv4 addresses of a host name, in the resolver's order; empty when
  // the name is unknown.
  virtual std::vector<uint32_t> addressesOfName(const std::string& name) = 0;
};

// The process's resolver: the real one unless a test installed another.
Resolver& resolver();

// Installs `replacement` (nullptr restores the real one). The caller keeps
// ownership and keeps it alive while installed.
void setResolver(Resolver* replacement);

// The real resolver, for tests that wrap it.
Resolver& realResolver();

}  // namespace quorl

#endif
