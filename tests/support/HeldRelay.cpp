// HeldRelay: see HeldRelay.h.
#include "HeldRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "NmTestClient.h"

namespace quorl {
namespace test {

namespace {
// How often the relay's thread looks at its stop flag and its hold.
constexpr int kStepMs = 10;
}  // namespace

// run() uses the listening socket while it waits for its client, so the thread ends before the
// socket is closed.
HeldRelay::~HeldRelay() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

bool HeldRelay::start(uint16_t to_port) {
  to_port_ = to_port;
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return false;
  // sin_port stays 0, so the kernel picks a free port at bind(), and getsockname() writes it back
  // into the same structure.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listen_fd_, 1) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    return false;
  }
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { run(); });
  return true;
}

bool HeldRelay::waitBytesFromPeer(int timeout_ms) const {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (from_peer_ == 0) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(kStepMs));
  }
  return true;
}

void HeldRelay::run() {
  int client = -1;
  // The short poll lets the destructor end the thread even when no client ever connects.
  while (!stop_ && client < 0) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, kStepMs) > 0) client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  }
  if (client < 0) return;
  int peer = connectTestSocket(to_port_, "", "127.0.0.1");
  std::string held;
  char buf[4096];
  while (!stop_ && peer >= 0) {
    // Sending comes before reading, so after release() the bytes read in one round go out before
    // the next read can find the daemon's end closed. One buffer keeps their order. Whatever is
    // still held when the loop ends is dropped.
    if (!hold_ && !held.empty()) {
      if (!sendAllBytes(client, held)) break;
      held.clear();
    }
    pollfd p[2] = {{client, POLLIN, 0}, {peer, POLLIN, 0}};
    // After an interrupted poll both revents are still 0, so neither socket is read in that round.
    if (::poll(p, 2, kStepMs) < 0 && errno != EINTR) break;
    if (p[0].revents != 0) {
      // The client's bytes go on at once, whatever hold_ says; only the other direction is held.
      ssize_t n = ::read(client, buf, sizeof buf);
      if (n <= 0 || !sendAllBytes(peer, std::string(buf, static_cast<size_t>(n)))) break;
    }
    if (p[1].revents != 0) {
      ssize_t n = ::read(peer, buf, sizeof buf);
      if (n <= 0) break;
      held.append(buf, static_cast<size_t>(n));
      from_peer_ += static_cast<size_t>(n);
    }
  }
  if (peer >= 0) ::close(peer);
  ::close(client);
}

}  // namespace test
}  // namespace quorl
