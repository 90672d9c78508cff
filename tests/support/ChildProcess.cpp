// ChildProcess: fork/exec of a program under test, with time-limited waits.
#include "ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace quorl {
namespace test {

ChildProcess::~ChildProcess() { kill(); }

bool ChildProcess::start(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::pair<std::string, std::string>>& env,
                         const std::string& log_file, const std::string& err_file) {
  // pid_ stays positive until the child is reaped, so a child that has ended but was not yet
  // polled still blocks a new start.
  if (pid_ > 0) return false;
  std::vector<std::string> argv_s{program};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings of argv_s, so argv_s must not grow or change from here until the
  // exec.
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string log = log_file.empty() ? "/dev/null" : log_file;

  pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    for (const auto& kv : env) ::setenv(kv.first.c_str(), kv.second.c_str(), 1);
    // One descriptor serves both streams, which keeps their output in written order. O_APPEND adds
    // to what an earlier run left in the file.
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::close(fd);
    }
    // This comes after the log is set up, so it moves only standard error. If the file cannot be
    // opened, errors keep going to the log.
    if (!err_file.empty()) {
      int efd = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (efd >= 0) {
        ::dup2(efd, 2);
        ::close(efd);
      }
    }
    // Leave the test's signal mask and dispositions behind.
    sigset_t none;
    // Blocked and ignored signals survive an exec, so without this the program could start deaf to
    // signals the test blocks.
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    // A failed exec ends the child with 127, which the test sees as its exit code. _exit() skips
    // the exit handlers and buffered output copied from the test process.
    if (program.find('/') == std::string::npos) {
      ::execvp(program.c_str(), argv.data());
    } else {
      ::execv(program.c_str(), argv.data());
    }
    ::_exit(127);
  }
  pid_ = pid;
  exit_code_ = -1;
  term_signal_ = 0;
  return true;
}

// Just one of the two values changes: after a SIGKILL exit_code_ stays -1 and term_signal_ becomes
// 9. Clearing pid_ keeps later calls from signalling a number the system may have given to another
// process.
void ChildProcess::reaped(int status) {
  if (WIFEXITED(status)) exit_code_ = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) term_signal_ = WTERMSIG(status);
  pid_ = -1;
}

bool ChildProcess::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  // WNOHANG returns 0 while the child lives. Once it has ended this same call reaps it, so asking
  // whether it runs also records its result.
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    reaped(status);
    return false;
  }
  return true;
}

bool ChildProcess::signal(int sig) {
  if (!running()) return false;
  return ::kill(pid_, sig) == 0;
}

bool ChildProcess::waitExit(int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (running()) {
    // The deadline is tested after the poll, so even a timeout of 0 notices a child that has
    // already ended.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void ChildProcess::kill() {
  if (!running()) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  // This wait has no time limit because SIGKILL cannot be caught or ignored. It also collects the
  // status of a child that ended by itself just before.
  if (::waitpid(pid_, &status, 0) == pid_) reaped(status);
}

std::string builtProgram(const std::string& folder, const std::string& name) {
  return std::string(QUORL_BINARY_DIR) + "/" + folder + "/" + name;
}

}  // namespace test
}  // namespace quorl
