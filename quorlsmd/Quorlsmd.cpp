// Quorlsmd: construction and destruction of the switch daemon object, its
// class constants, the SIGTERM handler, init (signals, the six workers, the
// two configuration files), the shut-down of the link and the bounded stop
// of the watchdog and the trap listener at the end, and the event-log
// helper. See Quorlsmd.h.
#include "Quorlsmd.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <utility>

#include "Clock.h"
#include "DaemonUsage.h"
#include "EventLogLine.h"
#include "QuorldRc.h"
#include "QuorlsmdTimes.h"
#include "QuorlsmdTrace.h"
#include "Settings.h"
#include "SnmpText.h"
#include "SwQueue.h"

const eNmMsgPlugInType NmMsg::NM_MSG_SEQ_PLUGIN_TYPE = QUORL_SMD;

const std::string Quorlsmd::NM_SM_TRACE_FILE = "/var/qwt/quorl/NmTrace.Smd";
const std::string Quorlsmd::NM_SM_ELA_FRU_TRANS_FILE = quorl::settings::SW_FRUS_TRANS_FILE;
const std::string Quorlsmd::SWEVENTS_CONFIG = quorl::settings::SW_EVENTS_FILE;

std::atomic<int> quorlsmd_term_fd{-1};

// SIGTERM (installed by the daemon base's init): note the signal in the trace
// file; while the main loop serves, tell it through the pipe so that the
// daemon ends through its link's shut-down and end() (its watchers stopped,
// joined within a short bound) with code 0, else end the process at once
// with code 0. Only async-signal-safe work:
// write(2) of a fixed text through the trace writer and of one byte, _exit.
void handler_sigTerm(int /*sig*/, siginfo_t* /*info*/, void* /*context*/) {
  int saved_errno = errno;
  NmTrace* tr = quorlsmd_nm_tr_ptr;
  if (tr != nullptr) tr->writeFromSignal("handler_sigTerm: got SIGTERM.");
  int fd = quorlsmd_term_fd.load();
  if (fd < 0) _exit(0);
  char b = 1;
  ssize_t n = write(fd, &b, 1);
  (void)n;
  errno = saved_errno;
}

Quorlsmd::Quorlsmd() : NmDaemon("QUORLSMD", NM_SM_TRACE_FILE) {
  SMD_TRACE(appl_name, "start.");
  event_log.setTraceFileName(quorl::settings::path(quorl::settings::EVENT_LOG_FILE).c_str());
  pthread_mutex_lock(&sw_ip_map_mutex);
  sw_ip_map.clear();
  pthread_mutex_unlock(&sw_ip_map_mutex);
  ela_sw_events.clear();
  in_nm_queue.clearQueue(nm_trace, appl_name);
  out_nm_queue.clearQueue(nm_trace, appl_name);
  in_sw_queue.clearQueue(nm_trace, appl_name);
  explore_req_queue.clearQueue(nm_trace, appl_name);
}

// The program ends with _exit right after closeDown(), so the workers
// (detached, maybe still inside a queue operation) never meet a destroyed
// member; this destructor runs for objects that started no worker (tests,
// a failed start-up before the threads).
Quorlsmd::~Quorlsmd() {
  closeDown();
}

void Quorlsmd::closeDown() {
  SMD_TRACE(appl_name, "end.");
  stopWatchers();
  NmDaemon::end(0, 0);
  // SIGTERM from here on ends the process at once.
  quorlsmd_term_fd = -1;
  for (int* fd : {&term_read_fd, &term_write_fd}) {
    if (*fd != -1) close(*fd);
    *fd = -1;
  }
  int fd = quorld_fd.exchange(-1);
  if (fd == -1) std::swap(fd, shut_link_fd);
  if (fd != -1) {
    close(fd);
    SMD_TRACE(appl_name, "socket to quorld closed.");
  }
}

