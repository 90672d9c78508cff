// SocketReadAhead: see SocketReadAhead.h.
#include "SocketReadAhead.h"

#include <algorithm>
#include <cstring>

#include "SocketIo.h"

ssize_t SocketReadAhead::read(int fd, void* buf, size_t n) {
  if (n == 0) return 0;
  // The socket is read only once the buffer is used up, so a large direct read cannot overtake
  // older buffered bytes.
  if (begin_ == end_) {
    begin_ = end_ = 0;
    if (n >= capacity_ || capacity_ == 0) return quorl::readSome(fd, buf, n);
    if (!bytes_) bytes_.reset(new char[capacity_]);
    ssize_t got = quorl::readSome(fd, bytes_.get(), capacity_);
    if (got <= 0) return got;
    end_ = static_cast<size_t>(got);
  }
  // With 10 bytes buffered and n = 16 the caller gets 10.
  size_t take = std::min(n, end_ - begin_);
  std::memcpy(buf, bytes_.get() + begin_, take);
  begin_ += take;
  return static_cast<ssize_t>(take);
}
