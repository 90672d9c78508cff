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

// A line of a step split out of the function `func` (its bare name, a string
// literal): the entry names `func`, as the trace has always shown it, not the
// step's own name.
#define SMD_TRACE_AS(func, appl, ...)                                     \
  do {                                                                    \
    static const NmTrace::Site smd_as_site_((func), __FILE__);            \
    nm_trace.trace(smd_as_site_, (appl), __LINE__, VERSION, __VA_ARGS__); \
  } while (0)

// A line of the SET exchange that several commands share, written under the
// name of the command `func` it runs for: a name known only at run time, so
// trimmed at each entry.
#define SMD_TRACE_FOR(func, appl, ...) \
  nm_trace.trace((appl), (func), __FILE__, __LINE__, VERSION, __VA_ARGS__)

// The trap decoder's lines and dumps (TsTrap::trace and TsTrap::dump), which
// go to the daemon's tracer only when one is set. They name the function as
// __func__ does, as they always have (a lambda's line says "operator").
#define SMD_TRAP_TRACE(...)                                        \
  do {                                                             \
    static const NmTrace::Site smd_trap_site_(__func__, __FILE__); \
    trace(smd_trap_site_, __LINE__, __VA_ARGS__);                  \
  } while (0)
#define SMD_TRAP_DUMP(label, bytes, text)                               \
  do {                                                                  \
    static const NmTrace::Site smd_trap_dump_site_(__func__, __FILE__); \
    dump(smd_trap_dump_site_, __LINE__, (label), (bytes), (text));      \
  } while (0)

#endif
