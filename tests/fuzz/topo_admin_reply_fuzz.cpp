// libFuzzer harness of quorl::fuzz::topoAdminReply (tests/fuzz/targets/FuzzTargets.h).
#include "FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quorl::fuzz::topoAdminReply(data, size);
  return 0;
}
