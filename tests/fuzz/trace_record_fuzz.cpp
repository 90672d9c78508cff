// Any bytes as a trace record: the decoder takes exactly 2768 and the views
// and the trace line stay within the record.
#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "TraceMgr.h"
#include "TraceRec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  trace_rec_t rec;
  if (tracerec::decodeRecord(data, size, rec) != (size == tracerec::TRACE_REC_SIZE))
    __builtin_trap();
  // Shorter inputs are padded with zeros, so every field's contents are
  // explored without waiting for an input of the exact size.
  std::vector<uint8_t> whole(
      data, data + (size < tracerec::TRACE_REC_SIZE ? size : tracerec::TRACE_REC_SIZE));
  whole.resize(tracerec::TRACE_REC_SIZE, 0);
  if (!tracerec::decodeRecord(whole.data(), whole.size(), rec)) __builtin_trap();
  tracerec::errlogView(rec);
  struct timeval t = {1, 2};
  TraceMgr::formatLine(rec, t);
  return 0;
}
