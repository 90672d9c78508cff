// Quorlsmd: construction and destruction of the switch daemon object, its
// class constants, the SIGTERM handler, init (signals, the six workers, the
// two configuration files) and the event-log helper. See Quorlsmd.h.
#include "Quorlsmd.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>

#include "Clock.h"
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

// SIGTERM (installed by the daemon base's init): note the signal in the trace
// file and end the process at once with code 0. Only async-signal-safe work:
// one write(2) of a fixed text through the trace writer, then _exit.
void handler_sigTerm(int /*sig*/, siginfo_t* /*info*/, void* /*context*/) {
  NmTrace* tr = quorlsmd_nm_tr_ptr;
  if (tr != nullptr) tr->writeFromSignal("handler_sigTerm: got SIGTERM.");
  _exit(0);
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
  NmDaemon::end(0, 0);
  int fd = quorld_fd.exchange(-1);
  if (fd != -1) {
    close(fd);
    SMD_TRACE(appl_name, "socket to quorld closed.");
  }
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
  start.daemon->workerEnded(start.name);
  return nullptr;
}
}  // namespace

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

  const struct {
    void* (*entry)(void*);
    const char* name;
    const char* ok_text;
    const char* fail_text;
  } workers[] = {
      {c_process_in_nm_queue_thr, "in_nm_queue_thr", "in_nm_queue_thr=%lu created.",
       "Could not create thread handling incoming nm requests. rc=%d."},
      {c_process_out_nm_queue_thr, "out_nm_queue_thr", "out_nm_queue_thr=%lu created.",
       "Could not create thread handling outgoing messages for NM. rc=%d."},
      {c_process_in_sw_queue_thr, "in_sw_queue_thr", "in_sw_queue_thr=%lu created.",
       "Could not create thread handling incoming sw requests. rc=%d."},
      {c_process_explore_req_thr, "process_explore_req_thr", "process_explore_req_thr=%lu created.",
       "Could not create thread handling incoming EXPLORE requests. rc=%d."},
      {c_watch_dog_thr, "watch_dog_thr", "watch_dog_thr=%lu created.",
       "Could not create thread handling switch watch-dog. rc=%d."},
      {c_listen_for_traps_thr, "listenForTrapsThr", "listenForTrapsThr=%lu created.",
       "Could not create thread handling listen for traps. rc=%d."},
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
    addThread(static_cast<unsigned long>(thr));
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
