// MervoldMain: the program entry of the trace logging daemon. It takes no
// arguments; the daemon runs without the resource controller.
#include "MervoldStart.h"
#include "tracevexa.h"

int main(int argc, char** argv) {
  RUN_VEXA = false;
  mervoldMain(argc, argv);
}
