// libFuzzer harness: arbitrary bytes from the hardware server through the
// test shell's reassembly, reply decoder and vport-list decoder.
#include <cstddef>
#include <cstdint>

#include "DravikReplyFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dravikReplyFuzzOne(data, size);
  return 0;
}
