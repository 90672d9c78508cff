// QuorlsmdMain: the program entry of the switch daemon. Builds the one
// Quorlsmd object, runs init, the main loop and end, and turns an integer
// thrown out of them into the exit status.
#include <unistd.h>

#include "DaemonUsage.h"
#include "Quorlsmd.h"

int main(int argc, char** argv) {
  quorl::daemonStartUp(
      {"quorlsmd",
       "switch daemon: SNMP explore, configuration and traps of the switches.",
       Quorlsmd::NM_SM_TRACE_FILE,
       {"QUORL_ROOT", "QUORL_PORT_NM", "QUORL_PORT_SNMP", "QUORL_PORT_TRAP", "QUORL_TIME_SCALE"}},
      argc, argv);
  int rc = 0;
  Quorlsmd* daemon = nullptr;
  try {
    daemon = new Quorlsmd();
  } catch (int e) {
    // A queue or the switch map could not set up its locks.
    return e < 0 ? 1 : e;
  }
  try {
    rc = daemon->init();
    if (rc == 0) {
      rc = daemon->main();
      if (rc == 0) rc = daemon->end(0, rc);
    }
  } catch (int e) {
    rc = e;
  }
  if (quorlsmd_nm_tr_ptr != nullptr) {
    quorlsmd_nm_tr_ptr->trace("QUORLSMD", __PRETTY_FUNCTION__, __FILE__, __LINE__,
                              Quorlsmd::VERSION, "main: done. rc=%u.", static_cast<unsigned>(rc));
  }
  // The workers were asked to stop but may still run (some detached): end
  // the process without destroying what they may still use. The object's
  // own closing lines, threads and socket are dealt with here instead.
  try {
    daemon->closeDown();
  } catch (int) {
    // A trace that cannot be written changes nothing about the end.
  }
  _exit(rc);
}
