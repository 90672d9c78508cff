// NmMsgTraceMacros: how the message's own operations write their trace
// entries, with the calling operation's full signature, source file and line.
// Internal to the NmMsg sources.
#ifndef QUORL_NM_MSG_TRACE_MACROS_H
#define QUORL_NM_MSG_TRACE_MACROS_H

// The module version every entry of the message carries.
#define NMMSG_VERSION "1.8"

// Each use names its operation once, through a site of its own.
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

#endif
