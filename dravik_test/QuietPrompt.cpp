// QuietPrompt: see QuietPrompt.h.
#include "QuietPrompt.h"

#include <unistd.h>

#include <cerrno>

namespace {

// The signals that end or suspend the program at the prompt; SIGCONT last.
const int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT};
constexpr int kCount = sizeof kSignals / sizeof kSignals[0];

// Read by the handlers: set before they are installed, left alone while
// they are.
int g_fd = -1;
struct termios g_saved;
struct termios g_silent;
struct sigaction g_former[kCount];
// Whether the prompt's handler is installed for the signal: not for one the
// program was started with ignored (an operator menu's "trap '' INT"),
// which stays ignored, so that it neither ends the prompt nor puts the echo
// back.
bool g_caught[kCount];
volatile sig_atomic_t g_open = 0;

int indexOf(int sig) {
  for (int i = 0; i < kCount; ++i) {
    if (kSignals[i] == sig) return i;
  }
  return -1;
}

void install(int i, void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(kSignals[i], &sa, nullptr);
}

}  // namespace

void QuietPrompt::onEndingSignal(int sig) {
  int saved_errno = errno;
  tcsetattr(g_fd, TCSANOW, &g_saved);
  int i = indexOf(sig);
  if (i >= 0) sigaction(sig, &g_former[i], nullptr);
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
    int tstp = indexOf(SIGTSTP);
    if (g_caught[tstp]) install(tstp, onEndingSignal);
  }
  errno = saved_errno;
}

QuietPrompt::QuietPrompt(int fd) {
  if (!isatty(fd) || tcgetattr(fd, &g_saved) != 0) return;
  g_fd = fd;
  g_silent = g_saved;
  g_silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  for (int i = 0; i < kCount; ++i) {
    sigaction(kSignals[i], nullptr, &g_former[i]);
    g_caught[i] = g_former[i].sa_handler != SIG_IGN;
  }
  for (int i = 0; i < kCount; ++i) {
    if (g_caught[i]) install(i, kSignals[i] == SIGCONT ? onContinue : onEndingSignal);
  }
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
  for (int i = 0; i < kCount; ++i) {
    if (g_caught[i]) sigaction(kSignals[i], &g_former[i], nullptr);
  }
}
