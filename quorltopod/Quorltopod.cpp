// Quorltopod: the class constants, construction and destruction of the
// topology daemon object, and the SIGTERM handler. See Quorltopod.h.
#include "Quorltopod.h"

#include <signal.h>
#include <unistd.h>

#include "NmMsg.h"
#include "QuorldRc.h"
#include "QuorltopodTrace.h"
#include "Settings.h"

const eNmMsgPlugInType NmMsg::NM_MSG_SEQ_PLUGIN_TYPE = QUORL_TOPO;

const std::string Quorltopod::TABLE_CLUSTER = "ClusterNetwork";
const std::string Quorltopod::TABLE_CHASSIS = "Chassis";
const std::string Quorltopod::TABLE_NODE = "Nodes";
const std::string Quorltopod::TABLE_LPAR = "LPAR";
const std::string Quorltopod::TABLE_PORT = "Ports";
const std::string Quorltopod::TOPO_DB_FILE = quorl::settings::TOPO_DB_FILE;
const std::string Quorltopod::TOPO_DB_TMP_FILE = quorl::settings::TOPO_DB_TMP_FILE;
const std::string Quorltopod::TOPO_EVENTS_CONFIG = quorl::settings::TOPO_EVENTS_FILE;
const std::string Quorltopod::NM_TOPO_TRACE_FILE = "/var/qwt/quorl/NmTrace.Topod";

NmTrace* quorltopod_nm_tr_ptr = nullptr;

// SIGTERM (installed by the daemon base's init): note the signal in the trace
// file and end the process at once with code 0. Only async-signal-safe work:
// one write(2) of a fixed text through the trace writer, then _exit.
void handler_sigTerm(int /*sig*/, siginfo_t* /*info*/, void* /*context*/) {
  NmTrace* tr = quorltopod_nm_tr_ptr;
  if (tr != nullptr) tr->writeFromSignal("handler_sigTerm: got SIGTERM. _exit(0).");
  _exit(0);
}

Quorltopod::Quorltopod() : NmDaemon("QUORLTOPOD", NM_TOPO_TRACE_FILE) {
  in_nm_queue.clearQueue(trace, appl_name);
  out_nm_queue.clearQueue(trace, appl_name);
  sent_nm_queue.clearQueue(trace, appl_name);
  pending_nm_queue.clearQueue(trace, appl_name);
  if (pthread_mutex_init(&ddb_mutex, nullptr) != 0) throw -1;
  if (pthread_mutex_init(&devs_map_mutex, nullptr) != 0) {
    pthread_mutex_destroy(&ddb_mutex);
    throw -1;
  }
}

// The program ends with _exit right after end() and closeDown(), so the
// workers (detached, maybe still inside a queue operation) never meet a
// destroyed member; this destructor runs for objects that started no worker
// (tests, a failed start-up before the threads).
Quorltopod::~Quorltopod() {
  int fd = quorld_fd.exchange(-1);
  if (fd != -1) {
    TOPO_TRACE(appl_name, "closed socket %d to quorld.", fd);
    close(fd);
  }
  pthread_mutex_destroy(&devs_map_mutex);
  pthread_mutex_destroy(&ddb_mutex);
}

void Quorltopod::setProcessSignals() {
  // Ignored, SIGCHLD would have the kernel reap the snapshot script by
  // itself, and run_tslog's waitpid would fail with ECHILD: every snapshot
  // would count as failed. Set, not left, so that an ignored disposition
  // inherited from the parent does not stay.
  signal(SIGCHLD, SIG_DFL);
  signal(SIGPIPE, SIG_IGN);
}

void* c_process_in_nm_queue_thr(void* obj) {
  return static_cast<Quorltopod*>(obj)->processInNmThr(obj);
}
void* c_process_out_nm_queue_thr(void* obj) {
  return static_cast<Quorltopod*>(obj)->processOutNmThr(obj);
}
void* c_process_sent_nm_queue_thr(void* obj) {
  return static_cast<Quorltopod*>(obj)->processSentNmThr(obj);
}
void* c_process_pending_nm_queue_thr(void* obj) {
  return static_cast<Quorltopod*>(obj)->processPendingNmThr(obj);
}

int Quorltopod::init() {
  // Before the handler is installed, so a SIGTERM at any later moment is
  // traced.
  quorltopod_nm_tr_ptr = &nm_trace;
  int rc = NmDaemon::init();
  if (rc != 0) return rc;
  setProcessSignals();
  TOPO_TRACE(appl_name, "after NmDaemon::init().");

  in_nm_queue.nameQueue("in_nm_queue");
  out_nm_queue.nameQueue("out_nm_queue");
  sent_nm_queue.nameQueue("sent_nm_queue");
  pending_nm_queue.nameQueue("pending_nm_queue");
  // Signalling before any worker runs: the flag is read by the workers.
  in_nm_queue.signalQueue();
  out_nm_queue.signalQueue();
  pending_nm_queue.signalQueue();
  sent_nm_queue.signalQueue();

  pthread_t tid;
  rc = pthread_create(&tid, nullptr, c_process_in_nm_queue_thr, this);
  if (rc != 0) {
    TOPO_TRACE(appl_name, "Could not create thread handling incoming nm requests. rc=%d.", rc);
    return NM_FAIL_THREAD_CREATE;
  }
  addThread(static_cast<unsigned long>(tid));
  rc = pthread_create(&tid, nullptr, c_process_out_nm_queue_thr, this);
  if (rc != 0) {
    TOPO_TRACE(appl_name, "Could not create thread handling outgoing messages for NM. rc=%d.", rc);
    return NM_FAIL_THREAD_CREATE;
  }
  TOPO_TRACE(appl_name, "out_nm_queue_thr created.");
  addThread(static_cast<unsigned long>(tid));
  rc = pthread_create(&tid, nullptr, c_process_sent_nm_queue_thr, this);
  if (rc != 0) {
    TOPO_TRACE(appl_name, "Could not create thread handling sent messages to NM. rc=%d.", rc);
    return NM_FAIL_THREAD_CREATE;
  }
  TOPO_TRACE(appl_name, "sent_nm_queue_thr created.");
  addThread(static_cast<unsigned long>(tid));
  rc = pthread_create(&tid, nullptr, c_process_pending_nm_queue_thr, this);
  if (rc != 0) {
    TOPO_TRACE(appl_name,
               "Could not create thread handling incoming pending messages from NM. rc=%d.", rc);
    return NM_FAIL_THREAD_CREATE;
  }
  TOPO_TRACE(appl_name, "pending_nm_queue_thr created.");
  addThread(static_cast<unsigned long>(tid));
  TOPO_TRACE(appl_name, "All threads created.");
  return 0;
}

void Quorltopod::closeDown() {
  TOPO_TRACE(appl_name, "end.");
  int fd = quorld_fd.exchange(-1);
  if (fd != -1) {
    TOPO_TRACE(appl_name, "closed socket %d to quorld.", fd);
    close(fd);
  }
  int rc = NmDaemon::end(0, 0);
  TOPO_TRACE(appl_name, "all threads closed rc=%d.", rc);
}

int Quorltopod::end(int signal, int ret) {
  int rc = NmDaemon::end(signal, ret);
  TOPO_TRACE(appl_name, "threads closed rc=%d.", rc);
  return rc;
}
