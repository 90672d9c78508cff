// SocketReadAhead: the bytes of one non-blocking socket read ahead of the
// reader that frames them.
//
// A poll loop that takes its messages a few bytes at a time pays a read(2)
// for every header and every payload; read through this, one read(2) takes
// whatever is waiting (up to the buffer's size) and the messages in it are
// framed from memory. The reader hands out bytes exactly in the order the
// socket delivered them.
#ifndef QUORL_SOCKET_READ_AHEAD_H
#define QUORL_SOCKET_READ_AHEAD_H

#include <sys/types.h>

#include <cstddef>
#include <memory>

class SocketReadAhead {
 public:
  static constexpr size_t DEFAULT_BYTES = 16 * 1024;

  explicit SocketReadAhead(size_t capacity = DEFAULT_BYTES) : capacity_(capacity) {}
  SocketReadAhead(SocketReadAhead&&) = default;
  SocketReadAhead& operator=(SocketReadAhead&&) = default;

  // As read(2) on `fd`: up to `n` bytes into `buf`, from those read ahead
  // first. With none left it reads the socket once: a request of at least
  // the buffer's size goes straight to `buf`, a smaller one fills the buffer
  // with what is waiting. 0 at the end of the stream, -1 with errno set
  // (EAGAIN when nothing waits).
  ssize_t read(int fd, void* buf, size_t n);

  // Bytes read from the socket and not yet handed out.
  size_t buffered() const { return end_ - begin_; }

 private:
  size_t capacity_;
  std::unique_ptr<char[]> bytes_;  // allocated at the first read
  size_t begin_ = 0;
  size_t end_ = 0;
};

#endif
