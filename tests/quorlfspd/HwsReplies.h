// HwsReplies: hardware-server answers and notices built byte by byte for
// the service-processor daemon's tests (big-endian fields, the 24-byte
// pass-through frame, the record layouts of each reply).
#ifndef QUORL_TEST_HWS_REPLIES_H
#define QUORL_TEST_HWS_REPLIES_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FspdFixture.h"
#include "HwsMsg.h"
#include "hs_constants.h"

namespace quorl {
namespace test {

inline std::string be16(uint16_t v) {
  return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
}
inline std::string be32(uint32_t v) {
  return be16(static_cast<uint16_t>(v >> 16)) + be16(static_cast<uint16_t>(v));
}
inline std::string be64(uint64_t v) {
  return be32(static_cast<uint32_t>(v >> 32)) + be32(static_cast<uint32_t>(v));
}

// A hardware-server message with this header and payload; the correlator
// carries the request's sequence, device id and third value.
inline HwsMsg packet(uint8_t major, uint8_t minor, uint32_t vport, const std::string& corr,
                     const std::string& payload) {
  HsHeader h;
  h.bop = HS_BOP;
  h.major = major;
  h.minor = minor;
  h.length = static_cast<uint16_t>(payload.size());
  h.vport = vport;
  std::memcpy(h.corr, corr.data(), corr.size() < 16 ? corr.size() : 16);
  return HwsMsg(h.encode(), payload);
}
// A pass-through answer: the 24-byte big-endian frame, then `data`.
inline HwsMsg answer(uint16_t op, const std::string& data, const std::string& corr,
                     uint32_t vport = VPORT_A, int16_t status = 0,
                     uint8_t minor = FSP_PASSTHROUGH_RESPONSE) {
  std::string p = be32(0xDECAFF00) + be32(24) + be32(0) + be16(5) + std::string(1, '\x08') +
                  std::string(1, '\0') + be32(0) + be16(op) + be16(static_cast<uint16_t>(status));
  return packet(HS_FSP_MAJOR, minor, vport, corr, p + data);
}
// One record of the service processor's HCA list.
inline std::string fspRecord(uint32_t handle, uint32_t status, uint16_t ccin,
                             const std::string& loc) {
  std::string text = loc + std::string(4 - loc.size() % 4, '\0');
  return be16(static_cast<uint16_t>(16 + text.size())) + be16(0) + be32(handle) + be32(status) +
         be16(ccin) + be16(0) + text;
}

// VPD keyword records: keyword, length byte, value.
inline std::string kw(const char* k, const std::string& v) {
  return std::string(k) + std::string(1, static_cast<char>(v.size())) + v;
}

// One record of the hypervisor's HCA list.
inline std::string valmorRecord(uint8_t iface, uint8_t c1, uint8_t c2, uint8_t state, uint32_t drc,
                                const std::string& loc, uint16_t size = 0) {
  std::string text = loc + std::string(1, '\0');
  if (size > text.size()) text += std::string(size - text.size(), '\0');
  return std::string{static_cast<char>(iface),
                     static_cast<char>(c1),
                     static_cast<char>(c2),
                     1,
                     static_cast<char>(state),
                     0,
                     0,
                     0} +
         be32(drc) + be16(static_cast<uint16_t>(text.size())) + be16(0) + text;
}

inline std::string lhca(uint16_t lpar, uint64_t guid, const std::vector<std::string>& ports) {
  std::string r = be16(lpar) + be16(static_cast<uint16_t>(ports.size())) + be32(0x30) + be64(guid);
  for (const std::string& p : ports) r += p;
  return r;
}
inline std::string lhcaPort(uint64_t guid, uint64_t nbr, uint16_t num, uint16_t nbr_num,
                            uint8_t phys, uint8_t state) {
  return be64(guid) + be64(0xFE80000000000000ull) + be64(nbr) + be16(num) + be16(nbr_num) +
         std::string{static_cast<char>(phys), static_cast<char>(state), 0, 0};
}
inline std::string lsw(uint64_t guid, const std::vector<std::string>& ports) {
  std::string r = be64(0xFE80000000000000ull) + be64(guid) +
                  be16(static_cast<uint16_t>(ports.size())) + std::string(6, '\0');
  for (const std::string& p : ports) r += p;
  return r;
}
inline std::string lswPort(uint64_t nbr, uint16_t num, uint8_t phys, uint8_t state,
                           uint16_t nbr_num) {
  return be64(nbr) + be16(num) + std::string{static_cast<char>(phys), static_cast<char>(state)} +
         be16(nbr_num) + be16(0);
}

}  // namespace test
}  // namespace quorl

#endif
