// IoTestClient: see IoTestClient.h.
#include "IoTestClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "NmTestClient.h"

namespace quorl {
namespace test {

IoTestClient::~IoTestClient() {
  close();
}

// The NUL is the line's end on the wire: "abc" becomes 4 bytes.
std::string IoTestClient::encode(const std::string& text) {
  std::string bytes = text;
  bytes.push_back('\0');
  return bytes;
}

// The old connection's lines and partial input are cleared only once the new connection is up, so
// after a failed call lines already queued can still be read.
bool IoTestClient::connect(uint16_t port, const std::string& from_addr, const std::string& to_addr,
                           int recv_buffer) {
  close();
  int fd = connectTestSocket(port, from_addr, to_addr, recv_buffer);
  if (fd < 0) return false;
  fd_ = fd;
  closed_ = false;
  inbuf_.clear();
  lines_.clear();
  return true;
}

void IoTestClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool IoTestClient::sendRaw(const std::string& bytes) {
  return sendAllBytes(fd_, bytes);
}

bool IoTestClient::sendLine(const std::string& text) {
  return sendRaw(encode(text));
}

std::optional<std::string> IoTestClient::registerWith(const std::string& line, int timeout_ms) {
  if (!sendLine(line)) return std::nullopt;
  return readLine(timeout_ms);
}

// Moves complete lines to the queue and leaves an unfinished one: "ab\0cd" queues "ab" and keeps
// "cd". Two NULs in a row give an empty line.
void IoTestClient::split() {
  size_t nul;
  while ((nul = inbuf_.find('\0')) != std::string::npos) {
    lines_.push_back(inbuf_.substr(0, nul));
    inbuf_.erase(0, nul + 1);
  }
}

// Does one wait and at most one read. False means that nothing came or that the connection ended;
// closed_ tells the two apart.
bool IoTestClient::fill(int timeout_ms) {
  if (fd_ < 0 || closed_) return false;
  struct pollfd p = {fd_, POLLIN, 0};
  int n = ::poll(&p, 1, timeout_ms < 0 ? 0 : timeout_ms);
  if (n <= 0) return false;
  char buf[4096];
  ssize_t got = ::recv(fd_, buf, sizeof buf, 0);
  if (got <= 0) {
    closed_ = true;
    return false;
  }
  inbuf_.append(buf, static_cast<size_t>(got));
  split();
  return true;
}

std::optional<std::string> IoTestClient::readLine(int timeout_ms) {
  // The deadline is fixed once, so a line that trickles in does not extend the wait. Queued lines
  // are returned even after the peer has closed.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (lines_.empty()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0 || closed_) return std::nullopt;
    fill(static_cast<int>(left));
  }
  std::string line = lines_.front();
  lines_.pop_front();
  return line;
}

bool IoTestClient::quietFor(int timeout_ms) {
  if (!lines_.empty()) return false;
  // A partial line from before the call is allowed, but any new byte breaks the quiet. The size
  // alone would not show it: with "ab" waiting, "c\0de" leaves "de", again 2 bytes, but queues
  // "abc", hence the test of both.
  size_t before = inbuf_.size();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) break;
    // A close by the peer ends the wait early and counts as quiet.
    if (!fill(static_cast<int>(left)) && closed_) break;
    if (inbuf_.size() != before || !lines_.empty()) return false;
  }
  return lines_.empty() && inbuf_.size() == before;
}

bool IoTestClient::peerClosed(int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!closed_) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) return false;
    // Input that comes before the close is read and queued, so readLine() can still return it
    // afterwards.
    fill(static_cast<int>(left));
  }
  return true;
}

}  // namespace test
}  // namespace quorl
