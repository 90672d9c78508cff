// Mervold: the daemon object, start-up, signals, threads and exit paths.
#include "Mervold.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "DaemonUsage.h"
#include "MervoldTimes.h"
#include "Settings.h"
#include "TraceMgr.h"
#include "tracevexa.h"

std::atomic<int> srvTraceDebug{0};
RecordQueue eventq;
RecordQueue remote_send_eventq;
RecordQueue remote_receiver_eventq;
std::mutex mutex;

Mervold* Mervold::my_mervold = nullptr;

namespace {

// The self-pipe: signal handlers write the signal number, nothing more.
std::atomic<int> g_sig_write_fd{-1};
int g_sig_read_fd = -1;

void handler_sigTerm(int sig) {
  Mervold::signalArrived(sig);
}
void handler_dump_state_routine(int sig) {
  Mervold::signalArrived(sig);
}

std::string errText(int e) {
  return std::to_string(e) + " - " + strerror(e);
}

}  // namespace

void Mervold::signalArrived(int sig) {
  int saved = errno;
  int fd = g_sig_write_fd.load();
  if (fd >= 0) {
    unsigned char b = static_cast<unsigned char>(sig);
    ssize_t n = write(fd, &b, 1);
    (void)n;
  }
  errno = saved;
}

bool Mervold::openSignalPipe() {
  int p[2];
  if (pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  g_sig_read_fd = p[0];
  g_sig_write_fd.store(p[1]);
  return true;
}

int Mervold::sigReadFd() {
  return g_sig_read_fd;
}

Mervold* Mervold::instance() {
  if (my_mervold == nullptr) my_mervold = new Mervold();
  return my_mervold;
}

Mervold::Mervold() : mervoldfilename(quorl::settings::path(quorl::settings::EVENT_LOG_FILE)) {
  debugFileByte_limit = debugFileLimitOf(getenv("MERVOLD_SET_DEBUG_FZ"));
  clients_.resize(MAX_CLIENTS);
}

size_t Mervold::clientLimitFor(unsigned long long limit) {
  if (limit <= static_cast<unsigned long long>(RESERVED_DESCRIPTORS)) return 1;
  return static_cast<size_t>(
      std::min<unsigned long long>(MAX_CLIENTS, limit - RESERVED_DESCRIPTORS));
}

size_t Mervold::heldDescriptors(unsigned long long limit) {
  auto held = [&](int fd) {
    return fd > 2 && static_cast<unsigned long long>(fd) < limit &&
           fd != quorl::instanceLockDescriptor() && fd != g_sig_read_fd &&
           fd != g_sig_write_fd.load();
  };
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    const int own = dirfd(d);
    while (struct dirent* e = readdir(d)) {
      if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
      const int fd = atoi(e->d_name);
      if (fd != own && held(fd)) ++n;
    }
    closedir(d);
    return n;
  }
  // Without /proc: every number is asked, up to a bound.
  const int top = static_cast<int>(std::min<unsigned long long>(limit, 65536));
  for (int fd = 3; fd < top; ++fd)
    if (held(fd) && fcntl(fd, F_GETFD) != -1) ++n;
  return n;
}

int Mervold::debugFileLimitOf(const char* value) {
  const int fallback = 6000000;
  // As for the trace file's byte limit: a size of 0 or less would rotate the
  // debug log at every check.
  if (value == nullptr || value[0] == '\0' || strspn(value, "0123456789") != strlen(value))
    return fallback;
  errno = 0;
  long v = strtol(value, nullptr, 10);
  if (errno != 0 || v <= 0 || v > INT_MAX) return fallback;
  return static_cast<int>(v);
}

int Mervold::getFilteredLevel() {
  std::lock_guard<std::mutex> lock(mutex);
  return filtered_level;
}
void Mervold::setFilteredLevel(int v) {
  std::lock_guard<std::mutex> lock(mutex);
  filtered_level = v;
}
std::string Mervold::getFilteredAppl() {
  std::lock_guard<std::mutex> lock(mutex);
  return filtered_appl;
}
void Mervold::setFilteredAppl(const std::string& v) {
  std::lock_guard<std::mutex> lock(mutex);
  filtered_appl = v;
}
std::string Mervold::getTraceFileName() {
  std::lock_guard<std::mutex> lock(name_mutex_);
  if (srvTraceDebug >= 2) debugLine("inside getTraceFileName - mervoldfilename " + mervoldfilename);
  return mervoldfilename;
}
void Mervold::setTraceFileName(const std::string& v) {
  std::lock_guard<std::mutex> lock(name_mutex_);
  mervoldfilename = v;
  ++name_generation_;
}

