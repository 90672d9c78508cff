// ShellRun: the built dravik_test program started for a black-box test, its
// standard input a pipe (or a pseudo-terminal) the test types into, its
// output collected for the assertions.
#ifndef DRAVIK_TEST_SHELL_RUN_H
#define DRAVIK_TEST_SHELL_RUN_H

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "ChildProcess.h"

namespace dravik_testing {

class ShellRun {
 public:
  ~ShellRun() {
    if (pid_ > 0 && status_ < 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0 && out_ != in_) ::close(out_);
  }

  // Starts the program with `args`, its standard input the file `input`
  // (a device such as /dev/zero, or a file of the test's) instead of a pipe.
  bool startReading(const std::vector<std::string>& args, const std::string& input) {
    input_ = input;
    return start(args);
  }

  // Starts the program with `args`; on a pseudo-terminal when `terminal`.
  bool start(const std::vector<std::string>& args, bool terminal = false) {
    std::string program = quorl::test::builtProgram("dravik_test", "dravik_test");
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (terminal) {
      int master = -1;
      pid_ = ::forkpty(&master, nullptr, nullptr, nullptr);
      if (pid_ == 0) {
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
      }
      in_ = out_ = master;
      return pid_ > 0;
    }
    int in_pipe[2], out_pipe[2];
    if (::pipe(in_pipe) != 0 || ::pipe(out_pipe) != 0) return false;
    pid_ = ::fork();
    if (pid_ == 0) {
      if (!input_.empty()) {
        int fd = ::open(input_.c_str(), O_RDONLY);
        if (fd < 0) ::_exit(126);
        ::dup2(fd, in_pipe[0]);
        ::close(fd);
      }
      ::dup2(in_pipe[0], 0);
      ::dup2(out_pipe[1], 1);
      ::dup2(out_pipe[1], 2);
      ::close(in_pipe[1]);
      ::close(out_pipe[0]);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    in_ = in_pipe[1];
    out_ = out_pipe[0];
    return pid_ > 0;
  }

  // Starts the program on a pseudo-terminal as a shell with job control
  // would: in a process group of its own in the terminal's foreground, its
  // parent (the session's leader, which ends with the program's status, or
  // 128 + the signal that ended it) beside it, so that a suspend signal
  // stops it. The signals `ignored` are ignored when it starts, as after a
  // shell's "trap '' SIG"; a signal that ends it leaves no core file. In a
  // sanitized build the sanitizer's own handlers of the fault signals are
  // left out, so that such a signal sent by the test meets the program's
  // handling, as in the plain build, instead of a sanitizer's crash report.
  bool startJobControlled(const std::vector<std::string>& args,
                          const std::vector<int>& ignored = {}) {
    std::string program = quorl::test::builtProgram("dravik_test", "dravik_test");
    const char* given = ::getenv("ASAN_OPTIONS");
    std::string asan_options = given != nullptr && *given != '\0' ? std::string(given) + ":" : "";
    asan_options += "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0";
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int master = -1;
    pid_ = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      pid_t job = ::fork();
      if (job == 0) {
        ::setpgid(0, 0);
        for (int i = 0; i < 5000 && ::tcgetpgrp(0) != ::getpid(); ++i) ::usleep(1000);
        for (int sig : ignored) ::signal(sig, SIG_IGN);
        struct rlimit no_core = {0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        ::setenv("ASAN_OPTIONS", asan_options.c_str(), 1);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
      }
      ::setpgid(job, job);
      ::tcsetpgrp(0, job);
      int st = 0;
      while (::waitpid(job, &st, 0) < 0) {
      }
      ::_exit(WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st));
    }
    in_ = out_ = master;
    return pid_ > 0;
  }

  // The terminal's foreground process group (the program's, under job
  // control), or -1.
  pid_t foreground() const { return out_ >= 0 ? ::tcgetpgrp(out_) : -1; }
  // Whether the terminal echoes what is typed.
  bool echoOn() const {
    struct termios t {};
    return ::tcgetattr(out_, &t) == 0 && (t.c_lflag & ECHO) != 0;
  }

  void type(const std::string& text) {
    if (::write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      ADD_FAILURE() << "could not type " << text;
    }
  }
  void closeInput() {
    if (in_ != out_) {
      ::close(in_);
      in_ = -1;
    }
  }

  // Reads output until `text` has appeared (after `from`) or the time is up.
  bool waitFor(const std::string& text, int timeout_ms = 10000, size_t from = 0) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (output_.find(text, from) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end || !readSome(50)) {
        return output_.find(text, from) != std::string::npos;
      }
    }
    return true;
  }

  // Waits for the end of the program; its exit status (or -1).
  int waitExit(int timeout_ms = 15000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (status_ < 0 && std::chrono::steady_clock::now() < end) {
      readSome(20);
      int st = 0;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 1000;
    }
    while (readSome(0)) {
    }
    return status_;
  }

  bool running() {
    int st = 0;
    if (status_ < 0 && ::waitpid(pid_, &st, WNOHANG) == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 1000;
    }
    return status_ < 0;
  }

  const std::string& output() const { return output_; }

 private:
  // False once the output has ended.
  bool readSome(int timeout_ms) {
    struct pollfd p = {out_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return timeout_ms > 0;
    char buf[4096];
    ssize_t n = ::read(out_, buf, sizeof buf);
    if (n <= 0) return false;
    output_.append(buf, static_cast<size_t>(n));
    return true;
  }

  std::string input_;
  pid_t pid_ = -1;
  int status_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string output_;
};

}  // namespace dravik_testing

#endif
