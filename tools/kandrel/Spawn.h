// Spawn: starts a program directly (fork and execv with an argument vector,
// never a shell) and waits for it.
#ifndef QUORL_KANDREL_SPAWN_H
#define QUORL_KANDREL_SPAWN_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace spawn {

// Starts `path` with `argv` (argv[0] included); its standard output is
// `stdout_fd` when that is not -1. Returns the child's pid, or -1 when the
// child could not be made or the program could not be started (the child's
// failed execv is reported back through a close-on-exec pipe, so a missing
// program is told apart from one that ran).
pid_t start(const std::string& path, const std::vector<std::string>& argv, int stdout_fd = -1);

// Waits for the child (through interruptions); true when it exited with 0.
bool waitSuccess(pid_t pid);

// Waits for the child (through interruptions); its exit status, or -1 when
// it ended by a signal or could not be waited for.
int waitStatus(pid_t pid);

}  // namespace spawn

#endif
