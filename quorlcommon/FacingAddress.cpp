// FacingAddress: the first-octet walk over the interface list.
#include "FacingAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include "Interfaces.h"

namespace quorl {

bool FacingAddress::interfaceTexts(std::vector<std::string>& out) {
  out.clear();
  std::vector<InterfaceAddress> list;
  if (!interfaces().ipv4Addresses(list)) return false;
  for (const InterfaceAddress& a : list) {
    char text[INET_ADDRSTRLEN] = {0};
    struct in_addr in;
    in.s_addr = a.addr_net;
    // An entry that cannot be turned into text is skipped, so `out` may be shorter than the list.
    if (inet_ntop(AF_INET, &in, text, sizeof text) != nullptr) out.push_back(text);
  }
  return true;
}

std::string FacingAddress::network(const std::string& ip) {
  // Without a dot, find gives npos and substr returns the whole string, so such a text is its own
  // network.
  return ip.substr(0, ip.find('.'));
}

int FacingAddress::find(const std::string& sw_ip, const std::vector<std::string>& addrs,
                        std::string& out, size_t* considered) {
  const std::string wanted = network(sw_ip);
  for (size_t i = 0; i < addrs.size(); ++i) {
    // With first octets 192, 10 and 10 and a wanted 10, the second entry wins and `considered`
    // becomes 2.
    if (network(addrs[i]) == wanted) {
      out = addrs[i];
      if (considered != nullptr) *considered = i + 1;
      return 0;
    }
  }
  if (considered != nullptr) *considered = addrs.size();
  return NOT_FOUND;
}

}  // namespace quorl
