// Quorld: the central daemon, the hub through which every daemon and console
// application talks.
//
// One object per process, one thread. Quorld::main is a poll loop over the
// listening socket, the hardware-server socket and one socket per client
// connection; handlers never write to a socket, they append to an out queue
// and arm the descriptor for writing. The members are implemented in three
// files: Quorld.cpp (process frame, poll loop, socket handlers),
// QuorldNmThr.cpp (client registry, routing, registration, notices) and
// QuorldHwsThr.cpp (hardware-server writer, state machine, query replies,
// events, switch registry). Despite the file names there are no threads.
#ifndef QUORLD_QUORLD_H
#define QUORLD_QUORLD_H

#include <poll.h>

#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ByteCodec.h"
#include "HwsMsg.h"
#include "HwsQueue.h"
#include "NmClient.h"
#include "NmDaemon.h"
#include "NmDevice.h"
#include "NmMsg.h"
#include "NmQueue.h"
#include "SocketReadAhead.h"
#include "TrellInfo.h"

class Quorld : public NmDaemon {
 public:
  enum eQuorldStateMachine_t {
    QUORLD_STATE_HWS_REGISTER = 1,
    QUORLD_STATE_HWS_SYNC = 2,
    QUORLD_STATE_HWS_EXPLORE = 3,
    QUORLD_STATE_HWS_EXPLORING = 4,
    QUORLD_STATE_HWS_STEADY = 5,
  };

  // One pending duplicate-switch check: ip_string[0] answered first and is
  // registered once the check is settled; ip_string[1] carries the same
  // identity and its identity query is outstanding.
  struct DupSwitchRecord {
    std::string ip_string[2];
    std::string mtms;
  };

  static constexpr uint32_t LISTEN_TO_N_NEW_PLUGINS = 15;
  static const char* const QUORL_RPM_VERSION_FILE;
  static constexpr int MIN_DEVICE_ID = 10000;
  static constexpr int POLL_ARRAY_SIZE = 512;
  // The daemon's waits, in seconds (scaled by the time scale): the pause
  // after a failed attempt to listen or to reach the hardware server, and
  // the time after which an unanswered hardware-server request is no
  // longer waited for.
  static constexpr double STARTUP_RETRY_PAUSE = 5;
  static constexpr int HWS_REQUEST_TIMEOUT = 360;
  // A request written to a client waits this long for its reply, twice the
  // longest a requester waits itself; then it is forgotten.
  static constexpr int SENT_REQUEST_LIFETIME = 720;
  // A connection that has not registered this long after it was accepted is
  // closed, so idle connections cannot hold every poll slot.
  static constexpr int REGISTER_TIMEOUT = 20;
  // How long the listening socket rests after accept() found no descriptor
  // or no kernel memory free: the waiting connection keeps it readable, so
  // polling it again at once would only spin.
  static constexpr double ACCEPT_PAUSE = 1;
  // The bytes a client's out queue may hold (well above the largest device
  // map of a 5000-CEC fabric); a client that falls this far behind in
  // reading is disconnected.
  static constexpr size_t MAX_OUT_QUEUE_BYTES = 64u * 1024 * 1024;
  // The longest payload a connection may send before it has registered: a
  // registration or a version query needs far less.
  static constexpr int32_t MAX_UNREGISTERED_PAYLOAD = 64;
  // The client records one connection may hold: one per plug-in type that a
  // program may serve over one connection. A further registration closes the
  // connection, so no connection can use up the client ids.
  static constexpr int MAX_CLIENTS_PER_CONNECTION = 8;

  Quorld();
  ~Quorld() override;
  Quorld(const Quorld&) = delete;
  Quorld& operator=(const Quorld&) = delete;

  int init();
  int main() override;
  int end(int signal, int ret);

  // --- poll loop and socket events ---
  void addPollFdToList(int fd);
  void removePollFdFromList(int fd);
  void setPollFdWrite(int fd);
  void clearPollFdWrite(int fd);
  void handleNmServerSocketFailure(int fd);
  void handleNmServerSocketRead(int fd);
  // Polls the listening socket again once its rest is over.
  void resumeListening();
  void handleHwsSocketFailure(int fd);
  void handleHwsSocketRead(int fd);
  void handleHwsSocketWrite(int fd);
  void handleNmClientSocketFailure(int fd);
  void handleNmClientSocketRead(int fd);
  void handleNmClientSocketWrite(int fd);
  bool isSameTrell(int fd);
  void closeHws();

