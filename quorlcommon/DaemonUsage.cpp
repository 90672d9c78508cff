// DaemonUsage: the command line, settings check and trace folder of a daemon
// before it starts.
#include "DaemonUsage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "InstanceLock.h"
#include "Settings.h"

namespace quorl {
namespace {

constexpr mode_t kTraceDirMode = 0755;
constexpr int kUsageExit = 2;
const char* const kDevNull = "/dev/null";

// Puts /dev/null on each of descriptors 0 to 2 that the daemon was started
// without (an init script's `prog <&- >&- 2>&-`). Left closed, the numbers
// would go to the first files the daemon opens (its lock, its trace), and the
// start-up's reopening of standard output and error would close those.
void fillStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number: this one, as those below it are open.
    const int got = ::open(kDevNull, O_RDWR);
    if (got < 0 || got == fd) continue;
    (void)dup2(got, fd);
    ::close(got);
  }
}

// Makes every missing folder of `dir` with mode 0755 whatever the caller's
// mask. Returns 0 or the errno of the step that failed.
int makeFolders(const std::string& dir) {
  std::string::size_type at = 0;
  while (at != std::string::npos) {
    at = dir.find('/', at + 1);
    std::string part = dir.substr(0, at);
    if (part.empty()) continue;
    if (mkdir(part.c_str(), kTraceDirMode) == 0) {
      chmod(part.c_str(), kTraceDirMode);
    } else if (errno != EEXIST) {
      return errno;
    }
  }
  return 0;
}

// Held for the life of the process (or until releaseInstanceLock); the
// kernel lets it go at the end.
InstanceLock g_instance_lock;
std::string g_daemon_name;

void takeInstanceLock(const std::string& name) {
  g_daemon_name = name;
  const std::string path = InstanceLock::pathFor(name);
  const std::string::size_type slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) makeFolders(path.substr(0, slash));
  switch (g_instance_lock.take(path)) {
    case InstanceLock::Result::TAKEN:
      return;
    case InstanceLock::Result::HELD: {
      const pid_t pid = g_instance_lock.holder();
      const std::string who = pid > 0 ? " (pid " + std::to_string(pid) + ")"
                              : g_instance_lock.holderUnwritten() ? " (its pid not yet written)"
                                                                  : "";
      std::fprintf(stderr, "%s: another %s%s runs under this root and holds %s; not starting\n",
                   name.c_str(), name.c_str(), who.c_str(), path.c_str());
      std::exit(ANOTHER_INSTANCE_EXIT);
    }
    case InstanceLock::Result::UNAVAILABLE:
      std::fprintf(stderr, "%s: cannot take the single-instance lock: %s; running without it\n",
                   name.c_str(), g_instance_lock.error().c_str());
      return;
  }
}

void prepareTrace(const DaemonUsage& usage) {
  const std::string file = settings::path(usage.trace_file);
  const std::string::size_type slash = file.rfind('/');
  int err = 0;
  if (slash != std::string::npos && slash > 0) err = makeFolders(file.substr(0, slash));
  if (err == 0) {
    // The trace writer opens the file the same way at its first entry.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return;
    }
    err = errno;
  }
  std::fprintf(stderr, "%s: cannot open the trace file %s: %s; running without a trace\n",
               usage.name.c_str(), file.c_str(), std::strerror(err));
}

}  // namespace

std::string usageText(const DaemonUsage& usage) {
  std::string text = "usage: " + usage.name + " [-h | --help]\n\n" + usage.name + ": " +
                     usage.what +
                     "\nIt takes no arguments and runs in the foreground until it is stopped.\n";
  if (!usage.settings.empty()) {
    text += "\nSettings (environment variables; a bad value is refused, exit status 2):\n";
    for (const std::string& name : usage.settings) {
      for (const settings::Variable& v : settings::variables()) {
        if (name != v.name) continue;
        char line[256];
        std::snprintf(line, sizeof line, "  %-17s %s (default %s)\n", v.name, v.meaning,
                      *v.fallback == '\0' ? "none" : v.fallback);
        text += line;
      }
    }
  }
  text += "\nTrace:  " + usage.trace_file +
          " (under $QUORL_ROOT when set; the folder is made when missing)\n"
          "Stop:   kill -TERM PID\n";
  return text;
}

int instanceLockDescriptor() {
  return g_instance_lock.descriptor();
}

void retakeInstanceLock() {
  if (g_daemon_name.empty()) return;
  g_instance_lock.forget();
  takeInstanceLock(g_daemon_name);
}

void releaseInstanceLock() {
  g_instance_lock.release();
}

void daemonStartUp(const DaemonUsage& usage, int argc, char** argv) {
  fillStandardDescriptors();
  bool help = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      help = true;
      continue;
    }
    std::fprintf(stderr, "%s%s: unexpected argument '%s'\n", usageText(usage).c_str(),
                 usage.name.c_str(), argv[i]);
    std::exit(kUsageExit);
  }
  if (help) {
    std::fputs(usageText(usage).c_str(), stdout);
    std::fflush(stdout);
    std::exit(0);
  }
  settings::check(kUsageExit);
  takeInstanceLock(usage.name);
  prepareTrace(usage);
}

}  // namespace quorl
