// Mervold: the debug log (standard output), its stamps, its rotation, the
// debug level that SIGUSR1 cycles and the record dump.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "Clock.h"
#include "Mervold.h"
#include "OutsideText.h"
#include "Settings.h"
#include "TraceMgr.h"

namespace {
std::mutex g_stdout_mutex;
// While set on a thread, its lines wait in standard output's buffer until
// flushDebugLog (the input loop, before it blocks).
thread_local bool t_defer_flush = false;

std::string debugLogPath() {
  return quorl::settings::path(quorl::settings::MERVOLD_DEBUG_LOG);
}

struct tm localNow() {
  time_t now = quorl::clock().wallSeconds();
  struct tm t = {};
  localtime_r(&now, &t);
  return t;
}
}  // namespace

std::string timeStamp() {
  struct tm t = localNow();
  char buf[32];
  snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
  return buf;
}

std::string dateStamp() {
  struct tm t = localNow();
  char buf[32];
  snprintf(buf, sizeof buf, "%02d/%02d/%02d", t.tm_mon + 1, t.tm_mday, t.tm_year % 100);
  return buf;
}

namespace {
// One line of two parts, written together.
void writeLine(const char* head, size_t head_size, const char* text, size_t text_size) {
  std::lock_guard<std::mutex> lock(g_stdout_mutex);
  fwrite(head, 1, head_size, stdout);
  fwrite(text, 1, text_size, stdout);
  fputc('\n', stdout);
  if (!t_defer_flush) fflush(stdout);
}

// The stamp changes once a second; it is made again only then.
const std::string& currentStamp() {
  thread_local time_t stamped_second = -1;
  thread_local std::string stamp;
  const time_t now = quorl::clock().wallSeconds();
  if (now != stamped_second) {
    stamped_second = now;
    stamp = dateStamp() + " " + timeStamp();
  }
  return stamp;
}
}  // namespace

void debugLine(const std::string& text) {
  writeLine(text.data(), text.size(), "", 0);
}

void stampedLine(const std::string& text) {
  const std::string& stamp = currentStamp();
  writeLine(stamp.data(), stamp.size(), text.data(), text.size());
}

void stampedLine(const char* text) {
  const std::string& stamp = currentStamp();
  writeLine(stamp.data(), stamp.size(), text, strlen(text));
}

void deferDebugFlush(bool on) {
  t_defer_flush = on;
  if (!on) {
    std::lock_guard<std::mutex> lock(g_stdout_mutex);
    fflush(stdout);
  }
}

namespace {
// Opens the debug log at `path` anew, empty: never through a symbolic link,
// never blocking on a FIFO, and only when it is a regular file, whose mode
// alone is then set (`chmod_errno` 0, or why that failed). The descriptor,
// or -1 with errno set.
int openDebugLog(const std::string& path, int& chmod_errno) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    errno = EINVAL;
    return -1;
  }
  if (ftruncate(fd, 0) != 0) {
    int e = errno;
    close(fd);
    errno = e;
    return -1;
  }
  int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) (void)fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  chmod_errno = fchmod(fd, 0644) == 0 ? 0 : errno;
  return fd;
}

// Standard output goes on in `fd`, which is handed over; under
// g_stdout_mutex.
void stdoutOnto(int fd) {
  fflush(stdout);
  const int out = fileno(stdout);
  if (fd == out) {
    (void)fcntl(fd, F_SETFD, 0);
  } else {
    (void)dup2(fd, out);
    close(fd);
  }
  clearerr(stdout);
}
}  // namespace

void Mervold::redirectStdout() {
  const std::string path = debugLogPath();
  const std::string old = path + ".old";
  rename(path.c_str(), old.c_str());
  std::lock_guard<std::mutex> lock(g_stdout_mutex);
  int chmod_errno = 0;
  int fd = openDebugLog(path, chmod_errno);
  const bool on_log = fd >= 0;
  if (!on_log) {
    int e = errno;
    fprintf(stderr, "freopen of stdout or stdout failed, errno %d - %s\n", e, strerror(e));
    // The lines go nowhere; /dev/null is only written, its mode is not the
    // daemon's to set.
    fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
      e = errno;
      fprintf(stderr, "freopen of stdout or stderr failed, errno %d - %s\n", e, strerror(e));
      if (sk_to_hdwrsvr >= 0) close(sk_to_hdwrsvr);
      _exit(e);
    }
  }
  stdoutOnto(fd);
  std::string line = dateStamp() + " " + timeStamp() + " no error with freopen () \n";
  fputs(line.c_str(), stdout);
  if (on_log) {
    if (chmod_errno != 0) {
      fprintf(stdout, "ERROR. chmod(%s) failed, errno: %d - %s\n", path.c_str(), chmod_errno,
              strerror(chmod_errno));
    } else {
      line = dateStamp() + " " + timeStamp() + " no error with chmod()\n";
      fputs(line.c_str(), stdout);
    }
  }
  fflush(stdout);
}

