// Any byte stream from the hardware server, fed in chunks of the first byte's
// size: every message comes out whole and framed by its length.
#include <cstddef>
#include <cstdint>
#include <string>

#include "HwsStreamFramer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t step = data[0] + 1u;
  HwsStreamFramer f;
  std::string packet;
  for (size_t at = 1; at < size; at += step) {
    f.append(data + at, step < size - at ? step : size - at);
    HwsStreamFramer::Result r;
    while ((r = f.next(packet)) == HwsStreamFramer::MESSAGE) {
      if (packet.size() < 30) __builtin_trap();
      size_t len = static_cast<uint8_t>(packet[6]) | static_cast<uint8_t>(packet[7]) << 8;
      if (packet.size() != 30 + len) __builtin_trap();
    }
    if (r == HwsStreamFramer::BROKEN_MARKER) return 0;
  }
  return 0;
}
