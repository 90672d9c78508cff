// StdoutLines: how the programs' lines on standard output are written.
//
// The daemons send standard output to /dev/null once they are set up, and
// the lines they print there (packet summaries, whole device maps in
// hexadecimal) can cost more than the work they describe. Such a line is
// printed only when stdoutDiscarded() is false; nothing is formatted for
// /dev/null. Elsewhere (a terminal, a file, a pipe) every line is printed
// as before, through the standard output stream's buffer, which is full
// when standard output is not a terminal; flushStdout() empties it before a
// program waits, so a reader sees each line before the program blocks.
#ifndef QUORL_STDOUT_LINES_H
#define QUORL_STDOUT_LINES_H

namespace quorl {

// True when standard output is /dev/null (or closed) and the standard
// output stream still writes to it: nothing can read what is printed there.
// Where descriptor 1 goes is looked up once (a lookup is a system call, and
// a daemon asks before every line it might print) and again after
// stdoutChanged().
bool stdoutDiscarded();

// To be called after descriptor 1 was pointed elsewhere (freopen, dup2).
void stdoutChanged();

// Writes out what the standard output stream holds.
void flushStdout();

}  // namespace quorl

#endif
