// A daemon built on NmDaemon::init for the tests: it reports what init left
// behind (working directory, mask, where standard output and error go) into
// a report file, then waits for SIGTERM, whose handler appends a fixed line.
//   nmdaemon_init <trace file> <report file>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "NmDaemon.h"

namespace {

int g_report_fd = -1;

class TestDaemon : public NmDaemon {
 public:
  using NmDaemon::NmDaemon;
  void traceLine(const char* text) {
    nm_trace.trace(appl_name, __PRETTY_FUNCTION__, __FILE__, __LINE__, "1.0", "%s", text);
  }
};

bool sameFile(int fd, const char* path) {
  struct stat a, b;
  return fstat(fd, &a) == 0 && stat(path, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

// Async-signal-safe: one write of a fixed text, then _exit.
void handler_sigTerm(int, siginfo_t*, void*) {
  static const char kText[] = "sigterm handled\n";
  if (g_report_fd >= 0) {
    ssize_t ignored = write(g_report_fd, kText, sizeof kText - 1);
    (void)ignored;
  }
  _exit(0);
}

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string report = argv[2];
  const std::string probe = report + ".probe";
  TestDaemon d("DaemonTest", argv[1]);
  printf("before init on stdout\n");
  fflush(stdout);
  if (d.init() != 0) return 3;
  printf("after init on stdout\n");
  fprintf(stderr, "after init on stderr\n");
  fflush(nullptr);

  int probe_fd = open(probe.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0666);
  struct stat st {};
  if (probe_fd >= 0) fstat(probe_fd, &st);
  mode_t mask = umask(0);
  umask(mask);
  char cwd[4096] = "";
  if (getcwd(cwd, sizeof cwd) == nullptr) cwd[0] = '\0';

  g_report_fd = open(report.c_str(), O_CREAT | O_WRONLY | O_APPEND, 0644);
  char text[8192];
  int n = snprintf(text, sizeof text,
                   "cwd=%s\numask=%03o\nprobe_mode=%03o\nstdout_null=%d\nstderr_null=%d\n"
                   "pid=%d\nready\n",
                   cwd, static_cast<unsigned>(mask), static_cast<unsigned>(st.st_mode & 0777),
                   sameFile(1, "/dev/null") ? 1 : 0, sameFile(2, "/dev/null") ? 1 : 0,
                   static_cast<int>(getpid()));
  if (n > 0 && write(g_report_fd, text, static_cast<size_t>(n)) < 0) return 4;
  d.traceLine("waiting for SIGTERM");
  for (;;) pause();
}
