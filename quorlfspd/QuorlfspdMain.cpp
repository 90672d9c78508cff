// QuorlfspdMain: the program entry of the service-processor daemon. Builds
// the one Quorlfspd object, runs start-up and the poll loop, and turns what
// they return, or an integer thrown out of them, into the exit status.
#include <string>

#include "DaemonUsage.h"
#include "NmTrace.h"
#include "Quorlfspd.h"

int main(int argc, char** argv) {
  quorl::daemonStartUp({"quorlfspd",
                        "service-processor daemon: CEC explore and events through the hardware "
                        "server.",
                        Quorlfspd::NM_FSPD_TRACE_FILE,
                        {"QUORL_ROOT", "QUORL_PORT_NM", "QUORL_PORT_HWS", "QUORL_HWS_HOST",
                         "QUORL_TIME_SCALE"}},
                       argc, argv);
  NmTrace tr(Quorlfspd::NM_FSPD_TRACE_FILE);
  NMTRACE_AT(tr, "QUORLFSPD", Quorlfspd::VERSION, "quorlfspd starting.");
  int rc = 0;
  try {
    Quorlfspd daemon;
    rc = daemon.init();
    if (rc == 0) rc = daemon.main();
    if (rc == 0) rc = daemon.end(0, rc);
  } catch (int e) {
    rc = e;
  }
  NMTRACE_AT(tr, "QUORLFSPD", Quorlfspd::VERSION, "quorlfspd exiting. rc = %u.",
             static_cast<unsigned>(rc));
  return rc;
}
