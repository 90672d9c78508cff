// QuietPrompt: the operator's terminal without echo while a password is
// typed, and with its own settings again however the prompt ends: when the
// prompt is left, and on the signals that end or suspend the program there
// (SIGTSTP, and every signal whose default action ends the program and that
// another process may send: SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1,
// SIGALRM, SIGPWR, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, the
// real-time signals, ...; not signals 32 and 33, which the C library keeps
// for itself and lets no program catch). A handler only puts the saved
// settings back (tcsetattr is async-signal-safe), gives the signal its
// former action and raises it again. SIGCONT while the prompt is still open
// turns echo off again, and takes the suspend signal back. A signal the
// program was started with ignored is left ignored: it changes nothing at
// the prompt.
//
// One prompt at a time (the shell has one thread and one terminal).
#ifndef DRAVIK_QUIET_PROMPT_H
#define DRAVIK_QUIET_PROMPT_H

#include <signal.h>
#include <termios.h>

class QuietPrompt {
 public:
  // Turns echo off on descriptor `fd` when it is a terminal.
  explicit QuietPrompt(int fd);
  // Puts the saved settings and the signals' actions back.
  ~QuietPrompt();
  QuietPrompt(const QuietPrompt&) = delete;
  QuietPrompt& operator=(const QuietPrompt&) = delete;

  // Whether echo was turned off (fd is a terminal).
  bool quiet() const { return quiet_; }

 private:
  static void onEndingSignal(int sig);
  static void onContinue(int sig);

  bool quiet_ = false;
};

#endif
