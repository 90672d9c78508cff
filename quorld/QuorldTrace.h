// QuorldTrace: the trace line helper of the central daemon's operations.
// Every line carries the object's application name (empty, see the
// constructor), the function, the source file and line and the module
// version, as the trace writer lays them out.
#ifndef QUORLD_QUORLD_TRACE_H
#define QUORLD_QUORLD_TRACE_H

#define QUORLD_VERSION "1.1"

#define QTRACE(...) \
  NMTRACE_AT(nm_trace, appl_name, QUORLD_VERSION, __VA_ARGS__)

#endif
