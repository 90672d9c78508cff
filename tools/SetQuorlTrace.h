// SetQuorlTrace: the trace line macros of set_quorl. Every line carries the
// application name it is given (the program's APPL_NAME), the function, the
// source file and line and the program's module version `VERSION`, through
// the trace writer `nm_trace` in scope. Each use names its place in the
// source once (a static site, see NMTRACE_AT).
#ifndef QUORL_SET_QUORL_TRACE_H
#define QUORL_SET_QUORL_TRACE_H

#include "NmTrace.h"

#define SQ_TRACE(appl, ...) NMTRACE_AT(nm_trace, (appl), VERSION, __VA_ARGS__)

// `len` bytes at `addr` under the eye catcher `eye`, from the same place.
#define SQ_DUMP(appl, eye, addr, len)                                                   \
  do {                                                                                  \
    static const NmTrace::Site sq_dump_site_(__PRETTY_FUNCTION__, __FILE__);            \
    nm_trace.dumpBytes(sq_dump_site_, (appl), __LINE__, VERSION, (eye), (addr), (len)); \
  } while (0)

#endif
