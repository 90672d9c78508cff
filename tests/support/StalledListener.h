// StalledListener: a loopback TCP port on which a connect never completes.
// It listens with the smallest backlog, fills its accept queue with
// connections of its own and never accepts, so the kernel drops every
// further SYN and a blocking connect hangs for the kernel's connect time-out
// (about two minutes). For the dialers that must not wait that long.
#ifndef QUORL_TEST_STALLED_LISTENER_H
#define QUORL_TEST_STALLED_LISTENER_H

#include <cstdint>
#include <string>
#include <vector>

namespace quorl {
namespace test {

class StalledListener {
 public:
  StalledListener() = default;
  ~StalledListener();
  StalledListener(const StalledListener&) = delete;
  StalledListener& operator=(const StalledListener&) = delete;

  // Listens on 127.0.0.1:`port` (0: a free one) and fills the accept queue.
  // True once a probe connect is seen not to complete within `probe_ms`;
  // otherwise error() says why.
  bool start(uint16_t port = 0, int probe_ms = 500);
  uint16_t port() const { return port_; }
  const std::string& error() const { return error_; }

 private:
  int listen_fd_ = -1;
  std::vector<int> queued_;
  uint16_t port_ = 0;
  std::string error_;
};

}  // namespace test
}  // namespace quorl

#endif
