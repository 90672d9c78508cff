// TestRoot: a temporary QUORL_ROOT with the console's folders made under it.
// Every test that writes files or starts programs works under one. When the
// object goes away the root is removed if the test (or, for a root made for
// a whole suite, the suite) has passed so far; a failed test's root is kept
// for its traces and logs, and its path printed ("test root kept: PATH").
// QUORL_KEEP_TEST_ROOT keeps every root.
#ifndef QUORL_TEST_ROOT_H
#define QUORL_TEST_ROOT_H

#include <cstdint>
#include <string>

namespace quorl {
namespace test {

class TestRoot {
 public:
  // Makes the root, its /opt/qwt/data/quorl, /var/qwt/quorl, /var/qwt/log and
  // /opt/qwt/bin folders, sets QUORL_ROOT and QUORL_TRACEIT_SINK=file and
  // reloads the settings.
  TestRoot();
  ~TestRoot();
  TestRoot(const TestRoot&) = delete;
  TestRoot& operator=(const TestRoot&) = delete;

  const std::string& dir() const { return dir_; }
  // An absolute console path under this root.
  std::string path(const std::string& absolute) const { return dir_ + absolute; }
  // Writes a file (console path) with the given text.
  void writeFile(const std::string& absolute, const std::string& text) const;
  // The file's text ("" when it does not exist).
  std::string readFile(const std::string& absolute) const;

 private:
  std::string dir_;
};

// A TCP port that was free a moment ago on every address (so also on the
// 127.0.0.x addresses of the simulators), outside the ephemeral range, and
// given to no other test process running now (each holds a lock file per
// port in the temporary folder, which it removes as it ends).
uint16_t freeTcpPort();
// The same for UDP.
uint16_t freeUdpPort();
// True once something holds UDP 127.0.0.1:port (a listener is bound).
bool udpPortTaken(uint16_t port);

// Sets (or, with nullptr, clears) an environment variable and reloads the
// settings.
void setEnv(const char* name, const char* value);

}  // namespace test
}  // namespace quorl

#endif
