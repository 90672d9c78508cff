// QuorldSignals: the central daemon's fatal-signal handler.
//
// The handler may interrupt the trace writer while it holds its lock, so it
// never calls into it: everything it needs (the trace file's path, the
// signals' description texts, the time-zone offset) is prepared beforehand,
// and the handler formats its lines itself and appends them with write(2),
// which is safe inside a signal handler.
#ifndef QUORLD_QUORLD_SIGNALS_H
#define QUORLD_QUORLD_SIGNALS_H

#include <signal.h>

#include <string>

// Installed for SIGTERM (by the daemon base's init and again by Quorld::init),
// SIGABRT, SIGBUS and SIGSEGV. SIGTERM ends the process with status 15, the
// others with abort().
void handler_sigTerm(int signal, siginfo_t* info, void* context);

// Remembers the trace file the handler appends to; from then on the handler
// writes its lines.
void quorldSignalsPrepare(const std::string& trace_file);
// Installs the handler for SIGTERM, SIGABRT, SIGBUS and SIGSEGV (empty mask,
// SA_SIGINFO | SA_NODEFER | SA_RESETHAND).
void quorldSignalsInstall();

#endif
