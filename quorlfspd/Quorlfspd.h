// Quorlfspd: the service-processor daemon. One object per process owns the
// four queues, the CEC records, the CEC event tables and the two sockets,
// and runs the two workers.
//
// Threads: the main thread runs start-up and the poll loop, the only code
// that touches the sockets; the request thread (processNmThr) turns explores,
// device events and single requests from nm_in_queue into hardware-server
// requests; the hardware-server thread (processHwsThr) takes what the
// hardware server sent from hws_in_queue.
//
// Sharing: the queues guard themselves. `hws_devs` and every record in it
// are reached only under `hws_devs_mutex`, held for one whole access. A
// request that other threads may also change is updated in nm_in_queue only
// through updateRequest (a read-modify-write under `nm_update_mutex`, which
// fails once the request is gone) and ended only by taking it out of the
// queue, so the one thread whose take succeeds is the one that answers.
//
// Files: Quorlfspd.cpp (process, registrations, device map, event log),
// QuorlfspdPoll.cpp (poll loop), QuorlfspdCecEvents.cpp (CEC event table),
// QuorlfspdNmThr.cpp (request thread, purges, explore start, device events,
// single-operation senders), QuorlfspdHwsThr.cpp (hardware-server thread),
// QuorlfspdDispatch.cpp (each answer to the arm of its request's kind),
// QuorlfspdBuilders.cpp (the reply texts), QuorlfspdAsync.cpp (CEC notices).
#ifndef QUORL_QUORLFSPD_H
#define QUORL_QUORLFSPD_H

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "HwsDevice.h"
#include "HwsMsg.h"
#include "HwsQueue.h"
#include "NmDaemon.h"
#include "NmDevice.h"
#include "NmMsg.h"
#include "NmQueue.h"
#include "Traceit.h"

void* c_processNmThr(void* daemon);
void* c_processHwsThr(void* daemon);

class Quorlfspd : public NmDaemon {
 public:
  static const std::string NM_FSPD_TRACE_FILE;
  // Module version of the daemon's trace lines.
  static constexpr const char* VERSION = "1.0";
  // Most identical CEC HCA information requests that one device event
  // sends: a change count from the hardware server can reach 65535, which
  // would hold the CEC (and the socket) for hours.
  static constexpr int MAX_HCA_INFO_REQUESTS = 8;

  Quorlfspd();
  ~Quorlfspd() override;
  Quorlfspd(const Quorlfspd&) = delete;
  Quorlfspd& operator=(const Quorlfspd&) = delete;

  // ---- Process (Quorlfspd.cpp) ----
  // Signals, the two workers, both registrations, queue names and signalling:
  // 0, NM_FAIL_THREAD_CREATE or the failed registration's result.
  int init();
  // The poll loop (QuorlfspdPoll.cpp); returns only -1.
  int main() override;

 private:
  // The poll loop's working state and steps (QuorlfspdPoll.cpp).
  struct PollLoop;
  enum class PollStep;
  void addPollFd(PollLoop& pl, int fd);
  void removePollFd(PollLoop& pl, int fd);
  void closeHwsSocket(PollLoop& pl);
  int finishNmHead(PollLoop& pl);
  int finishHwsHead(PollLoop& pl);
  PollStep readNm(PollLoop& pl, unsigned i, int n, short rev);
  PollStep writeNm(PollLoop& pl, int fd);
  PollStep readHws(PollLoop& pl);
  PollStep writeHws(PollLoop& pl, int fd);
  PollStep moveMessages(int fd, bool for_write, const std::function<PollStep()>& step);
  void redialClosedSockets(PollLoop& pl);
  int pollTimeout(const PollLoop& pl) const;
  PollStep handleQuorldEntry(PollLoop& pl, unsigned i, int n);
  PollStep handleHwsEntry(PollLoop& pl, unsigned i);

 public:
  // Stops and joins the workers, then the daemon base's end.
  int end(int signal, int ret);

  // ---- Registrations and device map (Quorlfspd.cpp) ----
  int registerQuorl();
  // Start-up: the connect's four attempts a minute apart.
  int registerHws();
  // The poll loop's re-connect: one attempt without a pause, so that the
  // loop goes on serving quorld while the hardware server stays away.
  int redialHws();
  // Brings hws_devs in line with the central daemon's list: down or
  // unlisted devices leave, up ones are added or refreshed.
  void processUpdateDevMap(std::map<int, NmDevice>& devs);

