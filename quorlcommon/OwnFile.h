// OwnFile: whether a file opened at one of a program's own fixed paths (its
// instance lock, the stub's trace file whose mode quorld and the stub set) is
// the program's own file.
//
// O_NOFOLLOW keeps a symbolic link out of such a path, but a hard link in its
// place is the linked file itself: whatever that file is and whoever owns it,
// it passes a test of the name alone. So the test is made on the open
// descriptor, before the program truncates, writes or changes the mode of
// anything: a regular file, with no name but this one, of the program's user.
#ifndef QUORL_OWN_FILE_H
#define QUORL_OWN_FILE_H

#include <sys/stat.h>

#include <string>

namespace quorl {

// Empty when `st` (fstat of the open descriptor) is a regular file with one
// link that this process's effective user owns; otherwise why it is not, as
// a text to go behind the file's path ("not a regular file", "owned by uid
// 65534, not by this user (uid 0)", "has 2 links, so it is also another
// file").
std::string whyNotOwnFile(const struct stat& st);

}  // namespace quorl

#endif
