// Resolver: the real lookups and the process-wide seam.
#include "Resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "Seam.h"

namespace quorl {
namespace {

class RealResolver : public Resolver {
 public:
  std::string hostName() override {
    char buf[256];
    if (gethostname(buf, sizeof buf) != 0) return "";
    // POSIX leaves open whether a name cut to fit is terminated, so the last byte is forced to
    // zero.
    buf[sizeof buf - 1] = '\0';
    return buf;
  }

  bool nameOfAddress(uint32_t addr_net, std::string& name) override {
    struct sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = addr_net;
    char host[NI_MAXHOST];
    // NI_NAMEREQD makes an address without a name fail; otherwise the dotted number would come
    // back as if it were one. On failure `name` stays untouched.
    int rc = getnameinfo(reinterpret_cast<const struct sockaddr*>(&sa), sizeof sa, host,
                         sizeof host, nullptr, 0, NI_NAMEREQD);
    if (rc != 0) return false;
    name = host;
    return true;
  }

  std::vector<uint32_t> addressesOfName(const std::string& name) override {
    std::vector<uint32_t> out;
    struct addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    // Naming one socket type keeps getaddrinfo from listing the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* res = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0) return out;
    for (struct addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
      if (ai->ai_family != AF_INET || ai->ai_addr == nullptr) continue;
      uint32_t a = reinterpret_cast<const struct sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr;
      bool seen = false;
      // A repeated address is dropped and its first place kept, so A, B, A gives A, B in the
      // resolver's order.
      for (uint32_t b : out) seen = seen || b == a;
      if (!seen) out.push_back(a);
    }
    freeaddrinfo(res);
    return out;
  }
};

// Both statics are built on first use, `real` before `s`, because `s` keeps a reference to it.
Seam<Resolver>& seam() {
  static RealResolver real;
  static Seam<Resolver> s(real);
  return s;
}

}  // namespace

Resolver& realResolver() {
  return seam().real();
}
Resolver& resolver() {
  return seam().get();
}
void setResolver(Resolver* replacement) {
  seam().set(replacement);
}

}  // namespace quorl
