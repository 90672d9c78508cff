// Device-event payload pieces as the switch and service-processor daemons
// write them: a tag, one blank, then a text or a raw integer in host order.
#ifndef QUORL_TEST_EVENT_PAYLOAD_H
#define QUORL_TEST_EVENT_PAYLOAD_H

#include <cstdint>
#include <string>

namespace event_payload {

inline std::string raw32(uint32_t v) {
  return std::string(reinterpret_cast<const char*>(&v), 4);
}
inline std::string raw16(uint16_t v) {
  return std::string(reinterpret_cast<const char*>(&v), 2);
}
// A tag with a text value.
inline std::string t(const std::string& tag, const std::string& text) {
  return " " + tag + " " + text;
}
// A tag with a raw 4-byte value.
inline std::string i(const std::string& tag, uint32_t v) {
  return " " + tag + " " + raw32(v);
}
// A tag with a raw 2-byte value.
inline std::string h(const std::string& tag, uint16_t v) {
  return " " + tag + " " + raw16(v);
}
// EVENTTYPE and TRAPNAME of a trap.
inline std::string trap(uint32_t type, uint32_t name) {
  return i("EVENTTYPE", type) + i("TRAPNAME", name);
}

}  // namespace event_payload

#endif
