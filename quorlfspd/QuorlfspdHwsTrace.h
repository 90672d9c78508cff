// The trace macros of the code that runs on quorlfspd's hardware-server
// thread (reply dispatch, payload builders, asyncs). Macros, not functions:
// each entry names the function, file and line it is written from.
// For members of Quorlfspd only (they use nm_trace and hws_appl_name).
#ifndef QUORLFSPD_HWS_TRACE_H
#define QUORLFSPD_HWS_TRACE_H

#include <string>

#define W_TRACE(...) \
  nm_trace.trace(hws_appl_name, __PRETTY_FUNCTION__, __FILE__, __LINE__, VERSION, __VA_ARGS__)
#define W_DUMP(eye, bytes_)                                                                  \
  do {                                                                                       \
    const std::string dump_copy_(bytes_);                                                    \
    nm_trace.dumpBytes(hws_appl_name, __PRETTY_FUNCTION__, __FILE__, __LINE__, VERSION, eye, \
                       dump_copy_.data(), static_cast<int>(dump_copy_.size()), "%s", "");    \
  } while (0)

#endif