  // --- client registry ---
  int queueEvent(int fd);
  void closeClient(int fd);
  void removeClient(int fd);

  // --- writers ---
  int sendClient(int client_fd, NmQueue& nm_out_queue);
  int sendHws();
  int enqueueNmOut(NmMsg& msg);
  int enqueueHwsOut(HwsMsg& msg);

  // --- routing ---
  void processNmMessage(NmMsg& req);
  int getClientSock(NmMsg& msg);
  int reqReply(NmMsg& req);
  int reqDevAsync(NmMsg& req);
  int forwardApplQuery(NmMsg& req);
  void sequenceUpdateCheck(NmMsg& req);
  int reqApplQuery(NmMsg& req);
  int reqNewPlugin(NmMsg& req);
  int sendUpdateDevMap(eNmMsgPlugInType client_type, int client_id);
  int reqNmAsync(NmMsg& req);

  // --- hardware-server side ---
  int processHsAsync(HwsMsg& req, HwsMsg*& phws_orig);
  int checkQuorldHwsState();
  int registerHws();
  int hwsQueryHwDevices();
  int hwsQueryTrells();
  void removeStaleVports();
  void processHwsMessage(HwsMsg& msg);
  int processHsRegister(HwsMsg& msg, HwsMsg*& orig);
  int processFsp(HwsMsg& msg, HwsMsg*& orig);
  int processIbSw(HwsMsg& msg, HwsMsg*& orig);
  int processHsError(HwsMsg& msg, HwsMsg*& orig);
  bool isLocalIpAddress(unsigned ip);
  void addIbSwitch(std::string ip_string, std::string mtms);
  void checkIbSwDups();
  void processSwitchMtmsResponse(NmMsg& reply);
  int processHsQueries(HwsMsg& req, HwsMsg*& phws_orig);

  // Read-only views of the registries, for the tests.
  const std::map<int, NmDevice>& deviceRecords() const { return devs; }
  const std::map<int, TrellInfo>& consoleRecords() const { return trells_info; }
  eQuorldStateMachine_t state() const { return quorld_state; }

 private:
  // Hardware-server requests written and not yet answered, with the
  // monotonic time after which they are given up; oldest first. A list:
  // answers take their request out of the middle, and HwsMsg has no cheap
  // move.
  struct HwsPending {
    HwsMsg req;
    int64_t deadline_ms;
  };
  // A request written to a client that waits for its reply: what a reply
  // must carry to match it, the connection it was written to (only that one
  // may answer it), the connection of its requester (-1 when quorld asked)
  // and when it was written. The payload is not kept.
  struct SentRequest {
    int32_t sequence;
    int32_t source_id;
    int receiver_fd;
    int requester_fd;
    int64_t sent_ms;
  };
  using SentList = std::list<SentRequest>;

