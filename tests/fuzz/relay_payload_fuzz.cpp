// Any bytes as a relay payload: the decoder takes exactly 2409 and maps back.
#include <cstddef>
#include <cstdint>

#include "TraceRec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  trace_rec_t rec;
  if (!tracerec::relayToRecord(data, size, rec)) return 0;
  tracerec::ErrlogView v = tracerec::errlogView(rec);
  tracerec::chunkPath(v);
  tracerec::chunkLength(v);
  if (tracerec::recordToRelay(rec).size() != tracerec::RELAY_PAYLOAD_SIZE) __builtin_trap();
  return 0;
}
