#include "HwsStreamFramer.h"

#include "ByteCodec.h"
#include "hs_constants.h"

HwsStreamFramer::Result HwsStreamFramer::next(std::string& packet) {
  const size_t have = buffer_.size() - start_;
  if (have < 4) return NEED_MORE;
  quorl::ByteReader r(buffer_.data() + start_, have);
  uint32_t bop = 0;
  r.u32At(0, bop);
  if (bop != HS_BOP) return BROKEN_MARKER;
  if (have < HS_HEADER_SIZE) return NEED_MORE;
  uint16_t len = 0;
  r.u16At(6, len);
  const size_t total = HS_HEADER_SIZE + len;
  if (have < total) return NEED_MORE;
  packet.assign(buffer_, start_, total);
  start_ += total;
  // Drop what was taken once it is the larger part, so the buffer never
  // grows with the stream and no message is copied twice.
  if (start_ == buffer_.size() || start_ > buffer_.size() / 2) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  return MESSAGE;
}
