// Interfaces: the real interface list and the process-wide seam.
#include "Interfaces.h"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "Seam.h"

namespace quorl {
namespace {

class RealInterfaces : public Interfaces {
 public:
  bool ipv4Addresses(std::vector<InterfaceAddress>& out) override {
    // Cleared before the system call, so a failure leaves an empty list and not the caller's old
    // entries.
    out.clear();
    struct ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return false;
    for (struct ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
      // An interface may have no address at all, so the null test must come first. One with two
      // IPv4 addresses gives two entries of the same name.
      if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
      InterfaceAddress a;
      if (i->ifa_name != nullptr) a.name = i->ifa_name;
      a.addr_net = reinterpret_cast<const struct sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr;
      out.push_back(a);
    }
    ::freeifaddrs(list);
    return true;
  }
};

Seam<Interfaces>& seam() {
  // Declared before the seam that refers to it; both are built on first use.
  static RealInterfaces real;
  static Seam<Interfaces> s(real);
  return s;
}

}  // namespace

Interfaces& realInterfaces() {
  return seam().real();
}
Interfaces& interfaces() {
  return seam().get();
}
void setInterfaces(Interfaces* replacement) {
  seam().set(replacement);
}

}  // namespace quorl
