// HwsSimulator: the hardware-server simulator as a child process of a test.
#include "HwsSimulator.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace quorl {
namespace test {

namespace {

using SteadyClock = std::chrono::steady_clock;

const char* const kPython = "/usr/bin/python3";

// A file that does not exist yet reads as empty text, so the log can be polled before the
// simulator creates it.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Polls `done` every 10 ms until it holds or `timeout_ms` have passed.
template <typename Pred>
bool pollUntil(Pred done, int timeout_ms) {
  // The condition is tested before the time, so even a timeout of 0 tests it once.
  auto end = SteadyClock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (done()) return true;
    if (SteadyClock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

HwsSimulator::HwsSimulator(const TestRoot& root) : HwsSimulator(root, Options()) {}

HwsSimulator::HwsSimulator(const TestRoot& root, Options options)
    : options_(std::move(options)), dir_(root.path("/var/qwt/quorl")) {
  log_path_ = dir_ + "/hws_sim.log";
  control_path_ = dir_ + "/hws_sim.ctl";
  ready_path_ = dir_ + "/hws_sim.ready";
  stderr_path_ = dir_ + "/hws_sim.err";
}

HwsSimulator::~HwsSimulator() {
  child_.kill();
}

bool HwsSimulator::start() {
  error_.clear();
  if (child_.running()) {
    error_ = "already started";
    return false;
  }
  // Files of an earlier run are removed before the child starts: an old ready file would end the
  // wait below at once, and old log lines would count as requests of this run.
  port_ = options_.port != 0 ? options_.port : freeTcpPort();
  ::unlink(ready_path_.c_str());
  ::unlink(log_path_.c_str());

  std::vector<std::string> args = {std::string(QUORL_SOURCE_DIR) + "/standins/hws_sim/hws_sim.py",
                                   "--port",
                                   std::to_string(port_),
                                   "--log",
                                   log_path_,
                                   "--control",
                                   control_path_,
                                   "--ready-file",
                                   ready_path_};
  // A description file takes precedence, and the sizes are then ignored. Otherwise the defaults
  // give "switches=4,cecs=8", and generate_extra "lpars_per_cec=1" makes it
  // "switches=4,cecs=8,lpars_per_cec=1".
  if (!options_.fabric.empty()) {
    args.insert(args.end(), {"--fabric", options_.fabric});
  } else {
    std::string sizes =
        "switches=" + std::to_string(options_.switches) + ",cecs=" + std::to_string(options_.cecs);
    if (!options_.generate_extra.empty()) sizes += "," + options_.generate_extra;
    args.insert(args.end(), {"--generate", sizes});
  }
  if (!options_.mode.empty()) args.insert(args.end(), {"--mode", options_.mode});
  args.insert(args.end(), options_.extra_args.begin(), options_.extra_args.end());
  ::unlink(stderr_path_.c_str());
  // The environment variable keeps Python from writing bytecode caches into the source tree.
  if (!child_.start(kPython, args, {{"PYTHONDONTWRITEBYTECODE", "1"}}, stderr_path_)) {
    error_ = "cannot start " + std::string(kPython);
    return false;
  }

  // An early exit also ends the wait, so a simulator that fails on its arguments is reported at
  // once and not after 20 s.
  bool ready = pollUntil(
      [&] { return ::access(ready_path_.c_str(), F_OK) == 0 || !child_.running(); }, 20000);
  // The exit is tested before the ready flag: a child that wrote its ready file and then ended is
  // still a failed start.
  if (!child_.running()) {
    error_ = "the simulator exited: " + stderrText();
    return false;
  }
  if (!ready) {
    error_ = "the simulator did not start listening within 20 s: " + stderrText();
    stop();
    return false;
  }
  return true;
}

void HwsSimulator::stop() {
  if (!child_.running()) return;
  child_.signal(SIGTERM);
  if (!child_.waitExit(5000)) child_.kill();
}

bool HwsSimulator::running() {
  return child_.running();
}

// The port is known only once start() has chosen it; before that port_ is 0.
void HwsSimulator::exportPort() const {
  setEnv("QUORL_PORT_HWS", std::to_string(port_).c_str());
  // The simulator listens on 127.0.0.1, wherever the host's name resolves.
  setEnv("QUORL_HWS_HOST", "127.0.0.1");
}

// Each command uses a connection of its own. Every failure comes back as a text starting with
// "ERR", so a caller checks one string for local errors and the simulator's own alike.
std::string HwsSimulator::control(const std::string& command) const {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return std::string("ERR socket: ") + std::strerror(errno);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path needs room for its final NUL, which the copy below includes, so a length equal to the
  // array's size is already too long.
  if (control_path_.size() >= sizeof addr.sun_path) {
    ::close(fd);
    return "ERR control path too long";
  }
  std::memcpy(addr.sun_path, control_path_.c_str(), control_path_.size() + 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // The error text is built before the socket is closed, because close() may change errno.
    std::string err = std::string("ERR connect: ") + std::strerror(errno);
    ::close(fd);
    return err;
  }
  // The 10 s limit applies to each recv(), not to the whole answer.
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string line = command + "\n";
  if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
    ::close(fd);
    return "ERR send failed";
  }
  std::string answer;
  char buf[512];
  // The answer may come in pieces. The end of the connection, an error or the time limit stops the
  // reading, and without a newline the partial text is reported as no answer.
  while (answer.find('\n') == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    answer.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  size_t nl = answer.find('\n');
  if (nl == std::string::npos) return "ERR no answer";
  return answer.substr(0, nl);
}

std::vector<std::string> HwsSimulator::logLines(const std::string& prefix) const {
  std::vector<std::string> lines;
  std::string text = readAll(log_path_);
  // A read that meets the simulator's write of a line sees only its start:
  // a line counts once its newline is there.
  const size_t last_newline = text.rfind('\n');
  // With "REQ a\nREQ b" the last newline is at 5, so the text is cut to 6 bytes and only "REQ a"
  // counts. Without a newline nothing is left.
  text.resize(last_newline == std::string::npos ? 0 : last_newline + 1);
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, prefix.size(), prefix) == 0) lines.push_back(line);
  }
  return lines;
}

bool HwsSimulator::waitForRequest(const std::string& text, int timeout_ms) const {
  // The whole log is read again at each poll, so a request logged before the call satisfies the
  // wait too.
  return pollUntil(
      [&] {
        for (const auto& l : requestLog())
          if (l.find(text) != std::string::npos) return true;
        return false;
      },
      timeout_ms);
}

bool HwsSimulator::waitForRequestCount(size_t count, int timeout_ms) const {
  return pollUntil([&] { return requestLog().size() >= count; }, timeout_ms);
}

std::string HwsSimulator::stderrText() const {
  std::string text = readAll(stderr_path_);
  // Only the last 2000 bytes are kept, where a Python traceback names its error.
  if (text.size() > 2000) text = text.substr(text.size() - 2000);
  return text;
}

}  // namespace test
}  // namespace quorl
