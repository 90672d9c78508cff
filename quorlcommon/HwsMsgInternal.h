// HwsMsgInternal: helpers shared by the HwsMsg*.cpp files only (not part of
// the class's interface): the trace macro and the version text every trace
// line of the hardware-server library carries.
#ifndef QUORL_HWSMSG_INTERNAL_H
#define QUORL_HWSMSG_INTERNAL_H

#include "HwsMsg.h"
#include "NmTrace.h"
#include "QuorlcommonTrace.h"

namespace hwsmsg_internal {
// Version text of the hardware-server message library's trace lines.
extern const char* const kVersion;

// A trace line through the caller's writer under this library's version.
void traceLine(NmTrace& tr, const std::string& appl, const char* func, const char* file, int line,
               const char* fmt, ...) __attribute__((format(printf, 6, 7)));
// The same from a fixed place in the source (HWS_TRACE).
void traceLine(NmTrace& tr, const std::string& appl, const NmTrace::Site& site, int line,
               const char* fmt, ...) __attribute__((format(printf, 5, 6)));
}  // namespace hwsmsg_internal

namespace hwsmsg_internal {
// The 30 header bytes of a request: begin marker, codes, payload length,
// vport, command time-out and the 16-byte correlator `corr`.
std::string requestHeader(uint8_t major, uint8_t minor, size_t payload_len, uint32_t vport,
                          uint16_t cmd_timeout, const std::string& corr);
}  // namespace hwsmsg_internal

// The two overloads of a test that compares one big-endian u16 of the
// payload with one code; the traced one writes `text` when it answers true.
#define HWS_OPERATION_TEST(name, at, code, text)                                  \
  bool HwsMsg::name() const {                                                     \
    return isOperation((at), (code));                                             \
  }                                                                               \
  bool HwsMsg::name(NmTrace& tr, const std::string& appl_name) const {            \
    return isOperation((at), (code), tr, appl_name, __PRETTY_FUNCTION__, (text)); \
  }

#endif
