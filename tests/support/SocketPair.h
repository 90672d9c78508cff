// SocketPair: connected descriptor pairs for transport tests, over a Unix
// socketpair or over loopback TCP, closed again when the object goes away.
#ifndef QUORL_TEST_SOCKET_PAIR_H
#define QUORL_TEST_SOCKET_PAIR_H

#include <cstddef>
#include <string>

namespace quorl {
namespace test {

class SocketPair {
 public:
  enum class Kind { Unix, Tcp };
  explicit SocketPair(Kind kind = Kind::Unix);
  ~SocketPair();
  SocketPair(const SocketPair&) = delete;
  SocketPair& operator=(const SocketPair&) = delete;

  int a() const { return fd_[0]; }
  int b() const { return fd_[1]; }
  // Closes one end (idempotent).
  void closeA();
  void closeB();

  static const char* name(Kind kind) { return kind == Kind::Unix ? "socketpair" : "tcp"; }

 private:
  int fd_[2] = {-1, -1};
};

// Adds (or removes) O_NONBLOCK.
void setNonBlocking(int fd, bool on = true);
// Writes all of `bytes` (blocking the caller as needed).
void writeAll(int fd, const std::string& bytes);
// Reads whatever is there now, without blocking.
std::string readAvailable(int fd);
// Reads exactly n bytes, waiting at most `millis` in all; fewer when time
// runs out or the peer closes.
std::string readExactly(int fd, size_t n, int millis = 5000);

}  // namespace test
}  // namespace quorl

#endif
