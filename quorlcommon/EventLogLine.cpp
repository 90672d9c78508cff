/*
 * Formats one event message into a stack buffer and hands it to the trace library with its source
 * and time.
 */
#include "EventLogLine.h"

#include <sys/time.h>

#include <cstdio>

#include "Clock.h"
#include "Traceit.h"

namespace quorl {

void vwriteEventLog(Traceit& log, const EventLogSource& src, const char* file, int line,
                    const char* fmt, va_list args) {
  char text[1024];
  vsnprintf(text, sizeof text, fmt, args);
  loc_id_t loc;
  loc.appl_name = src.appl_name.c_str();
  loc.file_name = file;
  loc.module_version = src.version;
  loc.line = line;
  struct timeval now = quorl::clock().wallTime();
  // The finished text is passed as data for "%s", so a percent sign inside it is not expanded a
  // second time.
  log.Trace(1, 1, "", loc, src.hostname.c_str(), 0, now, 0, 0, nullptr, "%s", text);
}

}  // namespace quorl
