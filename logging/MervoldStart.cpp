// MervoldStart: the start-up of the trace logging daemon that its program
// entry runs: the daemon's own initialisation, the controller mode when
// RUN_VEXA is set, then the main loop.
#include "MervoldStart.h"

#include "DaemonUsage.h"
#include "Mervold.h"
#include "Settings.h"
#include "Traceit.h"
#include "tracevexa.h"

void mervoldMain(int argc, char** argv) {
  quorl::daemonStartUp(
      {"mervold",
       "trace logging daemon: trace records on the trace port into the rotating "
       "trace file, relays from other consoles.",
       quorl::settings::EVENT_LOG_FILE,
       {"QUORL_ROOT", "QUORL_PORT_TRACE", "QUORL_PORT_HWS", "QUORL_HWS_HOST", "QUORL_TIME_SCALE"}},
      argc, argv);
  srvTraceDebug = 0;
  // The daemon never sends trace records to its own port.
  Traceit::instance()->useFileSink();
  Mervold* daemon = Mervold::instance();
  daemon->DaemonInit();
  if (RUN_VEXA) vexa_setup();
  int rc = daemon->DaemonMain();
  daemon->DaemonExit(0, rc);
}
