// QuorltopodTrace: the trace line macros of the topology daemon's sources.
// Every line carries the application name of the thread that writes it
// (in_nm_appl_name, out_nm_appl_name, sent_nm_appl_name,
// pending_nm_appl_name or the daemon's own appl_name), the function, the
// source file and line and the module version (Quorltopod::VERSION), through
// the daemon's trace writer `nm_trace`. Each use names its place in the
// source once (a static site, see NMTRACE_AT).
#ifndef QUORL_QUORLTOPOD_TRACE_H
#define QUORL_QUORLTOPOD_TRACE_H

#include "NmTrace.h"

#define TOPO_TRACE(appl, ...) NMTRACE_AT(nm_trace, (appl), VERSION, __VA_ARGS__)

// A line of a step split out of the function `func` (its bare name, a string
// literal): the entry names `func`, as the trace has always shown it, not the
// step's own name.
#define TOPO_TRACE_AS(func, appl, ...)                                     \
  do {                                                                     \
    static const NmTrace::Site topo_as_site_((func), __FILE__);            \
    nm_trace.trace(topo_as_site_, (appl), __LINE__, VERSION, __VA_ARGS__); \
  } while (0)

// An entry of the printf-style message after `len`, then `len` bytes at
// `addr` dumped under the eye catcher `eye`, both from the same place.
#define TOPO_DUMP(appl, eye, addr, len, ...)                                              \
  do {                                                                                    \
    static const NmTrace::Site topo_dump_site_(__PRETTY_FUNCTION__, __FILE__);            \
    nm_trace.trace(topo_dump_site_, (appl), __LINE__, VERSION, __VA_ARGS__);              \
    nm_trace.dumpBytes(topo_dump_site_, (appl), __LINE__, VERSION, (eye), (addr), (len)); \
  } while (0)

#endif
