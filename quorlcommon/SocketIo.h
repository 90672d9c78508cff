// SocketIo: the two raw transfer calls every transport of the system is built
// on, so that no write can raise SIGPIPE when a peer has gone; and the
// classification of accept(2)'s failures that the listening daemons share.
#ifndef QUORL_SOCKETIO_H
#define QUORL_SOCKETIO_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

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

// True for a failure for want of a descriptor (EMFILE, ENFILE) or of memory
// (ENOMEM, ENOBUFS): it says nothing of the file or socket asked for, and
// may pass by itself, so the call is worth trying again later.
bool shortagePasses(int err);
// True for the failures of accept(2) for want of a descriptor (EMFILE,
// ENFILE) or of kernel memory (ENOBUFS, ENOMEM): the connection stays
// queued and the listening socket readable, so accepting again at once
// would only spin. The caller rests its listening socket instead.
bool acceptMustRest(int err);
// For the trace: "no descriptor free" or "no kernel memory free".
const char* acceptShortage(int err);

// The trace of a rest episode, after each daemon's own "accept failed" and
// errno. Its first failure: "no descriptor free; the listening socket rests
// 1000 ms before each new try, new connections waiting in its backlog", so
// that a daemon held at its limit says so while its clients wait.
std::string acceptRestBegins(int err, int64_t rest_ms);
// The accept that ends it: "5 times: no descriptor free; the listening
// socket rested 1000 ms each time".
std::string acceptRestEnded(int err, int failures, int64_t rest_ms);

}  // namespace quorl

#endif
