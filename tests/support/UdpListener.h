// UdpListener: a UDP socket on 127.0.0.1 (a free port, or one given) that a
// test reads datagrams from, with their sender's address: the console end
// of traps sent by the simulated switches.
#ifndef QUORL_TEST_UDP_LISTENER_H
#define QUORL_TEST_UDP_LISTENER_H

#include <cstdint>
#include <string>

namespace quorl {
namespace test {

class UdpListener {
 public:
  // Binds 127.0.0.1:`port` (0: a free port); ok() tells whether it worked.
  explicit UdpListener(uint16_t port = 0);
  ~UdpListener();
  UdpListener(const UdpListener&) = delete;
  UdpListener& operator=(const UdpListener&) = delete;

  bool ok() const { return fd_ >= 0; }
  uint16_t port() const { return port_; }
  // One datagram within `timeoutMs`: its bytes and the sender's dotted
  // address. False when none came.
  bool receive(std::string& data, std::string& from, int timeoutMs = 5000);

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace test
}  // namespace quorl

#endif
