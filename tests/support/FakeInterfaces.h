// FakeInterfaces: an interface list of fixed addresses for unit tests, so
// that no test depends on the machine's interfaces. Constructing one installs
// it (quorl::setInterfaces); destroying it restores the real one.
#ifndef QUORL_TEST_FAKEINTERFACES_H
#define QUORL_TEST_FAKEINTERFACES_H

#include <arpa/inet.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "Interfaces.h"

namespace quorl {
namespace test {

class FakeInterfaces : public Interfaces {
 public:
  explicit FakeInterfaces(const std::vector<std::string>& dotted = {}) {
    set(dotted);
    setInterfaces(this);
  }
  ~FakeInterfaces() override { setInterfaces(nullptr); }
  FakeInterfaces(const FakeInterfaces&) = delete;
  FakeInterfaces& operator=(const FakeInterfaces&) = delete;

  // The list becomes these IPv4 texts, in this order, named eth0, eth1, ...
  void set(const std::vector<std::string>& dotted) {
    std::lock_guard<std::mutex> lock(mutex_);
    list_.clear();
    for (const std::string& d : dotted) {
      InterfaceAddress a;
      a.name = "eth" + std::to_string(list_.size());
      a.addr_net = inet_addr(d.c_str());
      list_.push_back(a);
    }
    failing_ = false;
  }
  // The list cannot be read (as getifaddrs failing).
  void fail() {
    std::lock_guard<std::mutex> lock(mutex_);
    failing_ = true;
  }

  bool ipv4Addresses(std::vector<InterfaceAddress>& out) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failing_) {
      out.clear();
      errno = ENOMEM;
      return false;
    }
    out = list_;
    return true;
  }

 private:
  std::mutex mutex_;
  std::vector<InterfaceAddress> list_;
  bool failing_ = false;
};

}  // namespace test
}  // namespace quorl

#endif
