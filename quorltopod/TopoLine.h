// TopoLine: small helpers the record lines of the topology database share.
// Every text value passes through quorl::lineSafe, so a control character
// from outside can neither end a line nor start a record of the file.
#ifndef QUORL_TOPO_LINE_H
#define QUORL_TOPO_LINE_H

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>

#include "LineSafe.h"

namespace topo_line {

// The value as it stands ("as is" items: nothing at all when empty).
inline std::string asIs(const std::string& v) {
  return quorl::lineSafe(v);
}
// The value, or `empty` when it is empty.
inline std::string orText(const std::string& v, const char* empty) {
  return v.empty() ? std::string(empty) : quorl::lineSafe(v);
}
inline std::string orDash(const std::string& v) {
  return orText(v, "-");
}
inline std::string orNa(const std::string& v) {
  return orText(v, "NA");
}
// A number in decimal, or "-" when it is 0.
inline std::string numOrDash(uint32_t v) {
  return v == 0 ? std::string("-") : std::to_string(v);
}
inline std::string lowerHex(uint64_t v) {
  char buf[24];
  snprintf(buf, sizeof buf, "%" PRIx64, v);
  return buf;
}
inline std::string upperHex(uint16_t v) {
  char buf[8];
  snprintf(buf, sizeof buf, "%X", static_cast<unsigned>(v));
  return buf;
}

}  // namespace topo_line

#endif
