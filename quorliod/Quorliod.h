// Quorliod: the I/O gateway daemon. The console's applications register on
// the I/O port (TCP 9295) for refresh notices and port counters; the daemon
// is a plug-in of the central daemon (QUORL_EIOD) and relays its notices and
// replies to them.
//
// Threads: the main thread (Quorliod.cpp) alone reads and writes the quorld
// socket, accepts and registers clients and closes them; the central-daemon
// thread (QuorliodQuorldThr.cpp) handles every message from quorld; the timed
// thread (QuorliodTimedOpThr.cpp) asks for the counters of every statistics
// location each 15 s while a statistics client is connected; the idle thread
// (QuorliodEioThr.cpp) only sleeps.
//
// Locks, always taken in this order: timed_op_mutex (the timed thread's
// gate, held by the main thread while no statistics client is registered),
// io_clients_mutex (io_clients, statistical_devs, sent_requests), a client's
// write lock, a queue's own mutex. The main thread takes timed_op_mutex only
// while it holds no other lock. A line is written to a client with only its
// write lock held (multicast picks the clients under io_clients_mutex, then
// lets it go), so a client that stopped reading holds neither the registry
// nor the main loop. The fan-out itself writes the clients one after another
// on the thread that calls it (the central-daemon thread; the timed thread
// for its counter errors): a client that stopped reading delays every client
// after it, and that thread, by up to the 10-s write limit (IO_LINE_LIMIT),
// once, before it is dropped.
//
// Registration never holds the loop: an accepted connection is non-blocking
// and waits in a record of its own (bytes so far, a deadline) until its line
// is whole, then its answer is written from that record; only a client whose
// "ok 1" is written in full joins io_clients, so no notice reaches it before
// or inside its acknowledgement.
#ifndef QUORL_QUORLIOD_H
#define QUORL_QUORLIOD_H

#include <poll.h>
#include <pthread.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "IoClient.h"
#include "IoCmd.h"
#include "NmDaemon.h"
#include "NmMsg.h"
#include "NmQueue.h"

void* c_process_quorld_thr(void* obj);
void* c_process_eio_thr(void* obj);
void* c_process_timed_op_thr(void* obj);

// The daemon's trace writer once init has run; read by the SIGTERM handler.
extern NmTrace* quorliod_nm_tr_ptr;

class Quorliod : public NmDaemon {
 public:
  static constexpr unsigned QUORLIOD_MULTICAST_PORT = 9295;
  static constexpr unsigned LISTEN_TO_N_NEW_CLIENTS = 15;
  // Descriptors kept back from the clients under the process's descriptor
  // limit (standard streams, trace files, quorld, the listen socket, and
  // room to spare): a connection beyond the rest gets "fail 1" at once.
  static constexpr int RESERVED_DESCRIPTORS = 16;
  static const std::string NM_IO_TRACE_FILE;
  static constexpr const char* VERSION = "1.6";
  // Result code of a counter or device-id request whose answer timed out.
  static constexpr int BAD_RESP_OR_TIMEOUT_RC = -30;

  Quorliod();
  ~Quorliod() override;
  Quorliod(const Quorliod&) = delete;
  Quorliod& operator=(const Quorliod&) = delete;

  // Start-up: 0 or a result code (see QuorliodMain.cpp for the exit statuses).
  int init();
  // The poll loop; returns -1 when it gives up (else the process ends in it).
  int main() override;
  int end(int signal, int ret) { return NmDaemon::end(signal, ret); }

  // Thread bodies.
  void* process_quorld_thr(void* obj);
  void* process_eio_thr(void* obj);
  void* process_timed_op_thr(void* obj);

  // Drops a registered client whose connection ended (the main loop's
  // step, open to the in-process tests): 0 or -1 (fatal).
  int client_close(int fd);

  // Sends the notice of `refresh_type` to the registered clients of its
  // kind, with `nm_seq` as sequence; a READ_STATISTICS notice goes only to
  // the statistics clients of `location`, with `stats` as its text. 0, or -1
  // for an unknown type or a registry lock failure. The caller holds no lock.
  int multicast(eNmMsgSubCommand refresh_type, int nm_seq, const std::string& location,
                const std::string& stats);
  // Milliseconds between now and `start_ms` on the monotonic clock.
  static int64_t dTime(int64_t start_ms);

