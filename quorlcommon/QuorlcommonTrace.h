// QuorlcommonTrace: the trace line macros of the shared library's own
// sources, in one place. Each use names its place in the source once (a
// static site, see NMTRACE_AT), so the function and file names are trimmed
// once per call site. Internal to the quorlcommon sources; each macro names
// what its caller's scope must hold.
#ifndef QUORL_QUORLCOMMON_TRACE_H
#define QUORL_QUORLCOMMON_TRACE_H

#include "NmTrace.h"

// The module version every entry of the message carries.
#define NMMSG_VERSION "1.8"

// NmMsg's own operations (members of NmMsg): through its traceText and
// traceDump, with the calling operation's full signature, file and line.
#define NMMSG_TRACE(...)                                                   \
  do {                                                                     \
    static const NmTrace::Site nmmsg_site_(__PRETTY_FUNCTION__, __FILE__); \
    traceText(nmmsg_site_, __LINE__, __VA_ARGS__);                         \
  } while (0)
#define NMMSG_DUMP(eye, addr, len, ...)                                    \
  do {                                                                     \
    static const NmTrace::Site nmmsg_site_(__PRETTY_FUNCTION__, __FILE__); \
    traceDump(nmmsg_site_, __LINE__, eye, addr, len, __VA_ARGS__);         \
  } while (0)

// NmMsg's listen and connect helpers: the writer `nm_trace` and the
// application name `appl_name` they were given.
#define LISTEN_TRACE(...) NMTRACE_AT(nm_trace, appl_name, NMMSG_VERSION, __VA_ARGS__)

// HwsMsg's members: one line through the caller's writer `tr` under `appl`
// (hwsmsg_internal::traceLine, HwsMsgInternal.h).
#define HWS_TRACE(tr, appl, ...)                                                \
  do {                                                                          \
    static const NmTrace::Site hws_site_(__PRETTY_FUNCTION__, __FILE__);        \
    hwsmsg_internal::traceLine((tr), (appl), hws_site_, __LINE__, __VA_ARGS__); \
  } while (0)

// HwsQueue's operations: a line only when the operation was given a writer
// (`NmTrace* tr`, null for the Traceit forms), under `appl`.
#define HWSQUEUE_TRACE(...)                    \
  do {                                         \
    if (tr) HWS_TRACE(*tr, appl, __VA_ARGS__); \
  } while (0)

// NmDaemon's start-up and end: its writer `nm_trace`, name `appl_name` and
// NM_DAEMON_VERSION.
#define NMD_TRACE(...) NMTRACE_AT(nm_trace, appl_name, NM_DAEMON_VERSION, __VA_ARGS__)

// NmDevice's members: through `pnm_trace` when the record has a writer,
// under `appl_name`, with the file's kVersion.
#define DEV_TRACE(...)                                                                  \
  do {                                                                                  \
    if (pnm_trace != nullptr) NMTRACE_AT(*pnm_trace, appl_name, kVersion, __VA_ARGS__); \
  } while (0)

// The trace writer's own entries (inside NmTrace, whose ownLine writes
// them): its own name, the function and the line.
#define NMTRACE_OWN(...) ownLine(__func__, __LINE__, __VA_ARGS__)

// NmQueue's operations: the Sink they trace through (NmQueue's own type),
// whose calling operation's names are trimmed once, by a site of its own.
#define NMQ_SINK(tr, appl)                                                                 \
  Sink {                                                                                   \
    tr, appl, __PRETTY_FUNCTION__, nullptr, [](const char* func) -> const NmTrace::Site* { \
      static const NmTrace::Site site(func, __FILE__);                                     \
      return &site;                                                                        \
    }(__PRETTY_FUNCTION__)                                                                 \
  }

#endif
