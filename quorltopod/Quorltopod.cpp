// Quorltopod: the class constants, construction and destruction of the
// topology daemon object, and the SIGTERM handler. See Quorltopod.h.
#include "Quorltopod.h"

#include <unistd.h>

#include "NmMsg.h"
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

#define D_TRACE(...) \
  nm_trace.trace(appl_name, __PRETTY_FUNCTION__, __FILE__, __LINE__, VERSION, __VA_ARGS__)

// SIGTERM (installed by the daemon base's init): note the signal in the trace
// file and end the process at once with code 0. Only async-signal-safe work:
// one write(2) of a fixed text through the trace writer, then _exit.
void handler_sigTerm(int /*sig*/, siginfo_t* /*info*/, void* /*context*/) {
  NmTrace* tr = quorltopod_nm_tr_ptr;
  if (tr != nullptr) tr->writeFromSignal("handler_sigTerm: got SIGTERM. _exit(0).");
  _exit(0);
}

Quorltopod::Quorltopod() : NmDaemon("QUORLTOPOD", NM_TOPO_TRACE_FILE) {
  if (pthread_mutex_init(&devs_map_mutex, nullptr) != 0) throw -1;
  if (pthread_mutex_init(&ddb_mutex, nullptr) != 0) {
    pthread_mutex_destroy(&devs_map_mutex);
    throw -1;
  }
}

Quorltopod::~Quorltopod() {
  pthread_mutex_destroy(&ddb_mutex);
  pthread_mutex_destroy(&devs_map_mutex);
}