 private:
  // One accepted connection that has not been answered yet.
  struct PendingClient {
    int fd = -1;
    std::string in;        // bytes of the line so far (no NUL)
    int64_t deadline = 0;  // monotonic ms
    bool answering = false;
    bool ok = false;
    std::string out;  // the answer line
    size_t out_done = 0;
    IoCmd cmd;
    std::string word;  // the registration word (cmd then holds the answer)
  };
  // A request to quorld that awaits its answer.
  struct SentRequest {
    eNmMsgSubCommand sub_command = SCMD_UNDEFINED;
    std::string location;
    int64_t since = 0;  // monotonic ms
  };

  int registerQuorl();
  int listenClients();
  int queueEvent(NmMsg& incomplete_msg);
  int sendQuorld();
  bool isSameTrell(int fd);
  // Accepts one connection into a pending record (or closes it).
  void acceptClient();
  // Serves a pending record after poll reported `revents`; false when it
  // is done with (joined or closed) and leaves the list.
  bool servePending(PendingClient& p, short revents);
  void answerPending(PendingClient& p, bool ok);
  bool writePending(PendingClient& p);
  // Adds the answered client to the registry: -1 on a fatal failure.
  int joinClient(PendingClient& p);
  // Erases a statistics location and the requests still outstanding for it.
  // REQUIRES: io_clients_mutex held.
  void eraseLocation(const std::string& location);
  // Removes the request of `seq` from nm_sent_queue and sent_requests.
  // REQUIRES: io_clients_mutex held.
  void forgetRequest(int seq, const char* appl);
  bool statisticsClientsLeft();
  // Handlers of the central-daemon thread; false ends the thread.
  bool handleNmAsync(NmMsg& msg);
  bool handleResetReply(NmMsg& msg);
  bool handleStatsReply(NmMsg& msg);
  bool handleDeviceIdReply(NmMsg& msg);
  // The request a reply answers, found by sequence and taken off the
  // sent queue; `kind` names it in the traces. False when none was found
  // (or its removal failed: then `fatal` is set).
  bool takeSentRequest(const NmMsg& reply, const char* kind, SentRequest& req, bool& fatal);
  // The result code of a reply: a timed-out answer is a failure whatever
  // its payload holds.
  static int replyRc(const NmMsg& reply);
  // The timed thread's pass over statistical_devs.
  void timedPass();
  void ageSentRequests();
  void flushWindow();

 public:
  // Fields (declared order as the daemon's record).
  int listen_fd = -1;
  int quorld_fd = -1;
  int my_source_id = 0;
  std::map<IoClient::e_client_type, std::vector<IoClient>> io_clients;
  pthread_mutex_t io_clients_mutex;
  pthread_mutex_t timed_op_mutex;
  bool got_timed_op_mutex = false;
  std::map<std::string, IoClient> statistical_devs;
  NmQueue nm_in_queue;
  NmQueue nm_out_queue;
  NmQueue nm_sent_queue;
  std::string quorld_appl_name = "QUORLIOD_QUORLD";
  std::string timed_appl_name = "QUORLIOD_TIMED";

 private:
  // Refresh window of the central-daemon thread (its own alone).
  bool wait_to_refresh_mode = false;
  int64_t wait_to_refresh_interval = 0;  // ms
  int64_t wait_to_refresh_start = 0;     // monotonic ms
  bool topo_refresh_pending = false;
  bool mng_refresh_pending = false;
  bool event_refresh_pending = false;
  int last_topo_sequence = 0;
  int last_mng_sequence = 0;
  int last_event_sequence = 0;

  // Requests to quorld that await an answer, by sequence; under
  // io_clients_mutex.
  std::map<int, SentRequest> sent_requests;

  // Main thread only.
  std::vector<PendingClient> pending;
  std::vector<int> client_fds;
  bool quorld_write_waiting = false;
  // Connections (pending and registered) served at most at once.
  int client_limit = 0;
  // While accept() finds no descriptor or memory free: the listen socket
  // rests until accept_resume (monotonic ms); the failures of the episode
  // so far.
  int64_t accept_resume = 0;
  int accept_failures = 0;
  int accept_errno = 0;
};

#endif
