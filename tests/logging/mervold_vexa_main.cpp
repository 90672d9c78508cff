// The trace logging daemon with the resource controller's mode on, for the
// tests. MERVOLD_TEST_PROC_DIR, when set, is the process folder its parent
// check reads, so that a test can stand in for the controller.
#include <cstdlib>

#include "MervoldStart.h"
#include "dae.h"
#include "tracevexa.h"

int main(int argc, char** argv) {
  if (const char* dir = getenv("MERVOLD_TEST_PROC_DIR")) dae_set_proc_dir(dir);
  RUN_VEXA = true;
  mervoldMain(argc, argv);
}
