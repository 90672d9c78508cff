// HeldRelay: one TCP connection passed on to the central daemon, with what
// the daemon sends back held until the test lets it through. A program under
// test connects to the relay's port instead of the daemon's; its bytes reach
// the daemon at once, so it is registered there while it still waits for
// its acknowledgement. That keeps a short-lived client (a script that
// registers, reads its answer and goes) connected for as long as a test needs.
//
// The relay serves one connection on a thread of its own; it closes the
// other side when either side closes, and everything when it goes away.
#ifndef QUORL_TEST_HELD_RELAY_H
#define QUORL_TEST_HELD_RELAY_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

namespace quorl {
namespace test {

class HeldRelay {
 public:
  HeldRelay() = default;
  ~HeldRelay();
  HeldRelay(const HeldRelay&) = delete;
  HeldRelay& operator=(const HeldRelay&) = delete;

  // Listens on 127.0.0.1 (a free port) for one connection, which is passed
  // on to 127.0.0.1:`to_port`. False when it cannot listen.
  bool start(uint16_t to_port);
  uint16_t port() const { return port_; }
  // The bytes the daemon has sent back so far (held or passed on).
  size_t bytesFromPeer() const { return from_peer_; }
  // Waits at most `timeout_ms` until the daemon has sent something back.
  bool waitBytesFromPeer(int timeout_ms) const;
  // Passes on what is held, and from now on everything as it comes.
  void release() { hold_ = false; }

 private:
  void run();

  int listen_fd_ = -1;
  uint16_t port_ = 0;
  uint16_t to_port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> hold_{true};
  std::atomic<size_t> from_peer_{0};
  std::thread thread_;
};

}  // namespace test
}  // namespace quorl

#endif
