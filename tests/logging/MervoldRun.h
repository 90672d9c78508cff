// MervoldRun: the trace logging daemon started for a black-box test under a
// temporary root, with the hardware-server simulator, moved ports and a
// shortened time scale, and the helpers its tests share.
#ifndef QUORL_TEST_MERVOLD_RUN_H
#define QUORL_TEST_MERVOLD_RUN_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "HwsSimulator.h"
#include "LoggingFixture.h"
#include "Settings.h"
#include "TestRoot.h"

namespace logtest {

// A TCP connection to 127.0.0.1:port; -1 when it cannot be made.
inline int connectTo(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

inline bool sendAll(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// True when the peer closed `fd` within `ms` (a close with unread bytes
// arrives as a reset).
inline bool closedByPeer(int fd, int ms) {
  struct pollfd p = {fd, POLLIN, 0};
  if (poll(&p, 1, ms) <= 0) return false;
  char c;
  ssize_t n = recv(fd, &c, 1, 0);
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

template <typename Pred>
bool waitUntil(Pred pred, int ms = 10000) {
  for (int waited = 0; waited < ms; waited += 20) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pred();
}

class MervoldRun {
 public:
  explicit MervoldRun(const quorl::test::TestRoot& root, const char* scale = "0.01")
      : root_(root), hws_(root) {
    trace_port_ = quorl::test::freeTcpPort();
    quorl::test::setEnv("QUORL_PORT_TRACE", std::to_string(trace_port_).c_str());
    quorl::test::setEnv("QUORL_TIME_SCALE", scale);
  }
  ~MervoldRun() {
    child_.kill();
    quorl::test::setEnv("QUORL_TIME_SCALE", nullptr);
  }

  bool startSimulator() {
    if (!hws_.start()) return false;
    hws_.exportPort();
    return true;
  }
  // Starts the daemon and waits until it listens on the trace port, unless
  // `wait_listen` is false. SIGINT is set to its default action, or ignored
  // with `sigint_ignored`, whatever the test inherited (a background job
  // inherits it ignored).
  bool start(const std::vector<std::pair<std::string, std::string>>& env = {},
             bool wait_listen = true, bool sigint_ignored = false) {
    const std::string program = quorl::test::builtProgram(program_folder_, program_name_);
    std::string wrapper =
        std::string("import os, resource, signal, sys; signal.signal(signal.SIGINT, ") +
        (sigint_ignored ? "signal.SIG_IGN" : "signal.SIG_DFL") + "); ";
    if (nofile_ > 0) {
      const std::string n = std::to_string(nofile_);
      wrapper += "resource.setrlimit(resource.RLIMIT_NOFILE, (" + n + ", " + n + ")); ";
    }
    if (held_ > 0) {
      wrapper += "f = os.open(sys.argv[1], os.O_RDONLY); [os.dup2(f, 16 + i) for i in range(" +
                 std::to_string(held_) + ")]; os.close(f); ";
    }
    wrapper += "os.execv(sys.argv[1], sys.argv[1:])";
    std::vector<std::string> args = launcher_;
    args.insert(args.end(), {"/usr/bin/python3", "-c", wrapper, program});
    const std::string first = args.front();
    args.erase(args.begin());
    if (!child_.start(first, args, env, root_.dir() + "/mervold.out")) return false;
    if (!wait_listen) return true;
    return waitUntil([&] { return debugLog().find("bind successful") != std::string::npos; });
  }

  std::string debugLog() const { return root_.readFile(quorl::settings::MERVOLD_DEBUG_LOG); }
  std::string traceFile(const std::string& name = "QuorlEventLog.txt") const {
    return root_.readFile("/var/qwt/log/" + name);
  }
  std::string eventLog() const { return root_.readFile(quorl::settings::EVENT_LOG_RECORDS_FILE); }

  // Sends one record from the test client on a connection of its own.
  bool send(const std::vector<std::string>& fields) {
    int fd = connectTo(trace_port_);
    if (fd < 0) return false;
    bool ok = sendAll(fd, pyBytes("record", fields));
    close(fd);
    return ok;
  }
  // The simulator's id of the daemon's connection (the one registered for
  // relays), or "".
  std::string hwsConnection() const {
    std::string list = hws_.control("clients");
    size_t at = list.find(":mask=0x20000");
    if (at == std::string::npos) return "";
    size_t start = list.rfind(' ', at);
    return list.substr(start + 1, at - start - 1);
  }

  // The next start runs the daemon under a descriptor limit of `limit`,
  // holding `held` descriptors from its start (numbers 16 and up, which its
  // start-up leaves open) as if something else of the process had taken them.
  void limitDescriptors(int limit, int held = 0) {
    nofile_ = limit;
    held_ = held;
  }
  // The next start runs the daemon through `command` (a program and its
  // arguments, which ends by executing the rest of its arguments).
  void launchThrough(const std::vector<std::string>& command) { launcher_ = command; }
  // The next start runs the daemon in a mount namespace of its own, where
  // `node`, made here as a character device node of the test's own with the
  // numbers of /dev/null and mode 0666, is bound over /dev/null: whatever
  // the daemon opens or changes as /dev/null is that node, never the
  // machine's own. "" when it can be done, else why not (for a skip).
  std::string overOwnDevNull(const std::string& node) {
    if (mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
      return std::string("no device node can be made here: ") + strerror(errno);
    if (chmod(node.c_str(), 0666) != 0)
      return std::string("the device node's mode cannot be set: ") + strerror(errno);
    if (system("/usr/bin/unshare --mount --propagation private -- /bin/true 2>/dev/null") != 0)
      return "no mount namespace can be made here";
    launchThrough({"/usr/bin/unshare", "--mount", "--propagation", "private", "--", "/bin/sh", "-c",
                   "mount --bind \"$0\" /dev/null && exec \"$@\"", node});
    return "";
  }
  // Starts another build of the daemon (folder and name in the build tree).
  void useProgram(const std::string& folder, const std::string& name) {
    program_folder_ = folder;
    program_name_ = name;
  }
  std::string output() const { return root_.readFile("/mervold.out"); }
  // Whether the daemon's descriptor `fd` is the file `path` (the same node).
  bool descriptorIs(int fd, const std::string& path) {
    struct stat on, file;
    return stat(("/proc/" + std::to_string(child_.pid()) + "/fd/" + std::to_string(fd)).c_str(),
                &on) == 0 &&
           stat(path.c_str(), &file) == 0 && on.st_ino == file.st_ino && on.st_dev == file.st_dev;
  }

  uint16_t tracePort() const { return trace_port_; }
  quorl::test::HwsSimulator& hws() { return hws_; }
  quorl::test::ChildProcess& child() { return child_; }

 private:
  const quorl::test::TestRoot& root_;
  quorl::test::HwsSimulator hws_;
  quorl::test::ChildProcess child_;
  uint16_t trace_port_ = 0;
  int nofile_ = 0;
  int held_ = 0;
  std::vector<std::string> launcher_;
  std::string program_folder_ = "logging";
  std::string program_name_ = "mervold";
};

// The record lines of a trace file with the log time (second field)
// replaced by "T", the header left out.
inline std::vector<std::string> recordLines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0, nl;
  while ((nl = text.find('\n', at)) != std::string::npos) {
    std::string line = text.substr(at, nl - at);
    at = nl + 1;
    if (line.empty() || line[0] == '#' || line == " ") continue;
    size_t a = line.find(' ');
    size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
    if (b != std::string::npos) line = line.substr(0, a + 1) + "T" + line.substr(b);
    out.push_back(line);
  }
  return out;
}

}  // namespace logtest

#endif
