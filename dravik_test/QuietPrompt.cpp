// QuietPrompt: see QuietPrompt.h.
#include "QuietPrompt.h"

#include <unistd.h>

#include <cerrno>

namespace {

// The signals whose default action ends the program and that another
// process may send, the suspend signal, and SIGCONT last. SEGV, BUS, FPE,
// ILL, TRAP and SYS are among them: besides a fault of the program they may
// come from kill(1). SIGKILL cannot be caught, nor can the two signals below
// the real-time range that the C library keeps for itself. The real-time
// signals, which end the program too, are added at each prompt (their range
// is known only then).
const int kFixedSignals[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT,   SIGUSR1, SIGUSR2,
                             SIGALRM, SIGABRT, SIGVTALRM, SIGPROF,   SIGIO,   SIGPWR,
                             SIGXCPU, SIGXFSZ, SIGPIPE,   SIGSTKFLT, SIGSEGV, SIGBUS,
                             SIGFPE,  SIGILL,  SIGTRAP,   SIGSYS,    SIGTSTP, SIGCONT};

// A fault signal gets its default action back as its handler is entered,
// so that a fault met before the handler has given the signal its former
// action back ends the program at once. A fault of the program is
// delivered again with the signal's former action once the handler returns
// (the raise, or the faulting instruction run once more), and so still
// ends it as it would have, with its core dump.
bool isFault(int sig) {
  return sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL || sig == SIGTRAP ||
         sig == SIGSYS;
}

// Read by the handlers: set before they are installed, left alone while
// they are; indexed by signal number.
int g_fd = -1;
struct termios g_saved;
struct termios g_silent;
struct sigaction g_former[NSIG];
// Whether the prompt's handler is installed for the signal: not for one the
// program was started with ignored (an operator menu's "trap '' INT"),
// which stays ignored, so that it neither ends the prompt nor puts the echo
// back.
bool g_caught[NSIG];
volatile sig_atomic_t g_open = 0;

void install(int sig, void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART | (isFault(sig) ? SA_RESETHAND : 0);
  sigaction(sig, &sa, nullptr);
}

// Calls `f` with each signal the prompt looks after.
template <typename F>
void forEachSignal(F f) {
  for (int sig : kFixedSignals) f(sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) f(sig);
}

}  // namespace

void QuietPrompt::onEndingSignal(int sig) {
  int saved_errno = errno;
  tcsetattr(g_fd, TCSANOW, &g_saved);
  if (sig > 0 && sig < NSIG) sigaction(sig, &g_former[sig], nullptr);
  if (sig != SIGTSTP) {
    // Delivered with its former action once this handler returns.
    raise(sig);
    errno = saved_errno;
    return;
  }
  // The stop happens here, with the operator's settings in place. A stop
  // the system passes over (a process group without job control) returns
  // at once; either way the prompt goes on without echo.
  sigset_t tstp;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
  raise(SIGTSTP);
  onContinue(SIGCONT);
  errno = saved_errno;
}

void QuietPrompt::onContinue(int sig) {
  (void)sig;
  int saved_errno = errno;
  if (g_open != 0) {
    tcsetattr(g_fd, TCSANOW, &g_silent);
    if (g_caught[SIGTSTP]) install(SIGTSTP, onEndingSignal);
  }
  errno = saved_errno;
}

QuietPrompt::QuietPrompt(int fd) {
  if (!isatty(fd) || tcgetattr(fd, &g_saved) != 0) return;
  g_fd = fd;
  g_silent = g_saved;
  g_silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  forEachSignal([](int sig) {
    sigaction(sig, nullptr, &g_former[sig]);
    g_caught[sig] = g_former[sig].sa_handler != SIG_IGN;
  });
  forEachSignal([](int sig) {
    if (g_caught[sig]) install(sig, sig == SIGCONT ? onContinue : onEndingSignal);
  });
  g_open = 1;
  tcsetattr(fd, TCSANOW, &g_silent);
  quiet_ = true;
}

QuietPrompt::~QuietPrompt() {
  if (!quiet_) return;
  g_open = 0;
  // The settings first: a signal that comes before the actions are back
  // still finds its handler, which puts the same settings back.
  tcsetattr(g_fd, TCSANOW, &g_saved);
  forEachSignal([](int sig) {
    if (g_caught[sig]) sigaction(sig, &g_former[sig], nullptr);
  });
}