  // ---- CEC event table (QuorlfspdCecEvents.cpp) ----
  // Loads both tables from the CEC event file: 0, or -1 when it cannot be
  // opened.
  int getELAEventData();
  // Parses the text of a CEC event file into the tables (appending).
  void parseElaEventText(const std::string& text);
  // Event-id lookups: 0 with the row's id, or -1 with 0.
  int getEventID(int status, unsigned char pwr_state, unsigned char run_state,
                 unsigned int& eventID);
  int getEventID(unsigned char hcaState, unsigned char connState, unsigned int& eventID);

  // ---- Request thread (QuorlfspdNmThr.cpp) ----
  void* processNmThr(void* daemon);
  // One pass over nm_in_queue; false when a queue failure ends the thread.
  bool processNmPass();
  eNotificationType parseEventType(std::string payload);
  void purgeExcessiveExplores(int seq, int dev_id);
  void purgeExcessiveDevAsync(int seq, int dev_id, eNotificationType type);
  // The handlers of one explore and one device event; `removed` is set when
  // the handler took the message out of nm_in_queue. (The pass reads its
  // next slot from the queue itself, which also sees the purges and the
  // hardware-server thread's removals.)
  int processExplore(NmMsg& req, unsigned int dev_id, unsigned int vport, bool& removed);
  int processDevAsync(NmMsg& req, unsigned int dev_id, unsigned int vport, bool& removed);

 private:
  // processDevAsync's steps: each event type's requests, their sending, an unexpected type.
  struct DevAsyncWork;
  void addHcaInfoRequests(DevAsyncWork& w, int n);
  void cecNameChangeRequests(DevAsyncWork& w);
  void cecStateChangeRequests(DevAsyncWork& w);
  void lparNameChangeRequests(DevAsyncWork& w);
  void hcaStateChangeRequests(DevAsyncWork& w);
  void portStateChangeRequests(DevAsyncWork& w);
  int sendDevAsyncRequests(DevAsyncWork& w, bool& removed);
  void dropUnexpectedEvent(DevAsyncWork& w, bool& removed);

 public:
  int processGetCecHcaInfo(NmMsg& req, unsigned int dev_id, unsigned int vport);
  int processGetVpd(NmMsg& req, unsigned int dev_id, unsigned int vport, unsigned int handle);
  int processResetStatistics(NmMsg& req, unsigned int dev_id, unsigned int vport,
                             unsigned int drc_index, std::string port);
  int processReadStatistics(NmMsg& req, unsigned int dev_id, unsigned int vport,
                            unsigned int drc_index, std::string port);
  int processSetDiagnosticsMode(NmMsg& req, unsigned int dev_id, unsigned int vport,
                                unsigned int drc_index, std::string port, unsigned char mode);
  int processGetDiagnosticsMode(NmMsg& req, unsigned int dev_id, unsigned int vport,
                                unsigned int drc_index, std::string port);

 private:
  // The four senders above: the port checked, the request that `build` makes for it sent.
  int sendPortRequest(NmMsg& req, const std::string& port, const char* sent_text,
                      const std::function<void(HwsMsg&, uint16_t)>& build);

 public:
  int processGetValmorHcaInfo(NmMsg& req, unsigned int dev_id, unsigned int vport,
                              unsigned short offset);
  int processGetValmorHcaInfo(NmMsg& req, unsigned int dev_id, unsigned int vport,
                              unsigned int handle, unsigned short offset);
  int processGetHcaTopology(NmMsg& req, unsigned int dev_id, unsigned int vport,
                            unsigned int drc_index, unsigned short offset);
  int processGetLparName(NmMsg& req, unsigned int dev_id, unsigned int vport,
                         unsigned short lpar_id, unsigned long long guid);
  int processRegisterForEvents(int sequence);

  // Applies `change` to the queued message with this sequence and command,
  // as one step against the other threads' updates; false (nothing changed)
  // when it is no longer queued or the queue's lock failed.
  bool updateRequest(int seq, eNmMsgCommand command, const std::function<void(NmMsg&)>& change);
  // The port number of a statistics or diagnostics port text: its first
  // character when that is a digit 1 to 9; false for anything else.
  static bool portFromText(const std::string& port, uint16_t& number);

