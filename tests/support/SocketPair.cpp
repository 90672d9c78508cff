// SocketPair: descriptor pairs and small blocking helpers for transport tests.
#include "SocketPair.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace quorl {
namespace test {

// Makes a connected pair of stream descriptors and owns both until each is closed. The TCP kind
// uses a one-shot listener on loopback: end a connects to it, end b is what it accepts, and the
// listener is then closed. The free functions take a bare descriptor: writeAll polls when a
// non-blocking one is full, and both readers pass MSG_DONTWAIT, so they act alike in either mode.
SocketPair::SocketPair(Kind kind) {
  if (kind == Kind::Unix) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fd_) != 0) throw std::runtime_error("socketpair");
    return;
  }
  int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in addr {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose; getsockname below puts the chosen port into addr, which connect
  // then uses.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (lfd < 0 || ::bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(lfd, 1) != 0 || ::getsockname(lfd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (lfd >= 0) ::close(lfd);
    throw std::runtime_error("loopback listener");
  }
  fd_[0] = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd_[0] < 0 || ::connect(fd_[0], reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(lfd);
    throw std::runtime_error("loopback connect");
  }
  fd_[1] = ::accept(lfd, nullptr, nullptr);
  ::close(lfd);
  if (fd_[1] < 0) throw std::runtime_error("loopback accept");
  int one = 1;
  ::setsockopt(fd_[0], IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::setsockopt(fd_[1], IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

SocketPair::~SocketPair() {
  closeA();
  closeB();
}

void SocketPair::closeA() {
  if (fd_[0] >= 0) ::close(fd_[0]);
  // With -1 stored, a second close or the destructor cannot close a number the kernel has since
  // given to another file.
  fd_[0] = -1;
}

void SocketPair::closeB() {
  if (fd_[1] >= 0) ::close(fd_[1]);
  fd_[1] = -1;
}

void setNonBlocking(int fd, bool on) {
  int fl = ::fcntl(fd, F_GETFL, 0);
  ::fcntl(fd, F_SETFL, on ? (fl | O_NONBLOCK) : (fl & ~O_NONBLOCK));
}

void writeAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    // send works on sockets only, so a pipe lands here and is written with write.
    if (n < 0 && errno == ENOTSOCK) n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      struct pollfd p {
        fd, POLLOUT, 0
      };
      ::poll(&p, 1, 100);
    } else {
      throw std::runtime_error("writeAll");
    }
  }
}

std::string readAvailable(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    // Peer closed, nothing waiting and an error all end the loop alike; the caller sees only the
    // bytes.
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

std::string readExactly(int fd, size_t n, int millis) {
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
  char buf[65536];
  while (out.size() < n) {
    // Recomputed on each round, so bytes that trickle in do not extend the total wait.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) break;
    struct pollfd p {
      fd, POLLIN, 0
    };
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    // Never asks for more than is missing, so later bytes stay in the socket: for n = 70000 a full
    // first read takes 65536 and the next asks for 4464.
    size_t want = n - out.size() < sizeof buf ? n - out.size() : sizeof buf;
    ssize_t got = ::recv(fd, buf, want, MSG_DONTWAIT);
    if (got == 0) break;
    if (got > 0) out.append(buf, static_cast<size_t>(got));
  }
  return out;
}

}  // namespace test
}  // namespace quorl
