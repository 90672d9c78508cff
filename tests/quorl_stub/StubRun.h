// StubRun: runs the built quorl_stub once under a test root, against the
// central-daemon port the test names, and collects its standard output,
// exit status and trace.
#ifndef QUORL_TEST_STUB_RUN_H
#define QUORL_TEST_STUB_RUN_H

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "ChildProcess.h"
#include "TestRoot.h"

namespace quorl {
namespace test {

struct StubResult {
  bool ended = false;
  int exit_code = -1;
  std::string out;  // standard output (and error)
  // The last line of the output: the result line of a run that reached it.
  std::string resultLine() const {
    std::string s = out;
    while (!s.empty() && s.back() == '\n') s.pop_back();
    size_t nl = s.rfind('\n');
    return nl == std::string::npos ? s : s.substr(nl + 1);
  }
};

class StubRunner {
 public:
  explicit StubRunner(const TestRoot& root) : root_(root) {}

  // Starts the stub and leaves it running (for signals during a wait).
  bool start(uint16_t nm_port, const std::vector<std::string>& args,
             const std::string& time_scale = "0.001") {
    out_path_ = root_.dir() + "/stub.out." + std::to_string(++runs_);
    return proc_.start(
        builtProgram("quorl_stub", "quorl_stub"), args,
        {{"QUORL_PORT_NM", std::to_string(nm_port)}, {"QUORL_TIME_SCALE", time_scale}}, out_path_);
  }
  StubResult finish(int timeout_ms = 30000) {
    StubResult r;
    r.ended = proc_.waitExit(timeout_ms);
    if (!r.ended) proc_.kill();
    r.exit_code = proc_.exitCode();
    r.out = readAll(out_path_);
    return r;
  }
  StubResult run(uint16_t nm_port, const std::vector<std::string>& args,
                 const std::string& time_scale = "0.001", int timeout_ms = 30000) {
    if (!start(nm_port, args, time_scale)) return StubResult{};
    return finish(timeout_ms);
  }
  ChildProcess& process() { return proc_; }
  std::string trace() const { return root_.readFile("/var/qwt/quorl/NmTrace.QuorlStub"); }

  static std::string readAll(const std::string& path);

 private:
  const TestRoot& root_;
  ChildProcess proc_;
  std::string out_path_;
  int runs_ = 0;
};

inline std::string StubRunner::readAll(const std::string& path) {
  std::string s;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    std::fclose(f);
  }
  return s;
}

}  // namespace test
}  // namespace quorl

#endif