int Mervold::DaemonInit() {
  struct sigaction ign = {};
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  ign.sa_flags = SA_NODEFER;
  sigaction(SIGHUP, &ign, nullptr);

  struct sigaction term = {};
  term.sa_handler = handler_sigTerm;
  sigemptyset(&term.sa_mask);
  term.sa_flags = SA_NODEFER;
  struct sigaction usr1 = term;
  usr1.sa_handler = handler_dump_state_routine;
  // SIGBUS and SIGSEGV keep their default action: a fault must end the
  // process where it happened.
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  const struct {
    int sig;
    const struct sigaction* act;
  } table[] = {{SIGTTOU, &ign}, {SIGTTIN, &ign},  {SIGTSTP, &ign}, {SIGTERM, &term},
               {SIGBUS, &dfl},  {SIGUSR1, &usr1}, {SIGSEGV, &dfl}};
  for (const auto& t : table) {
    if (sigaction(t.sig, t.act, nullptr) != 0) {
      int e = errno;
      debugLine("ERROR. main(): (child) failed to set up signal handlers, errno " + errText(e));
      trace_exit(e);
    }
  }
  // A subsystem of the resource controller leads a session of its own.
  if (RUN_VEXA) (void)setsid();
  for (int fd = 3; fd <= 15; ++fd) {
    // The single-instance lock taken at start stays held for the daemon's life.
    if (fd == quorl::instanceLockDescriptor()) continue;
    if (close(fd) != 0 && errno != EBADF) {
      int e = errno;
      debugLine("ERROR. close of descriptor " + std::to_string(fd) + " failed: errno " +
                errText(e));
      trace_exit(e);
    }
  }
  close(0);
  if (chdir("/") != 0) {
    int e = errno;
    debugLine("ERROR. chdir() to / failed: errno " + errText(e));
    trace_exit(e);
  }
  // Files are created with explicit modes; nothing is created world-writable.
  umask(022);
  // The self-pipe comes after the descriptors above were closed and before
  // the listening socket, so neither closing reaches it.
  if (!openSignalPipe()) {
    int e = errno;
    debugLine("ERROR. signal pipe failed, errno " + errText(e));
    trace_exit(e);
  }
  return 0;
}

void Mervold::pause(double seconds) {
  int64_t ms = quorl::settings::scaledMillis(seconds);
  while (ms > 0) {
    int step = ms > 1000 ? 1000 : static_cast<int>(ms);
    struct pollfd pfd = {g_sig_read_fd, POLLIN, 0};
    int rc = poll(&pfd, 1, step);
    if (rc > 0) serveSignals();
    ms -= step;
  }
}

void Mervold::serveSignals() {
  unsigned char sigs[64];
  ssize_t n;
  while ((n = read(g_sig_read_fd, sigs, sizeof sigs)) > 0) {
    for (ssize_t i = 0; i < n; ++i) {
      if (sigs[i] == SIGTERM) handleSigTerm(SIGTERM);
      if (sigs[i] == SIGUSR1) handleSigUsr1(SIGUSR1);
      if (sigs[i] >= VEXA_CANCEL_MARK)
        handleVexaCancel(sigs[i] - VEXA_CANCEL_MARK);
      else if (sigs[i] >= VEXA_STOP_MARK)
        handleVexaStop(sigs[i] - VEXA_STOP_MARK);
    }
  }
  // Another thread's exit, handed to the loop.
  if (exit_requested_.load()) trace_exit(exit_code_.load());
}

void Mervold::handleVexaStop(int sig) {
  ++sc.stops;
  debugLine("stopvexa issued");
  handleSigUsr1(sig);
}

