// QuorliodMain: the program entry of the I/O gateway daemon. Builds the one
// Quorliod object, runs init, the poll loop and end, and ends the process
// with the result as exit status: 0 (also when quorld goes away or on
// SIGTERM, inside the loop), 10 a worker could not start, 11 the client port
// could not be bound, 12 no listen socket, 13 no host name, 16 quorld not
// reached, 243 the gate could not be taken, 255 a fatal loop condition.
#include <unistd.h>

#include "DaemonUsage.h"
#include "NmTrace.h"
#include "Quorliod.h"

int main(int argc, char** argv) {
  quorl::daemonStartUp({"quorliod",
                        "I/O gateway daemon: refresh notices and port counters for the console's "
                        "applications.",
                        Quorliod::NM_IO_TRACE_FILE,
                        {"QUORL_ROOT", "QUORL_PORT_NM", "QUORL_PORT_IO", "QUORL_TIME_SCALE"}},
                       argc, argv);
  NmTrace tr(Quorliod::NM_IO_TRACE_FILE);
  NMTRACE_AT(tr, "QUORLIOD", Quorliod::VERSION, "start.");
  int rc = 0;
  try {
    Quorliod* daemon = new Quorliod();
    rc = daemon->init();
    if (rc == 0) {
      rc = daemon->main();
      if (rc == 0) rc = daemon->end(0, 0);
    }
    // The object is not destroyed: its workers may still be inside its
    // queues. The process ends here instead.
  } catch (int e) {
    rc = e;
  }
  NMTRACE_AT(tr, "QUORLIOD", Quorliod::VERSION, "done. rc=%u.", static_cast<unsigned>(rc));
  _exit(rc & 0xff);
}