int Mervold::checkDebugLog() {
  const std::string path = debugLogPath();
  if (srvTraceDebug >= 2) debugLine("** inside checkDebugLog - file = " + path);
  struct stat st;
  off_t size = 0;
  errno = 0;
  if (stat(path.c_str(), &st) != 0) {
    int e = errno;
    if (e != ENOENT) {
      debugLine("ERROR. stat(" + path + ") failed, errno: " + std::to_string(e) + " - " +
                strerror(e));
      return -1;
    }
  } else {
    size = st.st_size;
  }
  if (srvTraceDebug >= 2)
    debugLine("\n buf.st_size = " + std::to_string(size) +
              " debugFileByte_limit = " + std::to_string(debugFileByte_limit));
  if (size < debugFileByte_limit) return 0;
  int rc = 0;
  std::lock_guard<std::mutex> lock(g_stdout_mutex);
  fflush(stdout);
  const std::string old = path + ".old";
  const bool renamed = rename(path.c_str(), old.c_str()) == 0;
  if (!renamed) {
    int e = errno;
    fprintf(stdout, "ERROR. rename(%s) to .old failed, errno: %d - %s\n", path.c_str(), e,
            strerror(e));
    rc = -1;
  }
  int chmod_errno = 0;
  int fd = openDebugLog(path, chmod_errno);
  if (fd < 0) {
    int e = errno;
    // The old log stays standard output (under its name again, when it was
    // moved), so no line goes to a closed stream; the next check tries again.
    if (renamed) (void)rename(old.c_str(), path.c_str());
    fprintf(stdout, "ERROR freopen() %s, errno: %d - %s: the old debug log is written on\n",
            path.c_str(), e, strerror(e));
    fflush(stdout);
    return -1;
  }
  stdoutOnto(fd);
  if (chmod_errno != 0) {
    fprintf(stdout, "ERROR. chmod(%s) failed, errno: %d - %s\n", path.c_str(), chmod_errno,
            strerror(chmod_errno));
    rc = -1;
  }
  fflush(stdout);
  return rc;
}

void Mervold::handleSigUsr1(int sig) {
  debugLine("in handler_dump_state_routine: signal=" + std::to_string(sig));
  usr1_count_ = (usr1_count_ + 1) % 3;
  if (usr1_count_ == 1) {
    srvTraceDebug = 1;
    debugLine("handler_dump_state_routine: debug level 1");
  } else if (usr1_count_ == 2) {
    srvTraceDebug = 2;
    debugLine("handler_dump_state_routine: debug level 2");
    setenv("DRAVIK_SET_TRACE_DEBUG", "1", 1);
    TraceMgr::instance()->setTraceDebug(true);
  } else {
    srvTraceDebug = 0;
    debugLine("handler_dump_state_routine: debug OFF");
    unsetenv("DRAVIK_SET_TRACE_DEBUG");
    TraceMgr::instance()->setTraceDebug(false);
  }
}

void Mervold::printMesg(const trace_rec_t& rec) {
  if (srvTraceDebug < 2) return;
  // The records' texts come from clients and other consoles: their control
  // characters are blanked, so that none ends a line of the dump.
  auto shown = [](const auto& field) { return quorl::blankControls(tracerec::textOf(field)); };
  char buf[4096];
  tracerec::ErrlogView e = tracerec::errlogView(rec);
  const std::string p = "Mervold::DaemonMain-insert - ";
  snprintf(buf, sizeof buf,
           "\n%slogType         = %x\n%serrorId         = %x\n%slogOption       = %x\n"
           "%srefcodeExt      = %llx\n%seventName       = %.12s\n%sprimaryDataLen  = %x\n"
           "%shasSecondary    = %x\n%slocation_code   = %s\n%sSRC             = %llx\n"
           "%swhichLog        = %x",
           p.c_str(), e.logType, p.c_str(), e.errorId, p.c_str(), e.logOption, p.c_str(),
           static_cast<unsigned long long>(e.refcodeExt), p.c_str(), shown(e.eventName).c_str(),
           p.c_str(), e.primaryDataLen, p.c_str(), e.hasSecondaryDataBlk ? 1 : 0, p.c_str(),
           shown(e.location_code).c_str(), p.c_str(), static_cast<unsigned long long>(e.SRC),
           p.c_str(), static_cast<unsigned>(e.whichLog));
  debugLine(buf);
  tracerec::TraceView t = tracerec::traceView(rec);
  snprintf(buf, sizeof buf,
           "detail_level     = %x\ntrace_type       = %x\nentity_id        = %s\n"
           "location_id      = %x\nport_number      = %x\nappl_name        = %s\n"
           "file_name        = %s\nfile_version     = %s\nline_number      = %x\n"
           "hostname         = %s\nTOD              = %llx\nappl_ts.tv_sec   = %x\n"
           "appl_ts.tv_usec  = %x\nBPA_ts           = %llx\ndata_len         = %x\n"
           "trace_msg        = %s",
           t.detail_level, static_cast<unsigned>(rec.trace_type), shown(t.entity_id).c_str(),
           t.location_id, t.port_number, shown(t.appl_name).c_str(), shown(t.file_name).c_str(),
           shown(t.file_version).c_str(), static_cast<unsigned>(t.line_number),
           shown(t.hostname).c_str(), static_cast<unsigned long long>(t.TOD),
           static_cast<unsigned>(t.appl_ts_sec), static_cast<unsigned>(t.appl_ts_usec),
           static_cast<unsigned long long>(t.BPA_ts), t.data_len, shown(t.trace_msg).c_str());
  debugLine(buf);
}
