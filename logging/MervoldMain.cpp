// MervoldMain: the program entry of the trace logging daemon. It takes no
// arguments; DaemonMain does not return in normal operation.
#include "Mervold.h"
#include "Traceit.h"

int main(int /*argc*/, char** /*argv*/) {
  srvTraceDebug = 0;
  // The daemon never sends trace records to its own port.
  Traceit::instance()->useFileSink();
  Mervold* daemon = Mervold::instance();
  daemon->DaemonInit();
  int rc = daemon->DaemonMain();
  daemon->DaemonExit(0, rc);
}
