// plaxet: lets an ordinary console user run the switch-name script as root
// with exactly one of six fixed options. Installed owned by root with the
// set-user-ID bit.
//
// Nothing the caller controls reaches the script: the script path is compiled
// in (the settings module, which reads QUORL_ROOT, is consulted only when the
// program does not run set-uid), the environment is replaced by a fixed one,
// the caller's open descriptors, signal mask and dispositions are not passed
// on, and the script is started directly with an argument vector of its path
// and the one option, never through a command line. A script that is not
// owned by root or that group or others may change would give every user
// root, so it is refused.
//
// Exit code: 0 for every outcome of the script; 127 when it could not be
// started or was refused.
#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Settings.h"

#ifndef QUORL_PLAXET_SCRIPT
#define QUORL_PLAXET_SCRIPT quorl::settings::PLAXET_SCRIPT
#endif

extern char** environ;

namespace {

constexpr int NOT_STARTED = 127;
const char* const kSearchPath = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
const int kSignals[] = {SIGINT, SIGHUP, SIGQUIT, SIGTERM};

uid_t my_uid = 0;
int setuid_ret = 0;  // kept, not acted on: without the bit the script runs as the caller
volatile sig_atomic_t child = 0;  // the running script, 0 when none

void handler(int) {
  pid_t running = child;
  if (running > 0) ::kill(running, SIGKILL);
  setuid_ret = ::setuid(my_uid);
  ::_exit(0);
}

void say(const char* text) {
  (void)!::write(STDERR_FILENO, text, std::strlen(text));
}

// Descriptors 0 to 2 exist (on /dev/null when the caller closed them), so no
// file the script opens becomes its standard output; nothing above 2 is
// passed on.
void settleDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      int opened = ::open("/dev/null", O_RDWR);
      if (opened >= 0 && opened != fd) {
        ::dup2(opened, fd);
        ::close(opened);
      }
    }
  }
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, 3U, ~0U, 0U) == 0) return;
#endif
  long max = ::sysconf(_SC_OPEN_MAX);
  for (long fd = 3; fd < (max > 0 ? max : 1024); ++fd) ::close(static_cast<int>(fd));
}

// Refuses a script that anyone but root (or, when not set-uid, the caller)
// could have written.
bool trusted(const std::string& script, bool setuidRun) {
  struct stat st;
  if (::stat(script.c_str(), &st) != 0) return true;  // the start reports it
  bool ownerOk = st.st_uid == 0 || (!setuidRun && st.st_uid == my_uid);
  if (!S_ISREG(st.st_mode) || !ownerOk || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    say("plaxet: refusing to run ");
    say(script.c_str());
    say(": it must be a file owned by root that only its owner may change\n");
    return false;
  }
  return true;
}

// Runs the script with its one option and waits for it. Returns false when
// it could not be started.
bool do_command(const std::string& script, const char* option) {
  char* const argv[] = {const_cast<char*>(script.c_str()), const_cast<char*>(option), nullptr};
  char* const shArgv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>(script.c_str()),
                          const_cast<char*>(option), nullptr};
  char* const envp[] = {const_cast<char*>(kSearchPath), nullptr};

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return false;
  // No signal may end the wrapper between the start and the note of the
  // child, or the script would run on unkilled.
  sigset_t block, old;
  sigemptyset(&block);
  for (int s : kSignals) sigaddset(&block, s);
  ::sigprocmask(SIG_BLOCK, &block, &old);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    for (int s = 1; s < NSIG; ++s) ::sigaction(s, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (::chdir("/") != 0) {
      // Run from wherever we are; the script names its own files.
    }
    ::execve(argv[0], argv, envp);
    if (errno == ENOEXEC) ::execve("/bin/sh", shArgv, envp);
    int err = errno;
    (void)!::write(report[1], &err, sizeof err);
    ::_exit(NOT_STARTED);
  }
  if (pid > 0) child = pid;
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    return false;
  }
  int err = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  child = 0;
  if (n > 0) {
    say("plaxet: cannot run ");
    say(script.c_str());
    say(": ");
    say(std::strerror(err));
    say("\n");
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  my_uid = ::getuid();
  const bool setuidRun = ::getauxval(AT_SECURE) != 0 || ::getuid() != ::geteuid();
  if (setuidRun) {
    // Nothing below may read what the caller put in the environment.
    static char* empty[] = {nullptr};
    environ = empty;
  }
  ::umask(022);
  settleDescriptors();

  // Leading '-': words that are not options are handed back one by one and
  // ignored, the same whatever the environment says about option order.
  char option = 0;
  if (argc < 2) {
    say("Invalid Command Line Option\n");
    option = 'h';
  } else {
    int c;
    bool done = false;
    bool sawOption = false;
    while (!done && (c = getopt(argc, argv, "-ocqadh")) != -1) {
      switch (c) {
        case 1:
          break;
        case 'o':
        case 'c':
        case 'q':
        case 'a':
        case 'd':
          option = static_cast<char>(c);
          sawOption = true;
          break;
        case 'h':
          option = 'h';
          sawOption = true;
          done = true;
          break;
        default:
          say("Invalid Option\n");
          option = 'h';
          sawOption = true;
          done = true;
          break;
      }
    }
    if (!sawOption) {
      say("Invalid Command Format\n");
      option = 'h';
    }
  }
  const char optionText[3] = {'-', option, '\0'};

  const std::string script =
      setuidRun ? std::string(QUORL_PLAXET_SCRIPT) : quorl::settings::path(QUORL_PLAXET_SCRIPT);

  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  for (int s : kSignals) ::sigaction(s, &sa, nullptr);

  setuid_ret = ::setuid(0);
  bool started = trusted(script, setuidRun) && do_command(script, optionText);
  setuid_ret = ::setuid(my_uid);
  return started ? 0 : NOT_STARTED;
}
