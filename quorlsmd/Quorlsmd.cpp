// Quorlsmd: construction and destruction of the switch daemon object and its
// class constants. See Quorlsmd.h.
#include "Quorlsmd.h"

#include <signal.h>
#include <unistd.h>

#include "Settings.h"

// Set once the daemon's trace writer exists; read by the SIGTERM handler.
extern NmTrace* quorlsmd_nm_tr_ptr;

// SIGTERM (installed by the daemon base's init): note the signal in the trace
// file and end the process at once with code 0. Only async-signal-safe work:
// one write(2) of a fixed text through the trace writer, then _exit.
void handler_sigTerm(int /*sig*/, siginfo_t* /*info*/, void* /*context*/) {
  NmTrace* tr = quorlsmd_nm_tr_ptr;
  if (tr != nullptr) tr->writeFromSignal("handler_sigTerm: got SIGTERM.");
  _exit(0);
}

const std::string Quorlsmd::NM_SM_TRACE_FILE = "/var/qwt/quorl/NmTrace.Smd";
const std::string Quorlsmd::NM_SM_ELA_FRU_TRANS_FILE = quorl::settings::SW_FRUS_TRANS_FILE;
const std::string Quorlsmd::SWEVENTS_CONFIG = quorl::settings::SW_EVENTS_FILE;

Quorlsmd::Quorlsmd() : NmDaemon("QUORLSMD", NM_SM_TRACE_FILE) {
  nm_trace.trace(appl_name, __PRETTY_FUNCTION__, __FILE__, __LINE__, VERSION, "start.");
}

Quorlsmd::~Quorlsmd() {
  nm_trace.trace(appl_name, __PRETTY_FUNCTION__, __FILE__, __LINE__, VERSION, "end.");
}
