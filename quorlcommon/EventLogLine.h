// EventLogLine: one event-log record through the trace library, stamped with
// the daemon's application name, version, source place, host and the wall
// clock. The switch and service-processor daemons write their event-log
// lines ("Start EXPLORE on device ID …") through it.
#ifndef QUORL_EVENT_LOG_LINE_H
#define QUORL_EVENT_LOG_LINE_H

#include <cstdarg>
#include <string>

class Traceit;

namespace quorl {

struct EventLogSource {
  const std::string& appl_name;
  const char* version;
  const std::string& hostname;
};

// Formats the text (at most 1023 bytes kept) and writes it as one record.
void vwriteEventLog(Traceit& log, const EventLogSource& src, const char* file, int line,
                    const char* fmt, va_list args) __attribute__((format(printf, 5, 0)));

}  // namespace quorl

#endif
