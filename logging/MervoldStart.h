// MervoldStart: the trace logging daemon's start-up, shared by its program
// and by the test build that runs it in the resource controller's mode.
#ifndef QUORL_MERVOLD_START_H
#define QUORL_MERVOLD_START_H

// Does not return in normal operation.
[[noreturn]] void mervoldMain(int argc, char** argv);

#endif
