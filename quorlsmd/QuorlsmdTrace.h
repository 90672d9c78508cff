// QuorlsmdTrace: the one trace line macro of the switch daemon's sources.
// Every line carries the application name of the thread that writes it
// (in_nm_appl_name, explore_appl_name, ... or the daemon's own appl_name),
// the function, the source file and line and the module version (the
// VERSION of the class the line is written from), through the object's
// trace writer `nm_trace`. Each use names its place in the source once (a
// static site, see NMTRACE_AT).
#ifndef QUORL_QUORLSMD_TRACE_H
#define QUORL_QUORLSMD_TRACE_H

#include "NmTrace.h"

#define SMD_TRACE(appl, ...) NMTRACE_AT(nm_trace, (appl), VERSION, __VA_ARGS__)

#endif
