// SocketIo: raw transfers without SIGPIPE, and accept(2)'s failures that
// call for a rest and their trace.
#include "SocketIo.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace quorl {

ssize_t writeSome(int fd, const void* buf, size_t n) {
  ssize_t rc = ::send(fd, buf, n, MSG_NOSIGNAL);
  // send() rejects a non-socket descriptor with ENOTSOCK before moving a byte, so handing the same
  // buffer to write() cannot send any of it twice. Other errors are returned with errno as send()
  // set it.
  if (rc < 0 && errno == ENOTSOCK) rc = ::write(fd, buf, n);
  return rc;
}

ssize_t readSome(int fd, void* buf, size_t n) {
  return ::read(fd, buf, n);
}

int waitReady(int fd, bool for_write, int millis) {
  struct pollfd p;
  p.fd = fd;
  p.events = for_write ? POLLOUT : POLLIN;
  p.revents = 0;
  int rc = ::poll(&p, 1, millis);
  // An interrupted wait looks the same as one that ran its full time; a caller that must wait out
  // a period has to measure it itself.
  if (rc < 0 && errno == EINTR) return 0;
  return rc;
}

bool shortagePasses(int err) {
  return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}

bool acceptMustRest(int err) { return shortagePasses(err); }

const char* acceptShortage(int err) {
  // Every code other than the two memory ones gets the descriptor text, so the answer only makes
  // sense for codes that shortagePasses() accepts.
  return err == ENOBUFS || err == ENOMEM ? "no kernel memory free" : "no descriptor free";
}

std::string acceptRestBegins(int err, int64_t rest_ms) {
  return std::string(acceptShortage(err)) + "; the listening socket rests " +
         std::to_string(rest_ms) +
         " ms before each new try, new connections waiting in its backlog";
}

std::string acceptRestEnded(int err, int failures, int64_t rest_ms) {
  return std::to_string(failures) + " times: " + acceptShortage(err) +
         "; the listening socket rested " + std::to_string(rest_ms) + " ms each time";
}

}  // namespace quorl