  // ---- Hardware-server thread (QuorlfspdHwsThr.cpp) ----
  void* processHwsThr(void* daemon);
  // Handles every queued message, one at a time in arrival order, until
  // the queue is empty (messages that arrive meanwhile included); false
  // when a queue failed for good.
  bool processHwsPass();
  // One reply to a request of this daemon (correlator sequence not 0);
  // false when a queue failed for good.
  bool handleReply(HwsMsg& reply);
  // One notice from the hardware server (correlator sequence 0).
  void handleNotice(HwsMsg& notice);
  void updateHwsRegistrationState(HwsMsg& reply, NmMsg& request);

  // What a request's reply chain has decided so far. Kept beside the
  // request (not searched in its payload, where a CEC or LPAR name could
  // hold any text) by the hardware-server thread alone.
  struct ChainState {
    bool expstate = false;         // an explore state has been written
    bool eventtype_known = false;  // `eventtype` has been settled
    bool eventtype = false;        // an event type stands in the payload
    bool lpar_form = false;        // LPAR names go out in the LPAR-id form
    bool numlhcas = false;         // the hypervisor's HCA total is written
    bool fsp_ack_pending = false;  // the counted acknowledgement is unanswered
    int32_t cec_state = 7;         // eBoxPower; unknown until a state reply
    // The continuation tokens followed: (DRC index or handle, operation <<
    // 16 | token). A hypervisor that gives one again would loop the chain.
    std::set<std::pair<uint32_t, uint32_t>> followed_tokens;
  };
  // The chain of the request being handled (a scratch record outside a
  // reply, so that the builders can be driven alone).
  ChainState& chainState() { return current_chain != nullptr ? *current_chain : scratch_chain; }
  void setChainState(ChainState* cs) { current_chain = cs; }
  // Forgets the chains of requests that left nm_in_queue without a reply
  // (timed out, dropped).
  void pruneChains();
  size_t chainCount() const { return chains.size(); }

  // ---- Reply dispatch (QuorlfspdDispatch.cpp) ----
  bool updateCommandWithResponse(HwsMsg& hws_response, NmMsg& nm_command,
                                 bool& use_saved_nm_for_rm);

 private:
  // The steps of updateCommandWithResponse: the screens and one arm per kind of request.
  void chooseArm(HwsMsg& hws_response, NmMsg& nm_command, ChainState& cs, uint16_t op,
                 const std::string& reply_payload, bool& done, bool& use_saved_nm_for_rm);
  bool deviceEventArm(HwsMsg& hws_response, const std::string& reply_payload, NmMsg& nm_command,
                      ChainState& cs, bool done);
  bool eventAnswerUnusable(HwsMsg& hws_response, const std::string& reply_payload,
                           NmMsg& nm_command, bool& done, bool& ack_answer);
  void addEventSection(HwsMsg& hws_response, NmMsg& nm_command, bool& done, uint16_t op,
                       int16_t status, bool& ack_answer);
  void closeEventAnswer(NmMsg& nm_command, ChainState& cs, bool done);
  bool settleEventCount(NmMsg& nm_command, ChainState& cs, bool in_hold, bool ack_answer,
                        bool done);
  void traceHwsRejection(HwsMsg& hws_response, const std::string& reply_payload);
  unsigned traceHwsReturnCode(HwsMsg& hws_response, const std::string& reply_payload);
  bool screenHwsFailure(HwsMsg& hws_response, NmMsg& nm_command, ChainState& cs,
                        const std::string& reply_payload, bool& use_saved_nm_for_rm);
  void screenFspStatus(HwsMsg& hws_response, NmMsg& nm_command, ChainState& cs, uint16_t op,
                       int16_t status, bool done, bool& use_saved_nm_for_rm);
  void exploreArm(HwsMsg& hws_response, NmMsg& nm_command, ChainState& cs, uint16_t op, bool& done);
  void exploreAnswer(HwsMsg& hws_response, NmMsg& nm_command, ChainState& cs, bool& done);
  void exploreFrameCage(HwsMsg& hws_response, NmMsg& nm_command);
  void vpdArm(HwsMsg& hws_response, NmMsg& nm_command, ChainState& cs, uint16_t op, bool done);
  void registerForEventsArm(uint16_t op);
  void counterArm(HwsMsg& hws_response, NmMsg& nm_command, uint16_t op,
                  const std::string& reply_payload, bool& use_saved_nm_for_rm);
  bool counterAnswerExpected(HwsMsg& hws_response, NmMsg& nm_command, int scmd,
                             const std::string& name, const char* fail_text);
  void storeCounterResult(HwsMsg& hws_response, NmMsg& nm_command, int scmd,
                          const std::string& reply_payload, const char* fail_text);
  void appendSection(NmMsg& nm_command, const std::string& text, const char* title);

