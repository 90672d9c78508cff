// QuorltopodMain: the program entry of the topology daemon. Builds the one
// Quorltopod object, runs init, the main loop and end, and turns an integer
// thrown out of them into the exit status.
#include <unistd.h>

#include "DaemonUsage.h"
#include "NmTrace.h"
#include "Quorltopod.h"

int main(int argc, char** argv) {
  quorl::daemonStartUp({"quorltopod",
                        "topology daemon: the fabric's topology and its TopoDB file.",
                        Quorltopod::NM_TOPO_TRACE_FILE,
                        {"QUORL_ROOT", "QUORL_PORT_NM", "QUORL_TIME_SCALE"}},
                       argc, argv);
  NmTrace entry_trace(Quorltopod::NM_TOPO_TRACE_FILE);
  int rc = 0;
  Quorltopod* daemon = nullptr;
  try {
    daemon = new Quorltopod();
  } catch (int) {
    // A mutex could not be set up: nothing runs without it.
    rc = 255;
    NMTRACE_AT(entry_trace, "QUORLTOPOD", Quorltopod::VERSION, "done. rc=%u.",
               static_cast<unsigned>(rc));
    _exit(rc);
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
  NMTRACE_AT(entry_trace, "QUORLTOPOD", Quorltopod::VERSION, "done. rc=%u.",
             static_cast<unsigned>(rc));
  // The workers were asked to stop but may still run (detached): end the
  // process without destroying what they may still use. The object's own
  // closing lines, socket and threads are dealt with here instead.
  try {
    daemon->closeDown();
  } catch (int) {
    // A trace that cannot be written changes nothing about the end.
  }
  _exit(rc);
}
