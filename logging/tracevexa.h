// tracevexa: the trace logging daemon as a subsystem of the resource
// controller. With RUN_VEXA set, main calls vexa_setup() after the daemon's
// own initialisation; the controller then stops the daemon by signals.
#ifndef QUORL_TRACEVEXA_H
#define QUORL_TRACEVEXA_H

// Selects the controller mode; the daemon's start-up keeps it false.
extern bool RUN_VEXA;

struct VEXA_counters {
  int stops;
  int cancels;
  int traceson;
  int tracesoff;
  int status;
  int refresh;
};
extern VEXA_counters sc;

// Returns only when the library accepted the process as the controller's
// subsystem; otherwise ends it with exit code 99.
void vexa_setup();

// The stop handlers. They only note the signal in the daemon's self-pipe;
// the daemon's loop does the work (vexa_stop_served, vexa_cancel_served).
void vexa_stop(int signo);
void vexa_stop_cancel(int signo);

// Self-pipe marks of the two handlers: the signal number is added.
constexpr int VEXA_STOP_MARK = 128;
constexpr int VEXA_CANCEL_MARK = 192;

#endif
