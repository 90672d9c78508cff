// SocketIo: the two raw transfer calls every transport of the system is built
// on, so that no write can raise SIGPIPE when a peer has gone; and the
// classification of accept(2)'s failures that the listening daemons share.
#ifndef QUORL_SOCKETIO_H
#define QUORL_SOCKETIO_H

#include <sys/types.h>

#include <cstddef>

namespace quorl {

// write(2) that never raises SIGPIPE: send() with MSG_NOSIGNAL on a socket,
// plain write() on any other descriptor (pipes in tests). Same results as
// write(2).
ssize_t writeSome(int fd, const void* buf, size_t n);

// read(2), retried on nothing; same results.
ssize_t readSome(int fd, void* buf, size_t n);

// Waits up to `millis` for `fd` to become readable (or writable); returns
// what poll(2) returns. Interruptions return 0.
int waitReady(int fd, bool for_write, int millis);

// True for the failures of accept(2) for want of a descriptor (EMFILE,
// ENFILE) or of kernel memory (ENOBUFS, ENOMEM): the connection stays
// queued and the listening socket readable, so accepting again at once
// would only spin. The caller rests its listening socket instead.
bool acceptMustRest(int err);
// For the trace: "no descriptor free" or "no kernel memory free".
const char* acceptShortage(int err);

}  // namespace quorl

#endif
