// QuorliodTrace: the trace line macros of the I/O gateway daemon's sources.
// Every line carries the application name the writing thread uses
// (appl_name, quorld_appl_name, the client line's "IoCmd", ...), the
// function, the source file and line and the module version (the VERSION of
// the class the line is written from: Quorliod's or IoCmd's), through the
// trace writer `nm_trace` in scope (the daemon's own, or the one IoCmd's
// operations are given). Each use names its place in the source once (a
// static site, see NMTRACE_AT).
#ifndef QUORL_QUORLIOD_TRACE_H
#define QUORL_QUORLIOD_TRACE_H

#include "NmTrace.h"

#define IOD_TRACE(appl, ...) NMTRACE_AT(nm_trace, (appl), VERSION, __VA_ARGS__)

// `len` bytes at `addr` under the eye catcher `eye`, from the same place.
#define IOD_DUMP(appl, eye, addr, len)                                                   \
  do {                                                                                   \
    static const NmTrace::Site iod_dump_site_(__PRETTY_FUNCTION__, __FILE__);            \
    nm_trace.dumpBytes(iod_dump_site_, (appl), __LINE__, VERSION, (eye), (addr), (len)); \
  } while (0)

#endif