 public:
  // ---- Payload builders (QuorlfspdBuilders.cpp) ----
  std::string getCecName(HwsMsg& hws_response, NmMsg& nm_command);
  std::string getCecState(HwsMsg& hws_response, NmMsg& nm_command, bool& done,
                          short fsp_ret_status);
  std::string getFspHcaInfo(HwsMsg& hws_response, NmMsg& nm_command, bool& done);

 private:
  // getFspHcaInfo's steps: the walk over the HCA records, then its follow-up requests.
  struct FspHcaWalk;
  void walkFspHcaRecords(FspHcaWalk& w, int16_t n);
  void fspHcaFollowUps(FspHcaWalk& w, NmMsg& nm_command, uint32_t vport, bool& done);

 public:
  std::string getVPDstring(HwsMsg hws_response, NmMsg& nm_command);
  std::string getValmorHcaInfo(HwsMsg& hws_response, NmMsg& nm_command, bool& done);

 private:
  // getValmorHcaInfo's steps: one record's node, then the list's follow-up requests.
  struct ValmorHcaWalk;
  void valmorHcaNode(ValmorHcaWalk& w, int i, uint32_t offset, uint16_t loc_size);
  void valmorHcaFollowUps(ValmorHcaWalk& w, NmMsg& nm_command, uint32_t vport, uint16_t token,
                          bool& done);

 public:
  std::string getHcaTopology(HwsMsg& hws_response, NmMsg& nm_command, bool& done);

 private:
  // getHcaTopology's steps: the CEC, the LHCA and LSW records, the follow-ups.
  struct TopologyWalk;
  void topologyDevice(TopologyWalk& w, NmMsg& nm_command);
  void walkLhcaRecords(TopologyWalk& w, HwsDevice& dev);
  void walkLswRecords(TopologyWalk& w, HwsDevice& dev);
  void finishTopology(TopologyWalk& w, NmMsg& nm_command, bool& done);

 public:
  std::string getLparName(HwsMsg& hws_response, NmMsg& nm_command);
  unsigned int parseAsyncDrcIndex(std::string payload);
  unsigned short buildLhcaPortLocCodes(HwsDevice& dev_cec, std::string locCode,
                                       std::string node_guid, unsigned short portNumber);
  unsigned short buildLswPortLocCodes(HwsDevice& dev_cec, std::string locCode,
                                      std::string node_guid, unsigned short portNumber);
  static std::string convertLongLongGUIDToString(unsigned long long guid);

  // ---- Hardware notices (QuorlfspdAsync.cpp) ----
  // 1 when the notice was dropped, else nm_in_queue's result for the event.
  int parseAsync(HwsMsg& hws_response, int deviceID);

 private:
  // The notice's working state and the steps of parseAsync (QuorlfspdAsync.cpp).
  struct AsyncNotice;
  void classifyNotice(AsyncNotice& an, unsigned rc);
  void parseCecChange(AsyncNotice& an);
  void parseLparChange(AsyncNotice& an);
  void parseHcaChange(AsyncNotice& an);
  bool readSmaChanges(AsyncNotice& an, uint32_t& off);
  bool readHcaAssignmentChanges(AsyncNotice& an, uint32_t& off);
  bool readHcaAdapterChange(AsyncNotice& an, uint32_t& off);
  bool readTopologyChanges(AsyncNotice& an, uint32_t& off);
  int queueDeviceEvent(AsyncNotice& an);

 public:
  // Set on the hardware-server thread while it handles a reply: the senders
  // then leave the request to that thread (which stores it back whole) and
  // collect their hardware-server requests here, queued once it is stored.
  static std::vector<HwsMsg>*& replySends();

  NmTrace& nmTrace() { return nm_trace; }
  const std::string& applName() const { return appl_name; }

