// Any bytes as a trace record: the decoder takes exactly 2768 and the views
// and the trace line stay within the record.
#include <sys/time.h>

#include <cstddef>
#include <cstdint>

#include "TraceMgr.h"
#include "TraceRec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  trace_rec_t rec;
  if (!tracerec::decodeRecord(data, size, rec)) return 0;
  tracerec::errlogView(rec);
  struct timeval t = {1, 2};
  TraceMgr::formatLine(rec, t);
  return 0;
}