void Quorlsmd::shutLink() {
  int fd = quorld_fd.exchange(-1);
  if (fd == -1) return;
  // The end of the stream tells quorld at once; until then it would keep
  // the role with a daemon that reads nothing. The outgoing thread finds no
  // link from here on and sends nothing more.
  shut_link_fd = fd;
  ::shutdown(fd, SHUT_RDWR);
  SMD_TRACE(appl_name, "socket to quorld shut down.");
  // Nothing of this daemon serves any more: a new one may start (and take
  // the role) while a watcher still finishes its exchange with a switch.
  quorl::releaseInstanceLock();
  SMD_TRACE(appl_name, "instance lock released.");
}

namespace {
// What a worker thread runs: its entry function, and when that returns (the
// worker cannot go on) the end of the process, so that the central daemon
// sees the link drop and marks the switches down instead of routing to a
// daemon that no longer serves them.
struct WorkerStart {
  void* (*entry)(void*);
  Quorlsmd* daemon;
  const char* name;
};

void* runWorker(void* arg) {
  WorkerStart start = *static_cast<WorkerStart*>(arg);
  delete static_cast<WorkerStart*>(arg);
  start.entry(start.daemon);
  // A worker that the daemon's end stopped returns to be joined.
  if (!start.daemon->stopAsked()) start.daemon->workerEnded(start.name);
  start.daemon->noteReturned();
  return nullptr;
}
}  // namespace

bool Quorlsmd::stopAsked() {
  std::lock_guard<std::mutex> g(stop_mutex);
  return stop_asked;
}

bool Quorlsmd::waitOrStop(double seconds) {
  std::unique_lock<std::mutex> g(stop_mutex);
  auto wait = std::chrono::milliseconds(quorl::settings::scaledMillis(seconds));
  return stop_cv.wait_for(g, wait, [this] { return stop_asked; });
}

void Quorlsmd::noteReturned() {
  {
    std::lock_guard<std::mutex> g(stop_mutex);
    for (JoinedWorker& w : joined_workers) {
      if (pthread_equal(w.thr, pthread_self())) w.returned = true;
    }
  }
  stop_cv.notify_all();
}

void Quorlsmd::stopWatchers() {
  std::vector<JoinedWorker> workers;
  {
    std::unique_lock<std::mutex> g(stop_mutex);
    stop_asked = true;
    if (trap_listen_session != nullptr) trap_listen_session->stopListening();
    stop_cv.notify_all();
    // A watcher between two exchanges returns at once. One inside an
    // exchange with a switch that does not answer would hold the end for the
    // exchange's time-outs (up to 40 s): it is not waited for past the
    // bound, on the monotonic clock whatever the time scale.
    const auto bound =
        std::chrono::milliseconds(static_cast<long>(quorlsmd_times::WATCHER_JOIN_BOUND * 1000.0));
    stop_cv.wait_for(g, bound, [this] {
      for (const JoinedWorker& w : joined_workers) {
        if (!w.returned) return false;
      }
      return true;
    });
    workers.swap(joined_workers);
  }
  for (const JoinedWorker& w : workers) {
    const unsigned long id = static_cast<unsigned long>(w.thr);
    if (w.returned) {
      // Past its last use of the daemon: the join waits only for its exit.
      int rc = pthread_join(w.thr, nullptr);
      SMD_TRACE(appl_name, "thread=%lu stopped and joined. rc=%d.", id, rc);
    } else {
      // It still uses the daemon, which the process never destroys; the
      // process's end ends it.
      int rc = pthread_detach(w.thr);
      SMD_TRACE(appl_name,
                "thread=%lu still inside an exchange after %.1f s: not waited for, detached. "
                "rc=%d.",
                id, quorlsmd_times::WATCHER_JOIN_BOUND, rc);
    }
  }
}

int Quorlsmd::end(int signal, int ret) {
  stopWatchers();
  return NmDaemon::end(signal, ret);
}

void Quorlsmd::workerEnded(const char* name) {
  SMD_TRACE(appl_name, "worker %s cannot go on. Exit rc=%d.", name, WORKER_ENDED_EXIT);
  _exit(WORKER_ENDED_EXIT);
}

