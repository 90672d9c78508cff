// SockStream: moves fixed-size values and byte blocks over a connected socket
// descriptor, with a time limit in whole seconds.
//
// A stream is made on the stack for one message and dropped afterwards; it
// never owns the socket. Values travel as their bytes in memory (host byte
// order) with no tag, length or filler: an int32_t is 4 bytes, a char 1, a
// long long 8, a string its characters without length or terminator.
//
// Failures: the typed operators throw the plain integers SOCKSTREAM_TIMEOUT (2)
// or SOCKSTREAM_FAIL (-1); the block operations return them (0 on success).
//
// The time limit bounds only the time spent making no progress: a call that
// transfers nothing (the socket would block, or was interrupted) waits for the
// socket to become ready for at most the time that is left. A limit of 0 makes
// one transfer call only. A read that meets the end of the stream fails at
// once with SOCKSTREAM_FAIL; bytes that arrived before it are kept where the
// operation keeps partial data (readStrStream). Writes never raise SIGPIPE.
// Limits are scaled by QUORL_TIME_SCALE, like every other wait.
#ifndef QUORL_SOCKSTREAM_H
#define QUORL_SOCKSTREAM_H

#include <cstdint>
#include <ctime>
#include <string>

class SockStream {
 public:
  static constexpr int SOCKSTREAM_TIMEOUT = 2;
  static constexpr int SOCKSTREAM_FAIL = -1;

  // `timeo` is the limit of each typed transfer, and the default of the block
  // operations, in seconds.
  SockStream(int sock, std::string print_nm, int timeo);
  ~SockStream() = default;

  void operator<<(int32_t v);
  void operator<<(unsigned char v);
  void operator<<(char v);
  void operator<<(long long v);
  void operator<<(const std::string& v);

  // Each target is set to 0 first, so it reads 0 when the operation throws.
  void operator>>(int32_t& v);
  void operator>>(unsigned char& v);
  void operator>>(char& v);
  void operator>>(long long& v);

  // Block operations. A `timeo` of 0 means the stream's own limit applies.
  // REQUIRES: buf holds len bytes; the caller bounds len.
  // `transferred`, when given, receives the number of bytes moved, also on
  // failure.
  int readStream(void* buf, int len, int timeo, int* transferred = nullptr);
  // Reads len bytes into pyld. On success pyld holds all of them; after a time
  // limit, a short single call or the end of the stream it holds the bytes
  // received so far; after a failed system call it is left unchanged.
  int readStrStream(std::string& pyld, int len, int timeo);
  int writeStream(const void* buf, int len, int timeo, int* transferred = nullptr);

  const std::string& printName() const { return print_nm; }

 private:
  enum class Dir { Read, Write };
  // The one transfer loop behind every operation. Returns 0, SOCKSTREAM_TIMEOUT
  // or SOCKSTREAM_FAIL; `done` is the number of bytes moved, `hard` tells a
  // failed system call from a short transfer or the end of the stream.
  int transfer(Dir dir, void* buf, int len, time_t limit, int& done, bool& hard);
  void putTyped(const void* v, int n);  // throws the failure code
  void getTyped(void* v, int n);        // throws the failure code
  template <typename T>
  void getValue(T& v);

  int sock;
  time_t timeout;
  std::string print_nm;
};

static_assert(sizeof(long long) == 8, "long long travels as 8 bytes");

#endif