  // Reads what waits on a client socket that has hung up or been reset.
  void readBeforeClose(int fd);
  // Bytes of client socket `fd` read and not yet handled.
  size_t readAhead(int fd) const;
  // The client that answers for `type`, or -1: for a plug-in type with a
  // role (isRoleType) the record that holds it, for any other type the
  // highest client id registered as it.
  int lastClientOfType(eNmMsgPlugInType type) const;
  // The plug-in types of which one live client at a time serves the devices
  // and gets the requests, answers and notices routed to "the" client of
  // the type: a further registration is acknowledged but waits for the
  // role until the holder's connection ends.
  static bool isRoleType(eNmMsgPlugInType type);
  // The role types whose holder serves devices (switches, CEC service
  // processors, BPAs). A record of such a type that waits for the role
  // learns no devices until it holds it: what it would find out about them
  // meanwhile could not be told, so it finds out afresh once it serves them.
  static bool servesDevices(eNmMsgPlugInType type);
  // Client `id` no longer serves its devices; true when that changed some
  // device's up state.
  bool releaseDevices(int id);
  // Client `id` serves every device of the types it owns; true when that
  // changed some device's up state.
  bool serveOwnedDevices(int id);
  // The role of `type` whose holder `from_id` has gone passes to the newest
  // record of that type not on `leaving_fd` (one whose connection is still
  // open before one whose connection has ended), which then serves the
  // type's devices. Its id, or -1 when there is none.
  // `devices_up` tells whether serving them changed some device's up state.
  int passRole(eNmMsgPlugInType type, int from_id, int leaving_fd, bool& devices_up);
  // The identity queries asked of a switch daemon that no longer holds the
  // role will not be answered: each duplicate check waiting on one is
  // settled by registering its first address, and every other address asked
  // is registered without identity, so that the next holder is asked again.
  void settleIdentityQueries();
  bool socketHasClient(int fd) const;
  // Removes `fd` from new_clnts_fd; false when it was not there.
  bool forgetNewClientFd(int fd);
  // The registry's side of a REGISTER: a returning client whose old
  // connection has ended takes the new one, any other gets a new id (written
  // into the source id). False (traced) when the connection already holds
  // MAX_CLIENTS_PER_CONNECTION records: it is to be closed.
  bool registerConnection(int fd, NmMsg& req);
  int clientsOnSocket(int fd) const;
  // True when the peer of client socket `fd` has closed or reset it.
  bool connectionEnded(int fd) const;
  // False (traced) when a message other than a registration comes from a
  // connection without a client record, an APPL_QUERY under an id the
  // connection does not hold, or a DEV_ASYNC for a device that no client on
  // the connection serves.
  bool senderMayRoute(int fd, NmMsg& req);
  // Queues `req` turned into an NM_REPLY whose payload is the 4-byte
  // result code (host order), routed back to the requester.
  int replyWithResult(NmMsg& req, int32_t code);
  // Queues a copy of `req` re-addressed to client `client_id` (state SEND;
  // command, sub-command, sequence, source id and payload kept).
  int forwardCopy(NmMsg& req, int client_id);
  // Creates the out queue of a connection when it has none.
  void ensureOutQueue(int fd, int client_id);
  // Appends to the out queue of `fd` and arms it for writing; a queue that
  // would pass MAX_OUT_QUEUE_BYTES is emptied instead and its connection
  // closed at the end of the poll pass.
  int queueToClient(int fd, NmQueue& queue, NmMsg& msg);
  // Closes the connections given up while a message was being handled.
  void closeGivenUpClients();
  // A new client id: the next unused one, and once those have run out the
  // lowest id no client holds; ends the process when every id is held.
  int takeClientId();
  // Sent-request bookkeeping: record a written request, take the request
  // that a reply from `sender_fd` answers, forget the requests of a closed
  // connection, and forget requests past their lifetime.
  void recordSentRequest(const NmMsg& req, int receiver_fd);
  bool takeSentRequest(const NmMsg& reply, int sender_fd);
  void forgetSentRequests(int fd);
  void eraseSentRequest(SentList::iterator it);
  void expireSentRequests();
  // Closes the connections that have not registered in time.
  void expireUnregistered();
  // The poll time-out: the nearest of the hardware-server deadline, the
  // oldest sent request's end of life and the registration deadlines.
  int pollTimeout();
  // Answers QUERY_RPM on the asking connection without registering it.
  int replyQueryRpm(int fd, NmMsg& req);
  // Fills `msg`'s payload with the device map a plug-in of `type` must know.
  void fillDeviceMap(NmMsg& msg, eNmMsgPlugInType type);
  // Queues the identity query of one switch address to the switch daemon.
  void queueSwitchMtmsQuery(int smd_id, const std::string& ip);
  // A switch the hardware server removed: its outstanding identity queries
  // and the duplicate checks that name it are forgotten.
  void forgetRemovedSwitch(const std::string& ip);
  // Milliseconds until the oldest unanswered hardware-server request is
  // overdue; -1 when none waits.
  int hwsPollTimeout();
  // Gives up the hardware-server requests that are overdue.
  void expireHwsRequests();
  void handleHwsRequestFailed(const HwsPending& p);
  // Takes the given-up request that `answer` would have answered (matched as
  // a pending one is); false when none was given up.
  bool takeGivenUpHws(HwsMsg& answer, bool by_correlator);
  // What handling a late `answer` does, for its trace line.
  const char* lateAnswerOutcome(HwsMsg& answer) const;
  void forgetHwsPending(HwsMsg& req, bool by_correlator);
  void applyDeviceDataFailure(int dev_id, eDeviceType type);
  // Settles the paths of one type and MTMS (see removeStaleVports).
  void removeStalePaths(int type, const std::string& mtms);
  int findDeviceByVport(eDeviceType type, int vport) const;
  // The replies of processHsQueries that fill the registries: a list of
  // service-processor or BPA vports (each is then asked for its data; the
  // last queue result), one device's data, and the list of consoles.
  int processDeviceList(quorl::ByteReader& rd, eDeviceType type);
  void processDeviceData(HwsMsg& req, eDeviceType type);
  void processConsoleList(quorl::ByteReader& rd);
  // One handler per query reply that does more than trace (processHsQueries'
  // table); each returns what processHsQueries returns for it.
  using HsQueryHandler = int (Quorld::*)(HwsMsg& req, quorl::ByteReader& rd);
  int hsFspList(HwsMsg& req, quorl::ByteReader& rd);
  int hsFspData(HwsMsg& req, quorl::ByteReader& rd);
  int hsFspDataFailure(HwsMsg& req, quorl::ByteReader& rd);
  int hsBpaList(HwsMsg& req, quorl::ByteReader& rd);
  int hsBpaData(HwsMsg& req, quorl::ByteReader& rd);
  int hsBpaDataFailure(HwsMsg& req, quorl::ByteReader& rd);
  int hsConsoleList(HwsMsg& req, quorl::ByteReader& rd);
  int hsSwitchList(HwsMsg& req, quorl::ByteReader& rd);
  int hsMode(HwsMsg& req, quorl::ByteReader& rd);
  // Queues the data query of one service processor (DEV_CEC_FSP) or BPA.
  int queueDeviceDataQuery(eDeviceType type, int vport, int id);