int Quorlsmd::init() {
  int rc = NmDaemon::init();
  if (rc != 0) return rc;
  quorlsmd_nm_tr_ptr = &nm_trace;
  signal(SIGCHLD, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  SMD_TRACE(appl_name, "after NmDaemon::init()");

  // The SNMP library's one-time set-up is not safe to run from two threads
  // at once: it runs here, with the printing options pinned, before any
  // worker opens a session.
  quorl::snmp::pinPrintOptions();
  init_snmp("quorlsmd");

  // The queues are named and switched to signalling before the workers
  // start: their mode is set once, before any thread shares them.
  in_nm_queue.nameQueue("in_nm_queue");
  out_nm_queue.nameQueue("out_nm_queue");
  explore_req_queue.nameQueue("explore_req_queue");
  in_nm_queue.signalQueue();
  out_nm_queue.signalQueue();
  in_sw_queue.signalQueue();
  explore_req_queue.signalQueue();

  // SIGTERM reaches the main loop through this pipe once it serves; until
  // then (while it connects) the handler ends the process at once.
  int term_pipe[2];
  if (pipe2(term_pipe, O_CLOEXEC | O_NONBLOCK) == 0) {
    term_read_fd = term_pipe[0];
    term_write_fd = term_pipe[1];
  } else {
    SMD_TRACE(appl_name, "no pipe for SIGTERM, errno=%d: SIGTERM ends the process at once.",
              errno);
  }

  // The watchdog and the trap listener are stopped by end() and joined; the
  // four queue workers detach themselves.
  const struct {
    void* (*entry)(void*);
    const char* name;
    const char* ok_text;
    const char* fail_text;
    bool joined;
  } workers[] = {
      {c_process_in_nm_queue_thr, "in_nm_queue_thr", "in_nm_queue_thr=%lu created.",
       "Could not create thread handling incoming nm requests. rc=%d.", false},
      {c_process_out_nm_queue_thr, "out_nm_queue_thr", "out_nm_queue_thr=%lu created.",
       "Could not create thread handling outgoing messages for NM. rc=%d.", false},
      {c_process_in_sw_queue_thr, "in_sw_queue_thr", "in_sw_queue_thr=%lu created.",
       "Could not create thread handling incoming sw requests. rc=%d.", false},
      {c_process_explore_req_thr, "process_explore_req_thr", "process_explore_req_thr=%lu created.",
       "Could not create thread handling incoming EXPLORE requests. rc=%d.", false},
      {c_watch_dog_thr, "watch_dog_thr", "watch_dog_thr=%lu created.",
       "Could not create thread handling switch watch-dog. rc=%d.", true},
      {c_listen_for_traps_thr, "listenForTrapsThr", "listenForTrapsThr=%lu created.",
       "Could not create thread handling listen for traps. rc=%d.", true},
  };
  for (const auto& w : workers) {
    pthread_t thr;
    auto* start = new WorkerStart{w.entry, this, w.name};
    int prc = pthread_create(&thr, nullptr, runWorker, start);
    if (prc != 0) {
      delete start;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
      SMD_TRACE(appl_name, w.fail_text, prc);
#pragma GCC diagnostic pop
      return NM_FAIL_THREAD_CREATE;
    }
    if (w.joined) {
      std::lock_guard<std::mutex> g(stop_mutex);
      joined_workers.push_back({thr, false});
    } else {
      addThread(static_cast<unsigned long>(thr));
    }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    SMD_TRACE(appl_name, w.ok_text, static_cast<unsigned long>(thr));
#pragma GCC diagnostic pop
  }

  SMD_TRACE(appl_name, "All threads created.");

  rc = readFrusTransConfig();
  if (rc != 0) {
    SMD_TRACE(appl_name,
              "Could not read switch FRU translation configuration file. rc=%d. Continue without "
              "translating",
              rc);
  }
  rc = getElaSwEventData();
  if (rc != 0) {
    SMD_TRACE(appl_name,
              "Could not read ELA switch configuration file. rc=%d. Continue without switch event "
              "configuration",
              rc);
  }
  return 0;
}

void Quorlsmd::eventLog(const char* file, int line, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  quorl::vwriteEventLog(event_log, {appl_name, VERSION, hostname}, file, line, fmt, args);
  va_end(args);
}
