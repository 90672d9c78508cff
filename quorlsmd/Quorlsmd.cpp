// Quorlsmd: construction and destruction of the switch daemon object and its
// class constants. See Quorlsmd.h.
#include "Quorlsmd.h"

#include "Settings.h"

const std::string Quorlsmd::NM_SM_TRACE_FILE = "/var/qwt/quorl/NmTrace.Smd";
const std::string Quorlsmd::NM_SM_ELA_FRU_TRANS_FILE = quorl::settings::SW_FRUS_TRANS_FILE;
const std::string Quorlsmd::SWEVENTS_CONFIG = quorl::settings::SW_EVENTS_FILE;

Quorlsmd::Quorlsmd() : nm_trace(NM_SM_TRACE_FILE) {
  nm_trace.trace(appl_name, __PRETTY_FUNCTION__, __FILE__, __LINE__, VERSION, "start.");
}

Quorlsmd::~Quorlsmd() {
  nm_trace.trace(appl_name, __PRETTY_FUNCTION__, __FILE__, __LINE__, VERSION, "end.");
}
