// AsyncEvent: see AsyncEvent.h.
#include "AsyncEvent.h"

#include <cstdio>

// Goes through unsigned, so a negative id prints too: -1 gives 0xFFFFFFFF.
std::string AsyncEvent::eventIdText() const {
  if (!has_event_id) return std::string();
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(event_id));
  return buf;
}