  // Members in the order the daemon's description gives them. Public: the
  // hardware-server side and the tests reach them directly.
  int timeout1minute;
  int timeout2minutes;
  int timeout4minutes;
  NmQueue nm_in_queue;
  NmQueue nm_out_queue;
  HwsQueue hws_in_queue;
  HwsQueue hws_out_queue;
  int my_source_id = 0;
  int quorld_fd;
  int hws_fd;
  std::atomic<bool> hws_state_async{false};
  std::map<int, HwsDevice> hws_devs;
  std::mutex hws_devs_mutex;
  // Under hws_devs_mutex: the locks of records that went (the CEC down or
  // unlisted) while a queued request held them, by device id, for the
  // record made when the CEC comes back.
  std::map<int, HwsDevice::HeldLock> carried_locks;
  // Under hws_devs_mutex: the CECs whose record went (down or unlisted) and
  // has not been made again. A request for one of them waits for its
  // return, or is answered at its time-out; a request for a device that
  // was never served is dropped.
  std::set<int> away_cecs;
  std::string nm_appl_name;
  std::string hws_appl_name;
  Traceit eventLog;
  std::vector<cecState> cecStateChangeTable;
  std::vector<hcaInfo> hcaInfoChangeTable;

 private:
  // One event-log entry, in the daemon's common form.
  void logEvent(const char* file, int line, const char* fmt, ...)
      __attribute__((format(printf, 4, 5)));
  // Request-thread helpers (QuorlfspdNmThr.cpp).
  // Ends a request whose time-out ran out; false when the thread must end.
  bool timeoutRequest(NmMsg& msg, bool& removed);
  // After the message `msg` at slot `i` was handled: the slot of the next
  // message to handle. `handled` holds (sequence, command) of the pass's
  // messages so far. False when the queue failed for good.
  bool nextSlot(int& i, const NmMsg& msg, const std::set<std::pair<int, int>>& handled);
  // Dispatches one first-send message; `removed` is set when it left the
  // queue. False when the thread must end.
  bool dispatchMessage(NmMsg& msg, bool& removed);
  bool dispatchApplQuery(NmMsg& msg, bool& removed);
  // dispatchApplQuery's rows: explores, VPD, event registration, counters and diagnostics.
  bool dispatchExplore(NmMsg& msg, bool& removed, int dev_id, unsigned int uvport);
  bool dispatchGetVpd(NmMsg& msg, bool& removed, int dev_id, unsigned int uvport);
  bool dispatchRegisterForEvents(NmMsg& msg, bool& removed);
  bool dispatchPortQuery(NmMsg& msg, bool& removed, int dev_id, unsigned int uvport);
  // Takes the message out of nm_in_queue without an answer; false when the
  // queue failed for good.
  bool dropMessage(NmMsg& msg, bool& removed, const char* why);
  // Keeps a request that cannot be dispatched yet; answers it DEV_TIMED_OUT
  // once it has waited `timeout` seconds (by default as long as a sent
  // request may). Traced once.
  void holdRequest(NmMsg& msg, bool& removed, const char* why, long timeout = -1);
  // The send time-out in seconds that a request of this sub-command gets
  // when it goes out.
  long sendTimeoutOf(int scmd) const;
  // The single-operation sender's common steps.
  int sendSingle(NmMsg& req, HwsMsg& hws_req, long timeout, const char* sent_text);
  // Stores the handler's work back (count `add_replies`, sent with
  // `timeout`, optionally a new payload) and queues `requests`; the
  // store-back's failure is returned negative.
  int storeAndSend(NmMsg& req, int add_replies, long timeout, const std::string* new_payload,
                   std::vector<HwsMsg>& requests, const std::vector<const char*>& texts);
  void releaseCecLock(int dev_id, int seq, bool clear_visited);
  // Under hws_devs_mutex, for a CEC without a record: forgets the lock that
  // `seq` held when the record went.
  void releaseCarriedLock(int dev_id, int seq);
  // Under hws_devs_mutex: erases a record, keeping its lock for the CEC's
  // return when a queued request holds it.
  std::map<int, HwsDevice>::iterator eraseRecord(std::map<int, HwsDevice>::iterator it);
  // After a connect with result `connect_rc` on `fd`: the registration
  // request queued, or the connect's failure.
  int queueHwsRegistration(int connect_rc, int fd);

  std::mutex nm_update_mutex;
  // Hardware-server thread only: the chains of pending requests, by sequence.
  std::map<int, ChainState> chains;
  ChainState* current_chain = nullptr;
  ChainState scratch_chain;
  // Request thread only: when each held request started waiting (monotonic
  // milliseconds), by sequence.
  std::map<int, int64_t> held_since;
  std::atomic<bool> stop_workers{false};
  pthread_t nm_thread{};
  pthread_t hws_thread{};
  bool nm_thread_started = false;
  bool hws_thread_started = false;
};

#endif
