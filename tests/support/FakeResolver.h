// FakeResolver: a resolver of fixed tables for unit tests, so that no test
// depends on the machine's DNS. Constructing one installs it
// (quorl::setResolver); destroying it restores the real one.
#ifndef QUORL_TEST_FAKERESOLVER_H
#define QUORL_TEST_FAKERESOLVER_H

#include <arpa/inet.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Resolver.h"

namespace quorl {
namespace test {

class FakeResolver : public Resolver {
 public:
  explicit FakeResolver(const std::string& host_name = "testhost") : host_name_(host_name) {
    setResolver(this);
  }
  ~FakeResolver() override { setResolver(nullptr); }
  FakeResolver(const FakeResolver&) = delete;
  FakeResolver& operator=(const FakeResolver&) = delete;

  // Makes `dotted` (an IPv4 text) resolve to `name` and back.
  void add(const std::string& dotted, const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    uint32_t a = inet_addr(dotted.c_str());
    by_addr_[a] = name;
    by_name_[name].push_back(a);
  }
  void setHostName(const std::string& n) {
    std::lock_guard<std::mutex> lock(mutex_);
    host_name_ = n;
  }

  std::string hostName() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return host_name_;
  }
  bool nameOfAddress(uint32_t addr_net, std::string& name) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = by_addr_.find(addr_net);
    if (it == by_addr_.end()) return false;
    name = it->second;
    return true;
  }
  std::vector<uint32_t> addressesOfName(const std::string& name) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = by_name_.find(name);
    return it == by_name_.end() ? std::vector<uint32_t>() : it->second;
  }

 private:
  std::mutex mutex_;
  std::string host_name_;
  std::map<uint32_t, std::string> by_addr_;
  std::map<std::string, std::vector<uint32_t>> by_name_;
};

}  // namespace test
}  // namespace quorl

#endif
