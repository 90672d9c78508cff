// QuorlStubTrace: the trace line macros of the stub client's sources. Every
// line carries the application name the run was given (APPL_NAME, or the
// `appl_nm` an exchange is handed), the function, the source file and line
// and the stub's module version, through the trace writer `nm_trace` in
// scope. Each use names its place in the source once (a static site, see
// NMTRACE_AT).
#ifndef QUORL_QUORL_STUB_TRACE_H
#define QUORL_QUORL_STUB_TRACE_H

#include "NmTrace.h"
#include "QuorlStub.h"

#define STUB_TRACE(appl, ...) NMTRACE_AT(nm_trace, (appl), QuorlStub::VERSION, __VA_ARGS__)

// `len` bytes at `addr` under the eye catcher `eye`, from the same place.
#define STUB_DUMP(appl, eye, addr, len)                                                      \
  do {                                                                                       \
    static const NmTrace::Site stub_dump_site_(__PRETTY_FUNCTION__, __FILE__);               \
    nm_trace.dumpBytes(stub_dump_site_, (appl), __LINE__, QuorlStub::VERSION, (eye), (addr), \
                       (len));                                                               \
  } while (0)

#endif
