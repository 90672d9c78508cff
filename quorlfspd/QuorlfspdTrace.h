// QuorlfspdTrace: the trace line macros of the service-processor daemon's
// sources. Every line carries the application name of the thread it is
// written for (appl_name on the poll loop and at start-up, nm_appl_name on
// the request thread, hws_appl_name on the hardware-server thread), the
// function, the source file and line and the module version (Quorlfspd's
// VERSION), through the daemon's trace writer `nm_trace`. Each use names its
// place in the source once (a static site, see NMTRACE_AT).
#ifndef QUORL_QUORLFSPD_TRACE_H
#define QUORL_QUORLFSPD_TRACE_H

#include <string>

#include "NmTrace.h"

#define FSPD_TRACE(appl, ...) NMTRACE_AT(nm_trace, (appl), VERSION, __VA_ARGS__)

// A line of a step split out of the function `func` (its bare name, a string
// literal): the entry names `func`, as the trace has always shown it, not the
// step's own name.
#define FSPD_TRACE_AS(func, appl, ...)                                     \
  do {                                                                     \
    static const NmTrace::Site fspd_as_site_((func), __FILE__);            \
    nm_trace.trace(fspd_as_site_, (appl), __LINE__, VERSION, __VA_ARGS__); \
  } while (0)

// The bytes of the string `bytes` under the eye catcher `eye`, after an
// empty entry of their own, from the same place.
#define FSPD_DUMP(appl, eye, bytes)                                                                \
  do {                                                                                             \
    static const NmTrace::Site fspd_dump_site_(__PRETTY_FUNCTION__, __FILE__);                     \
    const std::string& fspd_dump_bytes_ = (bytes);                                                 \
    nm_trace.dumpBytes(fspd_dump_site_, (appl), __LINE__, VERSION, (eye), fspd_dump_bytes_.data(), \
                       static_cast<int>(fspd_dump_bytes_.size()), "");                             \
  } while (0)

// A dump of a step split out of the function `func` (its bare name, a
// string literal), under that function's name like FSPD_TRACE_AS.
#define FSPD_DUMP_AS(func, appl, eye, bytes)                                                    \
  do {                                                                                          \
    static const NmTrace::Site fspd_dump_as_site_((func), __FILE__);                            \
    const std::string& fspd_dump_bytes_ = (bytes);                                              \
    nm_trace.dumpBytes(fspd_dump_as_site_, (appl), __LINE__, VERSION, (eye),                    \
                       fspd_dump_bytes_.data(), static_cast<int>(fspd_dump_bytes_.size()), ""); \
  } while (0)

#endif
