// IoTestClient: the tests' own client of the I/O gateway's text protocol
// (TCP, lines of ASCII text each ended by one NUL byte, fields separated by
// single blanks).
//
// It shares no code with the daemon's line class on purpose: a framing fault
// in the daemon cannot hide behind the same fault on the test side. A client
// owns one blocking socket; every wait has a time-out in milliseconds, so a
// test never hangs on a silent peer.
#ifndef QUORL_TEST_IO_TEST_CLIENT_H
#define QUORL_TEST_IO_TEST_CLIENT_H

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace quorl {
namespace test {

class IoTestClient {
 public:
  IoTestClient() = default;
  ~IoTestClient();
  IoTestClient(const IoTestClient&) = delete;
  IoTestClient& operator=(const IoTestClient&) = delete;

  // The bytes of one line: the fields joined by single blanks, then a NUL.
  static std::string encode(const std::string& text);

  // Connects to `to_addr`:`port`, binding the local end to `from_addr` first
  // when it is not empty (127.0.0.2 plays another host). A `recv_buffer`
  // above 0 shrinks the receive buffer first, so a client that stops
  // reading fills up soon.
  bool connect(uint16_t port, const std::string& from_addr = "",
               const std::string& to_addr = "127.0.0.1", int recv_buffer = 0);
  void close();
  int fd() const { return fd_; }
  bool connected() const { return fd_ >= 0; }

  // Writes `text` and its NUL; false on a failed write.
  bool sendLine(const std::string& text);
  bool sendRaw(const std::string& bytes);

  // Sends the registration line and returns the answer line.
  std::optional<std::string> registerWith(const std::string& line, int timeout_ms = 5000);

  // The next line without its NUL; nothing on time-out or once the peer
  // closed (see peerClosed()).
  std::optional<std::string> readLine(int timeout_ms = 5000);
  // True when no byte arrives within `timeout_ms` (and no line is queued).
  bool quietFor(int timeout_ms);
  // True once the peer closed the connection; what still arrives is kept.
  bool peerClosed(int timeout_ms = 5000);
  // Every byte received so far that is not part of a taken line.
  const std::string& pending() const { return inbuf_; }
  size_t queuedLines() const { return lines_.size(); }

 private:
  bool fill(int timeout_ms);  // reads once; false on time-out or close
  void split();

  int fd_ = -1;
  bool closed_ = false;
  std::string inbuf_;
  std::deque<std::string> lines_;
};

}  // namespace test
}  // namespace quorl

#endif
