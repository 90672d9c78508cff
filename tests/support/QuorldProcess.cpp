// QuorldProcess: the central daemon as a child process of a test.
#include "QuorldProcess.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

namespace quorl {
namespace test {

namespace {

// Runs the daemon as a child process and follows it from outside, through its trace file and trial
// connections to its port on the loopback address. start() chooses the port and environment and
// may wait until the daemon is ready; the trace methods read the whole file afresh on each look,
// so they need no state between calls.
bool canConnect(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

bool QuorldProcess::start(uint16_t hws_port, const std::string& time_scale, bool wait_listening,
                          uint16_t nm_port,
                          const std::vector<std::pair<std::string, std::string>>& env) {
  // Stored before the launch, since the environment below and canConnect() both use it.
  nm_port_ = nm_port != 0 ? nm_port : freeTcpPort();
  std::vector<std::pair<std::string, std::string>> all = {
      {"QUORL_ROOT", root_.dir()},
      {"QUORL_PORT_NM", std::to_string(nm_port_)},
      {"QUORL_PORT_HWS", std::to_string(hws_port)},
      {"QUORL_HWS_HOST", "127.0.0.1"},
      {"QUORL_TIME_SCALE", time_scale},
  };
  all.insert(all.end(), env.begin(), env.end());
  if (!proc_.start(builtProgram("quorld", "quorld"), {}, all, root_.dir() + "/quorld.out")) {
    return false;
  }
  if (!wait_listening) return true;
  // The daemon is served once the hardware-server connection is up: wait
  // for its poll loop to start, not only for the listening socket.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    // A daemon that exits early ends the wait at once instead of using up the ten seconds.
    if (!proc_.running()) return false;
    if (trace().find("Starting QUORLD.") != std::string::npos && canConnect(nm_port_)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

std::string QuorldProcess::trace() const {
  return root_.readFile("/var/qwt/quorl/NmTrace.Quorld");
}

// Looks at least once, even with a time-out of 0. Text written before the call counts as well, so
// to wait for a repeated event use countTrace().
bool QuorldProcess::waitTrace(const std::string& text, int timeout_ms) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (trace().find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// A line that holds the text twice counts once.
int QuorldProcess::countTrace(const std::string& text) const {
  std::istringstream in(trace());
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    if (line.find(text) != std::string::npos) ++n;
  }
  return n;
}

int QuorldProcess::waitExit(int timeout_ms) {
  // The exit code is asked for only after the process has ended.
  if (!proc_.waitExit(timeout_ms)) return -1;
  return proc_.exitCode();
}

}  // namespace test
}  // namespace quorl
