#include "StalledListener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorl {
namespace test {
namespace {

// A non-blocking connect to 127.0.0.1:port; the socket, or -1.
int dial(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// True when the connect on `fd` completes within `millis`.
bool completes(int fd, int millis) {
  pollfd p{fd, POLLOUT, 0};
  if (::poll(&p, 1, millis) <= 0) return false;
  int err = 0;
  socklen_t len = sizeof err;
  return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
}

}  // namespace

StalledListener::~StalledListener() {
  for (int fd : queued_) ::close(fd);
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

bool StalledListener::start(uint16_t port, int probe_ms) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 0) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    error_ = std::string("listen: ") + std::strerror(errno);
    return false;
  }
  port_ = ntohs(addr.sin_port);
  // Connections that complete fill the queue; the first that does not is
  // the proof that the next dialer waits too. It is closed again, so its
  // retried SYNs do not take a place that a dialer under test would find.
  for (int i = 0; i < 8; ++i) {
    int fd = dial(port_);
    if (fd < 0) {
      error_ = std::string("connect: ") + std::strerror(errno);
      return false;
    }
    if (!completes(fd, probe_ms)) {
      ::close(fd);
      return true;
    }
    queued_.push_back(fd);
  }
  error_ = "every connect completed: the accept queue never filled";
  return false;
}

}  // namespace test
}  // namespace quorl