void Mervold::handleVexaCancel(int sig) {
  if (sig == SIGQUIT) {
    ++sc.stops;
    debugLine("stopvexa normal issued. signal: " + std::to_string(sig));
    handleSigTerm(-2);
  }
  ++sc.cancels;
  debugLine("stopvexa cancel issued. signal: " + std::to_string(sig));
  handleSigTerm(-3);
}

void Mervold::drainWorkers() {
  // The input loop serves this signal and reads nothing more. The writer
  // writes what it was given; the relay receiver makes the error-log
  // entries it was given, which the other console's hardware server has
  // already answered as delivered, and writes the chunks. Both within one
  // bound, then they end.
  eventq.stop();
  remote_receiver_eventq.stop();
  const auto deadline =
      std::chrono::steady_clock::now() +
      std::chrono::milliseconds(quorl::settings::scaledMillis(mervold_times::SIGTERM_DRAIN_WAIT));
  if (thr_[0].joinable()) {
    if (writer_end_.waitUntil(deadline))
      thr_[0].join();
    else
      debugLine("handler_sigTerm: " + std::to_string(eventq.size()) +
                " records taken but not written in time");
  }
  if (thr_[2].joinable()) {
    if (receiver_end_.waitUntil(deadline)) {
      thr_[2].join();
      return;
    }
    debugLine("handler_sigTerm: " + std::to_string(remote_receiver_eventq.size()) +
              " relayed records taken but not handled in time");
  }
  // A relayed file in mid-transfer is never finished now: its part goes,
  // unless the receiver is still at a record, which the end does not wait
  // for; the next start removes that part.
  if (!dropRelayPartAtEnd(false))
    debugLine(
        "handler_sigTerm: the relay receiver is still at a record; its part of a relayed "
        "file is left for the next start");
}

void Mervold::handleSigTerm(int sig) {
  stampedLine(" handler_sigTerm: exitcode: " + std::to_string(sig));
  drainWorkers();
  debugLine("handler_sigTerm: flushing logs");
  TraceMgr::instance()->flushTrace();
  fflush(stdout);
  debugLine("handler_sigTerm: closing sockets to: 50");
  fflush(stdout);
  // The trace file is flushed and its lines are on disk; closing the
  // sockets ends every client and the hardware-server connection.
  for (int fd = (listenfd >= 0 ? listenfd : 2) + 1; fd < 50; ++fd) {
    if (fd == fileno(stdout)) continue;
    close(fd);
  }
  if (listenfd >= 0) close(listenfd);
  raise(SIGINT);
  debugLine("handler_sigTerm: deleting TraceMgr");
  debugLine("handler_sigTerm: deleting Mervold");
  fflush(stdout);
  // The workers may still hold the manager; the process ends without
  // destroying what they use.
  _exit(sig);
}

int Mervold::startAllThreads() {
  debugLine("Mervold::startAllThreads() - creating all threads");
  try {
    thr_[0] = std::thread(&Mervold::trace_writer_thr, this);
  } catch (const std::system_error& e) {
    debugLine(std::string("create thread handling trace calls: ") + e.what());
    trace_exit(-6);
  }
  debugLine("Mervold::startAllThreads - create trace writer thr");
  for (;;) {
    try {
      thr_[5] = std::thread(&Mervold::config_check_thr, this);
      debugLine("Mervold::startAllThreads : created config check thread ");
      break;
    } catch (const std::system_error& e) {
      debugLine("Mervold::startAllThreads : created config check thread ");
      if (e.code().value() != EAGAIN) break;
    }
  }
  try {
    thr_[1] = std::thread(&Mervold::remote_send_handler_thr, this);
    debugLine("Mervold::startAllThreads - create relay sender thread ");
  } catch (const std::system_error& e) {
    debugLine(std::string("create relay sender thread: ") + e.what());
    return -6;
  }
  try {
    thr_[3] = std::thread(&Mervold::mb_config_check_thr, this);
    debugLine("Mervold::startAllThreads - create master/backup watcher thread ");
  } catch (const std::system_error& e) {
    debugLine(std::string("create master/backup watcher thread: ") + e.what());
    return -6;
  }
  try {
    thr_[2] = std::thread(&Mervold::remote_receiver_thr, this);
    debugLine("Mervold::startAllThreads - create remote receiver thread ");
  } catch (const std::system_error& e) {
    debugLine(std::string("create thread handling remote request calls: ") + e.what());
    return -6;
  }
  return 0;
}

