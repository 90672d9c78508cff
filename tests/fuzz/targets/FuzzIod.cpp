// The I/O gateway's console-client command reader: the input arrives on a
// socket, which then closes, and is read command by command until the reader
// refuses or the stream ends.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "FuzzTargets.h"
#include "IoCmd.h"
#include "NmTrace.h"

namespace quorl {
namespace fuzz {

void ioCmd(const uint8_t* data, size_t size) {
  static NmTrace* trace = nullptr;
  if (trace == nullptr) {
    ensureRoot();
    trace = new NmTrace("/var/qwt/quorl/NmTrace.IoFuzz");
  }
  int fd[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fd) != 0) std::abort();
  size_t at = 0;
  while (at < size) {
    ssize_t w = ::write(fd[1], data + at, size - at);
    if (w <= 0) std::abort();
    at += static_cast<size_t>(w);
  }
  ::close(fd[1]);
  for (size_t i = 0; i <= size; ++i) {
    IoCmd cmd;
    if (cmd.receive(fd[0], *trace) != 0) break;
    cmd.getCommand();
    cmd.getLocation();
    cmd.getMtms();
    cmd.getData();
  }
  ::close(fd[0]);
}

}  // namespace fuzz
}  // namespace quorl
