// The central daemon's hardware-server reply and notice handlers, handed
// packets in process as the handler tests do: no sockets, the registries
// kept in the object.
#include <cstring>
#include <memory>

#include "FuzzTargets.h"
#include "HwsMsg.h"
#include "Quorld.h"
#include "hs_constants.h"

namespace quorl {
namespace fuzz {

// Up to eight packets, each: a kind byte (bit 0: notice, else reply), the
// minor, vport, sequence and device of the correlator, then a payload of up
// to 255 bytes. One daemon object per input, so that each input stands alone.
void quorldHws(const uint8_t* data, size_t size) {
  ensureRoot();
  Input in(data, size);
  auto q = std::make_unique<Quorld>();
  for (int i = 0; i < 8 && !in.empty(); ++i) {
    const bool notice = in.byte() & 1;
    HsHeader h;
    h.bop = HS_BOP;
    h.major = notice ? HS_ASYNC : HS_QUERY;
    h.minor = in.byte();
    h.vport = in.u32();
    uint32_t seq = in.u32();
    uint32_t dev = in.u32();
    std::memcpy(h.corr, &seq, 4);
    std::memcpy(h.corr + 4, &dev, 4);
    std::string payload = in.piece();
    h.length = static_cast<uint16_t>(payload.size());
    HwsMsg m(h.encode(), payload);
    HwsMsg* orig = nullptr;
    if (notice) {
      q->processHsAsync(m, orig);
    } else {
      q->processHsQueries(m, orig);
    }
  }
}

}  // namespace fuzz
}  // namespace quorl
