// SockStream: the transfer loop and the typed operators built on it.
#include "SockStream.h"

#include <cerrno>
#include <utility>

#include "Clock.h"
#include "Settings.h"
#include "SocketIo.h"

SockStream::SockStream(int sock, std::string print_nm, int timeo)
    : sock(sock), timeout(timeo), print_nm(std::move(print_nm)) {}

int SockStream::transfer(Dir dir, void* buf, int len, time_t limit, int& done, bool& hard) {
  done = 0;
  hard = false;
  if (len <= 0) return len == 0 ? 0 : SOCKSTREAM_FAIL;
  char* p = static_cast<char*>(buf);
  const int64_t limit_ms =
      limit > 0 ? quorl::settings::scaledMillis(static_cast<double>(limit)) : 0;
  const int64_t start = quorl::clock().monotonicMillis();
  int64_t elapsed = 0;
  while (done < len) {
    size_t want = static_cast<size_t>(len - done);
    ssize_t rc = dir == Dir::Read ? quorl::readSome(sock, p + done, want)
                                  : quorl::writeSome(sock, p + done, want);
    bool progress = false;
    if (rc > 0) {
      done += static_cast<int>(rc);
      progress = true;
    } else if (rc == 0) {
      // The end of the stream: nothing more will come, so waiting out the
      // limit would only delay the caller.
      if (dir == Dir::Read) return SOCKSTREAM_FAIL;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      hard = true;
      return SOCKSTREAM_FAIL;
    }
    if (done == len) break;
    if (limit <= 0) break;  // one call only
    elapsed = quorl::clock().monotonicMillis() - start;
    if (elapsed < 0) elapsed = -elapsed;
    if (elapsed >= limit_ms) break;
    if (!progress) {
      int64_t left = limit_ms - elapsed;
      quorl::waitReady(sock, dir == Dir::Write, static_cast<int>(left > 1000 ? 1000 : left));
    }
  }
  if (done == len) return 0;
  if (limit <= 0) return dir == Dir::Write ? SOCKSTREAM_TIMEOUT : SOCKSTREAM_FAIL;
  return elapsed >= limit_ms ? SOCKSTREAM_TIMEOUT : SOCKSTREAM_FAIL;
}

int SockStream::readStream(void* buf, int len, int timeo, int* transferred) {
  int done = 0;
  bool hard = false;
  int rc = transfer(Dir::Read, buf, len, timeo != 0 ? timeo : timeout, done, hard);
  if (transferred != nullptr) *transferred = done;
  return rc;
}

int SockStream::readStrStream(std::string& pyld, int len, int timeo) {
  if (len < 0) return SOCKSTREAM_FAIL;
  std::string buf(static_cast<size_t>(len), '\0');
  int done = 0;
  bool hard = false;
  int rc = transfer(Dir::Read, &buf[0], len, timeo != 0 ? timeo : timeout, done, hard);
  if (!hard) {
    buf.resize(static_cast<size_t>(done));
    pyld = std::move(buf);
  }
  return rc;
}

int SockStream::writeStream(const void* buf, int len, int timeo, int* transferred) {
  int done = 0;
  bool hard = false;
  int rc =
      transfer(Dir::Write, const_cast<void*>(buf), len, timeo != 0 ? timeo : timeout, done, hard);
  if (transferred != nullptr) *transferred = done;
  return rc;
}

// The typed operators use the stream's own limit. Under a limit of 0 a short
// typed write is a plain failure; only writeStream calls it a time-out.
void SockStream::putTyped(const void* v, int n) {
  int done = 0;
  bool hard = false;
  int rc = transfer(Dir::Write, const_cast<void*>(v), n, timeout, done, hard);
  if (rc != 0) throw(timeout <= 0 ? SOCKSTREAM_FAIL : rc);
}

void SockStream::getTyped(void* v, int n) {
  int done = 0;
  bool hard = false;
  int rc = transfer(Dir::Read, v, n, timeout, done, hard);
  if (rc != 0) throw rc;
}

void SockStream::operator<<(int32_t v) {
  putTyped(&v, sizeof v);
}
void SockStream::operator<<(unsigned char v) {
  putTyped(&v, sizeof v);
}
void SockStream::operator<<(char v) {
  putTyped(&v, sizeof v);
}
void SockStream::operator<<(long long v) {
  putTyped(&v, sizeof v);
}
void SockStream::operator<<(const std::string& v) {
  putTyped(v.data(), static_cast<int>(v.size()));
}

// The target is 0 while the value is assembled aside, and takes it only
// when it is complete.
template <typename T>
void SockStream::getValue(T& v) {
  v = 0;
  T got = 0;
  getTyped(&got, sizeof got);
  v = got;
}

void SockStream::operator>>(int32_t& v) {
  getValue(v);
}
void SockStream::operator>>(unsigned char& v) {
  getValue(v);
}
void SockStream::operator>>(char& v) {
  getValue(v);
}
void SockStream::operator>>(long long& v) {
  getValue(v);
}
