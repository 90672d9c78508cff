// ChildProcess: starts one of the system's programs for a black-box test and
// watches it end.
//
// The child inherits the test's environment (QUORL_ROOT, QUORL_PORT_*, ...
// set through TestRoot and setEnv) plus the extra variables given to start().
// Its standard output and error go to a log file, so a failing test can show
// what the program printed. The destructor kills a child that still runs.
#ifndef QUORL_TEST_CHILD_PROCESS_H
#define QUORL_TEST_CHILD_PROCESS_H

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace quorl {
namespace test {

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts `program` with `args` (argv[1..]) and the extra environment
  // entries; output goes to `log_file` ("" for /dev/null), standard error
  // to `err_file` when one is given. A program named without a '/' is
  // looked up in PATH.
  bool start(const std::string& program, const std::vector<std::string>& args = {},
             const std::vector<std::pair<std::string, std::string>>& env = {},
             const std::string& log_file = "", const std::string& err_file = "");
  pid_t pid() const { return pid_; }
  bool running();
  // Sends a signal; false when the child is not running.
  bool signal(int sig);
  // Waits at most `timeout_ms` for the child to end. True when it ended;
  // then exitCode() is its exit status (or -1) and termSignal() the signal
  // that killed it (or 0).
  bool waitExit(int timeout_ms);
  int exitCode() const { return exit_code_; }
  int termSignal() const { return term_signal_; }
  // SIGKILL and reap.
  void kill();

 private:
  void reaped(int status);

  pid_t pid_ = -1;
  int exit_code_ = -1;
  int term_signal_ = 0;
};

// The path of a program built in this build tree (for example "quorld"
// gives <build>/quorld/quorld).
std::string builtProgram(const std::string& folder, const std::string& name);

}  // namespace test
}  // namespace quorl

#endif
