// NmDaemon: shared start-up and shutdown of the daemons.
#include "NmDaemon.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "QuorlcommonTrace.h"
#include "StdoutLines.h"

namespace {

// Brings a daemon process into its running state and later cancels its recorded threads. init()
// works in a fixed order, signal actions, working directory, file mask, then output streams, and
// the first failure it detects ends the process, so a caller that gets control back can rely on
// the earlier steps too. end() uses the thread list that addThread() fills, and neither takes a
// lock for it.
const char* const NM_DAEMON_VERSION = "1.4";
const char* const DEV_NULL = "/dev/null";

}  // namespace

NmDaemon::NmDaemon(std::string appl_name, std::string trace_file)
    : nm_outfile(DEV_NULL),
      nm_errfile(DEV_NULL),
      appl_name(std::move(appl_name)),
      hostname("localhost"),
      nm_trace(trace_file) {}

NmDaemon::~NmDaemon() = default;

int NmDaemon::init() {
  NMD_TRACE("NM_DAEMON_START start.");

  struct sigaction term_action;
  memset(&term_action, 0, sizeof term_action);
  // SA_SIGINFO selects the three-argument handler form, which is the signature of handler_sigTerm.
  term_action.sa_sigaction = handler_sigTerm;
  term_action.sa_flags = SA_SIGINFO;
  sigemptyset(&term_action.sa_mask);

  struct sigaction segv_action;
  memset(&segv_action, 0, sizeof segv_action);
  segv_action.sa_handler = SIG_DFL;
  segv_action.sa_flags = SA_SIGINFO;
  sigemptyset(&segv_action.sa_mask);

  // A daemon started from a shell stays in its foreground process group:
  // terminal stop signals must not halt it.
  struct sigaction tty_action;
  memset(&tty_action, 0, sizeof tty_action);
  tty_action.sa_handler = SIG_IGN;
  sigemptyset(&tty_action.sa_mask);

  // A bus error ends the daemon as it would without a handler (with a core),
  // like a segmentation fault.
  struct sigaction bus_action;
  memset(&bus_action, 0, sizeof bus_action);
  bus_action.sa_handler = SIG_DFL;
  sigemptyset(&bus_action.sa_mask);

  const struct {
    int sig;
    const struct sigaction* action;
  } actions[] = {{SIGTTOU, &tty_action},  {SIGTTIN, &tty_action}, {SIGTSTP, &tty_action},
                 {SIGTERM, &term_action}, {SIGBUS, &bus_action},  {SIGSEGV, &segv_action}};
  for (const auto& a : actions) {
    if (sigaction(a.sig, a.action, nullptr) != 0) {
      // errno is copied before the trace call, which may change it; the copy also becomes the exit
      // status.
      int err = errno;
      NMD_TRACE("(child) failed to set up signal handlers. errno=%d, str=%s. exit(errno).", err,
                strerror(err));
      exit(err);
    }
  }

  errno = 0;
  if (chdir("/") != 0) {
    int err = errno;
    NMD_TRACE("(child) failed chdir to /. errno=%d, str=%s. exit(errno).", err, strerror(err));
    exit(err);
  }

  umask(DAEMON_UMASK);

  // freopen keeps the stream objects, so code that prints to stdout or stderr needs no change. The
  // second call is skipped when the first fails, so errno belongs to the stream that failed.
  if (freopen(nm_outfile.c_str(), "w", stdout) == nullptr ||
      freopen(nm_errfile.c_str(), "w", stderr) == nullptr) {
    int err = errno;
    NMD_TRACE("(child) failed freopen of stdout or stderr. errno=%d, str=%s. exit(errno).", err,
              strerror(err));
    exit(err);
  }
  quorl::stdoutChanged();

  NMD_TRACE("(child) redirected stdout and stderr. return rc=%d", 0);
  return 0;
}

int NmDaemon::end(int signal, int ret) {
  NMD_TRACE("signal=%d, return=%d.", signal, ret);
  // Cancellation is only requested, so threads may still run when this returns. Emptying the list
  // keeps a second call from using ids of threads that have ended by then.
  for (unsigned long thr : threads) pthread_cancel(static_cast<pthread_t>(thr));
  threads.clear();
  return ret;
}