void Mervold::stopAllThreads() {
  stopping_.store(true);
  debugLine("stopAllThreads: Cancelling c_trace_writer_thr");
  // The writer first writes what is queued, so nothing accepted is lost.
  eventq.stop();
  if (thr_[0].joinable()) thr_[0].join();
  debugLine("stopAllThreads: Cancelling thread 2");
  remote_receiver_eventq.stop();
  if (thr_[2].joinable()) thr_[2].join();
  // The relay sender may wait on a connection the exit abandons; it is left
  // to the process's end rather than joined.
  remote_send_eventq.stop();
  reply_cv_.notify_all();
  if (thr_[1].joinable()) thr_[1].detach();
  debugLine("stopAllThreads: Cancelling c_mb_config_check_thr");
  debugLine("stopAllThreads: Killing c_config_check_thr");
  { std::lock_guard<std::mutex> lock(watch_mutex_); }
  watch_wake_.notify_all();
  if (thr_[5].joinable()) thr_[5].join();
  if (thr_[3].joinable()) thr_[3].join();
  debugLine("stopAllThreads: Finsihed");
}

void Mervold::DaemonExit(int /*signal*/, int ret) {
  trace_exit(ret);
}

void Mervold::trace_exit(int xc) {
  // Once the input loop runs, only the loop ends the process: a SIGTERM
  // drain there joins the writer too, and a writer ended on another thread
  // would lose the records the loop still hands it. Another thread (the
  // relay sender, reconnecting) hands its exit to the loop and waits for the
  // end.
  if (loop_thread_ != std::thread::id() && std::this_thread::get_id() != loop_thread_) {
    static std::atomic<bool> handed{false};
    if (!handed.exchange(true)) {
      exit_code_.store(xc);
      exit_requested_.store(true);
    }
    // A zero byte in the self-pipe serves no signal; it wakes the loop.
    signalArrived(0);
    for (;;) ::pause();
  }
  // The loop, or a thread before the loop runs: the first one ends the
  // process, another waits for that.
  static std::atomic<bool> exiting{false};
  if (exiting.exchange(true)) {
    for (;;) ::pause();
  }
  stampedLine("trace_exit: exitcode: " + std::to_string(xc));
  fflush(stdout);
  stopAllThreads();
  TraceMgr::instance()->flushTrace();
  uint64_t lost = TraceMgr::instance()->lostLines();
  if (lost > 0) debugLine("trace lines lost: " + std::to_string(lost));
  fflush(stdout);
  if (listenfd >= 0) close(listenfd);
  if (sk_to_hdwrsvr >= 0) close(sk_to_hdwrsvr);
  TraceMgr::destroy();
  fflush(stdout);
  _exit(xc);
}

void Mervold::putOnQueue(trace_rec_t* job) {
  if (srvTraceDebug >= 1)
    debugLine("putOnQueue. aJob.remote_cmd: " + std::to_string(job->remote_cmd));
  remote_send_eventq.push(*job);
}

bool Mervold::isConnectionAllowed(int sockfd) {
  struct sockaddr_storage local = {}, peer = {};
  socklen_t ll = sizeof local, pl = sizeof peer;
  int rc = getsockname(sockfd, reinterpret_cast<struct sockaddr*>(&local), &ll);
  if (rc != 0) {
    int e = errno;
    debugLine("ERROR. getsockname() returned rc = " + std::to_string(rc) +
              " , errno = " + std::to_string(e) + " " + strerror(e));
    return false;
  }
  rc = getpeername(sockfd, reinterpret_cast<struct sockaddr*>(&peer), &pl);
  if (rc != 0) {
    debugLine("ERROR. getpeername() returned rc = " + std::to_string(rc) +
              " , errno = " + std::to_string(errno));
    return false;
  }
  if (local.ss_family != AF_INET || peer.ss_family != AF_INET) return false;
  return reinterpret_cast<struct sockaddr_in*>(&local)->sin_addr.s_addr ==
         reinterpret_cast<struct sockaddr_in*>(&peer)->sin_addr.s_addr;
}
