// NmMsgTraceMacros: how the message's own operations write their trace
// entries, with the calling operation's full signature, source file and line.
// Internal to the NmMsg sources.
#ifndef QUORL_NM_MSG_TRACE_MACROS_H
#define QUORL_NM_MSG_TRACE_MACROS_H

// The module version every entry of the message carries.
#define NMMSG_VERSION "1.8"

#define NMMSG_TRACE(...) traceText(__PRETTY_FUNCTION__, __FILE__, __LINE__, __VA_ARGS__)
#define NMMSG_DUMP(eye, addr, len, ...) \
  traceDump(__PRETTY_FUNCTION__, __FILE__, __LINE__, eye, addr, len, __VA_ARGS__)

#endif