  eQuorldStateMachine_t quorld_state;
  bool hws_cluster_ready;
  int listen_fd;
  // While accept() finds no descriptor or memory free: the listening socket
  // is left out of the poll until accept_resume (monotonic ms, 0 while it is
  // polled); the failures of the episode so far and the last one's errno.
  int64_t accept_resume = 0;
  int accept_failures = 0;
  int accept_errno = 0;
  int hws_fd;
  struct pollfd* p_poll_fds;
  int max_fd;
  std::list<DupSwitchRecord> sw_dup_checks;
  std::vector<int> new_clnts_fd;
  std::map<int, NmMsg> incomplete_nm_in_msg;
  // What each client socket's last read took beyond the messages handled
  // so far; one per connection, beside its incoming message.
  std::map<int, SocketReadAhead> nm_read_ahead;
  // Client sockets whose read handler stopped at its bound with whole bytes
  // still read ahead: served again before the next wait.
  std::vector<int> read_ahead_pending;
  HwsMsg* incomplete_hws_in_msg;
  std::map<int, NmDevice> devs;
  int next_device_id;
  std::map<int, NmClient> clnts;
  // Registrations so far: each record is stamped with the count at its last
  // one, which orders the records by age when a role passes on.
  uint64_t registrations = 0;
  int next_client_id;
  std::map<int, TrellInfo> trells_info;
  std::map<int, NmQueue> nm_out_queues;
  // The bytes (headers and payloads) held in each out queue.
  std::map<int, size_t> nm_out_bytes;
  // Connections whose out queue overflowed, to be closed after the pass.
  std::set<int> given_up_fds;
  // Connections that carried a large message: closing one gives the freed
  // buffers back to the system, so memory returns to where it was.
  std::set<int> large_message_fds;
  // Written requests waiting for their reply, oldest first, with an index
  // by sequence and a count per connection (as receiver or requester).
  SentList nm_sent_msg_queue;
  std::multimap<int32_t, SentList::iterator> sent_by_seq;
  std::map<int, int> sent_per_fd;
  // Accepted connections that have not registered yet, with the monotonic
  // time by which they must.
  std::map<int, int64_t> register_deadline;
  HwsQueue hws_out_msg_queue;
  HwsQueue hws_sent_msg_queue;

  // The connection whose message is being handled (-1 outside a read).
  int in_msg_fd;
  // Switch addresses with an identity query to the switch daemon that has
  // not been answered yet, with the number of queries outstanding.
  std::map<std::string, int> sw_mtms_pending;
  std::list<HwsPending> hws_pending;
  // What an answer needs to match one of the requests given up, newest last,
  // so that an answer coming after its time-out is told as late; the oldest
  // beyond MAX_GIVEN_UP_HWS are forgotten, so a silent hardware server
  // cannot make the list grow for good.
  struct HwsGivenUp {
    int major;
    uint32_t vport;
    int32_t seq;
    int32_t dev_id;
  };
  static constexpr size_t MAX_GIVEN_UP_HWS = 16384;
  std::list<HwsGivenUp> hws_given_up;
};

// The daemon's trace writer once init has set it; read by the signal handler.
extern NmTrace* quorld_nm_trace_ptr;

#endif
