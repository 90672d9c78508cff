// UdpListener: datagrams received by a test.
#include "UdpListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorl {
namespace test {

UdpListener::UdpListener(uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  socklen_t len = sizeof a;
  // With port 0 the system picks the port at bind; getsockname then writes the chosen one back
  // into `a`, from which port_ is taken.
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd_);
    // Makes ok() false and keeps the destructor from closing the descriptor a second time.
    fd_ = -1;
    return;
  }
  port_ = ntohs(a.sin_port);
}

UdpListener::~UdpListener() {
  if (fd_ >= 0) ::close(fd_);
}

bool UdpListener::receive(std::string& data, std::string& from, int timeoutMs) {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  // poll gives 0 on timeout and -1 on error; both are reported as no datagram.
  if (::poll(&p, 1, timeoutMs) != 1) return false;
  // Larger than the biggest UDP payload over IPv4 (65507 bytes), so no datagram is cut short.
  char buf[65536];
  sockaddr_in src{};
  socklen_t len = sizeof src;
  ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&src), &len);
  // A length of 0 is a valid empty datagram and counts as received.
  if (n < 0) return false;
  data.assign(buf, static_cast<size_t>(n));
  char text[INET_ADDRSTRLEN] = "";
  ::inet_ntop(AF_INET, &src.sin_addr, text, sizeof text);
  from = text;
  return true;
}

}  // namespace test
}  // namespace quorl
