// QuorldSignals: fatal-signal handler that only does async-signal-safe work.
#include "QuorldSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// Writes a last trace of a fatal signal, then ends the process. quorldSignalsPrepare fills the
// globals in normal running and quorldSignalsInstall registers the handler, which reads them only
// once g_prepared is set. Each trace line is built in a Line on the stack, opened by startLine and
// written by emit. A handler installed before the preparation still ends the process but writes
// nothing.
const int kFatalSignals[] = {SIGTERM, SIGABRT, SIGBUS, SIGSEGV};
constexpr int kNumFatal = 4;

char g_trace_path[4096];
char g_sig_text[kNumFatal][64];
long g_gmtoff = 0;
volatile sig_atomic_t g_prepared = 0;

// A fixed-size line built without allocation or locale.
struct Line {
  char buf[512];
  size_t len = 0;
  // Text past 511 bytes is dropped, which leaves emit room for its newline. No terminator is
  // stored; len alone marks the end.
  void str(const char* s) {
    while (*s != '\0' && len < sizeof buf - 1) buf[len++] = *s++;
  }
  // Digits enter tmp lowest first and are copied out in reverse: 7 with width 2 is stored as '7',
  // '0' and comes out as "07".
  void num(long long v, int width = 0) {
    char tmp[24];
    int n = 0;
    bool neg = v < 0;
    // Negating in unsigned arithmetic avoids signed overflow for the lowest long long value.
    unsigned long long u =
        neg ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    do {
      tmp[n++] = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u != 0 && n < 23);
    while (n < width && n < 23) tmp[n++] = '0';
    if (neg) tmp[n++] = '-';
    while (n > 0 && len < sizeof buf - 1) buf[len++] = tmp[--n];
  }
  void hex(unsigned long long u) {
    char tmp[24];
    int n = 0;
    do {
      tmp[n++] = "0123456789ABCDEF"[u & 15];
      u >>= 4;
    } while (u != 0 && n < 23);
    while (n > 0 && len < sizeof buf - 1) buf[len++] = tmp[--n];
  }
};

void startLine(Line& l) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  // The offset goes in before the modulo: 86399 s with offset 3600 gives 89999 % 86400 = 3599,
  // shown as 00:59:59.
  long long secs = (static_cast<long long>(ts.tv_sec) + g_gmtoff) % 86400;
  if (secs < 0) secs += 86400;
  l.num(secs / 3600, 2);
  l.str(":");
  l.num((secs / 60) % 60, 2);
  l.str(":");
  l.num(secs % 60, 2);
  l.str(".");
  l.num(ts.tv_nsec / 1000, 6);
  l.str("  handler_sigTerm QuorldSignals.cpp  ");
}

void emit(int fd, Line& l) {
  l.buf[l.len++] = '\n';
  ssize_t rc = ::write(fd, l.buf, l.len);
  (void)rc;
}

}  // namespace

void quorldSignalsPrepare(const std::string& trace_file) {
  // The copy never touches the last byte, zero from static initialization, so an overlong path is
  // cut but stays terminated.
  std::strncpy(g_trace_path, trace_file.c_str(), sizeof g_trace_path - 1);
  for (int i = 0; i < kNumFatal; ++i) {
    const char* text = ::strsignal(kFatalSignals[i]);
    std::strncpy(g_sig_text[i], text != nullptr ? text : "", sizeof g_sig_text[i] - 1);
  }
  time_t now = std::time(nullptr);
  struct tm tm_now;
  if (localtime_r(&now, &tm_now) != nullptr) g_gmtoff = tm_now.tm_gmtoff;
  g_prepared = 1;
}

void quorldSignalsInstall() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = handler_sigTerm;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_SIGINFO | SA_NODEFER | SA_RESETHAND;
  for (int sig : kFatalSignals) ::sigaction(sig, &sa, nullptr);
}

void handler_sigTerm(int signal, siginfo_t* info, void* /*context*/) {
  // SA_RESETHAND resets just the caught signal. Resetting all four makes a fault in here, or the
  // SIGABRT from the final abort(), end the process instead of entering the handler again.
  for (int sig : kFatalSignals) ::signal(sig, SIG_DFL);
  if (g_prepared) {
    int fd = ::open(g_trace_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
      const char* text = nullptr;
      for (int i = 0; i < kNumFatal; ++i) {
        if (kFatalSignals[i] == signal && g_sig_text[i][0] != '\0') text = g_sig_text[i];
      }
      Line l;
      startLine(l);
      l.str("Caught fatal signal ");
      l.num(signal);
      if (text != nullptr) {
        l.str(", ");
        l.str(text);
      }
      l.str(", exiting");
      emit(fd, l);
      if (info != nullptr) {
        Line a;
        startLine(a);
        a.str("Debug data: si_signo=");
        a.num(info->si_signo);
        a.str(", si_errno=");
        a.num(info->si_errno);
        a.str(", si_code=0x");
        // The cast keeps a negative code at 32 bits: -6 prints as FFFFFFFA, not as sixteen digits.
        a.hex(static_cast<unsigned>(info->si_code));
        emit(fd, a);
        Line b;
        startLine(b);
        b.str("Debug data: si_pid=");
        b.num(info->si_pid);
        b.str(", si_uid=");
        b.num(info->si_uid);
        b.str(", si_status=");
        b.num(info->si_status);
        emit(fd, b);
        Line c;
        startLine(c);
        c.str("Debug data: si_utime=");
        c.num(static_cast<long long>(info->si_utime));
        c.str(", si_stime=");
        c.num(static_cast<long long>(info->si_stime));
        c.str(", si_value=");
        c.num(info->si_value.sival_int);
        emit(fd, c);
        Line d;
        startLine(d);
        d.str("Debug data: si_addr=0x");
        d.hex(reinterpret_cast<unsigned long long>(info->si_addr));
        d.str(", si_band=");
        d.num(info->si_band);
        d.str(", si_fd=");
        d.num(info->si_fd);
        emit(fd, d);
      }
      ::close(fd);
    }
  }
  // _exit skips exit handlers and static destructors, which could wait for a lock the interrupted
  // code holds.
  if (signal == SIGTERM) ::_exit(15);
  ::abort();
}
